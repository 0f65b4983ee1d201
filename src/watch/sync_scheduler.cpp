/*
 * Keeps the times of pending events and works out the next run from them only when asked.
 * LocalChange keeps the first and the latest change of a burst, ServerChanged only the first;
 * RunStarted clears all three, so anything reported before a start counts as taken by that run.
 * RunEnded sets the next timed run. NextRunAt combines these times, and Tick and NextWakeUp build
 * on it.
 */
#include "watch/sync_scheduler.h"

#include <algorithm>

namespace bsync {

namespace {

// Rounds to the nearest millisecond: 5000 ms times 0.0001 is 0.5, plus 0.5 gives 1 ms.
std::chrono::milliseconds Scale(std::chrono::milliseconds d, double factor) {
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(
      static_cast<double>(d.count()) * factor + 0.5));
}

}  // namespace

SchedulerTimings SchedulerTimings::Scaled(double factor) const {
  return {Scale(quiet, factor), Scale(burstLimit, factor), Scale(minGap, factor),
          Scale(timedInterval, factor)};
}

SyncScheduler::SyncScheduler(SchedulerTimings timings, TimePoint firstRun)
    : timings_(timings), timedDue_(firstRun) {}

void SyncScheduler::LocalChange(TimePoint now) {
  if (!burstStart_) burstStart_ = now;
  lastLocal_ = now;
}

void SyncScheduler::ServerChanged(TimePoint now) {
  if (!serverChange_) serverChange_ = now;
}

void SyncScheduler::RunStarted(TimePoint now) {
  running_ = true;
  lastStart_ = now;
  burstStart_.reset();
  lastLocal_.reset();
  serverChange_.reset();
}

void SyncScheduler::RunEnded(TimePoint now) {
  running_ = false;
  timedDue_ = now + timings_.timedInterval;
}

void SyncScheduler::Paused(bool paused) { paused_ = paused; }

std::optional<SyncScheduler::TimePoint> SyncScheduler::NextRunAt() const {
  if (running_ || paused_) return std::nullopt;
  TimePoint due = timedDue_;
  if (lastLocal_)
    due = std::min(due, std::min(*lastLocal_ + timings_.quiet, *burstStart_ + timings_.burstLimit));
  if (serverChange_) due = std::min(due, *serverChange_);
  // Applied last, so minGap wins even over a server change: one seen 10 s after a run start still
  // waits until 60 s.
  if (lastStart_) due = std::max(due, *lastStart_ + timings_.minGap);
  return due;
}

bool SyncScheduler::Tick(TimePoint now) const {
  const auto due = NextRunAt();
  return due && now >= *due;
}

bool SyncScheduler::LookDue(TimePoint now) const {
  return !running_ && !paused_ && nextLook_ && now >= *nextLook_;
}

std::optional<SyncScheduler::TimePoint> SyncScheduler::NextWakeUp() const {
  auto wake = NextRunAt();
  // While a run is active or syncing is paused, both NextRunAt and the look drop out, so the
  // result is nullopt.
  if (!running_ && !paused_ && nextLook_) wake = wake ? std::min(*wake, *nextLook_) : *nextLook_;
  return wake;
}

}  // namespace bsync
