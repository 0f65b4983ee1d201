// What the lock holder publishes as the new server list. The holder merges the list it found
// under the lock with its own changes since its last run; what other clients did meanwhile
// (their uploads, and their deletions of files this client holds unchanged) must survive.
//
//   local entry, unchanged since the last run, absent from the server list  -> deleted
//     elsewhere (DeletedElsewhere): neither uploaded nor listed again; the next run deletes it
//   local entry older than the server's entry of that path                   -> the server's
//   any other local entry that was published                                -> the local one
//   server entry of a path that has no published local entry                 -> kept
//
// All functions are pure and run on the run's thread.
#pragma once

#include "inventory/xarray.h"

namespace bsync {

// The entries of all whose path is not among done's (file entries; counts no actions).
TXArray EntriesNotIn(const TXArray& all, const TXArray& done);

// The local folders another client deleted: recorded by the last lists, absent from the server
// list, and with no file of keptFiles and no other local folder that stays below them.
TXArray DirsDeletedElsewhere(const TXArray& localDirs, const TXArray& lastDirs,
                             const TXArray& serverDirs, const TXArray& keptFiles);

// The new file list: the published local entries, each unless the server lists a newer version
// of its path, followed by the server's entries of the other paths and its newer versions. So
// every path appears once unless the server list itself held it twice.
TXArray MergeFileLists(const TXArray& published, const TXArray& server);

}  // namespace bsync
