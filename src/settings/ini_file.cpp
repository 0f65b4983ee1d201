/*
 * Loads an INI file into memory as a list of lines without their line ends, looks keys up by
 * walking that list section by section, and edits it in place, rewriting the whole file after each
 * change. The constructor splits the file on CR, LF or CRLF. Find, ReadString and ReadBool scan
 * the lines and track whether the last section header matched. WriteString replaces a matching key
 * line or inserts a new one, then Save joins every line with CRLF. An unreadable file throws in
 * the constructor, so no object exists that could overwrite it.
 */
#include "settings/ini_file.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "platform/errors.h"
#include "platform/file_io.h"

namespace bsync {
namespace {

// Only blanks and tabs are stripped; any other byte, a stray CR included, stays part of the text.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The sizes are compared first so that std::equal never reads past the end of b. Each byte goes
// through unsigned char because tolower needs a non-negative value.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// "[main]" -> "main"; nullopt when the line is no section header.
std::optional<std::string_view> SectionOf(std::string_view line) {
  const auto t = Trim(line);
  // The size check keeps a lone "[" from counting as a header. "[ main ]" gives "main", and "[]"
  // gives an empty section name.
  if (t.size() >= 2 && t.front() == '[' && t.back() == ']') return Trim(t.substr(1, t.size() - 2));
  return std::nullopt;
}

bool IsComment(std::string_view line) {
  const auto t = Trim(line);
  // Blank lines count as comments, so WriteString never places a new key after them.
  return t.empty() || t.front() == ';' || t.front() == '#';
}

}  // namespace

IniFile::IniFile(std::filesystem::path path) : path_(std::move(path)) {
  std::error_code ec;
  const auto status = std::filesystem::status(path_, ec);
  // A missing file returns here with no lines and no error, before ec is looked at.
  if (status.type() == std::filesystem::file_type::not_found) return;
  // A file that is there but cannot be read is no empty file: read as empty, the next write
  // would replace it with one key and lose the stored e-mail address and password.
  std::string data;
  try {
    // Any other status error becomes the same SettingsUnreadable as a failed read.
    if (ec) throw EInOutError(ec.message());
    data = ReadWholeFile(path_);
  } catch (const std::exception& error) {
    throw SettingsUnreadable("ERROR: cannot read the settings file " + path_.string() + " (" +
                             error.what() + "); it is left as it is -> stop");
  }
  size_t start = 0;
  while (start < data.size()) {
    // "a\r\nb\n" gives the lines "a" and "b". The CR is skipped together with its LF, and a final
    // line end adds no empty line. "a\n\nb" keeps its empty middle line.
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
    // The key is trimmed but the value is not: "password = x " gives " x ". A line without "=" is
    // skipped. With duplicate keys the first wins, and a repeated section header is searched
    // again.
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
  // A key that is present but empty counts as absent.
  if (!v || v->empty()) return fallback;
  return (*v)[0] == '1';
}

void IniFile::WriteString(const std::string& section, const std::string& key,
                          const std::string& value) {
  // A line end would write further lines, and with them keys or sections, into the file.
  for (const std::string* text : {&section, &key, &value})
    if (text->find_first_of("\r\n") != std::string::npos)
      throw EInOutError("a settings value cannot hold a line end");
  const std::string entry = key + "=" + value;
  bool inSection = false;
  // This is set to the section header or to the section's last non-comment line. A new key
  // therefore goes right after the last entry and before any trailing comments or blank lines.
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
        // Only the first match is replaced. Later duplicates stay, and Find never reaches them.
        lines_[i] = entry;
        Save();
        return;
      }
    }
  }
  if (lastInSection) {
    // The insert goes into the last block of the section when its header appears more than once.
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(*lastInSection) + 1, entry);
  } else {
    // A blank line separates the new section, unless the file is empty or already ends blank.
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
  // Every line, the last one included, ends with CRLF, so an LF-only file comes back with CRLF.
  for (const auto& line : lines_) data += line + "\r\n";
  WriteFileAtomic(path_, data);
}

}  // namespace bsync
