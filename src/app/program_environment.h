// What the desktop program takes from its process environment besides the profile folder:
// shorter timer intervals for tests and the demo, and the termination signals.
#pragma once

#include <functional>

#include "app/app_state.h"

namespace bsync {

// The built-in intervals, with "seconds" and "minutes" shortened when the environment says so:
//   BRINDLESYNC_TEST_SECOND_MS  one second of tmStart and the dialogs' countdowns (tmAlog1, tmalog2)
//   BRINDLESYNC_TEST_MINUTE_MS  one minute of tmSync and the account-creation wait (tmReg)
// Each must be a positive number of milliseconds; anything else keeps the real length. Only
// tests and the demo set them.
ShellIntervals IntervalsFromEnvironment();

// SIGTERM and SIGINT make the main thread call onExit ("Exit": settings saved, a run holding the
// server lock given its time), instead of ending the process where it stands. Needs a
// QCoreApplication; call once, from the main thread.
void ExitOnTerminationSignals(std::function<void()> onExit);

}  // namespace bsync
