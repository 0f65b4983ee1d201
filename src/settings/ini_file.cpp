#include "settings/ini_file.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "platform/errors.h"
#include "platform/file_io.h"

namespace bsync {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// "[main]" -> "main"; nullopt when the line is no section header.
std::optional<std::string_view> SectionOf(std::string_view line) {
  const auto t = Trim(line);
  if (t.size() >= 2 && t.front() == '[' && t.back() == ']') return Trim(t.substr(1, t.size() - 2));
  return std::nullopt;
}

bool IsComment(std::string_view line) {
  const auto t = Trim(line);
  return t.empty() || t.front() == ';' || t.front() == '#';
}

// Why a section, key and value cannot be written as one line of their section, or nullopt.
std::optional<std::string> WhyRefused(std::string_view section, std::string_view key,
                                      std::string_view value) {
  if (HasControlCharacter(section) || HasControlCharacter(key) || HasControlCharacter(value))
    return "it holds a line end or another control character";
  if (section.find_first_of("[]") != std::string_view::npos || Trim(section) != section ||
      section.empty())
    return "the section name is not a plain name";
  const auto k = Trim(key);
  if (k.empty() || k != key || key.find('=') != std::string_view::npos || k.front() == '[' ||
      k.front() == ';' || k.front() == '#')
    return "the key is not a plain name";
  return std::nullopt;
}

}  // namespace

bool HasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c < 0x20 || c == 0x7f;
  });
}

IniFile::IniFile(std::filesystem::path path) : path_(std::move(path)) {
  std::error_code ec;
  const auto status = std::filesystem::status(path_, ec);
  if (status.type() == std::filesystem::file_type::not_found) return;
  // A file that is there but cannot be read is no empty file: read as empty, the next write
  // would replace it with one key and lose the stored e-mail address and password.
  std::string data;
  try {
    if (ec) throw EInOutError(ec.message());
    data = ReadWholeFile(path_);
  } catch (const std::exception& error) {
    throw SettingsUnreadable("ERROR: cannot read the settings file " + path_.string() + " (" +
                             error.what() + "); it is left as it is -> stop");
  }
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find_first_of("\r\n", start);
    if (end == std::string::npos) end = data.size();
    lines_.emplace_back(data, start, end - start);
    if (end < data.size() && data[end] == '\r' && end + 1 < data.size() && data[end + 1] == '\n')
      ++end;
    start = end + 1;
  }
}

std::optional<std::string> IniFile::Find(const std::string& section,
                                         const std::string& key) const {
  bool inSection = false;
  for (const auto& line : lines_) {
    if (const auto s = SectionOf(line)) {
      inSection = SameName(*s, section);
      continue;
    }
    if (!inSection || IsComment(line)) continue;
    const size_t eq = line.find('=');
    if (eq != std::string::npos && SameName(Trim(std::string_view(line).substr(0, eq)), key))
      return line.substr(eq + 1);
  }
  return std::nullopt;
}

std::string IniFile::ReadString(const std::string& section, const std::string& key,
                                const std::string& fallback) const {
  auto v = Find(section, key);
  return v ? *v : fallback;
}

bool IniFile::ReadBool(const std::string& section, const std::string& key, bool fallback) const {
  const auto v = Find(section, key);
  if (!v || v->empty()) return fallback;
  return (*v)[0] == '1';
}

void IniFile::WriteString(const std::string& section, const std::string& key,
                          const std::string& value) {
  // Values come from the account service, the FTP account and dialogs: none of them may add a
  // line (such as "[sync]" and "allow_mass_delete=1") to the user's settings.
  if (const auto why = WhyRefused(section, key, value))
    throw SettingsValueRefused("refused to write " + section + "/" + key +
                               " to the settings file: " + *why);
  const std::string entry = key + "=" + value;
  bool inSection = false;
  std::optional<size_t> lastInSection;  // line after which a new key goes
  for (size_t i = 0; i < lines_.size(); ++i) {
    const auto& line = lines_[i];
    if (const auto s = SectionOf(line)) {
      inSection = SameName(*s, section);
      if (inSection) lastInSection = i;
      continue;
    }
    if (!inSection) continue;
    if (!IsComment(line)) {
      lastInSection = i;
      const size_t eq = line.find('=');
      if (eq != std::string::npos && SameName(Trim(std::string_view(line).substr(0, eq)), key)) {
        lines_[i] = entry;
        Save();
        return;
      }
    }
  }
  if (lastInSection) {
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(*lastInSection) + 1, entry);
  } else {
    if (!lines_.empty() && !Trim(lines_.back()).empty()) lines_.emplace_back();
    lines_.push_back("[" + section + "]");
    lines_.push_back(entry);
  }
  Save();
}

void IniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

void IniFile::Save() const {
  std::string data;
  for (const auto& line : lines_) data += line + "\r\n";
  WriteFileAtomic(path_, data);
}

}  // namespace bsync
