// The real brindlesync binary on an X server without a notification area, with a notification
// daemon (dunst) on its session bus: it signs in by itself at the account-service stand-in, whose
// only sync account lives on a local FTP server that refuses the login, and the failed first run
// reaches the daemon as a notification. The timers are shortened through the environment.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTest>

#include <cstdlib>
#include <sstream>

#include "account/stand_in_service.h"
#include "remote/scripted_server.h"
#include "settings/settings.h"
#include "support/desktop_session.h"
#include "support/temp_dir.h"

namespace bsync::test {
namespace {

TEST(NotificationEndToEnd, FailedRunIsNotifiedOverTheBusWithoutATray) {
  if (const std::string missing = DesktopSession::Missing(); !missing.empty()) {
    const char* ci = std::getenv("CI");
    if (ci && std::string(ci) == "true") FAIL() << missing;
    GTEST_SKIP() << missing;
  }
  DesktopSession session;
  StandInService service;
  ScriptedServer ftp;  // knows only "tester" with "secret"
  service.SetData(
      "[{\"email\": \"anna@example.org\", \"password\": \"secret\", \"accounts\": "
      "[{\"ord_no\": \"100001\", \"host\": \"127.0.0.1\", \"user\": \"tester\", \"password\": "
      "\"not-the-password\", \"ready_at\": 0}]}]");
  TempDir profile, runtime;
  WriteFile(profile / "bsc/bsc.ini",
            "[main]\r\nemail=" + Rot47("anna@example.org") + "\r\npassword=" + Rot47("secret") +
                "\r\nautologin=1\r\n[service]\r\napi_host=127.0.0.1\r\napi_port=" +
                std::to_string(service.port()) + "\r\nca_file=" + service.certFile().string() +
                "\r\nftp_port=" + ftp.Port() + "\r\n");
  WriteFile(profile / "brindlesync/notes.txt", "notes\n");

  QProcessEnvironment env = session.Environment();
  env.insert("USERPROFILE", QString::fromStdString(profile.path().string()));
  env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.path().string()));
  env.insert("BRINDLESYNC_TEST_SECOND_MS", "20");
  env.insert("BRINDLESYNC_TEST_MINUTE_MS", "400");
  QProcess program;
  program.setProcessEnvironment(env);
  program.setProgram(BRINDLESYNC_BIN_DIR "/brindlesync");
  program.start();
  ASSERT_TRUE(program.waitForStarted(5000));

  // Sign-in, the one account taken, a "minute", then six refused logins a second apart. The
  // failure's notification says that the run failed; a note that the password went in clear may
  // come beside it.
  std::vector<ReceivedNote> notes;
  const auto failureNotified = [&] {
    notes = session.Received();
    for (const ReceivedNote& note : notes)
      if (note.appName == "Brindle-Sync" && note.body.find("failed") != std::string::npos)
        return true;
    return false;
  };
  const bool notified = QTest::qWaitFor(failureNotified, 45000);
  std::ostringstream received;
  for (const ReceivedNote& note : notes) received << note.message << "\n";
  EXPECT_TRUE(notified) << "received:\n"
                        << received.str() << "program:\n"
                        << program.readAllStandardError().toStdString() << "daemon:\n"
                        << session.Log("dunst.log");
  EXPECT_GE(ftp.Count("PASS"), 1);  // the server was asked, and said no

  program.terminate();  // SIGTERM: "Exit"
  ASSERT_TRUE(program.waitForFinished(20000));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);
}

}  // namespace
}  // namespace bsync::test
