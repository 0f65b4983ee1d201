// TfrmLogin: the window in which the user enters the provider account's e-mail address and
// password and starts the login action; it owns the auto-login countdown (ten seconds) and the
// account-creation wait (whole minutes). Created once at start-up and hidden, never destroyed
// while the program runs; its timers run while it is hidden, so auto-login also works when no
// window is on the screen. The settings file reads and writes its fields (app/login_fields.h).
// Main thread only.
#pragma once

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include "app/app_state.h"
#include "app/shell_calls.h"
#include "dialogs/static_text.h"

namespace bsync {

class LoginSession;

inline constexpr char kLoginCaption[] = "Login / Registration";
inline constexpr char kLoginButtonText[] = "Login / Register";

class TfrmLogin : public QWidget {
  Q_OBJECT
 public:
  TfrmLogin(AppState& state, ShellCalls& shell, LoginSession& session);

  // The login action's hooks (LoginDialogs, through the session).
  void StopAutoLoginCountdown();
  void StartAccountCreationWait(const std::string& caption);

  // Event handlers.
  void FormShow();
  void FormClose();
  void btnLoginRegClick();
  void stAlog1Click();
  void tmAlog1Timer();
  void tmRegTimer();

  QFrame* Panel1;
  QLabel* StaticText1;
  QLabel* StaticText2;
  QLineEdit* edtEmail;
  QLineEdit* edtPasswort;
  QPushButton* btnLoginReg;
  QCheckBox* cbAutoLogin;
  TStaticText* stAlog1;  // the auto-login countdown text; hidden until a countdown runs
  QTimer* tmReg;         // one minute of the account-creation wait; off
  QTimer* tmAlog1;       // one countdown second; off

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BusyChanged(bool busy);

  AppState& state_;
  ShellCalls& shell_;
  LoginSession& session_;
};

}  // namespace bsync
