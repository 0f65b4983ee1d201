// What the account dialogs need of the program shell: its shared flags, the chosen account's
// connection settings, the settings file and the main window. Main thread only.
#pragma once

#include <optional>
#include <string>

#include "account/login_action.h"

namespace bsync {

class DialogHost {
 public:
  virtual ~DialogHost() = default;

  // Flags of the shell (tray menu "Show / Hide" and "Logout").
  virtual bool WindowShown() const = 0;
  virtual bool SelectWasVisible() const = 0;
  virtual bool LoggedIn() const = 0;
  virtual void SetLoggedIn(bool value) = 0;
  virtual bool LoggedOut() const = 0;

  // Where the account service is: the built-in address with the settings' section "service".
  virtual ApiAddress ServiceAddress() const = 0;
  // The FTP port that section "service" puts in place of 21 for every sync account, if any.
  virtual std::optional<int> FtpPortOverride() const = 0;

  // The order number chosen last time (loaded with the settings) and the one chosen now.
  virtual std::string SelectedOrdNo() const = 0;
  // Stores the chosen account as the run's connection settings.
  virtual void SetChosenAccount(const std::string& ordNo, const std::string& host,
                                const std::string& port, const std::string& user,
                                const std::string& password) = 0;
  // Writes the settings file (the login fields, the order number, the auto-login tick).
  virtual void SaveSettings() = 0;

  // The main window's part of a completed login.
  virtual void StartSyncTimer() = 0;
  virtual void ShowLogoutItem() = 0;
  virtual void ShowMainWindow() = 0;
  // Asks the main window to close; unless the user chose "Exit" it only hides itself.
  virtual void CloseMainWindow() = 0;
};

}  // namespace bsync
