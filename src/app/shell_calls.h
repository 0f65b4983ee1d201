// What the account dialogs call on the program shell. The main window TForm1 implements it; the
// dialogs get it when they are created (dialogs/account_dialogs.h). Main thread only.
#pragma once

namespace bsync {

class ShellCalls {
 public:
  virtual ~ShellCalls() = default;
  // Writes the login fields, the order number and the client identifier to the settings file.
  virtual void SaveSettings() = 0;
  // Starts the minute countdown tmSync (a sync account was chosen).
  virtual void EnableSyncTimer() = 0;
  // Makes the tray menu's "Logout" visible (and its button in the main window without a tray).
  virtual void ShowLogoutItem() = 0;
  // Shows the main window Form1.
  virtual void ShowMainWindow() = 0;
  // Closes Form1: unless "Exit" was chosen this only hides it and clears WindowShown.
  virtual void CloseMainWindow() = 0;
};

}  // namespace bsync
