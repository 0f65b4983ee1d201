#include "sync/trash.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "inventory/list_entry.h"
#include "platform/codepage.h"
#include "platform/private_files.h"

namespace bsync {
namespace fs = std::filesystem;

namespace {

// The day of a day folder's name ("2026-12-11" or "2026-12-11 2"); false for other names.
bool DayOf(const std::string& name, TDateTime& day) {
  int y = 0, m = 0, d = 0;
  char rest = 0;
  if (name.size() < 10 || std::sscanf(name.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &rest) < 3)
    return false;
  if (name.size() > 10 && name[10] != ' ') return false;
  try {
    day = EncodeDateTime({y, m, d, 0, 0, 0, 0});
  } catch (...) {
    return false;
  }
  return true;
}

}  // namespace

std::string DayFolderName(TDateTime when) {
  const DateTimeParts p = DecodeDateTime(when);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", p.year, p.month, p.day);
  return text;
}

Trash::Trash(const fs::path& settingsDir) : folder_(settingsDir / "trash") {}

bool Trash::Take(const BelowRoot& from, std::string_view relPath, TDateTime now) const {
  EnsurePrivateFolder(folder_);
  const std::string day = DayFolderName(now);
  if (!IsSafeRelativePath(relPath)) return false;
  int blocked = 0;
  for (int n = 1; n < 1000; ++n) {
    const std::string dayFolder = n == 1 ? day : day + " " + std::to_string(n);
    const auto to = OpenParentBelow(folder_, dayFolder + "\\" + std::string(relPath), true);
    if (to && ExistsAt(*to)) continue;  // that version's place is taken: the next day folder
    if (!to) {
      // A path taken there before as the other kind (the file x, now a file inside the folder
      // x) is in the way: the next day folder takes it. A path that fails in several day
      // folders in a row cannot be taken at all.
      if (++blocked == 8) return false;
      continue;
    }
    // Out of the sync folder, replacing nothing: no flush needed.
    return MoveIntoDir(PathOf(from), *to, false, true);
  }
  return false;
}

void Trash::Prune(TDateTime now, int keepDays) const {
  std::error_code ec;
  const TDateTime today = std::floor(now);
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    TDateTime day = 0;
    if (DayOf(it->path().filename().string(), day) && day < today - keepDays) {
      std::error_code removeError;
      fs::remove_all(it->path(), removeError);  // never follows a link
    }
  }
}

std::vector<std::string> Trash::List() const {
  std::vector<std::string> items;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    // Lexically: fs::relative would resolve a link and name the place it points to.
    if (it->is_symlink() || !it->is_directory())
      items.push_back(it->path().lexically_relative(folder_).string());
  }
  std::sort(items.begin(), items.end());
  return items;
}

Trash::RestoreResult Trash::Restore(std::string_view item, const fs::path& syncDir) const {
  std::string text = Utf8ToCp1252Lossy(item);
  std::replace(text.begin(), text.end(), '/', '\\');
  const size_t sep = text.find('\\');
  TDateTime day = 0;
  if (sep == std::string::npos || !DayOf(text.substr(0, sep), day)) return RestoreResult::NotInTrash;
  const std::string rel = text.substr(sep + 1);
  const auto from = OpenParentBelow(folder_, text, false);
  struct stat st {};
  if (!from || ::fstatat(from->dir.get(), from->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      S_ISDIR(st.st_mode))
    return RestoreResult::NotInTrash;
  const auto to = OpenParentBelow(syncDir, rel, true);
  if (!to) return RestoreResult::Failed;
  if (ExistsAt(*to)) return RestoreResult::TargetExists;
  if (MoveIntoDir(PathOf(*from), *to, true, true)) return RestoreResult::Restored;
  return ExistsAt(*to) ? RestoreResult::TargetExists : RestoreResult::Failed;
}

}  // namespace bsync
