// What a failed run tells the user beyond its status text: the cause in a few words and the next
// step to take ("login refused" / "check the account's password"). The run's status texts stay
// as they are; these go into the tooltip, notifications, the activity window and the CLI.
// No state; any thread.
#pragma once

#include <string>

#include "sync/sync_run.h"

namespace bsync {

struct FailureAdvice {
  std::string cause;     // "login refused"
  std::string nextStep;  // "check the account's password"
};

// For a run that ended Aborted or Failed: from its NetError cause where it has one, else from
// its message (local write failures, full disk, mass deletion, server lock, version marker...).
FailureAdvice AdviseOn(const RunResult& result);

// "login refused — check the account's password".
std::string AdviceText(const FailureAdvice& advice);

}  // namespace bsync
