// Runs that find nothing changed since this client last read the server: they take no lock,
// publish nothing and send a few commands, whatever the number of files, while every run with
// something to publish still goes through the lock. Against the scriptable server over TLS, whose
// transcript holds every command it received; the server list's time is set on its disk where a
// scenario needs a list published a while ago, never waited for.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "inventory/list_archive.h"
#include "inventory/list_entry.h"
#include "remote/scripted_server.h"
#include "sync/server_lock.h"
#include "sync/sync_harness.h"
#include "sync/two_clients.h"

namespace bsync::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Verb(const std::string& line) { return line.substr(0, line.find(' ')); }

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += "\n  " + line;
  return text;
}

bool Sent(const std::vector<std::string>& commands, const std::string& line) {
  return std::find(commands.begin(), commands.end(), line) != commands.end();
}

bool TookLock(const std::vector<std::string>& commands) {
  return Sent(commands, "RNTO /f.dflsyncback");
}

class IdleRun : public ::testing::Test {
 protected:
  // An account that a client of this version has used before: its version marker is a day old.
  void SetUp() override {
    WriteFile(OnServer("version.sync"), "55\r\n");
    fs::last_write_time(OnServer("version.sync"), fs::file_time_type::clock::now() - 24h);
  }

  ScriptedServer server{true};
  SyncClient a{{server.Port()}};
  SyncClient b{{server.Port()}};

  fs::path OnServer(const std::string& rel) const { return server.Home() / rel; }

  // One run of c that ends normally; the commands the server received meanwhile.
  std::vector<std::string> Run(SyncClient& c, SyncClient::StatusHook hook = {}) {
    server.ClearTranscript();
    const RunResult r = c.Sync(std::move(hook));
    EXPECT_EQ(r.outcome, RunOutcome::Finished) << r.message << "\n" << server.Logs();
    EXPECT_EQ(c.Observer().Statuses().back(), kSyncSuccess);
    return server.Transcript();
  }

  // The server list's time moved on the server's disk: published that long ago (negative: ahead).
  void DateList(std::chrono::seconds ago) {
    fs::last_write_time(OnServer("f.dflsync"), fs::file_time_type::clock::now() - ago);
  }

  bool Listed(const std::string& path) const {
    TXArray dirs, files;
    ReadServerArchive(OnServer("f.dflsync"), dirs, files);
    for (const auto& f : files)
      if (EntryPath(f) == path) return true;
    for (const auto& d : dirs)
      if (d == path + "\\") return true;
    return false;
  }
};

// Nothing changed anywhere since both clients last read the list: neither takes the lock, stores,
// makes or fetches anything, nor reads the server's clock; twelve commands at most, login over
// TLS and logout included, for one file as for two hundred.
TEST_F(IdleRun, TakesNoLockAndSendsAFewCommandsWhateverTheNumberOfFiles) {
  std::vector<size_t> counts;
  for (int files : {1, 200}) {
    SCOPED_TRACE(files);
    for (int i = 0; i < files; ++i)
      a.Write("set" + std::to_string(files) + "/f" + std::to_string(i) + ".txt", "x", 10);
    Run(a);
    Run(b);
    DateList(60s);  // published a minute ago, as between real runs
    Run(a);         // each reads the list once more: its time has changed
    Run(b);
    for (SyncClient* c : {&a, &b}) {
      const std::vector<std::string> commands = Run(*c);
      EXPECT_LE(commands.size(), 12u) << Joined(commands);
      for (const auto& line : commands)
        for (const char* verb : {"RNFR", "RNTO", "STOR", "RETR", "MKD", "RMD", "MFMT", "DELE"})
          EXPECT_NE(Verb(line), verb) << Joined(commands);
      counts.push_back(commands.size());
    }
    EXPECT_EQ(a.Tree(), b.Tree());
  }
  EXPECT_EQ(counts.front(), counts.back());
}

