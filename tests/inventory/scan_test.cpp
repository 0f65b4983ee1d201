/*
 * Tests the tree scan that builds the folder and file lists for a root. The Scan helper seeds both
 * lists with "stale" and runs ScanTree with a recording observer and a skip record. A scan that
 * finds nothing therefore also shows that the lists are emptied first. The tests cover the file
 * entry format, breadth-first folder order checked against a reference walk built on ScanFolder,
 * names and paths left out with their reasons, depth and length limits shared with ScanCanList,
 * symlinks, and a missing root.
 */
#include "inventory/scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>

#include <algorithm>

#include "inventory/list_entry.h"
#include "platform/errors.h"
#include "support/temp_dir.h"

namespace bsync {
namespace {

namespace fs = std::filesystem;
using test::ScopedTimeZone;
using test::TempDir;
using test::WriteFile;

// UTIME_OMIT leaves the access time as it is, so only the modification time, given in UTC epoch
// seconds, is set. A failing ASSERT returns only from this helper.
void SetMtime(const fs::path& path, std::int64_t utcSeconds) {
  struct timespec times[2] = {{0, UTIME_OMIT}, {utcSeconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Reduces each file entry to its path, for comparisons that ignore times and sizes.
std::vector<std::string> Paths(const TXArray& files) {
  std::vector<std::string> paths;
  for (const auto& f : files) paths.emplace_back(EntryPath(f));
  return paths;
}

struct Scan {
  TXArray dirs{"stale"}, files{"stale"};
  RecordingObserver observer;
  ScanSkips skips;
  explicit Scan(const fs::path& root) { ScanTree(root, dirs, files, observer, &skips); }
};

TEST(ScanTree, EmptyFolderGivesEmptyLists) {
  TempDir root;
  Scan s(root.path());
  EXPECT_TRUE(s.dirs.empty());
  EXPECT_TRUE(s.files.empty());
  // Judging by the later counts, the observer records one action for each folder or file listed.
  EXPECT_EQ(s.observer.Actions(), 0);
}

TEST(ScanTree, FileEntriesCarryLocalTimesAndMegabytes) {
  ScopedTimeZone tz("Europe/Berlin");
  TempDir root;
  // Sizes are bytes divided by 1048576, printed with a decimal comma: 24576 bytes is 0,0234375 and
  // 3 bytes is 2,86102294921875E-6. 1324887240 is 08:14 UTC on 26.12.2011, which is 09:14 in
  // Berlin. A time of exactly midnight prints as the date alone.
  const struct {
    const char* name;
    size_t bytes;
    std::int64_t mtimeUtc;
    const char* modified;
    const char* size;
  } cases[] = {
      {"img1.jpg", 24576, 1324887240, "26.12.2011 09:14:00", "0,0234375"},  // winter, UTC+1
      {"summer.txt", 1048576, 1309521600, "01.07.2011 14:00:00", "1"},     // summer, UTC+2
      {"midnight.txt", 0, 1324854000, "26.12.2011", "0"},                  // 00:00:00 local
      {"second.txt", 3, 1324854001, "26.12.2011 00:00:01", "2,86102294921875E-6"},
  };
  for (const auto& c : cases) {
    WriteFile(root / c.name, std::string(c.bytes, 'x'));
    SetMtime(root / c.name, c.mtimeUtc);
  }
  Scan s(root.path());
  EXPECT_TRUE(s.dirs.empty());
  ASSERT_EQ(s.files.size(), std::size(cases));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto it = std::find_if(s.files.begin(), s.files.end(),
                                 [&](const std::string& e) { return EntryPath(e) == c.name; });
    ASSERT_NE(it, s.files.end());
    const FileEntryFields f = SplitFileEntry(*it);
    EXPECT_EQ(f.modified, c.modified);
    EXPECT_EQ(f.size, c.size);
    EXPECT_NO_THROW(StrToDateTime(f.created));
    // Every file entry ends with its field separator.
    EXPECT_EQ(it->back(), ';');
  }
  EXPECT_EQ(s.observer.Actions(), 4);
}

TEST(ScanTree, ListsFoldersBreadthFirstAndFilesInFolderOrder) {
  TempDir root;
  WriteFile(root / "Photos/p1.jpg", "1");
  WriteFile(root / "Photos/p2.jpg", "2");
  WriteFile(root / "Photos/2011/a.jpg", "a");
  WriteFile(root / "top.txt", "t");
  Scan s(root.path());
  // Folders are listed breadth-first: Photos is listed before Photos\2011.
  EXPECT_EQ(s.dirs, (TXArray{"Photos\\", "Photos\\2011\\"}));
  const auto paths = Paths(s.files);
  ASSERT_EQ(paths.size(), 4u);
  // Root files come first and the file of the deepest folder comes last, matching the folder
  // order.
  EXPECT_EQ(paths[0], "top.txt");
  EXPECT_EQ(paths[3], "Photos\\2011\\a.jpg");
  EXPECT_EQ(s.observer.Actions(), 2 + 4);
}

// The queue walk with its removal of leaf folders, built from ScanFolder: the scan must give
// the very same lists.
void QueueWalk(const fs::path& root, TXArray& dirs, TXArray& files) {
  // Folders are visited by index p, and the queue grows at its end.
  NullObserver obs;
  std::vector<fs::path> queue{root};
  std::vector<std::string> entryOf{""};
  size_t p = 0;
  while (p < queue.size()) {
    // Copied by value, because the push_back and erase below can invalidate references into the
    // vectors.
    const fs::path cur = queue[p];
    const std::string entry = entryOf[p];
    // The root has the entry "" and is never listed as a folder.
    if (cur != root) dirs.push_back(entry);
    TXArray subs, entries;
    ScanFolder(cur, subs, entries, obs);
    if (subs.empty()) {
      // A folder with no subfolders leaves the queue. p is not advanced, so the next waiting
      // folder slides into place p.
      queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(p));
      entryOf.erase(entryOf.begin() + static_cast<std::ptrdiff_t>(p));
    } else {
      for (const auto& n : subs) {
        queue.push_back(cur / n);
        entryOf.push_back(entry + n + "\\");
      }
      ++p;
    }
    // Files get their folder's entry as a prefix and are added once the folder has been read.
    for (const auto& e : entries) files.push_back(entry + e);
  }
}

TEST(ScanTree, EqualsTheQueueWalkOnAWideTree) {
  TempDir root;
  const char* tree[] = {"r1.txt", "A/a1", "A/B/b1", "A/B/G/g1", "A/C/c1", "D/d1", "D/E/e1",
                        "D/E/F/H/h1", "I/i1", "I/J/j1", "K/k1", "r2.txt"};
  for (const char* f : tree) WriteFile(root / f, f);
  // Empty leaf folders test that folders are still listed after leaves are dropped from the queue.
  fs::create_directories(root / "EmptyLeaf");
  fs::create_directories(root / "A/EmptyToo");
  Scan s(root.path());
  TXArray dirs, files;
  QueueWalk(root.path(), dirs, files);
  EXPECT_EQ(s.dirs, dirs);
  EXPECT_EQ(s.files, files);
  // Every folder comes after its parent.
  for (size_t i = 0; i < s.dirs.size(); ++i) {
    const std::string& d = s.dirs[i];
    // The search starts before the trailing backslash. npos means the folder lies at the top level
    // and has no parent entry.
    const size_t cut = d.rfind('\\', d.size() - 2);
    if (cut == std::string::npos) continue;
    const auto parent = std::find(s.dirs.begin(), s.dirs.end(), d.substr(0, cut + 1));
    ASSERT_NE(parent, s.dirs.end());
    EXPECT_LT(parent - s.dirs.begin(), static_cast<std::ptrdiff_t>(i));
  }
}

TEST(ScanTree, SkipsNamesAnEntryCannotCarry) {
  TempDir root;
  WriteFile(root / ".hidden", "h");
  WriteFile(root / ".git/config", "c");
  WriteFile(root / "semi;colon.txt", "s");
  WriteFile(root / "back\\slash.txt", "b");
  WriteFile(root / "smile\xF0\x9F\x98\x80.txt", "e");
  WriteFile(root / "line\nbreak.txt", "n");
  WriteFile(root / "C:drive.txt", "d");
  WriteFile(root / "bad\xff.txt", "not UTF-8");
  WriteFile(root / "snow\xE2\x98\x83/inside.txt", "skipped with its folder");
  WriteFile(root / "trailing blank.txt ", "servers change it");
  WriteFile(root / "trailing dot.", "servers change it");
  WriteFile(root / "d/dot folder./x.txt", "skipped with its folder");
  WriteFile(root / "caf\xC3\xA9.txt", "kept");
  // d is still listed although its only content is skipped. The observer's 2 actions are d and the
  // kept file.
  Scan s(root.path());
  EXPECT_EQ(s.dirs, TXArray{"d\\"});
  // The kept name is given in its single-byte Windows-1252 form.
  EXPECT_EQ(Paths(s.files), std::vector<std::string>{"caf\xE9.txt"});
  // The 12 skipped names each count once. The contents of skipped folders are not counted.
  EXPECT_EQ(s.skips.count, 12u);
  EXPECT_EQ(s.observer.Actions(), 2);
  // Each name left out is named, with why, as a path below the root.
  std::map<std::string, std::string> items;
  for (const auto& item : s.skips.items) items[item.path] = item.reason;
  EXPECT_EQ(items.at("semi;colon.txt"), "the name holds \";\", \"\\\", \":\" or a control character");
  EXPECT_EQ(items.at("trailing blank.txt "), "the name ends in a blank or a dot");
  EXPECT_EQ(items.at("d/dot folder."), "the name ends in a blank or a dot");
  EXPECT_EQ(items.at("smile\xF0\x9F\x98\x80.txt"), "the name holds a character outside Windows-1252");
  // Hidden names are named too (once, not what lies below them): they are not backed up.
  EXPECT_EQ(items.at(".hidden"), "names beginning with \".\" are not synced");
  EXPECT_EQ(items.at(".git"), "names beginning with \".\" are not synced");
  EXPECT_EQ(items.count(".git/config"), 0u);
}

// What the scan lists is what a server list may name, and the reverse: the same limits of depth
// and length apply to both, so nothing fetched is ever a path a later scan fails on.
TEST(ScanTree, PathsBeyondTheDepthAndLengthLimitsAreLeftOutAndNeverListed) {
  TempDir root;
  std::string deep;
  // This makes kMaxPathDepth - 1 folder levels, so last.txt is at the limit. beyond.txt, under
  // folder e, is one level past it.
  for (int level = 1; level < kMaxPathDepth; ++level) deep += "d/";
  WriteFile(root / (deep + "last.txt"), "at the limit");
  WriteFile(root / (deep + "e/beyond.txt"), "one level deeper");
  Scan s(root.path());
  EXPECT_EQ(s.files.size(), 1u);
  EXPECT_EQ(s.skips.items.size(), 1u);
  // Folder e itself is allowed, just as levels(kMaxPathDepth) is below, but the file inside it is
  // not. Skip paths use "/".
  EXPECT_EQ(s.skips.items.at(0).path, deep + "e/beyond.txt");
  EXPECT_EQ(s.skips.items.at(0).reason, "the path is too deep or too long");

  const auto levels = [](int n) {
    std::string path;
    for (int level = 0; level < n; ++level) path += "d\\";
    return path;
  };
  // longPath is 501 characters with 250-character parts. tooLong is 13 parts of 241 characters
  // each.
  const std::string longPath = std::string(250, 'a') + "\\" + std::string(250, 'b');
  std::string tooLong;
  for (int level = 0; level < 13; ++level) tooLong += std::string(240, 'c') + "\\";
  const struct {
    std::string path;
    bool listed;
  } cases[] = {
      {levels(kMaxPathDepth - 1) + "f.txt", true}, {levels(kMaxPathDepth) + "f.txt", false},
      {levels(kMaxPathDepth), true},               {levels(kMaxPathDepth + 1), false},
      {longPath, true},                      {tooLong, false},
      {std::string(255, 'n'), true},         {std::string(256, 'n'), false},
      {std::string(127, '\xE9'), true},      {std::string(128, '\xE9'), false},
      {"ok\\" + std::string(86, '\x80'), false},  // the euro sign: three bytes each
      {".git\\config", false},               {"a\\.hidden", false},
  };
  // ScanCanList takes paths in entry form, with backslashes and single-byte names. A part that
  // begins with a dot is refused at any level.
  for (const auto& c : cases) EXPECT_EQ(ScanCanList(c.path), c.listed) << c.path.substr(0, 40);
}

TEST(ScanTree, FollowsLinksToFilesButNotToFolders) {
  TempDir root;
  WriteFile(root / "real/file.txt", "12345");
  fs::create_symlink(root / "real", root / "dirlink");
  fs::create_symlink(root.path(), root / "real/loop");
  fs::create_symlink(root / "real/file.txt", root / "filelink");
  fs::create_symlink(root / "nowhere", root / "dangling");
  Scan s(root.path());
  EXPECT_EQ(s.dirs, TXArray{"real\\"});
  auto paths = Paths(s.files);
  // Sorting removes any dependence on the order in which a folder's entries are read.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"filelink", "real\\file.txt"}));
  // What is not followed is named, with why.
  std::map<std::string, std::string> items;
  for (const auto& item : s.skips.items) items[item.path] = item.reason;
  EXPECT_EQ(items, (std::map<std::string, std::string>{
                       {"dangling", "a link that leads nowhere"},
                       {"dirlink", "a link to a folder is not followed"},
                       {"real/loop", "a link to a folder is not followed"}}));
}

TEST(ScanTree, MissingRootIsAnErrorNotAnEmptyFolder) {
  TempDir dir;
  TXArray dirs{"keep"}, files;
  NullObserver obs;
  // A missing root and a root that is a regular file both throw, instead of giving empty lists.
  EXPECT_THROW(ScanTree(dir / "absent", dirs, files, obs), EInOutError);
  WriteFile(dir / "file", "x");
  EXPECT_THROW(ScanTree(dir / "file", dirs, files, obs), EInOutError);
}

// ScanFolder adds to the existing lists without clearing them. It gives bare names, with no folder
// prefix and no trailing backslash on subfolders.
TEST(ScanFolder, AppendsBareNamesWithoutEmptying) {
  TempDir root;
  WriteFile(root / "sub/x.txt", "x");
  WriteFile(root / "f.txt", "ff");
  TXArray subs{"before"}, entries{"before"};
  RecordingObserver obs;
  ScanFolder(root.path(), subs, entries, obs);
  EXPECT_EQ(subs, (TXArray{"before", "sub"}));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(EntryPath(entries[1]), "f.txt");
  EXPECT_EQ(obs.Actions(), 2);
  // A folder that vanished adds nothing.
  ScanFolder(root / "gone", subs, entries, obs);
  EXPECT_EQ(subs.size(), 2u);
}

}  // namespace
}  // namespace bsync
