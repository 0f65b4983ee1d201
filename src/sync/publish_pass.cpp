// The part of the upload pass that runs under the server lock: what this run publishes must be
// what the server holds, and only while the lock is still this run's.
//
//   list under the lock  -> moves into "/files" -> deletions here carried out there
//     -> last lists "o.<cuid>dflsync" -> new list "/f.<cuid>dflsync" -> release
//
// Every step that the server refuses leaves the server's previous state in the list; a step
// that cannot be completed gives the lock back unchanged (or leaves it, when it is no longer
// this run's) and ends the run, keeping "o.dflsync" as it was.
#include "inventory/list_archive.h"
#include "inventory/list_entry.h"
#include "inventory/list_ops.h"
#include "inventory/local_ops.h"
#include "remote/remote_lists.h"
#include "sync/new_server_list.h"
#include "sync/pass_decisions.h"
#include "sync/sync_run.h"

namespace bsync {

void tsync::PublishUnderLock(LockContext& lock, bool firstSync, const TXArray& putDirs,
                             const TXArray& putFiles, const TXArray& failedFiles) {
  FtpSession& ftp = *ftp_;
  Observer& observer = ftp.GetObserver();  // the run's, which ends the run on a stop
  const int dirOps = config_.dirOpsPerSession;
  // The list must be the server's as it is now; an earlier copy would drop what others added.
  // A refused download is tried again a few times before the lock goes back unchanged.
  const auto getList = [&] {
    for (int attempt = 0; attempt < 3; ++attempt)
      if (FtpGetFile(ftp, settingsDir_, "", "f.dflsyncback")) return true;
    return false;
  };
  bool haveList = false;
  if (firstSync) {
    observer.ShowStatus("generating filelists");
    // With nothing staged, nothing moves or is deleted: the new list's upload comes next.
    TransferAhead ahead(ftp.Client(), putFiles.empty());
    haveList = getList();
  } else {
    haveList = getList();
    observer.ShowStatus("generating filelists");
  }
  if (!haveList) {
    GiveBackServerLock(lock);
    AbortRun(ftp, kListNotDownloaded);
  }
  try {
    ReadServerLists(settingsDir_ / "f.dflsyncback");
  } catch (const std::exception&) {
    GiveBackServerLock(lock);  // a corrupt list stays as it is; the run ends
    throw;
  }
  const TXArray serverDirsAtLock = serverDirs_;
  const TXArray deletedAtLock =
      firstSync ? TXArray{} : DeletedElsewhere(localFiles_, lastFiles_, serverFiles_);

  // What no other client has put there meanwhile in the same or a newer version.
  const TXArray stagedFiles = EntriesNotIn(putFiles, failedFiles);
  const TXArray missingFiles = FilesNewer(stagedFiles, serverFiles_, observer);
  // Folders are made for what is published, not for what another client deleted meanwhile.
  const TXArray missingDirs = ListMinus(
      ListMinus(putDirs, serverDirs_, observer),
      firstSync ? TXArray{} : DirsDeletedElsewhere(putDirs, lastDirs_, serverDirs_, missingFiles),
      observer);
  // Only what is in place on the server is published: a folder that could not be made, a file
  // whose rename failed, is left out (and out of the last lists, so the next run tries again).
  const TXArray failedDirs =
      ListMinus(missingDirs, FtpMkdList(ftp, "/files", dirOps, missingDirs), observer);
  if (firstSync) observer.ShowStatus("start afterload procedures");
  const TXArray movedFiles = FtpMoveList(ftp, remoteStage_, "/files", dirOps, missingFiles);
  if (!firstSync) observer.ShowStatus("start afterload procedures");
  FtpDeleteList(ftp, remoteStage_, firstSync ? config_.transfersPerSession : dirOps,
                EntriesNotIn(stagedFiles, movedFiles));

  // Published are the local files that are on the server in this version: not refused, moved
  // in (or already there in the same or a newer version), and not deleted elsewhere. For any
  // other path the server's previous entry stays.
  TXArray notPublished = failedFiles;
  XArrAddAll(notPublished, EntriesNotIn(missingFiles, movedFiles));
  const TXArray keepDirs = localDirs_;
  const TXArray keepFiles = localFiles_;
  localFiles_ = EntriesNotIn(localFiles_, notPublished);
  localDirs_ = ListMinus(localDirs_, failedDirs, observer);
  const TXArray publishedFiles = EntriesNotIn(localFiles_, deletedAtLock);
  Step();
  const TXArray existDirs = FilterExistingDirs(syncDir_, localDirs_);
  const TXArray vanishedDirs = ListMinus(localDirs_, existDirs, observer);
  // A vanished folder the server keeps (another client put something into it) stays listed.
  TXArray keptVanished;
  const auto removeVanished = [&] {
    keptVanished =
        ListMinus(vanishedDirs, FtpRmdList(ftp, "/files", dirOps, vanishedDirs), observer);
  };
  if (firstSync) {
    removeVanished();
    serverDirs_ = ListMinus(serverDirs_, keepDirs, observer);
  } else {
    serverDirs_ = ListMinus(serverDirs_, keepDirs, observer);
    removeVanished();
  }

  // Local deletions are carried out on the server while the lock is still this run's. What the
  // server refuses to delete stays in the list and in the last lists, so that the next run
  // tries again instead of leaving it in "/files" unlisted.
  TXArray lastDirs = localDirs_, lastFiles = localFiles_;
  if (!firstSync) {
    ReadLastLists();
    const TXArray goneDirs = ListMinus(lastDirs_, keepDirs, observer);
    // Deleted here: the path is gone from the scan. A server copy newer than the deleted version
    // stays, in the list and in "/files".
    const TXArray goneAll = PathsGone(lastFiles_, keepFiles);
    const TXArray goneFiles = ServerDeletions(goneAll, serverFiles_);
    // Without deletions the new list's upload is the next command.
    if (!LockStillOurs(lock, goneFiles.empty() && goneDirs.empty())) AbortRun(ftp, kLockLost);
    const TXArray keptFiles =
        EntriesNotIn(goneFiles, FtpDeleteList(ftp, "/files", dirOps, goneFiles));
    const TXArray keptDirs =
        ListMinus(goneDirs, FtpRmdList(ftp, "/files", dirOps, goneDirs), observer);
    serverDirs_ = ListMinus(serverDirs_, ListMinus(goneDirs, keptDirs, observer), observer);
    serverFiles_ = FilesNewer(serverFiles_, EntriesNotIn(goneAll, keptFiles), observer);
    XArrAddAll(lastDirs, keptDirs);
    XArrAddAll(lastFiles, keptFiles);
  }
  // The future last lists. What was not published stays out of them: recorded there, the next
  // run would take the file for one that another client deleted, and delete it locally.
  Step();
  WriteListArchive(settingsDir_ / ("o." + cuid_ + "dflsync"), lastDirs, lastFiles);

  // The new server lists: the published local state plus what the server has that this client
  // neither has nor deleted.
  const TXArray newFiles = MergeFileLists(publishedFiles, serverFiles_);
  TXArray newDirs =
      ListMinus(existDirs,
                firstSync ? TXArray{}
                          : DirsDeletedElsewhere(existDirs, lastDirs_, serverDirsAtLock, newFiles),
                observer);
  XArrAddAll(newDirs, keptVanished);
  XArrAddAll(newDirs, serverDirs_);
  const std::string newArchive = "f." + cuid_ + "dflsync";
  Step();
  WriteListArchive(settingsDir_ / newArchive, newDirs, newFiles);
  // Only the list stored just now may be published, never one an interrupted run left.
  const auto putList = [&] {
    for (int attempt = 0; attempt < 3; ++attempt)
      if (FtpPutFile(ftp, settingsDir_, "", newArchive) == kPutStored) return true;
    return false;
  };
  if (!putList()) {
    GiveBackServerLock(lock);
    AbortRun(ftp, kListNotPublished);
  }
  switch (ReleaseServerLock(lock)) {
    case ReleaseResult::Published:
      break;
    case ReleaseResult::LockLost:
      AbortRun(ftp, kLockLost);
    case ReleaseResult::Failed:
      AbortRun(ftp, kListNotPublished);
  }
}

}  // namespace bsync
