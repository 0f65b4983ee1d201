// Remote operations against the scriptable server: the retry rule, reply codes, wire order of
// commands, re-login intervals, quota checks, layout and version-marker cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "inventory/list_archive.h"
#include "platform/datetime.h"
#include "remote/remote_layout.h"
#include "remote/remote_lists.h"
#include "remote/scripted_server.h"
#include "support/temp_dir.h"

namespace bsync {
namespace {

using test::ReadFile;
using test::WriteFile;

// Fixture: each test gets its own scripted server, a local temp folder, an observer that records
// statuses and progress, and a session whose sleep hook only records the requested pause in
// `sleeps`. That lets the retry delays be checked without the test waiting.
class ScriptedTest : public ::testing::Test {
 protected:
  // The fixture logs in first and clears the transcript after. The set-up's own USER/PASS
  // therefore never show in a test's counts, and Logins() counts only the logins made by the code
  // under test.
  void SetUp() override {
    ftp.SetTimeouts(5000, 5000);
    ASSERT_TRUE(FtpConnect(ftp, "127.0.0.1", server.Port(), "tester", "secret"));
    server.ClearTranscript();
  }

  // Each login sends one USER, so this is the number of logins since the last ClearTranscript.
  int Logins() const { return server.Count("USER"); }
  // "a\b.txt" -> a file entry of that name with a size field in megabytes.
  static std::string Entry(const std::string& rel, const char* mb = "0,001") {
    return rel + ";01.01.2012 10:00:00;01.01.2012 10:00:00;" + mb + ";";
  }
  // Matches whole transcript lines exactly, looking only at commands received since the last
  // clear.
  bool Has(const std::string& line) const {
    auto t = server.Transcript();
    return std::find(t.begin(), t.end(), line) != t.end();
  }

  // Members are built in declaration order, so `observer` and `sleeps` already exist when `ftp` is
  // constructed with them and with the lambda that writes into `sleeps`.
  test::ScriptedServer server;
  test::TempDir local;
  RecordingObserver observer;
  std::vector<int> sleeps;
  FtpSession ftp{observer, StopToken{}, [this](int ms) { sleeps.push_back(ms); }};
};

// One single operation, the command verb it sends first, and how to make it succeed.
struct RetryCase {
  // Shown by SCOPED_TRACE, so a failure names the operation.
  const char* label;
  // Target of the drop rule, and the verb counted afterwards; "exists" and "mdtm" both use MDTM.
  const char* verb;
  const char* abortMessage;
  // Puts in place what the operation needs, on the server's home or in the local folder, before
  // the rules are set.
  std::function<void(test::ScriptedServer&, const std::filesystem::path&)> prepare;
  // Returns true when the operation reports success; each case reduces its own result type to a
  // bool.
  std::function<bool(FtpSession&, const std::filesystem::path&)> run;
};

// Builds one case per single remote operation. All share the session abort message except "get",
// whose abort names the connection instead.
std::vector<RetryCase> RetryCases() {
  // Remote file for the operations that need an existing "/f.txt".
  auto file = [](test::ScriptedServer& s, const std::filesystem::path&) {
    WriteFile(s.Home() / "f.txt", "abc");
  };
  auto none = [](test::ScriptedServer&, const std::filesystem::path&) {};
  const char* session = "session to server broken stop sync";
  return {
      {"mkd", "MKD", session, none, [](FtpSession& f, auto&) { return FtpMkd(f, "/d"); }},
      {"rmd", "RMD", session,
       [](test::ScriptedServer& s, auto&) { std::filesystem::create_directory(s.Home() / "d"); },
       [](FtpSession& f, auto&) { return FtpRmd(f, "/d"); }},
      {"dele", "DELE", session, file, [](FtpSession& f, auto&) { return FtpDelete(f, "/f.txt"); }},
      {"rename", "RNTO", session, file,
       [](FtpSession& f, auto&) { return FtpRename(f, "/f.txt", "/g.txt"); }},
      {"mdtm", "MDTM", session, file,
       [](FtpSession& f, auto&) { return FtpMdtm(f, "/f.txt") != MdtmDefaultTime(); }},
      {"exists", "MDTM", session, file,
       [](FtpSession& f, auto&) { return FtpExists(f, "/f.txt"); }},
      {"mfmt", "MFMT", session, file,
       [](FtpSession& f, auto&) { return FtpMfmt(f, "/f.txt", EncodeDateTime({2012, 3, 7})); }},
      {"put", "STOR", session,
       [](test::ScriptedServer&, const std::filesystem::path& l) { WriteFile(l / "up.txt", "x"); },
       [](FtpSession& f, const std::filesystem::path& l) {
         // Only kPutStored counts as success; kPutNotStored and kPutServerFull make the case fail.
         return FtpPutFile(f, l, "", "up.txt") == kPutStored;
       }},
      {"get", "RETR", "connection to server broken stop sync", file,
       [](FtpSession& f, const std::filesystem::path& l) {
         return FtpGetFile(f, l, "", "f.txt");
       }},
  };
}

// Six lost replies trace as send 1 lost, pause, login, send 2, and so on, until send 6 is lost.
// The sixth loss aborts without a further pause or login: 6 sends, 5 pauses of 1000 ms, 5 logins.
TEST_F(ScriptedTest, SixLostRepliesPauseFiveTimesLogInFiveTimesThenAbort) {
  for (const RetryCase& c : RetryCases()) {
    SCOPED_TRACE(c.label);
    c.prepare(server, local.path());
    // For MKD this gives {"rules":[{"cmd":"MKD","action":"drop","times":6}]}. SetRules wraps it
    // with a new generation, so the server's counters start at zero.
    server.SetRules(std::string(R"({"rules":[{"cmd":")") + c.verb +
                    R"(","action":"drop","times":6}]})");
    // Cleared after prepare and rules, so the counts cover only the run itself.
    server.ClearTranscript();
    sleeps.clear();
    try {
      c.run(ftp, local.path());
      // Reached only if run returns instead of throwing.
      ADD_FAILURE() << "no abort";
    } catch (const RunAborted& e) {
      EXPECT_EQ(std::string(e.what()), c.abortMessage);
    }
    EXPECT_EQ(server.Count(c.verb), 6);
    EXPECT_EQ(sleeps, std::vector<int>(5, 1000));
    EXPECT_EQ(Logins(), 5);
    // The rules are emptied and the session logs in again, so the next case starts on a logged-in
    // session with no leftover drops.
    server.SetRules("{}");
    ftp.Client().Login();
  }
}

