// brindlesync-cli trash: what sync runs moved out of the sync folder, and the way back.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "cli/commands.h"
#include "platform/paths.h"
#include "sync/trash.h"

namespace bsync::cli {
namespace {

constexpr char kUsage[] =
    "usage: brindlesync-cli trash list\n"
    "       brindlesync-cli trash restore PATH\n"
    "\n"
    "Every local file a sync run deletes (because another computer deleted it) and every local\n"
    "version it replaces with a download is moved to the trash <profile>/bsc/trash, into a\n"
    "folder of the day, and kept there for 30 days. <profile> is USERPROFILE, else HOME.\n"
    "\n"
    "list          prints each file in the trash as DAY/RELATIVE-PATH, one per line\n"
    "restore PATH  moves that file (as list prints it) back to <profile>/brindlesync/RELATIVE-PATH;\n"
    "              a file already there is never replaced. The next sync uploads it, or keeps\n"
    "              it as a conflict copy when the server holds a newer version.\n"
    "\n"
    "Exit status: 0 done, 1 not in the trash or a file in the way, 64 bad usage.\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return kExitUsage;
}

}  // namespace

int RunTrash(const Args& args) {
  if (WantsHelp(args)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // The trash lives under the settings folder, beside the settings file.
  const Trash trash(SettingsDirPath());
  // "list" must be the only argument; "list x" falls through to the usage text.
  if (args.size() == 1 && args[0] == "list") {
    for (const auto& item : trash.List()) std::printf("%s\n", item.c_str());
    return 0;
  }
  // Any other form ends with the usage text and status 64.
  if (args.size() != 2 || args[0] != "restore") return Usage();
  // Made here, the folder would not count as new to the next run, which would then take every
  // file missing from it for deleted.
  std::error_code ec;
  // The error_code form makes an unreadable path count as missing instead of throwing, so it ends
  // here with status 1.
  if (!std::filesystem::is_directory(SyncDirPath(), ec)) {
    std::fprintf(stderr, "brindlesync-cli trash: the sync folder %s does not exist; run a sync first\n",
                 SyncDirPath().c_str());
    return 1;
  }
  // args[1] is the path as list prints it, DAY/RELATIVE-PATH, and is passed on unchanged.
  switch (trash.Restore(args[1], SyncDirPath())) {
    case Trash::RestoreResult::Restored:
      return 0;
    case Trash::RestoreResult::NotInTrash:
      std::fprintf(stderr, "brindlesync-cli trash: '%s' is not in the trash\n", args[1].c_str());
      return 1;
    case Trash::RestoreResult::TargetExists:
      std::fprintf(stderr,
                   "brindlesync-cli trash: a file is already at its place in the sync folder; "
                   "move it away first\n");
      return 1;
    case Trash::RestoreResult::Failed:
      // Failed leaves the switch and falls to the general message below.
      break;
  }
  std::fprintf(stderr, "brindlesync-cli trash: '%s' could not be restored\n", args[1].c_str());
  return 1;
}

}  // namespace bsync::cli
