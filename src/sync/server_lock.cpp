#include "sync/server_lock.h"

#include <chrono>
#include <optional>
#include <random>

#include "remote/remote_layout.h"

namespace bsync {
namespace {

constexpr double kStaleAge = 60 * kOneSecond;
const char kList[] = "/f.dflsync";
const char kBack[] = "/f.dflsyncback";

using SteadyClock = std::chrono::steady_clock;

// 1000 ms plus a random 0 to 1000 ms, from a generator seeded from the clock, so that clients
// that collided once do not collide again.
void Pause(FtpSession& ftp) {
  const auto seed = std::chrono::high_resolution_clock::now().time_since_epoch().count();
  std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
  ftp.Sleep(1000 + std::uniform_int_distribution<int>(0, 1000)(random));
}

// Times on the server are whole seconds: "MFMT" sets them so, "MDTM" reads them so.
bool SameSecond(TDateTime a, TDateTime b) { return MfmtTimeText(a) == MfmtTimeText(b); }

// The server's clock, read through the probe file, once per run when the run keeps it. A failed
// probe yields the 1986 default, which would date the token so that every other client takes it
// for stale: the run ends.
ServerClock ReadServerClock(LockContext& lock) {
  if (lock.serverClock && *lock.serverClock) return **lock.serverClock;
  const TDateTime time = FtpServerTime(lock.ftp, lock.settingsDir, lock.cuid);
  if (time == MdtmDefaultTime()) AbortRun(lock.ftp, kNoServerTime);
  const ServerClock clock{time, SteadyClock::now()};
  if (lock.serverClock) *lock.serverClock = clock;
  return clock;
}

// What a waiting client sees of the token: whether the list exists, and the time of the held
// token (empty when the server reports none).
struct TokenView {
  RemoteFileState list = RemoteFileState::Unknown;
  std::optional<TDateTime> back;
  bool operator==(const TokenView& o) const {
    return list == o.list && back.has_value() == o.back.has_value() &&
           (!back || SameSecond(*back, *o.back));
  }
};

// The list's state and the held token's time, asked together. passiveAhead: a transfer follows.
std::vector<FtpReply> AskToken(FtpSession& ftp, bool passiveAhead = false) {
  return FtpQueries(ftp, {std::string("MDTM ") + kList, std::string("MDTM ") + kBack},
                    passiveAhead);
}

TokenView LookAtToken(FtpSession& ftp) {
  const std::vector<FtpReply> replies = AskToken(ftp);
  TokenView view;
  view.list = FileStateOf(replies[0]);
  const TDateTime back = MdtmOf(replies[1]);
  if (back != MdtmDefaultTime()) view.back = back;
  return view;
}

// The waiting cycles of both loops: wait message, pause, stale-token rule, and the bound on
// waiting without any change on the server.
class Waiter {
 public:
  explicit Waiter(LockContext& lock, std::optional<ServerClock> clock = std::nullopt)
      : lock_(lock), clock_(clock) {}

  void Cycle() {
    FtpSession& ftp = lock_.ftp;
    ftp.Stop().ThrowIfStopped();
    ftp.GetObserver().ShowStatus(kWaitMessage);
    Pause(ftp);
    const TokenView view = LookAtToken(ftp);
    // Only a list the server confirms absent may be replaced; a failed download or rename of an
    // existing list is a transfer error, and putting the old token back would roll the list
    // back by one run.
    if (view.list == RemoteFileState::Absent && view.back) {
      if (!clock_) clock_ = ReadServerClock(lock_);
      if (*view.back + kStaleAge < clock_->Now()) FtpRename(ftp, kBack, kList);
    }
    const auto now = SteadyClock::now();
    if (!seen_ || !(*seen_ == view)) {
      seen_ = view;
      since_ = now;
    } else if (now - since_ > std::chrono::milliseconds(lock_.timings.waitBoundMs)) {
      AbortRun(ftp, view.list == RemoteFileState::Present ? kListNotDownloaded : kLockNotReleased);
    }
  }

 private:
  LockContext& lock_;
  std::optional<ServerClock> clock_;
  std::optional<TokenView> seen_;
  SteadyClock::time_point since_{};
};

// Stops the keeper's beats for good; from then on its stamp is final.
std::optional<TDateTime> StopKeeper(LockContext& lock) {
  if (!lock.keeper) return std::nullopt;
  lock.keeper->Stop();
  return lock.keeper->Stamp();
}

enum class Ownership { Ours, NotOurs, Unclear };

Ownership CheckToken(FtpSession& ftp, TDateTime stamp, bool passiveAhead) {
  const std::vector<FtpReply> replies = AskToken(ftp, passiveAhead);
  const RemoteFileState list = FileStateOf(replies[0]);
  if (list == RemoteFileState::Present) return Ownership::NotOurs;  // released or recovered
  const TDateTime back = MdtmOf(replies[1]);
  if (back == MdtmDefaultTime()) return Ownership::Unclear;  // refused, or gone
  if (!SameSecond(back, stamp)) return Ownership::NotOurs;   // another client's stamp
  return list == RemoteFileState::Absent ? Ownership::Ours : Ownership::Unclear;
}

// Only a "213" proves anything: a refused query is asked again, a few times, before the lock
// counts as not this run's (which then publishes nothing).
bool TokenIsOurs(LockContext& lock, const std::optional<TDateTime>& stamp,
                 bool passiveAhead = false) {
  if (!stamp) return false;  // no stamp was ever confirmed: ownership cannot be shown
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) Pause(lock.ftp);
    switch (CheckToken(lock.ftp, *stamp, passiveAhead)) {
      case Ownership::Ours:
        return true;
      case Ownership::NotOurs:
        return false;
      case Ownership::Unclear:
        break;
    }
  }
  return false;
}

}  // namespace