// One loss fewer than the abort case: the sixth send is answered, the run succeeds, and there are
// still six sends, five pauses and five logins. Only the number of pauses is checked here.
TEST_F(ScriptedTest, AReplyOnTheSixthSendSucceeds) {
  for (const RetryCase& c : RetryCases()) {
    SCOPED_TRACE(c.label);
    c.prepare(server, local.path());
    server.SetRules(std::string(R"({"rules":[{"cmd":")") + c.verb +
                    R"(","action":"drop","times":5}]})");
    server.ClearTranscript();
    sleeps.clear();
    EXPECT_TRUE(c.run(ftp, local.path()));
    EXPECT_EQ(server.Count(c.verb), 6);
    EXPECT_EQ(sleeps.size(), 5u);
    EXPECT_EQ(Logins(), 5);
    server.SetRules("{}");
  }
}

TEST_F(ScriptedTest, ConnectGivesUpAfterSixFailedLogins) {
  // A second session is used because the fixture's session is already logged in. Its sleep hook
  // feeds the same `sleeps` vector.
  FtpSession other(observer, StopToken{}, [this](int ms) { sleeps.push_back(ms); });
  try {
    FtpConnect(other, "127.0.0.1", server.Port(), "tester", "wrong");
    FAIL() << "no abort";
  } catch (const RunAborted& e) {
    EXPECT_STREQ(e.what(), "connection to server failed");
  }
  // Six password attempts, with five one-second pauses between them, before the connect gives up.
  EXPECT_EQ(server.Count("PASS"), 6);
  EXPECT_EQ(sleeps, std::vector<int>(5, 1000));
}

struct MkdCase {
  // The whole reply line the server sends for MKD.
  const char* reply;
  bool success;
};

// Every reply is final and is never retried. 257 and 550 count as made, 521 and 553 do not. The
// backslash path goes out as "/files/a/b/", with the trailing slash kept.
TEST_F(ScriptedTest, MkdReplyCodesAreJudgedWithoutRetry) {
  for (const MkdCase& c : {MkdCase{"257 created", true}, MkdCase{"550 exists", true},
                           MkdCase{"521 exists", false}, MkdCase{"553 not allowed", false}}) {
    SCOPED_TRACE(c.reply);
    server.SetRules(std::string(R"({"rules":[{"cmd":"MKD","action":"reply","reply":")") +
                    c.reply + R"("}]})");
    server.ClearTranscript();
    EXPECT_EQ(FtpMkd(ftp, "/files/a\\b\\"), c.success);
    // Exactly one MKD since the clear, which proves no resend.
    EXPECT_EQ(server.Transcript(), std::vector<std::string>{"MKD /files/a/b/"});
  }
  EXPECT_TRUE(sleeps.empty());
}

// With no rules, the server refuses each missing path. Each operation sends once with no pause,
// and the rename's transcript shows both RNFR and RNTO.
TEST_F(ScriptedTest, RefusedRmdDeleteAndRenameFailOnceWithoutRetry) {
  EXPECT_FALSE(FtpRmd(ftp, "/missing"));
  EXPECT_FALSE(FtpDelete(ftp, "/missing.txt"));
  EXPECT_FALSE(FtpRename(ftp, "/missing.txt", "/other.txt"));
  // Commands() drops the login and transfer set-up verbs, leaving only the operations themselves.
  EXPECT_EQ(server.Commands(),
            (std::vector<std::string>{"RMD /missing", "DELE /missing.txt", "RNFR /missing.txt",
                                      "RNTO /other.txt"}));
  EXPECT_TRUE(sleeps.empty());
}

