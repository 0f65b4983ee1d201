// A real run writes into a watched sync folder: its own writes need no further run, a change the
// user makes after the run's scan does.
#include <gtest/gtest.h>

#include <algorithm>

#include "sync/two_clients.h"
#include "watch/folder_watch.h"
#include "watch/unsynced_changes.h"

namespace bsync::test {
namespace {

namespace fs = std::filesystem;

bool Has(const std::vector<std::string>& paths, const std::string& path) {
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

class OwnWrites : public TwoClients {};

TEST_F(OwnWrites, ARunsDownloadsTrashMovesAndFoldersStartNoRunTheUsersLateChangeDoes) {
  a.Write("shared.txt", "v1", 10);
  a.Write("doomed.txt", "d", 10);
  SyncBoth();
  // b publishes new files in new folders, a changed file and a deletion.
  b.Write("new/deeper/fresh.txt", "n", 30);
  b.Write("shared.txt", "v2", 40);
  b.Remove("doomed.txt");
  ExpectFinished(b);

  FolderWatch watch(a.SyncDir(), {a.SettingsDir()});
  ExpectFinished(a, [&](const std::string& status, tsync&) {
    // The run has scanned and recorded what it agreed on: what the user writes now is the next
    // run's.
    if (status.rfind("syncronistation successfull", 0) == 0 && !a.Exists("late.txt"))
      a.Write("late.txt", "l", 50);
  });
  ASSERT_EQ(a.Read("new/deeper/fresh.txt"), "n");
  ASSERT_EQ(a.Read("shared.txt"), "v2");
  ASSERT_FALSE(a.Exists("doomed.txt"));

  const std::vector<std::string> seen = watch.Drain().paths;
  for (const char* path : {"new", "shared.txt", "doomed.txt", "late.txt"})
    EXPECT_TRUE(Has(seen, path)) << path;
  EXPECT_EQ(UnsyncedChanges(a.SyncDir(), a.SettingsDir(), seen),
            std::vector<std::string>{"late.txt"});
}

TEST_F(OwnWrites, WhatDiffersFromTheLastListsIsLeft) {
  a.Write("kept.txt", "k", 10);
  a.Write("sub/inner.txt", "i", 10);
  ExpectFinished(a);
  a.Write("kept.txt", "changed", 10);           // same time, another size
  a.Write("sub/inner.txt", "i", 99);            // same size, another time
  a.Write("added.txt", "a", 10);                // not recorded
  fs::create_directories(a.Path("folder"));     // not recorded
  a.Write(".hidden", "h", 10);                  // never listed
  const std::vector<std::string> paths = {"kept.txt", "sub/inner.txt", "added.txt", "folder",
                                          ".hidden", "sub", "missing.txt", ""};
  EXPECT_EQ(UnsyncedChanges(a.SyncDir(), a.SettingsDir(), paths),
            (std::vector<std::string>{"kept.txt", "sub/inner.txt", "added.txt", "folder", ""}));
  // A recorded file deleted, a recorded folder replaced by a file.
  fs::remove_all(a.Path("sub"));
  a.Write("sub", "now a file", 10);
  fs::remove(a.Path("kept.txt"));
  EXPECT_EQ(UnsyncedChanges(a.SyncDir(), a.SettingsDir(), {"kept.txt", "sub", "sub/inner.txt"}),
            (std::vector<std::string>{"kept.txt", "sub", "sub/inner.txt"}));
  // Without last lists every change stands.
  fs::remove(a.SettingsDir() / "o.dflsync");
  EXPECT_EQ(UnsyncedChanges(a.SyncDir(), a.SettingsDir(), {"added.txt"}),
            std::vector<std::string>{"added.txt"});
}

}  // namespace
}  // namespace bsync::test
