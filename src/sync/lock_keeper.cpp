#include "sync/lock_keeper.h"

namespace bsync {
namespace {
// Other clients recover a token 60 seconds old; the keeper stops well before.
constexpr int kGiveUpSeconds = 40;
}  // namespace

LockKeeper::LockKeeper(FtpClientSettings settings, ServerClock clock,
                       std::optional<TDateTime> stamp, int intervalMs, SleepFunction sleep)
    : session_(observer_, StopToken(), std::move(sleep)),
      clock_(clock),
      intervalMs_(intervalMs),
      stamp_(stamp) {
  session_.Client().Configure(std::move(settings));
  thread_ = std::thread([this] { Beat(); });
}

LockKeeper::~LockKeeper() {
  // Leaving in a hurry (a stop, an abort): break off a command in flight rather than wait for it.
  session_.Interrupt();
  Stop();
}

void LockKeeper::Stop() {
  {
    // Waits for a beat in flight, so that Stamp() then says what the token carries.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  session_.Interrupt();  // closes the keeper's connection
}

void LockKeeper::Beat() {
  try {
    auto confirmed = std::chrono::steady_clock::now();
    bool connected = false;
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait_for(lock, std::chrono::milliseconds(intervalMs_), [this] { return stopping_; });
      if (stopping_) return;
      // The session is opened for the first beat: a lock held for a few seconds, as most are,
      // costs the server no further connection. A failed login is met by the MFMT's retry rule.
      if (!connected) {
        session_.Client().Login();
        connected = true;
      }
      // Without a confirmed beat for this long, another client may have taken the lock over:
      // stamping its token now would make two holders. The run's check then publishes nothing.
      if (std::chrono::steady_clock::now() - confirmed > std::chrono::seconds(kGiveUpSeconds)) {
        lost_ = true;
        return;
      }
      const TDateTime now = clock_.Now();
      if (FtpMfmt(session_, "/f.dflsyncback", now)) {
        stamp_ = now;
        confirmed = std::chrono::steady_clock::now();
      } else if (session_.Client().ResultCode() == 550 &&
                 FtpFileState(session_, "/f.dflsyncback") == RemoteFileState::Absent) {
        // The token is gone: another client put it back and may have taken it since.
        lost_ = true;
        return;
      }
      // Any other refusal: the next beat tries again; the run's own check before it publishes
      // finds out whether the lock survived.
    }
  } catch (const std::exception&) {
    // Stopped, or the connection failed for good: no more beats. The run's check before it
    // publishes decides whether the lock is still its own.
  }
}

}  // namespace bsync
