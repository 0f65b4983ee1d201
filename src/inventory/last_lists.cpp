/*
 * Deletes the settings folder's record of the last agreement with the server: the three fixed
 * files, then every "o.<cuid>dflsync" file a run left behind, ignoring any deletion that fails.
 */
#include "inventory/last_lists.h"

#include <string>
#include <system_error>

#include "inventory/local_ops.h"

namespace bsync {

void DeleteLastLists(const std::filesystem::path& settingsDir) {
  DeleteLocalFile(settingsDir / kLastListsFile);
  DeleteLocalFile(settingsDir / kPlacedFile);
  DeleteLocalFile(settingsDir / kMovedFile);
  std::error_code ec;
  for (std::filesystem::directory_iterator it(settingsDir, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Requiring more than 9 characters means text must sit between "o." and "dflsync", so
    // "o.xdflsync" matches but "o.dflsync" itself cannot.
    if (name.size() > 9 && name.rfind("o.", 0) == 0 && name.ends_with("dflsync") &&
        name != kLastListsFile)
      DeleteLocalFile(it->path());
  }
}

}  // namespace bsync
