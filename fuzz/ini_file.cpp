// The settings file's INI reader and writer, and the sign-in texts stored in it, on any file
// content. The input is the file's bytes, a zero byte, and a value to write. Properties:
// - values read hold no line end;
// - writing keys back with the values read adds no line and changes no value (a value with a
//   control character is refused whole);
// - writing a value (an order number the account service sent, say) changes that key alone: no
//   other key changes, and no line or section is added beyond the key's own line (and the
//   section "main" with it where there was none);
// - a sign-in text (UTF-8 without line ends, as a dialog gives it) comes back from save and load
//   exactly as it was.
// The file lives in a folder of its own below TMPDIR for the life of the process.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check.h"
#include "platform/errors.h"
#include "settings/ini_file.h"
#include "settings/settings.h"

namespace {

namespace fs = std::filesystem;

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "bsync-fuzz-ini-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

const fs::path& Dir() {
  static ScratchDir dir;
  return dir.path();
}

void WriteBytes(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The file's lines as the reader splits them (CR, LF or CR LF).
std::vector<std::string> Lines(std::string_view data) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < data.size()) {
    std::size_t end = data.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = data.size();
    lines.emplace_back(data.substr(start, end - start));
    if (end < data.size() && data[end] == '\r' && end + 1 < data.size() && data[end + 1] == '\n')
      ++end;
    start = end + 1;
  }
  return lines;
}

std::size_t SectionHeaders(const std::vector<std::string>& lines) {
  std::size_t n = 0;
  for (const auto& line : lines) {
    std::string_view t = line;
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    n += t.size() >= 2 && t.front() == '[' && t.back() == ']' ? 1 : 0;
  }
  return n;
}

const std::pair<const char*, const char*> kKeys[] = {
    {"main", "email"},       {"main", "password"},        {"main", "ord_no"},
    {"main", "autologin"},   {"main", "cuid"},            {"main", "lastacc"},
    {"service", "api_host"}, {"service", "tls_verify"},   {"service", "ftp_port"},
    {"ftp_pins", "accept_new_certificate"},               {"sync", "allow_mass_delete"}};

bool IsDialogText(std::string_view text) {
  // Valid UTF-8 as a dialog gives it, without control characters (the settings file refuses
  // them, keeping the value it held).
  for (const char ch : text)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) return false;
  return bsync::fuzz::IsUtf8(text);
}

struct Fields : bsync::LoginFields {
  std::string email, password;
  bool autoLogin = false;
  std::string Email() const override { return email; }
  void SetEmail(const std::string& t) override { email = t; }
  std::string Password() const override { return password; }
  void SetPassword(const std::string& t) override { password = t; }
  bool AutoLogin() const override { return autoLogin; }
  void SetAutoLogin(bool v) override { autoLogin = v; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t zero = input.find('\0');
  const std::string_view content = input.substr(0, zero);
  const std::string value(zero == std::string_view::npos ? "" : input.substr(zero + 1));
  const fs::path file = bsync::SettingsFilePath(Dir());
  WriteBytes(file, content);
  const std::vector<std::string> lines = Lines(content);

  // Reading, and writing back what was read.
  std::vector<std::optional<std::string>> before;
  {
    bsync::IniFile ini(file);
    for (const auto& [section, key] : kKeys) {
      before.push_back(ini.Find(section, key));
      if (before.back()) FUZZ_CHECK(before.back()->find_first_of("\r\n") == std::string::npos);
    }
    for (std::size_t i = 0; i < before.size(); ++i) {
      if (!before[i]) continue;
      // A value with a control character (a tab, a zero byte) read from the file is refused
      // when written: the file stays as it was.
      const std::string kept = ReadBytes(file);
      try {
        ini.WriteString(kKeys[i].first, kKeys[i].second, *before[i]);
        FUZZ_CHECK(!bsync::HasControlCharacter(*before[i]));
      } catch (const bsync::SettingsValueRefused&) {
        FUZZ_CHECK(bsync::HasControlCharacter(*before[i]));
        FUZZ_CHECK(ReadBytes(file) == kept);
      }
    }
    // The key's own line may be written in the writer's form ("key=value"); nothing else changes.
    const std::vector<std::string> after = Lines(ReadBytes(file));
    FUZZ_CHECK(after.size() == lines.size());
    FUZZ_CHECK(SectionHeaders(after) == SectionHeaders(lines));
    const bsync::IniFile again(file);
    for (std::size_t i = 0; i < before.size(); ++i)
      FUZZ_CHECK(again.Find(kKeys[i].first, kKeys[i].second) == before[i]);
  }

  // Writing a new value.
  bool written = true;
  const std::string unwritten = ReadBytes(file);
  try {
    bsync::IniFile(file).WriteString("main", "ord_no", value);
  } catch (const bsync::EInOutError&) {
    written = false;  // refused: the file stays as it was
    FUZZ_CHECK(ReadBytes(file) == unwritten);
  }
  if (written) {
    const std::vector<std::string> after = Lines(ReadBytes(file));
    const bsync::IniFile ini(file);
    for (std::size_t i = 0; i < before.size(); ++i) {
      const auto now = ini.Find(kKeys[i].first, kKeys[i].second);
      if (std::string_view(kKeys[i].second) == "ord_no")
        FUZZ_CHECK(now == value);
      else
        FUZZ_CHECK(now == before[i]);
    }
    const std::size_t headers = SectionHeaders(lines), headersAfter = SectionHeaders(after);
    if (before[2]) {
      FUZZ_CHECK(after.size() == lines.size() && headersAfter == headers);
    } else {
      FUZZ_CHECK(after.size() <= lines.size() + 3 && headersAfter <= headers + 1);
    }
  }

  // A sign-in text through save and load.
  if (IsDialogText(value)) {
    Fields fields;
    fields.email = value;
    fields.password = value;
    bsync::SettingsState state;
    state.cuid = "1312202608000000042";
    bsync::SaveSettings(Dir(), fields, state);
    Fields loaded;
    bsync::SettingsState loadedState;
    bsync::LoadSettings(Dir(), loaded, loadedState);
    FUZZ_CHECK(loaded.email == value);
    FUZZ_CHECK(loaded.password == value);
  }
  return 0;
}
