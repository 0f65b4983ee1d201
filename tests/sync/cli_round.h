// One round of CLI runs: the runs of several clients started at planned moments (at once, or a
// few milliseconds apart, so that they meet at the lock), one of them perhaps killed at a planned
// moment, all driven to their ends while a token that a killed holder left behind is dated back.
#pragma once

#include <poll.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sync/cli_process.h"

namespace bsync::test {

inline constexpr char kWaitLine[] = "other client sync -> wait(Max 60 sec)";

// Where a run is killed: a delay after the occurrence-th status line that begins with line, or
// a delay after the run's start when line is empty.
struct KillPlan {
  std::string moment;  // what the moment is, for the log
  std::string line;
  int occurrence = 1;
  std::chrono::microseconds delay{0};
};

struct RunPlan {
  size_t client = 0;
  std::chrono::microseconds start{0};  // after the round's start
  std::optional<KillPlan> kill;
};

struct RunRecord {
  RunPlan plan;
  std::string outcome;  // CliProcess::Outcome()
  int exitCode = -1;
  bool killed = false;
  std::string killedAfter;  // the last status line read before the kill
  std::string lastLine;
  std::vector<std::string> lines;  // every status line
  double seconds = 0;
};

// A holder killed while it holds the lock leaves "/f.dflsyncback" behind and no "/f.dflsync";
// the other clients take the token back only once it is 60 s old on the server's clock. The test
// does not wait that minute: it dates the token two minutes back on the server's disk, which a
// waiting client takes for a minute gone by. It does so only where that cannot break a live lock:
//   - when no run is going, or
//   - when every run that is going has shown nothing but the wait message for at least 2 s and
//     the token's time has not changed for at least 2 s.
// A live holder stamps the token as it takes it (its keeper again every 15 s) and shows
// "generating filelists" right after the take; so a token that kept its time for 2 s while every
// run that is going only waited belongs to none of them.
class TokenAger {
 public:
  using Clock = std::chrono::steady_clock;
  explicit TokenAger(std::filesystem::path home) : home_(std::move(home)) {}

  // Looks at the token; true when it was dated back now.
  bool Look(const std::vector<const CliProcess*>& going) {
    namespace fs = std::filesystem;
    using namespace std::chrono_literals;
    const auto now = Clock::now();
    std::error_code ec;
    const fs::path back = home_ / "f.dflsyncback";
    const bool listThere = fs::exists(home_ / "f.dflsync", ec);
    const fs::file_time_type time = fs::last_write_time(back, ec);
    if (ec || listThere) {  // nothing to take back
      seen_.reset();
      return false;
    }
    if (!seen_ || *seen_ != time) {
      seen_ = time;
      seenSince_ = now;
    }
    if (time < fs::file_time_type::clock::now() - 90s) return false;  // dated back already
    if (!going.empty()) {
      if (now - seenSince_ < 2s) return false;
      for (const CliProcess* run : going) {
        const auto waiting = WaitingSince(*run);
        if (!waiting || now - *waiting < 2s) return false;
      }
    }
    const fs::file_time_type aged = fs::file_time_type::clock::now() - 120s;
    fs::last_write_time(back, aged, ec);
    if (ec) return false;
    seen_ = aged;
    seenSince_ = now;
    ++aged_;
    return true;
  }
  int Aged() const { return aged_; }

 private:
  // When the run began showing nothing but the wait message; empty when its last line is another.
  static std::optional<Clock::time_point> WaitingSince(const CliProcess& run) {
    std::optional<Clock::time_point> since;
    const auto& lines = run.Lines();
    for (auto it = lines.rbegin(); it != lines.rend() && it->text == kWaitLine; ++it)
      since = it->at;
    return since;
  }

