// A desktop program on the offscreen platform with its own profile folder, short intervals and,
// unless a test wants the real run, a scripted run that the test drives step by step.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/program.h"
#include "support/scripted_message_boxes.h"
#include "support/temp_dir.h"

namespace bsync::test {

// Waits, processing events, until pred holds; false on timeout.
template <typename Pred>
bool WaitUntil(Pred pred, int timeoutMs = 5000) {
  return QTest::qWaitFor(pred, timeoutMs);
}

// Sets USERPROFILE for the life of the object.
class ScopedProfile {
 public:
  explicit ScopedProfile(const std::filesystem::path& dir) {
    if (const char* old = std::getenv("USERPROFILE")) old_ = old, hadOld_ = true;
    ::setenv("USERPROFILE", dir.c_str(), 1);
  }
  ~ScopedProfile() {
    if (hadOld_)
      ::setenv("USERPROFILE", old_.c_str(), 1);
    else
      ::unsetenv("USERPROFILE");
  }

 private:
  std::string old_;
  bool hadOld_ = false;
};

// A run the test steers: it shows what the script says, can take the server lock, and waits
// for Release() or Stop() where told to.
class ScriptedRun : public RunBody {
 public:
  struct Script {
    std::vector<std::string> statuses;  // shown first, in order
    int countActions = 0;               // then counted
    bool takeLock = false;              // then the lock is taken
    bool waitForRelease = false;        // then the run waits for Release() or Stop()
    bool throwUnexpected = false;       // then the run fails with an error that is no exception
    // Then reported: the changes carried out and the paths left out.
    std::vector<std::pair<ChangeKind, std::string>> changes;
    std::vector<std::pair<std::string, std::string>> leftOut;
    std::string abortMessage;           // then the run ends as AbortRun would, with this message
    NetError abortCause = NetError::None;  // ... for this cause
    std::optional<MassDeletion> massDeletion;  // then the run ends stopped by this mass deletion
    // After a Stop, the run still tries to report this (it must never be shown).
    std::string lateStatus = "late report of a stopped run";
    std::shared_ptr<std::atomic<bool>> stopSeen;  // set by Stop, outlives the run
    int stallAfterStopMs = 0;  // a stopped run that needs this long to leave its current step
  };

  ScriptedRun(Script script, RunShared& shared, Observer& observer)
      : script_(std::move(script)), shared_(shared), observer_(observer) {}

  RunResult Execute() override {
    shared_.syncRunning = true;
    observer_.ResetActionCount();
    observer_.SetSyncEnabled(false);
    for (const auto& s : script_.statuses) observer_.ShowStatus(s);
    for (int i = 0; i < script_.countActions; ++i) observer_.CountAction();
    if (script_.takeLock) shared_.lockHeld = true;
    if (script_.waitForRelease) {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return released_ || stopped_; });
      if (stopped_) {
        // A late step of a stopped run: the window must never show it.
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(script_.stallAfterStopMs));
        observer_.ShowStatus(script_.lateStatus);
        observer_.CountAction();
        observer_.SetSyncEnabled(true);
        return Ended(RunOutcome::Stopped);
      }
      shared_.lockHeld = false;
    }
    for (const auto& [kind, path] : script_.changes) observer_.Changed(kind, path);
    for (const auto& [path, reason] : script_.leftOut) observer_.LeftOut(path, reason);
    if (script_.throwUnexpected) throw 42;
    if (script_.massDeletion) {
      observer_.ShowStatus(script_.massDeletion->Message());
      shared_.nextSyncMinutes = 15;
      observer_.SetSyncEnabled(true);
      shared_.syncRunning = false;
      RunResult result = Ended(RunOutcome::Failed, script_.massDeletion->Message());
      result.massDeletion = script_.massDeletion;
      return result;
    }
    if (!script_.abortMessage.empty()) {
      observer_.ShowStatus(script_.abortMessage);
      shared_.nextSyncMinutes = 15;
      observer_.SetSyncEnabled(true);
      shared_.syncRunning = false;
      RunResult result = Ended(RunOutcome::Aborted, script_.abortMessage);
      result.cause = script_.abortCause;
      return result;
    }
    shared_.nextSyncMinutes = 15;
    observer_.ShowStatus("syncronistation successfull -> next sync in 15 minutes");
    observer_.SetSyncEnabled(true);
    shared_.syncRunning = false;
    return Ended(RunOutcome::Finished);
  }
  void Stop() override {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    stopCalls_++;
    if (script_.stopSeen) *script_.stopSeen = true;
    wake_.notify_all();
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    wake_.notify_all();
  }
  bool Stopped() {
    std::lock_guard lock(mutex_);
    return stopped_;
  }

 private:
  static RunResult Ended(RunOutcome outcome, std::string message = {}) {
    RunResult result;
    result.outcome = outcome;
    result.message = std::move(message);
    return result;
  }

  Script script_;
  RunShared& shared_;
  Observer& observer_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool released_ = false, stopped_ = false;
  int stopCalls_ = 0;
};

