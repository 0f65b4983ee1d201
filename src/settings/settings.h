// The settings file <profile>/bsc/bsc.ini: the sign-in e-mail address and password (disguised
// with Rot47), the chosen order number, the auto-login choice, the client identifier and the FTP
// user of the last finished run, plus an optional section "service" that points the program at
// another account service or FTP port.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/datetime.h"

namespace bsync {

inline constexpr char kSettingsFileName[] = "bsc.ini";
inline constexpr char kMainSection[] = "main";
// Section "sync", key "allow_mass_delete": "1" lets the next run go ahead with a mass deletion
// that would otherwise stop it; that run sets it back to "0".
inline constexpr char kSyncSection[] = "sync";
inline constexpr char kAllowMassDeleteKey[] = "allow_mass_delete";
// Section "sync", key "paused": "1" while the user has paused syncing in the desktop program, so
// that the pause outlasts a restart.
inline constexpr char kPausedKey[] = "paused";
// Section "sync", key "check_seconds": seconds between two looks at the server for what other
// computers published (0 to 86400; 0 turns the look off). Absent or out of range: 60.
inline constexpr char kCheckSecondsKey[] = "check_seconds";
inline constexpr int kDefaultCheckSeconds = 60;

// The login dialog's fields that the settings file fills and saves. Texts are UTF-8.
// Called from the main thread.
class LoginFields {
 public:
  virtual ~LoginFields() = default;
  virtual std::string Email() const = 0;
  virtual void SetEmail(const std::string& text) = 0;
  virtual std::string Password() const = 0;
  virtual void SetPassword(const std::string& text) = 0;
  virtual bool AutoLogin() const = 0;
  virtual void SetAutoLogin(bool ticked) = 0;
};

// The program state that LoadSettings fills and SaveSettings writes.
struct SettingsState {
  std::string selectedOrdNo;  // at most 255 characters
  std::string cuid;           // this installation's client identifier
};

// ROT47 on the printable ASCII bytes 33 to 126 (c <= 79 becomes c + 47, any other c - 47;
// "abc" -> "234"); every other byte stays, so the transform is its own inverse on any text.
// Works on bytes (the file's Windows-1252 text).
std::string Rot47(std::string_view text);

std::filesystem::path SettingsFilePath(const std::filesystem::path& settingsDir);

// A new client identifier: local time as "ddmmyyyyhhnnsszzz" followed by a random number below
// 99999 without leading zeros; 18 to 22 digits.
std::string MakeClientId(TDateTime now);

// Loads the settings file of settingsDir into the fields and the state. A missing file loads
// nothing and creates nothing. An empty "cuid" is replaced by a new identifier, which is written
// and read back. A file that exists but cannot be read throws SettingsUnreadable (ini_file.h)
// and is not written.
void LoadSettings(const std::filesystem::path& settingsDir, LoginFields& fields,
                  SettingsState& state);

// Creates settingsDir if needed; if the settings file exists, writes the fields, the order
// number, the auto-login tick and (when set) the client identifier. A missing file stays missing.
// A file that exists but cannot be read throws SettingsUnreadable and is left as it is.
void SaveSettings(const std::filesystem::path& settingsDir, const LoginFields& fields,
                  const SettingsState& state);

// Section "service": where the account service and the FTP servers are. Absent keys keep the
// built-in values.
struct ServiceSettings {
  std::optional<std::string> apiHost;  // "api_host"
  int apiPort = 443;                   // "api_port"
  std::optional<std::string> apiPath;  // "api_path"
  bool tlsVerify = true;               // "tls_verify": "1" or "0"
  std::string caFile;                  // "ca_file": extra CA certificates (PEM)
  std::optional<int> ftpPort;          // "ftp_port": used instead of 21 for every sync account
  // "transfer_sessions": FTP sessions that share the transfers, renames and deletions of one
  // list (1 to 16; 1 keeps the run's single session).
  int transferSessions = 4;
  // "require_tls": "1" refuses FTP logins without TLS (no password in clear).
  bool requireTls = false;
};

// Whether syncing is paused; a missing or unreadable file: not paused.
bool LoadSyncPaused(const std::filesystem::path& settingsDir);
// Records the pause (creating the settings file, and settingsDir, when missing: a file with only
// this key counts for the next run as a file without its account, just like the template). False
// when it could not be written.
bool SaveSyncPaused(const std::filesystem::path& settingsDir, bool paused);

// Reads section "service" of the settings file; a missing file gives the built-in values; an
// unreadable one throws SettingsUnreadable.
ServiceSettings LoadServiceSettings(const std::filesystem::path& settingsFile);

// "check_seconds" of section "sync"; a missing file gives the default; an unreadable one throws
// SettingsUnreadable.
int LoadCheckSeconds(const std::filesystem::path& settingsFile);

}  // namespace bsync
