// The folder watch on a real temporary tree.
#include "watch/folder_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "support/temp_dir.h"

namespace bsync {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::WriteFile;

// True when path is among the relative paths one Drain reported; the tests spell them with '/' and
// report a folder's removal by the folder's own name.
bool Has(const WatchChanges& changes, const std::string& path) {
  return std::find(changes.paths.begin(), changes.paths.end(), path) != changes.paths.end();
}

// The root is a subfolder of the temporary folder, so tests can move folders between it and the
// outside and can delete the root itself.
class FolderWatchTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path root = dir / "brindlesync";
  void SetUp() override { fs::create_directories(root); }
};

TEST_F(FolderWatchTest, AFolderMadeLaterIsWatchedWithEverythingBelowIt) {
  FolderWatch watch(root);
  ASSERT_TRUE(watch.Active());
  EXPECT_EQ(watch.Watched(), 1u);
  fs::create_directories(root / "a" / "b" / "c");
  const WatchChanges made = watch.Drain();
  EXPECT_TRUE(Has(made, "a"));
  // Root plus a, a/b and a/b/c: four watches, though only the top new folder "a" is reported.
  EXPECT_EQ(watch.Watched(), 4u);
  WriteFile(root / "a" / "b" / "c" / "deep.txt", "x");
  EXPECT_TRUE(Has(watch.Drain(), "a/b/c/deep.txt"));
}

TEST_F(FolderWatchTest, AFolderMovedInIsWatchedAndOneMovedOutOrDeletedIsDropped) {
  fs::create_directories(root / "kept");
  fs::create_directories(root / "gone" / "sub");
  FolderWatch watch(root);
  // Root, kept, gone and gone/sub.
  EXPECT_EQ(watch.Watched(), 4u);

  fs::create_directories(dir / "outside" / "inner");
  WriteFile(dir / "outside" / "inner" / "f.txt", "x");
  fs::rename(dir / "outside", root / "moved");
  EXPECT_TRUE(Has(watch.Drain(), "moved"));
  // Moving in adds moved and moved/inner to the four.
  EXPECT_EQ(watch.Watched(), 6u);
  WriteFile(root / "moved" / "inner" / "g.txt", "y");
  EXPECT_TRUE(Has(watch.Drain(), "moved/inner/g.txt"));

  fs::rename(root / "moved", dir / "away");
  EXPECT_TRUE(Has(watch.Drain(), "moved"));
  // Moving out gives back both watches below it, not just the top one.
  EXPECT_EQ(watch.Watched(), 4u);
  // What happens to it out there is none of the sync folder's business.
  WriteFile(dir / "away" / "inner" / "h.txt", "z");
  EXPECT_TRUE(watch.Drain().paths.empty());

  fs::remove_all(root / "gone");
  EXPECT_TRUE(Has(watch.Drain(), "gone"));
  // Deleting gone drops gone and gone/sub, leaving root and kept.
  EXPECT_EQ(watch.Watched(), 2u);

  // A folder renamed inside the tree is watched under its new name.
  fs::rename(root / "kept", root / "renamed");
  const WatchChanges renamed = watch.Drain();
  EXPECT_TRUE(Has(renamed, "kept"));
  EXPECT_TRUE(Has(renamed, "renamed"));
  // A rename reports both names but keeps the count: the watch follows the folder rather than
  // adding one.
  EXPECT_EQ(watch.Watched(), 2u);
  WriteFile(root / "renamed" / "f.txt", "x");
  EXPECT_TRUE(Has(watch.Drain(), "renamed/f.txt"));
}

TEST_F(FolderWatchTest, EachKindOfChangeIsReportedOncePerDrain) {
  WriteFile(root / "old.txt", "x");
  FolderWatch watch(root);
  WriteFile(root / "new.txt", "1");
  WriteFile(root / "new.txt", "22");
  fs::last_write_time(root / "old.txt", fs::file_time_type::clock::now() - std::chrono::hours(1));
  const WatchChanges changes = watch.Drain();
  // Two writes to one file still give one entry in one drain.
  EXPECT_EQ(std::count(changes.paths.begin(), changes.paths.end(), "new.txt"), 1);
  EXPECT_TRUE(Has(changes, "old.txt"));
  fs::rename(root / "old.txt", root / "older.txt");
  fs::remove(root / "new.txt");
  const WatchChanges more = watch.Drain();
  for (const char* path : {"old.txt", "older.txt", "new.txt"}) EXPECT_TRUE(Has(more, path)) << path;
  // Nothing happened since the last drain, so an empty list shows events are not carried over.
  EXPECT_TRUE(watch.Drain().paths.empty());
}

