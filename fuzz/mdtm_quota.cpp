// The "MDTM" and "site quota" reply parsers on any reply text (the server is untrusted).
// Properties: an MDTM reply gives a valid date-time whose "MFMT" form is the reply's 14 digits,
// or is refused with a conversion error; a quota that is read is two finite, non-negative
// numbers.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "platform/datetime.h"
#include "platform/errors.h"
#include "remote/ftp_session.h"

namespace {

void CheckMdtm(std::string_view line) {
  bsync::TDateTime time = 0;
  try {
    time = bsync::ParseMdtmReply(line);
  } catch (const bsync::EConvertError&) {
    return;
  }
  FUZZ_CHECK(std::isfinite(time));
  const std::size_t blank = line.find(' ');
  FUZZ_CHECK(blank != std::string_view::npos);
  const std::string_view digits = line.substr(blank + 1, 14);
  FUZZ_CHECK(digits.size() == 14);
  for (const char c : digits) FUZZ_CHECK(c >= '0' && c <= '9');
  FUZZ_CHECK(bsync::MfmtTimeText(time) == digits);
}

void CheckQuota(const std::vector<std::string>& lines) {
  double used = -1, limit = -1;
  if (!bsync::ParseQuota(lines, used, limit)) return;
  FUZZ_CHECK(std::isfinite(used) && std::isfinite(limit));
  FUZZ_CHECK(used >= 0 && limit >= 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    lines.emplace_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  if (!lines.empty()) CheckMdtm(lines.back());  // the reply's last line is ResultString
  CheckQuota(lines);
  return 0;
}
