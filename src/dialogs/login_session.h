// Runs the login action for the three account dialogs without freezing the program.
//
// The action talks to the account service for up to minutes (three calls, each waiting up to
// 15 seconds per read on a dead service), so it runs on a worker thread. Every call it makes on
// the dialogs is handed to the main thread and waited for there (blocking queued calls), so the
// calls, messages and dialogs come in exactly the order of the action, while the main thread's
// event loop keeps the windows, timers and the tray menu alive. Only one action runs at a time;
// while it runs the dialogs' buttons are disabled and the cursor shows that the program is busy.
//
// Thread contract: the session is created, used and destroyed on the main thread. The login
// state (AppState::Login) belongs to the worker while an action runs, except while the worker
// waits for one of its dialog calls; main-thread handlers test StateFree() before they touch it.
// Destroying the session while an action runs serves the worker's remaining dialog calls with
// empty answers (no form is touched any more) and waits for the worker to leave the action,
// which may take as long as the service call under way.
#pragma once

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "account/login_action.h"
#include "app/app_state.h"

namespace bsync {

class MessageBoxes;
class TfrmLogin;
class TfrmRegistration;
class TfrmSelectSyncAccount;

class LoginSession : public QObject, private LoginDialogs {
  Q_OBJECT
 public:
  LoginSession(AppState& state, MessageBoxes& boxes);
  ~LoginSession() override;

  // The dialogs the action works with; set once, before the first action.
  void SetForms(TfrmLogin* login, TfrmSelectSyncAccount* select, TfrmRegistration* registration);

  LoginState& State() { return state_.Login; }
  bool Busy() const { return busy_; }
  // True when the main thread may read and write State(): no action runs, or the running one
  // waits for a dialog call that the main thread is carrying out.
  bool StateFree() const { return !busy_ || inActionCall_ > 0; }

  // Starts the login action unless one runs already (then returns false and does nothing).
  // The callback "then", if given, runs on the main thread once the action has ended.
  bool Run(std::function<void()> then = {});

 signals:
  void busyChanged(bool busy);
  void actionFinished();

 private:
  // LoginDialogs on the main thread: the forms themselves.
  std::string LoginEmail() const override;
  std::string LoginPassword() const override;
  void StopAutoLoginCountdown() override;
  void StartAccountCreationWait(const std::string& caption) override;
  void HideLogin() override;
  std::string RegEmail() const override;
  std::string RegPassword() const override;
  std::string RegFirstName() const override;
  std::string RegLastName() const override;
  std::string RegSalutation() const override;
  void ShowRegistration() override;
  void ClearAccountList() override;
  void AddAccountListEntry(const std::string& text) override;
  void SelectAccountListEntry(int index) override;
  void ShowSelection() override;
  void MessageBox(const std::string& text) override;
  bool Confirm(const std::string& text) override;

  class ToMainThread;
  void Finished();

  AppState& state_;
  MessageBoxes& boxes_;
  TfrmLogin* login_ = nullptr;
  TfrmSelectSyncAccount* select_ = nullptr;
  TfrmRegistration* registration_ = nullptr;

  bool busy_ = false;      // main thread
  int inActionCall_ = 0;   // main thread: depth of dialog calls made for the worker
  std::unique_ptr<ToMainThread> toMain_;
  std::function<void()> then_;
  std::thread worker_;
};

}  // namespace bsync
