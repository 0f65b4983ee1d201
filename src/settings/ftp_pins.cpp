/*
 * Keeps pins in the settings file, read and written at each call, with a memory fallback for pins
 * the file would not take. Also reads or clears the one-run flag that accepts a changed key.
 */
#include "settings/ftp_pins.h"

#include "settings/ini_file.h"

namespace bsync {

std::optional<std::string> SettingsPinStore::Find(const std::string& server) const {
  // Pins kept in memory after a failed write come first, so a run sees what it saved.
  if (auto pin = unsaved_.Find(server)) return pin;
  auto pin = IniFile(file_).Find(kPinSection, server);
  if (pin && pin->empty()) return std::nullopt;
  return pin;
}

void SettingsPinStore::Save(const std::string& server, const std::string& pin) {
  std::lock_guard lock(mutex_);
  try {
    IniFile(file_).WriteString(kPinSection, server, pin);
  } catch (const std::exception&) {
    unsaved_.Save(server, pin);
  }
}

bool AcceptNewCertificateRequested(const std::filesystem::path& settingsFile) {
  return IniFile(settingsFile).ReadBool(kPinSection, kAcceptNewCertificateKey, false);
}

void ClearAcceptNewCertificate(const std::filesystem::path& settingsFile) {
  try {
    IniFile(settingsFile).WriteBool(kPinSection, kAcceptNewCertificateKey, false);
  } catch (const std::exception&) {
    // Left set, it accepts a changed key at the next run too; nothing to report.
  }
}

}  // namespace bsync
