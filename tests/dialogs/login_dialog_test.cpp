// The login dialog: its controls, the auto-login countdown, the account-creation wait and the
// login action on its worker thread, against the account-service stand-in.
#include <QElapsedTimer>
#include <QLabel>

#include "dialog_harness.h"
#include "support/accessible_names.h"

namespace bsync::test {
namespace {

using std::chrono::milliseconds;

// Make ran with kByHand in SetUp, so a freshly created, never-shown form has its countdown label
// hidden and both of its timers stopped. That is the baseline the later tests change.
TEST_F(DialogsTest, LoginDialogHasTheControlsOfItsForm) {
  EXPECT_EQ(login->windowTitle(), "Login / Registration");
  EXPECT_TRUE(login->windowFlags() & Qt::Tool);
  EXPECT_EQ(login->size(), QSize(485, 244));
  EXPECT_EQ(login->Panel1->geometry(), QRect(16, 16, 449, 216));
  EXPECT_EQ(login->StaticText1->text(), "E-Mail Address");
  EXPECT_EQ(login->StaticText2->text(), "Password");
  EXPECT_EQ(login->edtEmail->geometry(), QRect(112, 32, 240, 21));
  EXPECT_EQ(login->edtPasswort->echoMode(), QLineEdit::Password);
  EXPECT_EQ(login->btnLoginReg->geometry(), QRect(112, 144, 240, 25));
  EXPECT_EQ(ButtonText(), "Login / Register");
  EXPECT_EQ(login->cbAutoLogin->text(), "Enable autologin");
  EXPECT_EQ(login->stAlog1->parentWidget(), login);
  EXPECT_EQ(login->stAlog1->geometry(), QRect(24, 200, 432, 17));
  EXPECT_TRUE(login->stAlog1->isHidden());
  EXPECT_FALSE(login->tmAlog1->isActive());
  EXPECT_FALSE(login->tmReg->isActive());
  EXPECT_FALSE(login->isVisible());
}

// The Return key in the password field is expected to act like the button, but only while the
// button is enabled.
TEST_F(DialogsTest, EnterInThePasswordFieldPressesLoginOnlyWhileTheButtonIsEnabled) {
  service_->SetData("[" + Customer(Account("100001")) + "]");
  SignInData();
  login->btnLoginReg->setEnabled(false);  // as during the account-creation wait
  QTest::keyClick(login->edtPasswort, Qt::Key_Return);
  EXPECT_FALSE(session->Busy());
  EXPECT_TRUE(service_->Requests().empty());

  login->btnLoginReg->setEnabled(true);
  QTest::keyClick(login->edtPasswort, Qt::Key_Return);
  // A key click does not wait for the action to finish, so the test polls LoggedIn for up to 20
  // seconds instead of calling PressLogin.
  ASSERT_TRUE(QTest::qWaitFor([this] { return state.LoggedIn.load(); }, 20000));
  EXPECT_EQ(state.FtpUser, "u100001");
}

// The check expects an empty list of unnamed controls for each of the three dialogs. The streamed
// objectName shows which dialog failed.
TEST_F(DialogsTest, EveryControlOfTheDialogsHasAnAccessibleName) {
  for (QWidget* dialog : std::initializer_list<QWidget*>{login, select, registration})
    EXPECT_EQ(ControlsWithoutAccessibleName(dialog), std::vector<std::string>{})
        << dialog->objectName().toStdString();
}

// Make(10, kByHand) gives the countdown real 10 ms ticks while the registration wait never ticks
// by itself. The ten seconds therefore run out in about 100 ms, and the login then starts with no
// help from the test.
TEST_F(DialogsTest, AutoLoginWithOneAccountCompletesWithNoWindowShown) {
  Make(10, kByHand);
  service_->SetData("[" + Customer(Account("100001")) + "]");
  SignInData("anna@example.org", "secret", true);
  ArmAutoLoginAtStart();
  EXPECT_EQ(login->stAlog1->text(), "autologin in 10 sec click here to stop");
  EXPECT_TRUE(login->tmAlog1->isActive());

  ASSERT_TRUE(QTest::qWaitFor([this] { return state.LoggedIn.load(); }, 20000));
  EXPECT_EQ(state.Login.SelectedOrdNo, "100001");
  EXPECT_EQ(state.FtpHost, "127.0.0.1");
  EXPECT_EQ(state.FtpPort, "21");
  EXPECT_EQ(state.FtpUser, "u100001");
  EXPECT_EQ(state.FtpPassword, "p100001");
  EXPECT_EQ(shell.saves, 1);
  EXPECT_EQ(shell.syncTimerStarts, 1);
  EXPECT_EQ(shell.logoutShown, 1);
  EXPECT_EQ(shell.mainShown, 0);  // the windows were never asked for
  EXPECT_EQ(shell.mainCloses, 0);
  EXPECT_TRUE(boxes().shown.empty());
  for (QWidget* w : std::initializer_list<QWidget*>{login, select, registration})
    EXPECT_FALSE(w->isVisible()) << w->objectName().toStdString();
  EXPECT_TRUE(login->stAlog1->isHidden());
  EXPECT_FALSE(login->tmAlog1->isActive());
  // The account is ready (ready_at 0), so exactly two requests are sent: the API version check and
  // then the FTP data. No registration wait happens.
  EXPECT_EQ(Methods(), (std::vector<std::string>{"debug.get_api_version", "sync.get_ftp_data"}));
}

// The countdown was armed at 10, and seven hand-driven ticks bring it to 3 (10 − 7 = 3). The click
// on the label then has to hide it and stop its timer, while the check box stays ticked.
TEST_F(DialogsTest, ClickingTheCountdownAtThreeSecondsStopsItForTheRun) {
  SignInData("anna@example.org", "secret", true);
  ArmAutoLoginAtStart();
  for (int i = 0; i < 7; ++i) login->tmAlog1Timer();
  EXPECT_EQ(login->stAlog1->text(), "autologin in 3 sec click here to stop");
  QTest::mouseClick(login->stAlog1, Qt::LeftButton);
  EXPECT_TRUE(login->stAlog1->isHidden());
  EXPECT_FALSE(login->tmAlog1->isActive());
  EXPECT_EQ(session->State().AutoLoginSecondsLeft, 10);
  EXPECT_TRUE(login->cbAutoLogin->isChecked());  // the check box keeps its state

  // Showing the dialog again does not restart the countdown.
  state.WindowShown = true;
  // Show, hide, show: neither of the two shows may re-arm a countdown that the user stopped, and
  // no request may be sent.
  login->show();
  login->hide();
  login->show();
  EXPECT_TRUE(login->stAlog1->isHidden());
  EXPECT_FALSE(login->tmAlog1->isActive());
  EXPECT_TRUE(Methods().empty());
}

// While LoggedOut is set, showing the dialog leaves the countdown unarmed and AutoLoginArmed
// false.
TEST_F(DialogsTest, ShowingTheDialogArmsTheCountdownOnceAndNeverAfterLogout) {
  SignInData("anna@example.org", "secret", true);
  state.WindowShown = true;
  state.LoggedOut = true;
  login->show();
  EXPECT_TRUE(login->isVisible());
  EXPECT_TRUE(login->stAlog1->isHidden());
  EXPECT_FALSE(login->tmAlog1->isActive());
  EXPECT_FALSE(state.AutoLoginArmed);

  // Without a logout the first show arms it, with the number 10.
  state.LoggedOut = false;
  // Once LoggedOut is cleared, the next show arms the countdown afresh with 10 seconds and starts
  // its timer.
  login->hide();
  login->show();
  EXPECT_TRUE(login->tmAlog1->isActive());
  EXPECT_EQ(login->stAlog1->text(), "autologin in 10 sec click here to stop");
}

// Showing the dialog resets both LoggedIn and the session's RegistrationPending flag.
TEST_F(DialogsTest, ShowingTheDialogClearsLoggedInAndThePendingRegistration) {
  state.WindowShown = true;
  state.LoggedIn = true;
  session->State().RegistrationPending = true;
  login->show();
  EXPECT_FALSE(state.LoggedIn);
  EXPECT_FALSE(session->State().RegistrationPending);
}

TEST_F(DialogsTest, AccountBeingSetUpThreeTimesWaitsFiveMinutesEachTime) {
  // The account becomes ready only after the third wait.
  service_->SetData("[" + Customer(Account("100001", 4e9)) + "]");
  SignInData();
  state.WindowShown = true;
  login->show();
  PressLogin();
  // Each round starts at "5 min". Four hand-driven ticks count the button text down from 4 to 1
  // with the button kept disabled, and the fifth tick runs the login action again.
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    EXPECT_EQ(ButtonText(), "accountcreation in process please wait 5 min");
    EXPECT_FALSE(login->btnLoginReg->isEnabled());
    EXPECT_TRUE(login->tmReg->isActive());
    for (int left = 4; left >= 1; --left) {
      login->tmRegTimer();
      EXPECT_EQ(ButtonText(), "accountcreation in process please wait " +
                                  std::to_string(left) + " min");
      EXPECT_FALSE(login->btnLoginReg->isEnabled());
    }
    // Every action sends two requests, so after round r the count is 2r and the fifth tick raises
    // it to 2(r + 1). In round 1 that is 2 before the tick and 4 after it.
    EXPECT_EQ(Methods().size(), 2u * round);
    if (round == 3) service_->SetData("[" + Customer(Account("100001")) + "]");
    login->tmRegTimer();  // the fifth minute: the action runs again
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Methods().size(), 2u * (round + 1));
  }
  EXPECT_TRUE(state.LoggedIn);
  // This time the dialog had been shown (WindowShown true), so success asks the shell to show the
  // main window once. In the auto-login case that count stayed 0.
  EXPECT_EQ(shell.mainShown, 1);
  EXPECT_FALSE(select->isVisible());
  EXPECT_FALSE(login->isVisible());
  EXPECT_FALSE(login->tmReg->isActive());
  EXPECT_EQ(ButtonText(), "Login / Register");
  EXPECT_TRUE(boxes().shown.empty());
}

