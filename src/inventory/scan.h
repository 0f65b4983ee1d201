// The local scan: a folder tree as a directory list and a file list.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/xarray.h"
#include "platform/observer.h"

namespace bsync {

// Names the scan left out because a list entry cannot carry them, or a server or the other
// computers would not keep them as they are: names that Windows-1252 cannot represent, names
// that contain ";", "\", ":" or a control character, names that end in a blank or a dot, and
// paths beyond the depth and length limits below. (Names that begin with "." are skipped by
// design and not counted.)
struct ScanSkips {
  struct Item {
    std::string path;    // relative to the scanned root, UTF-8, with "/"
    std::string reason;
  };
  std::size_t count = 0;
  std::vector<Item> items;  // one per name left out
};

// Empties both lists, then fills them, breadth first, with the directory and file entries of
// everything below root. Calls CountAction once per folder and file listed. Symbolic links to
// folders are not followed; a link to a file is listed as that file; sockets, pipes and devices
// are left out. Throws EInOutError when root or a folder below it cannot be listed (a folder
// that vanished during the scan just adds nothing): an unreadable folder is no empty folder.
void ScanTree(const std::filesystem::path& root, TXArray& dirs, TXArray& files, Observer& observer,
              ScanSkips* skips = nullptr);

// The deepest and longest relative path the scan lists, and so the deepest and longest a run
// creates from a server list: a full path beyond the system's limit (4,096 bytes) could be made
// folder by folder but never listed again, and every later scan would fail. 3,072 bytes leave
// 1,024 for the sync folder's own path; no real tree comes near 100 levels.
inline constexpr int kMaxPathDepth = 100;
inline constexpr std::size_t kMaxPathBytes = 3072;
// The longest name the local file system holds, in UTF-8 bytes.
inline constexpr std::size_t kMaxNameBytes = 255;

// True when a relative path on disk (UTF-8, "/" or "\\" between names, a trailing separator
// allowed) has at most kMaxPathDepth names and kMaxPathBytes bytes.
bool PathWithinLimits(std::string_view relPath);

// True when the scan lists what a relative path (list text, either separator) names: every
// component is a name the scan neither skips nor leaves out, and the path is within the limits
// above. A path it would not list is one a
// run can neither see here nor keep track of, so runs leave it alone.
bool ScanCanList(std::string_view relPath);

// One folder level: appends the bare name of each subfolder to subfolders and, for each file, an
// entry whose path field is its bare name to fileEntries. A folder that does not exist adds
// nothing; one that cannot be listed throws EInOutError.
void ScanFolder(const std::filesystem::path& folder, TXArray& subfolders, TXArray& fileEntries,
                Observer& observer, ScanSkips* skips = nullptr);

}  // namespace bsync