TEST_F(ScriptedTest, RenameReplacesAnExistingTarget) {
  WriteFile(server.Home() / "a.txt", "new");
  WriteFile(server.Home() / "b.txt", "old");
  // The existing "/b.txt" does not make the rename fail; its content is replaced by a.txt's.
  EXPECT_TRUE(FtpRename(ftp, "/a.txt", "/b.txt"));
  EXPECT_EQ(ReadFile(server.Home() / "b.txt"), "new");
}

TEST_F(ScriptedTest, MdtmDefaultAndFraction) {
  // A missing file yields the MdtmDefaultTime() value, and FtpExists reports false for it.
  EXPECT_EQ(FtpMdtm(ftp, "/missing"), MdtmDefaultTime());
  EXPECT_FALSE(FtpExists(ftp, "/missing"));
  // No "times" is given, so every MDTM gets this reply, including the one for "/x", which does not
  // exist on disk.
  server.SetRules(R"({"rules":[{"cmd":"MDTM","action":"reply","reply":"213 20120102030405.123"}]})");
  DateTimeParts p = DecodeDateTime(FtpMdtm(ftp, "/x"));
  EXPECT_EQ(p.year, 2012);
  EXPECT_EQ(p.day, 2);
  EXPECT_EQ(p.second, 5);
  // The ".123" fraction of the reply is dropped: milliseconds come back as 0.
  EXPECT_EQ(p.millisecond, 0);
}

TEST_F(ScriptedTest, MfmtSendsFourteenDigitsAndSetsTheTime) {
  WriteFile(server.Home() / "f.dflsync", "x");
  DateTimeParts p;
  p.year = 2012, p.month = 3, p.day = 7, p.hour = 14, p.minute = 5, p.second = 9;
  EXPECT_TRUE(FtpMfmt(ftp, "/f.dflsync", EncodeDateTime(p)));
  // 2012-03-07 14:05:09 goes out as the fourteen digits "20120307140509", followed by the path.
  EXPECT_TRUE(Has("MFMT 20120307140509 /f.dflsync"));
  // pyftpdlib reports times in UTC unless told otherwise; both ends agree on the clock.
  DateTimeParts back = DecodeDateTime(FtpMdtm(ftp, "/f.dflsync"));
  EXPECT_EQ(back.minute, 5);
  EXPECT_EQ(back.second, 9);
}

TEST_F(ScriptedTest, RefusedDownloadLeavesAnEmptyFileThatALaterOneOverwrites) {
  WriteFile(local / "sub/f.txt", "stale");
  // The server has no "sub/f.txt", so the download fails. The name "sub\\f.txt" maps to the
  // subfolder on both sides.
  EXPECT_FALSE(FtpGetFile(ftp, local.path(), "", "sub\\f.txt"));
  EXPECT_TRUE(std::filesystem::exists(local / "sub/f.txt"));
  // The stale local content is gone: the failed fetch leaves the file present but empty.
  EXPECT_EQ(ReadFile(local / "sub/f.txt"), "");
  WriteFile(server.Home() / "sub/f.txt", "fresh");
  EXPECT_TRUE(FtpGetFile(ftp, local.path(), "", "sub\\f.txt"));
  EXPECT_EQ(ReadFile(local / "sub/f.txt"), "fresh");
}

TEST_F(ScriptedTest, MissingLocalFileIsNotStoredAndSendsNothing) {
  // The local file is missing, so the result is kPutNotStored and not a failure of the server.
  EXPECT_EQ(FtpPutFile(ftp, local.path(), "/files", "nothere.txt"), kPutNotStored);
  // Nothing at all is sent, not even TYPE or ALLO, since Transcript() is unfiltered.
  EXPECT_TRUE(server.Transcript().empty());
}

TEST_F(ScriptedTest, NamesThatLeaveTheLocalFolderAreRefused) {
  WriteFile(server.Home() / "evil.txt", "x");
  // "..\\evil.txt" resolves outside local/in. It is refused before any command, and nothing is
  // written into the parent folder.
  EXPECT_FALSE(FtpGetFile(ftp, local.path() / "in", "", "..\\evil.txt"));
  EXPECT_FALSE(std::filesystem::exists(local / "evil.txt"));
  EXPECT_TRUE(server.Transcript().empty());
}

TEST_F(ScriptedTest, StoreRefusedWith552ReturnsServerFull) {
  WriteFile(local / "big.bin", std::string(1000, 'x'));
  server.SetRules(R"({"rules":[{"cmd":"STOR","action":"reply","reply":"552 quota exceeded"}]})");
  // A 552 reply to STOR maps to kPutServerFull, with a single STOR and no retry.
  EXPECT_EQ(FtpPutFile(ftp, local.path(), "", "big.bin"), kPutServerFull);
  EXPECT_EQ(server.Count("STOR"), 1);
  // The upload announces the file's byte count first: 1000 bytes for the 1000 'x' characters.
  EXPECT_TRUE(Has("ALLO 1000"));
}

