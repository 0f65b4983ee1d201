/*
 * Emits clicked on a left-button press, then lets QLabel handle the press as usual.
 */
#include "dialogs/static_text.h"

#include <QMouseEvent>

namespace bsync {

void TStaticText::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) emit clicked();
  QLabel::mousePressEvent(event);
}

}  // namespace bsync
