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

TEST_P(PipeliningTest, ALoginGoesInOneFlightOrOneCommandAtATime) {
  ASSERT_TRUE(FtpRelogin(ftp));
  const bool tls = std::get<1>(GetParam());
  std::vector<std::string> flight{"USER tester", "PASS secret"};
  if (tls) flight.insert(flight.end(), {"PBSZ 0", "PROT P"});
  flight.push_back("TYPE I");
  // The same lines, whether in one flight or (a refusing server, found out at the first login)
  // one at a time.
  EXPECT_EQ(From(server.Transcript(), "USER"), flight);
  EXPECT_EQ(ftp.Client().Pipelining(), !refusing);
  // A server that refuses is found out at the password and asked again, one at a time.
  test::ScriptedServer fresh{tls};
  fresh.SetRules(refusing ? R"({"refuse_pipelining":true})" : "{}");
  FtpSession other{observer, StopToken{}, [](int) {}};
  other.SetTimeouts(5000, 5000);
  ASSERT_TRUE(FtpConnect(other, "127.0.0.1", fresh.Port(), "tester", "secret"));
  EXPECT_EQ(other.Client().Pipelining(), !refusing);
  const auto first = From(fresh.Transcript(), "USER");
  if (refusing) {
    std::vector<std::string> again = flight;
    again.insert(again.end(), flight.begin() + 1, flight.end());
    EXPECT_EQ(first, again);
  } else {
    EXPECT_EQ(first, flight);
  }
  EXPECT_TRUE(FtpMkd(other, "/works"));
}

// Queries asked with a login travel in its flight and their replies are handed over once; a
// login that is not answered in step (a server that takes one command at a time, found out at
// this login or before) hands over none, and the caller asks itself.
TEST_P(PipeliningTest, QueriesAskedWithALoginTravelInItsFlight) {
  WriteFile(server.Home() / "here.txt", "h");
  const std::vector<std::string> queries = {"SIZE /here.txt", "MDTM /gone.txt"};
  for (const bool fresh : {false, true}) {
    SCOPED_TRACE(fresh);
    FtpSession other{observer, StopToken{}, [](int) {}};
    other.SetTimeouts(5000, 5000);
    FtpSession& session = fresh ? other : ftp;  // fresh: the server is not known yet
    server.ClearTranscript();
    session.Client().AskWithNextLogin(queries);
    ASSERT_TRUE(fresh ? FtpConnect(session, "127.0.0.1", server.Port(), "tester", "secret")
                      : FtpRelogin(session));
    const auto replies = session.Client().TakeLoginReplies();
    const auto sent = From(server.Transcript(), "USER");
    if (refusing) {
      // A server not known yet got them with the flight it refused; their answers count for
      // nothing.
      EXPECT_TRUE(replies.empty());
      if (!fresh) {
        EXPECT_EQ(std::count(sent.begin(), sent.end(), queries[0]), 0);
      }
    } else {
      ASSERT_EQ(replies.size(), 2u);
      EXPECT_EQ(replies[0].first, 213);
      EXPECT_EQ(replies[0].second, "213 1");
      EXPECT_EQ(replies[1].first, 550);
      ASSERT_GE(sent.size(), 2u);
      EXPECT_EQ(std::vector<std::string>(sent.end() - 2, sent.end()), queries);
    }
    EXPECT_TRUE(session.Client().TakeLoginReplies().empty());  // taken once
    // The next login sends them no more.
    server.ClearTranscript();
    ASSERT_TRUE(FtpRelogin(session));
    const auto again = server.Transcript();
    EXPECT_EQ(std::count(again.begin(), again.end(), queries[0]), 0);
    EXPECT_TRUE(FtpMkd(session, fresh ? "/fresh" : "/known"));
  }
}

TEST_P(PipeliningTest, ACommandSentLaterGoesWithTheNextOneOrTheLogout) {
  std::filesystem::create_directories(server.Home() / "gone1");
  std::filesystem::create_directories(server.Home() / "gone2");
  WriteFile(server.Home() / "here.txt", "h");
  FtpRmdLater(ftp, "/gone1");
  // The next command reads its own reply, not the removal's.
  EXPECT_EQ(FtpFileState(ftp, "/here.txt"), RemoteFileState::Present);
  EXPECT_FALSE(std::filesystem::exists(server.Home() / "gone1"));
  FtpRmdLater(ftp, "/gone2");
  FtpDisconnect(ftp);
  EXPECT_FALSE(std::filesystem::exists(server.Home() / "gone2"));
  EXPECT_EQ(server.Transcript(),
            (std::vector<std::string>{"RMD /gone1", "MDTM /here.txt", "RMD /gone2", "QUIT"}));
}