TEST_F(ScriptedTest, UploadListChecksTheQuotaBeforeSending) {
  // used 100, limit 200: 80 MB may be sent (exactly limit - used - 20), 80.001 may not.
  server.SetRules(R"({"quota":["211-quota","   Uploaded Mb:\t \t100.00/200.00","211 end"]})");
  std::filesystem::create_directories(server.Home() / "files");
  WriteFile(local / "a.txt", "a");
  WriteFile(local / "b.txt", "b");
  TXArray fits{Entry("a.txt", "40"), Entry("b.txt", "40")};
  // 40 + 40 = 80 MB is within the 80 MB allowed, so both files are stored and none is returned.
  EXPECT_TRUE(FtpUploadList(ftp, local.path(), "/files", 30, fits).empty());
  EXPECT_EQ(server.Count("STOR"), 2);

  server.ClearTranscript();
  TXArray tooBig{Entry("a.txt", "40"), Entry("b.txt", "40,001")};
  try {
    // 40 + 40,001 = 80.001 MB exceeds 80, so the run aborts before any STOR.
    FtpUploadList(ftp, local.path(), "/files", 30, tooBig);
    FAIL() << "no abort";
  } catch (const RunAborted& e) {
    EXPECT_STREQ(e.what(), "ERROR: syncdata need too much space -> stop sync process");
  }
  EXPECT_EQ(server.Count("STOR"), 0);
  EXPECT_TRUE(Has("site quota"));
}

TEST_F(ScriptedTest, UploadListWithoutQuotaReportStillStopsOn552) {
  std::filesystem::create_directories(server.Home() / "files");
  WriteFile(local / "a.txt", "a");
  WriteFile(local / "b.txt", "b");
  // With no quota rule, no quota reply is scripted. "skip":1 lets the first STOR through and
  // answers the second with 552.
  server.SetRules(
      R"({"rules":[{"cmd":"STOR","action":"reply","reply":"552 full","skip":1}]})");
  try {
    // The 99999 MB size does not stop the run up front. The run stops only on the 552, so c.txt is
    // never tried and there are 2 STORs.
    FtpUploadList(ftp, local.path(), "/files", 30,
                  {Entry("a.txt", "99999"), Entry("b.txt"), Entry("c.txt")});
    FAIL() << "no abort";
  } catch (const RunAborted& e) {
    EXPECT_STREQ(e.what(), "ERROR: syncdata need too much space -> stop sync process");
  }
  EXPECT_EQ(server.Count("STOR"), 2);
  // The file stored before the 552 stays on the server.
  EXPECT_TRUE(std::filesystem::exists(server.Home() / "files/a.txt"));
}

TEST_F(ScriptedTest, UploadListReturnsWhatWasNotStoredAndShowsProgress) {
  std::filesystem::create_directories(server.Home() / "files/deep");
  WriteFile(local / "deep/a.txt", "a");
  WriteFile(local / "c.txt", "c");
  const std::string longName = "deep\\" + std::string(40, 'n') + ".txt";
  TXArray files{Entry("deep\\a.txt"), Entry(longName), Entry("c.txt")};
  // The returned list holds only the entry that was not stored. The long name has no local file.
  TXArray failed = FtpUploadList(ftp, local.path(), "/files", 30, files);
  EXPECT_EQ(failed, TXArray{Entry(longName)});
  EXPECT_EQ(ReadFile(server.Home() / "files/deep/a.txt"), "a");
  EXPECT_EQ(ReadFile(server.Home() / "files/c.txt"), "c");
  auto statuses = observer.Statuses();
  ASSERT_EQ(statuses.size(), 3u);
  EXPECT_EQ(statuses[0], "upload -> deep\\a.txt");
  EXPECT_EQ(statuses[1].rfind("upload -> ", 0), 0u);
  // The long name is 5 + 40 + 4 = 49 characters, and its status shows only 33 of them after the
  // prefix.
  EXPECT_EQ(statuses[1].size(), std::string("upload -> ").size() + 33);
  EXPECT_EQ(observer.ProgressMax(), 2);
  EXPECT_EQ(observer.ProgressPosition(), 2);
  EXPECT_EQ(observer.Actions(), 3);
}

TEST_F(ScriptedTest, DownloadListFetchesIntoFoldersWithStatus) {
  WriteFile(server.Home() / "files/x/y.txt", "y");
  WriteFile(server.Home() / "files/z.txt", "z");
  // Entries are relative to "/files". Backslash names become subfolders under the stage folder,
  // which the call creates.
  FtpDownloadList(ftp, local.path() / "stage", "/files", 30, {Entry("x\\y.txt"), Entry("z.txt")});
  EXPECT_EQ(ReadFile(local / "stage/x/y.txt"), "y");
  EXPECT_EQ(ReadFile(local / "stage/z.txt"), "z");
  // One status per entry, in list order, with the backslash form of the name.
  EXPECT_EQ(observer.Statuses(),
            (std::vector<std::string>{"download -> x\\y.txt", "download -> z.txt"}));
}

