// Paths below a root (the sync folder, the staging folder, the trash) reached without following
// a symbolic link in any folder component: each folder is opened from its parent with
// O_NOFOLLOW. The scan does not enter links to folders, so a link placed inside the sync folder
// must not lead a download, a deletion or a folder removal outside it either. The root itself
// may be a link. The functions keep no state; any thread may call them.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/unique_fd.h"

namespace bsync {

// The folder that holds an entry's last component, opened, and that component's name on disk.
struct BelowRoot {
  UniqueFd dir;
  std::string name;  // UTF-8; empty for the root itself
};

// Opens the folders of relPath (list text, either separator, Windows-1252) below root one by
// one. With create, missing folders are made. nullopt when relPath is unsafe, a component is a
// link or no folder, or a folder cannot be opened or made.
std::optional<BelowRoot> OpenParentBelow(const std::filesystem::path& root,
                                         std::string_view relPath, bool create);

// Opens the folder relPath itself below root the same way (a trailing separator is allowed).
std::optional<UniqueFd> OpenDirBelow(const std::filesystem::path& root, std::string_view relPath,
                                     bool create);

// fsync of a file or folder by path; false when it cannot be opened or synced.
bool SyncPath(const std::filesystem::path& path);
// fsync of an open folder.
bool SyncDir(int dirFd);

// The folders a batch of moves renamed into, each flushed once when the batch is done rather
// than once per move. Each distinct folder (by device and inode) is held open by a descriptor of
// its own until its flush, so callers may close theirs. Whatever was not flushed when the object
// goes (a stop thrown mid-batch) is flushed then. Used by one thread at a time.
class FolderFlushes {
 public:
  FolderFlushes() = default;
  FolderFlushes(const FolderFlushes&) = delete;
  FolderFlushes& operator=(const FolderFlushes&) = delete;
  ~FolderFlushes() { FlushAll(); }

  // Adds the open folder dirFd; one already added is not added again. A folder that cannot be
  // identified or held is flushed at once instead.
  void Add(int dirFd);
  // fsync of every folder added since the last FlushAll, each once. False when one failed.
  bool FlushAll();
  // Distinct folders waiting for their flush.
  size_t size() const { return folders_.size(); }

 private:
  std::map<std::pair<dev_t, ino_t>, UniqueFd> folders_;
};

// Moves the file source (an absolute path, not below a link) into target.dir as target.name,
// replacing a file there: the file's data reach the disk before the rename and the folder after
// it, so a power loss never leaves an empty file in place of a full one. Copies and renames when
// source is on another file system. False when nothing was moved. Without flush the data and
// folder are not synced (for moves out of the sync folder, which replace nothing). With noReplace
// a file already at the target is never replaced: the move fails instead.
bool MoveIntoDir(const std::filesystem::path& source, const BelowRoot& target, bool flush = true,
                 bool noReplace = false);
// The same move with the file's data flushed before the rename (unless flushData is false: the
// caller flushed them already), the folder's flush left to folders: the caller flushes them
// before anything relies on the moved files.
bool MoveIntoDir(const std::filesystem::path& source, const BelowRoot& target,
                 FolderFlushes& folders, bool noReplace = false, bool flushData = true);

// A path that names the entry of an open folder without walking any link again
// ("/proc/self/fd/N/name"); valid while the folder stays open.
std::filesystem::path PathOf(const BelowRoot& at);

// True when the entry exists (a link counts as itself).
bool ExistsAt(const BelowRoot& at);

}  // namespace bsync
