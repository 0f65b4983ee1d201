// The record of downloads placed since the last lists: what it adds to the last lists, and
// that a record that cannot be read adds nothing.
#include "sync/placed_record.h"

#include <gtest/gtest.h>

#include "sync/test_entries.h"

#include "inventory/last_lists.h"
#include "support/temp_dir.h"

namespace bsync {
namespace {

using test::E;

TEST(PlacedRecord, CountsWhereTheFolderHoldsThePlacedVersion) {
  test::TempDir settings;
  RecordPlaced(settings.path(), {"d\\"}, {E("a", 20), E("b", 20), E("c", 20)});
  // A later record of a path replaces the earlier one.
  RecordPlaced(settings.path(), {"d\\", "gone\\"}, {E("c", 30), E("n", 20)});
  // a: placed, unchanged since; b: saved again by the user; c: the later placement; n: new here.
  const TXArray localDirs{"d\\"};
  const TXArray localFiles{E("a", 20), E("b", 25), E("c", 30), E("n", 20), E("u", 10)};
  TXArray lastDirs{"old\\"}, lastFiles{E("a", 10), E("b", 10), E("u", 10)};
  AddPlaced(settings.path(), localDirs, localFiles, lastDirs, lastFiles);
  EXPECT_EQ(lastFiles, (TXArray{E("a", 20), E("b", 10), E("u", 10), E("c", 30), E("n", 20)}));
  EXPECT_EQ(lastDirs, (TXArray{"old\\", "d\\"}));

  DropPlaced(settings.path());
  TXArray again{E("a", 10)}, dirs;
  AddPlaced(settings.path(), localDirs, localFiles, dirs, again);
  EXPECT_EQ(again, TXArray{E("a", 10)});
}

TEST(PlacedRecord, AnUnreadableRecordAddsNothingAndGoesWithTheLastLists) {
  test::TempDir settings;
  test::WriteFile(settings / kPlacedFile, "not an archive");
  TXArray dirs, files{E("a", 10)};
  AddPlaced(settings.path(), {}, {E("a", 20)}, dirs, files);
  EXPECT_EQ(files, TXArray{E("a", 10)});
  RecordPlaced(settings.path(), {}, {E("a", 20)});  // starts a new record
  AddPlaced(settings.path(), {}, {E("a", 20)}, dirs, files);
  EXPECT_EQ(files, TXArray{E("a", 20)});

  test::WriteFile(settings / kLastListsFile, "last");
  DeleteLastLists(settings.path());
  EXPECT_FALSE(std::filesystem::exists(settings / kLastListsFile));
  EXPECT_FALSE(std::filesystem::exists(settings / kPlacedFile));
}

}  // namespace
}  // namespace bsync
