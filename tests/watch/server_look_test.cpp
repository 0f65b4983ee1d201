// The look between runs against the scriptable FTP server on loopback, with TLS, and real runs
// of two clients publishing lists.
#include "watch/server_look.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <thread>

#include "remote/scripted_server.h"
#include "sync/sync_harness.h"

namespace bsync::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ServerLookTest : public ::testing::Test {
 protected:
  ScriptedServer server{true};
  SyncClient a{{server.Port()}};
  SyncClient b{{server.Port()}};
  std::chrono::steady_clock::time_point clock{};  // the looks' clock, moved on by hand

  void SetUp() override { WriteFile(server.Home() / "version.sync", "55\r\n"); }

  ServerLookConfig ConfigFor(SyncClient& c, const std::string& port) const {
    RunConfig run = c.Config();
    run.ftpPort = port;
    ServerLookConfig config = LookConfigOf(run, 1s);
    config.maxInterval = 8s;
    config.connectTimeoutMs = 3000;
    config.replyTimeoutMs = 3000;
    config.now = [this] { return clock; };
    return config;
  }
  ServerLookConfig ConfigFor(SyncClient& c) const { return ConfigFor(c, server.Port()); }

  static void Finished(SyncClient& c) {
    const RunResult r = c.Sync();
    ASSERT_EQ(r.outcome, RunOutcome::Finished) << r.message;
  }

  // The verbs of the commands the server received since the last clear.
  std::vector<std::string> Verbs() const {
    std::vector<std::string> verbs;
    for (const std::string& line : server.Transcript())
      verbs.push_back(line.substr(0, line.find(' ')));
    return verbs;
  }
  // Commands that change something on the server.
  std::vector<std::string> Writes() const {
    static const std::set<std::string> writes = {"STOR", "APPE", "STOU", "RNFR", "RNTO", "DELE",
                                                 "MKD",  "RMD",  "MFMT", "SITE", "XMKD", "XRMD"};
    std::vector<std::string> found;
    for (const std::string& line : server.Transcript()) {
      std::string verb = line.substr(0, line.find(' '));
      std::transform(verb.begin(), verb.end(), verb.begin(), ::toupper);
      if (writes.count(verb)) found.push_back(line);
    }
    return found;
  }
};

TEST_F(ServerLookTest, ALookAsksOnlyForTheListsSizeAndTimeAndSeesWhatAnotherClientPublished) {
  a.Write("mine.txt", "a", 10);
  ASSERT_NO_FATAL_FAILURE(Finished(a));
  ServerLook look(ConfigFor(a));
  // The list on the server is the one a has just published: nothing new. Its stamp, seen for
  // the first time, could still stand for another list of the same second; two seconds on it
  // cannot, and the list need not be fetched again.
  EXPECT_EQ(look.Look(), LookResult::Unchanged) << server.Logs();
  clock += 2s;
  EXPECT_EQ(look.Look(), LookResult::Unchanged) << server.Logs();

  server.ClearTranscript();
  EXPECT_EQ(look.Look(), LookResult::Unchanged) << server.Logs();
  EXPECT_EQ(server.Commands(), (std::vector<std::string>{"SIZE /f.dflsync", "MDTM /f.dflsync"}))
      << server.Logs();
  EXPECT_EQ(Verbs().back(), "QUIT");

  b.Write("theirs.txt", "b", 20);
  ASSERT_NO_FATAL_FAILURE(Finished(b));
  server.ClearTranscript();
  EXPECT_EQ(look.Look(), LookResult::Changed);
  EXPECT_TRUE(Writes().empty()) << server.Logs();

  // The run the change asks for fetches it; then nothing is new any more, also when b's next
  // run publishes a list that only says again what a has.
  ASSERT_NO_FATAL_FAILURE(Finished(a));
  EXPECT_TRUE(a.Exists("theirs.txt"));
  ASSERT_NO_FATAL_FAILURE(Finished(b));
  server.ClearTranscript();
  EXPECT_EQ(look.Look(), LookResult::Unchanged) << server.Logs();
  EXPECT_TRUE(Writes().empty()) << server.Logs();
}

