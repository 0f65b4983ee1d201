#include "app/change_triggers.h"

#include <QMetaObject>
#include <algorithm>
#include <chrono>
#include <vector>

#include "watch/unsynced_changes.h"

namespace bsync {
namespace {

using Clock = SyncScheduler::Clock;

// The countdown of the main window starts the timed runs; the scheduler's own timed run is put
// beyond any program's life.
constexpr auto kNoTimedRun = std::chrono::hours(24 * 365 * 10);

}  // namespace

ChangeTriggers::ChangeTriggers(int minuteMs, QObject* parent)
    : QObject(parent), minuteMs_(minuteMs) {
  wake_.setSingleShot(true);
  connect(&wake_, &QTimer::timeout, this, &ChangeTriggers::WakeUp);
}

ChangeTriggers::~ChangeTriggers() { Stop(); }

void ChangeTriggers::Start(const RunConfig& config, int checkSeconds) {
  Stop();
  started_ = true;
  config_ = config;
  const double scale = minuteMs_ / 60000.0;
  SchedulerTimings timings = SchedulerTimings{}.Scaled(scale);
  timings.timedInterval = kNoTimedRun;
  const auto now = Clock::now();
  scheduler_ = std::make_unique<SyncScheduler>(timings, now + kNoTimedRun);
  scheduler_->Paused(paused_);
  if (running_) scheduler_->RunStarted(now);

  watchGaveUp_ = false;
  watch_ = std::make_unique<FolderWatch>(config.syncDir,
                                         std::vector<std::filesystem::path>{config.settingsDir});
  if (watch_->Active()) {
    notifier_ = std::make_unique<QSocketNotifier>(watch_->Fd(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &ChangeTriggers::TakeChanges);
  }
  TakeChanges();  // a watch that gave up at once says so now

  if (checkSeconds > 0) {
    const auto interval = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::seconds(checkSeconds) * scale);
    lookConfig_ = LookConfigOf(config, std::max(interval, std::chrono::milliseconds(1)));
    lookConfig_.maxInterval = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::minutes(15) * scale);
    look_ = std::make_unique<ServerLook>(lookConfig_);
    scheduler_->ScheduleLook(now + look_->NextInterval());
  }
  Rearm();
}

void ChangeTriggers::Stop() {
  EndLook();
  wake_.stop();
  notifier_.reset();
  watch_.reset();
  look_.reset();
  scheduler_.reset();
  duringRun_.clear();
  started_ = false;
  running_ = false;
}

void ChangeTriggers::EndLook() {
  if (!lookThread_.joinable()) return;
  look_->Interrupt();
  lookThread_.join();
}

void ChangeTriggers::RunStarted() {
  running_ = true;
  if (!started_) return;
  if (lookThread_.joinable()) {
    // The look reads the last lists the run replaces: it ends first. An interrupted look ends
    // every later one too, so a fresh one takes its place (the run reads the server anyway).
    EndLook();
    look_ = std::make_unique<ServerLook>(lookConfig_);
  }
  scheduler_->RunStarted(Clock::now());
  Rearm();
}

void ChangeTriggers::RunEnded() {
  // The run's last writes are still its own: they are taken while it counts as running.
  if (started_) TakeChanges();
  running_ = false;
  if (!started_) return;
  const auto now = Clock::now();
  if (!duringRun_.empty()) {
    std::vector<std::string> paths;
    for (const auto& [path, at] : duringRun_) paths.push_back(path);
    std::optional<SyncScheduler::TimePoint> first, last;
    for (const std::string& path : UnsyncedChanges(config_.syncDir, config_.settingsDir, paths)) {
      const auto at = duringRun_[path];
      if (!first || at < *first) first = at;
      if (!last || at > *last) last = at;
    }
    duringRun_.clear();
    if (first) {
      scheduler_->LocalChange(*first);
      scheduler_->LocalChange(*last);
    }
  }
  scheduler_->RunEnded(now);
  if (look_) scheduler_->ScheduleLook(now + look_->NextInterval());
  // The first run makes the sync folder; from then on it is watched.
  if (watch_ && watch_->Active() && watch_->Watched() == 0) watch_->Rewatch();
  Rearm();
}

void ChangeTriggers::SetPaused(bool paused) {
  paused_ = paused;
  if (!started_) return;
  scheduler_->Paused(paused);
  Rearm();
}

void ChangeTriggers::TakeChanges() {
  if (!watch_) return;
  const WatchChanges changes = watch_->Drain();
  if (changes.limitReached) {
    watchGaveUp_ = true;
    notifier_.reset();
    emit watchLimitReached();
  }
  if (changes.paths.empty()) return;
  const auto now = Clock::now();
  if (running_) {
    // Judged when the run is over: its own writes arrive here too.
    for (const std::string& path : changes.paths) duringRun_[path] = now;
    return;
  }
  scheduler_->LocalChange(now);
  Rearm();
}

void ChangeTriggers::StartLook() {
  scheduler_->ScheduleLook(std::nullopt);
  ServerLook* look = look_.get();
  lookThread_ = std::thread([this, look] {
    const LookResult result = look->Look();
    QMetaObject::invokeMethod(this, [this, result] { LookFinished(result); },
                              Qt::QueuedConnection);
  });
}

void ChangeTriggers::LookFinished(LookResult result) {
  // A look that Stop or a run's start ended was joined there; its late result is not news.
  if (!lookThread_.joinable()) return;
  lookThread_.join();
  const auto now = Clock::now();
  if (result == LookResult::Changed) scheduler_->ServerChanged(now);
  scheduler_->ScheduleLook(now + look_->NextInterval());
  emit lookEnded(result);
  Rearm();
}

void ChangeTriggers::Rearm() {
  if (!scheduler_) return;
  const auto wake = scheduler_->NextWakeUp();
  if (!wake) {
    wake_.stop();
    return;
  }
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*wake - Clock::now()).count();
  // QTimer takes an int; a wake-up beyond that comes back here first.
  wake_.start(static_cast<int>(std::clamp<long long>(left, 0, 24LL * 3600 * 1000)));
}

void ChangeTriggers::WakeUp() {
  if (!scheduler_) return;
  const auto now = Clock::now();
  if (!running_ && scheduler_->Tick(now)) {
    emit runDue();  // the main window starts the run, which reports RunStarted
    if (!running_) {
      // No run could start now (a question is open, the program ends): ask again in a second.
      wake_.start(std::max(minuteMs_ / 60, 1));
      return;
    }
  } else if (!running_ && look_ && !lookThread_.joinable() && scheduler_->LookDue(now)) {
    StartLook();
  }
  Rearm();
}

}  // namespace bsync
