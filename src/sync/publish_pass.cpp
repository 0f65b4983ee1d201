// The part of the upload pass that runs under the server lock: what this run publishes must be
// what the server holds, and only while the lock is still this run's.
//
//   list under the lock  -> deletions here carried out there -> folders and moves into "/files"
//     -> new list "/f.<cuid>dflsync" -> last lists "o.<cuid>dflsync" -> release
//
// Every step that the server refuses leaves the server's previous state in the list; a step
// that cannot be completed gives the lock back unchanged (or leaves it, when it is no longer
// this run's or the list it was taken with is not at hand) and ends the run, keeping
// "o.dflsync" as it was.
#include "inventory/last_lists.h"
#include "inventory/list_archive.h"
#include "inventory/list_entry.h"
#include "inventory/list_ops.h"
#include "inventory/local_ops.h"
#include "remote/remote_lists.h"
#include "sync/entry_record.h"
#include "sync/new_server_list.h"
#include "sync/pass_decisions.h"
#include "sync/server_lock.h"
#include "sync/server_removals.h"
#include "sync/sync_run.h"

namespace bsync {

void tsync::PublishUnderLock(LockContext& lock, bool firstSync, const TXArray& putDirs,
                             const TXArray& putFiles, const TXArray& failedFiles) {
  FtpSession& ftp = *ftp_;
  Observer& observer = ftp.GetObserver();  // the run's, which ends the run on a stop
  const int dirOps = config_.dirOpsPerSession;
  // The list must be the server's as it is now; an earlier copy would drop what others added.
  // A refused download is tried again a few times before the lock is left to the others.
  bool haveList = false;
  if (firstSync) {
    observer.ShowStatus("generating filelists");
    // With nothing staged, nothing moves or is deleted: the new list's upload comes next.
    TransferAhead ahead(ftp.Client(), putFiles.empty());
    haveList = DownloadHeldToken(lock);
  } else {
    haveList = DownloadHeldToken(lock);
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
  // The last lists with what this run (or an interrupted one) placed: a placed file is the
  // server's version, judged against the list found here like any recorded file.
  ReadLastLists();
  const TXArray serverDirsAtLock = serverDirs_;
  const TXArray deletedAtLock = DeletedElsewhere(localFiles_, lastFiles_, serverFiles_);

  // What no other client has put there meanwhile in the same or a newer version.
  const TXArray stagedFiles = EntriesNotIn(putFiles, failedFiles);
  TXArray missingFiles = FilesNewer(stagedFiles, serverFiles_, observer);
  XArrAddAll(missingFiles, SameSecondChanges(stagedFiles, serverFiles_, {}));
  // Folders are made for what is published, not for what another client deleted meanwhile.
  const TXArray missingDirs =
      ListMinus(ListMinus(putDirs, serverDirs_, observer),
                DirsDeletedElsewhere(putDirs, lastDirs_, serverDirs_, missingFiles), observer);
  const TXArray keepDirs = localDirs_;
  const TXArray keepFiles = localFiles_;

  // Local deletions are carried out on the server while the lock is still this run's, and
  // before anything is made there: a path whose kind changed here (a file that became a folder,
  // or the reverse) is free when the new one is made. What the server refuses to delete stays in
  // the list and in the last lists, so that the next run tries again instead of leaving it in
  // "/files" unlisted.
  const EntryRecord moved(settingsDir_ / kMovedFile);
  const ServerRemovals plan =
      PlanServerRemovals(firstSync, lastDirs_, lastFiles_, keepDirs, keepFiles, serverDirs_,
                         serverFiles_, settingsDir_ / kMovedFile, observer);
  const TXArray &goneDirs = plan.goneDirs, &goneAll = plan.goneAll, &goneFiles = plan.goneFiles,
                &goneHere = plan.goneHere, &strayFiles = plan.strayFiles,
                &strayDirs = plan.strayDirs;
  // What the list names, as opposed to what another client deleted too: only these are reported
  // as deleted on the server.
  const TXArray goneListed = EntriesNotIn(goneFiles, EntriesNotIn(goneFiles, serverFiles_));
  TXArray keptDirs, keptFiles, strayLeft = strayFiles, strayDirsLeft = strayDirs;
  const TXArray deletions = plan.Deletions(), removals = plan.Removals();
  if (!firstSync || !deletions.empty() || !removals.empty()) {
    // With nothing to delete, make or move, the new list's upload is the next command.
    const bool listNext = deletions.empty() && removals.empty() && missingDirs.empty() &&
                          missingFiles.empty();
    if (!LockStillOurs(lock, listNext)) AbortRun(ftp, LockLostMessage(lock));
    const TXArray deleted = FtpDeleteList(ftp, "/files", dirOps, deletions);
    const TXArray removed = FtpRmdList(ftp, "/files", dirOps, removals);
    keptFiles = EntriesNotIn(goneFiles, deleted);
    keptDirs = ListMinus(goneHere, removed, observer);
    strayLeft = EntriesNotIn(strayFiles, deleted);
    strayDirsLeft = ListMinus(strayDirs, removed, observer);
  }

  // Only what is in place on the server is published: a folder that could not be made, a file
  // whose rename failed, is left out. What goes into "/files" is recorded first, until a list
  // that names it is published.
  Step();
  moved.Add(missingDirs, missingFiles);
  const TXArray failedDirs =
      ListMinus(missingDirs, FtpMkdList(ftp, "/files", dirOps, missingDirs), observer);
  if (firstSync) observer.ShowStatus("start afterload procedures");
  TXArray movedFiles;
  {
    // The new list's upload most likely comes next: its passive command travels with the moves.
    TransferAhead ahead(ftp.Client(), true);
    movedFiles = FtpMoveList(ftp, remoteStage_, "/files", dirOps, missingFiles);
  }
  if (!firstSync) observer.ShowStatus("start afterload procedures");
  FtpDeleteList(ftp, remoteStage_, firstSync ? config_.transfersPerSession : dirOps,
                EntriesNotIn(stagedFiles, movedFiles));

  // Published are the local files that are on the server in this version: not refused, moved
  // in (or already there in the same or a newer version), and not deleted elsewhere. For any
  // other path the server's previous entry stays.
  TXArray notPublished = failedFiles;
  XArrAddAll(notPublished, EntriesNotIn(missingFiles, movedFiles));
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
    serverDirs_ = ListMinus(serverDirs_, ListMinus(goneDirs, keptDirs, observer), observer);
    serverFiles_ = FilesNewer(serverFiles_, EntriesNotIn(goneAll, keptFiles), observer);
  }

  // The future last lists: what this run agreed on with the server. A path it did not publish
  // (a refused upload or folder, a file deleted during the run) keeps the entry it had: dropped,
  // the next run would take the old version for one the user never had, or fetch it back.
  TXArray lastDirs = localDirs_, lastFiles = localFiles_;
  XArrAddAll(lastDirs, keptDirs);
  XArrAddAll(lastFiles, keptFiles);
  XArrAddAll(lastDirs, ListMinus(failedDirs, ListMinus(failedDirs, lastDirs_, observer), observer));
  XArrAddAll(lastFiles, EntriesNotIn(lastFiles_, EntriesNotIn(lastFiles_, notPublished)));

  // The new server lists: the published local state plus what the server has that this client
  // neither has nor deleted.
  const TXArray newFiles = MergeFileLists(publishedFiles, serverFiles_);
  TXArray newDirs = ListMinus(
      existDirs, DirsDeletedElsewhere(existDirs, lastDirs_, serverDirsAtLock, newFiles), observer);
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
  // Written once the list is on the server, before it is published: a run that ends between
  // the release and the replacement of the last lists leaves them for the next run, which takes
  // them when the release went through (SettleEndedRun).
  Step();
  WriteListArchive(settingsDir_ / ("o." + cuid_ + "dflsync"), lastDirs, lastFiles);
  switch (ReleaseServerLock(lock)) {
    case ReleaseResult::Published:
      // The list names what this run put into "/files"; what an earlier run left there and
      // could not be taken out yet stays recorded.
      moved.Drop();
      moved.Add(strayDirsLeft, strayLeft);
      // Only now are the uploads and the deletions everyone's.
      for (const auto& e : EntriesNotIn(movedFiles, deletedAtLock))
        observer.Changed(ChangeKind::Uploaded, DisplayPath(EntryPath(e)));
      for (const auto& e : EntriesNotIn(goneListed, keptFiles))
        observer.Changed(ChangeKind::DeletedOnServer, DisplayPath(EntryPath(e)));
      break;
    case ReleaseResult::LockLost:
      AbortRun(ftp, LockLostMessage(lock));
    case ReleaseResult::Failed:
      AbortRun(ftp, kListNotPublished);
  }
}

}  // namespace bsync
