/*
 * Opens folders below a root one component at a time with openat and O_NOFOLLOW, so no link below
 * the root is followed, and moves files into such folders. A relative path is split on both slash
 * kinds, and each component is converted from CP1252 to UTF-8. OpenParentBelow yields the parent
 * folder as a descriptor together with the final name, which is the BelowRoot that the moves take.
 * A move renames the file, or across file systems copies, flushes and renames it. It flushes the
 * target folder at once, or hands it to FolderFlushes so that each folder is flushed once later.
 */
#include "inventory/below_root.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cerrno>
#include <vector>

#include "inventory/list_entry.h"
#include "platform/codepage.h"

namespace bsync {
namespace {

// The components of a safe relative path, on-disk names (UTF-8).
std::optional<std::vector<std::string>> Components(std::string_view relPath) {
  // Empty parts from doubled or trailing separators are dropped; for example, "a//b/" gives "a"
  // and "b".
  if (!IsSafeRelativePath(relPath)) return std::nullopt;
  std::vector<std::string> parts;
  std::string part;
  for (const char ch : relPath) {
    if (ch == '\\' || ch == '/') {
      if (!part.empty()) parts.push_back(Cp1252ToUtf8(part));
      part.clear();
    } else {
      part += ch;
    }
  }
  if (!part.empty()) parts.push_back(Cp1252ToUtf8(part));
  return parts;
}

UniqueFd OpenRoot(const std::filesystem::path& root) {
  return UniqueFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Opens the folder name in dir without following a link; makes it first when asked.
UniqueFd OpenChild(int dir, const std::string& name, bool create) {
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(dir, name.c_str(), flags);
  // Only a missing folder is created. If mkdir finds the folder already made by someone else
  // (EEXIST), that folder is still opened.
  if (fd < 0 && errno == ENOENT && create) {
    if (::mkdirat(dir, name.c_str(), 0777) == 0 || errno == EEXIST)
      fd = ::openat(dir, name.c_str(), flags);
  }
  return UniqueFd(fd);
}

// Opens the first count components below root.
std::optional<UniqueFd> Walk(const std::filesystem::path& root,
                             const std::vector<std::string>& parts, size_t count, bool create) {
  UniqueFd dir = OpenRoot(root);
  if (!dir.valid()) return std::nullopt;
  for (size_t i = 0; i < count; ++i) {
    UniqueFd next = OpenChild(dir.get(), parts[i], create);
    // A component that is missing, is not a folder or is a link ends the walk with nothing.
    if (!next.valid()) return std::nullopt;
    dir = std::move(next);
  }
  return dir;
}

bool SyncFd(int fd) { return ::fsync(fd) == 0; }

// Copies source to a temporary file in target.dir, flushes it and renames it into place.
// rename, or with noReplace one that fails when the target exists.
int RenameAt(int fromDir, const char* from, int toDir, const char* to, bool noReplace) {
  // With noReplace, an existing target makes the rename fail instead of being overwritten.
  return noReplace ? ::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE)
                   : ::renameat(fromDir, from, toDir, to);
}

bool CopyIntoDir(const std::filesystem::path& source, const BelowRoot& target, bool noReplace) {
  static std::atomic<unsigned> counter{0};
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return false;
  // The process id and a per-call counter keep temporary names apart, and O_EXCL refuses any name
  // that exists already.
  const std::string temp =
      ".bsync-move-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  UniqueFd out(::openat(target.dir.get(), temp.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!out.valid()) return false;
  char buffer[65536];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    // Interrupted reads and writes are retried, and a short write continues where it stopped.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    for (ssize_t done = 0; ok && done < n;) {
      const ssize_t w = ::write(out.get(), buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) ok = false;
      else done += w;
    }
    if (!ok) break;
  }
  // The copy takes the source's times, which the caller set before the move.
  struct stat st {};
  if (ok && ::fstat(in.get(), &st) == 0) {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out.get(), times);
  }
  ok = ok && SyncFd(out.get());
  // errno is saved before out.Reset(), whose close could change it.
  int err = ok ? 0 : errno;
  out.Reset();
  if (!ok || RenameAt(target.dir.get(), temp.c_str(), target.dir.get(), target.name.c_str(),
                      noReplace) != 0) {
    if (err == 0) err = errno;
    ::unlinkat(target.dir.get(), temp.c_str(), 0);
    errno = err;  // why it failed, for the caller (a full disk ends the run)
    return false;
  }
  ::unlink(source.c_str());
  return true;
}