struct ReloginCase {
  const char* label;
  // Runs one list operation over the given entries, in a local folder where needed.
  std::function<void(FtpSession&, const TXArray&, const std::filesystem::path&)> run;
  // Whether the previous connection is closed with QUIT before each fresh login.
  bool withQuit;
};

TEST_F(ScriptedTest, ListsLogInAgainAfterEveryNthEntry) {
  TXArray dirs, files;
  // 65 entries each; folder entries end in a backslash. None of the files exist, yet every verb is
  // still sent except for uploads.
  for (int i = 0; i < 65; ++i) {
    dirs.push_back("d" + std::to_string(i) + "\\");
    files.push_back(Entry("f" + std::to_string(i) + ".txt"));
  }
  const ReloginCase cases[] = {
      {"mkd", [&](FtpSession& f, auto&, auto&) { FtpMkdList(f, "/m", 30, dirs); }, true},
      {"rmd", [&](FtpSession& f, auto&, auto&) { FtpRmdList(f, "/m", 30, dirs); }, false},
      {"delete", [&](FtpSession& f, const TXArray& l, auto&) { FtpDeleteList(f, "/m", 30, l); },
       false},
      {"move", [&](FtpSession& f, const TXArray& l, auto&) { FtpMoveList(f, "/a", "/b", 30, l); },
       false},
      {"download",
       [&](FtpSession& f, const TXArray& l, const std::filesystem::path& p) {
         FtpDownloadList(f, p, "/m", 30, l);
       },
       false},
      {"upload",
       [&](FtpSession& f, const TXArray& l, const std::filesystem::path& p) {
         FtpUploadList(f, p, "/m", 30, l);
       },
       false},
  };
  for (const ReloginCase& c : cases) {
    SCOPED_TRACE(c.label);
    server.ClearTranscript();
    c.run(ftp, files, local.path());
    // Fresh logins after entries 30 and 60, not after 65: each connection carries 30
    // operations, the last one the rest (a login may be prepared while the one before works).
    std::vector<int> opsPerConnection;
    // ByConnection groups the sessions file's lines by the id before their first space, in order
    // of first appearance.
    for (const auto& connection : server.ByConnection()) {
      int ops = 0;
      for (const std::string& line : connection) {
        std::string verb = line.substr(0, line.find(' '));
        if (verb == "MKD" || verb == "RMD" || verb == "DELE" || verb == "RNTO" ||
            verb == "RETR" || verb == "STOR")
          ++ops;
      }
      opsPerConnection.push_back(ops);
    }
    // Uploads of missing local files send nothing, so count entries there instead.
    if (std::string(c.label) != "upload") {
      // 65 entries with n = 30 split as 30 + 30 + 5.
      EXPECT_EQ(opsPerConnection, (std::vector<int>{30, 30, 5}));
    }
    // Two logins: after entries 30 and 60, none after the last.
    EXPECT_EQ(Logins(), 2);
    // Only the MKD list closes connections with QUIT, once per fresh login.
    EXPECT_EQ(server.Count("QUIT"), c.withQuit ? 2 : 0);
    if (c.withQuit) {
      const auto t = server.Transcript();
      for (size_t i = 1; i < t.size(); ++i) {
        // Wherever a login starts with AUTH TLS, the command just before it must be the QUIT of
        // the old connection.
        if (t[i] == "AUTH TLS") {
          EXPECT_EQ(t[i - 1], "QUIT");
        }
      }
    }
  }
}

// A flight of renames whose replies are lost after the server carried them out: every rename
// of the flight is settled by looking at the server, none is counted as refused because its
// resend finds the source gone.
TEST_F(ScriptedTest, RenamesOfAFlightWhoseRepliesWereLostCountWhenTheServerMovedThem) {
  TXArray files;
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
    WriteFile(server.Home() / "stage" / name, name);
    files.push_back(Entry(name));
  }
  std::filesystem::create_directories(server.Home() / "files");
  // Only RNFR of b.txt loses its replies, once: the server carries out the move, but the client
  // does not hear it.
  server.SetRules(R"({"rules": [{"cmd": "RNFR", "arg": "b.txt", "action": "lose_replies",
                                  "times": 1}]})");
  // n = 50 exceeds the four entries, so no re-login happens inside the flight.
  const TXArray moved = FtpMoveList(ftp, "/stage", "/files", 50, files);
  EXPECT_EQ(moved, files);
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"})
    EXPECT_EQ(ReadFile(server.Home() / "files" / name), name);
}

TEST_F(ScriptedTest, RmdListRemovesDeepestFirstWithTrailingSlash) {
  std::filesystem::create_directories(server.Home() / "files/a/b");
  FtpRmdList(ftp, "/files", 50, {"a\\", "a\\b\\"});
  EXPECT_EQ(server.Commands(), (std::vector<std::string>{"RMD /files/a/b/", "RMD /files/a/"}));
  EXPECT_FALSE(std::filesystem::exists(server.Home() / "files/a"));
}

