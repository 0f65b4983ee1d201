// Turn-taking of the clients of one account. "/f.dflsync" is both the server's list archive and
// the lock token: present means free. A client takes the lock by renaming it to "/f.dflsyncback"
// and releases it by renaming its new archive "/f.<cuid>dflsync" to "/f.dflsync". A token missing
// for more than 60 seconds of server time is put back by whoever waits for it.
//
// What keeps the shared list whole:
//   - the token is put back only when the server confirms "/f.dflsync" is absent, never because
//     a download failed;
//   - the holder stamps the token with the server's time when it takes it and keeps it fresh
//     while it holds it (LockKeeper), so no client, old or new, takes a working holder's lock; on
//     a server without "MFMT" the token is stored again instead, and a waiting client recovers a
//     token only once it has seen it unchanged for a while (a fresh take shows the list's old
//     time until the holder has stored it again);
//   - a stamp counts only as the server shows it back ("MDTM"), never as it was written;
//   - the holder publishes only after it has made sure the token is still the one it stamped,
//     and only a list it has just uploaded; a check that found it so moments before stands (a
//     fresh stamp is not taken for abandoned until a minute has passed);
//   - "/f.dflsyncback" never goes away once a client took the lock: a recovery takes the lock
//     at once and gives it back by publishing the same list as a release does, so no client
//     mistakes the account for a fresh one;
//   - waiting ends after a bounded time without any change on the server.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "remote/ftp_session.h"
#include "sync/list_stamp.h"
#include "sync/lock_keeper.h"
#include "sync/run_state.h"

namespace bsync {

inline constexpr char kWaitMessage[] = "other client sync -> wait(Max 60 sec)";
// Status texts of the runs the lock protocol ends.
inline constexpr char kNoServerTime[] = "can not read the server time -> stop sync";
inline constexpr char kListNotDownloaded[] = "can not download the server list -> stop sync";
inline constexpr char kLockNotReleased[] =
    "server lock not released by the other client -> stop sync";
inline constexpr char kLockLost[] =
    "server lock taken over by another client, nothing published -> stop sync";
inline constexpr char kListNotPublished[] = "can not publish the server list -> stop sync";
inline constexpr char kLockNotKept[] =
    "server lock could not be kept alive, nothing published -> stop sync";

// Intervals of the protocol; tests shorten them.
struct LockTimings {
  int keepAliveMs = 15000;   // the held token's time is refreshed this often (under 20 s)
  int waitBoundMs = 600000;  // a wait that sees no change on the server this long ends the run
  // On a server without "MFMT": a stale token is recovered only after it was seen unchanged this
  // long, longer than a holder needs from its take to storing the token again.
  int staleConfirmMs = 20000;
  // A token found to be this run's, with a fresh stamp, is taken to be so for this long without
  // asking again: nobody takes a token younger than the stale age.
  int confirmedForMs = 5000;
};

// Where the lock operations keep their local files and how they name their probe. Lives on the
// run's thread for one pass; its destructor stops the keeper, leaving a held lock taken.
struct LockContext {
  FtpSession& ftp;
  std::filesystem::path settingsDir;
  std::string cuid;
  RunShared& shared;
  LockTimings timings{};
  SleepFunction sleep = RealSleep;       // the keeper session's retry pauses
  std::unique_ptr<LockKeeper> keeper{};  // beats while this run holds the lock
  // The server's clock as the run read it in an earlier pass, kept for its later passes: the
  // probe is made once per run. Null: read for this pass alone.
  std::optional<ServerClock>* serverClock = nullptr;
  // The times the held token showed after this run's take; the keeper's beats add theirs.
  std::vector<TDateTime> stamps{};
  // The held token's content is in settingsDir/"f.dflsyncback": downloaded while held, or the
  // copy of the list this run took (listCopy).
  bool haveTokenCopy = false;
  // The stamp of "/f.dflsync" that settingsDir/"f.dflsync" stands for (read_record.h): a take
  // that finds the list showing it right before the rename takes that copy for the held token's
  // content instead of downloading it.
  std::optional<ListStamp> listCopy{};
  // When the last question that found the lock this run's, with a fresh stamp, was sent.
  std::optional<std::chrono::steady_clock::time_point> confirmedAt{};
};

// Returns once "/f.dflsync" has been downloaded into settingsDir/"f.dflsync". Ends the run when
// the wait sees no change on the server for timings.waitBoundMs.
void WaitForServerList(LockContext& lock);
// Returns once this client renamed "/f.dflsync" to "/f.dflsyncback" and the token shows a fresh
// time; sets lockHeld and starts the keeper. Ends the run when the server's time cannot be read,
// the token cannot be kept fresh (kLockNotKept), or the wait is bounded as above.
void TakeServerLock(LockContext& lock);
// True when the lock is still this run's: "/f.dflsyncback" carries the last stamp this run gave
// it, and "/f.dflsync" is absent (or a check within timings.confirmedForMs found so). Clears
// lockHeld when it is not. transferNext: the run's next command is a transfer, whose passive
// command then travels with the check.
bool LockStillOurs(LockContext& lock, bool transferNext = false);
// Gives a held lock back unchanged when it is still this run's: the list taken with it is
// published again as a release does, from the copy downloaded while held. Without that copy the
// lock stays taken and other clients recover it once it has aged. Clears lockHeld.
void GiveBackServerLock(LockContext& lock);

// Downloads the held token, the list as it was when the lock was taken, into
// settingsDir/"f.dflsyncback" unless that was done during this hold; a refused download is tried
// a few times.
bool DownloadHeldToken(LockContext& lock);
// The status text of a run whose lock was found not to be its own any more: taken over, or not
// kept alive.
const char* LockLostMessage(const LockContext& lock);

enum class ReleaseResult { Published, LockLost, Failed };
// Publishes "/f.<cuid>dflsync", which the caller has just uploaded, by renaming it to
// "/f.dflsync", after making sure the lock is still this run's. When the rename fails the lock
// stays taken for other clients to recover. Clears lockHeld.
ReleaseResult ReleaseServerLock(LockContext& lock);

}  // namespace bsync
