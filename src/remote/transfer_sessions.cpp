#include "remote/transfer_sessions.h"

#include <deque>
#include <thread>

#include "remote/ftp_session.h"

namespace bsync {

// One further session. Used by one worker thread at a time during a round, by the run's thread
// between rounds; retired once a login of it failed, dead once interrupted.
struct TransferSessions::Helper {
  std::unique_ptr<FtpSession> session;
  bool loggedIn = false;
  bool retired = false;
  bool dead = false;
};

// What the run's thread and the workers of one ForEach share, under its mutex.
struct TransferSessions::Round {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::size_t> queue;  // announced entries no session has taken yet
  int live = 0;                   // workers still taking entries
  bool closed = false;            // no further entry will come
  bool cancel = false;            // an entry failed: every session ends
  bool endList = false;           // an entry ended the list
  std::exception_ptr error;       // the first failure
};

namespace {

// Runs op on one entry, telling the session whether another entry of the list follows it before
// the session's next re-login (a transfer may then prepare the next one while it ends).
EntryStep RunEntry(FtpSession& ftp, const EntryOperation& op, std::size_t index, bool more) {
  ftp.Client().SetTransferAhead(more);
  struct Reset {
    FtpSession& ftp;
    ~Reset() { ftp.Client().SetTransferAhead(false); }
  } reset{ftp};
  return op(ftp, index);
}

// The single session's loop: each entry in turn, a fresh login after every n-th operation.
void RunOnOneSession(FtpSession& ftp, std::size_t from, std::size_t count, int n,
                     const AnnounceEntry* announce, const EntryOperation& op,
                     const std::deque<std::size_t>& announced = {}) {
  int done = 0;
  std::size_t left = announced.size() + (count - from);
  auto one = [&](std::size_t index) {
    const EntryStep step = RunEntry(ftp, op, index, --left > 0 && done + 1 < n);
    if (step == EntryStep::EndList) return false;
    if (step == EntryStep::Done && ++done >= n) {
      ftp.Stop().ThrowIfStopped();
      FtpRelogin(ftp);
      done = 0;
    }
    return true;
  };
  for (std::size_t index : announced)
    if (!one(index)) return;
  for (std::size_t index = from; index < count; ++index) {
    ftp.Stop().ThrowIfStopped();
    if (announce) (*announce)(index);
    if (!one(index)) return;
  }
}

}  // namespace

TransferSessions::TransferSessions(FtpSession& main, int wanted) : main_(main), wanted_(wanted) {}

TransferSessions::~TransferSessions() = default;

bool TransferSessions::Usable(const Helper& helper) const {
  return !helper.retired && !helper.dead;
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
}

void TransferSessions::Logout() {
  std::vector<Helper*> open;
  {
    std::lock_guard lock(mutex_);
    for (auto& helper : helpers_)
      if (helper->loggedIn && Usable(*helper)) open.push_back(helper.get());
  }
  for (Helper* helper : open) {
    helper->session->Client().Logout();
    helper->loggedIn = false;
  }
}

void TransferSessions::Work(Helper& helper, Round& round, int n, const EntryOperation& op) {
  FtpSession& ftp = *helper.session;
  auto leave = [&] {
    std::lock_guard lock(round.mutex);
    --round.live;
    round.changed.notify_all();
  };
  try {
    // A session the server refuses (a limit of sessions per user) drops out without a word; the
    // others, and at last the run's own session, take its entries.
    if (!helper.loggedIn) {
      ftp.Stop().ThrowIfStopped();
      if (!FtpRelogin(ftp)) {
        helper.retired = true;
        return leave();
      }
      helper.loggedIn = true;
    }
    int done = 0;
    for (;;) {
      std::size_t index;
      bool more = false;
      {
        std::unique_lock lock(round.mutex);
        round.changed.wait(lock, [&] {
          return !round.queue.empty() || round.closed || round.cancel || round.endList;
        });
        if (round.cancel || round.endList || round.queue.empty()) break;
        index = round.queue.front();
        round.queue.pop_front();
        more = !round.queue.empty() || !round.closed;
      }
      round.changed.notify_all();
      const EntryStep step = RunEntry(ftp, op, index, more && done + 1 < n);
      if (step == EntryStep::EndList) {
        std::lock_guard lock(round.mutex);
        round.endList = true;
        round.changed.notify_all();
        break;
      }
      if (step == EntryStep::Done && ++done >= n) {
        ftp.Stop().ThrowIfStopped();
        done = 0;
        // A re-login the server refuses retires this session; its next entries go elsewhere.
        if (!FtpRelogin(ftp)) {
          helper.retired = true;
          break;
        }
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

void TransferSessions::ForEach(std::size_t count, int n, const AnnounceEntry& announce,
                               const EntryOperation& op) {
  if (count == 0) return;
  std::vector<Helper*> workers;
  {
    std::lock_guard lock(mutex_);
    while (static_cast<int>(helpers_.size()) < wanted_) {
      auto helper = std::make_unique<Helper>();
      helper->session = main_.NewSibling(quiet_);
      if (interrupted_) helper->session->Interrupt();
      helpers_.push_back(std::move(helper));
    }
    for (auto& helper : helpers_)
      if (Usable(*helper)) workers.push_back(helper.get());
  }
  if (workers.empty()) return RunOnOneSession(main_, 0, count, n, &announce, op);

  Round round;
  round.live = static_cast<int>(workers.size());
  std::vector<std::thread> threads;
  auto finish = [&] {
    {
      std::lock_guard lock(round.mutex);
      round.closed = true;
      round.changed.notify_all();
    }
    for (auto& thread : threads) thread.join();
  };
  std::size_t next = 0;
  try {
    for (Helper* helper : workers)
      threads.emplace_back([this, helper, &round, n, &op] { Work(*helper, round, n, op); });
    // Each entry is announced when a session is about to take it: at most one waiting entry per
    // working session, so the progress shown stays with the transfers.
    for (; next < count; ++next) {
      {
        std::unique_lock lock(round.mutex);
        round.changed.wait(lock, [&] {
          return round.queue.size() < static_cast<std::size_t>(round.live) || round.live == 0 ||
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
    RunOnOneSession(main_, next, count, n, &announce, op, round.queue);
}

void ForEachEntry(FtpSession& ftp, std::size_t count, int n, const AnnounceEntry& announce,
                  const EntryOperation& op) {
  if (TransferSessions* sessions = ftp.Sessions())
    sessions->ForEach(count, n, announce, op);
  else
    RunOnOneSession(ftp, 0, count, n, &announce, op);
}

}  // namespace bsync
