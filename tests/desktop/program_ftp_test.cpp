// The whole program object with the real run against a local FTP server (the scriptable
// pyftpdlib server): an account chosen as the selection dialog would, the countdown reaching 0
// starts the run, the files arrive, and the countdown resumes at 15.
#include <QSignalSpy>

#include "desktop/desktop_fixture.h"
#include "remote/scripted_server.h"

namespace bsync::test {
namespace {

class ProgramFtpTest : public DesktopTest {
 protected:
  ShellIntervals Intervals(int syncMs) {
    ShellIntervals i = FastIntervals();
    i.syncMs = syncMs;
    return i;
  }
  ScriptedServer server_;
};

TEST_F(ProgramFtpTest, CountdownStartsARunThatUploadsTheFolder) {
  WriteFile(profile_ / "brindlesync" / "notes.txt", "first notes");
  WriteFile(profile_ / "brindlesync" / "photos" / "cat.jpg", std::string(70000, 'c'));
  // A minute lasts long enough for the run to finish before the next tick would be due.
  StartProgram(true, Intervals(400), true);
  ASSERT_TRUE(WaitUntil([&] { return !Form().tmStart->isActive(); }));
  ChooseAccount(server_.Port());
  Form().mishow->trigger();
  ASSERT_TRUE(Form().isVisible());

  ASSERT_TRUE(WaitUntil([&] { return State().SyncRunning.load(); }, 5000));
  EXPECT_EQ(State().NextSyncMinutes, 0);
  Form().tmSync->stop();  // the test ticks by hand from here on
  ASSERT_TRUE(WaitUntil([&] { return !State().SyncRunning; }, 30000)) << Status().toStdString();
  EXPECT_EQ(Status(), "syncronistation successfull -> next sync in 15 minutes");
  EXPECT_EQ(State().NextSyncMinutes, 15);
  EXPECT_EQ(ReadFile(server_.Home() / "files" / "notes.txt"), "first notes");
  EXPECT_EQ(ReadFile(server_.Home() / "files" / "photos" / "cat.jpg").size(), 70000u);
  EXPECT_TRUE(std::filesystem::exists(server_.Home() / "f.dflsync"));
  EXPECT_TRUE(Form().Button1->isEnabled());
  EXPECT_NE(Form().stAD->text(), "0");
  EXPECT_EQ(State().ActionsDone, Form().stAD->text().toInt());
  EXPECT_FALSE(State().Cuid.empty());
  EXPECT_EQ(Form().TrayState(), IconState::Idle);
  Form().tmSyncTimer();  // the next minute's tick
  EXPECT_EQ(Status(), "next sync in 14 minutes");
}

// A damaged server list ends the run with an error: the program goes on, the icon and one
// notification say so, and "SYNC NOW" is usable again.
TEST_F(ProgramFtpTest, DamagedServerListEndsTheRunNotTheProgram) {
  WriteFile(profile_ / "brindlesync" / "a.txt", "a");
  WriteFile(server_.Home() / "f.dflsync", "this is not a list archive");
  std::filesystem::create_directories(server_.Home() / "files");
  std::filesystem::create_directories(server_.Home() / "tmp");
  StartProgram(true, Intervals(60000), true);
  ChooseAccount(server_.Port());
  QSignalSpy notes(&Form(), &TForm1::notified);
  Form().Button1Click();
  ASSERT_TRUE(WaitUntil([&] { return !State().SyncRunning; }, 20000)) << Status().toStdString();
  EXPECT_EQ(notes.count(), 1) << Status().toStdString();
  EXPECT_FALSE(Status().startsWith("syncronistation successfull"));
  EXPECT_TRUE(Form().ti1->toolTip().contains(Status()));
  EXPECT_EQ(Form().TrayState(), IconState::Failed);
  EXPECT_TRUE(Form().Button1->isEnabled());
  EXPECT_EQ(State().NextSyncMinutes, 15);
  EXPECT_FALSE(std::filesystem::exists(server_.Home() / "files" / "a.txt"));
  Form().Button1Click();  // the same fault again: no second notification
  ASSERT_TRUE(WaitUntil([&] { return !State().SyncRunning; }, 20000));
  EXPECT_EQ(notes.count(), 1);
}

// Exit while the real run holds the server lock (the server never answers the download of the
// locked list): the window lives through the wait, then the run is stopped and the lock stays
// taken, for the other clients to recover.
TEST_F(ProgramFtpTest, ExitWhileTheRunHoldsTheLock) {
  WriteFile(profile_ / "brindlesync" / "a.txt", "a");
  ShellIntervals i = Intervals(60000);
  i.exitLockWaitMs = 600;
  StartProgram(true, i, true);
  ChooseAccount(server_.Port());
  server_.SetRules(R"({"rules": [{"cmd": "RETR", "arg": "f.dflsyncback", "action": "ignore"}]})");
  Form().Button1Click();
  ASSERT_TRUE(WaitUntil([&] { return Form().Runs().LockHeld(); }, 20000)) << Status().toStdString();

  QSignalSpy end(&Form(), &TForm1::programEnd);
  QElapsedTimer clock;
  clock.start();
  Form().miclose->trigger();
  EXPECT_EQ(end.count(), 0);
  ASSERT_TRUE(WaitUntil([&] { return end.count() == 1; }, 5000));
  EXPECT_GE(clock.elapsed(), 550);
  EXPECT_FALSE(State().SyncRunning);
  // The run's thread ends promptly once stopped.
  EXPECT_TRUE(Form().Runs().WaitForThreads(3000));
  EXPECT_TRUE(std::filesystem::exists(server_.Home() / "f.dflsyncback"));
  EXPECT_FALSE(std::filesystem::exists(server_.Home() / "files" / "a.txt"));
}

}  // namespace
}  // namespace bsync::test
