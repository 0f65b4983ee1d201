// Lists spread over several FTP sessions, against the scriptable server and ProFTPD: the same
// results and the same ordered view as one session, a server that limits the sessions of a user,
// and a stop or an abort that ends every session at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>

#include "remote/proftpd_server.h"
#include "remote/remote_lists.h"
#include "remote/scripted_server.h"
#include "remote/transfer_sessions.h"
#include "support/temp_dir.h"

namespace bsync {
namespace {

using test::ReadFile;
using test::WriteFile;

std::string Entry(const std::string& rel) {
  return rel + ";01.01.2012 10:00:00;01.01.2012 10:00:00;0,000003814697265625;";
}

TXArray Names(int count) {
  TXArray files;
  for (int i = 0; i < count; ++i)
    files.push_back(Entry("d" + std::to_string(i % 3) + "\\f" + std::to_string(i) + ".txt"));
  return files;
}

std::string Rel(int i) { return "d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".txt"; }

class TransferSessionsTest : public ::testing::Test {
 protected:
  void Connect(int sessions, int replyTimeoutMs = 5000) {
    observer = std::make_unique<RecordingObserver>();
    ftp = std::make_unique<FtpSession>(*observer, StopToken{}, [this](int) { ++sleeps; });
    ftp->SetTimeouts(replyTimeoutMs, 5000);
    ftp->SetTransferSessions(sessions);
    ASSERT_TRUE(FtpConnect(*ftp, "127.0.0.1", server.Port(), "tester", "secret"));
    server.ClearTranscript();
  }
  // Local files f0 .. f(count-1), 4 bytes each, in three folders; the same folders on the server.
  void MakeLocal(int count) {
    for (int i = 0; i < count; ++i) WriteFile(local / "up" / Rel(i), "u" + std::to_string(i % 10) + "xy");
    for (const char* d : {"d0", "d1", "d2"})
      std::filesystem::create_directories(server.Home() / "files" / d);
  }

  test::ScriptedServer server;
  test::TempDir local;
  std::unique_ptr<RecordingObserver> observer;
  std::atomic<int> sleeps{0};
  std::unique_ptr<FtpSession> ftp;
};

// A server that allows a user only as many sessions as the run holds: when the run's own session
// is refused at its fresh login (the further sessions, or another computer of the same user,
// hold every place), a further session makes room; the run's own session never drops out.
TEST_F(TransferSessionsTest, TheRunsOwnSessionIsNeverTheOneThatDropsOut) {
  MakeLocal(12);
  Connect(2);
  ASSERT_TRUE(FtpUploadList(*ftp, local / "up", "/files", 30, Names(12)).empty());
  // Both sessions are logged in now; the own session's next logins are refused twice, as when
  // every place is taken.
  server.SetRules(R"({"rules": [{"cmd": "PASS", "action": "reply",
                                  "reply": "530 Sorry, the maximum number of clients for this user are already connected.",
                                  "times": 2}]})");
  EXPECT_TRUE(FtpRelogin(*ftp));
  server.SetRules("{}");
  // The further session made room and is no longer used; the run's own session carries on.
  server.ClearTranscript();
  ASSERT_TRUE(FtpUploadList(*ftp, local / "up", "/files", 30, Names(12)).empty());
  EXPECT_EQ(server.ByConnection().size(), 1u);
}

// Where the server limits the sessions of a user, the further sessions that got in log out when
// their list is done: idle, they would hold places another computer of the user may need.
TEST_F(TransferSessionsTest, UnderALimitIdleFurtherSessionsLogOutAfterTheirList) {
  MakeLocal(12);
  server.SetRules(R"({"max_sessions": 2})");
  Connect(3);
  ASSERT_TRUE(FtpUploadList(*ftp, local / "up", "/files", 30, Names(12)).empty());
  int loggedInThenQuit = 0, stillOpen = 0;
  for (const auto& connection : server.ByConnection()) {
    const bool stored = std::any_of(connection.begin(), connection.end(),
                                    [](const std::string& l) { return l.rfind("STOR ", 0) == 0; });
    if (!stored) continue;
    (connection.back() == "QUIT" ? loggedInThenQuit : stillOpen)++;
  }
  // The run's own session stays; the further one that got in has logged out.
  EXPECT_EQ(loggedInThenQuit, 1);
  EXPECT_EQ(stillOpen, 1);
}

