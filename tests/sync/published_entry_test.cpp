// The published entry is what the server holds: every version a run publishes is the one the
// server got, and a change that the modified time alone does not show still travels.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "inventory/list_archive.h"
#include "inventory/list_entry.h"
#include "platform/datetime.h"
#include "remote/scripted_server.h"
#include "sync/conflict_copy.h"
#include "sync/sync_harness.h"
#include "sync/two_clients.h"

namespace bsync::test {
namespace {

namespace fs = std::filesystem;

class PublishedEntry : public TwoClients {
 protected:
  // The list's entry for a path, or "" when it has none.
  std::string ServerEntry(const std::string& path) const {
    for (const auto& e : ServerFiles())
      if (EntryPath(e) == path) return e;
    return {};
  }
  // True when the list's entry of path describes the bytes "/files" holds for it.
  bool EntryMatchesFile(const std::string& path) const {
    const std::string entry = ServerEntry(path);
    std::error_code ec;
    const auto bytes = fs::file_size(OnServer("files/" + path), ec);
    return !entry.empty() && !ec && SplitFileEntry(entry).size == SizeToMbText(bytes);
  }
  static std::vector<std::string> ConflictCopies(const SyncClient& c) {
    std::vector<std::string> copies;
    for (const auto& [path, content] : c.Tree())
      if (IsConflictCopy(path)) copies.push_back(path);
    return copies;
  }
};

// A file saved again within the second its last version carries, with another size: the new
// version travels both ways, from whichever client made it, and nobody gets a conflict copy.
TEST_F(PublishedEntry, AnEditWithinTheSameSecondWithAnotherSizeTravels) {
  a.Write("f.txt", "v1", 10);
  ExpectFinished(a);
  ExpectFinished(b);
  for (SyncClient* editor : {&b, &a}) {
    SyncClient& other = editor == &b ? a : b;
    const std::string content = editor == &b ? "longer from b" : "from a, longer again";
    editor->Write("f.txt", content, 10);  // the same modified time
    ExpectFinished(*editor);
    EXPECT_EQ(ReadFile(OnServer("files/f.txt")), content);
    EXPECT_TRUE(EntryMatchesFile("f.txt"));
    ExpectFinished(other);
    EXPECT_EQ(other.Read("f.txt"), content);
    ExpectFinished(*editor);
    EXPECT_EQ(editor->Read("f.txt"), content);
    EXPECT_EQ(ConflictCopies(a), std::vector<std::string>{});
    EXPECT_EQ(ConflictCopies(b), std::vector<std::string>{});
  }
}

// A file that grows while the run uploads it (a log, a download in progress): the server gets
// exactly the version the list says or none, the other client gets the file once, and the next
// run sends the rest.
TEST_F(PublishedEntry, AFileThatGrowsWhileItGoesUpIsPublishedOnlyAsTheServerHasIt) {
  const std::string start(256 * 1024, 'a');
  a.Write("grow.log", start, 10);
  std::string appended;
  ExpectFinished(a, [&](const std::string& status, tsync&) {
    if (status != "upload -> grow.log" || !appended.empty()) return;
    std::ofstream(a.Path("grow.log"), std::ios::app) << "more";
    appended = "more";
  });
  ASSERT_EQ(appended, "more");
  if (!ServerEntry("grow.log").empty()) {
    EXPECT_TRUE(EntryMatchesFile("grow.log"));
  }
  ExpectFinished(a);
  ExpectFinished(b);
  EXPECT_EQ(b.Read("grow.log").size(), start.size() + 4);
  EXPECT_TRUE(b.Read("grow.log") == start + "more");
  EXPECT_TRUE(EntryMatchesFile("grow.log"));
  server.ClearTranscript();
  ExpectFinished(b);
  for (const std::string& line : server.Transcript())
    EXPECT_EQ(line.find("RETR /files/grow.log"), std::string::npos) << line;
}

// A name that ends in a blank or a dot is changed or refused by some servers, and the other
// computers cannot hold it: it stays here, and the run says so.
TEST_F(PublishedEntry, ANameEndingInABlankOrADotIsLeftOutAndReported) {
  a.Write("trailing blank.txt ", "b", 10);
  a.Write("trailing dot.", "d", 10);
  a.Write("kept.txt", "k", 10);
  ExpectFinished(a);
  ExpectFinished(b);
  EXPECT_EQ(b.Tree(), (std::map<std::string, std::string>{{"kept.txt", "k"}}));
  EXPECT_EQ(ServerListPaths(), std::vector<std::string>{"kept.txt"});
  auto leftOut = a.Observer().LeftOutItems();
  std::sort(leftOut.begin(), leftOut.end());
  EXPECT_EQ(leftOut,
            (std::vector<std::string>{"trailing blank.txt : the name ends in a blank or a dot",
                                      "trailing dot.: the name ends in a blank or a dot"}));
  EXPECT_TRUE(a.Exists("trailing blank.txt "));
}

// Such a name that the account already holds (an older client put it there) stays on the
// server and in the list: a client whose scan no longer lists it neither deletes it there nor
// fetches it on every run.
TEST_F(PublishedEntry, ANameTheScanLeavesOutIsNeitherDeletedNorFetchedAgain) {
  a.Write("y.txt", "y", 10);
  ExpectFinished(a);
  ExpectFinished(b);
  // As an older client left it: in "/files", in the list and in a's last lists.
  const std::string entry = "old.;01.06.2024 12:00:10;01.06.2024 12:00:10;0,00000095367431;";
  WriteFile(OnServer("files/old."), "o");
  for (const fs::path& archive : {OnServer("f.dflsync"), a.SettingsDir() / "o.dflsync"}) {
    TXArray dirs, files;
    ReadServerArchive(archive, dirs, files);
    files.push_back(entry);
    TempDir work;
    WriteListArchive(work / "new", dirs, files);
    fs::copy_file(work / "new", archive, fs::copy_options::overwrite_existing);
  }
  a.Write("old.", "o", 10);
  ExpectFinished(a);
  EXPECT_TRUE(fs::exists(OnServer("files/old.")));
  EXPECT_EQ(ServerEntry("old."), entry);
  for (int run = 0; run < 2; ++run) {
    server.ClearTranscript();
    ExpectFinished(b);
    for (const std::string& line : server.Transcript())
      EXPECT_EQ(line.find("RETR /files/old."), std::string::npos) << line;
  }
  EXPECT_FALSE(b.Exists("old."));
  EXPECT_EQ(ServerEntry("old."), entry);
}

// Two names that differ in an accented letter: a server that keeps name bytes holds both; one
// that reads paths as UTF-8 would store them as one file, so there they stay here, reported, and
// the other client never gets one file's content under the other's name.
TEST_F(PublishedEntry, AccentedNamesTravelOnlyWhereTheServerKeepsThemApart) {
  for (const bool keeps : {false, true}) {
    SCOPED_TRACE(keeps ? "a server that keeps name bytes" : "a server that reads UTF-8");
    server.SetRules(keeps ? R"({"keep_name_bytes": true})" : "{}");
    const std::string dir = keeps ? "kept" : "merged";
    a.Write(dir + "/caf\xC3\xA9.txt", "acute", 10);
    a.Write(dir + "/caf\xC3\xA8.txt", "grave", 10);
    a.Write(dir + "/plain.txt", "plain", 10);
    ExpectFinished(a);
    ExpectFinished(b);
    EXPECT_EQ(b.Read(dir + "/plain.txt"), "plain");
    if (keeps) {
      EXPECT_EQ(b.Read(dir + "/caf\xC3\xA9.txt"), "acute");
      EXPECT_EQ(b.Read(dir + "/caf\xC3\xA8.txt"), "grave");
    } else {
      EXPECT_FALSE(b.Exists(dir + "/caf\xC3\xA9.txt"));
      EXPECT_FALSE(b.Exists(dir + "/caf\xC3\xA8.txt"));
      auto leftOut = a.Observer().LeftOutItems();
      std::sort(leftOut.begin(), leftOut.end());
      const std::string why = ": the server does not keep accented letters in names apart";
      EXPECT_EQ(leftOut, (std::vector<std::string>{dir + "/caf\xC3\xA8.txt" + why,
                                                   dir + "/caf\xC3\xA9.txt" + why}));
    }
    ExpectFinished(a);
    EXPECT_EQ(a.Read(dir + "/caf\xC3\xA9.txt"), "acute");
    EXPECT_EQ(a.Read(dir + "/caf\xC3\xA8.txt"), "grave");
  }
}

// A server that allows one session per user: the run's own session never drops out when a
// further one took the only login; the run works as with one session.
TEST_F(PublishedEntry, OneSessionPerUserIsEnough) {
  server.SetRules(R"({"max_sessions": 1})");
  for (int i = 0; i < 70; ++i) a.Write("d/f" + std::to_string(i) + ".txt", "x", 10 + i);
  ExpectFinished(a);
  a.Remove("d/f3.txt");
  for (int i = 70; i < 100; ++i) a.Write("d/f" + std::to_string(i) + ".txt", "y", 10 + i);
  ExpectFinished(a);
  ExpectFinished(b);
  ExpectFinished(a);
  EXPECT_EQ(a.Tree(), b.Tree());
  EXPECT_EQ(b.Tree().size(), 100u);  // the folder and 99 files
}

}  // namespace
}  // namespace bsync::test
