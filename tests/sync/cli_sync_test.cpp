// brindlesync-cli sync as a user runs it: a profile folder, the password in the environment.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>

#include "inventory/crafted_archive.h"
#include "remote/scripted_server.h"
#include "settings/ini_file.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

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

// Runs a command line (the tool and its arguments) through the shell with the profile folder and
// the password in the environment; prefix goes before it (for example a "timeout").
CliRun RunCommand(const TempDir& profile, const std::string& commandLine,
                  const std::string& password, const std::string& prefix = "") {
  const auto out = profile / "stdout.txt", err = profile / "stderr.txt";
  const std::string command = "env -u USERPROFILE HOME='" + profile.path().string() +
                              "' BRINDLESYNC_FTP_PASSWORD='" + password + "' " + prefix + " " +
                              commandLine + " > '" + out.string() + "' 2> '" + err.string() + "'";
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
  std::filesystem::path cli = BRINDLESYNC_BIN_DIR "/brindlesync-cli";

  // An account that a client of this version has used already: no first-time marker wait.
  void SetUp() override { WriteFile(server.Home() / "version.sync", "55\r\n"); }

  // Runs the command through the shell; prefix goes before it (for example a "timeout").
  CliRun Run(const std::string& password, const std::string& prefix = "",
             const std::string& extra = "") {
    return RunCli("sync --host 127.0.0.1 --port " + server.Port() + " --user tester " + extra,
                  password, prefix);
  }

  // Any brindlesync-cli command with this profile.
  CliRun RunCli(const std::string& args, const std::string& password = "secret",
                const std::string& prefix = "") {
    return RunCommand(profile, "'" + cli.string() + "' " + args, password, prefix);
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
  // Why, and what to do, on stderr.
  EXPECT_TRUE(Contains(run.errors, "connection to server failed: login refused \u2014 check the "
                                   "sync account's password"))
      << ::testing::PrintToString(run.errors);
}

// A hostile server, after a first run: each case ends the next run as a failure with a clear
// text (exit status 2 like a broken connection, 1 like an unreadable list) after bounded data,
// and nothing is lost: the sync folder and the last lists stay as they were, the server's list
// stays in place (the lock free), and a run on the mended server succeeds again.
TEST_F(CliSync, AHostileServerEndsTheRunAndNothingIsLost) {
  WriteFile(profile / "brindlesync/a.txt", "hello");
  ASSERT_EQ(Run("secret").exitCode, 0);
  const std::string lastLists = ReadFile(profile / "bsc/o.dflsync");
  const std::string serverList = ReadFile(server.Home() / "f.dflsync");
  std::string longReply;  // line ends escaped for the rules file
  for (int i = 0; i < 2000; ++i) longReply += "257-the same line again\\r\\n";
  struct Case {
    const char* label;
    std::function<void()> prepare;
    int exitCode;
    std::string lastLine;
    std::string cause;  // on stderr
  } cases[] = {
      {"version marker of 64 KiB and a byte",
       [&] { WriteFile(server.Home() / "version.sync", "55\r\n" + std::string(65533, ' ')); }, 2,
       "ERROR: /version.sync on the server is too large -> stop sync", "server sent too much"},
      {"server list of 489 KB holding 480 MiB of line ends",
       [&] {
         Md5Digest digest{};
         const std::string member = CompressRepeated(std::string(1 << 20, '\n'), 480, &digest);
         WriteFile(server.Home() / "f.dflsync", ArchiveOf("files.txt", member, digest));
       },
       1, "ZLibError(4) member files.txt larger than 256 MiB", ""},
      {"reply of 2,000 lines",
       [&] {
         server.SetRules(R"({"rules": [{"cmd": "MKD", "action": "reply", "reply": ")" +
                         longReply + R"(257 done"}]})");
       },
       2, "session to server broken stop sync", "server sent too much"},
      {"server list without end",
       [&] {
         server.SetRules(R"({"rules": [{"cmd": "RETR", "arg": "f.dflsync", "action": "endless"}]})");
       },
       2, "ERROR: /f.dflsync on the server is too large -> stop sync", "server sent too much"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    c.prepare();
    const CliRun run = Run("secret");
    EXPECT_EQ(run.exitCode, c.exitCode);
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.back(), c.lastLine);
    if (!c.cause.empty()) {
      EXPECT_TRUE(Contains(run.errors, c.lastLine + ": " + c.cause))
          << ::testing::PrintToString(run.errors);
    }
    EXPECT_EQ(ReadFile(profile / "brindlesync/a.txt"), "hello");
    EXPECT_EQ(ReadFile(profile / "bsc/o.dflsync"), lastLists);
    EXPECT_TRUE(std::filesystem::exists(server.Home() / "f.dflsync"));
    // What a refused download brought is not kept.
    EXPECT_LT(std::filesystem::file_size(profile / "bsc/f.dflsync"), 1u << 20);
    server.SetRules("{}");
    WriteFile(server.Home() / "version.sync", "55\r\n");
    WriteFile(server.Home() / "f.dflsync", serverList);
  }
  EXPECT_EQ(Run("secret").exitCode, 0);
}

