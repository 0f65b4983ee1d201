// A syslog socket of a test's own: a datagram socket at a path, and a thread that appends every
// message it receives, one a line, to a file. For servers that log to syslog only: run in a
// mount namespace in which "/dev/log" is this socket, they log to the test instead of the machine.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/unique_fd.h"

namespace bsync::test {

class SyslogSocket {
 public:
  SyslogSocket(const std::filesystem::path& socketPath, const std::filesystem::path& logPath)
      : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)), log_(logPath, std::ios::app) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (!fd_.valid() || socketPath.string().size() >= sizeof address.sun_path)
      throw std::runtime_error("cannot make a syslog socket at " + socketPath.string());
    std::strcpy(address.sun_path, socketPath.c_str());
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("cannot bind a syslog socket at " + socketPath.string());
    // A server's session process may log after it has dropped root.
    std::filesystem::permissions(socketPath, std::filesystem::perms::all);
    reader_ = std::thread([this] { Read(); });
  }
  ~SyslogSocket() {
    stop_ = true;
    reader_.join();
  }
  SyslogSocket(const SyslogSocket&) = delete;
  SyslogSocket& operator=(const SyslogSocket&) = delete;

 private:
  void Read() {
    char message[8192];
    for (;;) {
      pollfd p{fd_.get(), POLLIN, 0};
      // Polls in short slices so that the destructor's stop is seen soon; drains before it ends.
      const int ready = ::poll(&p, 1, 100);
      if (ready <= 0) {
        if (stop_) return;
        continue;
      }
      const ssize_t n = ::recv(fd_.get(), message, sizeof message, 0);
      if (n > 0) log_ << std::string(message, static_cast<size_t>(n)) << '\n' << std::flush;
    }
  }

  UniqueFd fd_;
  std::ofstream log_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

}  // namespace bsync::test
