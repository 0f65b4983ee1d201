#include "remote/transfer_sessions.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <thread>

#include "remote/ftp_session.h"

namespace bsync {

// One session of a round: a further one, or the run's own. Used by one worker thread at a time
// during a round, by the run's thread between rounds; retired once a login of it failed, dead
// once interrupted.
struct TransferSessions::Helper {
  FtpSession* session = nullptr;
  std::unique_ptr<FtpSession> owned;  // a further session; null for the run's own
  bool loggedIn = false;
  bool retired = false;
  bool dead = false;
  bool lent = false;  // out on a SessionLoan: no round takes it
};

// What the run's thread and the workers of one ForEach share, under its mutex.
struct TransferSessions::Round {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::size_t> queue;  // announced entries no session has taken yet
  std::size_t left = 0;           // entries no session has taken yet, announced or not
  int live = 0;                   // workers still taking entries
  bool closed = false;            // no further entry will come
  bool cancel = false;            // an entry failed: every session ends
  bool endList = false;           // an entry ended the list
  std::exception_ptr error;       // the first failure
};

namespace {

// Runs op on a stretch, telling the session whether a transfer follows it (a transfer may then
// prepare the next one while it ends): another entry of the list when more come and no re-login
// comes first; after the session's last entry, what its caller said of the command after the list.
std::vector<EntryStep> RunStretch(FtpSession& ftp, const StretchOperation& op,
                                  const std::vector<std::size_t>& indices, bool more,
                                  bool reloginNext) {
  FtpClient& client = ftp.Client();
  TransferAhead ahead(client, !reloginNext && (more || client.TransferAheadHint()));
  return op(ftp, indices);
}

// A session whose fresh login comes after this stretch, or within two entries after it while
// enough entries are left to reach it, has it prepared on a second connection meanwhile
// (FtpClient::PrepareLogin), so the re-login costs none of the session's round trips.
// remaining: the list's entries that no session has taken yet.
void PrepareReloginNear(FtpSession& ftp, int done, std::size_t stretch, std::size_t remaining,
                        int n) {
  const long after = done + static_cast<long>(stretch);
  if (after + 2 >= n && after + static_cast<long>(remaining) >= n) ftp.Client().PrepareLogin();
}

// Counts the stretch's operations towards the session's re-login; false when the list ends.
bool Count(const std::vector<EntryStep>& steps, int& done) {
  for (EntryStep step : steps) {
    if (step == EntryStep::EndList) return false;
    if (step == EntryStep::Done) ++done;
  }
  return true;
}

// The single session's loop: stretches in list order, a fresh login after every n-th operation.
void RunOnOneSession(FtpSession& ftp, std::size_t from, std::size_t count, int n,
                     std::size_t stretch, const AnnounceEntry* announce,
                     const StretchOperation& op, const std::deque<std::size_t>& announced = {}) {
  int done = 0;
  std::size_t early = 0, next = from;
  for (;;) {
    std::vector<std::size_t> batch;
    const std::size_t room = std::min(stretch, static_cast<std::size_t>(n - done));
    while (batch.size() < room && (early < announced.size() || next < count)) {
      if (early < announced.size()) {
        batch.push_back(announced[early++]);
        continue;
      }
      ftp.Stop().ThrowIfStopped();
      if (announce) (*announce)(next);
      batch.push_back(next++);
    }
    if (batch.empty()) return;
    const bool more = early < announced.size() || next < count;
    PrepareReloginNear(ftp, done, batch.size(), (announced.size() - early) + (count - next), n);
    if (!Count(RunStretch(ftp, op, batch, more, done + static_cast<int>(batch.size()) >= n),
               done))
      return;
    if (done >= n) {
      ftp.Stop().ThrowIfStopped();
      FtpRelogin(ftp);
      done = 0;
    }
  }
}

// One entry as a stretch of one.
StretchOperation OneByOne(const EntryOperation& op) {
  return [&op](FtpSession& ftp, const std::vector<std::size_t>& indices) {
    std::vector<EntryStep> steps;
    for (std::size_t index : indices) steps.push_back(op(ftp, index));
    return steps;
  };
}

}  // namespace

TransferSessions::TransferSessions(FtpSession& main, int wanted)
    : main_(main), wanted_(wanted), own_(std::make_unique<Helper>()) {
  own_->session = &main_;
}

TransferSessions::~TransferSessions() = default;

bool TransferSessions::Usable(const Helper& helper) const {
  return !helper.retired && !helper.dead && !helper.lent;
}

std::unique_ptr<SessionLoan> TransferSessions::Lend() {
  std::lock_guard lock(mutex_);
  AddHelpers();
  std::optional<std::size_t> pick;
  for (std::size_t i = 0; i < helpers_.size(); ++i) {
    if (!Usable(*helpers_[i])) continue;
    if (!pick || (helpers_[i]->loggedIn && !helpers_[*pick]->loggedIn)) pick = i;
  }
  if (!pick) return nullptr;
  Helper& helper = *helpers_[*pick];
  helper.lent = true;
  return std::unique_ptr<SessionLoan>(
      new SessionLoan(*this, *pick, *helper.session, helper.loggedIn));
}

void TransferSessions::Return(std::size_t index, bool loggedIn) {
  std::lock_guard lock(mutex_);
  Helper& helper = *helpers_[index];
  helper.lent = false;
  helper.loggedIn = loggedIn;
  if (helper.session->Client().Interrupted()) helper.dead = true;
}

SessionLoan::~SessionLoan() { owner_.Return(index_, loggedIn_); }

void TransferSessions::AskOneToStepDown() {
  std::lock_guard lock(mutex_);
  if (inRound_) {
    ++stepDown_;
    return;
  }
  for (auto& helper : helpers_) {
    if (!helper->loggedIn || !Usable(*helper)) continue;
    helper->session->Client().Logout();
    helper->loggedIn = false;
    helper->retired = true;
    return;
  }
}

void TransferSessions::Interrupt() {
  std::lock_guard lock(mutex_);
  interrupted_ = true;
  for (auto& helper : helpers_) helper->session->Interrupt();
}

void TransferSessions::Cancel() {
  std::lock_guard lock(mutex_);
  for (auto& helper : helpers_) {
    helper->session->Interrupt();
    helper->dead = true;
  }
  // The run's own session ends with the others: the run does not go on after a failed round.
  main_.Client().Interrupt();
}

void TransferSessions::AddHelpers() {
  while (static_cast<int>(helpers_.size()) < wanted_ - 1) {
    auto helper = std::make_unique<Helper>();
    helper->owned = main_.NewSibling(quiet_);
    helper->session = helper->owned.get();
    if (interrupted_) helper->session->Interrupt();
    helpers_.push_back(std::move(helper));
  }
}

void TransferSessions::StopPreparingLogins() {
  std::lock_guard lock(mutex_);
  main_.Client().StopPreparingLogins();
  for (auto& helper : helpers_) helper->session->Client().StopPreparingLogins();
}

void TransferSessions::Warm() {
  std::lock_guard lock(mutex_);
  AddHelpers();
  for (auto& helper : helpers_)
    if (!helper->loggedIn && Usable(*helper)) helper->session->Client().PrepareLogin();
}

void TransferSessions::Logout() {
  std::vector<Helper*> open;
  {
    std::lock_guard lock(mutex_);
    for (auto& helper : helpers_) {
      if (helper->loggedIn && Usable(*helper))
        open.push_back(helper.get());
      else
        helper->session->Client().FinishLogout();  // a warmed-up login that no round took
    }
  }
  // Every "QUIT" first, then the replies: the sessions end in one round trip, not one each.
  for (Helper* helper : open) helper->session->Client().SendQuit();
  for (Helper* helper : open) {
    helper->session->Client().FinishLogout();
    helper->loggedIn = false;
  }
}

void TransferSessions::Work(Helper& helper, Round& round, int n, std::size_t stretch,
                            const StretchOperation& op) {
  FtpSession& ftp = *helper.session;
  auto leave = [&] {
    std::lock_guard lock(round.mutex);
    --round.live;
    round.changed.notify_all();
  };
  // A login the server refuses (a limit of sessions per user) retires the session without a
  // word; the others, and at last the run's own session, take its entries.
  auto login = [&] {
    ftp.Stop().ThrowIfStopped();
    const bool loggedIn = FtpRelogin(ftp);
    if (!loggedIn || !ftp.Client().PreparesLogins()) StopPreparingLogins();
    helper.retired = !loggedIn;
    return loggedIn;
  };
  try {
    if (!helper.loggedIn) {
      if (!login()) return leave();
      helper.loggedIn = true;
    }
    int done = 0;
    for (;;) {
      // The run's own session needs this one's place on the server: it logs out for good.
      for (int asked = &helper == own_.get() ? 0 : stepDown_.load(); asked > 0;) {
        if (!stepDown_.compare_exchange_weak(asked, asked - 1)) continue;
        ftp.Client().Logout();
        helper.loggedIn = false;
        helper.retired = true;
        return leave();
      }
      std::vector<std::size_t> batch;
      bool more = false;
      std::size_t remaining = 0;
      {
        std::unique_lock lock(round.mutex);
        // An even share of what is left, so the sessions end together; a whole one is waited
        // for while more entries are being announced.
        auto want = [&] {
          const std::size_t live = static_cast<std::size_t>(std::max(round.live, 1));
          const std::size_t share = std::max<std::size_t>(1, (round.left + live - 1) / live);
          return std::min({stretch, static_cast<std::size_t>(n - done), share});
        };
        round.changed.wait(lock, [&] {
          return round.queue.size() >= want() || round.closed || round.cancel || round.endList;
        });
        if (round.cancel || round.endList || round.queue.empty()) break;
        const std::size_t take = std::min(want(), round.queue.size());
        for (std::size_t i = 0; i < take; ++i) {
          batch.push_back(round.queue.front());
          round.queue.pop_front();
        }
        round.left -= take;
        remaining = round.left;
        more = !round.queue.empty() || !round.closed;
      }
      round.changed.notify_all();
      PrepareReloginNear(ftp, done, batch.size(), remaining, n);
      if (!Count(RunStretch(ftp, op, batch, more, done + static_cast<int>(batch.size()) >= n),
                 done)) {
        std::lock_guard lock(round.mutex);
        round.endList = true;
        round.changed.notify_all();
        break;
      }
      if (done >= n) {
        done = 0;
        if (!login()) break;
      }
    }
  } catch (...) {
    {
      std::lock_guard lock(round.mutex);
      if (!round.error && !round.cancel) round.error = std::current_exception();
      round.cancel = true;
      round.changed.notify_all();
    }
    Cancel();
  }
  leave();
}

void TransferSessions::ForEach(std::size_t count, int n, std::size_t stretch,
                               const AnnounceEntry& announce, const StretchOperation& op) {
  if (count == 0) return;
  // One entry is the run's own session's, which is logged in: a further session would log in
  // only to find nothing left, and the round would end only once its login had.
  if (count == 1) return RunOnOneSession(main_, 0, count, n, stretch, &announce, op);
  std::vector<Helper*> workers;
  {
    std::lock_guard lock(mutex_);
    AddHelpers();
    // The run's own session is logged in already: it starts at once, the others join as their
    // logins complete.
    own_->loggedIn = true;
    own_->retired = false;
    workers.push_back(own_.get());
    inRound_ = true;
    stepDown_ = 0;
    for (auto& helper : helpers_)
      if (Usable(*helper)) workers.push_back(helper.get());
  }

  Round round;
  round.live = static_cast<int>(workers.size());
  round.left = count;
  std::vector<std::thread> threads;
  auto finish = [&] {
    {
      std::lock_guard lock(round.mutex);
      round.closed = true;
      round.changed.notify_all();
    }
    for (auto& thread : threads) thread.join();
    std::lock_guard lock(mutex_);
    inRound_ = false;
  };
  std::size_t next = 0;
  try {
    for (Helper* helper : workers)
      threads.emplace_back(
          [this, helper, &round, n, stretch, &op] { Work(*helper, round, n, stretch, op); });
    // Each entry is announced when a session is about to take it: at most one waiting stretch per
    // working session, so the progress shown stays with the transfers.
    for (; next < count; ++next) {
      {
        std::unique_lock lock(round.mutex);
        round.changed.wait(lock, [&] {
          return round.queue.size() < static_cast<std::size_t>(round.live) * stretch ||
                 round.live == 0 ||
                 round.cancel || round.endList;
        });
        if (round.cancel || round.endList || round.live == 0) break;
      }
      main_.Stop().ThrowIfStopped();
      announce(next);
      std::lock_guard lock(round.mutex);
      round.queue.push_back(next);
      round.changed.notify_all();
    }
  } catch (...) {
    {
      std::lock_guard lock(round.mutex);
      round.cancel = true;
    }
    Cancel();
    finish();
    throw;
  }
  finish();
  if (round.error) std::rethrow_exception(round.error);
  if (round.endList) return;
  // Every further session was refused on the way: the run's own session does the rest.
  if (!round.queue.empty() || next < count)
    RunOnOneSession(main_, next, count, n, stretch, &announce, op, round.queue);
  LogOutIdleUnderALimit();
}

void TransferSessions::LogOutIdleUnderALimit() {
  // Where the server limits the sessions of a user (it refused one), idle further sessions hold
  // places the run's own session, or another computer of the same user, may need: they log out
  // when their list is done, and the next list logs them in again.
  if (main_.Client().PreparesLogins()) return;
  std::vector<Helper*> idle;
  {
    std::lock_guard lock(mutex_);
    for (auto& helper : helpers_)
      if (helper->loggedIn && Usable(*helper)) idle.push_back(helper.get());
  }
  for (Helper* helper : idle) helper->session->Client().SendQuit();
  for (Helper* helper : idle) {
    helper->session->Client().FinishLogout();
    helper->loggedIn = false;
  }
}

void ForEachEntry(FtpSession& ftp, std::size_t count, int n, const AnnounceEntry& announce,
                  const EntryOperation& op) {
  const StretchOperation single = OneByOne(op);
  if (TransferSessions* sessions = ftp.Sessions())
    sessions->ForEach(count, n, 1, announce, single);
  else
    RunOnOneSession(ftp, 0, count, n, 1, &announce, single);
}

void ForEachStretch(FtpSession& ftp, std::size_t count, int n, const AnnounceEntry& announce,
                    const StretchOperation& op) {
  const std::size_t stretch = static_cast<std::size_t>(std::max(n, 1));
  if (TransferSessions* sessions = ftp.Sessions())
    sessions->ForEach(count, n, stretch, announce, op);
  else
    RunOnOneSession(ftp, 0, count, n, stretch, &announce, op);
}

}  // namespace bsync
