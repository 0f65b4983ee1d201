// The program object: the shared state, the main window Form1 and the three account dialogs,
// created in the start-up order (Form1, frmLogin, frmSelectSyncAccount, frmRegistration), all
// hidden. main.cpp runs it under the single-instance guard; tests run it on the offscreen
// platform with short intervals and, where they need one, a scripted run.
#pragma once

#include <memory>
#include <optional>

#include "app/app_state.h"
#include "app/main_window.h"
#include "dialogs/account_dialogs.h"

namespace bsync {

struct ProgramOptions {
  ShellIntervals intervals;
  RunFactory runFactory;              // empty: the real run
  std::optional<bool> trayAvailable;  // empty: ask the desktop
  std::filesystem::path programDir;   // empty: the executable's folder
  std::unique_ptr<MessageBoxes> boxes;  // empty: the modal boxes the user sees
};

class Program {
 public:
  explicit Program(ProgramOptions options = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  AppState& State() { return state_; }
  TForm1& Form1() { return *form1_; }
  AccountDialogs& Dialogs() { return dialogs_; }

 private:
  AppState state_;
  std::unique_ptr<TForm1> form1_;
  AccountDialogs dialogs_;
};

}  // namespace bsync
