// Host-name lookup under a deadline and a stop flag, with a stand-in resolver that blocks until
// the test lets it go (no name ever leaves the machine).
#include "net/name_lookup.h"

#include <gtest/gtest.h>
#include <netdb.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "net/connection.h"

namespace bsync {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A resolver that hangs until Release(); then answers rc. It may outlive the test's wait, so
// everything it touches is shared.
class HangingResolver {
 public:
  // The state sits behind a shared pointer so that every copy of Function() keeps the mutex, the
  // flag and the counters alive, even when a lookup thread outlives this object.
  explicit HangingResolver(int rc = 0) : state_(std::make_shared<State>()) { state_->rc = rc; }
  // The resolver is released on destruction, so a call still blocked after the test stopped
  // waiting for it wakes up and can return.
  ~HangingResolver() { Release(); }
  void Release() {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
    state_->cv.notify_all();
  }
  LookupFunction Function() const {
    // The state is captured by value, so each copy of this lambda holds its own reference to it.
    return [state = state_](const std::string&, const std::string&, std::vector<NetAddress>&) {
      std::unique_lock lock(state->mutex);
      // The call is counted before the wait, so Calls() sees a call that is still blocked.
      state->calls++;
      // The predicate covers a Release() that came before the wait began, as well as spurious
      // wakeups.
      state->cv.wait(lock, [&] { return state->released; });
      return state->rc;
    };
  }
  int Calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
    int rc = 0;
    int calls = 0;
  };
  std::shared_ptr<State> state_;
};

// Each host is a numeric literal, so a lookup that reaches this resolver fails the test.
TEST(NameLookup, NumericAddressesNeedNoResolver) {
  std::atomic<bool> stop{false};
  const LookupFunction unused = [](const std::string&, const std::string&,
                                   std::vector<NetAddress>&) -> int {
    ADD_FAILURE() << "resolver called";
    return EAI_FAIL;
  };
  for (const char* host : {"127.0.0.1", "::1"}) {
    std::vector<NetAddress> out;
    std::string detail;
    EXPECT_EQ(LookupAddresses(host, "21", Clock::now() + 1s, stop, out, detail, unused),
              NetError::None)
        << host;
    ASSERT_EQ(out.size(), 1u) << host;
    EXPECT_EQ(out[0].family, host[0] == ':' ? AF_INET6 : AF_INET);
  }
}

TEST(NameLookup, ResolverAnswersAreMapped) {
  struct Case {
    int rc;
    NetError expected;
  };
  // Each resolver code is paired with its expected NetError; rc 0 leaves out empty and must still
  // fail as NameNotFound.
  for (const Case& c : {Case{EAI_NONAME, NetError::NameNotFound},
                        Case{EAI_AGAIN, NetError::NameNotFound},
                        Case{EAI_MEMORY, NetError::Failed},
                        Case{0, NetError::NameNotFound}}) {  // success without an address
    std::atomic<bool> stop{false};
    std::vector<NetAddress> out;
    std::string detail;
    const LookupFunction answer = [&c](const std::string&, const std::string&,
                                       std::vector<NetAddress>&) { return c.rc; };
    EXPECT_EQ(LookupAddresses("ftp.example.com", "21", Clock::now() + 5s, stop, out, detail, answer),
              c.expected)
        << c.rc;
    // Every mapped failure must also leave a non-empty detail text.
    EXPECT_FALSE(detail.empty());
  }
}

TEST(NameLookup, HangingResolverIsLeftAtTheDeadline) {
  HangingResolver resolver;
  std::atomic<bool> stop{false};
  std::vector<NetAddress> out;
  std::string detail;
  const auto start = Clock::now();
  EXPECT_EQ(LookupAddresses("ftp.example.com", "21", start + 200ms, stop, out, detail,
                            resolver.Function()),
            NetError::TimedOut);
  const auto waited = Clock::now() - start;
  // The 10 ms allowance absorbs clock granularity, and the 2 s bound shows the call did not wait
  // for the blocked resolver.
  EXPECT_GE(waited, 190ms);
  EXPECT_LT(waited, 2s);
}

TEST(NameLookup, StopEndsTheWaitForAHangingResolver) {
  HangingResolver resolver;
  std::atomic<bool> stop{false};
  std::vector<NetAddress> out;
  std::string detail;
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    // The 60 s deadline is far off, so only this stop flag can end the wait after about 100 ms.
    stop = true;
  });
  const auto start = Clock::now();
  EXPECT_EQ(LookupAddresses("ftp.example.com", "21", start + 60s, stop, out, detail,
                            resolver.Function()),
            NetError::Interrupted);
  EXPECT_LT(Clock::now() - start, 2s);
  stopper.join();
}

TEST(NameLookup, ConnectCountsTheLookupAgainstItsLimitAndShutdownInterruptsIt) {
  HangingResolver resolver;
  {
    NetConnection conn;
    conn.SetLookup(resolver.Function());
    const auto start = Clock::now();
    // The 300 ms limit passed to Connect must also bound the hanging lookup.
    EXPECT_EQ(conn.Connect("ftp.example.com", "21", 300), NetError::TimedOut);
    EXPECT_LT(Clock::now() - start, 2s);
    EXPECT_EQ(conn.LastError(), NetError::TimedOut);
  }
  {
    NetConnection conn;
    conn.SetLookup(resolver.Function());
    std::thread stopper([&] {
      std::this_thread::sleep_for(100ms);
      conn.Shutdown();
    });
    const auto start = Clock::now();
    // Shutdown() comes from another thread while Connect is blocked in the lookup.
    EXPECT_EQ(conn.Connect("ftp.example.com", "21", 60000), NetError::Interrupted);
    EXPECT_LT(Clock::now() - start, 2s);
    stopper.join();
  }
  // Both connections share one resolver, so the count of 2 shows each Connect started exactly one
  // lookup.
  EXPECT_EQ(resolver.Calls(), 2);
}

}  // namespace
}  // namespace bsync