TEST_F(DialogsTest, FailedLoginAtTheEndOfAWaitLeavesTheButtonUsable) {
  service_->SetData("[" + Customer(Account("100001", 4e9)) + "]");
  SignInData();
  PressLogin();
  EXPECT_TRUE(login->tmReg->isActive());
  service_->SetData("[" + Customer(Account("100001", 4e9), "anna@example.org", "changed") + "]");
  for (int i = 0; i < 5; ++i) login->tmRegTimer();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(boxes().shown, (std::vector<std::string>{
                             "message: password not ok or account disabled, please check your "
                             "logindata"}));
  EXPECT_EQ(ButtonText(), "Login / Register");
  EXPECT_TRUE(login->btnLoginReg->isEnabled());
  EXPECT_FALSE(login->tmReg->isActive());
}

// In RecordingShell, CloseMainWindow counts the call and also clears WindowShown.
TEST_F(DialogsTest, CloseBoxWithoutLoginAsksTheMainWindowToClose) {
  state.WindowShown = true;
  login->show();
  login->close();
  EXPECT_FALSE(login->isVisible());
  EXPECT_EQ(shell.mainCloses, 1);
  // Shown again later, it is the same window with its fields.
  SignInData("kept@example.org");
  // Showing the dialog again brings back the same object, so text typed into it before is kept.
  login->show();
  EXPECT_TRUE(login->isVisible());
  EXPECT_EQ(login->edtEmail->text(), "kept@example.org");
  // Closed by the program after a choice, nothing more happens.
  state.LoggedIn = true;
  login->close();
  EXPECT_EQ(shell.mainCloses, 1);
}

