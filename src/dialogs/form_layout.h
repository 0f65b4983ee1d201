// Helpers shared by the account dialogs: a window with a fixed client area placed in the centre
// of the desktop, and named controls at fixed positions.
#pragma once

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QRect>
#include <QString>

#include <type_traits>

namespace bsync {

// A tool window with a caption and a close box, its client area width x height. (Without a
// notification area the shell makes it a normal window, app/main_window.cpp.)
void MakeDialogWindow(QWidget* form, const char* caption, int width, int height);
// Moves the window to the centre of the screen it is on.
void CentreOnScreen(QWidget* form);
// A one-line edit that echoes "*" for every character typed.
void MakePasswordEdit(QLineEdit* edit);
// A raised panel at left, top with width x height.
QFrame* MakePanel(QWidget* form, int left, int top, int width, int height);
// Names a control and places it at left, top with width x height in its parent. A label or
// check box whose text needs more room in the font at hand grows to the right, as an auto-sized
// label does, rather than cutting its text.
template <class W>
W* Place(W* control, const char* name, int left, int top, int width, int height) {
  control->setObjectName(name);
  control->setGeometry(QRect(left, top, width, height));
  if constexpr (std::is_base_of_v<QLabel, W> || std::is_base_of_v<QCheckBox, W>) {
    const int needed = control->sizeHint().width();
    if (needed > width) control->resize(needed, height);
  }
  return control;
}

}  // namespace bsync
