// TfrmLogin: the window in which the user enters the provider account's e-mail address and
// password and starts the login action; it owns the auto-login countdown (ten seconds) and the
// account-creation wait (whole minutes). Created once at start-up and hidden; its timers run
// while it is hidden, so auto-login also works when no window is on the screen.
// Main thread only.
#pragma once

#include <QWidget>

#include "app/settings.h"
#include "dialogs/dialog_timing.h"

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace bsync {

class DialogHost;
class LoginSession;
class TStaticText;

inline constexpr char kLoginCaption[] = "Login / Registration";
inline constexpr char kLoginButtonText[] = "Login / Register";

// "autologin in " + seconds + " sec click here to stop", the text of both countdowns.
QString AutoLoginText(int secondsLeft);

class TfrmLogin : public QWidget, public LoginFields {
  Q_OBJECT
 public:
  TfrmLogin(DialogHost& host, LoginSession& session, DialogTiming timing,
            QWidget* parent = nullptr);

  // LoginFields: the settings file fills and saves these (UTF-8).
  std::string Email() const override;
  void SetEmail(const std::string& text) override;
  std::string Password() const override;
  void SetPassword(const std::string& text) override;
  bool AutoLogin() const override;
  void SetAutoLogin(bool ticked) override;

  // Start-up after the settings are loaded: with auto-login ticked and the countdown never
  // armed in this run, arms it (the dialog itself stays hidden).
  void ArmAutoLogin();
  bool AutoLoginArmed() const { return autoLoginArmed_; }
  // Logout: stops the countdown, sets it back to ten seconds and hides its text.
  void ResetAutoLogin();

  // The login action's hooks.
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
  TStaticText* stAlog1;
  QTimer* tmReg;
  QTimer* tmAlog1;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void StartCountdown();
  void BusyChanged(bool busy);

  DialogHost& host_;
  LoginSession& session_;
  // Set the first time the countdown starts in a program run and never cleared.
  bool autoLoginArmed_ = false;
};

}  // namespace bsync
