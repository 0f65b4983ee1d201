#include "dialogs/form_layout.h"

#include <QFont>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace bsync {

void MakeToolWindow(QWidget* form, const char* caption, int width, int height) {
  form->setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  form->setWindowTitle(QString::fromUtf8(caption));
  form->setFixedSize(width, height);
  // The controls have the sizes of a 96-dpi form: a 12-pixel font fits their 17 to 25 pixels.
  QFont font = form->font();
  font.setPixelSize(12);
  form->setFont(font);
}

void CentreOnScreen(QWidget* form) {
  const QScreen* screen = form->screen() ? form->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  const QRect frame = form->frameGeometry();
  form->move(area.center() - QPoint(frame.width() / 2, frame.height() / 2));
}

}  // namespace bsync
