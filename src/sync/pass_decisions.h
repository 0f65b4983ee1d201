// What a run deletes, and where. A file is deleted on one side only because its path is gone on
// the other side that deleted it; modified times decide only which way a file is copied (the
// newer wins). So a restored older copy or a time-zone move never reads as a deletion.
//
//   deleted here        path in the last lists, absent from the local scan
//   deleted elsewhere   path in the last lists and the local scan, absent from the server list,
//                       and the local file is still the version the last lists recorded
//
// All functions are pure, run on the run's thread and count no actions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/xarray.h"

namespace bsync {

// True when both file entries describe the same version: equal modified and size fields.
bool SameVersion(std::string_view a, std::string_view b);

// The entries of last whose path the present list lacks (files deleted on that side).
TXArray PathsGone(const TXArray& last, const TXArray& present);

// The local entries another client deleted: absent from the server list, recorded by the last
// lists, and unchanged since (a changed file is uploaded again instead).
TXArray DeletedElsewhere(const TXArray& local, const TXArray& last, const TXArray& server);

// The files deleted here (gone) that the server still holds in the recorded version or an older
// one; a newer server copy is a change that wins over the deletion and is fetched instead.
TXArray ServerDeletions(const TXArray& gone, const TXArray& server);

// The entries of a whose path b lists with the same modified time but another size, and whose
// version last does not record: a change on a's side within the second of b's version, which
// FilesNewer does not see (only a later time counts there). A version is its modified time and
// its size; when both sides changed within one second, the local one wins, as a newer one does.
TXArray SameSecondChanges(const TXArray& a, const TXArray& b, const TXArray& last);

// The server entries that lose against a newer local file (or one of the same second) although
// they changed since the last run too: both sides changed, and the server's version must be kept as a conflict copy. One
// entry per path; conflict copies themselves are left out.
TXArray ConflictsLostByServer(const TXArray& server, const TXArray& local, const TXArray& last);

// The local items that stand where the server's version of a path is of the other kind: a file
// where a fetched folder, or a folder of a fetched file, must go, and a folder where a fetched
// file must go. Each is moved aside before the downloads are placed: what another client deleted
// goes to the trash like any deletion, anything else stays as a conflict copy, so that the side
// whose change came second keeps its version.
struct TypeClashes {
  TXArray trashFiles;  // local file entries another client deleted (DeletedElsewhere)
  TXArray removeDirs;  // local folders (directory entries) left empty by trashFiles, list order
  std::vector<std::string> keepAside;  // relative paths of files and folders to keep aside
};
// fetchDirs: the server's folders to make here (directory entries); fetchFiles: the server's
// files to place here. The other lists as the pass has them.
TypeClashes FindTypeClashes(const TXArray& fetchDirs, const TXArray& fetchFiles,
                            const TXArray& localDirs, const TXArray& localFiles,
                            const TXArray& lastDirs, const TXArray& lastFiles,
                            const TXArray& serverDirs, const TXArray& serverFiles);

// The entries of files whose path the server list names as a folder, and the directory entries
// of dirs whose path it names as a file: on the server that path is of the other kind now, so
// there is nothing of this kind to delete there.
TXArray WithoutFolders(const TXArray& files, const TXArray& serverDirs);
TXArray WithoutFiles(const TXArray& dirs, const TXArray& serverFiles);

// A run that would delete more than half of the files of a side, and more than 20 of them, or
// two or more files when the deleting side holds nothing at all (an emptied or unmounted sync
// folder must never empty the account; a single file may be the user's last one), stops before it deletes anything.
struct MassDeletion {
  std::size_t deletions = 0;  // files the run would delete on that side
  std::size_t files = 0;      // files that side holds
  bool deleterEmpty = false;  // the deleting side holds no file and no folder
  bool TooMany() const;
  bool operator==(const MassDeletion&) const = default;
  // "ERROR: this run would delete N of M files -> stop sync"
  std::string Message() const;
};

}  // namespace bsync
