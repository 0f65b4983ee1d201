// TfrmSelectSyncAccount: lets the user pick one of the sync accounts of a successful login and
// completes the login with it: the account becomes the run's connection settings, the settings
// are saved, the main window's sync timer starts and the account dialogs close. With exactly one
// account it chooses by itself; with several, a ten-second countdown (with auto-login) chooses
// the entry preselected by the login action. Created once at start-up and hidden.
// Main thread only.
#pragma once

#include <QWidget>

#include "dialogs/dialog_timing.h"

class QFrame;
class QLabel;
class QListWidget;
class QTimer;

namespace bsync {

class DialogHost;
class LoginSession;
class TfrmLogin;
class TStaticText;
struct TSynData;

inline constexpr char kSelectCaption[] = "PLEASE SELECT SYNCACCOUNT";

class TfrmSelectSyncAccount : public QWidget {
  Q_OBJECT
 public:
  TfrmSelectSyncAccount(DialogHost& host, LoginSession& session, TfrmLogin& login,
                        DialogTiming timing, QWidget* parent = nullptr);

  // The login action's "show": shows the window when the user has asked for the windows;
  // otherwise runs FormShow alone, so that a login started by auto-login completes unseen.
  void Present();
  // Logout: stops the countdown, sets it back to ten seconds and hides its text.
  void ResetCountdown();
  int SelectSecondsLeft() const { return selectSecondsLeft_; }

  // Event handlers.
  void lboSyncAccountClick();
  void FormShow();
  void FormCloseQuery();
  void stAlog2Click();
  void tmalog2Timer();

  QFrame* Panel1;
  QListWidget* lboSyncAccount;
  QLabel* StaticText1;
  TStaticText* stAlog2;
  QTimer* tmalog2;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // Steps 3 to 9 of a choice: the account becomes the run's and the login is complete.
  void Choose(const TSynData& account);

  DialogHost& host_;
  LoginSession& session_;
  TfrmLogin& login_;
  int selectSecondsLeft_ = 10;
};

}  // namespace bsync