  std::filesystem::path home_;
  std::optional<std::filesystem::file_time_type> seen_;
  Clock::time_point seenSince_{};
  int aged_ = 0;
};

struct RoundResult {
  std::vector<RunRecord> runs;
  bool timedOut = false;  // runs were still going at the limit and were killed
  int tokensAged = 0;
};

// Starts each planned run at its moment (start(client) makes the process), kills the planned ones
// at their moments, lets ager look at the token while they go, and returns once every run has
// ended. Runs still going after limit are killed, and the round counts as timed out.
inline RoundResult RunRound(const std::vector<RunPlan>& plans,
                            const std::function<std::unique_ptr<CliProcess>(size_t)>& start,
                            TokenAger& ager, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  using namespace std::chrono_literals;
  struct Slot {
    std::unique_ptr<CliProcess> run;
    int seen = 0;  // lines that matched the kill plan's line
    std::optional<Clock::time_point> killAt;
    std::string killedAfter;
  };
  RoundResult result;
  std::vector<Slot> slots(plans.size());
  const int agedBefore = ager.Aged();
  const auto t0 = Clock::now();
  auto nextLook = t0;
  for (;;) {
    auto now = Clock::now();
    bool allEnded = true;
    for (size_t i = 0; i < plans.size(); ++i) {
      Slot& s = slots[i];
      if (!s.run && now >= t0 + plans[i].start) {
        s.run = start(plans[i].client);
        if (plans[i].kill && plans[i].kill->line.empty())
          s.killAt = s.run->Started() + plans[i].kill->delay;
      }
      allEnded = allEnded && s.run && s.run->Ended();
    }
    if (allEnded) break;
    if (now - t0 > limit) {
      result.timedOut = true;
      for (Slot& s : slots)
        if (s.run && !s.run->Ended()) s.run->Kill();
      for (Slot& s : slots)
        while (s.run && !s.run->Ended()) s.run->Read();
      break;
    }

    // Wait for output, or until the next planned start or kill, or the next look at the token.
    auto wake = std::min(nextLook, now + 50ms);
    std::vector<pollfd> fds;
    std::vector<size_t> owners;
    for (size_t i = 0; i < plans.size(); ++i) {
      const Slot& s = slots[i];
      if (!s.run) wake = std::min(wake, t0 + plans[i].start);
      if (s.killAt) wake = std::min(wake, *s.killAt);
      if (s.run && s.run->Fd() >= 0) {
        fds.push_back({s.run->Fd(), POLLIN, 0});
        owners.push_back(i);
      }
    }
    const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::max<Clock::duration>(wake - now, Clock::duration::zero()));
    const timespec timeout{static_cast<time_t>(wait.count() / 1000000000),
                           static_cast<long>(wait.count() % 1000000000)};
    ::ppoll(fds.data(), fds.size(), &timeout, nullptr);

    for (size_t k = 0; k < fds.size(); ++k) {
      if (!fds[k].revents) continue;
      Slot& s = slots[owners[k]];
      const auto& plan = plans[owners[k]];
      const size_t before = s.run->Lines().size();
      s.run->Read();
      if (!plan.kill || plan.kill->line.empty() || s.killAt) continue;
      for (size_t l = before; l < s.run->Lines().size(); ++l) {
        const StatusLine& line = s.run->Lines()[l];
        if (line.text.rfind(plan.kill->line, 0) == 0 && ++s.seen == plan.kill->occurrence) {
          s.killAt = line.at + plan.kill->delay;
          break;
        }
      }
    }
    now = Clock::now();
    for (Slot& s : slots) {
      if (!s.killAt || now < *s.killAt) continue;
      s.killAt.reset();
      if (s.run->Ended()) continue;
      s.run->Kill();
      s.killedAfter = s.run->Lines().empty() ? "(no line)" : s.run->Lines().back().text;
    }
    if (now >= nextLook) {
      std::vector<const CliProcess*> going;
      for (const Slot& s : slots)
        if (s.run && !s.run->Ended()) going.push_back(s.run.get());
      ager.Look(going);
      nextLook = now + 50ms;
    }
  }
  for (size_t i = 0; i < plans.size(); ++i) {
    const Slot& s = slots[i];
    RunRecord r;
    r.plan = plans[i];
    r.outcome = s.run->Outcome();
    r.exitCode = s.run->ExitCode();
    r.killed = s.run->Killed();
    r.killedAfter = s.killedAfter;
    r.lastLine = s.run->Lines().empty() ? "" : s.run->Lines().back().text;
    for (const StatusLine& line : s.run->Lines()) r.lines.push_back(line.text);
    r.seconds = std::chrono::duration<double>(s.run->EndedAt() - s.run->Started()).count();
    result.runs.push_back(std::move(r));
  }
  result.tokensAged = ager.Aged() - agedBefore;
  return result;
}

}  // namespace bsync::test