TEST_F(ServerLookTest, AListThatDiffersFromTheLastListsInAnyWayIsNews) {
  a.Write("same.txt", "s", 10);
  a.Write("gone.txt", "g", 10);
  a.Write("dir/inner.txt", "i", 10);
  ASSERT_NO_FATAL_FAILURE(Finished(a));
  ASSERT_NO_FATAL_FAILURE(Finished(b));
  ServerLook look(ConfigFor(a));
  struct Change {
    const char* name;
    std::function<void()> make;
  };
  const Change changes[] = {
      {"a new file", [&] { b.Write("new.txt", "n", 20); }},
      {"a newer version", [&] { b.Write("same.txt", "s", 30); }},
      {"a deletion", [&] { b.Remove("gone.txt"); }},
      {"a new empty folder", [&] { fs::create_directories(b.Path("empty")); }},
  };
  for (const Change& change : changes) {
    change.make();
    ASSERT_NO_FATAL_FAILURE(Finished(b));
    EXPECT_EQ(look.Look(), LookResult::Changed) << change.name;
    ASSERT_NO_FATAL_FAILURE(Finished(a));
    // a's run took it up; b has nothing new either, and its runs only repeat the same list.
    ASSERT_NO_FATAL_FAILURE(Finished(b));
    clock += 5s;
    EXPECT_EQ(look.Look(), LookResult::Unchanged) << change.name;
  }
}

TEST_F(ServerLookTest, WhileAClientHoldsTheLockTheLookWaitsForItsRelease) {
  ASSERT_NO_FATAL_FAILURE(Finished(a));
  ServerLook look(ConfigFor(a));
  look.Look();
  fs::rename(server.Home() / "f.dflsync", server.Home() / "f.dflsyncback");
  server.ClearTranscript();
  EXPECT_EQ(look.Look(), LookResult::Unchanged);
  EXPECT_EQ(server.Count("RETR"), 0);
  EXPECT_TRUE(Writes().empty()) << server.Logs();
}

TEST_F(ServerLookTest, TheIntervalDoublesWhileTheServerIsDownAndComesBackAfterALook) {
  ASSERT_NO_FATAL_FAILURE(Finished(a));
  ServerLook look(ConfigFor(a));
  EXPECT_EQ(look.NextInterval(), 1s);
  // Down: every login is cut off.
  server.SetRules(R"({"rules": [{"cmd": "USER", "action": "drop"}]})");
  const std::chrono::milliseconds expected[] = {2s, 4s, 8s, 8s};
  for (const auto interval : expected) {
    EXPECT_EQ(look.Look(), LookResult::Unreachable);
    EXPECT_EQ(look.NextInterval(), interval);
  }
  server.SetRules("{}");
  EXPECT_NE(look.Look(), LookResult::Unreachable) << server.Logs();
  EXPECT_EQ(look.NextInterval(), 1s);

  // Nobody listening at all.
  ServerLookConfig gone = ConfigFor(a, "1");
  ServerLook nowhere(gone);
  EXPECT_EQ(nowhere.Look(), LookResult::Unreachable);
  EXPECT_EQ(nowhere.NextInterval(), 2s);
}

TEST_F(ServerLookTest, TheNextLookResumesTheTlsSession) {
  ASSERT_NO_FATAL_FAILURE(Finished(a));
  ServerLook look(ConfigFor(a));
  look.Look();
  EXPECT_FALSE(look.ResumedTls());
  look.Look();
  EXPECT_TRUE(look.ResumedTls()) << server.Logs();
}

TEST_F(ServerLookTest, AnInterruptedLookEndsAtOnceAndSoDoLaterOnes) {
  ASSERT_NO_FATAL_FAILURE(Finished(a));
  // A server that never answers the size question: only the interrupt ends the wait.
  server.SetRules(R"({"rules": [{"cmd": "SIZE", "action": "ignore"}]})");
  ServerLookConfig config = ConfigFor(a);
  config.replyTimeoutMs = 60000;
  ServerLook look(config);
  std::thread stopper([&] {
    std::this_thread::sleep_for(500ms);
    look.Interrupt();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(look.Look(), LookResult::Unreachable);
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_EQ(look.Look(), LookResult::Unreachable);
}

}  // namespace
}  // namespace bsync::test
