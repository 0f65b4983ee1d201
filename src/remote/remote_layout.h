// The fixed layout of the account ("/files", "/tmp", the list archive "/f.dflsync"), the version
// marker "/version.sync" that keeps older clients off an account a newer one has synchronised,
// and the server's clock, read from the modification time of a probe file.
#pragma once

#include <filesystem>
#include <string>

#include "remote/ftp_session.h"

namespace bsync {

// The run's texts when the version marker keeps it off the account.
inline constexpr char kClientTooOldText[] = "ERROR: your client ist to old please update";
inline constexpr char kVersionNotSetText[] = "ERROR: can not set version -> stop sync";

// Creates "/tmp" and "/files" if missing and "/f.dflsync" (an empty list archive) when neither
// archive exists; deletes settingsDir/"o.dflsync" when the server side is new. True when both
// folders are in place and a needed archive was stored.
bool FtpEnsureLayout(FtpSession& ftp, const std::filesystem::path& settingsDir);

// Returns when the run may go on; ends the run when the marker is newer than clientVersion or
// cannot be raised to it.
void FtpVersionCheck(FtpSession& ftp, const std::filesystem::path& localDir,
                     std::string_view remoteDir, int clientVersion, const std::string& cuid);

// The server's present time by its own clock: stores "/tc.<cuid>", reads its MDTM, deletes it.
TDateTime FtpServerTime(FtpSession& ftp, const std::filesystem::path& settingsDir,
                        const std::string& cuid);

// The server's present time as its own clock states it, and how it takes a stamp: "MFMT" of a
// time t makes "MDTM" show t + stampOffset (a server that shows its local time but takes UTC
// shows the zone's offset here), or the server takes no "MFMT" at all.
struct ServerTimeReading {
  TDateTime time = 0;  // FtpMdtm's default time when the probe could not be read
  bool canStamp = false;
  double stampOffset = 0;  // whole seconds, in days
};
// FtpServerTime that also stamps the probe once and reads the stamp back, in the same flight.
ServerTimeReading FtpReadServerClock(FtpSession& ftp, const std::filesystem::path& settingsDir,
                                     const std::string& cuid);
// The same reading from a file the server has just stored (path), without a probe of its own:
// its time, then "MFMT" of written (whole seconds) and its time again, in one flight; the lines
// of after travel behind. The file keeps written as its time.
ServerTimeReading FtpReadClockOf(FtpSession& ftp, const std::string& path, TDateTime written,
                                 const std::vector<std::string>& after = {});

// Whether the server keeps Windows-1252 names byte for byte: two probe files in folder (the
// run's staging folder) whose names differ in one such byte only, which a server that reads
// paths as UTF-8 stores as one file. Stores both, lists folder, deletes them. False when they
// became one; true when both are there, and when the probe cannot tell (a refused store).
bool FtpKeepsNameBytes(FtpSession& ftp, const std::filesystem::path& settingsDir,
                       std::string_view folder);

// The marker's version from the first line of its text; 0 when empty or not a decimal integer.
int ParseVersionMarker(std::string_view text);

}  // namespace bsync
