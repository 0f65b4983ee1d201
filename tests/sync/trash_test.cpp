// The trash on real folders.
#include "sync/trash.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace bsync {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

class TrashTest : public ::testing::Test {
 protected:
  TempDir base;
  fs::path sync = base / "sync";
  Trash trash{base / "settings"};
  const TDateTime now = EncodeDateTime({2026, 12, 11, 14, 32, 0, 0});

  bool Take(const std::string& rel) {
    const auto at = OpenParentBelow(sync, rel, false);
    return at && trash.Take(*at, rel, now);
  }
};

TEST_F(TrashTest, TakesFilesByMovingAndKeepsEveryVersionOfADay) {
  WriteFile(sync / "d/f.txt", "one");
  ASSERT_TRUE(Take("d\\f.txt"));
  EXPECT_FALSE(fs::exists(sync / "d/f.txt"));
  WriteFile(sync / "d/f.txt", "two");
  ASSERT_TRUE(Take("d\\f.txt"));
  EXPECT_EQ(ReadFile(trash.Folder() / "2026-12-11/d/f.txt"), "one");
  EXPECT_EQ(ReadFile(trash.Folder() / "2026-12-11 2/d/f.txt"), "two");
  EXPECT_EQ(trash.List(), (std::vector<std::string>{"2026-12-11 2/d/f.txt", "2026-12-11/d/f.txt"}));
  EXPECT_FALSE(Take("d\\absent.txt"));
}

// A path whose kind changed: the file x went to the trash, and later a file inside the folder x
// goes there too (and the reverse); each takes the next day folder where the first one is in
// the way.
TEST_F(TrashTest, APathThatChangedItsKindGoesToTheNextDayFolder) {
  WriteFile(sync / "x", "file x");
  ASSERT_TRUE(Take("x"));
  WriteFile(sync / "x/in.txt", "in x");
  ASSERT_TRUE(Take("x\\in.txt"));
  fs::remove(sync / "x");
  WriteFile(sync / "x", "file again");
  ASSERT_TRUE(Take("x"));
  EXPECT_EQ(trash.List(), (std::vector<std::string>{"2026-12-11 2/x/in.txt", "2026-12-11 3/x",
                                                    "2026-12-11/x"}));
}

// A link in the sync folder goes to the trash as the link: it is listed by its own place in the
// trash, never by where it points, and comes back by that name as the same link.
TEST_F(TrashTest, ALinkIsListedAndRestoredAsItselfNeverFollowed) {
  WriteFile(base / "outside/secret.txt", "secret");
  fs::create_directories(sync / "d");
  fs::create_symlink(base / "outside/secret.txt", sync / "d/link");
  ASSERT_TRUE(Take("d\\link"));
  EXPECT_EQ(trash.List(), (std::vector<std::string>{"2026-12-11/d/link"}));
  EXPECT_EQ(trash.Restore("2026-12-11/d/link", sync), Trash::RestoreResult::Restored);
  EXPECT_TRUE(fs::is_symlink(sync / "d/link"));
  EXPECT_EQ(fs::read_symlink(sync / "d/link"), base / "outside/secret.txt");
  EXPECT_EQ(ReadFile(base / "outside/secret.txt"), "secret");
  EXPECT_TRUE(trash.List().empty());
}

TEST_F(TrashTest, PrunesDayFoldersOlderThanThirtyDaysOnly) {
  for (const char* day : {"2026-11-10", "2026-11-11", "2026-11-11 2", "2026-12-11", "notes"})
    WriteFile(trash.Folder() / day / "f", "x");
  trash.Prune(now);
  EXPECT_FALSE(fs::exists(trash.Folder() / "2026-11-10"));
  for (const char* day : {"2026-11-11", "2026-11-11 2", "2026-12-11", "notes"})
    EXPECT_TRUE(fs::exists(trash.Folder() / day)) << day;
}

TEST_F(TrashTest, RestoreNeverReplacesAndStaysBelowBothFolders) {
  WriteFile(trash.Folder() / "2026-12-11/d/f.txt", "old");
  fs::create_directories(sync);
  EXPECT_EQ(trash.Restore("2026-12-11/d/f.txt", sync), Trash::RestoreResult::Restored);
  EXPECT_EQ(ReadFile(sync / "d/f.txt"), "old");
  WriteFile(trash.Folder() / "2026-12-11/d/f.txt", "older");
  EXPECT_EQ(trash.Restore("2026-12-11/d/f.txt", sync), Trash::RestoreResult::TargetExists);
  EXPECT_EQ(ReadFile(sync / "d/f.txt"), "old");
  for (const char* item : {"2026-12-11/none", "2026-12-11", "x/d/f.txt", "2026-12-11/../../f",
                           "/etc/passwd", "2026-12-11/d"})
    EXPECT_EQ(trash.Restore(item, sync), Trash::RestoreResult::NotInTrash) << item;
}

}  // namespace
}  // namespace bsync
