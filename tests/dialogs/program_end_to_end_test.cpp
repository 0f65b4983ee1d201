// The real brindlesync binary from a fresh profile to a synchronised file: two profiles (two
// computers of one user) sign in by themselves at the account-service stand-in, whose customer
// has one sync account on a local FTP server; the first uploads a file, the second receives it.
// The timers are shortened through the environment, so that the whole way takes seconds.
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "account/stand_in_service.h"
#include "remote/scripted_server.h"
#include "settings/ini_file.h"
#include "settings/settings.h"
#include "support/temp_dir.h"

namespace bsync::test {
namespace {

std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One computer: its profile folder with a settings file, and the program running on it.
class Computer {
 public:
  Computer(const StandInService& service, const ScriptedServer& ftp,
           const std::filesystem::path& runtime) {
    WriteFile(profile_ / "bsc/bsc.ini",
              "[main]\r\nemail=" + Rot47("anna@example.org") + "\r\npassword=" +
                  Rot47("s\xE9kret pass") + "\r\nautologin=1\r\n[service]\r\napi_host=127.0.0.1"
                  "\r\napi_port=" + std::to_string(service.port()) + "\r\nca_file=" +
                  service.certFile().string() + "\r\nftp_port=" + ftp.Port() + "\r\n");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("USERPROFILE", QString::fromStdString(profile_.path().string()));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("QT_QPA_PLATFORMTHEME");
    env.insert("BRINDLESYNC_TEST_SECOND_MS", "20");
    env.insert("BRINDLESYNC_TEST_MINUTE_MS", "400");
    process_.setProcessEnvironment(env);
    process_.setProgram(BRINDLESYNC_BIN_DIR "/brindlesync");
  }
  ~Computer() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }

  std::filesystem::path SyncDir() const { return profile_ / "brindlesync"; }
  std::filesystem::path SettingsFile() const { return profile_ / "bsc/bsc.ini"; }
  bool Start() {
    process_.start();
    return process_.waitForStarted(5000);
  }
  // Asks the program to end as "Exit" does and returns its exit code (-1: it did not end).
  int Terminate() {
    process_.terminate();  // SIGTERM
    if (!process_.waitForFinished(20000)) return -1;
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
  }
  std::string Output() { return process_.readAllStandardError().toStdString(); }

 private:
  TempDir profile_;
  QProcess process_;
};

TEST(ProgramEndToEnd, TwoComputersSignInByThemselvesAndShareAFile) {
  StandInService service;
  ScriptedServer ftp;
  service.SetData(
      "[{\"email\": \"anna@example.org\", \"password\": \"s\xC3\xA9kret pass\", \"accounts\": "
      "[{\"ord_no\": \"100001\", \"host\": \"127.0.0.1\", \"user\": \"tester\", \"password\": "
      "\"secret\", \"ready_at\": 0}]}]");
  TempDir runtime;

  Computer laptop(service, ftp, runtime.path());
  WriteFile(laptop.SyncDir() / "Notes/todo.txt", "shopping list\n");
  ASSERT_TRUE(laptop.Start());
  // Signed in, the account chosen, and a "minute" later the first run uploads the file.
  const auto uploaded = ftp.Home() / "files/Notes/todo.txt";
  ASSERT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(uploaded); }, 60000))
      << laptop.Output();
  EXPECT_EQ(Slurp(uploaded), "shopping list\n");
  EXPECT_EQ(IniFile(laptop.SettingsFile()).ReadString("main", "ord_no", ""), "100001");

  // The second computer, started beside the first, receives it.
  Computer desktop(service, ftp, runtime.path());
  ASSERT_TRUE(desktop.Start());
  const auto received = desktop.SyncDir() / "Notes/todo.txt";
  ASSERT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(received); }, 60000))
      << desktop.Output();
  QTest::qWait(200);
  EXPECT_EQ(Slurp(received), "shopping list\n");

  EXPECT_EQ(desktop.Terminate(), 0);
  EXPECT_EQ(laptop.Terminate(), 0);
  // "Exit" saved the settings: the non-ASCII password is still the one typed.
  EXPECT_EQ(Rot47(IniFile(desktop.SettingsFile()).ReadString("main", "password", "")),
            "s\xE9kret pass");
}

}  // namespace
}  // namespace bsync::test
