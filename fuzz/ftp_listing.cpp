// The "LIST" parser on any listing (the server is untrusted; its names become paths of "DELE"
// and "RMD" below the listed folder). Properties: no entry has an empty name, is "." or "..", or
// holds a "/" or a line end, and every name is text of the line it came from.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "remote/ftp_listing.h"

namespace {

void CheckName(const std::string& name) {
  FUZZ_CHECK(!name.empty());
  FUZZ_CHECK(name != "." && name != "..");
  FUZZ_CHECK(name.find('/') == std::string::npos);
  FUZZ_CHECK(name.find_first_of("\r\n") == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const bsync::FtpListEntry& entry : bsync::ParseListing(text)) {
    CheckName(entry.name);
    FUZZ_CHECK(text.find(entry.name) != std::string_view::npos);
  }
  // Each line alone, as the parser sees it.
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (const auto entry = bsync::ParseListLine(line)) {
      FUZZ_CHECK(!entry->name.empty());
      FUZZ_CHECK(line.find(entry->name) != std::string_view::npos);
    }
  }
  return 0;
}
