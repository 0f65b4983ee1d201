// The run's session and further FTP sessions of its account that share out the entries of one
// list operation (uploads, downloads, the renames and deletions under the lock), so that a
// distant server's round trips overlap instead of adding up.
//
// Each session keeps the single session's discipline: its own login, a fresh login after every
// n-th entry it handled, and the retry rule and abort of every single operation. The caller
// announces each entry (action counter, status line, progress bar) on its own thread, in list
// order, when the entry is handed to a session, and keeps each entry's result by its index, so
// what the user sees and what the list operation returns are those of a single session.
//
// A server that refuses further sessions (a "421" or "530" at login, a refused connection) is
// used with those that logged in, down to the run's own session alone, and nothing is shown.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/observer.h"

namespace bsync {

class FtpSession;

// How one entry went, as the list operation judges it.
enum class EntryStep {
  Done,     // one operation sent: counts towards the session's re-login
  Skipped,  // nothing sent (an entry that would leave its folder)
  EndList,  // the list ends here (the server is out of space): no further entry is started
};

// Called on the run's thread, in list order, before the entry is handed to a session.
using AnnounceEntry = std::function<void(std::size_t index)>;
// Called on the thread of the session that handles the entry. It must touch nothing that another
// entry's call touches, except through values it owns (results go to a slot per index).
using EntryOperation = std::function<EntryStep(FtpSession& ftp, std::size_t index)>;
// The same for a stretch of entries that one session handles together (their commands sent in
// one flight where the server takes that): one step per index, in order.
using StretchOperation =
    std::function<std::vector<EntryStep>(FtpSession& ftp, const std::vector<std::size_t>& indices)>;

class TransferSessions;

// A further session lent out until this object goes (for the lock keeper's beats): no round uses
// it meanwhile, and a stop of the run still reaches it. Made and destroyed on the run's thread;
// in between only the borrower's thread uses the session.
class SessionLoan {
 public:
  ~SessionLoan();
  SessionLoan(const SessionLoan&) = delete;
  SessionLoan& operator=(const SessionLoan&) = delete;

  FtpSession& Session() { return session_; }
  // Whether the session is logged in; the borrower says so when it logs in.
  bool LoggedIn() const { return loggedIn_; }
  void SetLoggedIn(bool loggedIn) { loggedIn_ = loggedIn; }

 private:
  friend class TransferSessions;
  SessionLoan(TransferSessions& owner, std::size_t index, FtpSession& session, bool loggedIn)
      : owner_(owner), index_(index), session_(session), loggedIn_(loggedIn) {}
  TransferSessions& owner_;
  std::size_t index_;
  FtpSession& session_;
  bool loggedIn_;
};

// Thread contract: owned by the run's session (FtpSession); ForEach and Logout run on the run's
// thread, which hands its session to a worker thread for the round and has it back, joined,
// when ForEach returns; Interrupt may be called from any thread.
class TransferSessions {
 public:
  // main: the run's own session, whose settings the others copy. wanted: sessions in all (>= 2),
  // the run's own among them: during a round it takes entries too, on a worker thread, while the
  // run's thread only announces them.
  TransferSessions(FtpSession& main, int wanted);
  ~TransferSessions();
  TransferSessions(const TransferSessions&) = delete;
  TransferSessions& operator=(const TransferSessions&) = delete;

  // Runs op for the entries 0 .. count-1 over the sessions, in stretches of at most stretch
  // entries that never cross a session's re-login. n: the re-login interval of each session.
  // Returns once every started entry has ended; an exception of any entry (the abort of a
  // session, a stop) ends every session at once and is thrown here. Entries that no further
  // session could take (each was refused) run on the run's own session.
  void ForEach(std::size_t count, int n, std::size_t stretch, const AnnounceEntry& announce,
               const StretchOperation& op);

  // Starts the further sessions' logins in the background (FtpClient::PrepareLogin), for a run
  // that is sure to need them soon: the next ForEach finds them logged in.
  void Warm();
  // "QUIT" on each further session and close it; ends logins warmed up but never used.
  void Logout();
  // Lends a further session, one that is logged in when there is one; null when none is usable.
  // Between rounds, on the run's thread.
  std::unique_ptr<SessionLoan> Lend();
  // The run's own session was refused a login, most likely because the further sessions hold
  // what the server allows one user: one of them logs out for good, at once between rounds, at
  // the end of its stretch during one. The run's own session is never the one that drops out.
  // Any thread.
  void AskOneToStepDown();
  // Thread-safe: stops every further session at once (a blocked read returns at once).
  void Interrupt();

 private:
  friend class SessionLoan;
  struct Helper;
  struct Round;
  // Takes back a lent session; one interrupted meanwhile is not used again.
  void Return(std::size_t index, bool loggedIn);
  void Work(Helper& helper, Round& round, int n, std::size_t stretch, const StretchOperation& op);
  // Makes the further sessions up to wanted_ - 1 (under mutex_).
  void AddHelpers();
  // Once the server refused a session: none of them prepares a login any more, so that a
  // prepared login does not take the place another session's re-login needs.
  void StopPreparingLogins();
  // Stops and interrupts every further session after the first failure of a round.
  void Cancel();
  // After a round, on the run's thread.
  void LogOutIdleUnderALimit();
  bool Usable(const Helper& helper) const;

  FtpSession& main_;
  int wanted_;
  NullObserver quiet_;  // the further sessions show nothing: the list operation reports
  mutable std::mutex mutex_;  // guards helpers_ (its size) and interrupted_ against Interrupt()
  std::vector<std::unique_ptr<Helper>> helpers_;  // the further sessions
  std::unique_ptr<Helper> own_;                    // the run's own session in a round
  bool interrupted_ = false;
  bool inRound_ = false;  // guarded by mutex_
  std::atomic<int> stepDown_{0};  // further sessions asked to log out during a round
};

// Runs op for each entry on the run's session alone, or spread over its transfer sessions when it
// has them. The one loop of the list operations that transfer, rename or delete files.
void ForEachEntry(FtpSession& ftp, std::size_t count, int n, const AnnounceEntry& announce,
                  const EntryOperation& op);
// The same with the entries handled in stretches: as many as fit before a session's next
// re-login, shared out evenly over the sessions. For the renames and deletions of a list, whose
// commands can go out together.
void ForEachStretch(FtpSession& ftp, std::size_t count, int n, const AnnounceEntry& announce,
                    const StretchOperation& op);

}  // namespace bsync