// A copy of the list stands for its stamp (size and time) only when it was read two seconds or
// more after the list's time: a list of the same size published within that second is fetched.
TEST_F(IdleRun, ACopyIsReusedOnlyWhenReadTwoSecondsAfterTheListsTime) {
  b.Write("b.txt", "b", 10);
  Run(b);  // b has read the server's clock: it knows how late its reads come
  a.Write("f.txt", "f", 10);
  Run(a);
  DateList(60s);
  Run(b);
  std::vector<std::string> commands = Run(b);
  EXPECT_FALSE(Sent(commands, "RETR /f.dflsync")) << Joined(commands);

  // A list whose time lies after b's read (as one published within the second b read it).
  a.Write("g.txt", "g", 20);
  Run(a);
  DateList(-30s);
  Run(b);
  ASSERT_TRUE(b.Exists("g.txt"));
  const auto listTime = fs::last_write_time(OnServer("f.dflsync"));
  const std::string listed = ReadFile(OnServer("f.dflsync"));
  // The same list of the same size, another name where g.txt was (the first of h.txt, i.txt, ...
  // whose archive has that size), published in the same second.
  TXArray dirs, files;
  ReadServerArchive(OnServer("f.dflsync"), dirs, files);
  std::string renamed;
  for (char name = 'h'; name <= 'z' && renamed.empty(); ++name) {
    TXArray other = files;
    for (auto& f : other)
      if (EntryPath(f) == "g.txt") f[0] = name;
    WriteListArchive(server.Dir() / "other.dflsync", dirs, other);
    if (fs::file_size(server.Dir() / "other.dflsync") == listed.size())
      renamed = std::string(1, name) + ".txt";
  }
  ASSERT_FALSE(renamed.empty());
  WriteFile(OnServer("files/" + renamed), "g");
  fs::copy_file(server.Dir() / "other.dflsync", OnServer("f.dflsync"),
                fs::copy_options::overwrite_existing);
  fs::last_write_time(OnServer("f.dflsync"), listTime);

  commands = Run(b);
  EXPECT_TRUE(Sent(commands, "RETR /f.dflsync")) << Joined(commands);
  EXPECT_FALSE(b.Exists("g.txt"));
  EXPECT_EQ(b.Read(renamed), "g");
}

// Whatever this client changed goes through the lock, as every run did before.
TEST_F(IdleRun, ARunWithSomethingToPublishTakesTheLock) {
  a.Write("f.txt", "f", 10);
  a.Write("d/e.txt", "e", 10);
  Run(a);
  Run(b);
  struct Case {
    const char* what;
    std::function<void()> change;
    std::function<bool()> published;
  } cases[] = {
      {"a new file", [&] { a.Write("n.txt", "n", 20); }, [&] { return Listed("n.txt"); }},
      {"a changed file", [&] { a.Write("f.txt", "f2", 30); },
       [&] { return ReadFile(OnServer("files/f.txt")) == "f2"; }},
      {"a deleted file", [&] { a.Remove("n.txt"); }, [&] { return !Listed("n.txt"); }},
      {"a new folder", [&] { fs::create_directories(a.Path("empty")); },
       [&] { return Listed("empty"); }},
      {"a deleted folder", [&] { a.Remove("d"); }, [&] { return !Listed("d"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DateList(60s);
    Run(a);
    c.change();
    const std::vector<std::string> commands = Run(a);
    EXPECT_TRUE(TookLock(commands)) << Joined(commands);
    EXPECT_TRUE(c.published());
    Run(b);
    EXPECT_EQ(a.Tree(), b.Tree());
  }
}

// A run with one change to publish reads the server's clock from its staged upload, without a
// probe file, and asks for the lock's state only in the take, whose answer stands for the moments
// the publishing takes; once that answer is older than the confirmation time, the lock is asked
// for again before the release.
TEST_F(IdleRun, APublishingRunReadsTheClockFromItsUploadAndAsksForTheLockOnce) {
  a.Write("f.txt", "f", 10);
  Run(a);
  Run(b);
  const struct {
    const char* what;
    int confirmedForMs;
    int pauseMs;  // after the moves into "/files", before the new list goes up
    long asks;
  } cases[] = {
      {"an answer that stands", LockTimings{}.confirmedForMs, 0, 1},
      {"an answer older than the confirmation time", 200, 400, 2},
  };
  a.Options().lock.keepAliveMs = 60000;  // no beat: the run's own questions alone
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    a.Options().lock.confirmedForMs = c.confirmedForMs;
    const std::string name = "n" + std::to_string(++n) + ".txt";
    a.Write(name, "n", 20 + n);
    bool paused = false;
    const std::vector<std::string> commands = Run(a, [&](const std::string& status, tsync&) {
      // The upload pass shows this once its moves are done (the download pass before it too).
      if (status == "start afterload procedures" &&
          Sent(server.Transcript(), "RNTO /f.dflsyncback") && !paused) {
        paused = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(c.pauseMs));
      }
    });
    EXPECT_TRUE(paused);
    EXPECT_TRUE(Listed(name));
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "MDTM /f.dflsyncback"), c.asks)
        << Joined(commands);
    for (const auto& line : commands) EXPECT_NE(line.rfind("STOR /tc.", 0), 0u) << line;
    Run(b);
    EXPECT_EQ(a.Tree(), b.Tree());
  }
}

