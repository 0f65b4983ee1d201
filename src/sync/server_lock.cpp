#include "sync/server_lock.h"

#include <chrono>
#include <optional>
#include <random>
#include <system_error>

#include "inventory/list_archive.h"
#include "remote/remote_layout.h"
#include "remote/transfer_sessions.h"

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

// The server's clock, read through the probe file, once per run when the run keeps it. A failed
// probe yields the 1986 default, which would date the token so that every other client takes it
// for stale: the run ends.
ServerClock ReadServerClock(LockContext& lock) {
  if (lock.serverClock && *lock.serverClock) return **lock.serverClock;
  const ServerTimeReading reading = FtpReadServerClock(lock.ftp, lock.settingsDir, lock.cuid);
  if (reading.time == MdtmDefaultTime()) AbortRun(lock.ftp, kNoServerTime);
  const ServerClock clock{reading.time, SteadyClock::now(), reading.canStamp,
                          reading.stampOffset};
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

bool ShowsOneOf(TDateTime shown, const std::vector<TDateTime>& stamps) {
  for (TDateTime stamp : stamps)
    if (SameSecond(shown, stamp)) return true;
  return false;
}

// The take: the token is stamped with the present time and renamed, and the renamed token's time
// read back, in one flight (with the passive command of the list download that follows a take,
// unless the run holds a copy of the list the take will most likely find).
// recoverFirst: the token is abandoned; the same flight puts it back first, so that the lock is
// never free without "/f.dflsyncback" beside it for longer than the server takes for two
// commands. Returns the time the token showed after the rename when this run took it.
struct Taken {
  bool taken = false;
  std::optional<TDateTime> shown;  // none when the server showed no time
  bool listWasCopy = false;        // the list taken showed the stamp of lock.listCopy just before
};

Taken TakeFlight(LockContext& lock, const ServerClock& clock, bool recoverFirst) {
  FtpSession& ftp = lock.ftp;
  std::vector<std::string> lines;
  if (recoverFirst) lines = {std::string("RNFR ") + kBack, std::string("RNTO ") + kList};
  // The list's stamp right before it is stamped and renamed: the list this run already holds a
  // copy of needs no download under the lock.
  const bool askStamp = !recoverFirst && lock.listCopy;
  if (askStamp)
    lines.insert(lines.end(), {std::string("SIZE ") + kList, std::string("MDTM ") + kList});
  const std::size_t first = lines.size();
  const TDateTime before = clock.Now();
  if (clock.canStamp) lines.push_back("MFMT " + clock.StampText(before) + " " + kList);
  const std::size_t rename = lines.size();
  lines.insert(lines.end(), {std::string("RNFR ") + kList, std::string("RNTO ") + kBack,
                             std::string("MDTM ") + kBack});
  // A recovery is sent once: sent again after a lost reply (a pause and a login later), its
  // rename could put the old token over a list another client has published meanwhile.
  const std::vector<FtpReply> replies =
      recoverFirst ? FtpQueriesOnce(ftp, lines, true) : FtpQueries(ftp, lines, !askStamp);
  const bool preStamped = clock.canStamp && replies[first].code == 213;
  const FtpReply& rnfr = replies[rename];
  const FtpReply& rnto = replies[rename + 1];
  const FtpReply& look = replies[rename + 2];
  Taken result;
  if (rnfr.code == 350 && rnto.code == 250) {
    result.taken = true;
  } else if ((rnfr.lost || rnto.lost) && preStamped) {
    // The reply was lost and the retry refused: the first rename may have been ours. It was when
    // the token shows this run's stamp and the list is gone.
    const TDateTime back = FtpMdtm(ftp, kBack);
    result.taken = back != MdtmDefaultTime() && SameSecond(back, before) &&
                   FtpFileState(ftp, kList) == RemoteFileState::Absent;
    if (result.taken) result.shown = back;
    return result;
  }
  if (result.taken && look.code == 213 && !look.lost) result.shown = MdtmOf(look);
  // Only a flight that carried the question and the rename without a break: one sent again after
  // a lost reply went out after a fresh login, by when another client may have published.
  bool unbroken = true;
  for (std::size_t i = 0; i <= rename + 1; ++i) unbroken = unbroken && !replies[i].lost;
  result.listWasCopy = result.taken && askStamp && unbroken &&
                       ListStampOf(replies[first - 2], replies[first - 1]) == lock.listCopy;
  return result;
}

bool CopyLocal(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  return !ec;
}

// Gives the token just taken a fresh time: the one the take's flight showed when fresh, else a
// new "MFMT", else (a server without it, or refusing both) the token stored again. Returns the
// time shown and whether the keeper must store the token again to keep it fresh; none when no
// means worked.
struct FreshStamp {
  TDateTime shown = 0;
  bool refresh = false;
  bool fromTake = false;  // the take's own flight showed it
};

std::optional<FreshStamp> MakeStampFresh(LockContext& lock, const ServerClock& clock,
                                         const Taken& taken) {
  FtpSession& ftp = lock.ftp;
  if (taken.shown && clock.canStamp && clock.IsFresh(*taken.shown))
    return FreshStamp{*taken.shown, false, true};
  if (clock.canStamp) {
    const std::vector<FtpReply> replies = FtpQueries(
        ftp, {"MFMT " + clock.StampText(clock.Now()) + " " + kBack, std::string("MDTM ") + kBack},
        true);
    if (replies[0].code == 213 && replies[1].code == 213 && clock.IsFresh(MdtmOf(replies[1])))
      return FreshStamp{MdtmOf(replies[1]), false};
  }
  const std::filesystem::path copy = lock.settingsDir / ("f." + lock.cuid + "dflsyncback");
  if (!DownloadHeldToken(lock) || !CopyLocal(lock.settingsDir / "f.dflsyncback", copy))
    return std::nullopt;
  const std::optional<TDateTime> shown = RefreshToken(ftp, lock.settingsDir, lock.cuid);
  if (shown && clock.IsFresh(*shown)) return FreshStamp{*shown, true};
  return std::nullopt;
}

// The stamps the held token may show: the take's and the keeper's.
std::vector<TDateTime> HeldStamps(const LockContext& lock) {
  std::vector<TDateTime> stamps = lock.stamps;
  if (lock.keeper) {
    const std::vector<TDateTime> beats = lock.keeper->Stamps();
    stamps.insert(stamps.end(), beats.begin(), beats.end());
  }
  return stamps;
}

// Stops the keeper's beats for good; from then on the stamps are final.
void StopKeeper(LockContext& lock) {
  if (lock.keeper) lock.keeper->Stop();
}

enum class Ownership { Ours, NotOurs, Unclear };

Ownership CheckToken(FtpSession& ftp, const std::vector<TDateTime>& stamps, bool passiveAhead) {
  const std::vector<FtpReply> replies = AskToken(ftp, passiveAhead);
  const RemoteFileState list = FileStateOf(replies[0]);
  if (list == RemoteFileState::Present) return Ownership::NotOurs;  // released or recovered
  const TDateTime back = MdtmOf(replies[1]);
  if (back == MdtmDefaultTime()) return Ownership::Unclear;  // refused, or gone
  if (!ShowsOneOf(back, stamps)) return Ownership::NotOurs;  // another client's stamp
  return list == RemoteFileState::Absent ? Ownership::Ours : Ownership::Unclear;
}

// Only a "213" proves anything: a refused query is asked again, a few times, before the lock
// counts as not this run's (which then publishes nothing).
bool TokenIsOurs(LockContext& lock, bool passiveAhead = false) {
  if (lock.keeper && lock.keeper->GetState() != LockKeeper::State::Beating) return false;
  if (lock.confirmedAt && SteadyClock::now() - *lock.confirmedAt <
                              std::chrono::milliseconds(lock.timings.confirmedForMs))
    return true;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) Pause(lock.ftp);
    const auto asked = SteadyClock::now();
    switch (CheckToken(lock.ftp, HeldStamps(lock), passiveAhead)) {
      case Ownership::Ours:
        lock.confirmedAt = asked;
        return true;
      case Ownership::NotOurs:
        return false;
      case Ownership::Unclear:
        break;
    }
  }
  return false;
}

