// The login dialog frmLogin. Placeholder: a hidden window with the controls that the main window
// touches; the account dialogs replace it.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>

#include "app/app_state.h"
#include "app/shell_calls.h"

namespace bsync {

class TfrmLogin : public QWidget {
  Q_OBJECT
 public:
  TfrmLogin(AppState& state, ShellCalls& shell);

  QLineEdit* edtEmail;
  QLineEdit* edtPasswort;
  QCheckBox* cbAutoLogin;
  QLabel* stAlog1;   // the auto-login countdown text; hidden until a countdown runs
  QTimer* tmAlog1;   // one countdown second; off

 private:
  AppState& state_;
  ShellCalls& shell_;
};

}  // namespace bsync
