// The sync-account selection dialog: choosing, the one-account shortcut and the countdown.
#include <QLabel>

#include "dialog_harness.h"

namespace bsync::test {
namespace {

using std::chrono::milliseconds;

// One customer holding the three accounts 100001, 100002 and 100003, in this order, as a JSON
// array.
std::string ThreeAccounts() {
  return "[" + Customer(Account("100001") + "," + Account("100002") + "," + Account("100003")) +
         "]";
}

TEST_F(DialogsTest, SelectionDialogHasTheControlsOfItsForm) {
  EXPECT_EQ(select->windowTitle(), "PLEASE SELECT SYNCACCOUNT");
  EXPECT_TRUE(select->windowFlags() & Qt::Tool);
  EXPECT_EQ(select->size(), QSize(306, 266));
  EXPECT_EQ(select->Panel1->geometry(), QRect(16, 16, 274, 224));
  EXPECT_EQ(select->lboSyncAccount->geometry(), QRect(16, 32, 240, 152));
  EXPECT_EQ(select->lboSyncAccount->selectionMode(), QAbstractItemView::SingleSelection);
  EXPECT_EQ(select->StaticText1->text(), "Click to select");
  EXPECT_EQ(select->stAlog2->geometry(), QRect(16, 200, 240, 17));
  EXPECT_TRUE(select->stAlog2->isHidden());
  EXPECT_EQ(select->tmalog2->interval(), 3600000);  // the tests tick by hand
}

// With auto-login armed at start and the windows hidden, the stored number 100002 matches the
// second entry and is chosen at once: that account's FTP data are taken, and neither a dialog nor
// the main window appears.
TEST_F(DialogsTest, ThreeAccountsWithAutoLoginChooseTheStoredOneWithNoWindowShown) {
  Make(10, kByHand);
  service_->SetData(ThreeAccounts());
  state.Login.SelectedOrdNo = "100002";
  SignInData("anna@example.org", "secret", true);
  ArmAutoLoginAtStart();
  ASSERT_TRUE(QTest::qWaitFor([this] { return state.LoggedIn.load(); }, 20000));
  EXPECT_EQ(state.Login.SelectedOrdNo, "100002");
  EXPECT_EQ(state.FtpUser, "u100002");
  EXPECT_EQ(select->lboSyncAccount->count(), 3);
  EXPECT_FALSE(select->isVisible());
  EXPECT_FALSE(login->isVisible());
  EXPECT_EQ(shell.mainShown, 0);
}

// No listed account matches 999999, so the countdown runs out without a choice: afterwards its
// label is hidden, the counter is back at 10 and no entry is selected.
TEST_F(DialogsTest, ThreeAccountsWithoutAMatchingNumberChooseNothing) {
  // Ticks long enough that the selection's countdown is seen running on a slow machine.
  Make(100, kByHand);
  service_->SetData(ThreeAccounts());
  state.Login.SelectedOrdNo = "999999";
  SignInData("anna@example.org", "secret", true);
  state.WindowShown = true;
  login->show();  // arms the countdown
  ASSERT_TRUE(QTest::qWaitFor([this] { return select->isVisible(); }, 20000));
  EXPECT_TRUE(select->tmalog2->isActive());
  ASSERT_TRUE(QTest::qWaitFor([this] { return !select->tmalog2->isActive(); }, 5000));
  // Lets events queued after the timer stopped be handled before the test checks that nothing was
  // chosen.
  QTest::qWait(50);
  EXPECT_FALSE(state.LoggedIn);
  EXPECT_TRUE(select->isVisible());
  EXPECT_TRUE(select->stAlog2->isHidden());
  EXPECT_EQ(state.SelectSecondsLeft, 10);
  EXPECT_TRUE(select->lboSyncAccount->selectedItems().isEmpty());

  // The user can still choose by clicking an entry.
  const QRect third = select->lboSyncAccount->visualItemRect(select->lboSyncAccount->item(2));
  QTest::mouseClick(select->lboSyncAccount->viewport(), Qt::LeftButton, {}, third.center());
  EXPECT_TRUE(state.LoggedIn);
  EXPECT_EQ(state.Login.SelectedOrdNo, "100003");
  EXPECT_EQ(state.FtpPort, "21");
  EXPECT_FALSE(select->isVisible());
  EXPECT_FALSE(login->isVisible());
  EXPECT_EQ(shell.mainShown, 1);
  EXPECT_EQ(shell.mainCloses, 0);  // the program closed the dialogs after the choice
}

// The stored 100001 is the first row, so it is preselected and the countdown starts at 10 seconds.
// One tick by hand lowers it to 9, and a click on the label hides it, stops the timer and resets
// the counter without logging in.
TEST_F(DialogsTest, CountdownCountsDownAndClickingItStopsIt) {
  service_->SetData(ThreeAccounts());
  state.Login.SelectedOrdNo = "100001";
  SignInData("anna@example.org", "secret", true);
  state.WindowShown = true;
  PressLogin();
  ASSERT_TRUE(select->isVisible());
  EXPECT_EQ(select->lboSyncAccount->currentRow(), 0);
  EXPECT_EQ(select->stAlog2->text(), "autologin in 10 sec click here to stop");
  select->tmalog2Timer();
  EXPECT_EQ(select->stAlog2->text(), "autologin in 9 sec click here to stop");
  QTest::mouseClick(select->stAlog2, Qt::LeftButton);
  EXPECT_TRUE(select->stAlog2->isHidden());
  EXPECT_FALSE(select->tmalog2->isActive());
  EXPECT_EQ(state.SelectSecondsLeft, 10);
  EXPECT_FALSE(state.LoggedIn);
}

// After a logout a matching stored number is not chosen by a countdown: the dialog waits for a
// click.
TEST_F(DialogsTest, AfterLogoutSeveralAccountsStartNoCountdown) {
  service_->SetData(ThreeAccounts());
  state.Login.SelectedOrdNo = "100002";
  state.LoggedOut = true;
  SignInData("anna@example.org", "secret", true);
  state.WindowShown = true;
  PressLogin();
  EXPECT_TRUE(select->isVisible());
  EXPECT_FALSE(select->tmalog2->isActive());
  EXPECT_TRUE(select->stAlog2->isHidden());
  EXPECT_FALSE(state.LoggedIn);
}

// A status of 100 with an empty account list counts as success without accounts. The user is told
// the account is not ready, the empty selection dialog replaces the login, and neither a tick nor
// a click with no entry does anything.
TEST_F(DialogsTest, ZeroAccountsListNothingAndClosingGoesBackToTheLogin) {
  // The service reports success without accounts.
  service_->SetData("[]", "{\"raw_body\": {\"sync.get_ftp_data\": \"<methodResponse><params>"
                          "<param><value><struct><member><name>status</name><value><string>100"
                          "</string></value></member></struct></value></param></params>"
                          "</methodResponse>\"}}");
  SignInData();
  state.WindowShown = true;
  login->show();
  PressLogin();
  EXPECT_EQ(boxes().shown, (std::vector<std::string>{"message: ERROR account not ready"}));
  EXPECT_TRUE(select->isVisible());
  EXPECT_FALSE(login->isVisible());
  EXPECT_EQ(select->lboSyncAccount->count(), 0);
  select->tmalog2Timer();  // a countdown without a selected entry chooses nothing
  select->lboSyncAccountClick();
  EXPECT_FALSE(state.LoggedIn);
  select->close();
  EXPECT_TRUE(login->isVisible());
}

// The single account is chosen unseen while the windows are hidden. Once LoggedIn and the save
// counter are reset, showing the dialog again with SelectWasVisible set must neither log in nor
// save.
TEST_F(DialogsTest, ReshownAfterHidingTheWindowsTheDialogChoosesNothingByItself) {
  service_->SetData("[" + Customer(Account("100001")) + "]");
  SignInData();
  PressLogin();  // windows hidden: chosen unseen
  ASSERT_TRUE(state.LoggedIn);
  state.LoggedIn = false;
  shell.saves = 0;
  state.WindowShown = true;
  state.SelectWasVisible = true;
  select->show();
  EXPECT_FALSE(state.LoggedIn);
  EXPECT_EQ(shell.saves, 0);
}

}  // namespace
}  // namespace bsync::test