// Publishes the list taken with the lock again, as a release does: the lock is free and
// "/f.dflsyncback" stays. from: the local copy of that list.
bool PublishCopy(LockContext& lock, const std::filesystem::path& from) {
  const std::string name = "f." + lock.cuid + "dflsync";
  if (!CopyLocal(from, lock.settingsDir / name)) return false;
  bool stored = false;
  for (int attempt = 0; attempt < 3 && !stored; ++attempt)
    stored = FtpPutFile(lock.ftp, lock.settingsDir, "", name) == kPutStored;
  return stored && ReleaseServerLock(lock) == ReleaseResult::Published;
}

// The waiting cycles of both loops: wait message, pause, stale-token rule, and the bound on
// waiting without any change on the server.
class Waiter {
 public:
  explicit Waiter(LockContext& lock, std::optional<ServerClock> clock = std::nullopt)
      : lock_(lock), clock_(clock) {}

  // One cycle. Returns what a recovery took: the lock is this run's then (taken), and the token
  // showed the time given.
  Taken Cycle() {
    FtpSession& ftp = lock_.ftp;
    ftp.Stop().ThrowIfStopped();
    ftp.GetObserver().ShowStatus(kWaitMessage);
    Pause(ftp);
    const TokenView view = LookAtToken(ftp);
    const auto now = SteadyClock::now();
    if (!seen_ || !(*seen_ == view)) {
      seen_ = view;
      since_ = now;
    } else if (now - since_ > std::chrono::milliseconds(lock_.timings.waitBoundMs)) {
      AbortRun(ftp, view.list == RemoteFileState::Present ? kListNotDownloaded : kLockNotReleased);
    }
    // Only a list the server confirms absent may be replaced; a failed download or rename of an
    // existing list is a transfer error, and putting the old token back would roll the list
    // back by one run.
    if (view.list != RemoteFileState::Absent || !view.back) return {};
    if (!clock_) {
      clock_ = ReadServerClock(lock_);
      // Reading the clock took round trips, more after a lost connection: meanwhile another
      // client may have put the list back and published. Only a token that still shows what was
      // seen is recovered.
      if (!(LookAtToken(ftp) == view)) return {};
    }
    if (!(*view.back + kStaleAge < clock_->Now())) return {};
    // Where the server takes no stamp, a holder's fresh take shows the list's old time until it
    // has stored the token again: only a token seen unchanged for a while is abandoned.
    if (!clock_->canStamp &&
        now - since_ < std::chrono::milliseconds(lock_.timings.staleConfirmMs))
      return {};
    const Taken taken = TakeFlight(lock_, *clock_, true);
    seen_.reset();
    return taken;
  }
  const std::optional<ServerClock>& Clock() const { return clock_; }

