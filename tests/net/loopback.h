// A listening TCP socket on 127.0.0.1 with a free port, and a thread that serves one accepted
// connection with a given function; both end with the object.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

#include "platform/unique_fd.h"

namespace bsync::test {

class LoopbackListener {
 public:
  LoopbackListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), len);
    ::listen(fd_.get(), 8);
    ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&a), &len);
    port_ = std::to_string(ntohs(a.sin_port));
  }
  ~LoopbackListener() {
    // Wakes a server blocked in accept().
    ::shutdown(fd_.get(), SHUT_RDWR);
    if (server_.joinable()) server_.join();
  }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  const std::string& Port() const { return port_; }
  // Accepts connections one after another on a thread and hands each to serve.
  void Serve(std::function<void(int fd)> serve, int connections = 1) {
    server_ = std::thread([this, serve = std::move(serve), connections] {
      for (int i = 0; i < connections; ++i) {
        UniqueFd client(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client.valid()) return;
        serve(client.get());
      }
    });
  }

 private:
  UniqueFd fd_;
  std::string port_;
  std::thread server_;
};

// A loopback port where nothing listens.
inline std::string UnusedPort() {
  LoopbackListener probe;
  return probe.Port();
}

}  // namespace bsync::test
