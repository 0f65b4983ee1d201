/*
 * Lets the environment shorten the dialogs' second and minute, so tests need not wait in real
 * time.
 */
#include "dialogs/dialog_timing.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace bsync {
namespace {

void Override(const char* name, std::chrono::milliseconds& value) {
  const char* text = std::getenv(name);
  if (!text) return;
  long ms = 0;
  const char* end = text + std::strlen(text);
  const auto [p, ec] = std::from_chars(text, end, ms);
  // Only a whole positive decimal number is accepted: "250" gives 250 ms, while "250ms", "0" or
  // "-5" keep the default.
  if (ec == std::errc() && p == end && ms > 0) value = std::chrono::milliseconds(ms);
}

}  // namespace

DialogTiming DialogTiming::FromEnvironment() {
  DialogTiming t;
  Override("BRINDLESYNC_TEST_SECOND_MS", t.second);
  Override("BRINDLESYNC_TEST_MINUTE_MS", t.minute);
  return t;
}

}  // namespace bsync