void WaitForServerList(LockContext& lock) {
  Waiter waiter(lock);
  while (!FtpGetFile(lock.ftp, lock.settingsDir, "", "f.dflsync")) waiter.Cycle();
}

void TakeServerLock(LockContext& lock) {
  FtpSession& ftp = lock.ftp;
  const ServerClock clock = ReadServerClock(lock);
  Waiter waiter(lock, clock);
  for (;; waiter.Cycle()) {
    // The token carries the present time when it is renamed, so that no client takes the fresh
    // lock for an abandoned one. The stamp, the rename and a look at the renamed token's time go
    // out together, with the passive command of the list download that follows a take.
    const TDateTime before = clock.Now();
    const std::vector<FtpReply> replies =
        FtpQueries(ftp,
                   {"MFMT " + MfmtTimeText(before) + " " + kList, std::string("RNFR ") + kList,
                    std::string("RNTO ") + kBack, std::string("MDTM ") + kBack},
                   true);
    const bool preStamped = replies[0].code == 213;
    const RenameResult renamed = replies[1].code == 350 && replies[2].code == 250
                                     ? RenameResult::Done
                                 : replies[1].lost || replies[2].lost ? RenameResult::Unsure
                                                                      : RenameResult::Refused;
    bool taken = renamed == RenameResult::Done;
    if (renamed == RenameResult::Unsure && preStamped) {
      // The reply was lost and the retry refused: the first rename may have been ours.
      const TDateTime back = FtpMdtm(ftp, kBack);
      taken = back != MdtmDefaultTime() && SameSecond(back, before) &&
              FtpFileState(ftp, kList) == RemoteFileState::Absent;
    }
    if (!taken) continue;

    // The token must carry this run's stamp: a token renamed in a later attempt must not keep
    // the old time that made it look abandoned, and another client's "MFMT" may have come
    // between this run's and its rename. Stamped again unless the look after the rename shows
    // this run's own time on it.
    std::optional<TDateTime> stamp;
    const TDateTime now = clock.Now();
    if (renamed == RenameResult::Done && replies[3].code == 213 &&
        SameSecond(MdtmOf(replies[3]), before)) {
      stamp = before;
    } else if (FtpQueries(ftp, {"MFMT " + MfmtTimeText(now) + " " + kBack}, true)[0].code ==
               213) {
      stamp = now;
    } else {
      // The token just renamed carries what the server says; gone, another client put it back.
      const TDateTime back = FtpMdtm(ftp, kBack);
      if (back != MdtmDefaultTime()) {
        stamp = back;
      } else if (FtpFileState(ftp, kBack) == RemoteFileState::Absent) {
        continue;
      } else if (preStamped) {
        stamp = before;
      }
    }
    lock.shared.lockHeld = true;
    lock.keeper = std::make_unique<LockKeeper>(ftp.Client().Settings(), clock, stamp,
                                               lock.timings.keepAliveMs, lock.sleep);
    return;
  }
}

bool LockStillOurs(LockContext& lock, bool transferNext) {
  bool ours = false;
  if (lock.keeper && !lock.keeper->Lost()) {
    const auto paused = lock.keeper->Paused();
    ours = TokenIsOurs(lock, lock.keeper->Stamp(), transferNext);
  }
  if (!ours) lock.shared.lockHeld = false;  // whoever holds it now, it is not this run
  return ours;
}

void GiveBackServerLock(LockContext& lock) {
  const std::optional<TDateTime> stamp = StopKeeper(lock);
  if (TokenIsOurs(lock, stamp)) FtpRename(lock.ftp, kBack, kList);
  lock.shared.lockHeld = false;
}

ReleaseResult ReleaseServerLock(LockContext& lock) {
  FtpSession& ftp = lock.ftp;
  const std::optional<TDateTime> stamp = StopKeeper(lock);
  if (!TokenIsOurs(lock, stamp)) {
    lock.shared.lockHeld = false;
    return ReleaseResult::LockLost;
  }
  const std::string newList = "/f." + lock.cuid + "dflsync";
  bool published = false;
  // A refused rename is tried again a few times: giving the lock back instead loses the run's
  // work and, with "/f.dflsyncback" gone, makes every client's next run a first sync.
  for (int attempt = 0; attempt < 3 && !published; ++attempt) {
    if (attempt > 0) Pause(ftp);
    const RenameResult renamed = FtpRenameResult(ftp, newList, kList);
    published = renamed == RenameResult::Done;
    if (renamed == RenameResult::Unsure || (!published && attempt > 0)) {
      // Under a lock just confirmed ours nobody else creates the list: if the new archive is
      // gone and the list is there, an earlier rename was carried out.
      published = FtpFileState(ftp, newList) == RemoteFileState::Absent &&
                  FtpFileState(ftp, kList) == RemoteFileState::Present;
      if (!published && FtpFileState(ftp, kList) == RemoteFileState::Present) break;
    }
  }
  if (!published && FtpFileState(ftp, kList) == RemoteFileState::Absent)
    FtpRename(ftp, kBack, kList);  // the old list back, unchanged
  lock.shared.lockHeld = false;
  return published ? ReleaseResult::Published : ReleaseResult::Failed;
}

}  // namespace bsync
