/*
 * Reads and writes the profile's settings file: the login fields, order number and client
 * identifier in the main section, and the service section's address and transfer options. Email
 * and password are stored as Windows-1252 text put through Rot47, so loading undoes the two steps
 * in reverse order. Reads fall back to defaults and write failures are swallowed.
 */
#include "app/settings.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <random>
#include <system_error>

#include "app/ini_file.h"
#include "platform/codepage.h"

namespace bsync {
namespace {

constexpr size_t kOrdNoMax = 255;

// A whole decimal number from low to high, else nullopt.
std::optional<int> ParseInRange(const std::optional<std::string>& text, int low, int high) {
  // from_chars takes no leading space or '+', and p != end rejects trailing text: "8080" gives
  // 8080, while " 8080" and "8080x" give nullopt.
  if (!text) return std::nullopt;
  int value = 0;
  const char* end = text->data() + text->size();
  const auto [p, ec] = std::from_chars(text->data(), end, value);
  if (ec != std::errc() || p != end || value < low || value > high) return std::nullopt;
  return value;
}

std::optional<int> ParsePort(const std::optional<std::string>& text) {
  return ParseInRange(text, 1, 65535);
}

std::optional<std::string> NonEmpty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

}  // namespace

// Spaces stay; any other byte up to 79 gains 47 and the rest lose 47. Printable ASCII from 33 to
// 126 thus maps onto itself, and applying it twice restores the text: 'A' (65) becomes 'p' (112)
// and back.
std::string Rot47(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == ' ') continue;
    ch = static_cast<char>(c <= 79 ? c + 47 : c - 47);
  }
  return out;
}

std::filesystem::path SettingsFilePath(const std::filesystem::path& settingsDir) {
  return settingsDir / kSettingsFileName;
}

std::string MakeClientId(TDateTime now) {
  // The result is the local time as day, month, year, hour, minute, second and millisecond in 17
  // digits, followed by an unpadded random number from 0 to 99998, so 18 to 22 digits in all.
  const auto seed = std::chrono::high_resolution_clock::now().time_since_epoch().count();
  std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
  const unsigned r = std::uniform_int_distribution<unsigned>(0, 99998)(random);
  const DateTimeParts p = DecodeDateTime(now);
  char text[32];
  std::snprintf(text, sizeof text, "%02d%02d%04d%02d%02d%02d%03d%u", p.day, p.month, p.year, p.hour,
                p.minute, p.second, p.millisecond, r);
  return text;
}

void LoadSettings(const std::filesystem::path& settingsDir, LoginFields& fields,
                  SettingsState& state) {
  const auto path = SettingsFilePath(settingsDir);
  std::error_code ec;
  // With no settings file, the fields and state keep what they had.
  if (!std::filesystem::exists(path, ec)) return;
  IniFile ini(path);
  fields.SetEmail(Cp1252ToUtf8(Rot47(ini.ReadString(kMainSection, "email", ""))));
  fields.SetPassword(Cp1252ToUtf8(Rot47(ini.ReadString(kMainSection, "password", ""))));
  state.selectedOrdNo = ini.ReadString(kMainSection, "ord_no", "").substr(0, kOrdNoMax);
  fields.SetAutoLogin(ini.ReadBool(kMainSection, "autologin", false));
  state.cuid = ini.ReadString(kMainSection, "cuid", "");
  // A missing identifier is made and written at once, then read back, so a failed write leaves
  // cuid empty and the next load tries again.
  if (state.cuid.empty()) {
    try {
      ini.WriteString(kMainSection, "cuid", MakeClientId(NowLocal()));
    } catch (...) {
      // The settings file is never reported on; the identifier stays empty.
    }
    state.cuid = ini.ReadString(kMainSection, "cuid", "");
  }
}

void SaveSettings(const std::filesystem::path& settingsDir, const LoginFields& fields,
                  const SettingsState& state) {
  std::error_code ec;
  std::filesystem::create_directories(settingsDir, ec);
  const auto path = SettingsFilePath(settingsDir);
  // Only an existing file is updated; when it is missing, nothing is saved.
  if (!std::filesystem::exists(path, ec)) return;
  IniFile ini(path);
  try {
    ini.WriteString(kMainSection, "email", Rot47(Utf8ToCp1252Lossy(fields.Email())));
    ini.WriteString(kMainSection, "password", Rot47(Utf8ToCp1252Lossy(fields.Password())));
    ini.WriteString(kMainSection, "ord_no", state.selectedOrdNo);
    ini.WriteBool(kMainSection, "autologin", fields.AutoLogin());
    if (!state.cuid.empty()) ini.WriteString(kMainSection, "cuid", state.cuid);
  } catch (...) {
    // Saving the settings never reports anything to the user.
  }
}

ServiceSettings LoadServiceSettings(const std::filesystem::path& settingsFile) {
  ServiceSettings s;
  const IniFile ini(settingsFile);
  s.apiHost = NonEmpty(ini.Find("service", "api_host"));
  if (const auto port = ParsePort(ini.Find("service", "api_port"))) s.apiPort = *port;
  s.apiPath = NonEmpty(ini.Find("service", "api_path"));
  // Only the exact text "0" turns verification off; a missing or other value keeps it on.
  s.tlsVerify = ini.ReadString("service", "tls_verify", "1") != "0";
  s.caFile = ini.ReadString("service", "ca_file", "");
  s.ftpPort = ParsePort(ini.Find("service", "ftp_port"));
  // A value out of range (or not a number) keeps the default.
  if (const auto n = ParseInRange(ini.Find("service", "transfer_sessions"), 1, 16))
    s.transferSessions = *n;
  return s;
}

}  // namespace bsync
