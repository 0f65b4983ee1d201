// The FTP servers' recorded keys in the settings file, section "ftp_pins":
//
//   [ftp_pins]
//   ftp.example.com:21=sha256:<64 hex digits>
//   accept_new_certificate=1
//
// One line per server ("host:port", host in lower case). "accept_new_certificate=1" makes the
// next run accept a changed key once (and record it); the run then sets it back to 0.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "remote/server_pins.h"

namespace bsync {

inline constexpr char kPinSection[] = "ftp_pins";
inline constexpr char kAcceptNewCertificateKey[] = "accept_new_certificate";

// Reads and writes the settings file at every call, so that it never overwrites what another
// writer (the main thread saving the login fields) stored meanwhile. Thread-safe.
class SettingsPinStore : public PinStore {
 public:
  explicit SettingsPinStore(std::filesystem::path settingsFile) : file_(std::move(settingsFile)) {}
  std::optional<std::string> Find(const std::string& server) const override;
  // A file that cannot be written keeps the pin in memory for this run.
  void Save(const std::string& server, const std::string& pin) override;

 private:
  std::filesystem::path file_;
  std::mutex mutex_;  // one read-modify-write of the file at a time
  MemoryPinStore unsaved_;
};

// Whether "accept_new_certificate" is set, and setting it back to 0 once used.
bool AcceptNewCertificateRequested(const std::filesystem::path& settingsFile);
void ClearAcceptNewCertificate(const std::filesystem::path& settingsFile);

}  // namespace bsync
