// When the next sync run starts, decided from what happened: local changes, a change seen on the
// server, the start and end of runs, a pause. Pure logic with the time handed in: it owns no
// thread and no timer, so the command-line loop and the desktop program's timers drive the same
// rules, and tests let minutes pass in microseconds.
//
//   local change    -> a run once the folder has been quiet for `quiet`, but no later than
//                      `burstLimit` after the first change of the burst (a long copy cannot
//                      postpone it for ever)
//   server change   -> a run at once
//   end of a run    -> the timed run `timedInterval` later
//   always          -> at most one run per `minGap` (counted from run start to run start),
//                      none while a run is active (a change during it starts one right after),
//                      none while paused
//
// A run that starts takes every change reported before its start. The look at the server has its
// own time here too, so that one wake-up time covers both.
//
// Thread contract: one thread at a time (the loop's or the desktop program's main thread).
#pragma once

#include <chrono>
#include <optional>

namespace bsync {

struct SchedulerTimings {
  std::chrono::milliseconds quiet{5000};
  std::chrono::milliseconds burstLimit{30000};
  std::chrono::milliseconds minGap{60000};
  std::chrono::milliseconds timedInterval{15 * 60 * 1000};

  // Every time multiplied by factor (tests and demonstrations run the loop faster).
  SchedulerTimings Scaled(double factor) const;
};

class SyncScheduler {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;

  // firstRun: when the first timed run is due (the command-line loop: at once; the desktop
  // program: a minute after the sign-in).
  SyncScheduler(SchedulerTimings timings, TimePoint firstRun);

  void LocalChange(TimePoint now);
  void ServerChanged(TimePoint now);
  void RunStarted(TimePoint now);
  void RunEnded(TimePoint now);
  void Paused(bool paused);

  // True when a run should start now.
  bool Tick(TimePoint now) const;
  // When a run becomes due (a run then starts at the first Tick at or after it); nullopt while a
  // run is active or syncing is paused.
  std::optional<TimePoint> NextRunAt() const;

  // The look at the server: the next one at `at` (nullopt: none). Looks wait while a run is
  // active or syncing is paused.
  void ScheduleLook(std::optional<TimePoint> at) { nextLook_ = at; }
  bool LookDue(TimePoint now) const;

  // The earliest of NextRunAt and the next look; nullopt when nothing is waiting.
  std::optional<TimePoint> NextWakeUp() const;

  bool RunActive() const { return running_; }

 private:
  SchedulerTimings timings_;
  TimePoint timedDue_;
  std::optional<TimePoint> burstStart_, lastLocal_;  // the pending local changes
  std::optional<TimePoint> serverChange_;            // the pending server change
  std::optional<TimePoint> lastStart_;
  std::optional<TimePoint> nextLook_;
  bool running_ = false;
  bool paused_ = false;
};

}  // namespace bsync
