// The pure decisions of a run: what counts as deleted, what as a conflict, when deletions are too
// many; and the names of conflict copies.
#include "sync/pass_decisions.h"

#include <gtest/gtest.h>

#include "sync/test_entries.h"

#include "sync/conflict_copy.h"

namespace bsync {
namespace {

using test::E;

// A path of last counts as gone only when local has no entry for it at all; an older time, a newer
// time or another size still counts as present, so only d is returned.
TEST(PassDecisions, OnlyAMissingPathIsGone) {
  // Older, newer, other size: all still there.
  const TXArray last{E("a", 10), E("b", 10), E("c", 10), E("d", 10)};
  const TXArray local{E("a", 5), E("b", 20), E("c", 10, "2")};
  EXPECT_EQ(PathsGone(last, local), TXArray{E("d", 10)});
}

// Only "same" qualifies: its local entry equals the recorded one in time and size, and the server
// lists nothing at that path; "new" is skipped because last never recorded it.
TEST(PassDecisions, DeletedElsewhereNeedsTheRecordedVersionAndNoServerEntry) {
  const TXArray last{E("same", 10), E("older", 10), E("newer", 10), E("resized", 10), E("listed", 10)};
  const TXArray local{E("same", 10),    E("older", 5), E("newer", 20),
                      E("resized", 10, "2"), E("listed", 10), E("new", 10)};
  const TXArray server{E("listed", 10)};
  EXPECT_EQ(DeletedElsewhere(local, last, server), TXArray{E("same", 10)});
}

TEST(PassDecisions, ANewerServerCopyIsNeverDeleted) {
  // ServerDeletions drops "changed" because the server also holds it at 30, newer than the gone
  // version at 10; "older" at 5 and "absent", with no server entry, stay in the result.
  const TXArray gone{E("kept", 10), E("changed", 10), E("older", 10), E("absent", 10)};
  const TXArray server{E("kept", 10), E("changed", 10), E("changed", 30), E("older", 5)};
  EXPECT_EQ(ServerDeletions(gone, server), (TXArray{E("kept", 10), E("older", 10), E("absent", 10)}));
}

// Each case: what the server has of the other kind at a path this client holds, and what
// happens to the local item before the downloads are placed.
TEST(PassDecisions, ALocalItemOfTheOtherKindGoesToTheTrashOnlyWhenDeletedElsewhere) {
  // One row per situation: the fetch, local, last and server lists in, and the files to trash,
  // folders to remove and paths kept aside out.
  struct Case {
    const char* name;
    TXArray fetchDirs, fetchFiles, localDirs, localFiles, lastDirs, lastFiles, serverDirs,
        serverFiles;
    TXArray trash, remove;
    std::vector<std::string> aside;
  };
  // Worked pattern: a local item that matches last goes to trash or removal; one changed since
  // last (x at 20 against 10) or absent from last is kept aside instead.
  const Case cases[] = {
      {"an unchanged file where a folder comes", {"x\\"}, {E("x\\a", 10)}, {}, {E("x", 10)}, {},
       {E("x", 10)}, {"x\\"}, {E("x\\a", 10)}, {E("x", 10)}, {}, {}},
      {"a changed file where a folder comes", {"x\\"}, {E("x\\a", 10)}, {}, {E("x", 20)}, {},
       {E("x", 10)}, {"x\\"}, {E("x\\a", 10)}, {}, {}, {"x"}},
      {"a new file where a folder of a fetched file comes", {}, {E("y\\z\\b", 10)}, {},
       {E("y", 10)}, {}, {}, {"y\\", "y\\z\\"}, {E("y\\z\\b", 10)}, {}, {}, {"y"}},
      {"an unchanged folder where a file comes", {}, {E("d", 10)}, {"d\\", "d\\e\\"},
       {E("d\\e\\f", 10)}, {"d\\", "d\\e\\"}, {E("d\\e\\f", 10)}, {}, {E("d", 10)},
       {E("d\\e\\f", 10)}, {"d\\", "d\\e\\"}, {}},
      {"a folder holding a new file where a file comes", {}, {E("d", 10)}, {"d\\"},
       {E("d\\new", 10)}, {"d\\"}, {}, {}, {E("d", 10)}, {}, {}, {"d"}},
      {"a new folder where a file comes", {}, {E("d", 10)}, {"d\\"}, {}, {}, {}, {},
       {E("d", 10)}, {}, {}, {"d"}},
      {"no clash", {"q\\"}, {E("q\\a", 10)}, {"q\\"}, {E("r", 10)}, {}, {}, {"q\\"},
       {E("q\\a", 10)}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    // Labels each failure with the case's name, since all rows share one loop.
    SCOPED_TRACE(c.name);
    const TypeClashes clashes =
        FindTypeClashes(c.fetchDirs, c.fetchFiles, c.localDirs, c.localFiles, c.lastDirs,
                        c.lastFiles, c.serverDirs, c.serverFiles);
    EXPECT_EQ(clashes.trashFiles, c.trash);
    EXPECT_EQ(clashes.removeDirs, c.remove);
    EXPECT_EQ(clashes.keepAside, c.aside);
  }
}

TEST(PassDecisions, NothingOfAKindIsDeletedWhereTheServerListsTheOther) {
  // A file is dropped when its path plus a trailing backslash is a listed folder, and a folder
  // when its path without the backslash is a listed file.
  EXPECT_EQ(WithoutFolders({E("x", 10), E("y", 10)}, {"x\\", "z\\"}), TXArray{E("y", 10)});
  EXPECT_EQ(WithoutFiles({"x\\", "y\\"}, {E("y", 10)}), TXArray{"x\\"});
}

TEST(PassDecisions, TheServerLosesAConflictOnlyWhenBothSidesChanged) {
  const TXArray last{E("both", 10), E("onlyHere", 10), E("serverNewer", 10), E("same", 10)};
  // "serverNewer" is left out though both sides changed, because the server's 25 beats the local
  // 20; the conflict-copy name is never returned, even at local 30 against server 20.
  const TXArray local{E("both", 30),       E("onlyHere", 30), E("serverNewer", 20),
                      E("same", 30),       E("newBoth", 30),  E("x (conflict 2026-01-01 1200 pc)", 30)};
  const TXArray server{E("both", 20),       E("onlyHere", 10),  E("serverNewer", 25),
                       E("same", 30),       E("newBoth", 20),   E("x (conflict 2026-01-01 1200 pc)", 20)};
  EXPECT_EQ(ConflictsLostByServer(server, local, last), (TXArray{E("both", 20), E("newBoth", 20)}));
  // Without last lists (a first sync) every difference is a change on both sides.
  EXPECT_EQ(ConflictsLostByServer(server, local, {}),
            (TXArray{E("both", 20), E("onlyHere", 10), E("newBoth", 20)}));
}

TEST(PassDecisions, MassDeletionLimits) {
  struct Case {
    MassDeletion m;
    bool tooMany;
  } cases[] = {
      {{21, 40, false}, true},  {{20, 40, false}, false}, {{21, 42, false}, false},
      {{30, 40, false}, true},  {{1, 1, false}, false},   {{2, 2, true}, true},
      {{1, 1, true}, false},    {{0, 10, true}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.m.TooMany(), c.tooMany) << c.m.deletions << " of " << c.m.files;
  EXPECT_EQ((MassDeletion{21, 40}).Message(), "ERROR: this run would delete 21 of 40 files -> stop sync");
}

TEST(ConflictCopy, NamedAfterTheFileTheTimeAndTheComputer) {
  const TDateTime t = EncodeDateTime({2026, 12, 11, 14, 32, 5, 0});
  struct Case {
    const char* path;
    int number;
    const char* copy;
  } cases[] = {
      {"report.txt", 1, "report (conflict 2026-12-11 1432 laptop).txt"},
      {"a\\b\\report.txt", 1, "a\\b\\report (conflict 2026-12-11 1432 laptop).txt"},
      {"a.b\\README", 1, "a.b\\README (conflict 2026-12-11 1432 laptop)"},
      {"x.tar.gz", 3, "x.tar (conflict 2026-12-11 1432 laptop 3).gz"},
      {"d\\.hidden", 1, "d\\.hidden (conflict 2026-12-11 1432 laptop)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConflictCopyPath(c.path, t, "laptop", c.number), c.copy);
    EXPECT_TRUE(IsConflictCopy(c.copy));
    EXPECT_FALSE(IsConflictCopy(c.path));
  }
  EXPECT_FALSE(IsConflictCopy("x (conflict 1)\\report.txt"));  // a folder's name does not count
  const std::string label = ComputerLabel();
  EXPECT_FALSE(label.empty());
  // None of these characters may appear, since the label is put into a file name and into the
  // copy's pattern.
  EXPECT_EQ(label.find_first_of(";\\/:()."), std::string::npos) << label;
}

}  // namespace
}  // namespace bsync
