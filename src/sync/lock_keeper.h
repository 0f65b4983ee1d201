// Keeps the server lock alive while a run holds it. Every client judges a lock by the age of
// "/f.dflsyncback" on the server's clock and recovers it after 60 seconds, so a holder that works
// longer must refresh that time: the keeper sets it ("MFMT") to the server's present time every
// interval, well under the 60 seconds.
//
// It works on a thread and an FTP session of its own, opened for its first beat (a lock held
// only a few seconds needs no further connection): the run's session is blocked for as long
// as a single operation lasts (a transfer, a retry with its logins), and a control connection
// cannot carry two threads' commands. The two sessions never share state; the run asks the
// keeper to hold its beats while it reads the token itself (LockKeeper::Paused).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/datetime.h"
#include "remote/ftp_session.h"

namespace bsync {

// The server's clock, derived from one reading: the time read then plus the time elapsed since
// on this machine's steady clock. A value; any thread may use its own copy.
struct ServerClock {
  TDateTime readTime = 0;
  std::chrono::steady_clock::time_point readAt{};
  TDateTime Now() const {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - readAt;
    return readTime + elapsed.count() * kOneSecond;
  }
};

// Constructed and destroyed on the run's thread, which alone calls its members; the keeper's
// own thread touches only its session and the members guarded by mutex_.
class LockKeeper {
 public:
  // Starts beating at once: logs in with settings (a copy of the run's) and sets the token's
  // time every intervalMs. stamp: the time the token carries now (set by the take).
  LockKeeper(FtpClientSettings settings, ServerClock clock, std::optional<TDateTime> stamp,
             int intervalMs, SleepFunction sleep);
  ~LockKeeper();  // Stop()
  LockKeeper(const LockKeeper&) = delete;
  LockKeeper& operator=(const LockKeeper&) = delete;

  // Ends the beats and joins the thread; the token keeps its last time.
  void Stop();

  // Holds the beats while the caller reads the token (no MFMT is in flight or sent meanwhile).
  std::unique_lock<std::mutex> Paused() { return std::unique_lock<std::mutex>(mutex_); }
  // The last time the token was given by this run and the server confirmed ("213"); empty when
  // none was confirmed. Call while Paused() or after Stop().
  std::optional<TDateTime> Stamp() const { return stamp_; }
  // True once the server said the token is gone ("550" to MFMT): another client recovered it.
  bool Lost() const { return lost_.load(); }

 private:
  void Beat();

  NullObserver observer_;
  FtpSession session_;
  ServerClock clock_;
  int intervalMs_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;           // guarded by mutex_
  std::optional<TDateTime> stamp_;  // guarded by mutex_
  std::atomic<bool> lost_{false};
  std::thread thread_;  // last: starts after every member it uses exists
};

}  // namespace bsync
