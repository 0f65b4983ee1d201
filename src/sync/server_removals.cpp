#include "sync/server_removals.h"

#include "inventory/list_ops.h"
#include "sync/entry_record.h"
#include "sync/new_server_list.h"
#include "sync/pass_decisions.h"

namespace bsync {

TXArray ServerRemovals::Deletions() const {
  TXArray all = goneFiles;
  XArrAddAll(all, strayFiles);
  return all;
}

TXArray ServerRemovals::Removals() const {
  TXArray all = goneHere;
  XArrAddAll(all, strayDirs);
  return all;
}

ServerRemovals PlanServerRemovals(bool firstSync, const TXArray& lastDirs, const TXArray& lastFiles,
                                  const TXArray& localDirs, const TXArray& localFiles,
                                  const TXArray& serverDirs, const TXArray& serverFiles,
                                  const std::filesystem::path& movedRecord, Observer& observer) {
  ServerRemovals plan;
  if (!firstSync) {
    plan.goneDirs = ListMinus(lastDirs, localDirs, observer);
    // Deleted here: the path is gone from the scan. A server copy newer than the deleted version
    // stays, in the list and in "/files". A path the server lists as the other kind already has
    // nothing of this kind to delete.
    plan.goneAll = PathsGone(lastFiles, localFiles);
    plan.goneFiles = WithoutFolders(ServerDeletions(plan.goneAll, serverFiles), serverDirs);
    plan.goneHere = WithoutFiles(plan.goneDirs, serverFiles);
  }
  // What this client put into "/files" under an earlier lock without a list naming it being
  // published (that run ended halfway): a path the user has deleted since, and that the list
  // does not name, is taken out again; nobody else would ever delete it there.
  TXArray earlierDirs, earlierFiles;
  EntryRecord(movedRecord).Read(earlierDirs, earlierFiles);
  plan.strayFiles = EntriesNotIn(EntriesNotIn(earlierFiles, localFiles), serverFiles);
  plan.strayDirs = ListMinus(ListMinus(earlierDirs, localDirs, observer), serverDirs, observer);
  return plan;
}

}  // namespace bsync
