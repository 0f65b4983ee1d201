// Keeps the server lock alive while a run holds it. Every client judges a lock by the age of
// "/f.dflsyncback" on the server's clock and recovers it after 60 seconds, so a holder that works
// longer must keep that time fresh: the keeper gives the token the server's present time every
// interval, well under the 60 seconds, by "MFMT" where the server takes it, else by storing the
// token again (TokenRefresher). Each beat reads the time back: a holder only ever compares times
// the server showed with times the server showed.
//
// It works on a thread and a session of its own: one of the run's further transfer sessions lent
// for the purpose where the run has one (on a server that limits the sessions per user, a session
// of its own would be refused once the transfers fill the limit), else a session it opens for its
// first beat, so that a lock held only a few seconds costs no further connection. The run's own
// session is blocked for as long as a single operation lasts, and a control connection cannot
// carry two threads' commands. Nothing the run waits for is held across a network wait: the run
// reads the stamps whenever it checks the token, and a stop closes the keeper's connection at once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/datetime.h"
#include "remote/ftp_session.h"

namespace bsync {

class SessionLoan;

// The server's clock, derived from one reading: the time read then plus the time elapsed since
// on this machine's steady clock, and how the server takes a stamp. A value; any thread may use
// its own copy.
struct ServerClock {
  TDateTime readTime = 0;
  std::chrono::steady_clock::time_point readAt{};
  bool canStamp = true;    // "MFMT" works
  double stampOffset = 0;  // "MDTM" shows what "MFMT" set plus this
  TDateTime Now() const {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - readAt;
    return readTime + elapsed.count() * kOneSecond;
  }
  // The "MFMT" time text after which "MDTM" shows time.
  std::string StampText(TDateTime time) const { return MfmtTimeText(time - stampOffset); }
  // True when a time the server shows for the token is the present one, as far as whole seconds
  // and one round trip allow: the waiting clients will judge the token young.
  bool IsFresh(TDateTime shown) const;
};

// A token stamped with this time: equal to the second (the server keeps whole seconds).
bool SameSecond(TDateTime a, TDateTime b);

// Stores the held token again so that the server gives it its present time: the local copy
// settingsDir/"f.<cuid>dflsyncback" goes up under that name and replaces "/f.dflsyncback" by a
// rename, so the token is never seen half written. Returns the time the server then shows for
// the token; none when a step was refused. Runs on the thread that owns ftp.
std::optional<TDateTime> RefreshToken(FtpSession& ftp, const std::filesystem::path& settingsDir,
                                      const std::string& cuid);

// Constructed and destroyed on the run's thread, which alone calls its members; the keeper's own
// thread touches only its session and the members guarded by mutex_.
class LockKeeper {
 public:
  // Why the keeper stopped beating on its own.
  enum class State { Beating, TokenGone, NotKept };

  // Starts beating: every intervalMs the token's time becomes the server's present time.
  // run: the run's session (a stop of it reaches the keeper's session); loan: a further session
  // lent for the beats, or null (the keeper then opens one of its own). stamp: the time the
  // token shows now. refresh: the server takes no "MFMT"; the beats store the token again.
  LockKeeper(FtpSession& run, std::unique_ptr<SessionLoan> loan, ServerClock clock,
             TDateTime stamp, int intervalMs, bool refresh, std::filesystem::path settingsDir,
             std::string cuid);
  ~LockKeeper();  // Stop()
  LockKeeper(const LockKeeper&) = delete;
  LockKeeper& operator=(const LockKeeper&) = delete;

  // Ends the beats at once (a beat in flight is broken off) and joins the thread. From then on
  // the stamps are final.
  void Stop();

  // Every time the token was shown with after this run's stamps, and the time of a beat in
  // flight whose outcome is not known; the token is this run's while it shows one of them.
  std::vector<TDateTime> Stamps() const;
  State GetState() const { return state_.load(); }

 private:
  void Beat();
  // One beat, giving the token the time now; the time the server shows afterwards, none when
  // refused.
  std::optional<TDateTime> StampNow(TDateTime now);

  FtpSession& run_;
  std::unique_ptr<SessionLoan> loan_;
  NullObserver observer_;
  std::unique_ptr<FtpSession> own_;  // when no session was lent
  FtpSession& session_;
  ServerClock clock_;
  int intervalMs_;
  bool refresh_;
  std::filesystem::path settingsDir_;
  std::string cuid_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;               // guarded by mutex_
  bool inFlight_ = false;               // guarded by mutex_
  std::vector<TDateTime> stamps_;       // guarded by mutex_
  std::optional<TDateTime> pending_;    // guarded by mutex_
  std::atomic<State> state_{State::Beating};
  std::thread thread_;  // last: starts after every member it uses exists
};

}  // namespace bsync
