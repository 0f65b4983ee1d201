// The per-user autostart entry: a desktop entry in the user's autostart folder that the desktop
// session reads at login to start the program. The user's choice lives only in that file: it
// exists (and is not switched off by the desktop's own settings) or it does not.
//
// Thread contract: any thread, one caller at a time (they read and write one file); the desktop
// program calls them on the main thread.
#pragma once

#include <filesystem>
#include <string>

namespace bsync {

// $XDG_CONFIG_HOME/autostart/brindlesync.desktop, or <HOME>/.config/autostart/... when
// XDG_CONFIG_HOME is not set or not an absolute path (the base-directory rule). Empty when
// neither variable names a folder.
std::filesystem::path AutostartEntryPath();

// The entry that starts the program at programPath (absolute). Exec is quoted and escaped as
// desktop entries require, so that any path is started as it is.
std::string AutostartEntryText(const std::filesystem::path& programPath);

// True when the entry exists and neither "Hidden=true" nor "X-GNOME-Autostart-enabled=false"
// switches it off.
bool IsAutostartEnabled();

// Writes the entry for the running program (enabled) or removes it. False, with a reason in
// error, when that could not be done; the file is then as it was.
bool SetAutostart(bool enabled, std::string& error);

}  // namespace bsync
