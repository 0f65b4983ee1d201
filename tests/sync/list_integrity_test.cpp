// What one client deletes stays deleted, and the shared list says what "/files" holds: runs that
// overlap another client's deletion, runs that end halfway, uploads that do not go through, and
// paths that change their kind.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "inventory/list_entry.h"
#include "remote/scripted_server.h"
#include "sync/conflict_copy.h"
#include "sync/server_lock.h"
#include "sync/sync_harness.h"
#include "sync/two_clients.h"

namespace bsync::test {
namespace {

namespace fs = std::filesystem;

class ListIntegrity : public TwoClients {
 protected:
  bool Listed(const std::string& path) const {
    for (const auto& p : ServerListPaths())
      if (p == path) return true;
    return false;
  }

  // The server list as a tree ("a/b" -> "<dir>" or "<file>") and "/files" the same way: the two
  // must be equal, each listed path once.
  void ExpectListMatchesFiles() const {
    TXArray dirs, files;
    ReadServerArchive(OnServer("f.dflsync"), dirs, files);
    std::map<std::string, std::string> listed, held;
    auto slashes = [](std::string p) {
      for (char& c : p)
        if (c == '\\') c = '/';
      if (!p.empty() && p.back() == '/') p.pop_back();
      return p;
    };
    for (const auto& d : dirs) listed[slashes(d)] = "<dir>";
    for (const auto& f : files) {
      auto [it, added] = listed.emplace(slashes(std::string(EntryPath(f))), "<file>");
      if (!added) it->second = "<twice>";
    }
    const fs::path root = OnServer("files");
    for (const auto& e : fs::recursive_directory_iterator(root))
      held[fs::relative(e.path(), root).string()] = e.is_directory() ? "<dir>" : "<file>";
    EXPECT_EQ(listed, held);
  }

  static std::vector<std::string> ConflictCopies(const SyncClient& c) {
    std::vector<std::string> copies;
    for (const auto& [path, content] : c.Tree())
      if (IsConflictCopy(path)) copies.push_back(path);
    return copies;
  }

  // a and b both hold f.txt (v1, time 10) and agree with the server.
  void StartShared() {
    a.Write("f.txt", "v1", 10);
    ExpectFinished(a);
    ExpectFinished(b);
    ASSERT_EQ(b.Read("f.txt"), "v1");
  }
};

// A file a run has just downloaded is the server's version: when another client deletes it while
// the run goes on, the run neither uploads it again nor publishes it, whether the deletion lands
// before its upload pass or between the staging of its own changes and its lock.
TEST_F(ListIntegrity, ADownloadDeletedElsewhereWhileTheRunGoesOnStaysDeleted) {
  StartShared();
  int round = 0;
  for (const char* when : {"delete local files and dirs", "prepare space"}) {
    for (const bool newer : {false, true}) {
      SCOPED_TRACE(std::string(when) + (newer ? ", a newer version" : ", a new file"));
      const std::string path = newer ? "f.txt" : "x" + std::to_string(round) + ".txt";
      if (newer && !a.Exists(path)) {
        a.Write(path, "v1", 10);
        ExpectFinished(a);
        ExpectFinished(b);
      }
      b.Write(path, "from b", 100 + round);
      ExpectFinished(b);
      // Only a run with something of its own to publish stages it.
      if (std::string(when) == "prepare space") a.Write("a" + std::to_string(round), "a", 10);
      bool ran = false;
      ExpectFinished(a, [&](const std::string& status, tsync&) {
        if (status != when || ran) return;
        ran = true;
        ASSERT_EQ(a.Read(path), "from b");  // placed by this run
        b.Remove(path);
        ExpectFinished(b);  // b's deletion is published while a's run goes on
      });
      ASSERT_TRUE(ran);
      EXPECT_FALSE(Listed(path));
      EXPECT_FALSE(fs::exists(OnServer("files/" + path)));
      ExpectFinished(a);
      ExpectFinished(b);
      EXPECT_FALSE(a.Exists(path));
      EXPECT_FALSE(b.Exists(path));
      EXPECT_EQ(a.Tree(), b.Tree());
      ExpectListMatchesFiles();
      ++round;
    }
  }
}

// A path keeps its last agreed entry until a run agrees on a new one: a changed file whose
// upload the server refused, or that the user deleted during the run, is neither turned into a
// conflict copy by the next run nor brought back.
TEST_F(ListIntegrity, AFileThatWasNotPublishedKeepsItsLastEntry) {
  StartShared();
  // Refused once: the next run uploads it, and nobody gets a conflict copy.
  b.Write("f.txt", "v2", 30);
  server.SetRules(R"({"rules": [{"cmd": "STOR", "arg": "f.txt", "action": "reply",
                                  "reply": "550 refused"}]})");
  ExpectFinished(b);
  server.SetRules("{}");
  ExpectFinished(b);
  ExpectFinished(a);
  EXPECT_EQ(a.Read("f.txt"), "v2");
  EXPECT_EQ(ConflictCopies(a), std::vector<std::string>{});
  EXPECT_EQ(ConflictCopies(b), std::vector<std::string>{});

  // Deleted by the user while the run uploads it: the deletion reaches the server next run.
  b.Write("f.txt", "v3", 40);
  ExpectFinished(b, [&](const std::string& status, tsync&) {
    if (status == "prepare space") b.Remove("f.txt");
  });
  ExpectFinished(b);
  EXPECT_FALSE(b.Exists("f.txt"));
  EXPECT_FALSE(Listed("f.txt"));
  ExpectFinished(a);
  EXPECT_FALSE(a.Exists("f.txt"));
  EXPECT_EQ(a.Tree(), b.Tree());
  ExpectListMatchesFiles();
}

