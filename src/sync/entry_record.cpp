/*
 * Keeps one list archive file and rewrites it whole on each Add. The recorded lists are read,
 * merged with the new entries and written back with WriteListArchive. Read treats a missing or
 * unreadable file as empty lists.
 */
#include "sync/entry_record.h"

#include <string_view>
#include <system_error>
#include <unordered_set>

#include "inventory/list_archive.h"
#include "inventory/list_entry.h"
#include "inventory/local_ops.h"

namespace bsync {

void EntryRecord::Add(const TXArray& dirs, const TXArray& files) const {
  if (dirs.empty() && files.empty()) return;
  TXArray recordedDirs, recordedFiles;
  Read(recordedDirs, recordedFiles);
  // A new file entry replaces any recorded entry with the same EntryPath, and the new entries go
  // at the end.
  std::unordered_set<std::string_view> newPaths;
  for (const auto& f : files) newPaths.insert(EntryPath(f));
  TXArray allFiles;
  for (const auto& f : recordedFiles)
    if (!newPaths.count(EntryPath(f))) allFiles.push_back(f);
  XArrAddAll(allFiles, files);
  // Folder entries are matched by their whole text, and only against those already recorded.
  const std::unordered_set<std::string_view> known(recordedDirs.begin(), recordedDirs.end());
  TXArray allDirs = recordedDirs;
  for (const auto& d : dirs)
    if (!known.count(d)) allDirs.push_back(d);
  WriteListArchive(file_, allDirs, allFiles);
}

void EntryRecord::Read(TXArray& dirs, TXArray& files) const {
  dirs.clear();
  files.clear();
  std::error_code ec;
  if (!std::filesystem::exists(file_, ec)) return;
  try {
    ReadListArchive(file_, dirs, files);
  } catch (const std::exception&) {
    dirs.clear();
    files.clear();
  }
}

void EntryRecord::Drop() const { DeleteLocalFile(file_); }

}  // namespace bsync
