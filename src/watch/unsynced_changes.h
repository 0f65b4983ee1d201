// Which of the changes seen while a run was active the run did not take up. The run's own writes
// (downloads moved into place, files sent to the trash, conflict copies, folders made or removed)
// show up in the folder watch like the user's; what tells them apart is the result: after a run,
// a path whose state is the one the run agreed on with the server (the last lists, "o.dflsync")
// needs no further run, whoever wrote it. A path that differs from them was changed by the user
// after the run's scan, or by a run that did not finish: that one starts the next run.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace bsync {

// The paths (relative to syncDir, UTF-8, "/"; "" for the whole folder) whose state now differs
// from the last lists in settingsDir: present here but not recorded, recorded but gone, a folder
// where a file was recorded or the reverse, or a file whose time or size is not the recorded one.
// Paths the scan never lists are dropped. Without readable last lists every path is returned.
// Called while no run is active (the run replaces the last lists).
std::vector<std::string> UnsyncedChanges(const std::filesystem::path& syncDir,
                                         const std::filesystem::path& settingsDir,
                                         const std::vector<std::string>& paths);

}  // namespace bsync
