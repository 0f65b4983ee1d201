#include "remote/remote_layout.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <random>

#include "inventory/last_lists.h"
#include "inventory/list_archive.h"
#include "inventory/list_file.h"
#include "inventory/local_ops.h"
#include "platform/file_io.h"

namespace bsync {

namespace {

// The version marker is one short line ("55" CR LF); a larger one is not a marker any client
// wrote, and is not read into memory.
constexpr std::uint64_t kMaxVersionMarkerBytes = 64 * 1024;

// A list without "/f.dflsyncback" beside it that no client has ever taken as a lock: a fresh
// account's empty list. A lock recovery shows that state for as long as the server takes for two
// commands, so it must last a moment; and a list that is not empty was published by a client (an
// older one gives the lock back by renaming the token), so the last lists stay valid for it.
bool ListLooksFresh(FtpSession& ftp, const std::filesystem::path& settingsDir) {
  ftp.Sleep(1000);
  ftp.Stop().ThrowIfStopped();
  const std::vector<RemoteFileState> states =
      FtpFileStates(ftp, {"/f.dflsync", "/f.dflsyncback"}, true);
  if (states[0] != RemoteFileState::Present || states[1] != RemoteFileState::Absent) return false;
  if (!FtpGetFile(ftp, settingsDir, "", "f.dflsync", kMaxListArchiveBytes)) return false;
  TXArray dirs, files;
  try {
    ReadListArchive(settingsDir / "f.dflsync", dirs, files);
  } catch (const std::exception&) {
    return false;  // the run meets the damaged list itself
  }
  return dirs.empty() && files.empty();
}

}  // namespace

bool FtpEnsureLayout(FtpSession& ftp, const std::filesystem::path& settingsDir) {
  bool tmpReady = false, filesReady = false;
  // The first send asks the list's and the token's state along (queries, answered either way);
  // a transfer follows either way: the empty list's upload, or the version marker's download.
  std::vector<int> asked;
  for (int retry = 0;; ++retry) {
    ftp.Stop().ThrowIfStopped();
    std::vector<std::string> lines = {"MKD /tmp", "MKD /files"};
    const bool along = retry == 0 && ftp.Client().Pipelining();
    if (along) lines.insert(lines.end(), {"MDTM /f.dflsync", "MDTM /f.dflsyncback"});
    const std::vector<int> codes = ftp.Client().Commands(lines, along);
    if (along) asked = {codes[2], codes[3]};
    const int tmp = codes[0], files = codes[1];
    for (auto [code, ready] : {std::pair{tmp, &tmpReady}, std::pair{files, &filesReady}}) {
      if (code == 257 || code == 550) *ready = true;
      // A folder just created means a new server side: the last agreed state is void.
      if (code == 257) DeleteLastLists(settingsDir);
    }
    if (tmp != 0 && files != 0) break;
    if (retry == 5) AbortRun(ftp, kSessionBrokenText);
    ftp.Sleep(1000);
    ftp.Stop().ThrowIfStopped();
    FtpRelogin(ftp);
  }
  if (!tmpReady || !filesReady) return false;

  // Only what the server confirms counts: a refused query ("451") must neither void the last
  // lists (the next run would be a first sync, bringing back what others deleted) nor make a
  // second list.
  std::vector<RemoteFileState> states;
  if (asked.size() == 2 && asked[0] != 0 && asked[1] != 0)
    states = {FileStateOf({asked[0], {}, false}), FileStateOf({asked[1], {}, false})};
  else
    states = FtpFileStates(ftp, {"/f.dflsync", "/f.dflsyncback"}, true);
  const RemoteFileState list = states[0], back = states[1];
  if (list == RemoteFileState::Present) {
    if (back == RemoteFileState::Absent && ListLooksFresh(ftp, settingsDir))
      DeleteLastLists(settingsDir);
    return true;
  }
  if (list == RemoteFileState::Unknown || back != RemoteFileState::Absent) return true;
  DeleteLastLists(settingsDir);
  WriteListArchive(settingsDir / "f.dflsync", {}, {});
  return FtpPutFile(ftp, settingsDir, "", "f.dflsync") == kPutStored;
}

int ParseVersionMarker(std::string_view text) {
  std::string_view line = text.substr(0, text.find_first_of("\r\n"));
  int value = 0;
  auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
  if (line.empty() || ec != std::errc() || ptr != line.data() + line.size()) return 0;
  return value;
}

void FtpVersionCheck(FtpSession& ftp, const std::filesystem::path& localDir,
                     std::string_view remoteDir, int clientVersion, const std::string& cuid) {
  Observer& observer = ftp.GetObserver();
  const std::filesystem::path marker = localDir / "version.sync";
  DeleteLocalFile(marker);
  observer.CountAction();

  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> extra(0, 1000);
  for (int attempt = 1; attempt <= 6; ++attempt) {
    if (FtpGetFile(ftp, localDir, remoteDir, "version.sync", kMaxVersionMarkerBytes)) break;
    observer.CountAction();
    // No pause after the last attempt: the run goes on without the marker.
    if (attempt < 6) ftp.Sleep(1000 + extra(random));
  }

  int version = 0;
  std::error_code ec;
  if (std::filesystem::exists(marker, ec)) {
    observer.CountAction();
    version = ParseVersionMarker(ReadWholeFile(marker));
  }
  if (version > clientVersion) AbortRun(ftp, kClientTooOldText);
  if (version == clientVersion) return;

  observer.CountAction();
  const std::string newName = cuid + "version.sync";
  WriteListFile(localDir / newName, {std::to_string(clientVersion)});
  observer.CountAction();
  if (FtpPutFile(ftp, localDir, remoteDir, newName) == kPutStored &&
      FtpRename(ftp, std::string(remoteDir) + "/" + newName,
                std::string(remoteDir) + "/version.sync"))
    return;
  AbortRun(ftp, kVersionNotSetText);
}

TDateTime FtpServerTime(FtpSession& ftp, const std::filesystem::path& settingsDir,
                        const std::string& cuid) {
  const std::string name = "tc." + cuid;
  WriteListFile(settingsDir / name, {});
  FtpPutFile(ftp, settingsDir, "", name);
  return MdtmOf(FtpQueries(ftp, {"MDTM /" + name, "DELE /" + name})[0]);
}

ServerTimeReading FtpReadClockOf(FtpSession& ftp, const std::string& path, TDateTime written,
                                 const std::vector<std::string>& after) {
  std::vector<std::string> lines = {"MDTM " + path, "MFMT " + MfmtTimeText(written) + " " + path,
                                    "MDTM " + path};
  lines.insert(lines.end(), after.begin(), after.end());
  const std::vector<FtpReply> replies = FtpQueries(ftp, lines);
  ServerTimeReading reading;
  reading.time = MdtmOf(replies[0]);
  reading.canStamp = replies[1].code == 213 && replies[2].code == 213;
  if (reading.canStamp)
    reading.stampOffset = std::round((MdtmOf(replies[2]) - written) / kOneSecond) * kOneSecond;
  return reading;
}

ServerTimeReading FtpReadServerClock(FtpSession& ftp, const std::filesystem::path& settingsDir,
                                     const std::string& cuid) {
  const std::string name = "tc." + cuid;
  WriteListFile(settingsDir / name, {});
  FtpPutFile(ftp, settingsDir, "", name);
  // Any time near the present serves for the stamp: what matters is how the server shows it.
  const TDateTime written = std::floor(NowLocal() * 86400.0) / 86400.0;
  const std::string probe = "/" + name;
  return FtpReadClockOf(ftp, probe, written, {"DELE " + probe});
}

bool FtpKeepsNameBytes(FtpSession& ftp, const std::filesystem::path& settingsDir,
                       std::string_view folder) {
  // "e" with acute and with grave accent: one byte each, no UTF-8 sequence.
  const std::string names[] = {".probe-\xE9", ".probe-\xE8"};
  bool stored = true;
  for (int i = 0; i < 2; ++i) {
    const auto local = LocalPathOf(settingsDir, names[i]);
    if (!local) return true;
    WriteFileAtomic(*local, std::string(static_cast<size_t>(i + 1), 'x'));
    stored = stored && FtpPutFile(ftp, settingsDir, folder, names[i]) == kPutStored;
    DeleteLocalFile(*local);
  }
  std::vector<FtpListEntry> entries;
  const bool listed = stored && ftp.Client().List(RemotePath(folder), entries);
  int probes = 0;
  for (const FtpListEntry& e : entries) probes += e.name.rfind(".probe-", 0) == 0 ? 1 : 0;
  FtpDeleteAll(ftp, {std::string(folder) + "/" + names[0], std::string(folder) + "/" + names[1]});
  return !listed || probes != 1;
}

}  // namespace bsync
