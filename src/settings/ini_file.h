// A small INI reader and writer. Values are raw bytes after the first "=" (no quoting, no
// escaping, no trimming, so a disguised password keeps its blanks); section and key names match
// case-insensitively. Lines, comments and other sections are kept as they are. Every write is
// saved at once, by replacing the file through a temporary file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors.h"

namespace bsync {

// A settings file that exists but cannot be read. Its message says so for the user; the file is
// never written after it.
class SettingsUnreadable : public EInOutError {
 public:
  using EInOutError::EInOutError;
};

class IniFile {
 public:
  // Reads the file if it exists; a missing file reads as empty. Throws SettingsUnreadable when
  // the file exists but cannot be read (no permission, a folder, an input/output error).
  explicit IniFile(std::filesystem::path path);

  const std::filesystem::path& Path() const { return path_; }

  // The value, or nullopt when the key is absent.
  std::optional<std::string> Find(const std::string& section, const std::string& key) const;
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& fallback) const;
  // "1" and anything starting with "1" is true, any other non-empty value false, empty gives
  // the fallback.
  bool ReadBool(const std::string& section, const std::string& key, bool fallback) const;

  // Sets the value and saves the file at once (creating it). Throws EInOutError, also for a
  // section, key or value that holds a line end (nothing is written then).
  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  void WriteBool(const std::string& section, const std::string& key, bool value);

 private:
  void Save() const;

  std::filesystem::path path_;
  std::vector<std::string> lines_;  // without line ends
};

}  // namespace bsync
