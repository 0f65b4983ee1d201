// TfrmSelectSyncAccount: lets the user pick one of the sync accounts of a successful login and
// completes the login with it: the account becomes the run's connection settings, the settings
// are saved, the main window's sync timer starts and the account dialogs close. With exactly one
// account it chooses by itself; with several, a ten-second countdown (with auto-login) chooses
// the entry that the login action preselected. Created once at start-up and hidden.
// Main thread only.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QTimer>
#include <QWidget>

#include "app/app_state.h"
#include "app/shell_calls.h"
#include "dialogs/static_text.h"

namespace bsync {

class LoginSession;
class TfrmLogin;

inline constexpr char kSelectCaption[] = "PLEASE SELECT SYNCACCOUNT";
// The FTP port of every sync account ("ftp_port" of the settings' section "service" replaces it
// when a run starts).
inline constexpr char kFtpPort[] = "21";

class TfrmSelectSyncAccount : public QWidget {
  Q_OBJECT
 public:
  TfrmSelectSyncAccount(AppState& state, ShellCalls& shell, LoginSession& session,
                        TfrmLogin& login);

  // The login action's "show": shows the window when the user has asked for the windows;
  // otherwise (and with the one account that is chosen at once) runs FormShow alone, so that a
  // login started by auto-login completes unseen.
  void Present();

  // Event handlers.
  void lboSyncAccountClick();
  void FormShow();
  void FormCloseQuery();
  void stAlog2Click();
  void tmalog2Timer();

  QFrame* Panel1;
  QListWidget* lboSyncAccount;
  QLabel* StaticText1;
  TStaticText* stAlog2;  // the countdown text; hidden until a countdown runs
  QTimer* tmalog2;       // one countdown second; off

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // Steps 3 to 9 of a choice: the account becomes the run's and the login is complete.
  void Choose(TSynData account);

  AppState& state_;
  ShellCalls& shell_;
  LoginSession& session_;
  TfrmLogin& login_;
};

}  // namespace bsync
