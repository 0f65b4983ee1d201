#include "remote/remote_lists.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <system_error>
#include <vector>

#include "inventory/list_entry.h"
#include "inventory/list_ops.h"
#include "inventory/local_ops.h"
#include "platform/codepage.h"
#include "platform/datetime.h"
#include "platform/errors.h"
#include "remote/transfer_sessions.h"

namespace bsync {

namespace {

// Entries come from list archives that other clients wrote, so each one is checked before it
// names a remote path: an entry that would lead outside its base folder is skipped.

// Counts operations since the last re-login and logs in again after every n-th.
class ReloginCounter {
 public:
  ReloginCounter(FtpSession& ftp, int n, int count = 0, bool quitFirst = false)
      : ftp_(ftp), n_(n), count_(count), quitFirst_(quitFirst) {}
  void Done() {
    if (++count_ < n_) return;
    ftp_.Stop().ThrowIfStopped();
    if (quitFirst_) ftp_.Client().Logout();
    FtpRelogin(ftp_);
    count_ = 0;
  }
  int Count() const { return count_; }
  void SetCount(int count) { count_ = count; }

 private:
  FtpSession& ftp_;
  int n_;
  int count_;
  bool quitFirst_;
};

std::string Join(std::string_view base, std::string_view rel) {
  return std::string(base) + "/" + std::string(rel);
}

// Progress bar before the first entry of a transfer or delete list.
void StartProgress(Observer& observer, const TXArray& files) {
  observer.SetProgressMax(static_cast<int>(files.size()) - 1);
  observer.SetProgressPosition(-1);
}

void ShowEntry(Observer& observer, const std::string& prefix, std::string_view relPath,
               int width, size_t index) {
  observer.ShowStatus(prefix + Cp1252ToUtf8(ShortenName(relPath, width)));
  observer.SetProgressPosition(static_cast<int>(index));
}

// The entries of files whose flag is set, in the list's order.
TXArray Flagged(const TXArray& files, const std::vector<char>& flags) {
  TXArray picked;
  for (size_t i = 0; i < files.size(); ++i)
    if (flags[i]) picked.push_back(files[i]);
  return picked;
}

}  // namespace

std::optional<std::uint64_t> DownloadLimit(std::string_view sizeField) {
  try {
    const double listed = StrToFloat(sizeField) * 1024.0 * 1024.0;
    if (!(listed >= 0) || listed > 1e18) return std::nullopt;
    // A few kilobytes above the entry: far beyond what the entry's rounding could hide.
    return static_cast<std::uint64_t>(std::ceil(listed)) + 4096;
  } catch (const EConvertError&) {
    return std::nullopt;
  }
}

bool SizeMatchesEntry(std::uint64_t bytes, std::string_view sizeField) {
  // The entry holds megabytes in a text of at most 15 significant digits; the byte count is
  // written the same way and compared as text. A text from another writer that differs only in
  // its form is compared by value, to the precision such a text carries: its last digit is at
  // most 1e-14 (below 1) or 1e-13 of the value (from 1 up), far less than one byte (about 1e-6)
  // for any file below several terabytes.
  if (SizeToMbText(bytes) == sizeField) return true;
  try {
    const double listed = StrToFloat(sizeField);
    const double actual = static_cast<double>(bytes) / (1024.0 * 1024.0);
    return std::fabs(listed - actual) <= 1e-14 + 1e-13 * actual;
  } catch (const EConvertError&) {
    return false;
  }
}

bool HasListedSize(const std::filesystem::path& localBase, std::string_view entry) {
  const FileEntryFields f = SplitFileEntry(entry);
  const auto local = LocalPathOf(localBase, f.relPath);
  std::error_code ec;
  const auto bytes = local ? std::filesystem::file_size(*local, ec) : 0;
  return local && !ec && SizeMatchesEntry(bytes, f.size);
}

// The folder lists: the paths of one stretch between two re-logins go out together (where the
// server takes that), in list order, so a distant server costs one round trip per stretch. done
// learns each entry's outcome before the re-login that may end its stretch.
template <class Entries, class Apply, class Done>
void FolderList(FtpSession& ftp, std::string_view remoteBase, ReloginCounter& counter, int n,
                const Entries& entries, Apply apply, Done done) {
  std::vector<std::string> stretch;
  std::vector<std::string> names;
  auto send = [&] {
    const std::vector<bool> ok = apply(ftp, stretch);
    for (size_t i = 0; i < stretch.size(); ++i) {
      done(names[i], stretch[i], ok[i]);
      counter.Done();
    }
    stretch.clear();
    names.clear();
  };
  for (const std::string& dir : entries) {
    ftp.Stop().ThrowIfStopped();
    ftp.GetObserver().CountAction();
    if (!IsSafeRelativePath(dir)) continue;
    stretch.push_back(Join(remoteBase, dir));
    names.push_back(dir);
    if (counter.Count() + static_cast<int>(stretch.size()) >= n) send();
  }
  send();
}

TXArray FtpMkdList(FtpSession& ftp, std::string_view remoteBase, int n, const TXArray& dirs) {
  ReloginCounter counter(ftp, n, 0, true);
  TXArray made;
  // A folder counts as in place when made, or when the server shows a folder there; below a
  // folder that could not be made none is made either. Parents come before their folders.
  std::set<std::string, std::less<>> failed;
  FolderList(ftp, remoteBase, counter, n, dirs, FtpMkdFolders,
             [&](const std::string& dir, const std::string&, bool ok) {
               const std::string_view trimmed = std::string_view(dir).substr(0, dir.size() - 1);
               const size_t cut = trimmed.rfind('\\');
               if (cut != std::string_view::npos && failed.contains(trimmed.substr(0, cut + 1)))
                 ok = false;
               if (ok)
                 made.push_back(dir);
               else
                 failed.insert(dir);
             });
  return made;
}

TXArray FtpRmdList(FtpSession& ftp, std::string_view remoteBase, int n, const TXArray& dirs) {
  ReloginCounter counter(ftp, n);
  TXArray gone;
  struct Reversed {
    const TXArray& list;
    auto begin() const { return list.rbegin(); }
    auto end() const { return list.rend(); }
  };
  FolderList(ftp, remoteBase, counter, n, Reversed{dirs}, FtpRmdAll,
             [&](const std::string& dir, const std::string& path, bool removed) {
               // A path the server does not show as a folder is not there as one (it may hold
               // a file now).
               if (removed || !FtpFolderAt(ftp, path)) gone.insert(gone.begin(), dir);
             });
  return gone;
}

int FtpDeleteTree(FtpSession& ftp, std::string_view path, int n, int count) {
  std::vector<FtpListEntry> entries;
  bool listed = false;
  for (int attempt = 0; attempt < 6 && !listed; ++attempt) {
    ftp.Stop().ThrowIfStopped();
    listed = ftp.Client().List(RemotePath(path), entries);
  }
  if (!listed) AbortRun(ftp, kSessionBrokenText);
  Observer& observer = ftp.GetObserver();
  observer.CountAction();
  std::vector<std::string> folders, files;
  for (const FtpListEntry& entry : entries)
    (entry.isDir ? folders : files).push_back(Join(path, entry.name));

  ReloginCounter counter(ftp, n, count);
  for (const std::string& file : files) {
    FtpDelete(ftp, file);
    observer.CountAction();
    counter.Done();
  }
  for (const std::string& folder : folders) {
    int below = FtpDeleteTree(ftp, folder, n, counter.Count());
    counter.SetCount(below);
    FtpRmd(ftp, folder);
    observer.CountAction();
    counter.Done();
  }
  return counter.Count();
}

TXArray FtpUploadList(FtpSession& ftp, const std::filesystem::path& localBase,
                      std::string_view remoteBase, int n, const TXArray& files,
                      const StillListedVersion& unchanged,
                      std::vector<std::chrono::steady_clock::time_point>* storedAt) {
  Observer& observer = ftp.GetObserver();
  StartProgress(observer, files);
  double used = 0, limit = 0;
  // Without a readable quota report the server's 552 on STOR is the only limit.
  if (FtpQuota(ftp, used, limit) && SumSizes(files) > limit - used - 20)
    AbortRun(ftp, kNoSpaceText);
  // One result per entry, written by the session that stored it, and why a file that could not
  // be read was left out.
  std::vector<std::uint8_t> results(files.size(), kPutStored);
  std::vector<std::string> unreadable(files.size());
  if (storedAt) storedAt->assign(files.size(), {});
  ForEachEntry(
      ftp, files.size(), n,
      [&](size_t i) {
        observer.CountAction();
        ShowEntry(observer, "upload -> ", EntryPath(files[i]), 30, i);
      },
      [&](FtpSession& session, size_t i) {
        const FileEntryFields f = SplitFileEntry(files[i]);
        // Only the listed version goes up, byte for byte: a file saved again since, or while it
        // goes up (a growing log), is left for the next run, which sees its new version.
        if (unchanged && !unchanged(i)) {
          results[i] = kPutNotStored;
          return EntryStep::Skipped;
        }
        const auto bytes = unchanged ? MbTextToBytes(f.size) : std::nullopt;
        results[i] = FtpPutFile(session, localBase, remoteBase, f.relPath, bytes);
        const FtpClient& client = session.Client();
        if (results[i] == kPutNotStored && client.ResultCode() == -1 && client.LocalErrno() != 0)
          unreadable[i] = std::string("can not be read: ") + std::strerror(client.LocalErrno());
        if (results[i] == kPutStored && unchanged && !unchanged(i)) results[i] = kPutNotStored;
        if (results[i] == kPutStored && storedAt) (*storedAt)[i] = std::chrono::steady_clock::now();
        return results[i] == kPutServerFull ? EntryStep::EndList : EntryStep::Done;
      });
  TXArray notStored;
  for (size_t i = 0; i < files.size(); ++i) {
    if (results[i] == kPutServerFull) AbortRun(ftp, kNoSpaceText);
    if (results[i] == kPutNotStored) XArrAdd(notStored, files[i]);
    if (!unreadable[i].empty()) observer.LeftOut(DisplayPath(EntryPath(files[i])), unreadable[i]);
  }
  return notStored;
}

TXArray FtpDownloadList(FtpSession& ftp, const std::filesystem::path& localBase,
                        std::string_view remoteBase, int n, const TXArray& files,
                        const ArrivedHook& arrived) {
  Observer& observer = ftp.GetObserver();
  StartProgress(observer, files);
  const std::string remote = RemotePath(remoteBase);
  std::vector<char> complete(files.size(), 0);
  ForEachEntry(
      ftp, files.size(), n,
      [&](size_t i) {
        observer.CountAction();
        ShowEntry(observer, "download -> ", EntryPath(files[i]), 30, i);
      },
      [&](FtpSession& session, size_t i) {
        const std::optional<std::uint64_t> limit = DownloadLimit(SplitFileEntry(files[i]).size);
        const bool got = FtpGetFile(session, localBase, remote, EntryPath(files[i]), limit,
                                    TooLarge::FailsDownload);
        // More bytes than the entry names can never be the listed version: a server that sends
        // without end must not fill the disk. The file is fetched again by the next run.
        if (!got && session.Client().DownloadTooLarge())
          observer.LeftOut(DisplayPath(EntryPath(files[i])),
                           "the server sent more than its list entry names");
        // A file that cannot be written here (a full disk, a read-only folder) ends the run:
        // every later download would meet the same, and the run must not end as a success.
        const int err = session.Client().LocalErrno();
        if (!got && IsLocalWriteFailure(err))
          throw ELocalWriteError(LocalWriteErrorText(DisplayPath(EntryPath(files[i])), err));
        complete[i] = got && HasListedSize(localBase, files[i]) && (!arrived || arrived(i));
        return EntryStep::Done;
      });
  return Flagged(files, complete);
}

// The entries of a stretch that name a path inside their base folder; the others are skipped.
std::vector<EntryStep> SafeEntries(const TXArray& files, const std::vector<std::size_t>& indices,
                                   std::vector<std::size_t>& safe) {
  std::vector<EntryStep> steps(indices.size(), EntryStep::Skipped);
  for (std::size_t k = 0; k < indices.size(); ++k) {
    if (!IsSafeRelativePath(EntryPath(files[indices[k]]))) continue;
    steps[k] = EntryStep::Done;
    safe.push_back(indices[k]);
  }
  return steps;
}

TXArray FtpMoveList(FtpSession& ftp, std::string_view fromDir, std::string_view toDir, int n,
                    const TXArray& files) {
  std::vector<char> arrived(files.size(), 0);
  ForEachStretch(
      ftp, files.size(), n, [&](size_t) { ftp.GetObserver().CountAction(); },
      [&](FtpSession& session, const std::vector<std::size_t>& indices) {
        std::vector<std::size_t> safe;
        std::vector<EntryStep> steps = SafeEntries(files, indices, safe);
        std::vector<std::pair<std::string, std::string>> moves;
        for (std::size_t i : safe)
          moves.emplace_back(Join(fromDir, EntryPath(files[i])), Join(toDir, EntryPath(files[i])));
        // After the list's last stretch the transfer the caller announced may come next.
        const bool last = !indices.empty() && indices.back() + 1 == files.size();
        const std::vector<RenameResult> results =
            FtpRenameResults(session, moves, last && session.Client().TransferAheadHint());
        for (std::size_t k = 0; k < safe.size(); ++k) {
          const auto& [from, to] = moves[k];
          arrived[safe[k]] = results[k] == RenameResult::Done ||
                             (results[k] == RenameResult::Unsure &&
                              FtpFileState(session, from) == RemoteFileState::Absent &&
                              FtpFileState(session, to) == RemoteFileState::Present);
        }
        return steps;
      });
  return Flagged(files, arrived);
}

TXArray FtpDeleteList(FtpSession& ftp, std::string_view remoteBase, int n, const TXArray& files) {
  Observer& observer = ftp.GetObserver();
  StartProgress(observer, files);
  std::vector<char> deleted(files.size(), 0);
  ForEachStretch(
      ftp, files.size(), n,
      [&](size_t i) {
        observer.CountAction();
        ShowEntry(observer, "delete on space -> ", EntryPath(files[i]), 20, i);
      },
      [&](FtpSession& session, const std::vector<std::size_t>& indices) {
        std::vector<std::size_t> safe;
        std::vector<EntryStep> steps = SafeEntries(files, indices, safe);
        std::vector<std::string> paths;
        for (std::size_t i : safe) paths.push_back(Join(remoteBase, EntryPath(files[i])));
        const std::vector<bool> gone = FtpDeleteAll(session, paths);
        // A refused deletion of a file that is not there (any more) still leaves it deleted.
        for (std::size_t k = 0; k < safe.size(); ++k)
          deleted[safe[k]] =
              gone[k] || FtpFileState(session, paths[k]) == RemoteFileState::Absent;
        return steps;
      });
  return Flagged(files, deleted);
}

}  // namespace bsync