// The move of MoveIntoDir up to the folder's flush; with flushData the file's data reach the
// disk before the rename.
bool MoveFile(const std::filesystem::path& source, const BelowRoot& target, bool flushData,
              bool noReplace) {
  struct stat st {};
  // Folders are never moved. Because lstat does not follow links, a link is judged as the link
  // itself.
  if (::lstat(source.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  if (flushData && S_ISREG(st.st_mode) && !SyncPath(source)) return false;
  if (RenameAt(AT_FDCWD, source.c_str(), target.dir.get(), target.name.c_str(), noReplace) != 0) {
    // Only a cross-device rename (EXDEV) falls back to the copy; any other rename error fails the
    // move.
    if (errno != EXDEV || !CopyIntoDir(source, target, noReplace)) return false;
  }
  return true;
}

}  // namespace

std::optional<BelowRoot> OpenParentBelow(const std::filesystem::path& root,
                                         std::string_view relPath, bool create) {
  const auto parts = Components(relPath);
  if (!parts || parts->empty()) return std::nullopt;
  // For example, "a/b/c" walks a and b and keeps "c" as the name.
  auto dir = Walk(root, *parts, parts->size() - 1, create);
  if (!dir) return std::nullopt;
  return BelowRoot{std::move(*dir), parts->back()};
}

std::optional<UniqueFd> OpenDirBelow(const std::filesystem::path& root, std::string_view relPath,
                                     bool create) {
  const auto parts = Components(relPath);
  if (!parts) return std::nullopt;
  // With no components, Walk opens no child and returns the root itself.
  return Walk(root, *parts, parts->size(), create);
}

bool SyncPath(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return fd.valid() && SyncFd(fd.get());
}

bool SyncDir(int dirFd) { return SyncFd(dirFd); }

void FolderFlushes::Add(int dirFd) {
  struct stat st {};
  if (::fstat(dirFd, &st) != 0) {
    SyncDir(dirFd);
    return;
  }
  // Folders are keyed by device and inode, so two descriptors of the same folder are flushed only
  // once.
  const std::pair<dev_t, ino_t> key{st.st_dev, st.st_ino};
  if (folders_.count(key) != 0) return;
  UniqueFd held(::fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
  if (!held.valid()) {
    SyncDir(dirFd);
    return;
  }
  folders_.emplace(key, std::move(held));
}

bool FolderFlushes::FlushAll() {
  bool ok = true;
  // Every folder is flushed even after a failure. The result is false if any flush failed, and the
  // set is emptied either way.
  for (const auto& [key, fd] : folders_) ok = SyncDir(fd.get()) && ok;
  folders_.clear();
  return ok;
}

bool MoveIntoDir(const std::filesystem::path& source, const BelowRoot& target, bool flush,
                 bool noReplace) {
  if (!MoveFile(source, target, flush, noReplace)) return false;
  if (flush) SyncDir(target.dir.get());
  return true;
}

bool MoveIntoDir(const std::filesystem::path& source, const BelowRoot& target,
                 FolderFlushes& folders, bool noReplace, bool flushData) {
  if (!MoveFile(source, target, flushData, noReplace)) return false;
  folders.Add(target.dir.get());
  return true;
}

std::filesystem::path PathOf(const BelowRoot& at) {
  // The path goes through the process's descriptor link, so it works only while at.dir stays open.
  return std::filesystem::path("/proc/self/fd") / std::to_string(at.dir.get()) / at.name;
}

bool ExistsAt(const BelowRoot& at) {
  struct stat st {};
  // A link at the name counts as existing, because it is not followed.
  return ::fstatat(at.dir.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace bsync
