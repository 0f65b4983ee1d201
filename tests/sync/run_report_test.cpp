// What a run reports: each change it carried out, once it took effect, and each file it could not
// write in the sync folder. Two clients of one account against a real FTP server on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <regex>

#include "remote/scripted_server.h"
#include "support/unprivileged.h"
#include "sync/activity_log.h"
#include "sync/failure_advice.h"
#include "sync/server_lock.h"
#include "sync/sync_harness.h"
#include "sync/two_clients.h"

namespace bsync::test {
namespace {

namespace fs = std::filesystem;
using Change = std::pair<ChangeKind, std::string>;

// One account with two clients, fresh for each case.
struct Account {
  ScriptedServer server;
  // The clients are built from the server's port, so the server must stay declared above them:
  // members are constructed in declaration order.
  SyncClient a{{server.Port()}};
  SyncClient b{{server.Port()}};

  // An ASSERT failure here ends only this helper, not the calling test, but gtest still marks the
  // test failed and prints the run's message.
  void Finished(SyncClient& c) {
    const RunResult r = c.Sync();
    ASSERT_EQ(r.outcome, RunOutcome::Finished) << r.message;
  }
  // a's files known to b and the server.
  void Shared(const std::vector<std::string>& paths) {
    // Each file gets "v1 of <path>" at time 10, which the read-only cases check for after the run.
    for (const auto& p : paths) a.Write(p, "v1 of " + p, 10);
    // a publishes, b fetches, and a runs once more, so every case starts with both clients having
    // run since the files reached the server.
    Finished(a);
    Finished(b);
    Finished(a);
  }
};

// A conflict copy's name without its time and computer: "f (conflict).txt".
std::string WithoutStamp(const std::string& path) {
  // For example "f (conflict X Y).txt" becomes "f (conflict).txt"; a name with no parentheses
  // passes unchanged.
  static const std::regex stamp(R"( \(conflict [^)]*\))");
  return std::regex_replace(path, stamp, " (conflict)");
}

// One "kind path" line per change, so a failed EXPECT_EQ shows a readable text difference instead
// of a vector of pairs.
std::string Printed(const std::vector<Change>& changes) {
  std::string text;
  for (const auto& [kind, path] : changes) text += to_string(kind) + " " + path + "\n";
  return text;
}

// The changes of c's next run, sorted, conflict copies without their stamps.
std::vector<Change> ChangesOfRun(SyncClient& c, RunResult& result) {
  // The observer keeps every change of earlier runs too, so only the entries added past this count
  // belong to this run.
  const size_t before = c.Observer().Changes().size();
  result = c.Sync();
  const auto all = c.Observer().Changes();
  std::vector<Change> changes;
  for (size_t i = before; i < all.size(); ++i)
    changes.emplace_back(all[i].first, WithoutStamp(all[i].second));
  // Pairs sort by kind, then by path, and Printed does not sort the expected lists, so each case
  // must list its changes in that same order.
  std::sort(changes.begin(), changes.end());
  return changes;
}

TEST(RunReport, EachChangeIsReportedOnceItTookEffect) {
  using K = ChangeKind;
  // outcome defaults to Finished; only the last case sets another.
  struct Case {
    const char* label;
    std::function<void(Account&)> prepare;  // then a runs
    std::vector<Change> changes;
    RunOutcome outcome = RunOutcome::Finished;
  } cases[] = {
      {"a first sync places the server's files",
       [](Account& acc) {
         // b publishes first, so a's first run only downloads.
         acc.b.Write("docs/a.txt", "a", 10);
         acc.b.Write("top.txt", "t", 10);
         acc.Finished(acc.b);
       },
       {{K::Downloaded, "docs/a.txt"}, {K::Downloaded, "top.txt"}}},
      {"a first sync publishes the folder's files",
       [](Account& acc) {
         acc.a.Write("docs/a.txt", "a", 10);
         acc.a.Write("top.txt", "t", 10);
       },
       {{K::Uploaded, "docs/a.txt"}, {K::Uploaded, "top.txt"}}},
      {"a newer version replaces the local one, which goes to the trash",
       [](Account& acc) {
         acc.Shared({"f.txt", "g.txt"});
         // The later time 20 makes b's version newer; g.txt stays unchanged and must not show up
         // in the report.
         acc.b.Write("f.txt", "v2", 20);
         acc.Finished(acc.b);
       },
       {{K::Downloaded, "f.txt"}, {K::MovedToTrash, "f.txt"}}},
      {"a file deleted elsewhere leaves the folder",
       [](Account& acc) {
         acc.Shared({"x.txt", "y.txt", "d/z.txt"});
         acc.b.Remove("x.txt");
         // Removing the folder is reported per file, as "d/z.txt" deleted here, with no entry for
         // "d" itself.
         acc.b.Remove("d");
         acc.Finished(acc.b);
       },
       {{K::DeletedHere, "d/z.txt"}, {K::DeletedHere, "x.txt"}}},
      {"a file deleted here is deleted on the server",
       [](Account& acc) {
         acc.Shared({"x.txt", "y.txt", "d/z.txt"});
         acc.a.Remove("x.txt");
         acc.a.Remove("d/z.txt");
       },
       {{K::DeletedOnServer, "d/z.txt"}, {K::DeletedOnServer, "x.txt"}}},
      {"a change on both sides keeps the server's older version as a conflict copy",
       [](Account& acc) {
         acc.Shared({"f.txt"});
         // b's edit reaches the server first at time 20; a's later local edit at 30 wins, and B is
         // kept as the conflict copy that gets uploaded.
         acc.b.Write("f.txt", "B", 20);
         acc.Finished(acc.b);
         acc.a.Write("f.txt", "A", 30);
       },
       {{K::Uploaded, "f (conflict).txt"},
        {K::Uploaded, "f.txt"},
        {K::ConflictCopy, "f (conflict).txt"}}},
      {"a change on both sides keeps the local older version as a conflict copy",
       [](Account& acc) {
         acc.Shared({"f.txt"});
         // Here a's edit is the older one: a downloads B and keeps its own A as the uploaded
         // conflict copy.
         acc.a.Write("f.txt", "A", 20);
         acc.b.Write("f.txt", "B", 30);
         acc.Finished(acc.b);
       },
       {{K::Downloaded, "f.txt"},
        {K::Uploaded, "f (conflict).txt"},
        {K::ConflictCopy, "f (conflict).txt"}}},
      {"a changed file where the server now has a folder is kept aside",
       [](Account& acc) {
         acc.Shared({"p"});
         acc.b.Remove("p");
         acc.b.Write("p/in.txt", "in", 20);
         acc.Finished(acc.b);
         // A name without an extension gets the conflict mark at its end: "p (conflict)".
         acc.a.Write("p", "changed", 30);
       },
       {{K::Downloaded, "p/in.txt"}, {K::Uploaded, "p (conflict)"}, {K::ConflictCopy, "p (conflict)"}}},
      {"an unchanged file where the server now has a folder goes to the trash",
       [](Account& acc) {
         acc.Shared({"p"});
         acc.b.Remove("p");
         acc.b.Write("p/in.txt", "in", 20);
         acc.Finished(acc.b);
       },
       {{K::Downloaded, "p/in.txt"}, {K::DeletedHere, "p"}}},
      {"a refused upload is not reported",
       [](Account& acc) {
         // The server answers 550 to the STOR whose argument matches "bad.txt"; the run still
         // finishes but reports only good.txt.
         acc.server.SetRules(R"({"rules": [{"cmd": "STOR", "arg": "bad.txt", "action": "reply",
                                           "reply": "550 refused"}]})");
         acc.a.Write("good.txt", "g", 10);
         acc.a.Write("bad.txt", "b", 10);
       },
       {{K::Uploaded, "good.txt"}}},
      {"uploads and deletions of a list that could not be published are not reported",
       [](Account& acc) {
         acc.Shared({"x.txt"});
         acc.a.Remove("x.txt");
         acc.a.Write("n.txt", "n", 20);
         // Refusing the upload of the list aborts the run, so none of its uploads or deletions
         // count as reported changes.
         acc.server.SetRules(R"({"rules": [{"cmd": "STOR", "arg": "dflsync", "action": "reply",
                                           "reply": "550 refused"}]})");
       },
       {},
       RunOutcome::Aborted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh server and pair of clients for each case, so no state from one case reaches the
    // next.
    Account acc;
    c.prepare(acc);
    RunResult result;
    const std::vector<Change> changes = ChangesOfRun(acc.a, result);
    EXPECT_EQ(result.outcome, c.outcome) << result.message;
    EXPECT_EQ(Printed(changes), Printed(c.changes));
    EXPECT_TRUE(result.localFailures.empty()) << ::testing::PrintToString(result.localFailures);
    // Only the last case aborts.
    if (c.outcome == RunOutcome::Aborted) {
      // The run did move the upload into "/files" and delete there before it failed to publish.
      EXPECT_EQ(result.message, kListNotPublished);
      EXPECT_TRUE(fs::exists(acc.server.Home() / "files/n.txt"));
      EXPECT_FALSE(fs::exists(acc.server.Home() / "files/x.txt"));
    }
  }
}