 private:
  LockContext& lock_;
  std::optional<ServerClock> clock_;
  std::optional<TokenView> seen_;
  SteadyClock::time_point since_{};
};

}  // namespace

bool DownloadHeldToken(LockContext& lock) {
  if (lock.haveTokenCopy) return true;
  for (int attempt = 0; attempt < 3 && !lock.haveTokenCopy; ++attempt)
    lock.haveTokenCopy =
        FtpGetFile(lock.ftp, lock.settingsDir, "", "f.dflsyncback", kMaxListArchiveBytes);
  return lock.haveTokenCopy;
}

void WaitForServerList(LockContext& lock) {
  Waiter waiter(lock);
  while (!FtpGetFile(lock.ftp, lock.settingsDir, "", "f.dflsync", kMaxListArchiveBytes)) {
    const Taken taken = waiter.Cycle();
    if (!taken.taken) continue;
    // This run recovered an abandoned lock and holds it: it gives it back at once by publishing
    // the same list, which is the list it waits for.
    if (taken.shown) lock.stamps.push_back(*taken.shown);
    lock.shared.lockHeld = true;
    const bool published = DownloadHeldToken(lock) &&
                           CopyLocal(lock.settingsDir / "f.dflsyncback",
                                     lock.settingsDir / "f.dflsync") &&
                           PublishCopy(lock, lock.settingsDir / "f.dflsyncback");
    lock.shared.lockHeld = false;
    lock.stamps.clear();
    lock.haveTokenCopy = false;
    if (published) return;
    // Not published: the lock stays taken; its token ages and is recovered again.
  }
}

