// The list archive: a directory list and a file list in one compressed container file with
// MD5 digests ("ZAR" format). The members "dirs.txt" and "files.txt" hold the exact bytes of the
// two list files. Both directions work in memory and leave the archive's folder alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "inventory/xarray.h"

namespace bsync {

// "ZLibError(<code>) <text>": 1 corrupted table of contents, 2 not an archive,
// 3 member digest differs, 4 the archive passes a size bound of the reader.
class EZLibError : public std::runtime_error {
 public:
  EZLibError(int code, const std::string& text);
  int Code() const { return code_; }

 private:
  int code_;
};

// Writes the archive completely to a temporary file and then moves it into place, so a crash
// never leaves a truncated archive. Throws EInOutError.
void WriteListArchive(const std::filesystem::path& archivePath, const TXArray& dirs,
                      const TXArray& files);

// The largest list archive the reader takes, and so the largest one a run downloads. A list of
// 1,000,000 files with paths of 100 characters is about 95 MiB of text, which compresses to
// about 35 MiB.
inline constexpr std::uint64_t kMaxListArchiveBytes = 128u << 20;

// What the reader takes at most from one archive, so that a damaged or hostile archive costs
// bounded memory and time. A list of 1,000,000 entries is about 95 MiB of text (250 MiB with
// paths of 250 characters), and the table of contents of a list archive is two entries of some
// 40 bytes. Tests use smaller bounds.
struct ListArchiveBounds {
  std::uint64_t fileBytes = kMaxListArchiveBytes;
  std::size_t tocBytes = 16u << 20;
  // One member's decompressed size and line count: each line becomes an entry of its list,
  // which costs some 32 bytes beside its text however short the line is.
  std::size_t memberBytes = 256u << 20;
  std::size_t memberLines = 4'000'000;
  // All members together: the two lists at their bound. Entries that point at one large member
  // cannot make the reader decompress it over and over.
  std::size_t inflatedBytes = 512u << 20;
};

// Replaces dirs and files with the lists of the archive; a list whose member is absent keeps its
// content. Every member is decompressed and checked against its digest; members other than the
// two lists are not kept. On any error both lists stay as they were. Throws EZLibError, and
// EInOutError for a file that cannot be read or a table of contents that ends inside an entry
// ("Stream read error"). An archive that passes one of the bounds fails with code 4 before it
// costs more memory or time.
void ReadListArchive(const std::filesystem::path& archivePath, TXArray& dirs, TXArray& files,
                     const ListArchiveBounds& bounds = {});

// The same two directions on the archive's bytes in memory.
std::string ListArchiveBytes(const TXArray& dirs, const TXArray& files);
void ReadListArchiveBytes(std::string_view data, TXArray& dirs, TXArray& files,
                          const ListArchiveBounds& bounds = {});

}  // namespace bsync