// Idle runs and runs with changes, of two clients in turn, with lists read at once or a while
// after their publication: every change reaches the other side, and only changing runs lock.
TEST_F(IdleRun, TwoClientsAlternatingIdleAndChangingRunsConverge) {
  struct Step {
    SyncClient* client;
    std::function<void()> change;  // none: an idle run
    bool aged;                     // the list was published a minute before the run
  };
  const std::vector<Step> steps = {
      {&a, [&] { a.Write("one.txt", "1", 10); }, false},
      {&b, nullptr, false},
      {&b, nullptr, true},
      {&b, [&] { b.Write("two/t.txt", "2", 20); }, false},
      {&a, nullptr, false},
      {&a, nullptr, false},
      {&a, [&] { a.Write("one.txt", "1b", 30); }, true},
      {&b, nullptr, true},
      {&b, [&] { b.Remove("one.txt"); }, false},
      {&a, nullptr, true},
      {&a, nullptr, false},
      {&a, [&] { a.Remove("two"); }, false},
      {&b, nullptr, false},
      {&a, nullptr, false},
      {&b, nullptr, true},
  };
  int i = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(i++);
    if (s.aged) DateList(60s);
    if (s.change) s.change();
    const std::vector<std::string> commands = Run(*s.client);
    if (!s.change) {
      EXPECT_FALSE(TookLock(commands)) << Joined(commands);
    }
  }
  EXPECT_EQ(a.Tree(), b.Tree());
  EXPECT_TRUE(a.Tree().empty());
  EXPECT_FALSE(Listed("one.txt"));
  EXPECT_FALSE(fs::exists(OnServer("files/one.txt")));
  EXPECT_FALSE(fs::exists(OnServer("files/two")));
}

// Under the lock the holder works on the list it finds there: its own copy when the list still
// shows the stamp the copy stands for, else the list downloaded.
TEST_F(IdleRun, TheHolderDownloadsTheListUnderTheLockOnlyWhenItChanged) {
  a.Write("f.txt", "f", 10);
  Run(a);
  Run(b);
  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed);
    DateList(60s);
    Run(a);
    a.Write(changed ? "a1.txt" : "a0.txt", "a", 20);
    bool ran = false;
    const std::vector<std::string> commands = Run(a, [&](const std::string& status, tsync&) {
      if (!changed || status != "prepare space" || ran) return;
      ran = true;
      b.Write("from-b.txt", "b", 30);
      Run(b);  // published between a's read of the list and its lock
    });
    EXPECT_EQ(Sent(commands, "RETR /f.dflsyncback"), changed) << Joined(commands);
    Run(b);
    Run(a);
    EXPECT_EQ(a.Tree(), b.Tree());
  }
  EXPECT_EQ(a.Read("from-b.txt"), "b");
  EXPECT_EQ(b.Read("a1.txt"), "a");
}

// A take whose flight broke after the list's stamp was read is sent again after a fresh login: by
// then another client may have published. The list taken is downloaded, not the copy.
TEST_F(IdleRun, ATakeSentAgainAfterALostConnectionDownloadsTheList) {
  a.Write("f.txt", "f", 10);
  Run(a);
  Run(b);
  DateList(60s);
  Run(a);  // a's copy stands for the list
  a.Write("a.txt", "a", 20);
  server.SetRules(R"({"rules": [{"cmd": "MFMT", "arg": "/f.dflsync", "action": "drop",
                                 "times": 1}]})");
  bool published = false;
  a.Options().onPause = [&](int) {
    if (published) return;
    published = true;
    server.SetRules("{}");
    b.Write("from-b.txt", "b", 30);
    Run(b);  // between the broken flight and its retry
  };
  const std::vector<std::string> commands = Run(a);
  ASSERT_TRUE(published);
  EXPECT_TRUE(Sent(commands, "RETR /f.dflsyncback")) << Joined(commands);
  EXPECT_TRUE(Listed("from-b.txt"));
  EXPECT_TRUE(Listed("a.txt"));
  Run(b);
  Run(a);
  EXPECT_EQ(a.Tree(), b.Tree());
  EXPECT_EQ(a.Read("from-b.txt"), "b");
}

}  // namespace
}  // namespace bsync::test