// The scripted box answers yes to the question about the empty address. The login dialog then
// gives way to the registration dialog, which has the password copied into both password fields,
// and no request is sent.
TEST_F(DialogsTest, EmptyEmailOffersRegistrationWithTheLoginData) {
  state.WindowShown = true;
  SignInData("", "pw");
  login->show();
  boxes().confirmAnswers = {true};
  PressLogin();
  EXPECT_EQ(boxes().shown,
            (std::vector<std::string>{"confirm: e-mail adress is empty start registration?"}));
  EXPECT_FALSE(login->isVisible());
  EXPECT_TRUE(registration->isVisible());
  EXPECT_EQ(registration->edtPasswort->text(), "pw");
  EXPECT_EQ(registration->edtPasswort1->text(), "pw");
  EXPECT_EQ(registration->cmbAnrede->currentText(), "Please Select");
  EXPECT_TRUE(Methods().empty());
}

TEST_F(DialogsTest, NonAsciiSignInDataReachesTheServiceWhole) {
  const std::string email = "j\xC3\xBCrgen@m\xC3\xBCller.example";  // "jürgen@müller.example"
  const std::string password = "caf\xC3\xA9 \xE2\x82\xAC \xCE\xBA\xCF\x89\xCE\xB4";  // "café € κωδ"
  service_->SetData("[" + Customer(Account("100001"), email, password) + "]");
  SignInData(email, password);
  PressLogin();
  EXPECT_TRUE(state.LoggedIn);
  EXPECT_EQ(SentMember("sync.get_ftp_data", "customer_username"), email);
  EXPECT_EQ(SentMember("sync.get_ftp_data", "customer_password"), password);
}

