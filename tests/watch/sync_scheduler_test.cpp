// The loop's decisions with time handed in: minutes pass in no time.
#include "watch/sync_scheduler.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace bsync {
namespace {

using namespace std::chrono_literals;
using TimePoint = SyncScheduler::TimePoint;

const TimePoint t0{};
TimePoint At(std::chrono::milliseconds offset) { return t0 + offset; }

enum class Event { Local, Server, Start, End, Pause, Resume };

struct Step {
  Event event;
  std::chrono::milliseconds at;
};

struct Case {
  std::string name;
  std::vector<Step> steps;
  // When the next run is due after the steps; nullopt: none is.
  std::optional<std::chrono::milliseconds> due;
};

void Apply(SyncScheduler& s, const Step& step) {
  switch (step.event) {
    case Event::Local:
      s.LocalChange(At(step.at));
      break;
    case Event::Server:
      s.ServerChanged(At(step.at));
      break;
    case Event::Start:
      s.RunStarted(At(step.at));
      break;
    case Event::End:
      s.RunEnded(At(step.at));
      break;
    case Event::Pause:
      s.Paused(true);
      break;
    case Event::Resume:
      s.Paused(false);
      break;
  }
}

// Production timings: quiet 5 s, burst limit 30 s, a minute between starts, 15 minutes after a
// run. Every case begins after a first run from 0 s to 10 s, so the timed run is due at 910 s.
TEST(SyncScheduler, WhenTheNextRunIsDue) {
  using E = Event;
  const std::vector<Step> first = {{E::Start, 0s}, {E::End, 10s}};
  const Case cases[] = {
      {"no change: the timed run 15 minutes after the end", {}, 910s},
      {"a change: once the folder has been quiet for 5 s", {{E::Local, 100s}}, 105s},
      {"each further change restarts the quiet time", {{E::Local, 100s}, {E::Local, 103s}}, 108s},
      {"a burst that goes on: 30 s after its first change",
       {{E::Local, 100s}, {E::Local, 104s}, {E::Local, 108s}, {E::Local, 112s}, {E::Local, 116s},
        {E::Local, 120s}, {E::Local, 124s}, {E::Local, 128s}, {E::Local, 132s}},
       130s},
      {"a change soon after a run: a minute after that run's start", {{E::Local, 20s}}, 60s},
      {"a server change: at once", {{E::Server, 200s}}, 200s},
      {"a server change soon after a run: a minute after its start", {{E::Server, 20s}}, 60s},
      {"a run takes the changes before its start",
       {{E::Local, 100s}, {E::Server, 101s}, {E::Start, 106s}, {E::End, 120s}},
       1020s},
      {"a change during a run: none while it runs", {{E::Start, 100s}, {E::Local, 110s}},
       std::nullopt},
      {"a change during a long run: right after it",
       {{E::Start, 100s}, {E::Local, 110s}, {E::End, 200s}},
       160s},  // due before the end: starts at the end
      {"a change during a short run: a minute after its start",
       {{E::Start, 100s}, {E::Local, 101s}, {E::End, 110s}},
       160s},
      {"paused: no run, not even the timed one", {{E::Local, 100s}, {E::Pause, 101s}},
       std::nullopt},
      {"resumed: the pending change counts again",
       {{E::Local, 100s}, {E::Pause, 101s}, {E::Resume, 500s}},
       105s},
  };
  for (const Case& c : cases) {
    SyncScheduler s({}, At(0s));
    for (const Step& step : first) Apply(s, step);
    for (const Step& step : c.steps) Apply(s, step);
    const auto due = s.NextRunAt();
    ASSERT_EQ(due.has_value(), c.due.has_value()) << c.name;
    if (!due) continue;
    EXPECT_EQ(*due - t0, *c.due) << c.name;
    // Tick says so from that moment on, not a millisecond before.
    EXPECT_FALSE(s.Tick(*due - 1ms)) << c.name;
    EXPECT_TRUE(s.Tick(*due)) << c.name;
  }
}

TEST(SyncScheduler, TheFirstRunWhenAsked) {
  SyncScheduler atOnce({}, At(0s));
  EXPECT_TRUE(atOnce.Tick(At(0s)));
  SyncScheduler inAMinute({}, At(60s));
  EXPECT_FALSE(inAMinute.Tick(At(59s)));
  EXPECT_TRUE(inAMinute.Tick(At(60s)));
}

TEST(SyncScheduler, TheLookWaitsForRunsAndPausesAndSharesTheWakeUp) {
  SyncScheduler s({}, At(0s));
  s.RunStarted(At(0s));
  s.RunEnded(At(10s));
  s.ScheduleLook(At(70s));
  EXPECT_FALSE(s.LookDue(At(69s)));
  EXPECT_TRUE(s.LookDue(At(70s)));
  EXPECT_EQ(*s.NextWakeUp() - t0, 70s);  // before the timed run at 910 s
  s.LocalChange(At(60s));
  EXPECT_EQ(*s.NextWakeUp() - t0, 65s);  // the change's run comes first
  s.RunStarted(At(65s));
  EXPECT_FALSE(s.LookDue(At(80s)));
  EXPECT_FALSE(s.NextWakeUp());
  s.RunEnded(At(90s));
  s.Paused(true);
  EXPECT_FALSE(s.LookDue(At(100s)));
  EXPECT_FALSE(s.NextWakeUp());
  s.Paused(false);
  s.ScheduleLook(std::nullopt);
  EXPECT_EQ(*s.NextWakeUp() - t0, 990s);
}

TEST(SyncScheduler, ScaledTimingsKeepTheirProportions) {
  const SchedulerTimings t = SchedulerTimings{}.Scaled(0.01);
  EXPECT_EQ(t.quiet, 50ms);
  EXPECT_EQ(t.burstLimit, 300ms);
  EXPECT_EQ(t.minGap, 600ms);
  EXPECT_EQ(t.timedInterval, 9000ms);
}

}  // namespace
}  // namespace bsync
