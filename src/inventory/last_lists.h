// The local record of what this client last agreed on with the server's "/files", kept in the
// settings folder:
//
//   "o.dflsync"   the last lists, written at the end of each run that published
//   "p.dflsync"   what runs placed in the sync folder since (sync/placed_record.h)
//   "m.dflsync"   what runs put into "/files" that no list they published names yet
//   "o.<cuid>dflsync"  the next last lists of a run that is about to publish
//
// They describe one account and one sync folder: they are dropped together, and the next run is
// then a first sync, which deletes nothing.
#pragma once

#include <filesystem>

namespace bsync {

inline constexpr char kLastListsFile[] = "o.dflsync";
inline constexpr char kPlacedFile[] = "p.dflsync";
inline constexpr char kMovedFile[] = "m.dflsync";

// Deletes them all; missing ones are no error.
void DeleteLastLists(const std::filesystem::path& settingsDir);

}  // namespace bsync
