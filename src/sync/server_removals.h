// What a publishing run deletes and removes in "/files" before it makes anything there: what was
// deleted here since the last run, and what an earlier run of this client put there without a
// published list naming it that the user has deleted since. The lock holder carries it out; a
// run for which it is empty, and which has nothing to upload or make, publishes nothing.
//
// Pure apart from reading the moved record; runs on the run's thread.
#pragma once

#include <filesystem>

#include "inventory/xarray.h"
#include "platform/observer.h"

namespace bsync {

struct ServerRemovals {
  TXArray goneDirs;   // folders deleted here since the last run
  TXArray goneAll;    // files deleted here since the last run (their paths are gone)
  TXArray goneFiles;  // of goneAll, what the server holds as files in that or an older version
  TXArray goneHere;   // of goneDirs, what the server does not list as a file
  TXArray strayFiles, strayDirs;  // put into "/files" earlier, unlisted, deleted here since

  TXArray Deletions() const;  // goneFiles, then strayFiles
  TXArray Removals() const;   // goneHere, then strayDirs
};

// lastDirs/lastFiles: the last lists (a first sync has none and deletes nothing of them);
// localDirs/localFiles: the scan; serverDirs/serverFiles: the server list the run works on;
// movedRecord: the settings folder's record of what runs put into "/files".
ServerRemovals PlanServerRemovals(bool firstSync, const TXArray& lastDirs, const TXArray& lastFiles,
                                  const TXArray& localDirs, const TXArray& localFiles,
                                  const TXArray& serverDirs, const TXArray& serverFiles,
                                  const std::filesystem::path& movedRecord, Observer& observer);

}  // namespace bsync
