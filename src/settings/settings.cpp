#include "settings/settings.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <random>
#include <system_error>

#include "platform/codepage.h"
#include "platform/private_files.h"
#include "settings/ini_file.h"

namespace bsync {
namespace {

constexpr size_t kOrdNoMax = 255;

// A whole decimal number from low to high, else nullopt.
std::optional<int> ParseInRange(const std::optional<std::string>& text, int low, int high) {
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

// The sign-in texts are stored in Windows-1252, the file's code page. A text that code page
// cannot hold (Cyrillic, Greek, ...) would come back as "?" and fail every later sign-in, so it
// is stored as UTF-8 behind the UTF-8 byte order mark instead; Rot47 keeps those bytes as they
// are. Every text the code page holds is stored exactly as before.
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

std::string StoredSignInText(const std::string& utf8) {
  // A text whose code-page form begins with the mark's bytes ("ï»¿...") would load as marked
  // UTF-8 and lose them: it is stored behind the mark too.
  if (auto cp = Utf8ToCp1252(utf8); cp && cp->compare(0, kUtf8Mark.size(), kUtf8Mark) != 0)
    return Rot47(*cp);
  return std::string(kUtf8Mark) + Rot47(utf8);
}

std::string LoadedSignInText(const std::string& stored) {
  const std::string plain = Rot47(stored);
  if (plain.compare(0, kUtf8Mark.size(), kUtf8Mark) == 0) return plain.substr(kUtf8Mark.size());
  return Cp1252ToUtf8(plain);
}

}  // namespace

std::string Rot47(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    // Only printable ASCII is shifted: a shifted byte outside it (an "é", a control character)
    // would load back as another character, so every other byte is kept as it is.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 33 || c > 126) continue;
    ch = static_cast<char>(c <= 79 ? c + 47 : c - 47);
  }
  return out;
}

std::filesystem::path SettingsFilePath(const std::filesystem::path& settingsDir) {
  return settingsDir / kSettingsFileName;
}

std::string MakeClientId(TDateTime now) {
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
  if (!std::filesystem::exists(path, ec)) return;
  IniFile ini(path);
  fields.SetEmail(LoadedSignInText(ini.ReadString(kMainSection, "email", "")));
  fields.SetPassword(LoadedSignInText(ini.ReadString(kMainSection, "password", "")));
  state.selectedOrdNo = ini.ReadString(kMainSection, "ord_no", "").substr(0, kOrdNoMax);
  fields.SetAutoLogin(ini.ReadBool(kMainSection, "autologin", false));
  state.cuid = ini.ReadString(kMainSection, "cuid", "");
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
  EnsurePrivateFolder(settingsDir);
  const auto path = SettingsFilePath(settingsDir);
  if (!std::filesystem::exists(path, ec)) return;
  IniFile ini(path);
  // Each value on its own: one the file refuses (a control character in a pasted password, say)
  // keeps its earlier value and stops none of the others.
  const auto write = [&ini](const char* key, const std::string& value) {
    try {
      ini.WriteString(kMainSection, key, value);
    } catch (...) {
      // Saving the settings never reports anything to the user.
    }
  };
  write("email", StoredSignInText(fields.Email()));
  write("password", StoredSignInText(fields.Password()));
  write("ord_no", state.selectedOrdNo);
  write("autologin", fields.AutoLogin() ? "1" : "0");
  if (!state.cuid.empty()) write("cuid", state.cuid);
}

bool LoadSyncPaused(const std::filesystem::path& settingsDir) {
  try {
    return IniFile(SettingsFilePath(settingsDir)).ReadBool(kSyncSection, kPausedKey, false);
  } catch (...) {
    return false;
  }
}

bool SaveSyncPaused(const std::filesystem::path& settingsDir, bool paused) {
  try {
    EnsurePrivateFolder(settingsDir);
    IniFile(SettingsFilePath(settingsDir)).WriteBool(kSyncSection, kPausedKey, paused);
    return true;
  } catch (...) {
    return false;
  }
}

ServiceSettings LoadServiceSettings(const std::filesystem::path& settingsFile) {
  ServiceSettings s;
  const IniFile ini(settingsFile);
  s.apiHost = NonEmpty(ini.Find("service", "api_host"));
  if (const auto port = ParsePort(ini.Find("service", "api_port"))) s.apiPort = *port;
  s.apiPath = NonEmpty(ini.Find("service", "api_path"));
  s.tlsVerify = ini.ReadString("service", "tls_verify", "1") != "0";
  s.caFile = ini.ReadString("service", "ca_file", "");
  s.ftpPort = ParsePort(ini.Find("service", "ftp_port"));
  // A value out of range (or not a number) keeps the default.
  if (const auto n = ParseInRange(ini.Find("service", "transfer_sessions"), 1, 16))
    s.transferSessions = *n;
  s.requireTls = ini.ReadBool("service", "require_tls", false);
  return s;
}

int LoadCheckSeconds(const std::filesystem::path& settingsFile) {
  const IniFile ini(settingsFile);
  return ParseInRange(ini.Find(kSyncSection, kCheckSecondsKey), 0, 86400)
      .value_or(kDefaultCheckSeconds);
}

}  // namespace bsync
