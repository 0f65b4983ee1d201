#include "sync/local_apply.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "inventory/below_root.h"
#include "inventory/list_entry.h"
#include "inventory/local_ops.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/file_times.h"
#include "sync/conflict_copy.h"
#include "sync/pass_decisions.h"

namespace bsync {
namespace fs = std::filesystem;

struct LocalApply::Target {
  std::string relPath;  // list text
  BelowRoot at;
};

namespace {

// The file at `at` as the scan would describe it ("x;;modified;size;"), nullopt when absent.
// A link to a file is described as that file, as the scan does.
std::optional<std::string> CurrentEntry(const BelowRoot& at) {
  struct statx sx {};
  if (::statx(at.dir.get(), at.name.c_str(), AT_STATX_SYNC_AS_STAT, STATX_TYPE | STATX_SIZE | STATX_MTIME,
              &sx) != 0)
    return std::nullopt;
  if (S_ISDIR(sx.stx_mode)) return std::string("<folder>");
  return MakeFileEntry("x", 0, UtcToLocal(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec), sx.stx_size);
}

bool IsFolder(const BelowRoot& at) {
  struct stat st {};
  return ::fstatat(at.dir.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(st.st_mode);
}

bool SameContent(const fs::path& a, const BelowRoot& b) {
  UniqueFd fa(::open(a.c_str(), O_RDONLY | O_CLOEXEC));
  UniqueFd fb(::openat(b.dir.get(), b.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fa.valid() || !fb.valid()) return false;
  struct stat sa {}, sb {};
  if (::fstat(fa.get(), &sa) != 0 || ::fstat(fb.get(), &sb) != 0 || sa.st_size != sb.st_size)
    return false;
  char ba[65536], bb[65536];
  for (;;) {
    const ssize_t na = ::read(fa.get(), ba, sizeof ba);
    if (na < 0) return false;
    if (na == 0) return true;
    ssize_t nb = 0;
    while (nb < na) {
      const ssize_t n = ::read(fb.get(), bb + nb, static_cast<size_t>(na - nb));
      if (n <= 0) return false;
      nb += n;
    }
    if (std::memcmp(ba, bb, static_cast<size_t>(na)) != 0) return false;
  }
}

// After a failed placement: a full disk, a read-only or forbidden folder ends the run (err as
// the failing call left errno), as every later file would meet the same; anything else only this
// file, which the next run tries again.
void ThrowOnLocalWriteFailure(std::string_view relPath, int err) {
  if (IsLocalWriteFailure(err))
    throw ELocalWriteError(LocalWriteErrorText(DisplayPath(relPath), err));
}

// The last component of a list path, as a name on disk.
std::string DiskName(std::string_view relPath) {
  const size_t sep = relPath.find_last_of("\\/");
  return Cp1252ToUtf8(sep == std::string_view::npos ? relPath : relPath.substr(sep + 1));
}

}  // namespace

LocalApply::LocalApply(fs::path syncDir, fs::path stage, const Trash& trash, const TXArray& scanned,
                       const TXArray& last, TDateTime now, std::string computer,
                       const StopToken& stop)
    : syncDir_(std::move(syncDir)),
      stage_(std::move(stage)),
      trash_(trash),

      now_(now),
      computer_(std::move(computer)),
      stop_(stop) {
  scanned_.reserve(scanned.size());
  for (const auto& e : scanned) scanned_.emplace(EntryPath(e), &e);
  last_.reserve(last.size());
  for (const auto& e : last) last_.emplace(EntryPath(e), &e);
}

const std::string* LocalApply::ScannedEntry(std::string_view relPath) const {
  const auto it = scanned_.find(relPath);
  return it == scanned_.end() ? nullptr : it->second;
}

void LocalApply::Tell(ChangeKind kind, std::string_view relPath) const {
  if (observer_) observer_->Changed(kind, DisplayPath(relPath));
}

void LocalApply::Fail(std::string_view relPath, std::string_view what, int err) const {
  if (!observer_) return;
  std::string reason(what);
  if (err != 0) reason += std::string(": ") + std::strerror(err);
  const std::string path = DisplayPath(relPath);
  observer_->LeftOut(path, reason);
  failures_->push_back(path + ": " + reason);
}

// The first free conflict-copy name of target's path, in its folder.
std::optional<LocalApply::Target> LocalApply::FreeConflictCopy(const Target& target) const {
  for (int n = 1; n < 1000; ++n) {
    std::string relPath = ConflictCopyPath(target.relPath, now_, computer_, n);
    BelowRoot copy{UniqueFd(::dup(target.at.dir.get())), DiskName(relPath)};
    if (!copy.dir.valid()) return std::nullopt;
    if (!ExistsAt(copy)) return Target{std::move(relPath), std::move(copy)};
  }
  return std::nullopt;
}

bool LocalApply::KeepAsConflictCopy(const fs::path& source, const Target& target,
                                    FolderFlushes& folders) {
  const auto copy = FreeConflictCopy(target);
  if (!copy || !MoveIntoDir(source, copy->at, folders, true, !stagedPrepared_)) return false;
  Tell(ChangeKind::ConflictCopy, copy->relPath);
  return true;
}

// Renamed within its folder, so nothing is copied.
bool LocalApply::RenameAside(const Target& target, FolderFlushes& folders) {
  const auto copy = FreeConflictCopy(target);
  if (!copy || ::renameat2(target.at.dir.get(), target.at.name.c_str(), copy->at.dir.get(),
                           copy->at.name.c_str(), RENAME_NOREPLACE) != 0)
    return false;
  folders.Add(target.at.dir.get());
  Tell(ChangeKind::ConflictCopy, copy->relPath);
  return true;
}

bool LocalApply::PrepareStagedDownload(const fs::path& stage, const std::string& entry) {
  const FileEntryFields f = SplitFileEntry(entry);
  const auto staged = LocalPathOf(stage, f.relPath);
  return staged && SetFileTimes(*staged, StrToDateTime(f.created), StrToDateTime(f.modified)) &&
         SyncPath(*staged);
}

// Each placed file's data reach the disk before its rename; its folder is flushed once for the
// whole call, before it returns (or throws), as the last lists written next rely on the placed
// files. A conflict copy of a download is placed the same way: a new name, its data flushed
// before the rename, its folder flushed before the call ends. The local version renamed to a
// conflict copy stays in its folder, whose one flush covers that rename too. A version taken to
// the trash keeps the trash's own flushing.
TXArray LocalApply::PlaceDownloads(const TXArray& fetched) {
  TXArray placed;
  FolderFlushes folders;
  for (const auto& entry : fetched) {
    stop_.ThrowIfStopped();
    const FileEntryFields f = SplitFileEntry(entry);
    const auto staged = LocalPathOf(stage_, f.relPath);
    if (!staged) continue;
    // The entry's times go with the file and reach the disk with its data.
    if (!stagedPrepared_)
      SetFileTimes(*staged, StrToDateTime(f.created), StrToDateTime(f.modified));
    auto at = OpenParentBelow(syncDir_, f.relPath, true);
    if (!at) ThrowOnLocalWriteFailure(f.relPath, errno);
    if (!at || IsFolder(*at)) {
      ::unlink(staged->c_str());  // no place for it below the sync folder; the next run tries again
      continue;
    }
    Target target{f.relPath, std::move(*at)};
    const auto place = [&] {
      if (MoveIntoDir(*staged, target.at, folders, false, !stagedPrepared_)) {
        placed.push_back(entry);
        Tell(ChangeKind::Downloaded, f.relPath);
        return;
      }
      const int err = errno;
      ThrowOnLocalWriteFailure(f.relPath, err);
      Fail(f.relPath, "the server's version could not be placed", err);
    };
    if (!ExistsAt(target.at)) {
      place();
      continue;
    }
    const std::string* seen = ScannedEntry(f.relPath);
    const auto current = CurrentEntry(target.at);
    if (!seen || !current || !SameVersion(*current, *seen)) {
      // Saved again since the scan: that save stays, the download goes beside it.
      if (!KeepAsConflictCopy(*staged, target, folders))
        Fail(f.relPath, "the server's version could not be kept as a conflict copy", errno);
      continue;
    }
    if (!SameContent(*staged, target.at)) {
      const auto recorded = last_.find(f.relPath);
      const bool changedHere = recorded == last_.end() || !SameVersion(*seen, *recorded->second);
      const bool keepBeside = changedHere && !IsConflictCopy(f.relPath);
      // Changed here too (or an older copy put back): the local version stays as a conflict
      // copy; otherwise it goes to the trash.
      const bool kept = keepBeside ? RenameAside(target, folders)
                                   : trash_.Take(target.at, f.relPath, now_);
      if (!kept) {
        const int err = errno;
        ThrowOnLocalWriteFailure(f.relPath, err);
        Fail(f.relPath,
             keepBeside ? "the local version could not be kept as a conflict copy"
                        : "the local version could not be moved to the trash",
             err);
        ::unlink(staged->c_str());  // the local version could not be kept: leave it in place
        continue;
      }
      if (!keepBeside) Tell(ChangeKind::MovedToTrash, f.relPath);
    }
    place();
  }
  folders.FlushAll();
  return placed;
}

// The conflict copies' folders are flushed once for the whole call, as in PlaceDownloads.
void LocalApply::KeepServerVersions(const TXArray& fetched) {
  FolderFlushes folders;
  for (const auto& entry : fetched) {
    stop_.ThrowIfStopped();
    const FileEntryFields f = SplitFileEntry(entry);
    const auto staged = LocalPathOf(stage_, f.relPath);
    if (!staged) continue;
    auto at = OpenParentBelow(syncDir_, f.relPath, true);
    if (!at || SameContent(*staged, *at)) {
      ::unlink(staged->c_str());
      continue;
    }
    if (!stagedPrepared_)
      SetFileTimes(*staged, StrToDateTime(f.created), StrToDateTime(f.modified));
    if (!KeepAsConflictCopy(*staged, Target{f.relPath, std::move(*at)}, folders)) {
      Fail(f.relPath, "the server's version could not be kept as a conflict copy", errno);
      ::unlink(staged->c_str());
    }
  }
  folders.FlushAll();
}

TXArray LocalApply::DeleteFiles(const TXArray& drop) {
  TXArray deleted;
  for (const auto& entry : drop) {
    stop_.ThrowIfStopped();
    const auto at = OpenParentBelow(syncDir_, EntryPath(entry), false);
    if (!at) continue;
    // Changed since the scan: the user saved it again; it stays and is uploaded.
    const auto current = CurrentEntry(*at);
    if (!current || !SameVersion(*current, entry)) continue;
    if (trash_.Take(*at, EntryPath(entry), now_)) {
      deleted.push_back(entry);
      Tell(ChangeKind::DeletedHere, EntryPath(entry));
    } else {
      Fail(EntryPath(entry), "could not be moved to the trash", errno);
    }
  }
  return deleted;
}

std::vector<std::string> LocalApply::KeepAside(const std::vector<std::string>& paths) {
  std::vector<std::string> moved;
  FolderFlushes folders;
  for (const std::string& path : paths) {
    stop_.ThrowIfStopped();
    auto at = OpenParentBelow(syncDir_, path, false);
    if (!at || !ExistsAt(*at)) continue;
    const Target target{path, std::move(*at)};
    if (!RenameAside(target, folders)) {
      Fail(path, "could not be moved aside as a conflict copy", errno);
      continue;
    }
    moved.push_back(path);
  }
  folders.FlushAll();
  return moved;
}

}  // namespace bsync
