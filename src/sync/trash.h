// The trash: every local file a run deletes (because another client deleted it) and every local
// version it replaces goes to <settings>/trash/<yyyy-mm-dd>/<relative path> instead of being
// gone for good. Files are moved, not copied. Day folders older than 30 days are pruned at the
// start of a run. A second file of one path on one day goes to "<yyyy-mm-dd> 2", and so on.
//
// Used by the run's thread and by brindlesync-cli; one caller at a time.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/below_root.h"
#include "platform/datetime.h"

namespace bsync {

inline constexpr int kTrashKeepDays = 30;

class Trash {
 public:
  explicit Trash(const std::filesystem::path& settingsDir);

  const std::filesystem::path& Folder() const { return folder_; }

  // Moves the entry at `from` (the file of relPath, list text) into the day folder of now.
  // False when it could not be moved; the file then stays where it is.
  bool Take(const BelowRoot& from, std::string_view relPath, TDateTime now) const;

  // Removes the day folders older than keepDays days before now's day.
  void Prune(TDateTime now, int keepDays = kTrashKeepDays) const;

  // Every file in the trash as "<day folder>/<relative path>" (UTF-8, "/"), sorted.
  std::vector<std::string> List() const;

  enum class RestoreResult { Restored, NotInTrash, TargetExists, Failed };
  // Moves the trash file item (as List gives it) back to its relative path below syncDir. A file
  // already there is never replaced.
  RestoreResult Restore(std::string_view item, const std::filesystem::path& syncDir) const;

 private:
  std::filesystem::path folder_;
};

// "2026-12-11" for a local date-time.
std::string DayFolderName(TDateTime when);

}  // namespace bsync