TEST_F(DialogsTest, TheWindowStaysAliveWhileTheServiceIsSlow) {
  service_->SetData("[" + Customer(Account("100001")) + "]", "{\"delay\": 0.7}");
  SignInData();
  state.WindowShown = true;
  login->show();
  int ticks = 0;
  QTimer other;  // stands for the tray menu and every other event of the main thread
  QObject::connect(&other, &QTimer::timeout, [&ticks] { ++ticks; });
  other.start(20);
  QTest::mouseClick(login->btnLoginReg, Qt::LeftButton);
  // These are checked right after the click, without waiting: the session is busy, the button is
  // disabled and a busy cursor is set.
  EXPECT_TRUE(session->Busy());
  EXPECT_FALSE(login->btnLoginReg->isEnabled());
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
  // No second action while one runs: not from the button, the countdown or the wait.
  EXPECT_FALSE(session->Run());
  login->tmAlog1Timer();
  login->tmRegTimer();
  QTest::qWait(300);
  EXPECT_GT(ticks, 5);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_TRUE(state.LoggedIn);
  EXPECT_EQ(Methods(), (std::vector<std::string>{"debug.get_api_version", "sync.get_ftp_data"}));
}

TEST_F(DialogsTest, ProgramEndWhileTheServiceIsSlowEndsCleanly) {
  // The worker is in its first call; the dialogs go (the program ends) meanwhile.
  service_->SetData("[" + Customer(Account("100001")) + "]", "{\"delay\": 1.5}");
  SignInData();
  QTest::mouseClick(login->btnLoginReg, Qt::LeftButton);
  ASSERT_TRUE(session->Busy());
  QTest::qWait(100);
  QElapsedTimer clock;
  clock.start();
  // Destroying the dialogs while the worker is busy must return within 10 s and must not log
  // anyone in.
  dialogs = {};
  // The worker finishes the call under way (the service's calls cannot be cut short); its dialog
  // calls then get empty answers and nothing touches the forms that are gone.
  EXPECT_LT(clock.elapsed(), 10000);
  EXPECT_FALSE(state.LoggedIn);
}

// The port is set to UnusedLoopbackPort(), so the connection fails. The user gets one message and
// the button is enabled again.
TEST_F(DialogsTest, UnreachableServiceSaysSoAndEnablesTheButtonAgain) {
  state.Login.Api.ApiPort = UnusedLoopbackPort();
  SignInData();
  PressLogin();
  EXPECT_EQ(boxes().shown, (std::vector<std::string>{
                             "message: can not connect to server, please try again later"}));
  EXPECT_TRUE(login->btnLoginReg->isEnabled());
}

}  // namespace
}  // namespace bsync::test
