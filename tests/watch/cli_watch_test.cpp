// Two computers running "brindlesync-cli watch" on one account, as real processes against the
// scriptable FTP server on loopback. The loop's times are scaled down (BRINDLESYNC_WATCH_SCALE)
// so that its minute lasts 3 seconds, and each looks at the server every second.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "remote/scripted_server.h"
#include "support/temp_dir.h"
#include "sync/cli_process.h"

namespace bsync::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kRunStart[] = "prepare syncronistation";
constexpr char kRunEnd[] = "syncronistation successfull -> next sync in 15 minutes";

// One computer: a profile folder with a settings file, and its watch process.
struct Computer {
  TempDir profile;
  std::unique_ptr<CliProcess> process;

  fs::path SyncDir() const { return profile / "brindlesync"; }

  void Start(const std::string& port) {
    WriteFile(profile / "bsc" / "bsc.ini", "[main]\r\n[sync]\r\ncheck_seconds=1\r\n");
    process = std::make_unique<CliProcess>(
        BRINDLESYNC_BIN_DIR "/brindlesync-cli",
        std::vector<std::string>{"watch", "--host", "127.0.0.1", "--port", port, "--user",
                                 "tester"},
        profile.path(), "secret", profile / "stderr.txt");
  }
  int Count(const std::string& line) const {
    const auto& lines = process->Lines();
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const StatusLine& l) { return l.text == line; }));
  }
  int Runs() const { return Count(kRunStart); }
  int Finished() const { return Count(kRunEnd); }
  bool Idle() const { return Runs() == Finished(); }
  std::string Output() const {
    if (!process) return "(not started)\n";
    std::string text;
    for (const StatusLine& l : process->Lines()) text += l.text + "\n";
    return text + "--- stderr\n" + ReadFile(profile / "stderr.txt");
  }
};

class WatchCli : public ::testing::Test {
 protected:
  ScriptedServer server;
  Computer a, b;

  void SetUp() override {
    WriteFile(server.Home() / "version.sync", "55\r\n");
    ::setenv("BRINDLESYNC_WATCH_SCALE", "0.05", 1);
  }
  void TearDown() override { ::unsetenv("BRINDLESYNC_WATCH_SCALE"); }

  // Reads both outputs until done() or the limit; the result of done() at the end.
  bool Until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    for (;;) {
      for (Computer* c : {&a, &b})
        if (c->process) c->process->Read();
      if (done()) return true;
      if (Clock::now() >= until) return false;
      std::vector<pollfd> fds;
      for (Computer* c : {&a, &b})
        if (c->process && c->process->Fd() >= 0) fds.push_back({c->process->Fd(), POLLIN, 0});
      ::poll(fds.data(), fds.size(), 50);
    }
  }
  // Lets the loops go on for a while (several of their minutes, many looks), reading.
  void Pass(std::chrono::milliseconds time) {
    Until([] { return false; }, time);
  }
  std::string Outputs() const { return "--- a\n" + a.Output() + "--- b\n" + b.Output(); }
};

TEST_F(WatchCli, AChangeOnOneComputerReachesTheOtherWithOneRunOnEachAndNothingMore) {
  a.Start(server.Port());
  ASSERT_TRUE(Until([&] { return a.Finished() == 1; }, 30s)) << Outputs();
  b.Start(server.Port());
  ASSERT_TRUE(Until([&] { return b.Finished() == 1; }, 30s)) << Outputs();
  // Each started with a run of its own; the other's list says nothing new to either.
  Pass(7s);
  ASSERT_EQ(a.Runs(), 1) << Outputs();
  ASSERT_EQ(b.Runs(), 1) << Outputs();

  struct Change {
    const char* name;
    Computer& on;
    std::function<void()> make;
    std::function<bool()> arrived;  // on the other computer
  };
  const Change changes[] = {
      {"a new file on a", a, [&] { WriteFile(a.SyncDir() / "hello.txt", "hello"); },
       [&] { return ReadFile(b.SyncDir() / "hello.txt") == "hello"; }},
      {"files in a new folder on b", b,
       [&] {
         WriteFile(b.SyncDir() / "photos" / "2024" / "one.jpg", "1");
         WriteFile(b.SyncDir() / "photos" / "2024" / "two.jpg", "22");
       },
       [&] { return fs::exists(a.SyncDir() / "photos" / "2024" / "two.jpg"); }},
      {"a deletion on a", a, [&] { fs::remove(a.SyncDir() / "hello.txt"); },
       [&] { return !fs::exists(b.SyncDir() / "hello.txt"); }},
  };
  for (const Change& change : changes) {
    const int runsA = a.Runs(), runsB = b.Runs();
    change.make();
    ASSERT_TRUE(Until([&] { return change.arrived() && a.Idle() && b.Idle(); }, 30s))
        << change.name << "\n" << Outputs();
    // The downloads, trash moves and published lists of these runs start no further run.
    Pass(7s);
    EXPECT_EQ(a.Runs(), runsA + 1) << change.name << "\n" << Outputs();
    EXPECT_EQ(b.Runs(), runsB + 1) << change.name << "\n" << Outputs();
  }

  // SIGTERM ends both cleanly, with the lock free on the server.
  for (Computer* c : {&a, &b}) c->process->Signal(SIGTERM);
  ASSERT_TRUE(Until([&] { return a.process->Ended() && b.process->Ended(); }, 20s)) << Outputs();
  EXPECT_EQ(a.process->ExitCode(), 0) << Outputs();
  EXPECT_EQ(b.process->ExitCode(), 0) << Outputs();
  EXPECT_TRUE(fs::exists(server.Home() / "f.dflsync"));
}

TEST_F(WatchCli, SigtermWhileARunHoldsTheLockLetsItPublishFirst) {
  WriteFile(a.SyncDir() / "one.txt", "1");
  WriteFile(a.SyncDir() / "two.txt", "2");
  // Moving the uploads into place, under the lock, loses the connection three times: each time
  // the run pauses a second and logs in again, so the signal finds the lock taken.
  server.SetRules(R"({"rules": [{"cmd": "RNFR", "arg": "/tmp/", "action": "drop", "times": 3}]})");
  a.Start(server.Port());
  const auto locked = [&] {
    return !fs::exists(server.Home() / "f.dflsync") && fs::exists(server.Home() / "f.dflsyncback");
  };
  ASSERT_TRUE(Until(locked, 30s)) << Outputs();
  a.process->Signal(SIGTERM);
  ASSERT_TRUE(Until([&] { return a.process->Ended(); }, 70s)) << Outputs();
  EXPECT_EQ(a.process->ExitCode(), 0) << Outputs();
  EXPECT_EQ(a.Finished(), 1) << Outputs();
  EXPECT_TRUE(fs::exists(server.Home() / "f.dflsync")) << Outputs();
  EXPECT_EQ(ReadFile(server.Home() / "files" / "two.txt"), "2") << Outputs();
  EXPECT_NE(ReadFile(a.profile / "stderr.txt").find("holds the server lock"), std::string::npos);
}

TEST_F(WatchCli, SigintBetweenRunsEndsAtOnce) {
  a.Start(server.Port());
  ASSERT_TRUE(Until([&] { return a.Finished() == 1; }, 30s)) << Outputs();
  a.process->Signal(SIGINT);
  ASSERT_TRUE(Until([&] { return a.process->Ended(); }, 10s)) << Outputs();
  EXPECT_EQ(a.process->ExitCode(), 0) << Outputs();
}

}  // namespace
}  // namespace bsync::test
