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
    const mode_t wanted = S_ISDIR(st.st_mode) ? 0700 : S_ISREG(st.st_mode) ? 0600 : st.st_mode;
    if ((st.st_mode & 07777) != (wanted & 07777)) ::chmod(path.c_str(), wanted & 07777);
  }
}

}  // namespace bsync
