// Commands sent together against the scriptable server: the same commands in the same order and
// the same reply checks as one at a time, and a server that takes only one command at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "remote/ftp_session.h"
#include "remote/remote_lists.h"
#include "remote/scripted_server.h"
#include "support/temp_dir.h"

namespace bsync {
namespace {

using test::ReadFile;
using test::WriteFile;

// The transcript from the first line that starts with verb.
std::vector<std::string> From(const std::vector<std::string>& lines, const std::string& verb) {
  auto it = std::find_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.rfind(verb, 0) == 0; });
  return {it, lines.end()};
}

// Parameters: the server refuses commands sent together; it speaks TLS.
class PipeliningTest : public ::testing::TestWithParam<std::tuple<bool, bool>> {
 protected:
  void SetUp() override {
    refusing = std::get<0>(GetParam());
    if (refusing) server.SetRules(R"({"refuse_pipelining":true})");
    ftp.SetTimeouts(5000, 5000);
    ASSERT_TRUE(FtpConnect(ftp, "127.0.0.1", server.Port(), "tester", "secret"));
    ASSERT_EQ(ftp.Client().UsingTls(), std::get<1>(GetParam()));
    server.ClearTranscript();
  }

  bool refusing = false;
  test::ScriptedServer server{std::get<1>(GetParam())};
  test::TempDir local;
  RecordingObserver observer;
  FtpSession ftp{observer, StopToken{}, [](int) {}};
};

TEST_P(PipeliningTest, TransfersAndRenamesKeepTheirCommandsAndChecks) {
  // A refusing server was found out at login and is asked one command at a time.
  EXPECT_EQ(ftp.Client().Pipelining(), !refusing);
  WriteFile(local / "a.txt", "abc");
  ASSERT_EQ(FtpPutFile(ftp, local.path(), "", "a.txt"), kPutStored);
  EXPECT_EQ(ReadFile(server.Home() / "a.txt"), "abc");
  auto t = server.Transcript();
  ASSERT_GE(t.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(t.begin(), t.begin() + 4),
            (std::vector<std::string>{"EPSV 1", "TYPE I", "ALLO 3", "STOR /a.txt"}));

  server.ClearTranscript();
  ASSERT_TRUE(FtpGetFile(ftp, local / "down", "", "a.txt"));
  EXPECT_EQ(ReadFile(local / "down/a.txt"), "abc");
  EXPECT_EQ(server.Transcript(), (std::vector<std::string>{"EPSV 1", "TYPE I", "RETR /a.txt"}));

  // A refused RNFR still sends RNTO, and the rename fails; a good pair succeeds.
  server.ClearTranscript();
  EXPECT_FALSE(FtpRename(ftp, "/missing.txt", "/b.txt"));
  EXPECT_TRUE(FtpRename(ftp, "/a.txt", "/b.txt"));
  EXPECT_EQ(server.Transcript(),
            (std::vector<std::string>{"RNFR /missing.txt", "RNTO /b.txt", "RNFR /a.txt",
                                      "RNTO /b.txt"}));
  EXPECT_TRUE(std::filesystem::exists(server.Home() / "b.txt"));

  // A refused store and a refused retrieve fail at once, and the session goes on in step.
  server.SetRules(refusing ? R"({"refuse_pipelining":true,"rules":[{"cmd":"STOR","action":"reply","reply":"553 no"}]})"
                           : R"({"rules":[{"cmd":"STOR","action":"reply","reply":"553 no"}]})");
  EXPECT_EQ(FtpPutFile(ftp, local.path(), "", "a.txt"), kPutNotStored);
  EXPECT_FALSE(FtpGetFile(ftp, local / "down", "", "none.txt"));
  EXPECT_TRUE(FtpExists(ftp, "/b.txt"));
}

TEST_P(PipeliningTest, ASpaceRefusedAtAlloReportsAFullServerAndKeepsTheSessionInStep) {
  WriteFile(local / "big.bin", std::string(1000, 'x'));
  server.SetRules(refusing
                      ? R"({"refuse_pipelining":true,"rules":[{"cmd":"ALLO","action":"reply","reply":"552 no room"}]})"
                      : R"({"rules":[{"cmd":"ALLO","action":"reply","reply":"552 no room"}]})");
  EXPECT_EQ(FtpPutFile(ftp, local.path(), "", "big.bin"), kPutServerFull);
  // No data reached a stored file, and the next command gets its own reply.
  EXPECT_TRUE(!std::filesystem::exists(server.Home() / "big.bin") ||
              std::filesystem::file_size(server.Home() / "big.bin") == 0);
  EXPECT_TRUE(FtpMkd(ftp, "/after"));
  EXPECT_TRUE(std::filesystem::is_directory(server.Home() / "after"));
}

TEST_P(PipeliningTest, FolderListsGoTogetherAndRecoverALostConnection) {
  // The connection drops at the fourth MKD: the rest goes alone, through the retry rule.
  int sleeps = 0;
  FtpSession counted{observer, StopToken{}, [&](int) { ++sleeps; }};
  counted.SetTimeouts(5000, 5000);
  ASSERT_TRUE(FtpConnect(counted, "127.0.0.1", server.Port(), "tester", "secret"));
  server.SetRules(std::string(R"({)") + (refusing ? R"("refuse_pipelining":true,)" : "") +
                  R"("rules":[{"cmd":"MKD","arg":"d3","action":"drop","times":1}]})");
  std::filesystem::create_directories(server.Home() / "m");
  const TXArray dirs{"d0\\", "d0\\d1\\", "d2\\", "d3\\", "d3\\d4\\", "d5\\"};
  FtpMkdList(counted, "/m", 50, dirs);
  for (const char* d : {"d0/d1", "d2", "d3/d4", "d5"})
    EXPECT_TRUE(std::filesystem::is_directory(server.Home() / "m" / d)) << d;
  EXPECT_EQ(sleeps, 1);
  FtpRmdList(counted, "/m", 50, dirs);
  EXPECT_TRUE(std::filesystem::is_empty(server.Home() / "m"));
}

TEST_P(PipeliningTest, ListsOverSeveralSessionsOnEitherServer) {
  FtpSession parallel{observer, StopToken{}, [](int) {}};
  parallel.SetTimeouts(5000, 5000);
  parallel.SetTransferSessions(3);
  ASSERT_TRUE(FtpConnect(parallel, "127.0.0.1", server.Port(), "tester", "secret"));
  TXArray files;
  for (int i = 0; i < 9; ++i) {
    WriteFile(local / "up" / ("f" + std::to_string(i)), "x" + std::to_string(i));
    files.push_back("f" + std::to_string(i) + ";01.01.2012 10:00:00;01.01.2012 10:00:00;0,0000019073486328125;");
  }
  EXPECT_TRUE(FtpUploadList(parallel, local / "up", "", 30, files).empty());
  EXPECT_EQ(FtpDownloadList(parallel, local / "down", "", 30, files), files);
  EXPECT_EQ(ReadFile(local / "down/f8"), "x8");
  // Every session of a refusing server asked "TYPE I" again after its first one was refused.
  const auto t = From(server.Transcript(), "USER");
  const long logins = std::count_if(t.begin(), t.end(),
                                    [](const std::string& l) { return l.rfind("USER ", 0) == 0; });
  EXPECT_EQ(std::count(t.begin(), t.end(), "TYPE I"), 18 + logins * (refusing ? 2 : 1));
}

INSTANTIATE_TEST_SUITE_P(Server, PipeliningTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) ? "OneAtATime" : "Pipelining") +
                                  (std::get<1>(info.param) ? "Tls" : "Plain");
                         });

}  // namespace
}  // namespace bsync