TEST_F(CliSync, SigintStopsTheRunAtOnce) {
  // The server never answers MKD, so the run waits for a reply when the signal comes.
  server.SetRules(R"({"rules": [{"cmd": "MKD", "action": "ignore"}]})");
  const CliRun run = Run("secret", "timeout --preserve-status -s INT 2");
  EXPECT_EQ(run.exitCode, 130);
  EXPECT_LT(run.seconds, 10.0);
}

// A local disk that is full ends the run as a failure with a clear text and exit status 1,
// whether the download itself or its placing into the sync folder meets it; the run does not
// end as a success with the file missing. The folder is a small file system of its own, in a
// mount namespace of the run alone (root only).
TEST_F(CliSync, AFullLocalDiskEndsTheRunAsAFailure) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  // Another computer put a file of 1 MB on the account.
  TempDir other;
  WriteFile(other / "brindlesync/big.bin", std::string(1 << 20, 'b'));
  ASSERT_EQ(RunCommand(other, "'" + cli.string() + "' sync --host 127.0.0.1 --port " +
                                  server.Port() + " --user tester",
                       "secret")
                .exitCode,
            0);
  for (const std::string folder : {"bsc/tmp", "brindlesync"}) {
    SCOPED_TRACE(folder);
    TempDir home;
    std::filesystem::create_directories(home / folder);
    WriteFile(home / "brindlesync/mine.txt", "mine");
    const std::string mounted = (home / folder).string();
    const CliRun run = RunCommand(
        home,
        "unshare -m sh -c \"mount -t tmpfs -o size=256k tmpfs '" + mounted +
            "' && exec '" + cli.string() + "' sync --host 127.0.0.1 --port " + server.Port() +
            " --user tester\"",
        "secret");
    EXPECT_EQ(run.exitCode, 1);
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.back(), "ERROR: not enough disk space for big.bin -> stop sync");
  }
}

// A file the run cannot read is not uploaded, and the run says so and why, on stderr; the rest
// of the run goes on.
TEST_F(CliSync, AFileThatCannotBeReadIsReportedAsLeftOut) {
  WriteFile(profile / "brindlesync/secret.txt", "s");
  WriteFile(profile / "brindlesync/open.txt", "o");
  // A copy of the tool that the other user can reach wherever the build folder lies.
  std::filesystem::copy_file(cli, profile / "brindlesync-cli");
  cli = profile / "brindlesync-cli";
  ChownForChild(profile.path());
  std::filesystem::permissions(profile / "brindlesync/secret.txt", std::filesystem::perms::none);
  const std::string asUser =
      ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups" : "";
  const CliRun run = Run("secret", asUser);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(Contains(run.errors, "left out secret.txt: can not be read: Permission denied"))
      << ::testing::PrintToString(run.errors);
  EXPECT_EQ(ReadFile(server.Home() / "files/open.txt"), "o");
  EXPECT_FALSE(std::filesystem::exists(server.Home() / "files/secret.txt"));
}

