// The FTP client against a hostile server on a loopback socket: replies without end, a greeting
// that never completes. Each ends the login or the command as a broken connection would, with the
// cause, after a bounded amount of data and time.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "net/loopback.h"
#include "remote/ftp_client.h"

namespace bsync {
namespace {

using Clock = std::chrono::steady_clock;

// What the server sends: each call returns the next piece, and an empty piece ends the stream.
using Stream = std::function<std::string()>;

Stream Repeat(std::string piece) {
  return [piece] { return piece; };
}
Stream Once(std::string text) {
  return [text, sent = false]() mutable {
    if (sent) return std::string();
    sent = true;
    return text;
  };
}
// first, then what rest sends.
Stream After(std::string first, Stream rest) {
  return [first, rest, sent = false]() mutable {
    if (sent) return rest();
    sent = true;
    return first;
  };
}
// A piece every pauseMs, so the server trickles.
Stream Slowly(std::string piece, int pauseMs) {
  return [piece, pauseMs] {
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    return piece;
  };
}

// A server that sends greeting, answers the login, and answers "NOOP" with noop. A stream ends
// when the client goes away, or after 64 MiB so that a client without bounds cannot keep a test
// running. Counts what it sent.
class HostileServer {
 public:
  HostileServer(Stream greeting, Stream noop) {
    listener_.Serve([this, greeting, noop](int fd) {
      if (!Send(fd, greeting)) return;
      std::string in;
      char buffer[4096];
      for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return;
        in.append(buffer, static_cast<size_t>(got));
        for (size_t end; (end = in.find("\r\n")) != std::string::npos; in.erase(0, end + 2)) {
          const std::string line = in.substr(0, end);
          const std::string verb = line.substr(0, line.find(' '));
          if (verb == "NOOP") {
            if (!Send(fd, noop)) return;
          } else {
            const char* reply = verb == "USER"   ? "331 password\r\n"
                                : verb == "PASS" ? "230 logged in\r\n"
                                : verb == "AUTH" ? "502 no TLS here\r\n"
                                                 : "200 ok\r\n";
            if (!Send(fd, Once(reply))) return;
          }
        }
      }
    });
  }
  const std::string& Port() const { return listener_.Port(); }
  long long Sent() const { return sent_.load(); }

 private:
  bool Send(int fd, Stream stream) {
    for (std::string piece = stream(); !piece.empty(); piece = stream()) {
      if (sent_ >= 64ll << 20) return false;
      if (::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) < 0) return false;
      sent_ += static_cast<long long>(piece.size());
    }
    return true;
  }

  std::atomic<long long> sent_{0};
  test::LoopbackListener listener_;
};

FtpClientSettings Plain(const std::string& port) {
  FtpClientSettings s;
  s.host = "127.0.0.1";
  s.port = port;
  s.user = "u";
  s.password = "p";
  s.autoTls = false;
  s.replyTimeoutMs = 5000;
  return s;
}

TEST(ReplyBounds, AReplyWithoutEndFailsTheCommandAsABrokenConnection) {
  struct Case {
    const char* label;
    Stream noop;
    const char* detail;
  } cases[] = {
      {"endless lines", Repeat("200-more\r\n"), "lines"},
      {"endless empty lines", After("200-start\r\n", Repeat("\n")), "lines"},
      {"one line without end", Repeat(std::string(4096, 'x')), "bytes"},
      {"endless long lines", Repeat("200-" + std::string(2000, 'x') + "\r\n"), "bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    HostileServer server(Once("220 ready\r\n"), c.noop);
    FtpClient client(Plain(server.Port()));
    ASSERT_TRUE(client.Login());
    EXPECT_EQ(client.Command("NOOP"), 0);
    EXPECT_EQ(client.LastError(), NetError::TooLarge);
    EXPECT_NE(client.ErrorDetail().find(c.detail), std::string::npos) << client.ErrorDetail();
    EXPECT_LE(client.FullResult().size(), kMaxReplyLines);
    // The connection is out of step with its commands: it is closed, and the next command
    // fails at once.
    EXPECT_EQ(client.Command("NOOP"), 0);
    EXPECT_LT(server.Sent(), 16ll << 20);
  }
}

TEST(ReplyBounds, TheRealBoundsLetAnHonestLongReplyThrough) {
  std::string reply;
  for (size_t i = 1; i < kMaxReplyLines; ++i) reply += "211-feature " + std::to_string(i) + "\r\n";
  reply += "211 end\r\n";
  HostileServer server(Once("220 ready\r\n"), Once(reply));
  FtpClient client(Plain(server.Port()));
  ASSERT_TRUE(client.Login());
  EXPECT_EQ(client.Command("NOOP"), 211);
  EXPECT_EQ(client.FullResult().size(), kMaxReplyLines);
}

// "AUTH TLS" goes out as soon as the connection stands and waits in the server's input: its reply
// is read behind a greeting that comes late, preliminary reply included. This server has no TLS
// and refuses it; the login goes on in clear, where the settings allow that.
TEST(ReplyBounds, TheAuthSentBeforeASlowGreetingIsAnsweredBehindIt) {
  Stream greeting = [n = 0]() mutable -> std::string {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    switch (n++) {
      case 0:
        return "120 ready in a moment\r\n";
      case 1:
        return "220 ready\r\n";
      default:
        return {};
    }
  };
  HostileServer server(greeting, Once("200 ok\r\n"));
  FtpClientSettings settings = Plain(server.Port());
  settings.autoTls = true;
  FtpClient client(settings);
  ASSERT_TRUE(client.Login()) << client.ErrorDetail();
  EXPECT_FALSE(client.UsingTls());
  EXPECT_EQ(client.Command("NOOP"), 200);
}

TEST(ReplyBounds, AGreetingThatNeverCompletesFailsTheLogin) {
  struct Case {
    const char* label;
    Stream greeting;
    NetError cause;
    const char* detail;
  } cases[] = {
      // Preliminary replies count toward the greeting's bounds.
      {"endless 120 lines", Repeat("120 wait a moment\r\n"), NetError::TooLarge, "lines"},
      {"greeting without line end", Repeat(std::string(4096, 'g')), NetError::TooLarge, "bytes"},
      // Slow enough that no bound of size is reached: the login's deadline ends it.
      {"120 lines trickling", Slowly("120 wait\r\n", 20), NetError::TimedOut,
       "login not completed within 800 ms"},
      {"a byte now and then", Slowly("2", 50), NetError::TimedOut,
       "login not completed within 800 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    HostileServer server(c.greeting, Once("200 ok\r\n"));
    FtpClientSettings settings = Plain(server.Port());
    settings.loginTimeoutMs = 800;
    FtpClient client(settings);
    const auto start = Clock::now();
    EXPECT_FALSE(client.Login());
    EXPECT_EQ(client.LastError(), c.cause) << client.ErrorDetail();
    EXPECT_NE(client.ErrorDetail().find(c.detail), std::string::npos) << client.ErrorDetail();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(4));
    EXPECT_LT(server.Sent(), 16ll << 20);
  }
}

}  // namespace
}  // namespace bsync
