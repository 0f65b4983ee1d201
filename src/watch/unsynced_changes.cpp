#include "watch/unsynced_changes.h"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <map>
#include <set>

#include "inventory/last_lists.h"
#include "inventory/list_archive.h"
#include "inventory/list_entry.h"
#include "inventory/local_ops.h"
#include "platform/codepage.h"
#include "watch/folder_watch.h"

namespace bsync {

std::vector<std::string> UnsyncedChanges(const std::filesystem::path& syncDir,
                                         const std::filesystem::path& settingsDir,
                                         const std::vector<std::string>& paths) {
  TXArray lastDirs, lastFiles;
  try {
    const auto last = settingsDir / kLastListsFile;
    if (!std::filesystem::exists(last)) return paths;
    ReadListArchive(last, lastDirs, lastFiles);
  } catch (const std::exception&) {
    return paths;  // the next run finds out what the damaged lists hide
  }
  const std::set<std::string> dirs(lastDirs.begin(), lastDirs.end());
  std::map<std::string, std::string, std::less<>> files;
  for (const std::string& entry : lastFiles) files.emplace(EntryPath(entry), entry);

  std::vector<std::string> left;
  for (const std::string& rel : paths) {
    if (rel.empty()) {
      left.push_back(rel);  // the watch lost track: only a run can tell
      continue;
    }
    if (!WatchablePath(rel)) continue;
    const std::string listPath = FixSlashes(*Utf8ToCp1252(rel));
    const bool recordedDir = dirs.count(listPath + "\\") > 0;
    const auto recordedFile = files.find(listPath);
    const auto full = syncDir / rel;
    // As the scan sees it: a link to a file is that file, a link to a folder is left out.
    struct stat st {};
    const bool present = ::lstat(full.c_str(), &st) == 0;
    bool agreed = true;
    if (!present) {
      agreed = !recordedDir && recordedFile == files.end();
    } else if (S_ISDIR(st.st_mode)) {
      agreed = recordedDir;
    } else if (S_ISREG(st.st_mode) || (S_ISLNK(st.st_mode) && ::stat(full.c_str(), &st) == 0 &&
                                       S_ISREG(st.st_mode))) {
      agreed = recordedFile != files.end() && FileShowsEntry(full, recordedFile->second);
    }
    if (!agreed) left.push_back(rel);
  }
  return left;
}

}  // namespace bsync