TEST_F(CliSync, BadUsageExits64) {
  const std::string cli = BRINDLESYNC_BIN_DIR "/brindlesync-cli";
  for (const std::string args : {"sync", "sync --host h", "sync --user u", "sync --host h --x y"}) {
    const int status = std::system((cli + " " + args + " 2>/dev/null").c_str());
    EXPECT_EQ(WEXITSTATUS(status), 64) << args;
  }
}

TEST_F(CliSync, AMassDeletionStopsUnlessAllowed) {
  for (int i = 0; i < 30; ++i) WriteFile(profile / ("brindlesync/f" + std::to_string(i)), "x");
  ASSERT_EQ(Run("secret").exitCode, 0);
  for (int i = 0; i < 25; ++i) std::filesystem::remove(profile / ("brindlesync/f" + std::to_string(i)));
  CliRun run = Run("secret");
  EXPECT_EQ(run.exitCode, 1);
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines.back(), "ERROR: this run would delete 25 of 30 files -> stop sync");
  EXPECT_TRUE(std::filesystem::exists(server.Home() / "files/f0"));

  run = Run("secret", "", "--allow-mass-delete");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_FALSE(std::filesystem::exists(server.Home() / "files/f0"));
}

TEST_F(CliSync, TrashListsAndRestoresWhatARunMovedAway) {
  WriteFile(profile / "bsc/trash/2026-12-11/docs/report.txt", "kept");
  WriteFile(profile / "bsc/trash/2026-12-11 2/docs/report.txt", "later");
  CliRun run = RunCli("trash list");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.lines,
            (std::vector<std::string>{"2026-12-11 2/docs/report.txt", "2026-12-11/docs/report.txt"}));

  // Without the sync folder nothing is restored: a run would take the folder for a used one.
  EXPECT_EQ(RunCli("trash restore '2026-12-11/docs/report.txt'").exitCode, 1);
  std::filesystem::create_directories(profile / "brindlesync");
  run = RunCli("trash restore '2026-12-11/docs/report.txt'");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(ReadFile(profile / "brindlesync/docs/report.txt"), "kept");
  EXPECT_FALSE(std::filesystem::exists(profile / "bsc/trash/2026-12-11/docs/report.txt"));

  // A file at the place is never replaced; a path that is not in the trash is refused.
  run = RunCli("trash restore '2026-12-11 2/docs/report.txt'");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(ReadFile(profile / "brindlesync/docs/report.txt"), "kept");
  for (const std::string path : {"2026-12-11/none.txt", "../bsc.ini", "2026-12-11/../../x"})
    EXPECT_EQ(RunCli("trash restore '" + path + "'").exitCode, 1) << path;

  EXPECT_EQ(RunCli("trash --help").exitCode, 0);
  for (const std::string args : {"trash", "trash restore", "trash list x", "trash empty"})
    EXPECT_EQ(RunCli(args).exitCode, 64) << args;
}

TEST_F(CliSync, AnUnreadableSettingsFileEndsTheCommandAndStaysAsItIs) {
  WriteFile(profile / "bsc/bsc.ini", "[main]\r\nemail=234\r\n");
  // A copy of the tool that the other user can reach wherever the build folder lies.
  std::filesystem::copy_file(cli, profile / "brindlesync-cli");
  cli = profile / "brindlesync-cli";
  ChownForChild(profile.path());
  std::filesystem::permissions(profile / "bsc/bsc.ini", std::filesystem::perms::none);
  // Run as a user that file permissions apply to.
  const std::string asUser = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups" : "";
  const CliRun run = Run("secret", asUser);
  EXPECT_EQ(run.exitCode, 1);
  ASSERT_FALSE(run.errors.empty());
  EXPECT_EQ(run.errors.back().rfind("ERROR: cannot read the settings file", 0), 0u) << run.errors.back();
  std::filesystem::permissions(profile / "bsc/bsc.ini", std::filesystem::perms::owner_read);
  EXPECT_EQ(ReadFile(profile / "bsc/bsc.ini"), "[main]\r\nemail=234\r\n");
}

