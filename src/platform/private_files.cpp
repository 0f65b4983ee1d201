#include "platform/private_files.h"

#include <sys/stat.h>

#include <system_error>

namespace bsync {

bool EnsurePrivateFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return (st.st_mode & 07777) == 0700 || ::chmod(folder.c_str(), 0700) == 0;
}

void MakeFolderContentsPrivate(const std::filesystem::path& folder) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    struct stat st {};
    const auto& path = it->path();
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
    // Group and others lose every right; the owner's own are left as they are (a file the user
    // made unreadable stays unreadable).
    if ((st.st_mode & 077) != 0) ::chmod(path.c_str(), st.st_mode & 07700);
  }
}

}  // namespace bsync
