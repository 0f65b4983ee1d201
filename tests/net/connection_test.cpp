// The TCP half of the connection against loopback sockets: why a connect fails, read and write
// time limits, the end of the stream, and a stop from another thread.
#include "net/connection.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <thread>

#include "net/loopback.h"

namespace bsync {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(Connection, RefusedConnectSaysSo) {
  NetConnection conn;
  EXPECT_EQ(conn.Connect("127.0.0.1", test::UnusedPort(), 2000), NetError::Refused);
  EXPECT_NE(conn.ErrorDetail().find("cannot connect"), std::string::npos) << conn.ErrorDetail();
  EXPECT_FALSE(conn.IsOpen());
}

TEST(Connection, ExchangesDataAndSeesTheEndOfTheStream) {
  test::LoopbackListener listener;
  listener.Serve([](int fd) {
    char buffer[16];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got > 0) ::send(fd, buffer, static_cast<size_t>(got), MSG_NOSIGNAL);
  });
  NetConnection conn;
  ASSERT_EQ(conn.Connect("127.0.0.1", listener.Port(), 2000), NetError::None);
  EXPECT_EQ(conn.Family(), AF_INET);
  EXPECT_EQ(conn.PeerAddress(), "127.0.0.1");
  ASSERT_TRUE(conn.WriteAll("ping", 2000));
  char buffer[16];
  ASSERT_EQ(conn.Read(buffer, sizeof buffer, 2000), 4);
  EXPECT_EQ(std::string(buffer, 4), "ping");
  EXPECT_EQ(conn.Read(buffer, sizeof buffer, 2000), 0);  // the server closed
}

TEST(Connection, SilentPeerRunsIntoTheReadLimit) {
  test::LoopbackListener listener;  // the kernel completes the connect; nobody ever writes
  NetConnection conn;
  ASSERT_EQ(conn.Connect("127.0.0.1", listener.Port(), 2000), NetError::None);
  char buffer[16];
  const auto start = Clock::now();
  EXPECT_EQ(conn.Read(buffer, sizeof buffer, 200), -1);
  EXPECT_EQ(conn.LastError(), NetError::TimedOut);
  EXPECT_GE(Clock::now() - start, 190ms);
}

TEST(Connection, PeerThatNeverReadsRunsIntoTheWriteLimit) {
  test::LoopbackListener listener;
  NetConnection conn;
  ASSERT_EQ(conn.Connect("127.0.0.1", listener.Port(), 2000), NetError::None);
  // More than both socket buffers hold.
  const std::string block(64 << 20, 'x');
  EXPECT_FALSE(conn.WriteAll(block, 300));
  EXPECT_EQ(conn.LastError(), NetError::TimedOut);
}

TEST(Connection, ShutdownFromAnotherThreadEndsABlockedReadAtOnce) {
  test::LoopbackListener listener;
  NetConnection conn;
  ASSERT_EQ(conn.Connect("127.0.0.1", listener.Port(), 2000), NetError::None);
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    conn.Shutdown();
  });
  char buffer[16];
  const auto start = Clock::now();
  EXPECT_EQ(conn.Read(buffer, sizeof buffer, 60000), -1);
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_EQ(conn.LastError(), NetError::Interrupted);
  stopper.join();
  // For good: a stopped connection does not connect again.
  EXPECT_EQ(conn.Connect("127.0.0.1", listener.Port(), 2000), NetError::Interrupted);
}

TEST(Connection, ResetByThePeerIsAClosedConnection) {
  test::LoopbackListener listener;
  listener.Serve([](int fd) {
    char byte;
    ::recv(fd, &byte, 1, 0);  // the client is connected for sure
    linger hard{1, 0};        // close with RST
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  });
  NetConnection conn;
  ASSERT_EQ(conn.Connect("127.0.0.1", listener.Port(), 2000), NetError::None);
  ASSERT_TRUE(conn.WriteAll("x", 2000));
  char buffer[16];
  EXPECT_EQ(conn.Read(buffer, sizeof buffer, 2000), -1);
  EXPECT_EQ(conn.LastError(), NetError::Closed);
}

}  // namespace
}  // namespace bsync