void TakeServerLock(LockContext& lock) {
  const ServerClock clock = ReadServerClock(lock);
  Waiter waiter(lock, clock);
  auto flightSent = SteadyClock::now();
  Taken taken = TakeFlight(lock, clock, false);
  while (!taken.taken) {
    flightSent = SteadyClock::now();
    taken = waiter.Cycle();  // a recovery takes the lock in the same flight
    if (!taken.taken) {
      flightSent = SteadyClock::now();
      taken = TakeFlight(lock, clock, false);
    }
  }
  lock.shared.lockHeld = true;
  lock.haveTokenCopy = taken.listWasCopy && CopyLocal(lock.settingsDir / "f.dflsync",
                                                      lock.settingsDir / "f.dflsyncback");
  const std::optional<FreshStamp> fresh = MakeStampFresh(lock, clock, taken);
  if (!fresh) {
    // No means keeps the token young: other clients would take it for abandoned while this run
    // works under it. The run gives the lock back and does nothing on the account.
    if (taken.shown) lock.stamps.push_back(*taken.shown);
    GiveBackServerLock(lock);
    AbortRun(lock.ftp, kLockNotKept);
  }
  lock.stamps = {fresh->shown};
  // The take's flight showed the list gone and the token with the fresh stamp: the lock was this
  // run's when it was sent. A stamp made fresh later is checked again before it is relied on.
  if (fresh->fromTake) lock.confirmedAt = flightSent;
  std::unique_ptr<SessionLoan> loan;
  if (TransferSessions* sessions = lock.ftp.Sessions()) loan = sessions->Lend();
  lock.keeper = std::make_unique<LockKeeper>(lock.ftp, std::move(loan), clock, fresh->shown,
                                             lock.timings.keepAliveMs, fresh->refresh,
                                             lock.settingsDir, lock.cuid);
}

bool LockStillOurs(LockContext& lock, bool transferNext) {
  const bool ours = TokenIsOurs(lock, transferNext);
  if (!ours) lock.shared.lockHeld = false;  // whoever holds it now, it is not this run
  return ours;
}

const char* LockLostMessage(const LockContext& lock) {
  return lock.keeper && lock.keeper->GetState() == LockKeeper::State::NotKept ? kLockNotKept
                                                                              : kLockLost;
}

void GiveBackServerLock(LockContext& lock) {
  StopKeeper(lock);
  if (TokenIsOurs(lock) && DownloadHeldToken(lock))
    PublishCopy(lock, lock.settingsDir / "f.dflsyncback");
  lock.shared.lockHeld = false;
}

ReleaseResult ReleaseServerLock(LockContext& lock) {
  FtpSession& ftp = lock.ftp;
  StopKeeper(lock);
  if (!TokenIsOurs(lock)) {
    lock.shared.lockHeld = false;
    return ReleaseResult::LockLost;
  }
  const std::string newList = "/f." + lock.cuid + "dflsync";
  bool published = false;
  // A refused rename is tried again a few times: the run's work is lost otherwise.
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
  // Not published: the lock stays taken, with "/f.dflsyncback" in place; other clients recover
  // it once it has aged.
  lock.shared.lockHeld = false;
  return published ? ReleaseResult::Published : ReleaseResult::Failed;
}

}  // namespace bsync