TEST_F(ScriptedTest, MkdListSendsEntriesInOrderWithTrailingSlash) {
  std::filesystem::create_directories(server.Home() / "files");
  // Sent in the given order, which puts the parent before the child.
  FtpMkdList(ftp, "/files", 50, {"Photos\\", "Photos\\2011\\"});
  EXPECT_EQ(server.Commands(),
            (std::vector<std::string>{"MKD /files/Photos/", "MKD /files/Photos/2011/"}));
  EXPECT_TRUE(std::filesystem::is_directory(server.Home() / "files/Photos/2011"));
}

// A "550" below a folder the server refused means the parent is missing, not that the folder
// exists: neither counts as made.
TEST_F(ScriptedTest, MkdListCountsNoFolderBelowARefusedOne) {
  std::filesystem::create_directories(server.Home() / "files");
  // Only "/files/a/" gets the 451. "a\\b\\" then meets a missing parent, and the server refuses
  // it.
  server.SetRules(R"({"rules":[{"cmd":"MKD","arg":"/files/a/","action":"reply",
                      "reply":"451 Local error in processing."}]})");
  // The return holds the folders made: only "c\\".
  EXPECT_EQ(FtpMkdList(ftp, "/files", 50, {"a\\", "a\\b\\", "c\\"}), TXArray{"c\\"});
  EXPECT_FALSE(std::filesystem::exists(server.Home() / "files/a"));
}

TEST_F(ScriptedTest, DeleteTreeOrderAndLeavesTheFolder) {
  WriteFile(server.Home() / "tmp/c/f.txt", "x");
  std::filesystem::create_directories(server.Home() / "tmp/c/sub");
  // With n = 50 and a start count of 0, the count after DELE and RMD is 2, and it is returned.
  EXPECT_EQ(FtpDeleteTree(ftp, "/tmp/c", 50, 0), 2);
  // Each folder is listed before its content goes. Files are deleted first, then the subfolder is
  // listed and removed; the root itself is never removed.
  EXPECT_EQ(server.Commands(), (std::vector<std::string>{"LIST /tmp/c", "DELE /tmp/c/f.txt",
                                                          "LIST /tmp/c/sub", "RMD /tmp/c/sub"}));
  EXPECT_TRUE(std::filesystem::is_directory(server.Home() / "tmp/c"));
  EXPECT_TRUE(std::filesystem::is_empty(server.Home() / "tmp/c"));
}

TEST_F(ScriptedTest, DeleteTreeCarriesTheCounterThroughTheRecursion) {
  // Three files in a subfolder plus the subfolder itself: with n = 2 and one operation already
  // counted, logins follow the 1st and 3rd operation of the tree, and one operation is left.
  for (const char* f : {"s/1", "s/2", "s/3"}) WriteFile(server.Home() / "t" / f, "x");
  // Counting from 1 with n = 2: op 1 reaches 2, login and reset to 0; op 2 gives 1; op 3 reaches
  // 2, login and reset; op 4 gives 1, which is returned.
  EXPECT_EQ(FtpDeleteTree(ftp, "/t", 2, 1), 1);
  EXPECT_EQ(Logins(), 2);
  EXPECT_TRUE(std::filesystem::is_empty(server.Home() / "t"));
}

TEST_F(ScriptedTest, DeleteTreeAbortsAfterSixFailedListings) {
  // No "times" is given, so every LIST is refused with 450.
  server.SetRules(R"({"rules":[{"cmd":"LIST","action":"reply","reply":"450 no"}]})");
  try {
    FtpDeleteTree(ftp, "/tmp/x", 50, 0);
    FAIL() << "no abort";
  } catch (const RunAborted& e) {
    EXPECT_STREQ(e.what(), "session to server broken stop sync");
  }
  // Six listings and then the abort, with no pauses: a refused listing is not treated like a lost
  // reply.
  EXPECT_EQ(server.Count("LIST"), 6);
  EXPECT_TRUE(sleeps.empty());
}

TEST_F(ScriptedTest, EnsureLayoutOnAFreshAccount) {
  WriteFile(local / "o.dflsync", "old");
  EXPECT_TRUE(FtpEnsureLayout(ftp, local.path()));
  // The local last list is dropped, since the account is fresh.
  EXPECT_FALSE(std::filesystem::exists(local / "o.dflsync"));
  EXPECT_TRUE(std::filesystem::is_directory(server.Home() / "tmp"));
  EXPECT_TRUE(std::filesystem::is_directory(server.Home() / "files"));
  // The list the server now holds is the same as the one left in the local folder.
  EXPECT_EQ(ReadFile(server.Home() / "f.dflsync"), ReadFile(local / "f.dflsync"));
}

