// The main window's handlers on the offscreen platform, with scripted runs on the real run
// thread machinery and intervals of milliseconds.
#include <QCloseEvent>
#include <QSignalSpy>
#include <QTime>
#include <QtTest/qtestspontaneevent.h>
#include <cstdio>
#include <fstream>
#include <functional>

#include "desktop/desktop_fixture.h"
#include "settings/settings.h"
#include "platform/paths.h"
#include "support/accessible_names.h"
#include "sync/activity_log.h"

namespace bsync::test {
namespace {

TEST_F(DesktopTest, MainWindowLayoutAndMenu) {
  StartProgram();
  TForm1& f = Form();
  EXPECT_EQ(f.windowTitle(), "Brindle-Sync");
  EXPECT_TRUE(f.windowFlags() & Qt::Tool);
  EXPECT_EQ(f.size(), QSize(498, 160));
  struct Control {
    QWidget* widget;
    QRect geometry;
    QString text;
  };
  const Control controls[] = {
      {f.Panel1, {32, 24, 442, 105}, {}},
      {f.stMessages, {160, 16, 272, 17}, "next sync in 1 minutes"},
      {f.pgStatus, {160, 64, 256, 20}, {}},
      {f.Button1, {40, 32, 128, 89}, "SYNC NOW"},
      {f.StaticText1, {32, 136, 136, 17}, "Actions done: "},
      {f.stAD, {168, 136, 305, 17}, "0"},
  };
  for (const auto& c : controls) {
    EXPECT_EQ(c.widget->geometry(), c.geometry) << c.widget->objectName().toStdString();
    if (!c.text.isNull()) {
      const QString text = c.widget->property("text").toString();
      EXPECT_EQ(text, c.text) << c.widget->objectName().toStdString();
    }
  }
  EXPECT_EQ(f.stMessages->parentWidget(), f.Panel1);
  EXPECT_EQ(f.pgStatus->parentWidget(), f.Panel1);
  EXPECT_EQ(f.pgStatus->minimum(), 0);
  EXPECT_EQ(f.pgStatus->maximum(), 100);
  const QFont font = f.Button1->font();
  EXPECT_EQ(font.family(), "Arial");
  EXPECT_TRUE(font.bold());
  EXPECT_EQ(font.pixelSize(), 16);
  // The caption takes the palette's text colour, so that it reads on a dark theme too.
  EXPECT_FALSE(f.Button1->testAttribute(Qt::WA_SetPalette));

  std::vector<std::string> items;
  for (const QAction* a : f.pm1->actions())
    items.push_back(a->isSeparator() ? "--" : a->text().toStdString());
  EXPECT_EQ(items, (std::vector<std::string>{"Open Sync Folder", "Sync Now", "Pause Syncing",
                                             "Activity\u2026", "--", "Show / Hide", "Logout",
                                             "Exit"}));
  EXPECT_FALSE(f.milogout->isVisible());
  EXPECT_EQ(ControlsWithoutAccessibleName(&f), std::vector<std::string>{});
  EXPECT_EQ(f.ti1->contextMenu(), f.pm1);

  // The picture is an SVG: without the SVG icon engine it would be empty.
  EXPECT_FALSE(AppIcon().pixmap(32, 32).isNull());
  EXPECT_FALSE(StatusIcon(IconState::Failed).pixmap(32, 32).isNull());
  EXPECT_EQ(f.windowIcon().cacheKey(), AppIcon().cacheKey());

  EXPECT_FALSE(f.tmSync->isActive());
  EXPECT_EQ(f.tmSync->interval(), 40);
  EXPECT_TRUE(f.tmStart->isActive());
  EXPECT_FALSE(f.btnExit->isVisible() || f.btnLogout->isVisibleTo(&f));
}

TEST_F(DesktopTest, ProductionIntervalsAreTheFormsValues) {
  const ShellIntervals i;
  EXPECT_EQ(i.startMs, 1000);
  EXPECT_EQ(i.syncMs, 60000);
  EXPECT_EQ(i.exitLockWaitMs, 10000);
}

TEST_F(DesktopTest, NothingOnScreenUntilShowHideThenTheLoginDialog) {
  StartProgram();
  ASSERT_TRUE(WaitUntil([&] { return !Form().tmStart->isActive(); }));
  QTest::qWait(100);
  EXPECT_FALSE(AnyWindowVisible());

  Form().mishow->trigger();
  EXPECT_TRUE(State().WindowShown);
  EXPECT_TRUE(program_->Dialogs().frmLogin->isVisible());
  EXPECT_FALSE(Form().isVisible());  // shown and hidden again: nobody is signed in

  // Once the dialog is the active window, "Show / Hide" hides (a covered one it would raise).
  ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() != nullptr; }));
  Form().mishow->trigger();
  EXPECT_FALSE(State().WindowShown);
  EXPECT_FALSE(AnyWindowVisible());
}

