// The list archive reader on any bytes (an archive downloaded from the server is untrusted).
// The first byte picks what the rest is:
//   0: an archive file as it is;
//   1: a table of contents in plain text (its length in the next two bytes), then the member
//      data area: the harness compresses the table and gives it its true digest, so that hostile
//      entries (positions, sizes, names) get past the header checks;
//   2: two list texts separated by a zero byte, which are written into an archive.
// Properties: a refused archive raises only the reader's own errors and changes no list; lists
// that read back hold no line end, and written again they read back the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "inventory/list_archive.h"
#include "inventory/list_file.h"
#include "inventory/zlib_stream.h"
#include "platform/errors.h"

namespace {

bool HoldsNoLineEnd(const bsync::TXArray& list) {
  for (const auto& entry : list)
    if (entry.find_first_of("\r\n") != std::string::npos) return false;
  return true;
}

void PutLe(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

std::string ArchiveWithToc(std::string_view rest) {
  if (rest.size() < 2) return std::string(rest);
  const std::size_t tocSize =
      (static_cast<unsigned char>(rest[0]) | static_cast<unsigned char>(rest[1]) << 8) %
      (rest.size() - 1);
  const std::string_view toc = rest.substr(2, tocSize);
  const std::string_view members = rest.substr(2 + toc.size());
  std::string compressed;
  bsync::ZlibCompress(toc, compressed);
  const bsync::Md5Digest digest = bsync::Md5Of(toc);
  std::string out("ZAR\0", 4);
  PutLe(out, 1, 4);
  PutLe(out, 0, 4);
  PutLe(out, 0, 4);
  PutLe(out, compressed.size(), 8);
  out.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  out += compressed;
  out += members;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string archive;
  switch (data[0] % 3) {
    case 0:
      archive = rest;
      break;
    case 1:
      archive = ArchiveWithToc(rest);
      break;
    default: {
      const std::size_t zero = rest.find('\0');
      const bsync::TXArray dirs = bsync::TextToList(rest.substr(0, zero));
      const bsync::TXArray files =
          bsync::TextToList(zero == std::string_view::npos ? "" : rest.substr(zero + 1));
      archive = bsync::ListArchiveBytes(dirs, files);
      bsync::TXArray dirsBack, filesBack;
      bsync::ReadListArchiveBytes(archive, dirsBack, filesBack);
      FUZZ_CHECK(dirsBack == dirs);
      FUZZ_CHECK(filesBack == files);
      return 0;
    }
  }

  const bsync::TXArray before{"kept\\"};
  bsync::TXArray dirs = before, files = before;
  try {
    bsync::ReadListArchiveBytes(archive, dirs, files);
  } catch (const bsync::EZLibError&) {
    FUZZ_CHECK(dirs == before && files == before);
    return 0;
  } catch (const bsync::EInOutError&) {
    FUZZ_CHECK(dirs == before && files == before);
    return 0;
  }
  FUZZ_CHECK(HoldsNoLineEnd(dirs) && HoldsNoLineEnd(files));

  const std::string again = bsync::ListArchiveBytes(dirs, files);
  bsync::TXArray dirsAgain, filesAgain;
  bsync::ReadListArchiveBytes(again, dirsAgain, filesAgain);
  FUZZ_CHECK(dirsAgain == dirs);
  FUZZ_CHECK(filesAgain == files);
  return 0;
}