// The last lists are dropped only for a fresh account: a list without "/f.dflsyncback" beside
// it that no client published (empty), and that stays so for a moment (a recovery shows the
// list without its token for as long as the server takes for two commands).
TEST_F(ScriptedTest, EnsureLayoutOnAnExistingAccount) {
  test::TempDir work;
  // Archives with no entries and with one entry, taken as exact bytes for the server's list.
  WriteListArchive(work / "empty", {}, {});
  WriteListArchive(work / "full", {}, {"a.txt;01.01.2012 10:00:00;01.01.2012 10:00:00;0,001;"});
  const std::string empty = ReadFile(work / "empty"), full = ReadFile(work / "full");
  const struct {
    const char* label;
    std::string archive;  // the list's content; empty: none
    bool backup;
    const char* rules;
    bool keepsLast;
  } cases[] = {
      {"fresh account's empty list", empty, false, "{}", false},
      {"a list a client published without the token beside it", full, false, "{}", true},
      {"a list seen without its token while a recovery takes the lock", empty, true,
       R"({"rules": [{"cmd": "MDTM", "arg": "/f.dflsyncback", "action": "reply",
                      "reply": "550 No such file.", "times": 1}]})",
       true},
      {"lock taken", "", true, "{}", true},
      {"both", full, true, "{}", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case starts from a home holding only the two folders, plus whatever the case adds.
    std::filesystem::remove_all(server.Home());
    std::filesystem::create_directories(server.Home() / "tmp");
    std::filesystem::create_directories(server.Home() / "files");
    if (!c.archive.empty()) WriteFile(server.Home() / "f.dflsync", c.archive);
    if (c.backup) WriteFile(server.Home() / "f.dflsyncback", "server");
    // Two local last-list files, kept or dropped together according to keepsLast.
    WriteFile(local / "o.dflsync", "old");
    WriteFile(local / "p.dflsync", "placed");
    server.SetRules(c.rules);
    server.ClearTranscript();
    EXPECT_TRUE(FtpEnsureLayout(ftp, local.path()));
    EXPECT_EQ(std::filesystem::exists(local / "o.dflsync"), c.keepsLast);
    EXPECT_EQ(std::filesystem::exists(local / "p.dflsync"), c.keepsLast);
    // In no case is a list uploaded, and an existing server list stays byte for byte.
    EXPECT_EQ(server.Count("STOR"), 0);
    if (!c.archive.empty()) {
      EXPECT_EQ(ReadFile(server.Home() / "f.dflsync"), c.archive);
    }
  }
}

TEST_F(ScriptedTest, EnsureLayoutFailsWhenAFolderIsRefused) {
  // "skip":1 lets "MKD /tmp" pass and refuses "MKD /files" with 521, so the layout fails.
  server.SetRules(R"({"rules":[{"cmd":"MKD","action":"reply","reply":"521 no","skip":1}]})");
  EXPECT_FALSE(FtpEnsureLayout(ftp, local.path()));
  // The list's and the token's state are asked along with the folders, and then not used.
  EXPECT_EQ(server.Commands(), (std::vector<std::string>{"MKD /tmp", "MKD /files",
                                                         "MDTM /f.dflsync", "MDTM /f.dflsyncback"}));
}

TEST_F(ScriptedTest, EnsureLayoutRetriesThePairAndKeepsTheMarks) {
  // "MKD /files" lost once: both commands go again; "/tmp" answered 550 the second time.
  server.SetRules(R"({"rules":[{"cmd":"MKD","action":"drop","skip":1,"times":1}]})");
  EXPECT_TRUE(FtpEnsureLayout(ftp, local.path()));
  EXPECT_EQ(server.Count("MKD"), 4);
  EXPECT_EQ(sleeps, std::vector<int>{1000});
  // Every MKD is dropped now, so the pair's retries run out and the run aborts.
  server.SetRules(R"({"rules":[{"cmd":"MKD","action":"drop"}]})");
  try {
    FtpEnsureLayout(ftp, local.path());
    FAIL() << "no abort";
  } catch (const RunAborted& e) {
    EXPECT_STREQ(e.what(), "session to server broken stop sync");
  }
}

struct VersionCase {
  const char* label;
  // Exact content written to version.sync before the run.
  const char* marker;  // nullptr: no marker on the server
  const char* abortMessage;
  // Exact content expected in version.sync after the check.
  const char* markerAfter;
  // Number of RETR of the marker expected; each one after the first follows a pause.
  int fetches;
};

