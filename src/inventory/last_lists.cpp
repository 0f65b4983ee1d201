#include "inventory/last_lists.h"

#include "inventory/local_ops.h"

namespace bsync {

void DeleteLastLists(const std::filesystem::path& settingsDir) {
  DeleteLocalFile(settingsDir / kLastListsFile);
  DeleteLocalFile(settingsDir / kPlacedFile);
  DeleteLocalFile(settingsDir / kMovedFile);
}

}  // namespace bsync
