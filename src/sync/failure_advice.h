// What a failed run tells the user beyond its status text: the cause in a few words and the next
// step to take ("login refused" / "check the sync account's password"). The run's status texts
// stay as they are; these go into the tooltip, notifications, the activity window and the CLI.
// No state; any thread.
#pragma once

#include <string>

#include "sync/sync_run.h"

namespace bsync {

struct FailureAdvice {
  std::string cause;     // "login refused"
  std::string nextStep;  // "check the sync account's password"

  bool operator==(const FailureAdvice&) const = default;
};

// True for a run that ended Aborted or Failed, or that could not write files in the sync folder
// (RunResult::localFailures) although it went on to its end.
bool NeedsAdvice(const RunResult& result);

// For a run that NeedsAdvice (empty otherwise): from its NetError cause where it has one, else
// from its message (a full disk, a local write failure, a mass deletion, the server lock, the
// version marker, the account's storage, a lost connection...); any other message is an
// unexpected error. A run that went on to its end is advised from its local failures ("could not
// write 3 files in the sync folder").
FailureAdvice AdviseOn(const RunResult& result);

// "login refused — check the sync account's password"; the cause alone without a next step.
std::string AdviceText(const FailureAdvice& advice);

}  // namespace bsync