TEST_F(DesktopTest, ShowHideBringsBackTheSelectionDialogThatWasOpen) {
  StartProgram();
  Form().mishow->trigger();
  auto& d = program_->Dialogs();
  d.frmLogin->hide();
  d.frmSelectSyncAccount->show();
  d.frmSelectSyncAccount->activateWindow();
  ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() != nullptr; }));
  Form().mishow->trigger();  // hide: remembers the open selection dialog
  EXPECT_TRUE(State().SelectWasVisible);
  EXPECT_FALSE(AnyWindowVisible());
  Form().mishow->trigger();
  EXPECT_TRUE(d.frmSelectSyncAccount->isVisible());
  EXPECT_FALSE(d.frmLogin->isVisible());
  EXPECT_FALSE(Form().isVisible());
}

TEST_F(DesktopTest, SignedInShowHideShowsTheMainWindow) {
  StartProgram();
  ChooseAccount();
  Form().mishow->trigger();
  EXPECT_TRUE(Form().isVisible());
  EXPECT_FALSE(program_->Dialogs().frmLogin->isVisible());
}

TEST_F(DesktopTest, StartTimerLoadsTheSettingsAndArmsAutoLogin) {
  WriteFile(profile_ / "bsc" / "bsc.ini",
            "[main]\nemail=" + Rot47("anna@example.org") + "\npassword=" + Rot47("secret") +
                "\nord_no=100002\nautologin=1\ncuid=123456789012345678\n");
  StartProgram();
  auto& login = *program_->Dialogs().frmLogin;
  ASSERT_TRUE(WaitUntil([&] { return !Form().tmStart->isActive(); }));
  EXPECT_EQ(login.edtEmail->text(), "anna@example.org");
  EXPECT_EQ(login.edtPasswort->text(), "secret");
  EXPECT_TRUE(login.cbAutoLogin->isChecked());
  EXPECT_EQ(State().Login.SelectedOrdNo, "100002");
  EXPECT_EQ(State().Cuid, "123456789012345678");
  EXPECT_EQ(State().SettingsDir, profile_ / "bsc");
  EXPECT_TRUE(State().AutoLoginArmed);
  EXPECT_EQ(State().Login.AutoLoginSecondsLeft, 10);
  EXPECT_EQ(login.stAlog1->text(), "autologin in 10 sec click here to stop");
  EXPECT_TRUE(login.stAlog1->isVisibleTo(&login));
  EXPECT_TRUE(login.tmAlog1->isActive());
  EXPECT_FALSE(login.isVisible());  // the countdown runs without a window
}

TEST_F(DesktopTest, WithoutSettingsFileNothingIsLoadedOrArmed) {
  StartProgram();
  ASSERT_TRUE(WaitUntil([&] { return !Form().tmStart->isActive(); }));
  auto& login = *program_->Dialogs().frmLogin;
  EXPECT_TRUE(login.edtEmail->text().isEmpty());
  EXPECT_FALSE(login.tmAlog1->isActive());
  EXPECT_TRUE(State().Cuid.empty());
  EXPECT_FALSE(std::filesystem::exists(profile_ / "bsc" / "bsc.ini"));
  EXPECT_TRUE(std::filesystem::is_directory(profile_ / "bsc"));
}

// The countdown reads 1 after start-up and 0 at the tick that starts the run; the run gets the
// chosen account's credentials.
TEST_F(DesktopTest, FirstTickAfterChoiceStartsTheRunAtZero) {
  StartProgram();
  EXPECT_EQ(Status(), "next sync in 1 minutes");
  ChooseAccount("2121");
  ASSERT_TRUE(WaitUntil([&] { return log_.Count() == 1; }));
  Form().tmSync->stop();  // the test ticks by hand from here on
  EXPECT_EQ(log_.statusAtStart[0], "next sync in 0 minutes");
  const RunConfig& c = log_.configs[0];
  EXPECT_EQ(c.ftpHost, "127.0.0.1");
  EXPECT_EQ(c.ftpPort, "2121");
  EXPECT_EQ(c.ftpUser, "tester");
  EXPECT_EQ(c.ftpPassword, "secret");
  EXPECT_EQ(c.settingsDir, profile_ / "bsc");
  EXPECT_EQ(c.syncDir, profile_ / "brindlesync");
  ASSERT_TRUE(WaitUntil([&] { return !State().SyncRunning; }));
  EXPECT_EQ(Status(), "syncronistation successfull -> next sync in 15 minutes");
  EXPECT_EQ(State().NextSyncMinutes, 15);
  // The countdown resumes from 15 at the next tick.
  Form().tmSyncTimer();
  EXPECT_EQ(Status(), "next sync in 14 minutes");
}

TEST_F(DesktopTest, SettingsFtpPortReplacesTheAccountsPort) {
  WriteFile(profile_ / "bsc" / "bsc.ini", "[main]\n[service]\nftp_port=2299\n");
  StartProgram();
  ChooseAccount("21");
  Form().Button1Click();
  ASSERT_EQ(log_.Count(), 1);
  EXPECT_EQ(log_.configs[0].ftpPort, "2299");
  ASSERT_TRUE(WaitUntil([&] { return !State().SyncRunning; }));
}