// A run that ends right after placing its downloads (as a killed one does) has recorded them as
// the server's versions: when the other client changes or deletes the file again, the next run
// takes that over without a conflict copy and without uploading the old version again.
TEST_F(ListIntegrity, DownloadsPlacedByARunThatEndedHalfwayAreTheServersVersions) {
  StartShared();
  int round = 0;
  for (const bool deleteThere : {false, true}) {
    SCOPED_TRACE(deleteThere ? "deleted there" : "changed there");
    const std::string path = "p" + std::to_string(round) + ".txt";
    a.Write(path, "v1", 10);
    ExpectFinished(a);
    ExpectFinished(b);
    b.Write(path, "v2", 30);
    ExpectFinished(b);
    const RunResult stopped = a.Sync([&](const std::string& status, tsync& run) {
      if (status == "delete local files and dirs") run.Stop();
    });
    ASSERT_EQ(stopped.outcome, RunOutcome::Stopped);
    ASSERT_EQ(a.Read(path), "v2");
    if (deleteThere)
      b.Remove(path);
    else
      b.Write(path, "v3", 40);
    ExpectFinished(b);
    ExpectFinished(a);
    ExpectFinished(b);
    EXPECT_EQ(ConflictCopies(a), std::vector<std::string>{});
    EXPECT_EQ(a.Exists(path), !deleteThere);
    if (!deleteThere) {
      EXPECT_EQ(a.Read(path), "v3");
    }
    EXPECT_EQ(Listed(path), !deleteThere);
    EXPECT_EQ(a.Tree(), b.Tree());
    ExpectListMatchesFiles();
    ++round;
  }
}

// A run that ends after moving its uploads into "/files" but before publishing them leaves them
// there unlisted; when the user deletes such a file before the next run, that run takes it out
// of "/files" again instead of leaving it there for good.
TEST_F(ListIntegrity, AnUploadLeftUnlistedByARunThatEndedHalfwayDoesNotStay) {
  StartShared();
  a.Write("n.txt", "n", 20);
  a.Write("d/m.txt", "m", 20);
  int seen = 0;
  const RunResult stopped = a.Sync([&](const std::string& status, tsync& run) {
    if (status == "start afterload procedures" && ++seen == 2) run.Stop();  // after the moves
  });
  ASSERT_EQ(stopped.outcome, RunOutcome::Stopped);
  ASSERT_TRUE(fs::exists(OnServer("files/n.txt")));
  fs::last_write_time(OnServer("f.dflsyncback"),
                      fs::file_time_type::clock::now() - std::chrono::minutes(2));
  a.Remove("n.txt");
  a.Remove("d");
  ExpectFinished(b);  // recovers the lock: the list stays as it was taken
  ExpectFinished(a);
  EXPECT_FALSE(fs::exists(OnServer("files/n.txt")));
  EXPECT_FALSE(fs::exists(OnServer("files/d")));
  ExpectListMatchesFiles();
  ExpectFinished(b);
  EXPECT_EQ(a.Tree(), b.Tree());
}

// A run that replaced a folder by a file and ended after carrying that out in "/files" but
// before publishing it: the next run publishes the file, and the list no longer names the
// folder, so the other client takes the file over without keeping its folder aside.
TEST_F(ListIntegrity, AKindChangeCarriedOutByARunThatEndedHalfwayIsPublishedNextTime) {
  StartShared();
  a.Write("d/f.txt", "in d", 20);
  ExpectFinished(a);
  ExpectFinished(b);
  a.Remove("d");
  a.Write("d", "file d", 30);
  int seen = 0;
  const RunResult stopped = a.Sync([&](const std::string& status, tsync& run) {
    if (status == "start afterload procedures" && ++seen == 2) run.Stop();  // after the moves
  });
  ASSERT_EQ(stopped.outcome, RunOutcome::Stopped);
  ASSERT_TRUE(fs::is_regular_file(OnServer("files/d")));
  fs::last_write_time(OnServer("f.dflsyncback"),
                      fs::file_time_type::clock::now() - std::chrono::minutes(2));
  ExpectFinished(b);  // recovers the lock: the list still names the folder
  ExpectFinished(a);
  ExpectListMatchesFiles();
  ExpectFinished(b);
  EXPECT_EQ(b.Read("d"), "file d");
  EXPECT_EQ(ConflictCopies(b), std::vector<std::string>{});
  EXPECT_EQ(a.Tree(), b.Tree());
}

