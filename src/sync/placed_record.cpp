#include "sync/placed_record.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "inventory/last_lists.h"
#include "inventory/list_archive.h"
#include "inventory/list_entry.h"
#include "inventory/local_ops.h"
#include "sync/pass_decisions.h"

namespace bsync {
namespace {

std::filesystem::path RecordPath(const std::filesystem::path& settingsDir) {
  return settingsDir / kPlacedFile;
}

// The record's lists; empty when there is none or it cannot be read.
void ReadRecord(const std::filesystem::path& settingsDir, TXArray& dirs, TXArray& files) {
  dirs.clear();
  files.clear();
  std::error_code ec;
  if (!std::filesystem::exists(RecordPath(settingsDir), ec)) return;
  try {
    ReadListArchive(RecordPath(settingsDir), dirs, files);
  } catch (const std::exception&) {
    dirs.clear();
    files.clear();
  }
}

}  // namespace

void RecordPlaced(const std::filesystem::path& settingsDir, const TXArray& dirs,
                  const TXArray& files) {
  if (dirs.empty() && files.empty()) return;
  TXArray recordedDirs, recordedFiles;
  ReadRecord(settingsDir, recordedDirs, recordedFiles);
  std::unordered_set<std::string_view> newPaths;
  for (const auto& f : files) newPaths.insert(EntryPath(f));
  TXArray keptFiles;
  for (const auto& f : recordedFiles)
    if (!newPaths.count(EntryPath(f))) keptFiles.push_back(f);
  XArrAddAll(keptFiles, files);
  const std::unordered_set<std::string_view> known(recordedDirs.begin(), recordedDirs.end());
  TXArray allDirs = recordedDirs;
  for (const auto& d : dirs)
    if (!known.count(d)) allDirs.push_back(d);
  WriteListArchive(RecordPath(settingsDir), allDirs, keptFiles);
}

void AddPlaced(const std::filesystem::path& settingsDir, const TXArray& localDirs,
               const TXArray& localFiles, TXArray& lastDirs, TXArray& lastFiles) {
  TXArray placedDirs, placedFiles;
  ReadRecord(settingsDir, placedDirs, placedFiles);
  if (placedDirs.empty() && placedFiles.empty()) return;
  std::unordered_map<std::string_view, std::string_view> here;
  for (const auto& e : localFiles) here.emplace(EntryPath(e), e);
  std::unordered_map<std::string, std::string> placed;  // path -> entry, the record's last one
  for (const auto& e : placedFiles) {
    const auto it = here.find(EntryPath(e));
    if (it != here.end() && SameVersion(it->second, e))
      placed[std::string(EntryPath(e))] = e;
  }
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
  for (const auto& d : placedDirs)
    if (scanned.count(d) && recorded.insert(d).second) lastDirs.push_back(d);
}

void DropPlaced(const std::filesystem::path& settingsDir) {
  DeleteLocalFile(RecordPath(settingsDir));
}

}  // namespace bsync
