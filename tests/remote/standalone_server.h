// Starting an FTP server that binds its listening port itself (a standalone daemon) on a free
// loopback port: a port found free may be taken by another test before the server binds it, and a
// server that cannot bind it ends at once, so a few ports are tried, each until the server
// accepts connections or has ended.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "net/loopback.h"
#include "platform/unique_fd.h"
#include "remote/child_process.h"

namespace bsync::test {

// True when something accepts a TCP connection on 127.0.0.1:port.
inline bool AcceptsConnections(const std::string& port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
  return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

// True once the process has ended (a zombie not yet reaped counts as ended).
inline bool ProcessEnded(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z';
}

// Starts the server with start(port) on a free port and returns the port once it accepts
// connections; throws when three ports in a row failed.
inline std::string StartOnFreePort(
    std::unique_ptr<ChildProcess>& process,
    const std::function<std::unique_ptr<ChildProcess>(const std::string& port)>& start,
    const std::string& what) {
  using namespace std::chrono_literals;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    const std::string port = UnusedPort();
    process = start(port);
    // A busy machine may be slow to start the server: a generous wait.
    for (auto deadline = std::chrono::steady_clock::now() + 15s;
         std::chrono::steady_clock::now() < deadline && !ProcessEnded(process->Pid());) {
      if (AcceptsConnections(port)) return port;
      std::this_thread::sleep_for(20ms);
    }
    process.reset();
  }
  throw std::runtime_error(what + " did not come up (see its logs)");
}

}  // namespace bsync::test