// A list of one entry goes on the run's own session: a further session would log in only to
// find nothing left, and the list would end only once its login had.
TEST_F(TransferSessionsTest, ASingleEntryLogsInNoFurtherSession) {
  MakeLocal(1);
  Connect(4);
  ASSERT_TRUE(FtpUploadList(*ftp, local / "up", "/files", 30, Names(1)).empty());
  EXPECT_EQ(server.ByConnection().size(), 1u);
  EXPECT_EQ(ReadFile(server.Home() / "files" / Rel(0)), "u0xy");
}

TEST_F(TransferSessionsTest, ResultsAndTheViewAreThoseOfOneSession) {
  // A refused store and a missing local file, among others, for 1, 2 and 4 sessions.
  MakeLocal(20);
  std::filesystem::remove(local / "up" / Rel(7));
  server.SetRules(R"({"rules":[{"cmd":"STOR","arg":"f12.txt","action":"reply","reply":"553 no"}]})");
  const TXArray files = Names(20);
  for (int sessions : {1, 2, 4}) {
    SCOPED_TRACE(sessions);
    Connect(sessions);
    const TXArray failed = FtpUploadList(*ftp, local / "up", "/files", 5, files);
    EXPECT_EQ(failed, (TXArray{files[7], files[12]}));
    for (int i : {0, 5, 19}) EXPECT_EQ(ReadFile(server.Home() / "files" / Rel(i)), "u" + std::to_string(i % 10) + "xy");
    const auto statuses = observer->Statuses();
    ASSERT_EQ(statuses.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(statuses[i], "upload -> d" + std::to_string(i % 3) + "\\f" + std::to_string(i) + ".txt");
    EXPECT_EQ(observer->Actions(), 20);
    EXPECT_EQ(observer->ProgressMax(), 19);
    EXPECT_EQ(observer->ProgressPosition(), 19);
    // Every further session logged in; the run's own session did not log in again.
    if (sessions == 1)
      EXPECT_EQ(server.Count("USER"), 4);  // after entries 5, 10, 15 and 20
    else
      EXPECT_GE(server.Count("USER"), sessions);

    // Downloads: what arrived, in list order; a file missing on the server is left out.
    std::filesystem::remove(server.Home() / "files" / Rel(3));
    const TXArray fetched = FtpDownloadList(*ftp, local / ("down" + std::to_string(sessions)), "/files", 5, files);
    TXArray expected;
    for (int i = 0; i < 20; ++i)
      if (i != 3 && i != 7 && i != 12) expected.push_back(files[i]);
    EXPECT_EQ(fetched, expected);
    EXPECT_EQ(ReadFile(local / ("down" + std::to_string(sessions)) / Rel(19)), "u9xy");
    FtpDisconnect(*ftp);
    std::filesystem::remove_all(server.Home() / "files");
    MakeLocal(0);
  }
}

TEST_F(TransferSessionsTest, RenamesAndDeletionsSpreadToo) {
  MakeLocal(0);
  for (int i = 0; i < 12; ++i) WriteFile(server.Home() / "stage" / Rel(i), "s");
  Connect(4);
  const TXArray files = Names(12);
  FtpMoveList(*ftp, "/stage", "/files", 5, files);
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(std::filesystem::exists(server.Home() / "files" / Rel(i))) << i;
  EXPECT_EQ(observer->Actions(), 12);
  FtpDeleteList(*ftp, "/files", 5, files);
  for (int i = 0; i < 12; ++i) EXPECT_FALSE(std::filesystem::exists(server.Home() / "files" / Rel(i))) << i;
  EXPECT_EQ(server.Count("DELE"), 12);
  EXPECT_EQ(server.Count("RNTO"), 12);
}

TEST_F(TransferSessionsTest, AServerThatLimitsSessionsIsUsedSilently) {
  // Two sessions per user: the run's own and one more; one: the run's own alone.
  for (int limit : {2, 1}) {
    SCOPED_TRACE(limit);
    MakeLocal(15);
    server.SetRules(R"({"max_sessions":)" + std::to_string(limit) + "}");
    Connect(4);
    EXPECT_TRUE(FtpUploadList(*ftp, local / "up", "/files", 4, Names(15)).empty());
    for (int i = 0; i < 15; ++i) EXPECT_TRUE(std::filesystem::exists(server.Home() / "files" / Rel(i))) << i;
    for (const std::string& s : observer->Statuses()) EXPECT_EQ(s.rfind("upload -> ", 0), 0u) << s;
    EXPECT_EQ(sleeps.load(), 0);
    FtpDisconnect(*ftp);
    std::filesystem::remove_all(server.Home() / "files");
  }
}

// A session's next login is prepared while it works. A server that refuses it (one session per
// user) leaves the usual re-login in its place, and that session prepares no further one.
TEST_F(TransferSessionsTest, APreparedLoginTheServerRefusesLeavesTheUsualOne) {
  MakeLocal(0);
  for (int i = 0; i < 7; ++i) WriteFile(server.Home() / "files" / Rel(i), "d" + std::to_string(i) + "xy");
  server.SetRules(R"({"max_sessions":1})");
  Connect(1);
  const TXArray files = Names(7);
  EXPECT_EQ(FtpDownloadList(*ftp, local / "down", "/files", 3, files), files);
  EXPECT_EQ(ReadFile(local / "down" / Rel(6)), "d6xy");
  EXPECT_EQ(sleeps.load(), 0);
  // The retrieves went 3, 3 and 1 over three connections; the refused one carried none.
  std::vector<int> retrieves;
  int empty = 0;
  for (const auto& connection : server.ByConnection()) {
    const auto n = std::count_if(connection.begin(), connection.end(),
                                 [](const std::string& l) { return l.rfind("RETR", 0) == 0; });
    if (n == 0)
      ++empty;
    else
      retrieves.push_back(static_cast<int>(n));
  }
  EXPECT_EQ(retrieves, (std::vector<int>{3, 3, 1}));
  EXPECT_EQ(empty, 1);
  EXPECT_EQ(server.Count("USER"), 3);  // the refused prepared login, then two plain re-logins
}

// A stop reaches a prepared login that the server never answers: the re-login waiting for it
// ends at once instead of after the reply time limit.
TEST_F(TransferSessionsTest, AStopReachesALoginPreparedAhead) {
  MakeLocal(0);
  for (int i = 0; i < 6; ++i) WriteFile(server.Home() / "files" / Rel(i), "d");
  Connect(1, 60000);
  server.SetRules(R"({"rules":[{"cmd":"AUTH","action":"ignore"}]})");
  std::thread stopper([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ftp->Interrupt();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(FtpDownloadList(*ftp, local / "down", "/files", 3, Names(6)), RunStopped);
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(server.Count("RETR"), 3);  // the re-login after the third file waited for it
}

TEST_F(TransferSessionsTest, AStopEndsEverySessionAtOnce) {
  MakeLocal(12);
  // Stores never answered: every session waits for a reply when the stop comes.
  server.SetRules(R"({"rules":[{"cmd":"STOR","action":"ignore"}]})");
  Connect(3, 60000);
  std::thread stopper([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ftp->Interrupt();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(FtpUploadList(*ftp, local / "up", "/files", 30, Names(12)), RunStopped);
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // The list returned only after all of its sessions ended; the waiting stores were all sent.
  EXPECT_GE(server.Count("STOR"), 3);
}

TEST_F(TransferSessionsTest, AnAbortOfOneSessionEndsTheOthers) {
  MakeLocal(12);
  // One file's store always loses the connection (six sends, then the abort); another's is never
  // answered, so only the abort can end the session that sent it.
  server.SetRules(R"({"rules":[{"cmd":"STOR","arg":"f4.txt","action":"drop"},
                               {"cmd":"STOR","arg":"f1.txt","action":"ignore"}]})");
  Connect(3, 60000);
  const auto start = std::chrono::steady_clock::now();
  try {
    FtpUploadList(*ftp, local / "up", "/files", 30, Names(12));
    FAIL() << "no abort";
  } catch (const RunAborted& e) {
    EXPECT_STREQ(e.what(), "session to server broken stop sync");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(sleeps.load(), 5);
}

TEST(TransferSessionsProftpd, ParallelListsUnderTlsWithAClientLimit) {
  if (!test::ProftpdServer::Available()) GTEST_SKIP() << "needs root and ProFTPD";
  // ProFTPD's own limit of clients per user: the run's session and one more.
  test::ProftpdOptions options;
  for (int limit : {0, 2}) {
    SCOPED_TRACE(limit);
    options.maxClientsPerUser = limit;
    test::ProftpdServer server(options);
    test::TempDir local;
    NullObserver quiet;
    FtpSession ftp(quiet, StopToken{}, [](int) {});
    ftp.SetTimeouts(10000, 5000);
    ftp.SetTransferSessions(4);
    ASSERT_TRUE(FtpConnect(ftp, server.Host(), server.Port(), "tester", "secret"));
    TXArray files;
    for (int i = 0; i < 40; ++i) {
      WriteFile(local / "up" / Rel(i), std::string(4, static_cast<char>('a' + i % 26)));
      files.push_back(Entry("d" + std::to_string(i % 3) + "\\f" + std::to_string(i) + ".txt"));
    }
    FtpMkd(ftp, "/stage");
    FtpMkd(ftp, "/files");
    FtpMkdList(ftp, "/stage", 50, {"d0\\", "d1\\", "d2\\"});
    FtpMkdList(ftp, "/files", 50, {"d0\\", "d1\\", "d2\\"});
    EXPECT_TRUE(FtpUploadList(ftp, local / "up", "/stage", 30, files).empty());
    FtpMoveList(ftp, "/stage", "/files", 50, files);
    EXPECT_EQ(FtpDownloadList(ftp, local / "down", "/files", 30, files), files);
    for (int i = 0; i < 40; ++i)
      ASSERT_EQ(ReadFile(local / "down" / Rel(i)), std::string(4, static_cast<char>('a' + i % 26)));
    FtpDeleteList(ftp, "/files", 50, files);
    EXPECT_FALSE(std::filesystem::exists(server.Home() / "files" / Rel(0)));
    FtpDisconnect(ftp);
    if (HasFailure()) std::cerr << server.Logs();
  }
}

TEST(TransferSessionsProftpd, LongStretchesOfRenamesAndDeletionsOverTls) {
  if (!test::ProftpdServer::Available()) GTEST_SKIP() << "needs root and ProFTPD";
  // Stretches of 50 renames (several kilobytes of commands) on one session and on three.
  for (int sessions : {1, 3}) {
    SCOPED_TRACE(sessions);
    test::ProftpdServer server;
    NullObserver quiet;
    FtpSession ftp(quiet, StopToken{}, [](int) {});
    ftp.SetTimeouts(10000, 5000);
    ftp.SetTransferSessions(sessions);
    ASSERT_TRUE(FtpConnect(ftp, server.Host(), server.Port(), "tester", "secret"));
    TXArray files;
    for (int i = 0; i < 130; ++i) {
      WriteFile(server.Home() / "stage" / Rel(i), "s");
      files.push_back(Entry("d" + std::to_string(i % 3) + "\\f" + std::to_string(i) + ".txt"));
    }
    FtpMkd(ftp, "/files");
    FtpMkdList(ftp, "/files", 50, {"d0\\", "d1\\", "d2\\"});
    EXPECT_EQ(FtpMoveList(ftp, "/stage", "/files", 50, files), files);
    for (int i = 0; i < 130; ++i)
      ASSERT_TRUE(std::filesystem::exists(server.Home() / "files" / Rel(i))) << i;
    EXPECT_EQ(FtpDeleteList(ftp, "/files", 50, files), files);
    EXPECT_FALSE(std::filesystem::exists(server.Home() / "files" / Rel(129)));
    FtpDisconnect(ftp);
    if (HasFailure()) std::cerr << server.Logs();
  }
}

}  // namespace
}  // namespace bsync
