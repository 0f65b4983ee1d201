// Carries a run's decisions out in the sync folder so that no version of a user's file is lost:
//
//   download replaces a file   the replaced version goes to the trash; one equal in content is
//                              dropped; one changed locally since the last run (both sides
//                              changed, or a restored older copy) stays as a conflict copy
//   file changed since scan    left in place (this or the next run uploads it); the download
//                              is kept beside it as a conflict copy
//   deletion                   the file goes to the trash, unless it changed since the scan
//
// Conflict copies are never made of a conflict copy: its replaced version goes to the trash.
// Every operation stays below the sync folder without following a link (below_root.h).
// Each change is told to the observer once it took effect, each file that could not be written
// is told as left out and collected (ReportTo).
// Runs on the run's thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "inventory/xarray.h"
#include "platform/datetime.h"
#include "platform/observer.h"
#include "inventory/below_root.h"
#include "platform/stop_token.h"
#include "sync/trash.h"

namespace bsync {

class LocalApply {
 public:
  // scanned: the scan the decisions were made on; last: the last lists (empty on a first sync).
  // Both must outlive the object.
  LocalApply(std::filesystem::path syncDir, std::filesystem::path stage, const Trash& trash,
             const TXArray& scanned, const TXArray& last, TDateTime now, std::string computer,
             const StopToken& stop);

  // Gives a file just downloaded into stage its entry's times and flushes its data, so that
  // placing it needs neither (StagedFlusher does it while the transfers go on). Touches that file
  // alone; any thread. False when either failed. Throws EConvertError on a time that does not
  // parse.
  static bool PrepareStagedDownload(const std::filesystem::path& stage, const std::string& entry);
  // The staged files of the following calls went through PrepareStagedDownload.
  void SetStagedPrepared(bool prepared) { stagedPrepared_ = prepared; }

  // Tells observer each change (Observer::Changed) and each file that could not be written
  // (Observer::LeftOut), and adds the latter to failures as "path: reason" (UTF-8, "/"). Both
  // must outlive the object. Without it nothing is told.
  void ReportTo(Observer& observer, std::vector<std::string>& failures) {
    observer_ = &observer;
    failures_ = &failures;
  }

  // Moves each downloaded file from the stage to its place with the entry's times. Returns the
  // entries that took their place; every file placed is on disk when it returns or throws.
  // Throws EConvertError on a time that does not parse.
  TXArray PlaceDownloads(const TXArray& fetched);

  // Downloaded server versions that lost against a newer local file: each one that differs from
  // the local file is kept beside it as a conflict copy; the others are dropped.
  void KeepServerVersions(const TXArray& fetched);

  // Moves each file another client deleted into the trash; returns the entries moved.
  TXArray DeleteFiles(const TXArray& drop);

  // Renames each file or folder (relative paths, list text) to a conflict copy's name in its
  // folder, so that the server's version of the other kind can take the path. Returns the paths
  // moved aside. A folder moved aside is told as one conflict copy.
  std::vector<std::string> KeepAside(const std::vector<std::string>& paths);

 private:
  struct Target;
  std::optional<Target> FreeConflictCopy(const Target& target) const;
  bool KeepAsConflictCopy(const std::filesystem::path& source, const Target& at,
                          FolderFlushes& folders);
  // Renames the local file or folder at target to a free conflict-copy name beside it.
  bool RenameAside(const Target& target, FolderFlushes& folders);
  const std::string* ScannedEntry(std::string_view relPath) const;
  void Tell(ChangeKind kind, std::string_view relPath) const;
  // A file that could not be written; err is the errno of the failed call.
  void Fail(std::string_view relPath, std::string_view what, int err) const;

  std::filesystem::path syncDir_, stage_;
  const Trash& trash_;
  std::unordered_map<std::string_view, const std::string*> scanned_;  // by path
  std::unordered_map<std::string_view, const std::string*> last_;     // by path
  TDateTime now_;
  bool stagedPrepared_ = false;
  std::string computer_;
  const StopToken& stop_;
  Observer* observer_ = nullptr;
  std::vector<std::string>* failures_ = nullptr;
};

}  // namespace bsync