// The settings folder holds the passwords: with the common umask 022, and after the user made
// the settings file private by hand, every rewrite leaves it and the folder private.
TEST_F(CliSync, TheSettingsFolderAndEverythingInItArePrivateWhateverTheUmask) {
  namespace fs = std::filesystem;
  const mode_t before = ::umask(022);
  fs::create_directories(profile / "bsc/trash/old");
  fs::permissions(profile / "bsc", fs::perms(0755));
  fs::permissions(profile / "bsc/trash", fs::perms(0755));
  WriteFile(profile / "bsc/bsc.ini", "[main]\r\nemail=234\r\n");
  fs::permissions(profile / "bsc/bsc.ini", fs::perms(0600));
  WriteFile(profile / "bsc/o.dflsync", "an old list");
  fs::permissions(profile / "bsc/o.dflsync", fs::perms(0644));
  WriteFile(profile / "brindlesync/a.txt", "hello");
  const CliRun run = Run("secret");
  ::umask(before);
  ASSERT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.lines);
  const auto mode = [](const fs::path& p) {
    return static_cast<unsigned>(fs::symlink_status(p).permissions() & fs::perms::all);
  };
  EXPECT_EQ(mode(profile / "bsc"), 0700u);
  EXPECT_EQ(mode(profile / "bsc/trash"), 0700u);
  int files = 0;
  for (const auto& entry : fs::directory_iterator(profile / "bsc")) {
    if (entry.is_regular_file()) {
      ++files;
      EXPECT_EQ(mode(entry.path()), 0600u) << entry.path().filename();
    } else if (entry.is_directory()) {
      EXPECT_EQ(mode(entry.path()), 0700u) << entry.path().filename();
    }
  }
  EXPECT_GE(files, 2);  // the settings file and the last lists at least
  // The user's own files keep their modes.
  EXPECT_EQ(mode(profile / "brindlesync/a.txt"), 0644u);
}

// A server that offers no TLS gets the password in clear: the user is told, and require_tls=1
// refuses such a login before the user name goes out.
TEST_F(CliSync, APlainLoginIsReportedAndRequireTlsRefusesIt) {
  const std::string warning =
      "brindlesync-cli sync: warning: 127.0.0.1 offers no encryption: the FTP password went over "
      "the network in clear (require_tls=1 in [service] refuses such logins)";
  CliRun run = Run("secret");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(Contains(run.errors, warning)) << ::testing::PrintToString(run.errors);

  IniFile(profile / "bsc/bsc.ini").WriteString("service", "require_tls", "1");
  WriteFile(profile / "brindlesync/c.txt", "secret data");
  server.ClearTranscript();
  run = Run("secret");
  EXPECT_EQ(run.exitCode, 2);
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines.back(),
            "server offers no encryption and the settings require it (require_tls=1) -> stop sync");
  EXPECT_FALSE(Contains(run.errors, warning));
  EXPECT_EQ(server.Count("USER") + server.Count("PASS"), 0);
  EXPECT_FALSE(std::filesystem::exists(server.Home() / "files/c.txt"));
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
  CliRun Run(const std::string& extra = "") {
    return RunCommand(profile,
                      BRINDLESYNC_BIN_DIR "/brindlesync-cli sync --host 127.0.0.1 --port " +
                          server.Port() + " --user tester " + extra,
                      "secret");
  }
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

TEST_F(CliSyncPins, ALoginOverTlsWarnsOfNothingAndMeetsRequireTls) {
  WriteFile(profile / "bsc/bsc.ini", "[service]\r\nrequire_tls=1\r\n");
  const CliRun run = Run();
  EXPECT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.lines);
  EXPECT_FALSE(Contains(run.errors, "warning")) << ::testing::PrintToString(run.errors);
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
