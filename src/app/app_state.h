// The program's shared state: the flags, counters, texts and constants through which the main
// window, the run, the account action and the account dialogs talk to each other. One AppState is
// owned by the Program object (program.h) for the life of the process; everybody else holds a
// reference to it.
//
// Thread contract: the run's thread never touches this object. A run works on its own RunConfig
// (values copied whole before it starts) and its own RunShared; the main thread copies what the
// run hands back (queued calls, see run_controller.h). The texts and the login state are read
// and written on the main thread only; the flags and counters are atomic values, so that another
// thread may read one without ever seeing half a value.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>

#include "account/login_action.h"

namespace bsync {

// Timer intervals, injectable so that tests let minutes pass in milliseconds.
struct ShellIntervals {
  int startMs = 1000;          // tmStart: once, after start-up
  int syncMs = 60000;          // tmSync: one countdown minute
  int autoLoginTickMs = 1000;  // tmAlog1, tmalog2: one countdown second of the dialogs
  int regWaitTickMs = 60000;   // tmReg: one minute of the account-creation wait
  int countRefreshMs = 50;     // how often the action counter is redrawn during a run
  int exitLockWaitMs = 10000;  // Exit: longest wait for a run that holds the server lock
  int exitPollMs = 100;        // Exit: how often that wait looks at the run
  // Seconds between two looks at the server; -1: "check_seconds" of the settings file. Scaled
  // like the minute (syncMs).
  int checkSeconds = -1;
};

struct AppState {
  // --- flags (main thread; atomic values) ---
  std::atomic<bool> SyncRunning{false};       // a run is active
  std::atomic<bool> ExitRequested{false};     // "Exit" was chosen (not the close box)
  std::atomic<bool> WindowShown{false};       // the user asked for the windows ("Show / Hide")
  std::atomic<bool> SelectWasVisible{false};  // the selection dialog was open at the last hide
  std::atomic<bool> LoggedIn{false};          // a sync account is chosen
  std::atomic<bool> LoggedOut{false};         // "Logout" was used in this process; never cleared
  std::atomic<bool> AutoLoginArmed{false};    // the login countdown was started once; never cleared
  // No notification area on this desktop: windows minimise instead of hiding, the main window
  // offers "Logout" and "Exit" itself, and dialogs must never leave the user without a window.
  bool NoTray = false;

  // --- counters ---
  std::atomic<int> NextSyncMinutes{1};       // minutes until tmSync starts the next run
  std::atomic<int> SyncIntervalMinutes{15};  // NextSyncMinutes after a run's normal end
  std::atomic<int> ActionsDone{0};           // the counter shown in stAD
  std::atomic<int> SelectSecondsLeft{10};    // the selection dialog's countdown

  // The server lock of the current run is the run's own RunShared::lockHeld; the main thread
  // reads it through RunController::LockHeld(), so a stopped run can never change this state.

  // --- texts (main thread only) ---
  std::filesystem::path SettingsDir;                   // <profile>/bsc, set by tmStartTimer
  std::filesystem::path SyncDir;                       // <profile>/brindlesync
  std::filesystem::path ProgramDir;                    // folder of the settings template "bsc.ini"
  std::string Cuid;                                    // this installation's client identifier
  std::string FtpHost, FtpPort, FtpUser, FtpPassword;  // the chosen sync account; UTF-8

  // --- constants, given their values by FormCreate ---
  int DirOpsPerSession = 50;
  int TransfersPerSession = 30;

  // The login phase: the account-service address (ApiHost, ApiPath, ApiUser, ApiPass in
  // Login.Api), ActivitySphere, ClientVersion, RegWaitMinutes, SelectedOrdNo,
  // RegistrationPending, AutoLoginSecondsLeft, RegWaitLeft, ApiClient and SyncAccounts.
  LoginState Login;

  ShellIntervals Intervals;
};

// "next sync in N minutes": the countdown text of the status line (no singular form).
inline std::string CountdownText(int minutes) {
  return "next sync in " + std::to_string(minutes) + " minutes";
}

// "autologin in N sec click here to stop": the countdown text of both account dialogs.
inline std::string AutoLoginText(int seconds) {
  return "autologin in " + std::to_string(seconds) + " sec click here to stop";
}

}  // namespace bsync
