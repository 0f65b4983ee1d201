// Moves into folders below a root, with the folders' flushes gathered per batch.
#include "inventory/below_root.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace bsync {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

UniqueFd OpenFolder(const fs::path& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

TEST(FolderFlushes, HoldsEachDistinctFolderOnceUntilFlushed) {
  TempDir base;
  fs::create_directories(base / "a");
  fs::create_directories(base / "b");
  FolderFlushes folders;
  {
    // Two descriptors of one folder (one reached through a different path) and one of another;
    // the caller's descriptors close before the flush.
    UniqueFd a1 = OpenFolder(base / "a");
    UniqueFd a2 = OpenFolder(base / "b/../a");
    UniqueFd b = OpenFolder(base / "b");
    ASSERT_TRUE(a1.valid() && a2.valid() && b.valid());
    for (const int fd : {a1.get(), a2.get(), b.get(), a1.get()}) folders.Add(fd);
  }
  EXPECT_EQ(folders.size(), 2u);
  EXPECT_TRUE(folders.FlushAll());
  EXPECT_EQ(folders.size(), 0u);
  // A folder flushed before is gathered again for the next batch.
  UniqueFd a = OpenFolder(base / "a");
  folders.Add(a.get());
  EXPECT_EQ(folders.size(), 1u);
}

TEST(FolderFlushes, MovesPlaceEveryFileAndLeaveOneFlushPerFolder) {
  TempDir base;
  const fs::path root = base / "root";
  WriteFile(root / "a/kept.txt", "local");
  WriteFile(root / "a/old.txt", "old");
  const struct {
    const char* rel;  // list text
    bool noReplace;
    bool moved;
    const char* content;  // at the target afterwards
  } cases[] = {
      {"a\\new.txt", false, true, "a\\new.txt"},
      {"a\\old.txt", false, true, "a\\old.txt"},        // replaces the file there
      {"a\\kept.txt", true, false, "local"},            // never replaced
      {"b\\c\\deep.txt", false, true, "b\\c\\deep.txt"},
  };
  FolderFlushes folders;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    const fs::path source = base / "stage" / std::to_string(&c - cases);
    WriteFile(source, c.rel);
    const auto at = OpenParentBelow(root, c.rel, true);
    ASSERT_TRUE(at);
    EXPECT_EQ(MoveIntoDir(source, *at, folders, c.noReplace), c.moved);
    EXPECT_EQ(fs::exists(source), !c.moved);
    EXPECT_EQ(ReadFile(PathOf(*at)), c.content);
  }
  EXPECT_EQ(folders.size(), 2u);  // a and b/c
  EXPECT_TRUE(folders.FlushAll());
}

}  // namespace
}  // namespace bsync
