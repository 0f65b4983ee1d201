// Folders and files only their user may read. The settings folder holds the FTP and sign-in
// passwords and the lists of every synced name: other local users must not read them, whatever
// the umask and whatever modes an earlier version left.
#pragma once

#include <filesystem>

namespace bsync {

// Creates the folder if needed (missing parents with the usual modes) and gives the folder itself
// mode 0700. False when it is not a folder afterwards or its mode cannot be set.
bool EnsurePrivateFolder(const std::filesystem::path& folder);

// Takes every right of group and others from the files and folders directly in folder (0644
// becomes 0600, 0755 becomes 0700); the owner's rights stay as they are. Deeper entries keep
// their modes (the trash keeps the user's files as they were). Links are not followed. Entries
// that cannot be changed are left as they are.
void MakeFolderContentsPrivate(const std::filesystem::path& folder);

}  // namespace bsync
