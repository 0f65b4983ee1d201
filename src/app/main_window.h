// The main window Form1: status line, progress bar, "SYNC NOW", action counter, the tray icon
// with its menu, the start-up and minute timers, and the handlers that tie them to the run.
//
//   tmStart (once) ─▶ settings into the login fields, Cuid, auto-login countdown armed
//   tmSync (1 min) ─▶ NextSyncMinutes - 1 ─▶ 0: Button1Click ─▶ RunController::Start
//   run ─▶ status line, counter, progress, Button1 ─▶ end: countdown resumes at 15
//   end by a mass-deletion stop or a changed server key ─▶ confirmation box ─▶ OK: a run at once
//   ti1/pm1: "Show / Hide" mishowClick, "Logout" milogoutClick, "Exit" micloseClick, and above
//   them "Open Sync Folder", "Sync Now", "Pause Syncing" / "Resume Syncing" and "Activity…";
//   a left click on ti1 shows (or raises) the windows
//   run end ─▶ a failure stays in the tooltip and the icon until a run succeeds; a notification
//   once per distinct failure, once when it is mended, once per run that made conflict copies
//
// Without a notification area (NoTray) the window is a normal window that minimises instead of
// hiding, and it carries its own "Logout" and "Exit" buttons.
//
// Thread contract: main thread only; the run reaches it through RunController's signals.
#pragma once

#include <QAction>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/activity_window.h"
#include "app/app_icons.h"
#include "app/app_state.h"
#include "app/change_triggers.h"
#include "app/desktop_notifier.h"
#include "app/run_controller.h"
#include "app/shell_calls.h"
#include "dialogs/account_dialogs.h"
#include "sync/activity_log.h"

namespace bsync {

class TForm1 : public QWidget, public ShellCalls {
  Q_OBJECT
 public:
  // Creates the window hidden and runs FormCreate. trayAvailable: whether the desktop has a
  // notification area; false switches to the no-tray behaviour (AppState::NoTray).
  TForm1(AppState& state, RunFactory runFactory, bool trayAvailable);
  // FormDestroy: stops a run that is still active.
  ~TForm1() override;

  // The dialogs, created after this window (start-up order); must outlive it. Without a
  // notification area they become normal windows whose close boxes minimise them, so that a
  // window always stays.
  void AttachDialogs(AccountDialogs& dialogs);

  // Handlers, named after their controls and events.
  void FormCreate();
  void tmStartTimer();
  void tmSyncTimer();
  void Button1Click();
  void mishowClick();
  void milogoutClick();
  void micloseClick();
  // A click on the tray icon: the left button shows the windows as "Show / Hide" does, or raises
  // them when they are open but covered.
  void ti1Click(QSystemTrayIcon::ActivationReason reason);
  void miopenfolderClick();
  void mipauseClick();
  void miactivityClick();

  // The status line and the action counter as the handlers and the run set them.
  void ShowStatus(const QString& text);
  void ShowActions(int count);

  // A second start of the program asked for the windows: they are shown (as "Show / Hide" would)
  // and raised.
  void ShowOnRequest();

  // Syncing paused by the user: the countdown starts no run ("SYNC NOW" still does); kept in the
  // settings file across restarts.
  bool Paused() const { return paused_; }
  void SetPaused(bool paused);
  // How the folder is opened in the file manager; tests replace it.
  void SetUrlOpener(UrlOpener opener);
  // The activity window, kept up to date while it is open.
  ActivityWindow& Activity() { return *activity_; }

  // The last failed run that no successful run has followed yet.
  struct Failure {
    QDateTime when;
    std::string message;  // the status text the run ended with
    FailureAdvice advice;
  };
  const std::optional<Failure>& LastFailure() const { return lastFailure_; }
  // "Last sync failed at 14:32: login refused — check the sync account's password".
  QString LastFailureText() const;
  const std::optional<QDateTime>& LastSuccess() const { return lastSuccess_; }
  // The files and folders the last run that got as far as the scan left out, and why.
  const std::vector<std::pair<std::string, std::string>>& NotSynced() const { return notSynced_; }

  // ShellCalls, for the dialogs.
  void SaveSettings() override;
  void EnableSyncTimer() override;
  void ShowLogoutItem() override;
  void ShowMainWindow() override;
  void CloseMainWindow() override;

  RunController& Runs() { return *runs_; }
  ChangeTriggers& Triggers() { return *triggers_; }
  bool ExitPending() const { return exitWait_.isActive(); }
  IconState TrayState() const { return iconState_; }

