// The control connection's reply reader on any byte stream (the server and the network are
// untrusted): replies are read one after the other, as the client reads them, until the bytes
// run out or a line is no reply. Properties of every complete reply:
// - its code is the three digits its first and last lines begin with, and it has lines;
// - a multi-line reply ("ddd-") ends with the line "ddd" or "ddd " and nothing before it does;
// - no line holds a line feed, and the lines with their line ends are the bytes consumed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "remote/ftp_reply_reader.h"

namespace {

int CodeOf(const std::string& line) {
  return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

bool IsEndOf(const std::string& line, const std::string& first) {
  return line.compare(0, 3, first, 0, 3) == 0 && (line.size() == 3 || line[3] == ' ');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string buffer(reinterpret_cast<const char*>(data), size);
  for (;;) {
    const std::size_t before = buffer.size();
    std::size_t taken = 0;
    const bsync::FtpReplyLines reply = bsync::ReadFtpReply([&](std::string& line) {
      const std::size_t had = buffer.size();
      if (!bsync::TakeLine(buffer, line)) return false;
      FUZZ_CHECK(line.find('\n') == std::string::npos);
      FUZZ_CHECK(line.size() + 1 <= had - buffer.size() && had - buffer.size() <= line.size() + 2);
      taken += had - buffer.size();
      return true;
    });
    FUZZ_CHECK(taken == before - buffer.size());
    if (reply.state != bsync::FtpReplyLines::State::Complete) {
      // Without a whole reply the client gives up on the connection: nothing further is read.
      FUZZ_CHECK(reply.code == 0);
      if (reply.state == bsync::FtpReplyLines::State::NotAReply) FUZZ_CHECK(reply.lines.size() == 1);
      return 0;
    }
    FUZZ_CHECK(!reply.lines.empty());
    const std::string& first = reply.lines.front();
    const std::string& last = reply.lines.back();
    FUZZ_CHECK(first.size() >= 3 && last.size() >= 3);
    FUZZ_CHECK(reply.code == CodeOf(first) && reply.code == CodeOf(last));
    FUZZ_CHECK(reply.code >= 100 && reply.code <= 599);
    if (first.size() > 3 && first[3] == '-') {
      FUZZ_CHECK(reply.lines.size() >= 2 && IsEndOf(last, first));
      for (std::size_t i = 1; i + 1 < reply.lines.size(); ++i)
        FUZZ_CHECK(!IsEndOf(reply.lines[i], first));
    } else {
      FUZZ_CHECK(reply.lines.size() == 1);
    }
  }
}
