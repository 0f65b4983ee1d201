// Placing downloaded files in the sync folder, on real folders.
#include "sync/local_apply.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "inventory/list_entry.h"
#include "inventory/scan.h"
#include "platform/errors.h"
#include "platform/observer.h"
#include "sync/conflict_copy.h"
#include "sync/pass_decisions.h"
#include "sync/staged_flusher.h"
#include "support/temp_dir.h"

namespace bsync {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

struct Tree {
  TXArray dirs, files;
  explicit Tree(const fs::path& root) {
    NullObserver quiet;
    ScanTree(root, dirs, files, quiet);
  }
  const std::string* Find(std::string_view relPath) const {
    const auto it = std::find_if(files.begin(), files.end(),
                                 [&](const std::string& e) { return EntryPath(e) == relPath; });
    return it == files.end() ? nullptr : &*it;
  }
};

// Either as placing alone does it, or with the times and flushes done beforehand as the files
// arrived (StagedFlusher, fed from two threads like the sessions of a list).
TEST(LocalApply, PlacesEveryDownloadAcrossFoldersAndKeepsEachLocalVersion) {
  for (const bool prepared : {false, true}) {
    SCOPED_TRACE(prepared);
    TempDir base;
    const fs::path sync = base / "sync", stage = base / "stage";
    WriteFile(sync / "a/same.txt", "old");
    WriteFile(sync / "b/edited.txt", "scanned");
    const Tree scanned(sync);
    WriteFile(sync / "b/edited.txt", "saved again after the scan");

    const TDateTime created = EncodeDateTime({2026, 11, 30, 9, 0, 0, 0});
    const TDateTime modified = EncodeDateTime({2026, 12, 1, 10, 15, 30, 0});
    const TDateTime now = EncodeDateTime({2026, 12, 11, 14, 32, 0, 0});
    const char* const downloads[] = {"a\\new.txt", "a\\same.txt", "c\\d\\deep.txt", "b\\edited.txt",
                                     "a\\other.txt"};
    TXArray fetched;
    for (const char* rel : downloads) {
      std::string onDisk = rel;
      std::replace(onDisk.begin(), onDisk.end(), '\\', '/');
      WriteFile(stage / onDisk, std::string("server ") + rel);
      fetched.push_back(MakeFileEntry(rel, created, modified, fs::file_size(stage / onDisk)));
    }

    const Trash trash(base / "settings");
    const StopToken stop;
    LocalApply apply(sync, stage, trash, scanned.files, scanned.files, now, "laptop", stop);
    if (prepared) {
      StagedFlusher flusher(stage, fetched.size());
      std::thread other([&] {
        for (std::size_t i = 1; i < fetched.size(); i += 2) flusher.Add(i, fetched[i]);
      });
      for (std::size_t i = 0; i < fetched.size(); i += 2) flusher.Add(i, fetched[i]);
      other.join();
      EXPECT_EQ(flusher.Finish(), std::vector<bool>(fetched.size(), true));
      apply.SetStagedPrepared(true);
    }
    const TXArray placed = apply.PlaceDownloads(fetched);

    // Everything but the file saved again since the scan takes its place with its modified time
    // (the creation time is the file system's own).
    EXPECT_EQ(placed, (TXArray{fetched[0], fetched[1], fetched[2], fetched[4]}));
    const Tree after(sync);
    for (const std::string& entry : placed) {
      SCOPED_TRACE(entry);
      const std::string* found = after.Find(EntryPath(entry));
      ASSERT_TRUE(found);
      EXPECT_TRUE(SameVersion(*found, entry)) << *found;
    }
    EXPECT_EQ(ReadFile(sync / "c/d/deep.txt"), "server c\\d\\deep.txt");
    EXPECT_EQ(ReadFile(trash.Folder() / "2026-12-11/a/same.txt"), "old");
    EXPECT_EQ(ReadFile(sync / "b/edited.txt"), "saved again after the scan");
    const std::string copy = ConflictCopyPath("b\\edited.txt", now, "laptop");
    ASSERT_TRUE(after.Find(copy)) << copy;
    EXPECT_EQ(ReadFile(sync / "b" / fs::path(copy.substr(2))), "server b\\edited.txt");
    for (const auto& e : fs::recursive_directory_iterator(stage))
      EXPECT_TRUE(e.is_directory()) << e.path();
  }
}

// A file that is not in the stage is reported as not prepared; an entry whose time does not
// parse ends the run as it would when placed.
TEST(StagedFlusher, ReportsWhatItCouldNotPrepare) {
  TempDir stage;
  const TDateTime time = EncodeDateTime({2026, 12, 1, 10, 15, 30, 0});
  WriteFile(stage / "here.txt", "h");
  const TXArray entries = {MakeFileEntry("here.txt", time, time, 1),
                           MakeFileEntry("gone.txt", time, time, 1)};
  {
    StagedFlusher flusher(stage.path(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) flusher.Add(i, entries[i]);
    EXPECT_EQ(flusher.Finish(), (std::vector<bool>{true, false}));
  }
  StagedFlusher flusher(stage.path(), 1);
  flusher.Add(0, "here.txt;31.13.2026 99:00:00;01.12.2026 10:15:30;0,00000095367431640625;");
  EXPECT_THROW(flusher.Finish(), EConvertError);
}

}  // namespace
}  // namespace bsync