// A run that published its list and was killed before it replaced its last lists has its next
// last lists taken by the next run: what it published counts as agreed, so the user's next
// change of it is not taken for a conflict with the server.
TEST_F(ListIntegrity, ARunKilledAfterPublishingHasItsLastListsTakenNextTime) {
  StartShared();
  const fs::path last = a.SettingsDir() / "o.dflsync";
  const std::string before = ReadFile(last);
  a.Write("d/f.txt", "in d", 20);
  ExpectFinished(a);
  // As a kill between the release and the replacement of the last lists leaves them.
  fs::rename(last, a.SettingsDir() / ("o." + a.LastCuid() + "dflsync"));
  WriteFile(last, before);
  a.Remove("d");
  a.Write("d", "file d", 30);
  ExpectFinished(a);
  ExpectFinished(b);
  ExpectFinished(a);
  EXPECT_EQ(ConflictCopies(a), std::vector<std::string>{});
  EXPECT_EQ(b.Read("d"), "file d");
  EXPECT_EQ(a.Tree(), b.Tree());
  ExpectListMatchesFiles();
}

// What a run killed while it placed its downloads left in its staging folder never stands in
// the way of a later download: a folder left there under a name the server now has as a file.
TEST_F(ListIntegrity, LeftoversOfAKilledRunInTheStagingFolderBlockNoDownload) {
  StartShared();
  WriteFile(a.SettingsDir() / "tmp" / a.LastCuid() / "p" / "left.txt", "left over");
  b.Write("p", "file p", 30);
  ExpectFinished(b);
  ExpectFinished(a);
  EXPECT_EQ(a.Read("p"), "file p");
  EXPECT_FALSE(fs::exists(a.SettingsDir() / "tmp" / a.LastCuid() / "p"));
}

// A path that changes its kind on one client (a file replaced by a folder of that name, or the
// reverse) changes on the server and on the other client too; when both clients made the path
// at once as different kinds, the version that came second is kept as a conflict copy. Nothing
// is lost, and the list says what "/files" holds.
TEST_F(ListIntegrity, APathThatChangesItsKindChangesEverywhere) {
  // One client changes the kind of x, the other takes the change over: the file x becomes a
  // folder, then the folder becomes a file again.
  a.Write("x", "file x", 10);
  ExpectFinished(a);
  ExpectFinished(b);
  const struct {
    const char* name;
    SyncClient& changer;
    SyncClient& other;
    std::function<void(SyncClient&)> change;
    bool folder;
  } changes[] = {
      {"a file becomes a folder", b, a,
       [](SyncClient& c) {
         c.Remove("x");
         c.Write("x/inside.txt", "in x", 20);
       },
       true},
      {"a folder becomes a file", a, b,
       [](SyncClient& c) {
         c.Remove("x");
         c.Write("x", "file again", 30);
       },
       false},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    c.change(c.changer);
    ExpectFinished(c.changer);
    ExpectFinished(c.other);
    EXPECT_EQ(c.other.Tree(), c.changer.Tree());
    EXPECT_EQ(fs::is_directory(OnServer("files/x")), c.folder);
    ExpectListMatchesFiles();
    ExpectFinished(c.changer);
    EXPECT_EQ(a.Tree(), b.Tree());
    EXPECT_EQ(ConflictCopies(c.other), std::vector<std::string>{});
  }

  // Both made "y" at once, a as a file, b as a folder; either may publish first.
  int round = 0;
  for (const bool fileFirst : {true, false}) {
    SCOPED_TRACE(fileFirst ? "the file first" : "the folder first");
    const std::string y = "y" + std::to_string(round++);
    a.Write(y, "file y", 40);
    b.Write(y + "/in.txt", "in y", 50);
    SyncClient& first = fileFirst ? a : b;
    SyncClient& second = fileFirst ? b : a;
    ExpectFinished(first);
    ExpectFinished(second);
    ExpectFinished(first);
    ExpectFinished(second);
    ExpectFinished(first);
    EXPECT_EQ(a.Tree(), b.Tree());
    ExpectListMatchesFiles();
    // Both versions are there: one under the name, the other as a conflict copy.
    std::set<std::string> contents;
    for (const auto& [path, content] : a.Tree()) contents.insert(content);
    EXPECT_TRUE(contents.count("file y"));
    EXPECT_TRUE(contents.count("in y"));
  }
}

}  // namespace
}  // namespace bsync::test
