// The desktop program's runs on changes: a watched sync folder and a look at the server every
// "check_seconds", beside the 15-minute countdown of the main window, which stays as it is.
//
//   FolderWatch (QSocketNotifier) ─▶ change ─▶ SyncScheduler ─▶ wake-up timer ─▶ runDue()
//   wake-up timer ─▶ look due ─▶ ServerLook::Look on a thread of its own ─▶ queued result
//        ─▶ Changed: SyncScheduler::ServerChanged
//   RunStarted / RunEnded (every run, whoever started it), SetPaused, Start (signed in), Stop
//
// What a run writes in the sync folder itself starts no run: changes seen while a run is active
// count only when they still differ from the last lists once it ended (UnsyncedChanges).
//
// Thread contract: every member runs on the main thread. The look's thread touches only the
// ServerLook object (one Look at a time) and hands its result back with a queued call; the main
// thread never touches the object while a look runs, except Interrupt, which may come from any
// thread.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "sync/sync_run.h"
#include "watch/folder_watch.h"
#include "watch/server_look.h"
#include "watch/sync_scheduler.h"

namespace bsync {

class ChangeTriggers : public QObject {
  Q_OBJECT
 public:
  // minuteMs: the length of a minute (tests shorten it); the scheduler's quiet time, burst limit,
  // gap between runs and the look's interval and back-off scale with it.
  explicit ChangeTriggers(int minuteMs, QObject* parent = nullptr);
  // Interrupts a look under way and waits for its thread.
  ~ChangeTriggers() override;

  // Signed in: watches config.syncDir (not config.settingsDir) and looks at the server of the
  // account every checkSeconds (0: never). Replaces an earlier Start.
  void Start(const RunConfig& config, int checkSeconds);
  // Signed out or ending: no more watching or looking.
  void Stop();
  bool Started() const { return started_; }

  // Every run, whoever starts it: before it starts (a look under way is ended first, since the
  // look reads what the run replaces) and after it ended.
  void RunStarted();
  void RunEnded();
  void SetPaused(bool paused);

  // The watch gave up at the system's limit; changes then come from the countdown and the look.
  bool WatchGaveUp() const { return watchGaveUp_; }
  // A look is under way.
  bool Looking() const { return lookThread_.joinable(); }

 signals:
  // A change here or on the server asks for a run now.
  void runDue();
  // The watch gave up (once per Start).
  void watchLimitReached();
  // A look ended (tests wait for it).
  void lookEnded(bsync::LookResult result);

 private:
  void TakeChanges();
  void StartLook();
  void LookFinished(LookResult result);
  void EndLook();
  // Re-arms the wake-up timer for the scheduler's next wake-up time.
  void Rearm();
  void WakeUp();

  const int minuteMs_;
  bool started_ = false;
  bool paused_ = false;
  bool running_ = false;
  bool watchGaveUp_ = false;
  RunConfig config_;
  ServerLookConfig lookConfig_;
  std::unique_ptr<SyncScheduler> scheduler_;
  std::unique_ptr<FolderWatch> watch_;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::unique_ptr<ServerLook> look_;
  std::thread lookThread_;
  // Changes seen while a run was active, with the moment last seen.
  std::map<std::string, SyncScheduler::TimePoint> duringRun_;
  QTimer wake_;
};

}  // namespace bsync
