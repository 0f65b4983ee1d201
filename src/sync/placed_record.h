// What this client's runs placed in the sync folder since the last lists were written (the
// settings folder's "p.dflsync"). A downloaded file is the server's version of its path, not a
// change of the user's: a later pass of the same run, and after a crash the next run, must judge
// it like a file the last lists record. Otherwise a file another client deleted meanwhile looks
// new here and is uploaded again, and one that changes again there looks changed on both sides.
//
//   before placing   RecordPlaced: the entries about to be placed join the record, on disk
//   each pass        AddPlaced: an entry counts where the sync folder holds that very version
//   last lists made  DropPlaced: the new last lists include what was placed
//
// Runs on the run's thread.
#pragma once

#include <filesystem>

#include "inventory/xarray.h"

namespace bsync {

// Adds folders (directory entries) and files (file entries) to the record, replacing the entry
// of a path recorded before; the record has reached the disk when it returns. Throws EInOutError.
void RecordPlaced(const std::filesystem::path& settingsDir, const TXArray& dirs,
                  const TXArray& files);

// Adds to the last lists each recorded file whose version the local scan shows (it takes the
// place of the path's entry there) and each recorded folder the scan lists. A record that cannot
// be read is ignored: it only ever adds knowledge.
void AddPlaced(const std::filesystem::path& settingsDir, const TXArray& localDirs,
               const TXArray& localFiles, TXArray& lastDirs, TXArray& lastFiles);

void DropPlaced(const std::filesystem::path& settingsDir);

}  // namespace bsync
