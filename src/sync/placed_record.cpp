/*
 * Keeps a record of the entries this client placed in the sync folder, stored in one EntryRecord
 * file in the settings folder, and folds it into the last lists. RecordPlaced adds to the record
 * before files are placed. AddPlaced merges it into lastDirs and lastFiles on each pass.
 * DropPlaced removes it once new last lists are written. Each call opens a new EntryRecord on the
 * same path, so no state carries over between calls.
 */
#include "sync/placed_record.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "inventory/last_lists.h"
#include "inventory/list_entry.h"
#include "sync/entry_record.h"
#include "sync/pass_decisions.h"

namespace bsync {
namespace {

EntryRecord Record(const std::filesystem::path& settingsDir) {
  return EntryRecord(settingsDir / kPlacedFile);
}

}  // namespace

void RecordPlaced(const std::filesystem::path& settingsDir, const TXArray& dirs,
                  const TXArray& files) {
  Record(settingsDir).Add(dirs, files);
}

void AddPlaced(const std::filesystem::path& settingsDir, const TXArray& localDirs,
               const TXArray& localFiles, TXArray& lastDirs, TXArray& lastFiles) {
  TXArray placedDirs, placedFiles;
  Record(settingsDir).Read(placedDirs, placedFiles);
  // With nothing recorded, both last lists stay as they are.
  if (placedDirs.empty() && placedFiles.empty()) return;
  std::unordered_map<std::string_view, std::string_view> here;
  for (const auto& e : localFiles) here.emplace(EntryPath(e), e);
  std::unordered_map<std::string, std::string> placed;  // path -> entry, the record's last one
  // A recorded file counts only where the local scan shows that very version.
  for (const auto& e : placedFiles) {
    const auto it = here.find(EntryPath(e));
    if (it != here.end() && SameVersion(it->second, e))
      placed[std::string(EntryPath(e))] = e;
  }
  // A placed entry takes the place of the path's entry, keeping its position; clearing it means a
  // path listed twice in lastFiles comes out once.
  TXArray merged;
  for (const auto& e : lastFiles) {
    const auto it = placed.find(std::string(EntryPath(e)));
    if (it == placed.end()) {
      merged.push_back(e);
    } else if (!it->second.empty()) {
      merged.push_back(it->second);
      it->second.clear();  // taken
    }
  }
  // Placed paths that the last lists lacked are appended in record order.
  for (const auto& e : placedFiles) {
    const auto it = placed.find(std::string(EntryPath(e)));
    if (it != placed.end() && !it->second.empty()) {
      merged.push_back(it->second);
      it->second.clear();
    }
  }
  lastFiles = std::move(merged);
  const std::unordered_set<std::string_view> scanned(localDirs.begin(), localDirs.end());
  std::unordered_set<std::string> recorded(lastDirs.begin(), lastDirs.end());
  // A folder joins only if the scan lists it; recorded also drops repeats within placedDirs.
  for (const auto& d : placedDirs)
    if (scanned.count(d) && recorded.insert(d).second) lastDirs.push_back(d);
}

void DropPlaced(const std::filesystem::path& settingsDir) { Record(settingsDir).Drop(); }

}  // namespace bsync
