// Sync scenarios against ProFTPD over explicit TLS, the kind of server the accounts live on.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "remote/proftpd_server.h"
#include "remote/remote_layout.h"
#include "sync/sync_harness.h"

namespace bsync::test {
namespace {

namespace fs = std::filesystem;

class SyncOnProftpd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ProftpdServer::Available()) GTEST_SKIP() << "ProFTPD needs root";
    server = std::make_unique<ProftpdServer>();
    a = std::make_unique<SyncClient>(ClientOptions{server->Port()});
    b = std::make_unique<SyncClient>(ClientOptions{server->Port()});
  }

  void ExpectFinished(SyncClient& c) {
    const RunResult r = c.Sync();
    ASSERT_EQ(r.outcome, RunOutcome::Finished) << r.message << "\n" << server->Logs();
  }

  std::unique_ptr<ProftpdServer> server;
  std::unique_ptr<SyncClient> a, b;
};

TEST_F(SyncOnProftpd, TwoClientsAgreeAfterChangesAndDeletions) {
  a->Write("Photos/2011/img1.jpg", std::string(24576, 'x'), 10);
  a->Write("Photos/notes.txt", "n", 20);
  a->Write("top.txt", "t", 30);
  ExpectFinished(*a);
  b->Write("from-b.txt", "b", 40);
  ExpectFinished(*b);
  ExpectFinished(*a);
  EXPECT_EQ(a->Tree(), b->Tree());
  EXPECT_EQ(b->Read("Photos/2011/img1.jpg").size(), 24576u);

  a->Remove("Photos/2011");
  b->Write("top.txt", "changed", 50);
  ExpectFinished(*a);
  ExpectFinished(*b);
  ExpectFinished(*a);
  EXPECT_EQ(a->Tree(), b->Tree());
  EXPECT_FALSE(b->Exists("Photos/2011"));
  EXPECT_FALSE(fs::exists(server->Home() / "files/Photos/2011"));
  EXPECT_EQ(a->Read("top.txt"), "changed");
}

TEST_F(SyncOnProftpd, ALockAgedOnTheServerIsRecovered) {
  a->Write("f.txt", "f", 10);
  ExpectFinished(*a);

  // Another client took the lock two minutes ago by the server's clock and vanished.
  RecordingObserver observer;
  FtpSession ftp(observer, {}, [](int) {});
  ASSERT_TRUE(FtpConnect(ftp, "127.0.0.1", server->Port(), "tester", "secret"));
  ASSERT_TRUE(FtpRename(ftp, "/f.dflsync", "/f.dflsyncback"));
  TempDir work;
  const TDateTime now = FtpServerTime(ftp, work.path(), "42");
  ASSERT_TRUE(FtpMfmt(ftp, "/f.dflsyncback", now - 120 * kOneSecond));
  FtpDisconnect(ftp);

  ExpectFinished(*b);
  EXPECT_EQ(b->Read("f.txt"), "f");
  EXPECT_TRUE(fs::exists(server->Home() / "f.dflsync"));
}

// The keeper works over its own TLS session: a holder whose token was aged under the lock finds
// it fresh again before it publishes.
TEST_F(SyncOnProftpd, TheHolderKeepsItsLockAlive) {
  a->Write("f.txt", "f", 10);
  ExpectFinished(*a);
  a->Options().lock.keepAliveMs = 50;
  a->Write("g.txt", "g", 20);
  double ageAfterBeats = -1;
  int seen = 0;
  const RunResult r = a->Sync([&](const std::string& status, tsync&) {
    if (status != "start afterload procedures" || ++seen != 2) return;  // under the lock
    RecordingObserver observer;
    FtpSession ftp(observer, {}, [](int) {});
    ASSERT_TRUE(FtpConnect(ftp, "127.0.0.1", server->Port(), "tester", "secret"));
    TempDir work;
    const TDateTime now = FtpServerTime(ftp, work.path(), "43");
    ASSERT_TRUE(FtpMfmt(ftp, "/f.dflsyncback", now - 120 * kOneSecond));
    for (int i = 0; i < 100; ++i) {
      ageAfterBeats = (now - FtpMdtm(ftp, "/f.dflsyncback")) / kOneSecond;
      if (ageAfterBeats < 10) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    FtpDisconnect(ftp);
  });
  ASSERT_EQ(r.outcome, RunOutcome::Finished) << r.message << "\n" << server->Logs();
  EXPECT_LT(ageAfterBeats, 10) << "the token was not refreshed";
  ExpectFinished(*b);
  EXPECT_EQ(b->Read("g.txt"), "g");
}

// A server that allows one session per user: the run's own session must never be the one that
// drops out, at its own fresh logins after every 30 transfers or anywhere else.
TEST_F(SyncOnProftpd, OneSessionPerUserCarriesWholeRuns) {
  ProftpdOptions options;
  options.maxClientsPerUser = 1;
  server = std::make_unique<ProftpdServer>(options);
  a = std::make_unique<SyncClient>(ClientOptions{server->Port()});
  b = std::make_unique<SyncClient>(ClientOptions{server->Port()});
  for (int i = 0; i < 70; ++i) a->Write("d/f" + std::to_string(i) + ".txt", "x", 10 + i);
  ExpectFinished(*a);
  a->Remove("d/f3.txt");
  for (int i = 70; i < 110; ++i) a->Write("d/f" + std::to_string(i) + ".txt", "y", 10 + i);
  ExpectFinished(*a);
  ExpectFinished(*b);
  ExpectFinished(*a);
  EXPECT_EQ(a->Tree(), b->Tree());
  EXPECT_EQ(b->Tree().size(), 110u);  // the folder and 109 files
}

}  // namespace
}  // namespace bsync::test
