// How long the dialogs' "second" and "minute" ticks last. The program uses real seconds and
// minutes; tests shorten them through the environment so that countdowns of minutes take
// moments.
#pragma once

#include <chrono>

namespace bsync {

struct DialogTiming {
  std::chrono::milliseconds second{1000};  // the auto-login countdowns' tick
  std::chrono::milliseconds minute{60000};  // the account-creation wait's tick

  // BRINDLESYNC_TEST_SECOND_MS and BRINDLESYNC_TEST_MINUTE_MS, when set to a positive number
  // of milliseconds, replace the real lengths (for tests and the demo only).
  static DialogTiming FromEnvironment();
};

}  // namespace bsync
