#include "watch/folder_watch.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "inventory/scan.h"
#include "platform/codepage.h"

namespace bsync {

namespace fs = std::filesystem;

namespace {

// What a folder's watch reports: every change of an entry's content, times, name or presence,
// and the folder's own end. Links are not followed, as the scan does not follow them.
constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                                IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

std::string Join(const std::string& dir, std::string_view name) {
  return dir.empty() ? std::string(name) : dir + "/" + std::string(name);
}

bool Below(const std::string& path, const std::string& folder) {
  return folder.empty() || path == folder ||
         (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
          path[folder.size()] == '/');
}

}  // namespace

bool WatchablePath(const std::string& rel) {
  const auto listText = Utf8ToCp1252(rel);
  return listText && ScanCanList(*listText);
}

FolderWatch::FolderWatch(fs::path root, std::vector<fs::path> excluded, AddWatch addWatch)
    : root_(std::move(root)),
      addWatch_(std::move(addWatch)),
      fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  std::error_code ec;
  const fs::path base = fs::weakly_canonical(root_, ec);
  for (const fs::path& folder : excluded) {
    const fs::path rel = fs::weakly_canonical(folder, ec).lexically_relative(base);
    const std::string text = rel.generic_string();
    // Only a folder strictly inside the root can be watched by mistake.
    if (!text.empty() && text != "." && !text.starts_with("..")) excluded_.push_back(text);
  }
  if (!fd_.valid()) {
    // No inotify at all (the instances per user are used up): the same fallback as the limit.
    limitPending_ = true;
    return;
  }
  Rewatch();
}

fs::path FolderWatch::Full(const std::string& rel) const {
  // Names are bytes on disk; the relative paths keep them as they are.
  return rel.empty() ? root_ : root_ / rel;
}

bool FolderWatch::Excluded(const std::string& rel) const {
  return std::any_of(excluded_.begin(), excluded_.end(),
                     [&](const std::string& folder) { return Below(rel, folder); });
}

void FolderWatch::Rewatch() {
  if (fd_.valid() && !AddTree("")) GiveUp();
}

bool FolderWatch::AddOne(const std::string& rel) {
  const int wd = addWatch_(fd_.get(), Full(rel).c_str(), kMask);
  if (wd < 0) return errno != ENOSPC;  // a folder that vanished or cannot be read is skipped
  paths_[wd] = rel;
  return true;
}

bool FolderWatch::AddTree(const std::string& rel) {
  std::vector<std::string> todo{rel};
  while (!todo.empty()) {
    const std::string dir = std::move(todo.back());
    todo.pop_back();
    if (!AddOne(dir)) return false;
    std::error_code ec;
    for (fs::directory_iterator it(Full(dir), ec), end; !ec && it != end; it.increment(ec)) {
      if (it->symlink_status(ec).type() != fs::file_type::directory) continue;
      const std::string sub = Join(dir, it->path().filename().string());
      if (WatchablePath(sub) && !Excluded(sub)) todo.push_back(sub);
    }
  }
  return true;
}

void FolderWatch::DropTree(const std::string& rel) {
  for (auto it = paths_.begin(); it != paths_.end();) {
    if (Below(it->second, rel)) {
      ::inotify_rm_watch(fd_.get(), it->first);
      it = paths_.erase(it);
    } else {
      ++it;
    }
  }
}

void FolderWatch::GiveUp() {
  fd_.Reset();  // closing the descriptor gives every watch back at once
  paths_.clear();
  limitPending_ = true;
}

void FolderWatch::Note(std::string rel) {
  if (std::find(pending_.paths.begin(), pending_.paths.end(), rel) == pending_.paths.end())
    pending_.paths.push_back(std::move(rel));
}

WatchChanges FolderWatch::Drain() {
  alignas(inotify_event) char buffer[64 * 1024];
  while (fd_.valid()) {
    const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        // Events were lost, folders created meanwhile among them: everything may have changed.
        Note("");
        Rewatch();
        if (!fd_.valid()) break;
        continue;
      }
      const auto found = paths_.find(event->wd);
      if (found == paths_.end()) continue;  // a watch dropped a moment ago
      const std::string dir = found->second;
      if (event->mask & IN_IGNORED) {
        paths_.erase(found);
        continue;
      }
      if (event->len == 0) {
        // The watched folder itself went away. Its parent reports that for a subfolder; for the
        // sync folder, watching starts again once it exists (Rewatch).
        if (dir.empty() && (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF))) {
          Note("");
          DropTree("");
        }
        continue;
      }
      const std::string rel =
          Join(dir, std::string_view(event->name, ::strnlen(event->name, event->len)));
      if (!WatchablePath(rel) || Excluded(rel)) continue;
      Note(rel);
      if (!(event->mask & IN_ISDIR)) continue;
      if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
        if (!AddTree(rel)) {
          GiveUp();
          break;
        }
      } else if (event->mask & IN_MOVED_FROM) {
        DropTree(rel);
      }
    }
  }
  WatchChanges changes = std::move(pending_);
  pending_ = {};
  changes.limitReached = limitPending_;
  limitPending_ = false;
  return changes;
}

}  // namespace bsync