TEST_F(FolderWatchTest, TheSettingsFolderAndNamesTheScanSkipsAreNeverWatched) {
  // The settings folder should never lie inside the sync folder; if it does, the run's working
  // files there must not start runs.
  const fs::path settings = root / "bsc";
  fs::create_directories(settings / "tmp");
  fs::create_directories(root / ".git" / "objects");
  // The skip list may name a folder that does not exist; it only keeps the listed folders out.
  FolderWatch watch(root, {settings, dir / "elsewhere"});
  // Only the root: the settings folder and .git are skipped when the tree is first walked.
  EXPECT_EQ(watch.Watched(), 1u);
  WriteFile(settings / "f.dflsync", "list");
  WriteFile(settings / "tmp" / "download", "data");
  WriteFile(root / ".git" / "objects" / "x", "x");
  WriteFile(root / ".hidden", "x");
  WriteFile(root / "trailing.", "x");
  // A skipped name made later is not watched either, so the count stays at one below.
  fs::create_directories(root / ".cache" / "deep");
  EXPECT_TRUE(watch.Drain().paths.empty());
  EXPECT_EQ(watch.Watched(), 1u);
}

TEST_F(FolderWatchTest, ASyncFolderMadeAfterTheStartIsWatchedOnceAskedTo) {
  fs::remove(root);
  FolderWatch watch(root);
  // Active with nothing watched: a missing root is not a failure, and the watch waits for Rewatch.
  EXPECT_TRUE(watch.Active());
  EXPECT_EQ(watch.Watched(), 0u);
  fs::create_directories(root / "sub");
  watch.Rewatch();
  EXPECT_EQ(watch.Watched(), 2u);
  WriteFile(root / "sub" / "f.txt", "x");
  EXPECT_TRUE(Has(watch.Drain(), "sub/f.txt"));
  // Deleted as a whole: the watch says so and waits to be asked again.
  fs::remove_all(root);
  // The empty path stands for the root itself.
  EXPECT_TRUE(Has(watch.Drain(), ""));
  EXPECT_EQ(watch.Watched(), 0u);
}

// inotify_add_watch that fails as at fs.inotify.max_user_watches after limit watches.
FolderWatch::AddWatch LimitedTo(int limit) {
  return [limit, added = 0](int fd, const char* path, std::uint32_t mask) mutable {
    // added counts only watches the kernel granted, so failed adds do not use up the limit.
    if (added == limit) {
      errno = ENOSPC;
      return -1;
    }
    const int wd = ::inotify_add_watch(fd, path, mask);
    if (wd >= 0) ++added;
    return wd;
  };
}

TEST_F(FolderWatchTest, TheWatchLimitGivesEveryWatchBackAndIsReportedOnce) {
  struct LimitCase {
    const char* name;
    int limit;
    int foldersBefore;  // below the root, at the start
    int foldersAfter;   // made while watching
  };
  // At the start: root and d0 use both watches, d1 fails inside the constructor. As it grows: root
  // and d0 leave one, n0 takes it, n1 fails during Drain.
  const LimitCase cases[] = {
      {"at the start", 2, 3, 0},
      {"as the tree grows", 3, 1, 4},
  };
  for (const LimitCase& c : cases) {
    TempDir tree;
    for (int i = 0; i < c.foldersBefore; ++i)
      fs::create_directories(tree / ("d" + std::to_string(i)));
    // The folders made afterwards are created after the constructor has run, so only Drain meets
    // them.
    FolderWatch watch(tree.path(), {}, LimitedTo(c.limit));
    for (int i = 0; i < c.foldersAfter; ++i)
      fs::create_directories(tree / ("n" + std::to_string(i)));
    const WatchChanges first = watch.Drain();
    EXPECT_TRUE(first.limitReached) << c.name;
    EXPECT_FALSE(watch.Active()) << c.name;
    EXPECT_EQ(watch.Fd(), -1) << c.name;
    // On reaching the limit every watch is given back and the descriptor closed, not left half
    // watched.
    EXPECT_EQ(watch.Watched(), 0u) << c.name;
    fs::create_directories(tree / "later");
    const WatchChanges second = watch.Drain();
    // The limit is reported by the first drain only; later ones are empty and quiet.
    EXPECT_FALSE(second.limitReached) << c.name;
    EXPECT_TRUE(second.paths.empty()) << c.name;
  }
}

}  // namespace
}  // namespace bsync
