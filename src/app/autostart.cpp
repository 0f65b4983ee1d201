/*
 * Builds, reads and writes the per-user autostart entry, keeping no state of its own: the file on
 * disk is the only record. AutostartEntryPath picks the file from XDG_CONFIG_HOME or HOME, and
 * both callers below treat an empty result as failure. AutostartEntryText puts the program path
 * through QuoteExecArgument first and EscapeExecValue second. IsAutostartEnabled scans the main
 * group for switch-off keys. SetAutostart either removes the file or creates the folder and writes
 * the text in one atomic step.
 */
#include "app/autostart.h"

#include <QCoreApplication>
#include <fstream>
#include <string_view>
#include <system_error>

#include "platform/errors.h"
#include "platform/file_io.h"
#include "platform/paths.h"

namespace bsync {
namespace fs = std::filesystem;

namespace {

constexpr char kEntryName[] = "brindlesync.desktop";

// One argument of an Exec line: quoted when it holds a character the launcher would split or
// interpret, with the characters that stay special inside quotes escaped by a backslash.
std::string QuoteExecArgument(std::string_view arg) {
  // One reserved character anywhere makes the whole argument quoted; a path made only of other
  // characters is written bare.
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  if (arg.find_first_of(kReserved) == std::string_view::npos) return std::string(arg);
  std::string quoted = "\"";
  for (const char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + '"';
}

// A value of the string type: backslashes and control characters escaped, "%" doubled (in Exec a
// single "%" starts a field code).
std::string EscapeExecValue(std::string_view value) {
  std::string escaped;
  for (const char c : value) {
    switch (c) {
      case '\\': escaped += "\\\\"; break;
      case '\n': escaped += "\\n"; break;
      case '\t': escaped += "\\t"; break;
      case '\r': escaped += "\\r"; break;
      case '%': escaped += "%%"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

// Carriage returns are stripped too, so lines of a file with CRLF endings still compare equal; an
// all-blank input gives an empty string.
std::string Trimmed(std::string_view s) {
  const auto begin = s.find_first_not_of(" \t\r");
  if (begin == std::string_view::npos) return {};
  const auto end = s.find_last_not_of(" \t\r");
  return std::string(s.substr(begin, end - begin + 1));
}

}  // namespace

fs::path AutostartEntryPath() {
  // An unset or relative value is not absolute, so either one falls back to HOME.
  fs::path config(GetEnv("XDG_CONFIG_HOME"));
  if (!config.is_absolute()) {
    const fs::path home(GetEnv("HOME"));
    // The empty path tells the callers that there is no usable location.
    if (!home.is_absolute()) return {};
    config = home / ".config";
  }
  return config / "autostart" / kEntryName;
}

std::string AutostartEntryText(const fs::path& programPath) {
  // The order matters: quoting adds backslashes that the string escaping then doubles. For
  // example, the path a$b becomes "a\$b" after quoting and "a\\$b" in the file, which reads back
  // as "a\$b" before the launcher unquotes it.
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Brindle-Sync\n"
         "GenericName=Folder Sync\n"
         "Comment=Keep a folder in sync with your online storage\n"
         "Exec=" + EscapeExecValue(QuoteExecArgument(programPath.string())) + "\n"
         "Icon=brindlesync\n"
         "Terminal=false\n"
         "StartupNotify=false\n"
         "NoDisplay=true\n"
         "# Start after the panel, so that the tray icon has a notification area to go to.\n"
         "X-GNOME-Autostart-enabled=true\n"
         "X-GNOME-Autostart-Delay=10\n"
         "X-MATE-Autostart-Delay=10\n"
         "X-KDE-autostart-after=panel\n"
         "X-KDE-autostart-phase=2\n"
         "X-LXQt-Need-Tray=true\n";
}

bool IsAutostartEnabled() {
  const fs::path path = AutostartEntryPath();
  if (path.empty()) return false;
  std::ifstream in(path);
  if (!in) return false;
  // Only the keys of the main group count; an action group may carry keys of the same name.
  bool mainGroup = false;
  for (std::string line; std::getline(in, line);) {
    const std::string text = Trimmed(line);
    // Any bracketed line opens a group. Only an exact "[Desktop Entry]" after trimming turns the
    // main group back on.
    if (text.starts_with('[')) {
      mainGroup = text == "[Desktop Entry]";
      continue;
    }
    if (!mainGroup) continue;
    const auto eq = text.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = Trimmed(std::string_view(text).substr(0, eq));
    const std::string value = Trimmed(std::string_view(text).substr(eq + 1));
    // Spaces around "=" are ignored, so "Hidden = true" also switches the entry off. The first
    // matching switch-off ends the scan, and a file holding neither key counts as enabled.
    if ((key == "Hidden" && value == "true") ||
        (key == "X-GNOME-Autostart-enabled" && value == "false"))
      return false;
  }
  return true;
}

bool SetAutostart(bool enabled, std::string& error) {
  const fs::path path = AutostartEntryPath();
  if (path.empty()) {
    error = "neither XDG_CONFIG_HOME nor HOME names a folder";
    return false;
  }
  std::error_code ec;
  if (!enabled) {
    // remove returns false with no error when the file was already gone, which counts as success.
    if (fs::remove(path, ec) || !ec) return true;
    error = "could not remove " + path.string() + ": " + ec.message();
    return false;
  }
  // An existing folder is not an error here.
  fs::create_directories(path.parent_path(), ec);
  if (ec) {
    error = "could not create " + path.parent_path().string() + ": " + ec.message();
    return false;
  }
  const fs::path program = QCoreApplication::applicationFilePath().toStdString();
  try {
    // Only EInOutError is turned into error text; any other exception propagates to the caller.
    WriteFileAtomic(path, AutostartEntryText(program));
  } catch (const EInOutError& e) {
    error = e.what();
    return false;
  }
  return true;
}

}  // namespace bsync
