// The size and modification time of "/f.dflsync" as this client last read it, kept beside the
// cached copy of the list in the settings folder. A run compares the server's answer with it to
// reuse the cached copy; the look at the server between runs compares with it to decide whether
// a run is worth starting.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "remote/ftp_session.h"

namespace bsync {

struct ListStamp {
  std::uint64_t size = 0;
  std::string modified;  // the "MDTM" answer's time text, "YYYYMMDDHHMMSS"

  bool operator==(const ListStamp&) const = default;
};

// The stamp the last run read; nullopt when none was recorded or the record is damaged.
std::optional<ListStamp> LastReadListStamp(const std::filesystem::path& settingsDir);

// "SIZE" and "MDTM" of path in one flight; nullopt when either is not a plain answer (the file
// is missing, or the server does not tell).
std::optional<ListStamp> FtpListStamp(FtpSession& ftp, const std::string& path);
// The stamp that the replies to "SIZE" and "MDTM" of one file make; none unless both are plain.
std::optional<ListStamp> ListStampOf(const FtpReply& size, const FtpReply& mdtm);
// FtpListStamp of each path, all asked in one flight. passiveAhead: a transfer comes next.
std::vector<std::optional<ListStamp>> FtpListStamps(FtpSession& ftp,
                                                    const std::vector<std::string>& paths,
                                                    bool passiveAhead = false);
// The same questions sent with the session's next login, where the server takes commands
// together (FtpClient::AskWithNextLogin)...
void AskListStampsWithLogin(FtpSession& ftp, const std::vector<std::string>& paths);
// ...and their answers after it: FtpListStamps of paths, from the login's flight when it carried
// them, else asked now.
std::vector<std::optional<ListStamp>> FtpListStampsAfterLogin(
    FtpSession& ftp, const std::vector<std::string>& paths);

}  // namespace bsync