// What a run that meets a read-only folder in the sync folder reports, run by a user whom the
// folder's mode really keeps out.
TEST(RunReport, AFileThatCannotBeWrittenMakesTheRunTellTheTruth) {
  struct Case {
    const char* label;
    std::function<void(Account&)> change;  // made by b, then a runs
    RunOutcome outcome;
    std::string status;  // the last; also the message of a run that did not finish
    std::vector<std::string> failures;
    std::string advice;
  } cases[] = {
      {"a file deleted elsewhere cannot go to the trash",
       [](Account& acc) { acc.b.Remove("ro/x.txt"); }, RunOutcome::Finished, kSyncSuccess,
       {"ro/x.txt: could not be moved to the trash: Permission denied"},
       "could not write 1 file in the sync folder \u2014 check the sync folder's permissions and "
       "free space"},
      {"a new file cannot be placed", [](Account& acc) { acc.b.Write("ro/new.txt", "n", 20); },
       RunOutcome::Failed, "ERROR: can not write ro/new.txt: Permission denied -> stop sync", {},
       "a file could not be written on this computer \u2014 check the sync folder's permissions "
       "and free space"},
      {"a newer version cannot replace the local one",
       [](Account& acc) { acc.b.Write("ro/x.txt", "v2", 20); }, RunOutcome::Failed,
       "ERROR: can not write ro/x.txt: Permission denied -> stop sync", {},
       "a file could not be written on this computer \u2014 check the sync folder's permissions "
       "and free space"},
  };
  // The read-only mode keeps out only a user other than root, and switching to such a user needs
  // root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a as another user";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Account acc;
    acc.Shared({"ro/x.txt", "ro/y.txt", "top.txt"});
    c.change(acc);
    // b publishes its change before a's folder becomes read-only, so only a's run meets the
    // permission error.
    acc.Finished(acc.b);
    // The report file sits in this profile directory, where the unprivileged run writes it, so
    // ChownForChild prepares that directory first.
    const fs::path profile = acc.a.SyncDir().parent_path();
    ChownForChild(profile);
    // Owner read and exec only: "ro" can still be listed and read, but no entry in it can be
    // created, removed or replaced.
    fs::permissions(acc.a.Path("ro"), fs::perms::owner_read | fs::perms::owner_exec);
    const fs::path report = profile / "result.txt";
    // The results come back only through the report file; the lambda returns 0 only when the
    // stream is still good after writing.
    const int status = RunUnprivileged([&] {
      const RunResult r = acc.a.Sync();
      std::ofstream out(report);
      // Lines: outcome as a number, message, last status, advice, then one line per local failure.
      out << static_cast<int>(r.outcome) << '\n'
          << r.message << '\n'
          << acc.a.Observer().Statuses().back() << '\n'
          << AdviceText(AdviseOn(r)) << '\n';
      for (const auto& f : r.localFailures) out << f << '\n';
      return out ? 0 : 1;
    });
    ASSERT_EQ(status, 0);
    std::ifstream in(report);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Four fixed lines; anything after them is a failure entry.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], std::to_string(static_cast<int>(c.outcome)));
    // A finished run has an empty message; a failed run's message is its last status text.
    EXPECT_EQ(lines[1], c.outcome == RunOutcome::Finished ? "" : c.status);
    EXPECT_EQ(lines[2], c.status);  // the status texts stay as they are
    EXPECT_EQ(lines[3], c.advice);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.end()), c.failures);
    // Nothing of the folder was lost.
    EXPECT_EQ(acc.a.Read("ro/x.txt"), "v1 of ro/x.txt");
    EXPECT_EQ(acc.a.Read("ro/y.txt"), "v1 of ro/y.txt");
  }
}

}  // namespace
}  // namespace bsync::test
