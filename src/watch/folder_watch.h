// Watches the sync folder for changes with inotify: one watch on every folder of the tree, added
// and dropped as folders come and go. It reports the relative paths that changed; what they mean
// is left to the run that follows.
//
//   folder created or moved in   -> its whole subtree is watched (and reported)
//   folder deleted or moved out  -> the watches of its subtree are dropped
//   queue overflow               -> the whole folder is reported ("") and the tree walked again
//   watch limit reached          -> every watch is given back and the watch reports it once; the
//                                   caller falls back to the timed runs alone
//
// Names the scan never lists (a leading ".", a name the lists cannot carry) are neither watched
// nor reported: a run would find nothing to do for them. Folders given as excluded (the settings
// folder, should it lie inside the sync folder) are never watched.
//
// Thread contract: one thread uses the object; Fd() may be handed to that thread's poll loop or
// socket notifier.
#pragma once

#include <sys/inotify.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace bsync {

// What the command-line tool and the desktop program say when the watch had to give up.
inline constexpr char kWatchLimitText[] =
    "the sync folder has too many folders to watch (fs.inotify.max_user_watches); changes are "
    "found by the timed runs";

struct WatchChanges {
  // Relative paths below the sync folder (UTF-8, "/" between names, "" for the folder itself)
  // that changed, in the order first seen, each once.
  std::vector<std::string> paths;
  // The watch limit was reached: reported by the first Drain after it, never again.
  bool limitReached = false;
};

class FolderWatch {
 public:
  // inotify_add_watch's signature; tests hand in one that fails.
  using AddWatch = std::function<int(int fd, const char* path, std::uint32_t mask)>;

  // Starts watching root and every folder below it, except below the excluded folders. A root
  // that does not exist yet is watched once it exists (see Rewatch).
  explicit FolderWatch(std::filesystem::path root, std::vector<std::filesystem::path> excluded = {},
                       AddWatch addWatch = ::inotify_add_watch);
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // The inotify descriptor, readable when changes wait; -1 once the watch gave up.
  int Fd() const { return fd_.get(); }
  // True while the watch covers the tree.
  bool Active() const { return fd_.valid(); }
  // Reads what waits, without blocking, and keeps the watches in step with the tree.
  WatchChanges Drain();
  // Walks the tree again and adds what is not watched (after the folder was created, say).
  void Rewatch();
  // The number of folders watched now.
  std::size_t Watched() const { return paths_.size(); }

 private:
  // Watches the folder at rel and everything below it; false when the limit was reached.
  bool AddTree(const std::string& rel);
  bool AddOne(const std::string& rel);
  void DropTree(const std::string& rel);
  // Gives every watch back after the limit was reached.
  void GiveUp();
  bool Excluded(const std::string& rel) const;
  std::filesystem::path Full(const std::string& rel) const;
  void Note(std::string rel);

  std::filesystem::path root_;
  std::vector<std::string> excluded_;  // relative to root, UTF-8
  AddWatch addWatch_;
  UniqueFd fd_;
  std::map<int, std::string> paths_;  // watch descriptor -> relative folder path
  bool limitPending_ = false;
  WatchChanges pending_;
};

// True when a relative path (UTF-8, "/") names something a scan of the sync folder lists.
bool WatchablePath(const std::string& rel);

}  // namespace bsync