// Client version 55. Older or unreadable markers become 55, the same one stays, a newer one
// aborts, and a missing one is fetched six times before being written.
TEST_F(ScriptedTest, VersionMarkerCases) {
  const std::string cuid = "1234567890123456789";
  const VersionCase cases[] = {
      {"older", "54\r\n", nullptr, "55\r\n", 1},
      {"same", "55\r\n", nullptr, "55\r\n", 1},
      {"newer", "56\r\n", "ERROR: your client ist to old please update", "56\r\n", 1},
      {"not a number", "abc\r\n", nullptr, "55\r\n", 1},
      {"missing", nullptr, nullptr, "55\r\n", 6},
  };
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(server.Home() / "version.sync");
    if (c.marker) WriteFile(server.Home() / "version.sync", c.marker);
    server.ClearTranscript();
    sleeps.clear();
    try {
      FtpVersionCheck(ftp, local.path(), "", 55, cuid);
      EXPECT_EQ(c.abortMessage, nullptr);
    } catch (const RunAborted& e) {
      ASSERT_NE(c.abortMessage, nullptr);
      EXPECT_STREQ(e.what(), c.abortMessage);
    }
    EXPECT_EQ(ReadFile(server.Home() / "version.sync"), c.markerAfter);
    EXPECT_EQ(server.Count("RETR"), c.fetches);
    EXPECT_EQ(sleeps.size(), static_cast<size_t>(c.fetches - 1));
    for (int ms : sleeps) {
      // Each pause between fetches of a missing marker lies between 1000 and 2000 ms.
      EXPECT_GE(ms, 1000);
      EXPECT_LE(ms, 2000);
    }
    // A write happens exactly when the marker ends as "55\r\n" and did not already read so.
    bool writes = std::string(c.markerAfter) == "55\r\n" && std::string(c.label) != "same";
    // The new marker goes up under a name prefixed with the client id, then is renamed into place.
    EXPECT_EQ(Has("STOR /" + cuid + "version.sync"), writes);
    EXPECT_EQ(Has("RNTO /version.sync"), writes);
  }
}

TEST_F(ScriptedTest, VersionMarkerThatCannotBeRenamedEndsTheRun) {
  // Every RNTO is refused, so the rewrite of the older marker cannot complete.
  server.SetRules(R"({"rules":[{"cmd":"RNTO","action":"reply","reply":"553 no"}]})");
  WriteFile(server.Home() / "version.sync", "54\r\n");
  try {
    FtpVersionCheck(ftp, local.path(), "", 55, "42");
    FAIL() << "no abort";
  } catch (const RunAborted& e) {
    EXPECT_STREQ(e.what(), "ERROR: can not set version -> stop sync");
  }
}

TEST_F(ScriptedTest, ServerTimeSendsOneStoreOneMdtmOneDelete) {
  TDateTime before = NowLocal();
  TDateTime t = FtpServerTime(ftp, local.path(), "777");
  // The probe file is named from the id passed in: "tc.777", stored, asked for its time, then
  // deleted.
  EXPECT_EQ(server.Commands(),
            (std::vector<std::string>{"STOR /tc.777", "MDTM /tc.777", "DELE /tc.777"}));
  EXPECT_NE(t, MdtmDefaultTime());
  // The server's clock (UTC here) is within a day of ours.
  EXPECT_LT(std::abs(t - before), 1.0);
  EXPECT_FALSE(std::filesystem::exists(server.Home() / "tc.777"));
}

TEST_F(ScriptedTest, InterruptWakesABlockedCommandAtOnce) {
  server.SetRules(R"({"rules":[{"cmd":"MKD","action":"ignore"}]})");
  // Long timeouts, so only the interrupt can end the ignored MKD quickly.
  ftp.SetTimeouts(60000, 60000);
  std::thread stopper([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ftp.Interrupt();
  });
  auto start = std::chrono::steady_clock::now();
  // The interrupt surfaces as RunStopped and not as RunAborted.
  EXPECT_THROW(FtpMkd(ftp, "/x"), RunStopped);
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // After the interrupt, the session refuses to log in again.
  EXPECT_FALSE(ftp.Client().Login());
}

// A folder listing without end stops at the client's bound (256 MiB) as a broken connection,
// with the cause, instead of filling memory.
TEST_F(ScriptedTest, AListingWithoutEndFailsAtTheBound) {
  // "endless" keeps the listing going without end.
  server.SetRules(R"({"rules": [{"cmd": "LIST", "action": "endless"}]})");
  std::vector<FtpListEntry> entries;
  EXPECT_FALSE(ftp.Client().List("/", entries));
  // There is no reply code; the failure is the client's bound, reported as NetError::TooLarge.
  EXPECT_EQ(ftp.Client().ResultCode(), 0);
  EXPECT_EQ(ftp.Client().LastError(), NetError::TooLarge);
  EXPECT_NE(ftp.Client().ErrorDetail().find("listing longer than"), std::string::npos)
      << ftp.Client().ErrorDetail();
  // Nothing of the partial listing is handed back.
  EXPECT_TRUE(entries.empty());
}

TEST_F(ScriptedTest, AbortedRunBoundaryLogsOutAndShowsTheMessage) {
  try {
    // AbortRun throws RunAborted. FinishAbortedRun is the handler expected at the run's boundary.
    AbortRun(ftp, "session to server broken stop sync");
  } catch (const RunAborted& e) {
    FinishAbortedRun(ftp, e);
  }
  EXPECT_EQ(observer.Statuses().back(), "session to server broken stop sync");
  // The boundary sets progress to position -1 of max 1, shows the message as the last status, and
  // sends QUIT.
  EXPECT_EQ(observer.ProgressPosition(), -1);
  EXPECT_EQ(observer.ProgressMax(), 1);
  EXPECT_TRUE(Has("QUIT"));
}

}  // namespace
}  // namespace bsync
