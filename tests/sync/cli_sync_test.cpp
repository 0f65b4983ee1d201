// brindlesync-cli sync as a user runs it: a profile folder, the password in the environment.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <sstream>

#include "app/ini_file.h"
#include "remote/scripted_server.h"
#include "support/temp_dir.h"

namespace bsync::test {
namespace {

struct CliRun {
  int exitCode = -1;
  std::vector<std::string> lines;   // stdout: the status texts
  std::vector<std::string> errors;  // stderr
  double seconds = 0;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs "brindlesync-cli sync" for the profile folder against 127.0.0.1:port through the shell;
// prefix goes before it (for example a "timeout"), extra after it.
CliRun RunCli(const TempDir& profile, const std::string& port, const std::string& password,
              const std::string& prefix = "", const std::string& extra = "") {
  const auto out = profile / "stdout.txt", err = profile / "stderr.txt";
  const std::string command = "env -u USERPROFILE HOME='" + profile.path().string() +
                              "' BRINDLESYNC_FTP_PASSWORD='" + password + "' " + prefix + " " +
                              BRINDLESYNC_BIN_DIR "/brindlesync-cli sync --host 127.0.0.1 --port " +
                              port + " --user tester " + extra + " > '" + out.string() + "' 2> '" +
                              err.string() + "'";
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  CliRun run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.lines = Lines(ReadFile(out));
  run.errors = Lines(ReadFile(err));
  return run;
}

bool Contains(const std::vector<std::string>& lines, const std::string& text) {
  for (const auto& line : lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

class CliSync : public ::testing::Test {
 protected:
  ScriptedServer server;
  TempDir profile;

  // An account that a client of this version has used already: no first-time marker wait.
  void SetUp() override { WriteFile(server.Home() / "version.sync", "55\r\n"); }

  CliRun Run(const std::string& password, const std::string& prefix = "") {
    return RunCli(profile, server.Port(), password, prefix);
  }
};

TEST_F(CliSync, SyncsAndPrintsEachStatusOnItsOwnLine) {
  WriteFile(profile / "brindlesync/a.txt", "hello");
  const CliRun run = Run("secret");
  EXPECT_EQ(run.exitCode, 0);
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines.front(), "prepare syncronistation");
  EXPECT_EQ(run.lines.back(), "syncronistation successfull -> next sync in 15 minutes");
  EXPECT_EQ(ReadFile(server.Home() / "files/a.txt"), "hello");
  // The template was copied and the run recorded its account.
  EXPECT_NE(ReadFile(profile / "bsc/bsc.ini").find("lastacc="), std::string::npos);
}

TEST_F(CliSync, AnAbortedRunExitsTwoWithItsMessageLast) {
  const CliRun run = Run("wrong");
  EXPECT_EQ(run.exitCode, 2);
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines.back(), "connection to server failed");
  // Why, on stderr.
  EXPECT_TRUE(Contains(run.errors, "connection to server failed: login refused"))
      << ::testing::PrintToString(run.errors);
}

TEST_F(CliSync, SigintStopsTheRunAtOnce) {
  // The server never answers MKD, so the run waits for a reply when the signal comes.
  server.SetRules(R"({"rules": [{"cmd": "MKD", "action": "ignore"}]})");
  const CliRun run = Run("secret", "timeout --preserve-status -s INT 2");
  EXPECT_EQ(run.exitCode, 130);
  EXPECT_LT(run.seconds, 10.0);
}

TEST_F(CliSync, BadUsageExits64) {
  const std::string cli = BRINDLESYNC_BIN_DIR "/brindlesync-cli";
  for (const std::string args : {"sync", "sync --host h", "sync --user u", "sync --host h --x y"}) {
    const int status = std::system((cli + " " + args + " 2>/dev/null").c_str());
    EXPECT_EQ(WEXITSTATUS(status), 64) << args;
  }
}

// The server's key recorded at the first TLS run, a changed key, the user's acceptance, and a
// server that stops offering TLS.
class CliSyncPins : public ::testing::Test {
 protected:
  ScriptedServer server{true};
  TempDir profile;
  std::string key;

  void SetUp() override {
    WriteFile(server.Home() / "version.sync", "55\r\n");
    key = "127.0.0.1:" + server.Port();
  }
  CliRun Run(const std::string& extra = "") { return RunCli(profile, server.Port(), "secret", "", extra); }
  IniFile Settings() const { return IniFile(profile / "bsc/bsc.ini"); }
};

TEST_F(CliSyncPins, ChangedKeyStopsTheRunUntilTheUserAcceptsIt) {
  WriteFile(profile / "brindlesync/a.txt", "hello");
  ASSERT_EQ(Run().exitCode, 0);
  EXPECT_EQ(Settings().ReadString("ftp_pins", key, ""), server.KeyPin());

  // What the client recorded no longer matches what the server shows.
  const std::string recorded = "sha256:" + std::string(64, 'a');
  Settings().WriteString("ftp_pins", key, recorded);
  WriteFile(profile / "brindlesync/b.txt", "new");
  server.ClearTranscript();
  CliRun run = Run();
  EXPECT_EQ(run.exitCode, 2);
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines.back(), "server certificate changed -> stop sync");
  EXPECT_TRUE(Contains(run.errors, recorded)) << ::testing::PrintToString(run.errors);
  EXPECT_TRUE(Contains(run.errors, server.KeyPin())) << ::testing::PrintToString(run.errors);
  EXPECT_EQ(server.Count("USER") + server.Count("PASS"), 0);
  EXPECT_FALSE(std::filesystem::exists(server.Home() / "files/b.txt"));
  EXPECT_EQ(Settings().ReadString("ftp_pins", key, ""), recorded);

  run = Run("--accept-new-certificate");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(Contains(run.errors, "accepted a new key for " + key));
  EXPECT_TRUE(Contains(run.errors, recorded));
  EXPECT_EQ(Settings().ReadString("ftp_pins", key, ""), server.KeyPin());
  EXPECT_EQ(ReadFile(server.Home() / "files/b.txt"), "new");

  // The settings file's switch accepts once and turns itself off.
  Settings().WriteString("ftp_pins", key, recorded);
  Settings().WriteString("ftp_pins", "accept_new_certificate", "1");
  EXPECT_EQ(Run().exitCode, 0);
  EXPECT_EQ(Settings().ReadString("ftp_pins", key, ""), server.KeyPin());
  EXPECT_EQ(Settings().ReadString("ftp_pins", "accept_new_certificate", ""), "0");
}

TEST_F(CliSyncPins, ServerThatStopsOfferingTlsGetsNoPassword) {
  ASSERT_EQ(Run().exitCode, 0);
  server.SetRules(R"({"rules": [{"cmd": "AUTH", "action": "reply", "reply": "502 no"}]})");
  WriteFile(profile / "brindlesync/c.txt", "secret data");
  server.ClearTranscript();
  const CliRun run = Run();
  EXPECT_EQ(run.exitCode, 2);
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines.back(), "server refused encryption -> stop sync");
  EXPECT_TRUE(Contains(run.errors, "server refused encryption -> stop sync: server refused encryption"))
      << ::testing::PrintToString(run.errors);
  EXPECT_EQ(server.Transcript(), std::vector<std::string>{"AUTH TLS"});
  EXPECT_FALSE(std::filesystem::exists(server.Home() / "files/c.txt"));
}

}  // namespace
}  // namespace bsync::test
