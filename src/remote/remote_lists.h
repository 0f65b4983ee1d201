// List-driven remote operations: one single operation per entry of a directory or file list, in a
// fixed order, with progress and action counts, and a fresh login after every n-th entry so that
// no control connection carries a long series of commands.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "inventory/xarray.h"
#include "remote/ftp_session.h"

namespace bsync {

// The run's text when the account has no room for the uploads.
inline constexpr char kNoSpaceText[] = "ERROR: syncdata need too much space -> stop sync process";

// FtpMkd of remoteBase/entry, in list order; "QUIT" before each re-login. Returns the entries
// that are in place (made, or there already).
TXArray FtpMkdList(FtpSession& ftp, std::string_view remoteBase, int n, const TXArray& dirs);
// FtpRmd of remoteBase/entry, last entry first. Returns the entries that are gone (removed, or
// no folder there any more: a refused folder that the server still shows is not).
TXArray FtpRmdList(FtpSession& ftp, std::string_view remoteBase, int n, const TXArray& dirs);
// Deletes everything below path (not path itself); count is the number of operations since the
// last re-login, on entry and on return.
int FtpDeleteTree(FtpSession& ftp, std::string_view path, int n, int count);
// Called on the thread of the session that stores entry index, before and after the transfer:
// true while the local file is still the version its entry describes. Must touch nothing but
// that file.
using StillListedVersion = std::function<bool(std::size_t index)>;
// Checks the quota, then stores each file; returns the entries that were not stored. Ends the
// run when the quota is too small or the server answers 552. A file that cannot be read is
// reported to the observer (LeftOut). With unchanged, each file goes up exactly as its entry
// describes it: the entry's size in bytes, and only when unchanged holds before and after the
// transfer (a file saved again meanwhile, or growing, is not stored). storedAt (optional) gets,
// for each entry stored, the moment its final reply arrived; the others keep the default.
TXArray FtpUploadList(FtpSession& ftp, const std::filesystem::path& localBase,
                      std::string_view remoteBase, int n, const TXArray& files,
                      const StillListedVersion& unchanged = {},
                      std::vector<std::chrono::steady_clock::time_point>* storedAt = nullptr);
// Called on the thread of the session that fetched entry index, once its file arrived
// completely; false counts the entry as not arrived. It must touch nothing but that file, and
// return at once: the session's next transfer waits for it.
using ArrivedHook = std::function<bool(std::size_t index)>;
// Retrieves each file; returns the entries that arrived completely: the transfer ended well and
// the file holds as many bytes as the entry's size says (a data connection that ends without a
// proper close can cut a file short unnoticed). arrived: what the caller does with each file as
// it arrives (optional).
TXArray FtpDownloadList(FtpSession& ftp, const std::filesystem::path& localBase,
                        std::string_view remoteBase, int n, const TXArray& files,
                        const ArrivedHook& arrived = {});
// True when a file of bytes bytes has the size text sizeField (megabytes, as list entries write it).
bool SizeMatchesEntry(std::uint64_t bytes, std::string_view sizeField);
// The most bytes a download of an entry with this size field may bring: a little above the
// listed size; nullopt (no limit) when the field is no number.
std::optional<std::uint64_t> DownloadLimit(std::string_view sizeField);
// True when the file of the entry below localBase has the entry's size.
bool HasListedSize(const std::filesystem::path& localBase, std::string_view entry);

// Renames each file from fromDir to toDir; returns the entries that arrived. A rename whose
// reply was lost counts when the server shows the file moved. With the session's transfer hint
// (TransferAhead), the next transfer's passive command travels with the last renames.
TXArray FtpMoveList(FtpSession& ftp, std::string_view fromDir, std::string_view toDir, int n,
                    const TXArray& files);
// FtpDelete of each file; returns the entries that are gone (deleted, or confirmed absent).
TXArray FtpDeleteList(FtpSession& ftp, std::string_view remoteBase, int n, const TXArray& files);

}  // namespace bsync
