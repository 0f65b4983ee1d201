// Helpers shared by the account dialogs: the look of a tool window with a fixed client area
// placed in the centre of the desktop, and controls at fixed positions.
#pragma once

#include <QRect>

class QWidget;

namespace bsync {

// A tool window with a caption and a close box, its client area fixed to width x height.
void MakeToolWindow(QWidget* form, const char* caption, int width, int height);
// Moves the window to the centre of the screen it is on.
void CentreOnScreen(QWidget* form);
// Places a control at left, top with width x height in its parent's client area.
template <class W>
W* Place(W* control, int left, int top, int width, int height) {
  control->setGeometry(QRect(left, top, width, height));
  return control;
}

}  // namespace bsync
