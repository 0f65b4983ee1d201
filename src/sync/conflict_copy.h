// Conflict copies: when a file changed on both sides between two runs, the newer version takes
// the file's place and the other one is kept beside it under a name that tells the file, the time
// and this computer apart: "report.txt" -> "report (conflict 2026-12-11 1432 laptop).txt".
// A conflict copy syncs like any new file; it is never itself the source of another conflict copy.
// The functions keep no state; any thread may call them.
#pragma once

#include <string>
#include <string_view>

#include "platform/datetime.h"

namespace bsync {

// This computer's name as it goes into a conflict copy's name: the host name up to its first
// ".", with every character a list entry cannot carry replaced by "-"; "computer" when unknown.
std::string ComputerLabel();

// The relative path (list text, either separator) of the conflict copy of relPath made at local
// time now on computer; number > 1 tells several copies of one minute apart:
// "a\report.txt" -> "a\report (conflict 2026-12-11 1432 laptop 2).txt".
std::string ConflictCopyPath(std::string_view relPath, TDateTime now, std::string_view computer,
                             int number = 1);

// True when the file name of relPath is a conflict copy's name.
bool IsConflictCopy(std::string_view relPath);

}  // namespace bsync
