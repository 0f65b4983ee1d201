#include "sync/lock_keeper.h"

#include <cmath>

#include "remote/transfer_sessions.h"

namespace bsync {
namespace {
// Other clients recover a token 60 seconds old; the keeper stops well before.
constexpr int kGiveUpSeconds = 40;
// Whole seconds on the server, the clock's one reading and a round trip: a token shown within
// this of the present is young.
constexpr double kFreshWithin = 5 * kOneSecond;
const char kBack[] = "/f.dflsyncback";
}  // namespace

bool ServerClock::IsFresh(TDateTime shown) const {
  return std::fabs(shown - Now()) <= kFreshWithin;
}

bool SameSecond(TDateTime a, TDateTime b) { return MfmtTimeText(a) == MfmtTimeText(b); }

std::optional<TDateTime> RefreshToken(FtpSession& ftp, const std::filesystem::path& settingsDir,
                                      const std::string& cuid) {
  const std::string copy = "f." + cuid + "dflsyncback";
  if (FtpPutFile(ftp, settingsDir, "", copy) != kPutStored) return std::nullopt;
  const std::vector<FtpReply> replies = FtpQueries(
      ftp, {"RNFR /" + copy, std::string("RNTO ") + kBack, std::string("MDTM ") + kBack});
  if (replies[0].code != 350 || replies[1].code != 250 || replies[2].code != 213)
    return std::nullopt;
  return MdtmOf(replies[2]);
}

LockKeeper::LockKeeper(FtpSession& run, std::unique_ptr<SessionLoan> loan, ServerClock clock,
                       TDateTime stamp, int intervalMs, bool refresh,
                       std::filesystem::path settingsDir, std::string cuid)
    : run_(run),
      loan_(std::move(loan)),
      own_(loan_ ? nullptr : run.NewSibling(observer_)),
      session_(loan_ ? loan_->Session() : *own_),
      clock_(clock),
      intervalMs_(intervalMs),
      refresh_(refresh),
      settingsDir_(std::move(settingsDir)),
      cuid_(std::move(cuid)),
      stamps_{stamp} {
  // A lent session is reached by the run's stop through the transfer sessions already.
  if (own_) run_.AttachCompanion(*own_);
  thread_ = std::thread([this] { Beat(); });
}

LockKeeper::~LockKeeper() {
  Stop();
  if (own_) run_.DetachCompanion(*own_);
}

void LockKeeper::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // A beat whose reply has not come must not keep the run waiting: its connection goes, and
    // its stamp counts as one the token may show.
    if (inFlight_) session_.Interrupt();
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (own_) own_->Client().Interrupt();  // closes the keeper's own connection
}

std::vector<TDateTime> LockKeeper::Stamps() const {
  std::lock_guard lock(mutex_);
  std::vector<TDateTime> all = stamps_;
  if (pending_) all.push_back(*pending_);
  return all;
}

std::optional<TDateTime> LockKeeper::StampNow(TDateTime now) {
  if (!refresh_) {
    const std::vector<FtpReply> replies = FtpQueries(
        session_, {"MFMT " + clock_.StampText(now) + " " + kBack, std::string("MDTM ") + kBack});
    if (replies[1].code == 550) state_ = State::TokenGone;
    if (replies[0].code != 213 || replies[1].code != 213) return std::nullopt;
    return MdtmOf(replies[1]);
  }
  // Storing the token again replaces whatever the server holds under its name: only a token that
  // still shows this run's time, with no list beside it, is stored again.
  const std::vector<FtpReply> replies =
      FtpQueries(session_, {"MDTM /f.dflsync", std::string("MDTM ") + kBack});
  if (FileStateOf(replies[0]) == RemoteFileState::Present ||
      FileStateOf(replies[1]) == RemoteFileState::Absent) {
    state_ = State::TokenGone;
    return std::nullopt;
  }
  if (replies[1].code != 213) return std::nullopt;
  bool ours = false;
  for (TDateTime stamp : Stamps()) ours = ours || SameSecond(stamp, MdtmOf(replies[1]));
  if (!ours) {
    state_ = State::TokenGone;
    return std::nullopt;
  }
  return RefreshToken(session_, settingsDir_, cuid_);
}

void LockKeeper::Beat() {
  std::unique_lock lock(mutex_);
  try {
    auto confirmed = std::chrono::steady_clock::now();
    bool loggedIn = loan_ && loan_->LoggedIn();
    for (;;) {
      wake_.wait_for(lock, std::chrono::milliseconds(intervalMs_), [this] { return stopping_; });
      if (stopping_) return;
      // Without a confirmed beat for this long, another client may have taken the lock over:
      // stamping its token now would make two holders. The run's check then publishes nothing.
      if (std::chrono::steady_clock::now() - confirmed > std::chrono::seconds(kGiveUpSeconds)) {
        state_ = State::NotKept;
        return;
      }
      inFlight_ = true;
      const TDateTime now = clock_.Now();
      if (!refresh_) pending_ = now;
      lock.unlock();
      // The session logs in for its first beat; a refused login is tried again at the next one.
      if (!loggedIn) {
        loggedIn = FtpRelogin(session_);
        if (loan_) loan_->SetLoggedIn(loggedIn);
      }
      const std::optional<TDateTime> shown = loggedIn ? StampNow(now) : std::nullopt;
      lock.lock();
      inFlight_ = false;
      pending_.reset();
      if (shown && clock_.IsFresh(*shown)) {
        stamps_.push_back(*shown);
        confirmed = std::chrono::steady_clock::now();
      }
      if (state_ != State::Beating) return;
    }
  } catch (const std::exception&) {
    // Stopped, or the connection failed for good: no more beats. A beat broken off may have
    // reached the server, so its time stays among the stamps.
    if (!lock.owns_lock()) lock.lock();
    inFlight_ = false;
    if (!stopping_) state_ = State::NotKept;
    if (loan_) loan_->SetLoggedIn(false);
  }
}

}  // namespace bsync