TEST_F(DesktopTest, SyncNowDuringARunStartsNothing) {
  StartProgram();
  ChooseAccount();
  Form().tmSync->stop();
  log_.next.waitForRelease = true;
  Form().Button1->click();
  ASSERT_EQ(log_.Count(), 1);
  ASSERT_TRUE(WaitUntil([&] { return !Form().Button1->isEnabled(); }));
  Form().Button1Click();  // also when called directly, as the timer does
  Form().tmSyncTimer();   // the countdown pauses
  EXPECT_EQ(log_.Count(), 1);
  EXPECT_EQ(State().NextSyncMinutes, 1);
  log_.runs[0]->Release();
  ASSERT_TRUE(WaitUntil([&] { return !State().SyncRunning; }));
  EXPECT_TRUE(Form().Button1->isEnabled());
  log_.next = {};
  Form().Button1->click();
  EXPECT_EQ(log_.Count(), 2);
  ASSERT_TRUE(WaitUntil([&] { return !State().SyncRunning; }));
}

// While a confirmation box is open the tray menu still works: "Exit" or "Logout" chosen
// meanwhile wins over a later OK, so no run starts; the countdown starts none either.
TEST_F(DesktopTest, ExitOrLogoutWhileAConfirmationIsOpenStartsNoRun) {
  struct Case {
    const char* name;
    std::function<void(TForm1&)> choose;
  };
  const Case cases[] = {{"exit", [](TForm1& f) { f.miclose->trigger(); }},
                        {"logout", [](TForm1& f) { f.milogout->trigger(); }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartProgram();
    ChooseAccount();
    Form().tmSync->stop();
    log_ = {};
    log_.next.massDeletion = MassDeletion{30, 40};
    Boxes().confirmAnswers = {true};
    Boxes().whileOpen = [&] {
      State().NextSyncMinutes = 1;
      Form().tmSyncTimer();  // a countdown tick reaching 0 while the box is open
      c.choose(Form());
    };
    Form().Button1Click();
    ASSERT_TRUE(WaitUntil([&] { return Boxes().shown.size() == 1; }));
    EXPECT_EQ(log_.Count(), 1);
    EXPECT_FALSE(State().SyncRunning);
    program_.reset();
  }
}

// OK after a mass-deletion stop starts the next run at once, allowed exactly the numbers shown;
// the run after that is allowed nothing.
TEST_F(DesktopTest, ConfirmedMassDeletionIsForTheNextRunOnly) {
  StartProgram();
  ChooseAccount();
  Form().tmSync->stop();
  log_.next.massDeletion = MassDeletion{30, 40};
  Boxes().confirmAnswers = {true};
  Boxes().whileOpen = [&] { log_.next = {}; };  // the confirmed run goes through
  Form().Button1Click();
  ASSERT_TRUE(WaitUntil([&] { return log_.Count() == 2 && !State().SyncRunning; }));
  EXPECT_EQ(Boxes().shown.size(), 1u);
  ASSERT_TRUE(log_.configs[1].confirmedMassDeletion.has_value());
  EXPECT_EQ(*log_.configs[1].confirmedMassDeletion, (MassDeletion{30, 40}));
  EXPECT_FALSE(log_.configs[0].confirmedMassDeletion.has_value());
  Form().Button1Click();
  ASSERT_TRUE(WaitUntil([&] { return !State().SyncRunning; }));
  ASSERT_EQ(log_.Count(), 3);
  EXPECT_FALSE(log_.configs[2].confirmedMassDeletion.has_value());
}

TEST_F(DesktopTest, CloseBoxOnlyHides) {
  StartProgram();
  ChooseAccount();
  QSignalSpy end(&Form(), &TForm1::programEnd);
  Form().mishow->trigger();
  ASSERT_TRUE(Form().isVisible());
  EXPECT_FALSE(Form().close());
  EXPECT_FALSE(Form().isVisible());
  EXPECT_FALSE(State().WindowShown);
  EXPECT_TRUE(Form().tmSync->isActive());
  EXPECT_TRUE(Form().ti1->contextMenu() != nullptr);
  // The countdown went on and started a run.
  EXPECT_TRUE(WaitUntil([&] { return log_.Count() >= 1; }));
  EXPECT_EQ(end.count(), 0);
}

TEST_F(DesktopTest, ExitWithoutRunSavesAndEnds) {
  WriteFile(profile_ / "bsc" / "bsc.ini", "[main]\n");
  StartProgram();
  ASSERT_TRUE(WaitUntil([&] { return !Form().tmStart->isActive(); }));
  program_->Dialogs().frmLogin->edtEmail->setText("bert@example.org");
  QSignalSpy end(&Form(), &TForm1::programEnd);
  Form().miclose->trigger();
  EXPECT_EQ(end.count(), 1);
  std::ifstream in(profile_ / "bsc" / "bsc.ini");
  const std::string ini((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(ini.find("email=" + Rot47("bert@example.org")), std::string::npos) << ini;
}

// Exit while the run holds the lock: the window stays alive, and the program ends as soon as
// the run releases the lock, or after the longest wait; the run is stopped at once then.
TEST_F(DesktopTest, ExitDuringLockWaitsWithoutFreezingUntilTheLockIsReleased) {
  StartProgram();
  ChooseAccount();
  Form().tmSync->stop();
  log_.next.takeLock = true;
  log_.next.waitForRelease = true;
  Form().Button1Click();
  ASSERT_TRUE(WaitUntil([&] { return Form().Runs().LockHeld(); }));
  QSignalSpy end(&Form(), &TForm1::programEnd);
  Form().miclose->trigger();
  EXPECT_TRUE(Form().ExitPending());
  int ticks = 0;
  QTimer alive;
  QObject::connect(&alive, &QTimer::timeout, [&] { ++ticks; });
  alive.start(10);
  QTest::qWait(200);
  EXPECT_EQ(end.count(), 0);
  EXPECT_GE(ticks, 5);  // the event loop kept running
  QElapsedTimer clock;
  clock.start();
  log_.runs[0]->Release();
  ASSERT_TRUE(WaitUntil([&] { return end.count() == 1; }, 3000));
  EXPECT_LT(clock.elapsed(), 2000);  // ended when the lock went, not after the 10 s
  EXPECT_FALSE(State().SyncRunning);
  EXPECT_FALSE(Form().tmSync->isActive());
}

TEST_F(DesktopTest, ExitDuringLockStopsTheRunAfterTheLongestWait) {
  ShellIntervals i = FastIntervals();
  i.exitLockWaitMs = 300;
  StartProgram(true, i);
  ChooseAccount();
  Form().tmSync->stop();
  log_.next.takeLock = true;
  log_.next.waitForRelease = true;
  Form().Button1Click();
  ASSERT_TRUE(WaitUntil([&] { return Form().Runs().LockHeld(); }));
  ScriptedRun* run = log_.runs[0];
  QSignalSpy end(&Form(), &TForm1::programEnd);
  QElapsedTimer clock;
  clock.start();
  Form().miclose->trigger();
  Form().miclose->trigger();  // a second Exit while waiting changes nothing
  ASSERT_TRUE(WaitUntil([&] { return end.count() == 1; }, 3000));
  EXPECT_GE(clock.elapsed(), 290);
  EXPECT_TRUE(run->Stopped());
  EXPECT_EQ(end.count(), 1);
  EXPECT_NE(Status().toStdString(), ScriptedRun::Script().lateStatus);
}

TEST_F(DesktopTest, ExitDuringRunWithoutLockStopsAtOnce) {
  StartProgram();
  ChooseAccount();
  Form().tmSync->stop();
  log_.next.waitForRelease = true;
  Form().Button1Click();
  ScriptedRun* run = log_.runs[0];
  QSignalSpy end(&Form(), &TForm1::programEnd);
  Form().miclose->trigger();
  EXPECT_EQ(end.count(), 1);
  EXPECT_TRUE(run->Stopped());
}

TEST_F(DesktopTest, LogoutDuringARunStopsItAndShowsTheLoginWithoutCountdown) {
  WriteFile(profile_ / "bsc" / "bsc.ini", "[main]\nautologin=1\n");
  StartProgram();
  ASSERT_TRUE(WaitUntil([&] { return !Form().tmStart->isActive(); }));
  ChooseAccount();
  Form().tmSync->stop();
  log_.next.statuses = {"generating filelists"};
  log_.next.countActions = 7;
  log_.next.waitForRelease = true;
  Form().Button1Click();
  ASSERT_TRUE(WaitUntil([&] { return Form().stAD->text() == "7"; }));
  ScriptedRun* run = log_.runs[0];
  Form().tmSync->start();

  Form().milogout->trigger();
  EXPECT_TRUE(run->Stopped());
  EXPECT_FALSE(Form().milogout->isVisible());
  EXPECT_FALSE(State().SyncRunning);
  EXPECT_FALSE(Form().tmSync->isActive());
  EXPECT_EQ(Form().stAD->text(), "0");
  EXPECT_EQ(Status(), "next sync in 1 minutes");
  EXPECT_TRUE(Form().Button1->isEnabled());
  EXPECT_FALSE(State().LoggedIn);
  EXPECT_TRUE(State().LoggedOut);
  EXPECT_TRUE(State().FtpHost.empty() && State().FtpUser.empty() && State().FtpPassword.empty() &&
              State().FtpPort.empty());
  auto& login = *program_->Dialogs().frmLogin;
  EXPECT_TRUE(login.isVisible());
  EXPECT_FALSE(login.tmAlog1->isActive());
  EXPECT_FALSE(login.stAlog1->isVisibleTo(&login));
  EXPECT_EQ(login.stAlog1->text(), "autologin in 10 sec click here to stop");
  auto& select = *program_->Dialogs().frmSelectSyncAccount;
  EXPECT_FALSE(select.tmalog2->isActive());
  EXPECT_FALSE(select.stAlog2->isVisibleTo(&select));
  EXPECT_TRUE(State().WindowShown);

  // What the stopped run still reports never reaches the window.
  QTest::qWait(100);
  EXPECT_EQ(Status(), "next sync in 1 minutes");
  EXPECT_EQ(Form().stAD->text(), "0");
  EXPECT_TRUE(Form().Button1->isEnabled());

  // A new choice: the first run starts one tick (minute) later, not at once.
  log_.next = {};
  ChooseAccount();
  EXPECT_EQ(log_.Count(), 1);
  ASSERT_TRUE(WaitUntil([&] { return log_.Count() == 2; }));
  EXPECT_EQ(log_.statusAtStart[1], "next sync in 0 minutes");
  ASSERT_TRUE(WaitUntil([&] { return !State().SyncRunning; }));
}

// A stopped run that takes its time to leave its current step holds up neither Logout nor a
// new run; its thread is joined once it has ended.
TEST_F(DesktopTest, StoppedRunNeverBlocksTheWindow) {
  StartProgram();
  ChooseAccount();
  Form().tmSync->stop();
  log_.next.waitForRelease = true;
  log_.next.stallAfterStopMs = 2000;
  Form().Button1Click();
  QElapsedTimer clock;
  clock.start();
  Form().milogout->trigger();
  EXPECT_LT(clock.elapsed(), 1000);
  ChooseAccount();
  log_.next = {};
  Form().Button1Click();  // a new run while the stopped one is still on its way out
  EXPECT_EQ(log_.Count(), 2);
  ASSERT_TRUE(WaitUntil([&] { return !State().SyncRunning; }));
  EXPECT_EQ(Status(), "syncronistation successfull -> next sync in 15 minutes");
  EXPECT_TRUE(Form().Runs().WaitForThreads(5000));
  EXPECT_EQ(Status(), "syncronistation successfull -> next sync in 15 minutes");
}

// 100,000 counted actions reach the window as a handful of redraws, the last value shown; the
// status texts arrive in the order the run showed them.
TEST_F(DesktopTest, CounterIsCoalescedAndStatusesKeepTheirOrder) {
  StartProgram();
  ChooseAccount();
  Form().tmSync->stop();
  QSignalSpy counts(&Form().Runs(), &RunController::actionsShown);
  QSignalSpy statuses(&Form().Runs(), &RunController::statusShown);
  log_.next.statuses = {"prepare syncronistation", "connect to server", "connected",
                        "generating filelists"};
  log_.next.countActions = 100000;
  Form().Button1Click();
  ASSERT_TRUE(WaitUntil([&] { return !State().SyncRunning; }));
  EXPECT_EQ(Form().stAD->text(), "100000");
  EXPECT_EQ(State().ActionsDone, 100000);
  ASSERT_GE(counts.count(), 1);
  EXPECT_LE(counts.count(), 50);
  std::printf("100000 counted actions reached the window as %d counter redraws\n",
              static_cast<int>(counts.count()));
  EXPECT_EQ(counts.last().at(0).toInt(), 100000);
  std::vector<std::string> seen;
  for (const auto& s : statuses) seen.push_back(s.at(0).toString().toStdString());
  const std::vector<std::string> expected = {
      "prepare syncronistation", "connect to server", "connected", "generating filelists",
      "syncronistation successfull -> next sync in 15 minutes"};
  EXPECT_EQ(seen, expected);
}

TEST_F(DesktopTest, UnexpectedErrorEndsTheRunNotTheProgram) {
  StartProgram();
  ChooseAccount();
  Form().tmSync->stop();
  log_.next.throwUnexpected = true;
  Form().Button1Click();
  ASSERT_TRUE(WaitUntil([&] { return !State().SyncRunning; }));
  EXPECT_TRUE(Form().Button1->isEnabled());
  EXPECT_EQ(Form().TrayState(), IconState::Failed);
  // The program goes on: the next run starts.
  log_.next = {};
  Form().Button1Click();
  ASSERT_TRUE(WaitUntil([&] { return !State().SyncRunning; }));
  EXPECT_EQ(log_.Count(), 2);
  EXPECT_EQ(Form().TrayState(), IconState::Idle);
}

// One notification per fault: the same abort in the next runs stays quiet; after a good run a
// new abort is told again.
TEST_F(DesktopTest, AbortNotifiesOncePerFaultAndTheIconShowsIt) {
  StartProgram();
  ChooseAccount();
  Form().tmSync->stop();
  QSignalSpy notes(&Form(), &TForm1::notified);
  auto runOnce = [&](const std::string& abort) {
    log_.next = {};
    log_.next.abortMessage = abort;
    Form().Button1Click();
    ASSERT_TRUE(WaitUntil([&] { return !State().SyncRunning; }));
  };
  runOnce("connection to server failed");
  EXPECT_EQ(Form().TrayState(), IconState::Failed);
  EXPECT_EQ(Status(), "connection to server failed");
  runOnce("connection to server failed");
  ASSERT_EQ(notes.count(), 1);
  EXPECT_TRUE(notes.last().at(0).toString().startsWith("Sync failed: "));
  runOnce("");
  EXPECT_EQ(Form().TrayState(), IconState::Idle);
  // The mending is told once, and only after a failure was.
  ASSERT_EQ(notes.count(), 2);
  EXPECT_EQ(notes.last().at(0).toString(), "Syncing works again.");
  runOnce("");
  EXPECT_EQ(notes.count(), 2);
  runOnce("connection to server failed");
  EXPECT_EQ(notes.count(), 3);
}

// The countdown takes the status line a minute after a failed run; the failure, its cause and
// what to do stay in the tooltip and the icon until a run succeeds.
TEST_F(DesktopTest, AFailureStaysInTheTooltipAndTheIconUntilARunSucceeds) {
  StartProgram();
  ChooseAccount();
  Form().tmSync->stop();
  log_.next.abortMessage = "connection to server failed";
  log_.next.abortCause = NetError::LoginRefused;
  Form().Button1Click();
  ASSERT_TRUE(WaitUntil([&] { return !State().SyncRunning; }));
  RunResult ended;
  ended.outcome = RunOutcome::Aborted;
  ended.message = "connection to server failed";
  ended.cause = NetError::LoginRefused;
  const FailureAdvice advice = AdviseOn(ended);
  const QString failure = "Last sync failed at " + QTime::currentTime().toString("HH:mm") + ": " +
                          QString::fromStdString(AdviceText(advice));
  EXPECT_EQ(Form().LastFailureText(), failure);
  Form().tmSyncTimer();  // the next minute: the countdown replaces the status line
  EXPECT_EQ(Status(), "next sync in 14 minutes");
  EXPECT_EQ(Form().ti1->toolTip(), "Brindle-Sync\nnext sync in 14 minutes\n" + failure);
  EXPECT_EQ(Form().TrayState(), IconState::Failed);

  log_.next = {};
  Form().Button1Click();
  ASSERT_TRUE(WaitUntil([&] { return !State().SyncRunning; }));
  EXPECT_FALSE(Form().LastFailure().has_value());
  EXPECT_TRUE(Form().LastSuccess().has_value());
  EXPECT_FALSE(Form().ti1->toolTip().contains("failed"));
  EXPECT_EQ(Form().TrayState(), IconState::Idle);
}

// A run that made conflict copies says so once, naming the first and the count.
TEST_F(DesktopTest, ConflictCopiesAreNotifiedOncePerRunWithTheFirstAndTheCount) {
  StartProgram();
  ChooseAccount();
  Form().tmSync->stop();
  QSignalSpy notes(&Form(), &TForm1::notified);
  log_.next.changes = {{ChangeKind::Downloaded, "a.txt"},
                       {ChangeKind::ConflictCopy, "docs/b (conflict 2026-12-13 1432 laptop).txt"},
                       {ChangeKind::ConflictCopy, "c (conflict 2026-12-13 1432 laptop).txt"},
                       {ChangeKind::ConflictCopy, "d (conflict 2026-12-13 1432 laptop).txt"}};
  Form().Button1Click();
  ASSERT_TRUE(WaitUntil([&] { return !State().SyncRunning; }));
  ASSERT_EQ(notes.count(), 1);
  const QString text = notes.last().at(0).toString();
  EXPECT_TRUE(text.contains("docs/b (conflict 2026-12-13 1432 laptop).txt")) << text.toStdString();
  EXPECT_TRUE(text.contains("2 more")) << text.toStdString();

  log_.next.changes = {{ChangeKind::Uploaded, "a.txt"}};
  Form().Button1Click();
  ASSERT_TRUE(WaitUntil([&] { return !State().SyncRunning; }));
  EXPECT_EQ(notes.count(), 1);
}

// "Activity…" in the tray menu (or the main window) opens the activity window with the state of
// the program: the account, the failure that lasts, the changes of the runs, the paths left out.
TEST_F(DesktopTest, TheActivityWindowShowsTheProgramsStateAndFollowsIt) {
  StartProgram();
  ASSERT_TRUE(WaitUntil([&] { return !Form().tmStart->isActive(); }));
  ChooseAccount();
  Form().tmSync->stop();
  log_.next.changes = {{ChangeKind::Downloaded, "a.txt"}, {ChangeKind::DeletedHere, "old/b.txt"}};
  log_.next.leftOut = {{"link", "links are not synced"}};
  Form().Button1Click();
  ASSERT_TRUE(WaitUntil([&] { return !State().SyncRunning; }));

  Form().miactivity->trigger();
  ActivityWindow& w = Form().Activity();
  ASSERT_TRUE(w.isVisible());
  EXPECT_TRUE(w.stAccount->text().contains("tester@127.0.0.1")) << w.stAccount->text().toStdString();
  EXPECT_EQ(w.lvChanges->topLevelItemCount(), 2);
  EXPECT_EQ(w.lvNotSynced->topLevelItemCount(), 1);
  EXPECT_FALSE(w.stLastSuccess->text().isEmpty());

  // A failure while the window is open shows at once, and stays after the countdown moves on.
  log_.next = {};
  log_.next.abortMessage = "connection to server failed";
  log_.next.abortCause = NetError::Refused;
  Form().Button1Click();
  ASSERT_TRUE(WaitUntil([&] { return !State().SyncRunning; }));
  Form().tmSyncTimer();
  EXPECT_TRUE(w.stLastFailure->text().contains("connection refused")) << w.stLastFailure->text().toStdString();

  w.close();
  Form().ShowMainWindow();
  Form().btnActivity->click();
  EXPECT_TRUE(w.isVisible());
}

// The changes of the runs go to the record that outlives the program, newest first; the paths a
// run left out replace those of the run before.
TEST_F(DesktopTest, RunChangesAreRecordedAcrossRestartsAndLeftOutPathsKept) {
  StartProgram();
  ChooseAccount();
  Form().tmSync->stop();
  log_.next.changes = {{ChangeKind::Downloaded, "a.txt"}, {ChangeKind::Uploaded, "b/c.txt"}};
  log_.next.leftOut = {{".hidden", "names beginning with \".\" are not synced"}};
  Form().Button1Click();
  ASSERT_TRUE(WaitUntil([&] { return !State().SyncRunning; }));
  EXPECT_EQ(Form().NotSynced().size(), 1u);
  program_.reset();

  StartProgram();
  ASSERT_TRUE(WaitUntil([&] { return !Form().tmStart->isActive(); }));
  ActivityLog log(SettingsDirPath());
  log.Load();
  ASSERT_EQ(log.Events().size(), 2u);
  EXPECT_EQ(log.Events()[0].path, "b/c.txt");
  EXPECT_EQ(log.Events()[0].kind, ChangeKind::Uploaded);
  EXPECT_EQ(log.Events()[1].path, "a.txt");
}

TEST_F(DesktopTest, TrayIconShowsARunningRun) {
  StartProgram();
  ChooseAccount();
  Form().tmSync->stop();
  log_.next.waitForRelease = true;
  Form().Button1Click();
  EXPECT_EQ(Form().TrayState(), IconState::Running);
  log_.runs[0]->Release();
  ASSERT_TRUE(WaitUntil([&] { return !State().SyncRunning; }));
  EXPECT_EQ(Form().TrayState(), IconState::Idle);
  EXPECT_TRUE(Form().ti1->toolTip().contains("syncronistation successfull"));
}

TEST_F(DesktopTest, DestroyingTheWindowStopsTheRun) {
  StartProgram();
  ChooseAccount();
  Form().tmSync->stop();
  log_.next.waitForRelease = true;
  log_.next.stopSeen = std::make_shared<std::atomic<bool>>(false);
  auto stopSeen = log_.next.stopSeen;
  Form().Button1Click();
  QElapsedTimer clock;
  clock.start();
  program_.reset();
  EXPECT_TRUE(*stopSeen);
  EXPECT_LT(clock.elapsed(), 2000);
}

// Without a notification area: the login dialog is there at start, the close box minimises,
// and the window carries "Logout" and "Exit".
TEST_F(DesktopTest, WithoutTrayTheProgramStaysReachable) {
  StartProgram(false);
  EXPECT_TRUE(State().NoTray);
  EXPECT_TRUE(State().WindowShown);
  EXPECT_TRUE(program_->Dialogs().frmLogin->isVisible());
  EXPECT_EQ(Form().windowType(), Qt::Window);

  ChooseAccount();
  Form().ShowMainWindow();
  EXPECT_TRUE(Form().btnExit->isVisible());
  EXPECT_TRUE(Form().btnLogout->isVisible());
  EXPECT_FALSE(Form().close());
  EXPECT_TRUE(Form().windowState() & Qt::WindowMinimized);
  EXPECT_TRUE(State().WindowShown);

  // A second start asks for the windows: the minimised window comes back.
  Form().ShowOnRequest();
  EXPECT_FALSE(Form().windowState() & Qt::WindowMinimized);
  EXPECT_TRUE(Form().isVisible());

  Form().btnLogout->click();
  EXPECT_FALSE(Form().btnLogout->isVisible());
  EXPECT_TRUE(program_->Dialogs().frmLogin->isVisible());

  QSignalSpy end(&Form(), &TForm1::programEnd);
  Form().btnExit->click();
  EXPECT_EQ(end.count(), 1);
}

// Without a notification area a dialog's close box minimises it: closing it could otherwise
// leave the user without any window. The program's own closes still close.
TEST_F(DesktopTest, WithoutTrayADialogsCloseBoxMinimises) {
  StartProgram(false);
  auto& login = *program_->Dialogs().frmLogin;
  ASSERT_TRUE(login.isVisible());
  EXPECT_EQ(login.windowType(), Qt::Window);
  QCloseEvent closeBox;
  QSpontaneKeyEvent::setSpontaneous(&closeBox);
  // notify(), unlike sendEvent(), keeps the event spontaneous, as the window system sends it.
  qApp->notify(&login, &closeBox);
  EXPECT_TRUE(login.isVisible());
  EXPECT_TRUE(login.windowState() & Qt::WindowMinimized);
  EXPECT_FALSE(login.close() && login.isVisible());
}

TEST_F(DesktopTest, WithTrayASecondStartShowsTheWindow) {
  StartProgram(true);
  Form().ShowOnRequest();
  EXPECT_TRUE(program_->Dialogs().frmLogin->isVisible());
  EXPECT_TRUE(State().WindowShown);
}

// A left click on the tray icon shows the windows as "Show / Hide" does; a second one, or
// "Show / Hide", on windows that another window covers brings them up instead of hiding them.
TEST_F(DesktopTest, LeftClickOnTheTrayIconShowsAndRaisesTheWindows) {
  StartProgram(true);
  Form().ti1Click(QSystemTrayIcon::Context);  // the menu's button: the toolkit opens the menu
  EXPECT_FALSE(AnyWindowVisible());
  Form().ti1Click(QSystemTrayIcon::Trigger);
  auto& login = *program_->Dialogs().frmLogin;
  ASSERT_TRUE(login.isVisible());
  ASSERT_TRUE(WaitUntil([&] { return login.isActiveWindow(); }));

  QWidget other;  // another program's window, on top
  other.show();
  other.activateWindow();
  ASSERT_TRUE(WaitUntil([&] { return !login.isActiveWindow(); }));
  QApplication::setActiveWindow(nullptr);  // the focus is in another process
  Form().mishowClick();
  EXPECT_TRUE(login.isVisible());
  EXPECT_TRUE(State().WindowShown);

  // The active window is the program's: "Show / Hide" hides it.
  login.activateWindow();
  ASSERT_TRUE(WaitUntil([&] { return login.isActiveWindow(); }));
  Form().mishowClick();
  EXPECT_FALSE(login.isVisible());
}

// Paused: the countdown starts no run, "SYNC NOW" still does once, and the pause outlasts a
// restart.
TEST_F(DesktopTest, PauseStopsTheCountdownRunsAndOutlastsARestart) {
  StartProgram();
  ASSERT_TRUE(WaitUntil([&] { return !Form().tmStart->isActive(); }));
  ChooseAccount();
  Form().mipause->trigger();
  EXPECT_TRUE(Form().Paused());
  EXPECT_EQ(Form().mipause->text(), "Resume Syncing");
  EXPECT_EQ(Form().TrayState(), IconState::Paused);
  EXPECT_TRUE(Form().ti1->toolTip().contains("Syncing paused"));
  QTest::qWait(200);  // five countdown minutes
  EXPECT_EQ(log_.Count(), 0);
  EXPECT_EQ(Status(), "next sync in 1 minutes");

  Form().pm1->aboutToShow();
  ASSERT_TRUE(Form().misyncnow->isEnabled());
  Form().misyncnow->trigger();
  ASSERT_TRUE(WaitUntil([&] { return log_.Count() == 1 && !State().SyncRunning; }));
  QTest::qWait(200);
  EXPECT_EQ(log_.Count(), 1);
  program_.reset();

  StartProgram();
  ASSERT_TRUE(WaitUntil([&] { return !Form().tmStart->isActive(); }));
  EXPECT_TRUE(Form().Paused());
  EXPECT_EQ(Form().mipause->text(), "Resume Syncing");
  ChooseAccount();
  Form().mipause->trigger();
  EXPECT_FALSE(Form().Paused());
  ASSERT_TRUE(WaitUntil([&] { return log_.Count() == 2; }));
  program_.reset();
  EXPECT_FALSE(LoadSyncPaused(SettingsDirPath()));
}

// A change in the sync folder starts one run once the folder has been quiet; a pause holds it
// until the pause ends. (A minute of 600 ms: quiet time 50 ms, at most one run per 600 ms.)
TEST_F(DesktopTest, ALocalChangeStartsOneRunAndAPauseHoldsIt) {
  std::filesystem::create_directories(SyncDirPath());
  ShellIntervals i = FastIntervals();
  i.syncMs = 600;
  StartProgram(true, i);
  ASSERT_TRUE(WaitUntil([&] { return !Form().tmStart->isActive(); }));
  ChooseAccount();
  Form().tmSync->stop();  // no countdown runs: only the change may start one
  ASSERT_TRUE(Form().Triggers().Started());

  WriteFile(SyncDirPath() / "new.txt", "new");
  ASSERT_TRUE(WaitUntil([&] { return log_.Count() == 1 && !State().SyncRunning; }, 5000));
  QTest::qWait(1500);  // more than two minutes: nothing more to do
  EXPECT_EQ(log_.Count(), 1);

  Form().mipause->trigger();
  WriteFile(SyncDirPath() / "later.txt", "later");
  QTest::qWait(1500);
  EXPECT_EQ(log_.Count(), 1);
  Form().mipause->trigger();
  ASSERT_TRUE(WaitUntil([&] { return log_.Count() == 2; }, 5000));
  ASSERT_TRUE(WaitUntil([&] { return !State().SyncRunning; }));
  QTest::qWait(1500);
  EXPECT_EQ(log_.Count(), 2);
}

// "Open Sync Folder" hands the folder to the file manager once the first run has made it; "Sync
// Now" is there only while signed in and no run is active.
TEST_F(DesktopTest, OpenSyncFolderAndSyncNowInTheTrayMenu) {
  StartProgram();
  std::vector<QUrl> opened;
  Form().SetUrlOpener([&](const QUrl& url) {
    opened.push_back(url);
    return true;
  });
  Form().pm1->aboutToShow();
  EXPECT_FALSE(Form().miopenfolder->isEnabled());
  EXPECT_FALSE(Form().misyncnow->isEnabled());

  std::filesystem::create_directories(SyncDirPath());
  ChooseAccount();
  Form().tmSync->stop();
  Form().pm1->aboutToShow();
  ASSERT_TRUE(Form().miopenfolder->isEnabled());
  Form().miopenfolder->trigger();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], QUrl::fromLocalFile(QString::fromStdString(SyncDirPath().string())));

  log_.next.waitForRelease = true;
  Form().misyncnow->trigger();
  ASSERT_EQ(log_.Count(), 1);
  Form().pm1->aboutToShow();
  EXPECT_FALSE(Form().misyncnow->isEnabled());
  log_.runs[0]->Release();
  ASSERT_TRUE(WaitUntil([&] { return !State().SyncRunning; }));
}

}  // namespace
}  // namespace bsync::test
