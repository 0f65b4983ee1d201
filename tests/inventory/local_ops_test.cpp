/*
 * Tests the local operations that apply a sync list to disk: shortening names for display, turning
 * slashes into backslashes, mapping backslash list entries to paths under a root, and the list
 * operations that move, delete, create, remove and filter. The LocalOps fixture gives each test a
 * fresh temporary base with a stage folder and a sync folder. MoveFiles takes files from stage
 * into sync, while the other list operations work under a single root. Several tests check that
 * entries leaving the root, or passing through a symlink, are refused. Others check that the
 * returned lists name only what was acted on, and that a stop request ends a list operation before
 * its next entry.
 */
#include "inventory/local_ops.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/file_times.h"
#include "support/temp_dir.h"

namespace bsync {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::ScopedTimeZone;
using test::TempDir;
using test::WriteFile;

// Together the cases pin the layout. The head keeps round(width / 5) - 3 characters, never fewer
// than zero, and the tail fills the rest of width. For width 30 that is a head of 3 and a tail of
// 27. A shortened result is therefore always width + 3 long.
TEST(ShortenName, KeepsHeadAndTail) {
  const std::string forty = "0123456789abcdefghijABCDEFGHIJklmnopqrst";
  const std::string thirty = forty.substr(0, 30);
  const struct {
    std::string text;
    int width;
    std::string expected;
  } cases[] = {
      {forty, 30, "012..." + forty.substr(13)},  // 3 + "..." + last 27
      {forty, 20, "0..." + forty.substr(21)},    // 1 + "..." + last 19
      {forty, 4, "..."},
      {"ab", 4, "..."},
      {thirty, 30, thirty},
      {forty, 5, "..." + forty.substr(35)},   // round(1) - 3 < 0: no head
      {forty, 13, "..." + forty.substr(27)},  // round(2.6) = 3: still no head
      {forty, 18, "0..." + forty.substr(23)}, // round(3.6) = 4: one leading character
      {"", 10, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    EXPECT_EQ(ShortenName(c.text, c.width), c.expected);
    // The length rule holds only when the text is cut and width is at least 5. Below 5 the result
    // is the bare "...", even for a shorter text such as "ab".
    if (c.width >= 5 && c.text.size() > static_cast<size_t>(c.width)) {
      EXPECT_EQ(ShortenName(c.text, c.width).size(), static_cast<size_t>(c.width) + 3);
    }
  }
}

TEST(FixSlashes, TurnsSlashesIntoBackslashes) {
  EXPECT_EQ(FixSlashes("a/b\\c/"), "a\\b\\c\\");
  EXPECT_EQ(FixSlashes(""), "");
}

// Either separator splits an entry. A trailing separator, which marks a folder entry, does not
// become an empty last component.
TEST(LocalPathOf, JoinsSafeEntriesOnly) {
  const fs::path root = "/r";
  EXPECT_EQ(LocalPathOf(root, "a\\b\\c.txt"), fs::path("/r/a/b/c.txt"));
  EXPECT_EQ(LocalPathOf(root, "a/b/"), fs::path("/r/a/b"));
  // The entry holds the single-byte Windows-1252 form of the name, and the path holds its UTF-8
  // form.
  EXPECT_EQ(LocalPathOf(root, "caf\xe9\\"), fs::path("/r/caf\xC3\xA9"));
  // Refused inputs are those that would leave the root (also through nested ".." steps), a leading
  // separator, a drive prefix, an empty entry, and an empty component from a doubled separator.
  for (const char* bad : {"..\\x", "a/../../x", "\\x", "/x", "C:\\x", "", "a\\\\b"})
    EXPECT_FALSE(LocalPathOf(root, bad)) << bad;
}

// base must be declared before stage and sync, because their initializers read it and members are
// built in declaration order.
class LocalOps : public ::testing::Test {
 protected:
  TempDir base;
  fs::path stage = base / "stage";
  fs::path sync = base / "sync";
  void SetUp() override {
    fs::create_directories(stage);
    fs::create_directories(sync);
  }
};

TEST_F(LocalOps, MoveFilesPlacesFilesWithTheirRecordedTimes) {
  // A fixed zone makes the recorded local times map to known instants.
  ScopedTimeZone tz("Europe/Berlin");
  WriteFile(stage / "Photos/a.jpg", "new");
  WriteFile(sync / "Photos/a.jpg", "old");
  WriteFile(stage / "b.txt", "bee");
  // The third field is the time applied as the modification time. A date with no clock time stands
  // for midnight.
  const TXArray entries{"Photos\\a.jpg;24.12.2011 17:05:09;26.12.2011 09:14:00;0,1;",
                        "missing.txt;01.01.2001;01.01.2001;0;",
                        "new\\dir\\b.txt;01.07.2011;01.07.2011 12:30:45;0;"};
  WriteFile(stage / "new/dir/b.txt", "bee");
  const TXArray moved = MoveFiles(stage, sync, entries);
  // missing.txt has no staged file, so it is left out of the result. The rest keep their list
  // order.
  EXPECT_EQ(moved, (TXArray{entries[0], entries[2]}));
  EXPECT_EQ(ReadFile(sync / "Photos/a.jpg"), "new");
  EXPECT_EQ(ReadFile(sync / "new/dir/b.txt"), "bee");
  // The file is moved, not copied.
  EXPECT_FALSE(fs::exists(stage / "Photos/a.jpg"));
  LocalFileTimes t;
  ASSERT_TRUE(GetLocalFileTimes(sync / "Photos/a.jpg", t));
  EXPECT_EQ(DateTimeToStr(t.modified), "26.12.2011 09:14:00");
  ASSERT_TRUE(GetLocalFileTimes(sync / "new/dir/b.txt", t));
  EXPECT_EQ(DateTimeToStr(t.modified), "01.07.2011 12:30:45");
}

// With no staged file, the existing target must keep both its content and its modification time.
TEST_F(LocalOps, MoveFilesLeavesTargetsAloneWhenNothingWasMoved) {
  WriteFile(sync / "keep.txt", "precious");
  struct stat before {};
  ASSERT_EQ(::stat((sync / "keep.txt").c_str(), &before), 0);
  const TXArray moved = MoveFiles(stage, sync, {"keep.txt;01.01.1990;01.01.1990;0;"});
  EXPECT_TRUE(moved.empty());
  EXPECT_EQ(ReadFile(sync / "keep.txt"), "precious");
  struct stat after {};
  ASSERT_EQ(::stat((sync / "keep.txt").c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
}

// The bad date is in the second field. a.txt is moved before that field is converted, and the
// throw then stops the loop, so b.txt is never reached.
TEST_F(LocalOps, MoveFilesFailsOnABadTimeAfterMovingThatFile) {
  WriteFile(stage / "a.txt", "a");
  WriteFile(stage / "b.txt", "b");
  EXPECT_THROW(MoveFiles(stage, sync, {"a.txt;not a date;01.01.2001;0;", "b.txt;1.1.2001;1.1.2001;0;"}),
               EConvertError);
  EXPECT_TRUE(fs::exists(sync / "a.txt"));
  EXPECT_FALSE(fs::exists(sync / "b.txt"));
}

// A missing source or a folder as source returns false without touching the target. A real move
// creates the missing "deep/er" parents.
TEST_F(LocalOps, MoveLocalFileNeverLosesTheTarget) {
  WriteFile(sync / "t.txt", "target");
  EXPECT_FALSE(MoveLocalFile(stage / "absent", sync / "t.txt"));
  EXPECT_EQ(ReadFile(sync / "t.txt"), "target");
  fs::create_directories(stage / "folder");
  EXPECT_FALSE(MoveLocalFile(stage / "folder", sync / "t.txt"));
  EXPECT_EQ(ReadFile(sync / "t.txt"), "target");
  WriteFile(stage / "s.txt", "source");
  EXPECT_TRUE(MoveLocalFile(stage / "s.txt", sync / "deep/er/t.txt"));
  EXPECT_EQ(ReadFile(sync / "deep/er/t.txt"), "source");
}

// The test is skipped when /dev/shm is missing, shares the device of the temporary base, or is not
// writable.
TEST_F(LocalOps, MoveLocalFileCrossesFileSystems) {
  // /dev/shm is a separate memory file system on most machines; rename cannot cross to it.
  struct stat shm {}, here {};
  if (::stat("/dev/shm", &shm) != 0 || ::stat(base.path().c_str(), &here) != 0 ||
      shm.st_dev == here.st_dev || ::access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "no second file system to move from";
  const fs::path source = "/dev/shm/bsync-move-" + std::to_string(::getpid());
  WriteFile(source, "across");
  WriteFile(sync / "t.txt", "old");
  // A rename cannot cross devices, so this move has to copy the data, replace the target and then
  // remove the source.
  EXPECT_TRUE(MoveLocalFile(source, sync / "t.txt"));
  EXPECT_EQ(ReadFile(sync / "t.txt"), "across");
  EXPECT_FALSE(fs::exists(source));
  std::error_code ec;
  fs::remove(source, ec);
  // Nothing but the target is left in its folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(sync), fs::directory_iterator()), 1);
}

// "..\\stage\\in.txt" would lead back into stage, yet it is refused too: entries are judged by
// their text, not by where they resolve.
TEST_F(LocalOps, ListOperationsRefuseEntriesOutsideTheRoot) {
  WriteFile(base / "outside.txt", "x");
  WriteFile(stage / "in.txt", "in");
  fs::create_directories(base / "outdir");
  const TXArray files{"..\\outside.txt;1.1.2001;1.1.2001;0;", "/etc/x;1.1.2001;1.1.2001;0;",
                      "..\\stage\\in.txt;1.1.2001;1.1.2001;0;"};
  EXPECT_TRUE(DeleteLocalFiles(stage, files).empty());
  EXPECT_TRUE(MoveFiles(stage, sync, files).empty());
  EXPECT_TRUE(fs::exists(base / "outside.txt"));
  EXPECT_TRUE(fs::exists(stage / "in.txt"));
  const TXArray dirs{"..\\outdir\\", "..\\made\\", "a\\..\\..\\made2\\"};
  CreateLocalDirs(stage, dirs);
  EXPECT_FALSE(fs::exists(base / "made"));
  EXPECT_FALSE(fs::exists(base / "made2"));
  // outdir exists and is empty, yet it is not removed, because its entry leaves the root.
  EXPECT_TRUE(RemoveLocalDirs(stage, dirs).empty());
  EXPECT_TRUE(fs::exists(base / "outdir"));
  EXPECT_TRUE(FilterExistingDirs(stage, dirs).empty());
}

TEST_F(LocalOps, ListOperationsNeverFollowALinkBelowTheRoot) {
  // "link" inside the sync folder points to a folder outside it.
  const fs::path outside = base / "outside";
  WriteFile(outside / "victim.txt", "keep");
  fs::create_directory_symlink(outside, sync / "link");
  WriteFile(stage / "link/new.txt", "new");
  WriteFile(stage / "link/victim.txt", "replacement");
  const TXArray files{"link\\new.txt;1.1.2001;1.1.2001;0;", "link\\victim.txt;1.1.2001;1.1.2001;0;"};
  // sync/link is a symlink, so neither file is placed through it, whether new or replacing one.
  EXPECT_TRUE(MoveFiles(stage, sync, files).empty());
  EXPECT_TRUE(DeleteLocalFiles(sync, {"link\\victim.txt;1.1.2001;1.1.2001;0;"}).empty());
  CreateLocalDirs(sync, {"link\\made\\"});
  fs::create_directories(outside / "empty");
  // outside/empty is empty and reachable only through the link, and it stays.
  EXPECT_TRUE(RemoveLocalDirs(sync, {"link\\empty\\"}).empty());
  EXPECT_TRUE(FilterExistingDirs(sync, {"link\\", "link\\empty\\"}).empty());
  EXPECT_EQ(ReadFile(outside / "victim.txt"), "keep");
  EXPECT_FALSE(fs::exists(outside / "new.txt"));
  EXPECT_FALSE(fs::exists(outside / "made"));
  EXPECT_TRUE(fs::exists(outside / "empty"));
  // The link itself is an entry of the sync folder like a file: it is not removed as a folder.
  EXPECT_TRUE(RemoveLocalDirs(sync, {"link\\"}).empty());
  EXPECT_TRUE(fs::is_symlink(sync / "link"));
}

TEST_F(LocalOps, DeleteLocalFilesReturnsWhatWasDeleted) {
  WriteFile(sync / "a\\x" , "");  // a backslash is an ordinary character on disk
  WriteFile(sync / "a/y.txt", "y");
  const TXArray entries{"a\\y.txt;1.1.2001;1.1.2001;0;", "a\\gone.txt;1.1.2001;1.1.2001;0;",
                        "a;1.1.2001;1.1.2001;0;"};
  // gone.txt does not exist and "a" is a folder, so only the real file deleted is returned.
  EXPECT_EQ(DeleteLocalFiles(sync, entries), TXArray{entries[0]});
  EXPECT_FALSE(fs::exists(sync / "a/y.txt"));
  EXPECT_TRUE(fs::exists(sync / "a"));
}

TEST_F(LocalOps, CreateAndRemoveFolders) {
  CreateLocalDirs(sync, {"a/b/", "c\\d\\"});
  EXPECT_TRUE(fs::is_directory(sync / "a/b"));
  EXPECT_TRUE(fs::is_directory(sync / "c/d"));
  // The deeper folder is removed and reported first, although it is listed second. Without that
  // order, "a" would still hold "b" when its removal was tried.
  EXPECT_EQ(RemoveLocalDirs(sync, {"a\\", "a\\b\\"}), (TXArray{"a\\b\\", "a\\"}));
  EXPECT_FALSE(fs::exists(sync / "a"));
  WriteFile(sync / "c/file", "f");
  // "c" still holds a file, so it stays and is not reported.
  EXPECT_EQ(RemoveLocalDirs(sync, {"c\\", "c\\d\\"}), TXArray{"c\\d\\"});
  EXPECT_TRUE(fs::exists(sync / "c/file"));
}

TEST_F(LocalOps, FilterExistingDirsKeepsFoldersThatExist) {
  fs::create_directories(sync / "x");
  WriteFile(sync / "file", "not a folder");
  // "file\\" names a regular file and is dropped. Kept entries come back exactly as written, in
  // input order.
  EXPECT_EQ(FilterExistingDirs(sync, {"x\\", "y\\", "file\\", "x/"}), (TXArray{"x\\", "x/"}));
  fs::remove(sync / "x");
  EXPECT_TRUE(FilterExistingDirs(sync, {"x\\"}).empty());
}

// The stop is requested before each call, so RunStopped is thrown before the first entry is
// applied.
TEST_F(LocalOps, StopEndsListOperationsBeforeTheNextEntry) {
  StopToken stop;
  stop.RequestStop();
  WriteFile(sync / "a.txt", "a");
  EXPECT_THROW(DeleteLocalFiles(sync, {"a.txt;1.1.2001;1.1.2001;0;"}, stop), RunStopped);
  EXPECT_TRUE(fs::exists(sync / "a.txt"));
  EXPECT_THROW(CreateLocalDirs(sync, {"n\\"}, stop), RunStopped);
  EXPECT_FALSE(fs::exists(sync / "n"));
}

}  // namespace
}  // namespace bsync
