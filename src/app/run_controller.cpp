#include "app/run_controller.h"

#include <QMetaObject>
#include <chrono>
#include <mutex>

namespace bsync {
namespace {

FailureAdvice AdviceOnError(const std::string& message) {
  RunResult result;
  result.outcome = RunOutcome::Failed;
  result.message = message;
  return AdviseOn(result);
}

class TsyncBody : public RunBody {
 public:
  TsyncBody(const RunConfig& config, RunShared& shared, Observer& observer, SleepFunction sleep)
      : run_(config, shared, observer, std::move(sleep)) {}
  RunResult Execute() override { return run_.Execute(); }
  void Stop() override { run_.Stop(); }
  std::string Cuid() const override { return run_.Cuid(); }

 private:
  tsync run_;
};

}  // namespace

RunFactory TsyncFactory(SleepFunction sleep, std::function<void(RunConfig&)> adjust) {
  return [sleep, adjust](const RunConfig& config, RunShared& shared, Observer& observer) {
    RunConfig c = config;
    if (adjust) adjust(c);
    return std::make_unique<TsyncBody>(c, shared, observer, sleep);
  };
}

// The run's way to the main thread. Post queues a call for the controller as long as the channel
// is open; Close (main thread) makes every later Post a no-op, so a stopped run can never reach a
// controller that is gone.
class RunController::Channel {
 public:
  Channel(RunController* controller, quint64 tag) : controller_(controller), tag_(tag) {}

  void Post(std::function<void(RunController&)> call) {
    std::lock_guard lock(mutex_);
    if (!controller_) return;
    RunController* c = controller_;
    const quint64 tag = tag_;
    QMetaObject::invokeMethod(
        c, [c, tag, call = std::move(call)] { c->Deliver(tag, call); }, Qt::QueuedConnection);
  }
  void Close() {
    std::lock_guard lock(mutex_);
    controller_ = nullptr;
  }

  std::atomic<int> actions{0};            // the run's action counter
  std::atomic<bool> countPending{false};  // a redraw of the counter is queued or scheduled

 private:
  std::mutex mutex_;
  RunController* controller_;
  const quint64 tag_;
};

// What the run shows, turned into queued calls. Runs on the run thread.
class RunController::ChannelObserver : public Observer {
 public:
  explicit ChannelObserver(Channel& channel) : channel_(channel) {}

  void ShowStatus(const std::string& text) override {
    channel_.Post([text](RunController& c) { emit c.statusShown(QString::fromStdString(text)); });
  }
  void CountAction() override {
    channel_.actions.fetch_add(1, std::memory_order_relaxed);
    if (!channel_.countPending.exchange(true))
      channel_.Post([](RunController& c) { c.RequestCountRedraw(); });
  }
  void ResetActionCount() override { channel_.actions = 0; }
  void SetProgressMax(int max) override {
    channel_.Post([max](RunController& c) { emit c.progressMaxSet(max); });
  }
  void SetProgressPosition(int position) override {
    channel_.Post([position](RunController& c) { emit c.progressPositionSet(position); });
  }
  void SetSyncEnabled(bool enabled) override {
    channel_.Post([enabled](RunController& c) { emit c.syncEnabledSet(enabled); });
  }
  void Changed(ChangeKind kind, const std::string& path) override {
    channel_.Post([kind, path](RunController& c) {
      emit c.changed(kind, QString::fromStdString(path));
    });
  }
  void LeftOut(const std::string& path, const std::string& reason) override {
    channel_.Post([path, reason](RunController& c) {
      emit c.leftOut(QString::fromStdString(path), QString::fromStdString(reason));
    });
  }

 private:
  Channel& channel_;
};

struct RunController::Job {
  Job(RunController* controller, quint64 tag, const RunConfig& config, const RunFactory& factory)
      : channel(controller, tag), observer(channel), body(factory(config, shared, observer)) {}

  RunShared shared;  // the run's flags; only this run writes them
  Channel channel;
  ChannelObserver observer;
  std::unique_ptr<RunBody> body;
  std::atomic<bool> done{false};  // the run thread has left Execute
};

RunController::RunController(RunFactory factory, int countRefreshMs, QObject* parent)
    : QObject(parent), factory_(factory ? std::move(factory) : TsyncFactory()) {
  countRefresh_.setSingleShot(true);
  countRefresh_.setInterval(countRefreshMs);
  connect(&countRefresh_, &QTimer::timeout, this, &RunController::FlushCount);
  reapTimer_.setInterval(200);
  connect(&reapTimer_, &QTimer::timeout, this, &RunController::Reap);
}

RunController::~RunController() {
  Stop();
  if (!WaitForThreads(5000)) {
    // A stopped run stuck in a system call: its Job stays alive through its thread's own
    // reference, so letting the thread go cannot touch freed memory.
    for (auto& w : workers_) {
      w.thread.detach();
      ++abandoned_;
    }
    workers_.clear();
  }
}

bool RunController::Start(const RunConfig& config) {
  if (current_) return false;
  Reap();
  const quint64 tag = ++currentTag_;
  auto job = std::make_shared<Job>(this, tag, config, factory_);
  current_ = job;
  std::thread thread([job] {
    RunEnd end;
    try {
      const RunResult result = job->body->Execute();
      end.outcome = result.outcome;
      end.message = result.message;
      end.cuid = job->body->Cuid();
      end.massDeletion = result.massDeletion;
      end.keyChange = result.keyChange;
      end.plainLogin = result.plainLogin;
      if (end.outcome == RunOutcome::Aborted || end.outcome == RunOutcome::Failed)
        end.advice = AdviseOn(result);
    } catch (const std::exception& error) {
      // An error the run did not handle itself ends the run, never the program.
      end.outcome = RunOutcome::Failed;
      end.message = error.what();
      end.advice = AdviceOnError(end.message);
    } catch (...) {
      end.outcome = RunOutcome::Failed;
      end.message = "unexpected error";
      end.advice = AdviceOnError(end.message);
    }
    end.nextSyncMinutes = job->shared.nextSyncMinutes.load();
    job->done = true;
    job->channel.Post([end](RunController& c) { c.OnFinished(end); });
  });
  workers_.push_back({std::move(thread), job});
  return true;
}

void RunController::Stop() {
  if (!current_) return;
  current_->body->Stop();
  current_->channel.Close();
  current_.reset();
  ++currentTag_;
  countRefresh_.stop();
  if (!reapTimer_.isActive()) reapTimer_.start();
}

bool RunController::LockHeld() const { return current_ && current_->shared.lockHeld.load(); }

void RunController::Deliver(quint64 tag, const std::function<void(RunController&)>& call) {
  if (tag != currentTag_ || !current_) return;
  call(*this);
}

void RunController::RequestCountRedraw() {
  if (!countRefresh_.isActive()) countRefresh_.start();
}

void RunController::FlushCount() {
  if (!current_) return;
  // Cleared before the value is read: a count after the read queues a new redraw, so the last
  // value is always the one shown.
  current_->channel.countPending = false;
  emit actionsShown(current_->channel.actions.load());
}

void RunController::OnFinished(const RunEnd& end) {
  countRefresh_.stop();
  if (current_->channel.countPending) FlushCount();
  current_->channel.Close();
  current_.reset();
  ++currentTag_;
  Reap();
  emit finished(end);
}

void RunController::Reap() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->job->done) {
      it->thread.join();  // the thread has left Execute; at most its last queued call remains
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
  if (workers_.empty())
    reapTimer_.stop();
  else if (!reapTimer_.isActive())
    reapTimer_.start();
}

bool RunController::WaitForThreads(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    Reap();
    if (workers_.empty()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace bsync
