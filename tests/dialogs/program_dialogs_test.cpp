// The account dialogs inside the real program shell: from the settings file at start-up to a
// chosen sync account with no window shown, Logout, and the close box.
#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

#include "account/stand_in_service.h"
#include "app/program.h"
#include "settings/ini_file.h"
#include "settings/settings.h"
#include "support/temp_dir.h"

namespace bsync::test {
namespace {

class ProgramDialogsTest : public StandInServiceTest {
 protected:
  void SetUp() override {
    StandInServiceTest::SetUp();
    if (const char* old = std::getenv("USERPROFILE")) oldProfile_ = old;
    ::setenv("USERPROFILE", profile.path().c_str(), 1);
    service_->SetData(
        "[{\"email\": \"anna@example.org\", \"password\": \"s\xC3\xA9kret\", \"accounts\": "
        "[{\"ord_no\": \"100001\", \"host\": \"127.0.0.1\", \"user\": \"sync100001\", "
        "\"password\": \"ftp-pass\", \"ready_at\": 0}]}]");
  }
  void TearDown() override {
    program.reset();
    if (oldProfile_)
      ::setenv("USERPROFILE", oldProfile_->c_str(), 1);
    else
      ::unsetenv("USERPROFILE");
  }

  // A settings file with the sign-in data (the password has an "é") and the stand-in's address.
  void WriteSettings(bool autoLogin) {
    WriteFile(profile / "bsc/bsc.ini",
              "[main]\r\nemail=" + Rot47("anna@example.org") + "\r\npassword=" +
                  Rot47("s\xE9kret") + "\r\nautologin=" + (autoLogin ? "1" : "0") +
                  "\r\n[service]\r\napi_host=127.0.0.1\r\napi_port=" +
                  std::to_string(service_->port()) + "\r\nca_file=" +
                  service_->certFile().string() + "\r\n");
  }

  void Start() {
    ProgramOptions o;
    o.intervals.startMs = 10;
    o.intervals.autoLoginTickMs = 10;
    o.trayAvailable = true;
    o.programDir = BRINDLESYNC_BIN_DIR;
    program = std::make_unique<Program>(std::move(o));
  }

  bool AnyWindowVisible() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible()) return true;
    return false;
  }

  TempDir profile;
  std::unique_ptr<Program> program;

 private:
  std::optional<std::string> oldProfile_;
};

TEST_F(ProgramDialogsTest, AutoLoginFromTheSettingsChoosesTheAccountUnseen) {
  WriteSettings(true);
  Start();
  AppState& state = program->State();
  ASSERT_TRUE(QTest::qWaitFor([&] { return state.LoggedIn.load(); }, 20000));
  EXPECT_FALSE(AnyWindowVisible());
  EXPECT_EQ(state.FtpHost, "127.0.0.1");
  EXPECT_EQ(state.FtpPort, "21");
  EXPECT_EQ(state.FtpUser, "sync100001");
  EXPECT_EQ(state.FtpPassword, "ftp-pass");
  EXPECT_TRUE(program->Form1().tmSync->isActive());
  EXPECT_TRUE(program->Form1().milogout->isVisible());
  // The choice was saved, and the non-ASCII password loads back whole.
  const IniFile ini(profile / "bsc/bsc.ini");
  EXPECT_EQ(ini.ReadString("main", "ord_no", ""), "100001");
  EXPECT_EQ(Rot47(ini.ReadString("main", "password", "")), "s\xE9kret");

  // Logout shows the login dialog without a countdown, and nothing starts by itself.
  program->Form1().milogoutClick();
  TfrmLogin& login = *program->Dialogs().frmLogin;
  EXPECT_TRUE(login.isVisible());
  EXPECT_TRUE(login.stAlog1->isHidden());
  EXPECT_FALSE(login.tmAlog1->isActive());
  EXPECT_FALSE(program->Form1().tmSync->isActive());
  const auto requests = service_->Requests().size();
  QTest::qWait(300);
  EXPECT_EQ(service_->Requests().size(), requests);
  EXPECT_FALSE(state.LoggedIn);
}

TEST_F(ProgramDialogsTest, CloseBoxOfTheLoginKeepsTheProgramInTheTray) {
  WriteSettings(false);
  Start();
  AppState& state = program->State();
  QSignalSpy ended(&program->Form1(), &TForm1::programEnd);
  QTest::qWait(50);  // the start timer has loaded the settings
  program->Form1().mishowClick();  // "Show / Hide"
  TfrmLogin& login = *program->Dialogs().frmLogin;
  ASSERT_TRUE(login.isVisible());
  EXPECT_EQ(login.edtEmail->text(), "anna@example.org");
  EXPECT_EQ(login.edtPasswort->text(), QString::fromUtf8("s\xC3\xA9kret"));
  EXPECT_TRUE(login.stAlog1->isHidden());  // auto-login is off

  login.close();  // the close box
  QTest::qWait(50);
  EXPECT_FALSE(AnyWindowVisible());
  EXPECT_FALSE(state.WindowShown);
  EXPECT_EQ(ended.count(), 0);
  // The next "Show / Hide" brings the login dialog back.
  program->Form1().mishowClick();
  EXPECT_TRUE(login.isVisible());
  EXPECT_FALSE(program->Form1().isVisible());
}

}  // namespace
}  // namespace bsync::test