TEST_P(PipeliningTest, ADownloadListPreparesEachNextTransferWithoutAnExtraCommand) {
  TXArray files;
  std::vector<std::string> expected;
  for (int i = 0; i < 5; ++i) {
    WriteFile(server.Home() / ("g" + std::to_string(i)), "y" + std::to_string(i));
    files.push_back("g" + std::to_string(i) + ";01.01.2012 10:00:00;01.01.2012 10:00:00;0,0000019073486328125;");
    expected.insert(expected.end(), {"EPSV 1", "TYPE I", "RETR /g" + std::to_string(i)});
  }
  // A refused file in the middle, and a re-login after the third: the same commands as one by
  // one, and every file that exists arrives.
  server.SetRules(std::string(R"({)") + (refusing ? R"("refuse_pipelining":true,)" : "") +
                  R"("rules":[{"cmd":"RETR","arg":"g1","action":"reply","reply":"550 no"}]})");
  const TXArray fetched = FtpDownloadList(ftp, local / "down", "", 3, files);
  EXPECT_EQ(fetched, (TXArray{files[0], files[2], files[3], files[4]}));
  EXPECT_EQ(ReadFile(local / "down/g4"), "y4");
  // The re-login is prepared on a second connection while the transfers go on, so its own
  // "TYPE I" may come anywhere among them: the transfers' commands are compared without it.
  std::vector<std::string> sent;
  int types = 0;
  for (const std::string& line : server.Transcript()) {
    if (line.rfind("TYPE I", 0) == 0) ++types;
    if (line.rfind("EPSV", 0) == 0 || line.rfind("RETR", 0) == 0) sent.push_back(line);
  }
  std::vector<std::string> transfers;
  for (const std::string& line : expected)
    if (line != "TYPE I") transfers.push_back(line);
  EXPECT_EQ(sent, transfers);
  EXPECT_EQ(types, 5 + 1);  // one per transfer, one for the re-login
}

TEST_P(PipeliningTest, RenamesAndDeletionsGoInStretchesAndRecoverALostConnection) {
  int sleeps = 0;
  FtpSession counted{observer, StopToken{}, [&](int) { ++sleeps; }};
  counted.SetTimeouts(5000, 5000);
  ASSERT_TRUE(FtpConnect(counted, "127.0.0.1", server.Port(), "tester", "secret"));
  TXArray files;
  for (int i = 0; i < 12; ++i) {
    WriteFile(server.Home() / "stage" / ("h" + std::to_string(i)), "z");
    files.push_back("h" + std::to_string(i) + ";01.01.2012 10:00:00;01.01.2012 10:00:00;0,00000095367431640625;");
  }
  std::filesystem::create_directories(server.Home() / "files");
  // The connection drops at one rename in the middle of a stretch: that one and the rest of the
  // stretch go on through the retry rule.
  server.SetRules(std::string(R"({)") + (refusing ? R"("refuse_pipelining":true,)" : "") +
                  R"("rules":[{"cmd":"RNFR","arg":"h6","action":"drop","times":1}]})");
  server.ClearTranscript();
  EXPECT_EQ(FtpMoveList(counted, "/stage", "/files", 5, files), files);
  for (int i = 0; i < 12; ++i)
    EXPECT_TRUE(std::filesystem::exists(server.Home() / "files" / ("h" + std::to_string(i)))) << i;
  EXPECT_EQ(sleeps, 1);
  // Re-logins after every fifth rename, as one by one: after h4 and h9 (and the retry's own).
  EXPECT_EQ(server.Count("USER"), 3);
  EXPECT_EQ(FtpDeleteList(counted, "/files", 5, files), files);
  EXPECT_TRUE(std::filesystem::is_empty(server.Home() / "files"));
  EXPECT_EQ(server.Count("DELE"), 12);
}

INSTANTIATE_TEST_SUITE_P(Server, PipeliningTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) ? "OneAtATime" : "Pipelining") +
                                  (std::get<1>(info.param) ? "Tls" : "Plain");
                         });

}  // namespace
}  // namespace bsync