// The scripted runs a program made, in order; the script for the next run is set beforehand.
struct RunLog {
  ScriptedRun::Script next;
  std::vector<ScriptedRun*> runs;  // owned by the controller; valid while their run exists
  std::vector<RunConfig> configs;
  std::vector<std::string> statusAtStart;  // the status line when each run was started
  int Count() const { return static_cast<int>(runs.size()); }
};

class DesktopTest : public ::testing::Test {
 protected:
  // Short intervals: a countdown minute is 40 ms.
  static ShellIntervals FastIntervals() {
    ShellIntervals i;
    i.startMs = 10;
    i.syncMs = 40;
    i.autoLoginTickMs = 20;
    i.regWaitTickMs = 40;
    i.countRefreshMs = 20;
    i.exitLockWaitMs = 10000;
    i.exitPollMs = 10;
    i.checkSeconds = 0;  // no looks at a server the tests do not run
    return i;
  }

  // Starts the program with scripted runs (or the real run when realRun is set).
  void StartProgram(bool trayAvailable = true, ShellIntervals intervals = FastIntervals(),
                    bool realRun = false) {
    ProgramOptions o;
    o.intervals = intervals;
    o.trayAvailable = trayAvailable;
    o.programDir = BRINDLESYNC_BIN_DIR;
    // The main window's questions are answered by the test, never by a modal box.
    auto boxes = std::make_unique<ScriptedMessageBoxes>();
    boxes_ = boxes.get();
    o.boxes = std::move(boxes);
    if (realRun) {
      // The real run with the lock's pauses skipped and short timeouts, so tests stay fast.
      o.runFactory = TsyncFactory([](int) {},
                                  [](RunConfig& c) {
                                    c.replyTimeoutMs = 10000;
                                    c.connectTimeoutMs = 5000;
                                  });
    } else {
      o.runFactory = [this](const RunConfig& config, RunShared& shared, Observer& observer) {
        auto run = std::make_unique<ScriptedRun>(log_.next, shared, observer);
        log_.runs.push_back(run.get());
        log_.configs.push_back(config);
        log_.statusAtStart.push_back(program_->Form1().stMessages->text().toStdString());
        return run;
      };
    }
    program_ = std::make_unique<Program>(std::move(o));
  }

  // Signs in as a choice of sync account would: credentials, LoggedIn, tmSync, "Logout".
  void ChooseAccount(const std::string& port = "21") {
    AppState& s = program_->State();
    s.Login.SelectedOrdNo = "100001";
    s.FtpHost = "127.0.0.1";
    s.FtpPort = port;
    s.FtpUser = "tester";
    s.FtpPassword = "secret";
    s.LoggedIn = true;
    Form().EnableSyncTimer();
    Form().ShowLogoutItem();
  }

  TForm1& Form() { return program_->Form1(); }
  AppState& State() { return program_->State(); }
  QString Status() { return Form().stMessages->text(); }
  ScriptedMessageBoxes& Boxes() { return *boxes_; }
  bool AnyWindowVisible() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible()) return true;
    return false;
  }

  void TearDown() override { program_.reset(); }

  TempDir profile_;
  ScopedProfile scopedProfile_{profile_.path()};
  RunLog log_;
  std::unique_ptr<Program> program_;
  ScriptedMessageBoxes* boxes_ = nullptr;  // owned by the program
};

}  // namespace bsync::test
