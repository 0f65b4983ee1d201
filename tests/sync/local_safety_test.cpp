// Scenarios in which a run could lose a user's file: deletions read from times, edits made
// during a run, changes on both sides, mass deletions, links out of the sync folder, cut
// downloads and an unreadable settings file. Real clients against a real FTP server on loopback.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/ini_file.h"
#include "app/settings.h"
#include "remote/scripted_server.h"
#include "sync/sync_harness.h"

namespace bsync::test {
namespace {

namespace fs = std::filesystem;

const char kSuccess[] = "syncronistation successfull -> next sync in 15 minutes";

class LocalSafety : public ::testing::Test {
 protected:
  ScopedTimeZone zone{"UTC0"};
  ScriptedServer server;
  SyncClient a{{server.Port()}};
  SyncClient b{{server.Port()}};

  fs::path OnServer(const std::string& rel) const { return server.Home() / rel; }

  void ExpectFinished(SyncClient& c, SyncClient::StatusHook hook = {}) {
    const RunResult r = c.Sync(std::move(hook));
    ASSERT_EQ(r.outcome, RunOutcome::Finished) << r.message;
    ASSERT_EQ(c.Observer().Statuses().back(), kSuccess);
  }

  void SyncBoth() {
    ExpectFinished(a);
    ExpectFinished(b);
    ExpectFinished(a);
    ASSERT_EQ(a.Tree(), b.Tree());
  }

  std::vector<std::string> ServerListPaths() const {
    TXArray dirs, files;
    ReadServerArchive(OnServer("f.dflsync"), dirs, files);
    auto paths = PathsOf(files);
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  // The files of the sync folder whose name marks a conflict copy, with their content.
  static std::map<std::string, std::string> ConflictCopies(const SyncClient& c) {
    std::map<std::string, std::string> copies;
    for (const auto& [path, content] : c.Tree())
      if (path.find(" (conflict ") != std::string::npos) copies[path] = content;
    return copies;
  }
};

TEST_F(LocalSafety, ATimeZoneMoveDeletesNothing) {
  for (int i = 0; i < 3; ++i) a.Write("f" + std::to_string(i) + ".txt", "v" + std::to_string(i), 10);
  a.Write("d/g.txt", "g", 10);
  SyncBoth();
  const auto before = a.Tree();

  {
    // The laptop travels west: every local time reads an hour earlier than the lists recorded.
    ScopedTimeZone west("XXX+1");
    ExpectFinished(a);
    ExpectFinished(a);
  }
  EXPECT_EQ(a.Tree(), before);
  EXPECT_EQ(ServerListPaths(), (std::vector<std::string>{"d\\g.txt", "f0.txt", "f1.txt", "f2.txt"}));
  EXPECT_TRUE(fs::exists(OnServer("files/f0.txt")));
  ExpectFinished(b);
  EXPECT_EQ(b.Tree(), before);
}

TEST_F(LocalSafety, ARestoredOlderCopyBringsTheNewerBackAndIsKeptAsAConflictCopy) {
  a.Write("report.txt", "v1", 10);
  SyncBoth();
  b.Write("report.txt", "v2", 20);
  ExpectFinished(b);
  ExpectFinished(a);
  ASSERT_EQ(a.Read("report.txt"), "v2");

  // A backup tool puts the old version back with its old time.
  a.Write("report.txt", "v1", 10);
  ExpectFinished(a);
  EXPECT_EQ(a.Read("report.txt"), "v2");
  EXPECT_EQ(ReadFile(OnServer("files/report.txt")), "v2");
  const auto copies = ConflictCopies(a);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies.begin()->second, "v1");

  // The conflict copy travels like any new file; nothing is deleted anywhere.
  ExpectFinished(b);
  EXPECT_EQ(b.Read("report.txt"), "v2");
  EXPECT_EQ(ConflictCopies(b), copies);
  ExpectFinished(a);
  EXPECT_EQ(a.Tree(), b.Tree());
}

class MassDeletionStop : public LocalSafety {
 protected:
  // 40 files known to a, b and the server.
  void SetUp() override {
    for (int i = 0; i < 40; ++i) a.Write("m/f" + std::to_string(i) + ".txt", "x", 10);
    SyncBoth();
  }
  void RemoveFiles(SyncClient& c, int count) {
    for (int i = 0; i < count; ++i) c.Remove("m/f" + std::to_string(i) + ".txt");
  }
  void ExpectStopped(SyncClient& c, const std::string& message) {
    const std::string lastBefore = ReadFile(c.SettingsDir() / "o.dflsync");
    const std::string serverBefore = ReadFile(OnServer("f.dflsync"));
    const RunResult r = c.Sync();
    EXPECT_EQ(r.outcome, RunOutcome::Failed);
    EXPECT_EQ(r.message, message);
    EXPECT_EQ(c.Observer().Statuses().back(), message);
    EXPECT_EQ(ReadFile(c.SettingsDir() / "o.dflsync"), lastBefore);
    EXPECT_EQ(ReadFile(OnServer("f.dflsync")), serverBefore);
  }
};

TEST_F(MassDeletionStop, DeletingMoreThanHalfHereStopsBeforeTheServerLosesAnything) {
  RemoveFiles(a, 21);
  ExpectStopped(a, "ERROR: this run would delete 21 of 40 files -> stop sync");
  EXPECT_TRUE(fs::exists(OnServer("files/m/f0.txt")));

  a.Options().allowMassDelete = true;
  ExpectFinished(a);
  EXPECT_FALSE(fs::exists(OnServer("files/m/f0.txt")));
  EXPECT_EQ(ServerListPaths().size(), 19u);
}

TEST_F(MassDeletionStop, DeletingMoreThanHalfElsewhereStopsBeforeThisFolderLosesAnything) {
  RemoveFiles(b, 25);
  b.Options().allowMassDelete = true;
  ExpectFinished(b);
  ExpectStopped(a, "ERROR: this run would delete 25 of 40 files -> stop sync");
  EXPECT_TRUE(a.Exists("m/f0.txt"));

  // The settings key allows one run, and that run sets it back.
  IniFile(a.SettingsDir() / "bsc.ini").WriteString("sync", "allow_mass_delete", "1");
  ExpectFinished(a);
  EXPECT_FALSE(a.Exists("m/f0.txt"));
  EXPECT_EQ(IniFile(a.SettingsDir() / "bsc.ini").ReadString("sync", "allow_mass_delete", ""), "0");
}

TEST_F(MassDeletionStop, TwentyOrFewerGoAhead) {
  RemoveFiles(a, 20);
  ExpectFinished(a);
  EXPECT_EQ(ServerListPaths().size(), 20u);
}

TEST_F(LocalSafety, AnEmptiedSyncFolderNeverEmptiesTheAccount) {
  a.Write("x.txt", "x", 10);
  a.Write("y.txt", "y", 10);
  SyncBoth();
  // The folder is still there but holds nothing, as an unmounted drive's mount point would.
  for (const auto& e : fs::directory_iterator(a.SyncDir())) fs::remove_all(e.path());
  const RunResult r = a.Sync();
  EXPECT_EQ(r.outcome, RunOutcome::Failed);
  EXPECT_EQ(r.message, "ERROR: this run would delete 2 of 2 files -> stop sync");
  EXPECT_EQ(ReadFile(OnServer("files/x.txt")), "x");
  ExpectFinished(b);
  EXPECT_EQ(b.Read("y.txt"), "y");
}

}  // namespace
}  // namespace bsync::test
