/*
 * Turns a run's result into a short cause and a next step for the user. AdviseOn tries four
 * sources in order. First come local write failures of a finished or stopped run, then the network
 * cause the connection reported. After that it matches the final message against a table of known
 * message families, and last it falls back to a general text. AdviceText joins cause and step into
 * one line.
 */
#include "sync/failure_advice.h"

#include <string_view>

#include "remote/ftp_session.h"
#include "remote/remote_layout.h"
#include "remote/remote_lists.h"
#include "sync/server_lock.h"

namespace bsync {

namespace {

// The next step for each cause the network layer reports; the cause's words are its to_string.
std::string NextStepFor(NetError cause) {
  // Each NetError value has its own step. The return after the switch covers a value outside the
  // enum.
  switch (cause) {
    case NetError::None: return "try again later";
    case NetError::NameNotFound: return "check the server address and the internet connection";
    case NetError::Refused: return "check the server address, or try again later";
    case NetError::Unreachable: return "check the internet connection";
    case NetError::TimedOut: return "check the internet connection, or try again later";
    case NetError::Closed: return "try again later";
    case NetError::TlsHandshake:
      return "try again later; if it keeps failing, ask the provider about encryption";
    case NetError::CertificateRejected:
      return "check the server address; do not sync over this network until it is cleared up";
    case NetError::CertificateChanged:
      return "ask the provider whether the key was changed, then accept the new certificate";
    case NetError::EncryptionRefused:
      return "do not sync over this network; ask the provider whether encryption was turned off";
    case NetError::TlsRequired:
      return "ask the provider for encryption, or allow logins without it (require_tls=0)";
    case NetError::LoginRefused: return "check the sync account's password";
    case NetError::ProtocolError:
      return "try again later; if it keeps failing, tell the provider";
    case NetError::TooLarge: return "try again later; if it keeps failing, tell the provider";
    case NetError::Interrupted: return "start the sync again";
    case NetError::Failed: return "check the internet connection and try again";
  }
  return "try again later";
}

FailureAdvice ForCause(NetError cause) { return {to_string(cause), NextStepFor(cause)}; }

// substr clamps, so a text shorter than start just compares unequal.
bool StartsWith(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}
// The size check comes first because a shorter text would make the substr position wrap around and
// throw.
bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

FailureAdvice LocalWriteAdvice(std::string cause) {
  return {std::move(cause), "check the sync folder's permissions and free space"};
}

// The message families with which a run ends.
std::optional<FailureAdvice> ForMessage(std::string_view message) {
  struct Family {
    std::string_view text;
    // Prefix families are for messages that carry a path or size after a fixed start; the others
    // must match exactly.
    bool prefix;  // the message starts with text; else it is text
    FailureAdvice advice;
  };
  // The table is built once, at the first call. The first family that matches wins.
  static const Family kFamilies[] = {
      // Local: the disk, the sync folder, the settings file.
      {"ERROR: not enough disk space for ", true, {"disk full", "free space on the disk"}},
      {"ERROR: can not write ", true,
       LocalWriteAdvice("a file could not be written on this computer")},
      {"ERROR: this run would delete ", true,
       {"many files would be deleted", "confirm the deletion or restore the files"}},
      {"ERROR: cannot read the settings file ", true,
       {"settings file unreadable", "check the permissions of the settings folder and its files"}},
      {kAccountFieldControlText, false,
       {"sync account data damaged", "log out and sign in again"}},
      // The account's storage and its version marker.
      {kNoSpaceText, false,
       {"account storage full", "delete files in the sync folder, or get more storage"}},
      {kClientTooOldText, false,
       {"a newer version of this program synced the account", "update this program"}},
      {kVersionNotSetText, false,
       {"version marker not written", "try again later; if it keeps failing, check the "
                                      "account's free space"}},
      // The turn-taking of the clients.
      {kNoServerTime, false, {"server time unreadable", "try again later"}},
      {kListNotDownloaded, false, {"server list not downloaded", "try again later"}},
      {kListNotPublished, false,
       {"server list not published", "try again later; if it keeps failing, check the "
                                     "account's free space"}},
      {kLockNotReleased, false,
       {"another computer keeps the account locked",
        "let the other computer finish its sync, then try again"}},
      {kLockLost, false,
       {"another computer took over the account's lock", "sync again; nothing was lost"}},
      {kLockNotKept, false,
       {"connection too slow to keep the account's lock", "check the internet connection and "
                                                          "sync again"}},
      // The connection.
      {kConnectFailedText, false,
       {"could not connect to the server", "check the internet connection and the server address"}},
      {kSessionBrokenText, false,
       {"connection to the server lost", "check the internet connection and sync again"}},
      {kConnectionBrokenText, false,
       {"connection to the server lost", "check the internet connection and sync again"}},
      // The server's identity.
      {kCertificateChangedText, false, ForCause(NetError::CertificateChanged)},
      {kEncryptionRefusedText, false, ForCause(NetError::EncryptionRefused)},
      {kTlsRequiredText, false, ForCause(NetError::TlsRequired)},
  };
  for (const Family& f : kFamilies)
    if (f.prefix ? StartsWith(message, f.text) : message == f.text) return f.advice;
  // DownloadTooLargeText: "ERROR: <remote path> on the server is too large -> stop sync".
  if (StartsWith(message, "ERROR: ") && EndsWith(message, " on the server is too large -> stop sync"))
    return FailureAdvice{"a file on the server is larger than allowed",
                         "try again later; if it keeps failing, tell the provider"};
  return std::nullopt;
}

}  // namespace

bool NeedsAdvice(const RunResult& result) {
  // An aborted or failed run always needs advice. A finished or stopped run needs it only when
  // some local writes failed.
  return result.outcome == RunOutcome::Aborted || result.outcome == RunOutcome::Failed ||
         !result.localFailures.empty();
}

FailureAdvice AdviseOn(const RunResult& result) {
  // No advice gives an empty cause and step, which AdviceText turns into an empty string.
  if (!NeedsAdvice(result)) return {};
  // Only local failures lead here, so n is at least 1: 1 gives "could not write 1 file in the sync
  // folder", 3 gives "... 3 files ...". An aborted run with local failures goes on to the cause
  // and message instead.
  if (result.outcome == RunOutcome::Finished || result.outcome == RunOutcome::Stopped) {
    const size_t n = result.localFailures.size();
    return LocalWriteAdvice("could not write " + std::to_string(n) +
                            (n == 1 ? " file" : " files") + " in the sync folder");
  }
  // The cause is what the connection last met; when there is one, it says most.
  if (result.cause != NetError::None) return ForCause(result.cause);
  if (auto advice = ForMessage(result.message)) return *advice;
  // A message that matches no family ends here.
  return {"unexpected error", "sync again; if it happens again, tell support the status text"};
}

std::string AdviceText(const FailureAdvice& advice) {
  // If either part is empty, the other stands alone. Otherwise they are joined with an em dash:
  // "disk full — free space on the disk".
  if (advice.nextStep.empty()) return advice.cause;
  if (advice.cause.empty()) return advice.nextStep;
  return advice.cause + " \u2014 " + advice.nextStep;
}

}  // namespace bsync