  QFrame* Panel1;
  QLabel* stMessages;
  QProgressBar* pgStatus;
  QPushButton* Button1;
  QLabel* StaticText1;
  QLabel* stAD;
  QTimer* tmSync;
  QTimer* tmStart;
  QSystemTrayIcon* ti1;
  QMenu* pm1;
  QAction* miopenfolder;
  QAction* misyncnow;
  QAction* mipause;
  QAction* miactivity;
  QAction* mishow;
  QAction* milogout;
  QAction* miclose;
  // Only without a notification area: the tray menu's "Logout" and "Exit" in the window.
  QPushButton* btnLogout;
  QPushButton* btnExit;
  // Opens the activity window; in the free strip above the panel.
  QPushButton* btnActivity;

 signals:
  // The close for "Exit" went through: the program ends.
  void programEnd();
  // A desktop notification was raised (a run ended by an abort or an unexpected error, or the
  // FTP password went out in clear).
  void notified(const QString& message);
  // Something the activity window shows changed (run end, pause, sign-in or -out).
  void activityChanged();

 protected:
  // FormClose.
  void closeEvent(QCloseEvent* event) override;
  // Without a notification area: a dialog's close box minimises the dialog.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void OnRunFinished(const RunEnd& end);
  // The configuration of a run now: the account, the folders and the settings file's values.
  RunConfig MakeRunConfig() const;
  // A change here or on the server asks for a run.
  void OnRunDue();
  // Hands the activity window what it shows, when it is open.
  void RefreshActivity();
  // After a run that a mass deletion or a changed server key stopped: asks the user whether to go
  // ahead, and on OK starts the run that does. Each stop is asked once while it stays the same;
  // "SYNC NOW" clicked by the user asks again.
  void AskAfterStop(const RunEnd& end);
  // "SYNC NOW" clicked: the user's own run, after which a declined question is asked again.
  void SyncNowClicked();
  void SetProgressPosition(int position);
  void SetLogoutVisible(bool visible);
  void SetIconState(IconState state);
  // The icon for the present state: running, else the last failure, else paused, else idle.
  void UpdateIcon();
  void UpdateToolTip();
  // Enables the menu entries that can act now; before the menu opens.
  void UpdateMenu();
  // Raises a desktop notification (through the notification service, else the tray's balloon)
  // and says so.
  void Notify(const QString& message,
              DesktopNotifier::Urgency urgency = DesktopNotifier::Urgency::Normal,
              const QString& topic = {});
  // After a run: the failure notified once per distinct cause, its mending once, and the
  // conflict copies the run made.
  void NotifyRunEnd(const RunEnd& end);
  // The windows that are open now (the main window or the account dialogs).
  std::vector<QWidget*> OpenWindows() const;
  std::filesystem::path SettingsDir() const;
  std::filesystem::path SyncDir() const;
  void ShowWindowNow(QWidget* window);
  // Exit, after the settings were saved: waits for a run that holds the lock, then stops it.
  void ContinueExit();
  void FinishExit();

  AppState& state_;
  AccountDialogs* dialogs_ = nullptr;
  std::unique_ptr<RunController> runs_;
  DesktopNotifier* notifier_ = nullptr;  // child of this window
  QTimer exitWait_;
  QElapsedTimer exitClock_;  // since Exit began waiting for the lock
  bool exitDone_ = false;
  bool paused_ = false;
  QPointer<QWidget> activeAtMenuOpen_;  // the program's active window when pm1 last opened
  std::optional<Failure> lastFailure_;
  std::optional<QDateTime> lastSuccess_;
  std::string status_;  // the status line's text
  // What the current run reported: its changes and the paths it left out.
  std::vector<ActivityEvent> runChanges_;
  std::vector<std::pair<std::string, std::string>> runLeftOut_;
  std::vector<std::pair<std::string, std::string>> notSynced_;
  ActivityLog activityLog_;
  UrlOpener openUrl_;
  std::unique_ptr<ActivityWindow> activity_;
  std::unique_ptr<ChangeTriggers> triggers_;
  IconState iconState_ = IconState::Idle;
  std::string lastFault_;  // the fault already notified; cleared by a run that ends normally
  // The accounts ("user@host") whose plain login was notified, once each while the program runs.
  std::set<std::string> plainLoginNotified_;
  bool asking_ = false;    // a confirmation box is open; the countdown starts no run meanwhile
  // The stops the user answered with Cancel, not asked again while they stay the same.
  std::optional<MassDeletion> declinedDeletion_;
  std::optional<std::string> declinedKey_;  // the presented key's pin
  // The mass deletion confirmed for the next run only.
  std::optional<MassDeletion> confirmedDeletion_;
};

}  // namespace bsync
