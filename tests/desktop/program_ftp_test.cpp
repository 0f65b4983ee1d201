// The whole program object with the real run against a local FTP server (the scriptable
// pyftpdlib server): an account chosen as the selection dialog would, the countdown reaching 0
// starts the run, the files arrive, and the countdown resumes at 15.
#include <QSignalSpy>

#include "desktop/desktop_fixture.h"
#include "remote/scripted_server.h"
#include "settings/ini_file.h"
#include "support/temp_dir.h"

#include <thread>

namespace bsync::test {
namespace {

class ProgramFtpTest : public DesktopTest {
 protected:
  ShellIntervals Intervals(int syncMs) {
    ShellIntervals i = FastIntervals();
    i.syncMs = syncMs;
    return i;
  }
  // "SYNC NOW" as the countdown presses it; waits for the run (and one it starts) to end.
  void RunOnce() {
    Form().Button1Click();
    ASSERT_TRUE(WaitUntil([&] { return !State().SyncRunning; }, 30000)) << Status().toStdString();
  }
  // "SYNC NOW" clicked by the user.
  void ClickSyncNow() {
    Form().Button1->click();
    ASSERT_TRUE(WaitUntil([&] { return !State().SyncRunning; }, 30000)) << Status().toStdString();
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

// With the real run, a minute of 600 ms and a look at the server every "minute": a file saved
// here starts one run that uploads it; a file another computer publishes is seen by the look and
// starts one run that fetches it; the runs' own writes (the download, the last lists) start none.
TEST_F(ProgramFtpTest, ChangesHereAndOnTheServerEachStartOneRunAndTheRunsOwnWritesNone) {
  WriteFile(profile_ / "brindlesync" / "notes.txt", "first notes");
  ShellIntervals i = Intervals(600);
  i.checkSeconds = 60;
  StartProgram(true, i, true);
  ASSERT_TRUE(WaitUntil([&] { return !Form().tmStart->isActive(); }));
  ChooseAccount(server_.Port());
  Form().tmSync->stop();  // only the changes start runs from here on
  QSignalSpy runs(&Form().Runs(), &RunController::finished);
  std::vector<std::string> looks;  // what each look found, for a failure's message
  QObject::connect(&Form().Triggers(), &ChangeTriggers::lookEnded,
                   [&](LookResult r) { looks.push_back(to_string(r)); });
  ClickSyncNow();
  ASSERT_EQ(runs.count(), 1);
  QTest::qWait(2000);
  EXPECT_EQ(runs.count(), 1) << "the first run's own writes started a run";

  WriteFile(profile_ / "brindlesync" / "saved.txt", "saved here");
  ASSERT_TRUE(WaitUntil([&] { return runs.count() == 2; }, 10000));
  EXPECT_EQ(ReadFile(server_.Home() / "files" / "saved.txt"), "saved here");
  QTest::qWait(2000);
  EXPECT_EQ(runs.count(), 2);

  // Another computer of the account publishes a file.
  TempDir other;
  RunConfig c;
  c.settingsDir = other.path() / "bsc";
  c.syncDir = other.path() / "brindlesync";
  c.programDir = BRINDLESYNC_BIN_DIR;
  c.ftpHost = "127.0.0.1";
  c.ftpPort = server_.Port();
  c.ftpUser = "tester";
  c.ftpPassword = "secret";
  c.connectTimeoutMs = 5000;
  WriteFile(c.syncDir / "from-laptop.txt", "from the laptop");
  RunShared shared;
  NullObserver quiet;
  // Its first sync fetches the account's files and publishes its own. The program's run starts
  // only after this (the main thread waits here), more than two seconds after the list's time:
  // a list read sooner is read again by the next run, which would be a run of its own here.
  RunResult published;
  std::thread([&] {
    published = tsync(c, shared, quiet, [](int) {}).Execute();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  }).join();
  ASSERT_EQ(published.outcome, RunOutcome::Finished) << published.message;
  ASSERT_TRUE(WaitUntil([&] { return runs.count() == 3; }, 15000));
  EXPECT_EQ(ReadFile(profile_ / "brindlesync" / "from-laptop.txt"), "from the laptop");
  QTest::qWait(2500);
  std::string found;
  for (const auto& l : looks) found += l + " ";
  EXPECT_EQ(runs.count(), 3) << "the fetched file started another run; looks: " << found;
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
  // The faults told, without the one note of a login in clear (this server offers no TLS).
  const auto faults = [&] {
    int count = 0;
    for (const auto& note : notes)
      if (!note.at(0).toString().contains("offers no encryption")) ++count;
    return count;
  };
  Form().Button1Click();
  ASSERT_TRUE(WaitUntil([&] { return !State().SyncRunning; }, 20000)) << Status().toStdString();
  EXPECT_EQ(faults(), 1) << Status().toStdString();
  EXPECT_FALSE(Status().startsWith("syncronistation successfull"));
  EXPECT_TRUE(Form().ti1->toolTip().contains(Status()));
  EXPECT_EQ(Form().TrayState(), IconState::Failed);
  EXPECT_TRUE(Form().Button1->isEnabled());
  EXPECT_EQ(State().NextSyncMinutes, 15);
  EXPECT_FALSE(std::filesystem::exists(server_.Home() / "files" / "a.txt"));
  Form().Button1Click();  // the same fault again: no second notification
  ASSERT_TRUE(WaitUntil([&] { return !State().SyncRunning; }, 20000));
  EXPECT_EQ(faults(), 1);
}

// A server without TLS received the password in clear: one notification says so, once per
// account while the program runs, however many runs log in that way.
TEST_F(ProgramFtpTest, ALoginInClearIsNotifiedOncePerAccount) {
  WriteFile(profile_ / "brindlesync" / "a.txt", "a");
  StartProgram(true, Intervals(60000), true);
  ChooseAccount(server_.Port());
  QSignalSpy notes(&Form(), &TForm1::notified);
  RunOnce();
  RunOnce();
  ASSERT_EQ(notes.count(), 1);
  const QString note = notes.at(0).at(0).toString();
  EXPECT_TRUE(note.contains("offers no encryption")) << note.toStdString();
  EXPECT_TRUE(note.contains("went over the network in clear")) << note.toStdString();
  EXPECT_EQ(Status(), "syncronistation successfull -> next sync in 15 minutes");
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

// A mass deletion stops the run and asks with its numbers: Cancel keeps the files and the same
// stop is not asked again by the countdown's runs; "SYNC NOW" asks again, and OK runs at once and
// deletes.
TEST_F(ProgramFtpTest, MassDeletionStopAsksAndOkDeletes) {
  const auto folder = profile_ / "brindlesync";
  for (int i = 0; i < 22; ++i) WriteFile(folder / ("f" + std::to_string(i) + ".txt"), "x");
  StartProgram(true, Intervals(60000), true);
  ChooseAccount(server_.Port());
  RunOnce();
  ASSERT_EQ(Status(), "syncronistation successfull -> next sync in 15 minutes");
  for (int i = 1; i < 22; ++i) std::filesystem::remove(folder / ("f" + std::to_string(i) + ".txt"));

  RunOnce();
  EXPECT_EQ(Status(), "ERROR: this run would delete 21 of 22 files -> stop sync");
  ASSERT_EQ(Boxes().shown.size(), 1u);
  EXPECT_EQ(Boxes().shown[0],
            "confirm: This sync would delete 21 of 22 files.\n\nOK deletes them and syncs now. "
            "Cancel keeps them; the sync stays stopped.");
  EXPECT_TRUE(std::filesystem::exists(server_.Home() / "files" / "f7.txt"));
  RunOnce();  // the same stop again: not asked again
  EXPECT_EQ(Status(), "ERROR: this run would delete 21 of 22 files -> stop sync");
  EXPECT_EQ(Boxes().shown.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(server_.Home() / "files" / "f7.txt"));

  Boxes().confirmAnswers = {true};
  ClickSyncNow();
  EXPECT_EQ(Boxes().shown.size(), 2u);
  EXPECT_EQ(Status(), "syncronistation successfull -> next sync in 15 minutes");
  EXPECT_TRUE(std::filesystem::exists(server_.Home() / "files" / "f0.txt"));
  for (int i = 1; i < 22; ++i)
    EXPECT_FALSE(std::filesystem::exists(server_.Home() / "files" / ("f" + std::to_string(i) + ".txt")));
  EXPECT_EQ(Form().TrayState(), IconState::Idle);
}

// A confirmed mass deletion lets only those numbers go ahead: one more file gone meanwhile
// stops the run again and asks again.
TEST_F(ProgramFtpTest, ConfirmedMassDeletionCoversOnlyItsNumbers) {
  const auto folder = profile_ / "brindlesync";
  for (int i = 0; i < 24; ++i) WriteFile(folder / ("f" + std::to_string(i) + ".txt"), "x");
  StartProgram(true, Intervals(60000), true);
  ChooseAccount(server_.Port());
  RunOnce();
  for (int i = 2; i < 24; ++i) std::filesystem::remove(folder / ("f" + std::to_string(i) + ".txt"));
  RunOnce();
  ASSERT_EQ(Status(), "ERROR: this run would delete 22 of 24 files -> stop sync");
  ASSERT_EQ(Boxes().shown.size(), 1u);
  // The user deletes one more while the box is open, then says OK: the run finds 23 and asks
  // about those.
  Boxes().whileOpen = [&] { std::filesystem::remove(folder / "f1.txt"); };
  Boxes().confirmAnswers = {true, false};
  ClickSyncNow();
  ASSERT_EQ(Boxes().shown.size(), 3u);
  EXPECT_NE(Boxes().shown[1].find("22 of 24"), std::string::npos) << Boxes().shown[1];
  EXPECT_NE(Boxes().shown[2].find("23 of 24"), std::string::npos) << Boxes().shown[2];
  EXPECT_EQ(Status(), "ERROR: this run would delete 23 of 24 files -> stop sync");
  EXPECT_TRUE(std::filesystem::exists(server_.Home() / "files" / "f5.txt"));
}

// The FTP server shows another key than the recorded one: the run stops before "USER", the box
// shows both fingerprints; Cancel keeps the recorded pin, OK records the new one and the run
// that starts at once logs in and syncs.
class ProgramPinTest : public DesktopTest {
 protected:
  ScriptedServer server_{true};
};

TEST_F(ProgramPinTest, ChangedKeyAsksWithBothFingerprints) {
  WriteFile(profile_ / "brindlesync" / "a.txt", "a");
  ShellIntervals i = FastIntervals();
  i.syncMs = 60000;
  StartProgram(true, i, true);
  ChooseAccount(server_.Port());
  auto runOnce = [&] {
    Form().Button1Click();
    ASSERT_TRUE(WaitUntil([&] { return !State().SyncRunning; }, 30000)) << Status().toStdString();
  };
  runOnce();
  ASSERT_EQ(Status(), "syncronistation successfull -> next sync in 15 minutes");
  const std::string key = "127.0.0.1:" + server_.Port();
  // The pin as the settings file holds it now.
  auto pin = [&] { return IniFile(profile_ / "bsc" / "bsc.ini").ReadString("ftp_pins", key, ""); };
  ASSERT_EQ(pin(), server_.KeyPin());

  const std::string recorded = "sha256:" + std::string(64, 'a');
  IniFile(profile_ / "bsc" / "bsc.ini").WriteString("ftp_pins", key, recorded);
  WriteFile(profile_ / "brindlesync" / "b.txt", "b");
  server_.ClearTranscript();
  runOnce();
  EXPECT_EQ(Status(), "server certificate changed -> stop sync");
  ASSERT_EQ(Boxes().shown.size(), 1u);
  EXPECT_EQ(Boxes().shown[0], "confirm: The FTP server " + key +
                                  " shows another key than the one recorded for it.\n\nRecorded: " +
                                  recorded + "\nNew: " + server_.KeyPin() +
                                  "\n\nOK trusts the new key and syncs now. Cancel keeps the "
                                  "recorded key; nothing is sent to the server.");
  EXPECT_EQ(pin(), recorded);
  runOnce();  // the same key again: not asked again
  EXPECT_EQ(Boxes().shown.size(), 1u);
  EXPECT_EQ(pin(), recorded);
  EXPECT_EQ(server_.Count("USER"), 0);
  EXPECT_EQ(server_.Count("PASS"), 0);
  EXPECT_FALSE(std::filesystem::exists(server_.Home() / "files" / "b.txt"));

  Form().tmSync->stop();
  Boxes().confirmAnswers = {true};
  Form().Button1->click();
  ASSERT_TRUE(WaitUntil([&] { return !State().SyncRunning; }, 30000)) << Status().toStdString();
  EXPECT_EQ(Boxes().shown.size(), 2u);
  EXPECT_EQ(Status(), "syncronistation successfull -> next sync in 15 minutes");
  EXPECT_EQ(pin(), server_.KeyPin());
  EXPECT_GE(server_.Count("USER"), 1);
  EXPECT_EQ(ReadFile(server_.Home() / "files" / "b.txt"), "b");
}

}  // namespace
}  // namespace bsync::test
