/*
 * Turns a host and port into stream-socket addresses without letting a slow resolver hold the
 * caller past its deadline or a stop request. LookupAddresses first tries a numeric-only
 * conversion in place. For a name it starts a detached thread that runs the lookup function and
 * stores the result in a PendingLookup held through a shared_ptr. The caller waits on that
 * object's condition variable in slices and checks the stop flag and the deadline between slices.
 * Once the thread has finished, FromLookupCode maps the resolver code to a NetError.
 */
#include "net/name_lookup.h"

#include <netdb.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace bsync {
namespace {

// The longest single wait. Nothing notifies the condition variable when stop is set, so a stop set
// while the resolver is busy is seen within this time.
constexpr auto kStopPoll = std::chrono::milliseconds(50);

int Resolve(const std::string& host, const std::string& port, int flags,
            std::vector<NetAddress>& out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) return rc;
  // Takes ownership of the list so that it is freed when the function returns.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
  for (const addrinfo* ai = found; ai; ai = ai->ai_next) {
    // An entry larger than sockaddr_storage would overflow the copy below, so it is skipped.
    if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
    NetAddress a;
    std::memcpy(&a.storage, ai->ai_addr, ai->ai_addrlen);
    a.length = ai->ai_addrlen;
    a.family = ai->ai_family;
    out.push_back(a);
  }
  return 0;
}

NetError FromLookupCode(int rc, std::string& detail) {
  if (rc == 0) return NetError::None;
  // EAI_SYSTEM leaves the cause in errno, so its text comes from strerror; every other code has
  // its own gai_strerror message.
  detail = rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc);
  switch (rc) {
    case EAI_NONAME:
    case EAI_NODATA:
    case EAI_AGAIN:
    case EAI_FAIL:
    case EAI_ADDRFAMILY:
      // Codes for a name with no usable address, whether lasting or temporary, become
      // NameNotFound; any other code is Failed.
      return NetError::NameNotFound;
    default:
      return NetError::Failed;
  }
}

// What the lookup thread and the waiting caller share; the thread keeps it alive on its own.
struct PendingLookup {
  std::mutex mutex;
  std::condition_variable done;
  // The thread sets this under mutex together with rc and addresses, and the waiter reads those
  // only after it sees this true.
  bool finished = false;
  int rc = 0;
  std::vector<NetAddress> addresses;
};

}  // namespace

int SystemLookup(const std::string& host, const std::string& port, std::vector<NetAddress>& out) {
  // AI_ADDRCONFIG limits the results to address families the machine has configured.
  return Resolve(host, port, AI_ADDRCONFIG, out);
}

NetError LookupAddresses(const std::string& host, const std::string& port,
                         std::chrono::steady_clock::time_point deadline,
                         const std::atomic<bool>& stop, std::vector<NetAddress>& out,
                         std::string& detail, const LookupFunction& lookup) {
  out.clear();
  if (stop) return NetError::Interrupted;
  // A numeric address needs no resolver and cannot block.
  if (Resolve(host, port, AI_NUMERICHOST | AI_NUMERICSERV, out) == 0 && !out.empty())
    return NetError::None;
  out.clear();

  // The thread keeps its own copy of this pointer, so the object outlives a caller that returns
  // early on timeout or stop.
  auto pending = std::make_shared<PendingLookup>();
  try {
    // host, port and lookup are captured by value because the detached thread may run after the
    // caller's arguments are gone.
    std::thread([pending, host, port, lookup] {
      std::vector<NetAddress> found;
      const int rc = lookup(host, port, found);
      std::lock_guard lock(pending->mutex);
      pending->rc = rc;
      pending->addresses = std::move(found);
      pending->finished = true;
      pending->done.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    // std::thread throws system_error when it cannot start a thread.
    detail = e.what();
    return NetError::Failed;
  }

  std::unique_lock lock(pending->mutex);
  while (!pending->finished) {
    if (stop) return NetError::Interrupted;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      detail = "host name lookup took too long";
      return NetError::TimedOut;
    }
    // Example: with the deadline 2 s away, each wait lasts at most 50 ms, and in the last 30 ms it
    // waits only until the deadline.
    pending->done.wait_until(lock, std::min(deadline, now + kStopPoll));
  }
  // A stop set just as the result arrived still wins over that result.
  if (stop) return NetError::Interrupted;
  const NetError error = FromLookupCode(pending->rc, detail);
  if (error != NetError::None) return error;
  out = std::move(pending->addresses);
  // A resolver that succeeds with no address counts as NameNotFound.
  if (out.empty()) {
    detail = "no address";
    return NetError::NameNotFound;
  }
  return NetError::None;
}

}  // namespace bsync
