// Scenarios in which a run could lose a user's file: deletions read from times, edits made
// during a run, changes on both sides, mass deletions, links out of the sync folder, cut
// downloads and an unreadable settings file. Real clients against a real FTP server on loopback.
#include <gtest/gtest.h>

#include <algorithm>

#include "remote/scripted_server.h"
#include "settings/ini_file.h"
#include "settings/settings.h"
#include "support/unprivileged.h"
#include "sync/conflict_copy.h"
#include "sync/sync_harness.h"
#include "sync/trash.h"
#include "sync/two_clients.h"

namespace bsync::test {
namespace {

namespace fs = std::filesystem;

// Runs in UTC, so that the recorded times are the same whatever the machine's zone.
struct InUtc {
  ScopedTimeZone zone{"UTC0"};
};

class LocalSafety : private InUtc, public TwoClients {
 protected:
  // The paths of the server list, sorted.
  std::vector<std::string> ServerListPaths() const {
    auto paths = TwoClients::ServerListPaths();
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

TEST_F(LocalSafety, AnUnreadableSettingsFileEndsTheRunAndIsNeverRewritten) {
  a.Write("f.txt", "f", 10);
  ExpectFinished(a);
  const fs::path ini = a.SettingsDir() / "bsc.ini";
  const std::string stored = ReadFile(ini);
  ChownForChild(a.SettingsDir().parent_path());
  fs::permissions(ini, fs::perms::none);
  const int result = RunUnprivileged([&] {
    const RunResult r = a.Sync();
    return r.outcome == RunOutcome::Failed &&
                   r.message.rfind("ERROR: cannot read the settings file", 0) == 0 &&
                   a.Observer().Statuses().back() == r.message
               ? 0
               : 1;
  });
  EXPECT_EQ(result, 0);
  fs::permissions(ini, fs::perms::owner_read);
  EXPECT_EQ(ReadFile(ini), stored);
  EXPECT_TRUE(fs::exists(a.SettingsDir() / "o.dflsync"));
}

TEST_F(LocalSafety, AChangeOnBothSidesKeepsTheLosingVersionAsAConflictCopy) {
  a.Write("f.txt", "base", 10);
  a.Write("g.txt", "base", 10);
  SyncBoth();

  a.Write("f.txt", "A", 20);
  b.Write("f.txt", "B", 30);  // later: wins over a's, which b has to fetch to keep
  a.Write("g.txt", "A", 40);  // later: wins over b's, which b keeps before the download
  b.Write("g.txt", "B", 35);
  ExpectFinished(a);
  ExpectFinished(b);
  ExpectFinished(a);
  ExpectFinished(b);
  EXPECT_EQ(a.Read("f.txt"), "B");
  EXPECT_EQ(a.Read("g.txt"), "A");
  EXPECT_EQ(a.Tree(), b.Tree());
  std::vector<std::string> kept;
  for (const auto& [path, content] : ConflictCopies(a)) kept.push_back(path.substr(0, 1) + content);
  std::sort(kept.begin(), kept.end());
  ASSERT_EQ(kept, (std::vector<std::string>{"fA", "gB"}));
  // Named after the file, the time and this computer.
  const std::string name = ConflictCopies(a).begin()->first;
  EXPECT_EQ(name.rfind("f (conflict 20", 0), 0u) << name;
  EXPECT_NE(name.find(" " + ComputerLabel() + ").txt"), std::string::npos) << name;

  // A conflict copy changed on both sides makes no further copy: the later one wins.
  const std::string copy = ConflictCopies(a).begin()->first;
  a.Write(copy, "A2", 100);
  b.Write(copy, "B2", 110);
  ExpectFinished(a);
  ExpectFinished(b);
  ExpectFinished(a);
  EXPECT_EQ(a.Read(copy), "B2");
  EXPECT_EQ(ConflictCopies(a).size(), 2u);
  EXPECT_EQ(a.Tree(), b.Tree());
}

TEST_F(LocalSafety, ReplacedAndDeletedFilesGoToTheTrash) {
  a.Write("changed.txt", "v1", 10);
  a.Write("deleted.txt", "d", 10);
  a.Write("d/touched.txt", "same", 10);
  SyncBoth();
  b.Write("changed.txt", "v2", 20);
  b.Remove("deleted.txt");
  b.Write("d/touched.txt", "same", 30);  // a newer time, the same content
  ExpectFinished(b);
  // A day folder older than 30 days is pruned by the next run; a younger one stays.
  const fs::path trash = a.SettingsDir() / "trash";
  WriteFile(trash / "2000-01-01/old.txt", "old");
  const std::string today = DayFolderName(NowLocal());
  const std::string recent = DayFolderName(NowLocal() - 29);
  WriteFile(trash / recent / "recent.txt", "recent");
  ExpectFinished(a);

  EXPECT_EQ(a.Read("changed.txt"), "v2");
  EXPECT_FALSE(a.Exists("deleted.txt"));
  EXPECT_EQ(ReadFile(trash / today / "changed.txt"), "v1");
  EXPECT_EQ(ReadFile(trash / today / "deleted.txt"), "d");
  EXPECT_FALSE(fs::exists(trash / today / "d"));  // equal content is not kept
  EXPECT_FALSE(fs::exists(trash / "2000-01-01"));
  EXPECT_TRUE(fs::exists(trash / recent / "recent.txt"));
  EXPECT_TRUE(ConflictCopies(a).empty());

  // The same path on the same day again: the earlier version stays.
  b.Write("changed.txt", "v3", 40);
  ExpectFinished(b);
  ExpectFinished(a);
  EXPECT_EQ(ReadFile(trash / today / "changed.txt"), "v1");
  EXPECT_EQ(ReadFile(trash / (today + " 2") / "changed.txt"), "v2");
}

TEST_F(LocalSafety, AFileSavedDuringTheRunIsNeitherReplacedNorDeleted) {
  a.Write("f.txt", "base", 10);
  a.Write("g.txt", "base", 10);
  SyncBoth();
  b.Write("f.txt", "from b", 20);
  b.Remove("g.txt");
  ExpectFinished(b);

  // The user saves both files while a's run has its download staged and its deletions decided.
  bool saved = false;
  ExpectFinished(a, [&](const std::string& status, tsync&) {
    if (status == "start afterload procedures" && !saved) {
      a.Write("f.txt", "saved during the run", 100);
      saved = true;
    }
    if (status == "delete local files and dirs") a.Write("g.txt", "saved too", 100);
  });
  EXPECT_EQ(a.Read("f.txt"), "saved during the run");
  EXPECT_EQ(a.Read("g.txt"), "saved too");
  const auto copies = ConflictCopies(a);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies.begin()->second, "from b");
  // The saves reach the server with this run, the conflict copy with the next one.
  EXPECT_EQ(ReadFile(OnServer("files/f.txt")), "saved during the run");
  EXPECT_EQ(ReadFile(OnServer("files/g.txt")), "saved too");
  ExpectFinished(a);
  ExpectFinished(b);
  EXPECT_EQ(a.Tree(), b.Tree());
}

TEST_F(LocalSafety, DownloadsAndDeletionsNeverFollowALinkOutOfTheSyncFolder) {
  TempDir outside;
  a.Write("out/x.txt", "x", 10);
  a.Write("d/f.txt", "f", 10);
  ExpectFinished(a);
  // b has a link where a has the folder "out": the download must not land in the link's target.
  fs::create_directories(b.SyncDir());
  fs::create_directory_symlink(outside.path(), b.Path("out"));
  ExpectFinished(b);
  EXPECT_FALSE(fs::exists(outside / "x.txt"));
  EXPECT_TRUE(b.Exists("d/f.txt"));
  ExpectFinished(a);

  // a's folder d becomes a link to a folder holding the same file just as the run deletes what
  // b deleted: the file outside stays.
  b.Remove("d/f.txt");
  ExpectFinished(b);
  WriteFile(outside / "f.txt", "f");
  ExpectFinished(a, [&](const std::string& status, tsync&) {
    if (status != "delete local files and dirs") return;
    SetFileTimes(outside / "f.txt", At(10), At(10));
    fs::remove_all(a.Path("d"));
    fs::create_directory_symlink(outside.path(), a.Path("d"));
  });
  EXPECT_EQ(ReadFile(outside / "f.txt"), "f");
}

TEST_F(LocalSafety, ADownloadCutShortNeverCountsAsDone) {
  a.Write("f.txt", "v1", 10);
  SyncBoth();
  a.Write("f.txt", "the complete second version", 20);
  ExpectFinished(a);
  // The transfer ends well but brings fewer bytes than the list entry says.
  const std::string full = ReadFile(OnServer("files/f.txt"));
  WriteFile(OnServer("files/f.txt"), full.substr(0, 7));
  ExpectFinished(b);
  EXPECT_EQ(b.Read("f.txt"), "v1");
  EXPECT_FALSE(fs::exists(b.SettingsDir() / "trash"));

  WriteFile(OnServer("files/f.txt"), full);
  ExpectFinished(b);
  EXPECT_EQ(b.Read("f.txt"), full);
}

}  // namespace
}  // namespace bsync::test
