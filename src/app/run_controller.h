// Runs one sync run at a time on a thread of its own and hands what the run shows to the main
// thread, in the order the run shows it, without ever making the run wait:
//
//   main thread (RunController)                 run thread
//   Start(config) ─ new Job, tag N ──────────▶  body->Execute()
//   statusShown, progress…, syncEnabledSet ◀──  Observer call ─▶ queued call tagged N
//   actionsShown ◀─ refresh timer ◀──────────── CountAction: atomic += 1; at most one queued
//                                               redraw pending, so 100,000 counts cost a handful
//   finished(RunEnd) ◀───────────────────────── end of Execute (also after an unexpected error)
//   Stop(): body->Stop(), channel closed, tag N+1: nothing the stopped run reports arrives any
//           more; its thread ends by itself and is joined later, never waited for.
//
// Thread contract: every member function and every signal runs on the thread that created the
// controller (the main thread). The run thread touches only its Job: the body, its RunShared
// (atomics), the channel's atomics, and the channel's post function, which holds a mutex only
// for the moment of queuing.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/observer.h"
#include "sync/failure_advice.h"
#include "sync/run_state.h"
#include "sync/sync_run.h"

namespace bsync {

// A run as the controller drives it: Execute on the run thread, Stop from the main thread while
// Execute runs. The program's runs are tsync; tests may put scripted runs in its place.
class RunBody {
 public:
  virtual ~RunBody() = default;
  virtual RunResult Execute() = 0;
  virtual void Stop() = 0;
  // The client identifier the run used; read after Execute, on the run thread.
  virtual std::string Cuid() const { return {}; }
};

using RunFactory = std::function<std::unique_ptr<RunBody>(const RunConfig&, RunShared&, Observer&)>;

// Makes the real run, tsync. Tests shorten its pauses (sleep) and its timeouts (adjust).
RunFactory TsyncFactory(SleepFunction sleep = RealSleep,
                        std::function<void(RunConfig&)> adjust = {});

// How a run ended, handed to the main thread whole.
struct RunEnd {
  RunOutcome outcome = RunOutcome::Finished;
  std::string message;  // the abort or error message; empty otherwise
  int nextSyncMinutes = 0;
  std::string cuid;  // the client identifier the run used
  // What the user is asked to confirm after the run: the mass deletion that stopped it, and the
  // FTP server key that differed from the recorded one.
  std::optional<MassDeletion> massDeletion;
  std::optional<PinChange> keyChange;
  bool plainLogin = false;  // the FTP password went over the network in clear
  // For a run that ended Aborted or Failed: the cause in a few words and what the user can do.
  FailureAdvice advice;
};

class RunController : public QObject {
  Q_OBJECT
 public:
  RunController(RunFactory factory, int countRefreshMs, QObject* parent = nullptr);
  // Stops the current run and waits a bounded time for every run thread to end.
  ~RunController() override;

  // Starts a run unless one is active; false when one is.
  bool Start(const RunConfig& config);
  // Stops the current run at once; nothing it reports afterwards reaches the signals.
  void Stop();
  bool Active() const { return current_ != nullptr; }
  // The current run holds the server lock.
  bool LockHeld() const;
  // Waits up to timeoutMs for the threads of ended and stopped runs, joining them; true when
  // none is left.
  bool WaitForThreads(int timeoutMs);
  // Run threads that a controller had to let go at its end (stuck in a system call such as a
  // name lookup); the process then ends without running static destructors under them.
  static int AbandonedThreads() { return abandoned_.load(); }

 signals:
  void statusShown(const QString& text);
  void actionsShown(int count);
  void progressMaxSet(int max);
  void progressPositionSet(int position);
  void syncEnabledSet(bool enabled);
  // A change the run carried out, and a path it left out (path relative to the sync folder, "/").
  void changed(bsync::ChangeKind kind, const QString& path);
  void leftOut(const QString& path, const QString& reason);
  void finished(const bsync::RunEnd& end);

 private:
  class Channel;
  class ChannelObserver;
  struct Job;
  struct Worker {
    std::thread thread;
    std::shared_ptr<Job> job;
  };
  friend class Channel;

  // Runs a call queued by the run tagged tag, unless that run has been stopped or replaced.
  void Deliver(quint64 tag, const std::function<void(RunController&)>& call);
  void RequestCountRedraw();
  void FlushCount();
  void OnFinished(const RunEnd& end);
  void Reap();

  RunFactory factory_;
  std::shared_ptr<Job> current_;
  quint64 currentTag_ = 0;
  std::vector<Worker> workers_;
  QTimer countRefresh_;
  QTimer reapTimer_;
  static inline std::atomic<int> abandoned_{0};
};

}  // namespace bsync
