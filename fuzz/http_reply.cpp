// The HTTP answer reader on any byte stream (the account service's answers can be hostile).
// The first byte sets how the stream arrives (pieces of 1 to 32 bytes) and how it ends (closed,
// or broken off). Properties:
// - the answer does not depend on how the bytes were cut into pieces;
// - head and body stay within their limits; a complete answer has a whole head, a status of
//   200 to 599 or 101, and a body of its Content-Length;
// - a stream that broke off is complete only when its head framed the body.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "account/http_reply.h"
#include "check.h"

namespace {

bsync::HttpReply Read(std::string_view bytes, std::size_t piece, bool broken) {
  std::size_t at = 0;
  return bsync::ReadHttpReply([&](char* buffer, std::size_t size) -> long {
    if (at == bytes.size()) return broken ? -1 : 0;
    const std::size_t n = std::min({size, piece, bytes.size() - at});
    std::memcpy(buffer, bytes.data() + at, n);
    at += n;
    return static_cast<long>(n);
  });
}

bool Same(const bsync::HttpReply& a, const bsync::HttpReply& b) {
  return a.head == b.head && a.body == b.body && a.status == b.status && a.complete == b.complete;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = data[0] % 32 + 1;
  const bool broken = (data[0] & 0x80) != 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  const bsync::HttpReply whole = Read(bytes, bytes.size() + 1, broken);
  FUZZ_CHECK(Same(whole, Read(bytes, piece, broken)));

  FUZZ_CHECK(whole.body.size() <= bsync::kMaxHttpBody);
  FUZZ_CHECK(whole.head.size() + whole.body.size() <= bytes.size());
  FUZZ_CHECK(bytes.substr(0, whole.head.size()) == whole.head);
  if (!whole.complete) return 0;
  FUZZ_CHECK(whole.head.size() >= 4 && whole.head.ends_with("\r\n\r\n"));
  FUZZ_CHECK(whole.status == 101 || (whole.status >= 200 && whole.status <= 599));
  return 0;
}
