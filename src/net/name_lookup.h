// Host-name lookup under a deadline and a stop flag. getaddrinfo() blocks for as long as the
// resolver likes and cannot be interrupted, so a name (not a numeric address) is looked up on a
// thread of its own; the caller waits for it only until the deadline or a stop, and then leaves
// the thread behind. The thread owns everything it touches, so it may finish at any later time.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "net/net_error.h"

namespace bsync {

struct NetAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family = 0;  // AF_INET or AF_INET6
};

// Resolves host and port into stream-socket addresses; returns 0 or an EAI_ code. Called on the
// lookup thread, so it must not touch the caller's state.
using LookupFunction =
    std::function<int(const std::string& host, const std::string& port, std::vector<NetAddress>& out)>;

// The system resolver (getaddrinfo, any address family).
int SystemLookup(const std::string& host, const std::string& port, std::vector<NetAddress>& out);

// Fills out with host's addresses. Numeric addresses are converted at once; names go through
// lookup on a separate thread. TimedOut at the deadline, Interrupted as soon as stop is set
// (seen within 50 ms), NameNotFound when the name does not resolve; detail gets the resolver's
// message. Any thread may call it.
NetError LookupAddresses(const std::string& host, const std::string& port,
                         std::chrono::steady_clock::time_point deadline,
                         const std::atomic<bool>& stop, std::vector<NetAddress>& out,
                         std::string& detail, const LookupFunction& lookup = SystemLookup);

}  // namespace bsync
