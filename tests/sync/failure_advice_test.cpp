// What a failed run advises: every cause the network layer reports and every message family a run
// ends with, the messages made by the code that makes them.
#include "sync/failure_advice.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>

#include "platform/errors.h"
#include "remote/ftp_session.h"
#include "remote/remote_layout.h"
#include "remote/remote_lists.h"
#include "settings/ini_file.h"
#include "support/temp_dir.h"
#include "sync/pass_decisions.h"
#include "sync/server_lock.h"

namespace bsync {
namespace {

// Builds a RunResult with only the outcome, message and cause set. Every other field keeps its
// default, so localFailures stays empty unless a test fills it, and the cause is NetError::None
// when none is given.
RunResult Ended(RunOutcome outcome, std::string message, NetError cause = NetError::None) {
  RunResult r;
  r.outcome = outcome;
  r.message = std::move(message);
  r.cause = cause;
  return r;
}

// The text of a settings file that cannot be read, as reading one says it.
std::string SettingsUnreadableText() {
  // The temporary folder stands where the settings file should be, so IniFile throws
  // SettingsUnreadable. Its what() text is the exact message a real run ends with, so the case
  // below checks the real wording rather than a copy.
  test::TempDir dir;  // a folder where the file should be: it cannot be read as one
  try {
    IniFile ini(dir.path());
  } catch (const SettingsUnreadable& e) {
    return e.what();
  }
  // Reached only if IniFile accepted the folder. This text belongs to no message family, so the
  // settings case below then fails visibly.
  return "settings file was read";
}

TEST(FailureAdvice, EveryNetworkCauseHasItsWordsAndANextStep) {
  std::set<std::string> steps;
  // Walks every NetError value from NameNotFound to Failed, both included. It relies on those
  // values being contiguous, so only a cause placed between them is covered.
  for (int i = static_cast<int>(NetError::NameNotFound); i <= static_cast<int>(NetError::Failed);
       ++i) {
    const auto cause = static_cast<NetError>(i);
    SCOPED_TRACE(to_string(cause));
    const FailureAdvice advice = AdviseOn(Ended(RunOutcome::Aborted, kConnectFailedText, cause));
    EXPECT_EQ(advice.cause, to_string(cause));
    EXPECT_FALSE(advice.nextStep.empty());
    // The next step must say more than the cause it follows.
    EXPECT_NE(advice.nextStep, advice.cause);
    steps.insert(advice.nextStep);
  }
  // The set keeps only distinct next steps. At least eight different ones shows the causes are not
  // all given the same generic advice.
  EXPECT_GE(steps.size(), 8u) << "the causes share too few next steps to tell them apart";
  EXPECT_EQ(AdviseOn(Ended(RunOutcome::Aborted, kConnectFailedText, NetError::LoginRefused)),
            (FailureAdvice{"login refused", "check the sync account's password"}));
  EXPECT_EQ(AdviseOn(Ended(RunOutcome::Aborted, kConnectFailedText, NetError::Refused)),
            (FailureAdvice{"connection refused", "check the server address, or try again later"}));
}

TEST(FailureAdvice, EveryMessageFamilyHasItsOwnCauseAndANextStep) {
  // A zlib message fits no family, so its cause is the fallback text that every case below must
  // differ from.
  const std::string unexpected = AdviseOn(Ended(RunOutcome::Failed, "ZLibError(2) corrupt file "
                                                                    "or not a correct file type"))
                                     .cause;
  EXPECT_EQ(unexpected, "unexpected error");
  struct Case {
    RunOutcome outcome;
    std::string message;
    std::string cause;     // expected words in the cause
    std::string nextStep;  // expected words in the next step
  } cases[] = {
      {RunOutcome::Failed, LocalWriteErrorText("docs/a.txt", EACCES), "could not be written",
       "permissions"},
      {RunOutcome::Failed, LocalWriteErrorText("docs/a.txt", EROFS), "could not be written",
       "permissions"},
      {RunOutcome::Failed, LocalWriteErrorText("big.bin", ENOSPC), "disk full",
       "free space on the disk"},
      {RunOutcome::Failed, MassDeletion{30, 40, false}.Message(), "deleted",
       "confirm the deletion or restore the files"},
      {RunOutcome::Failed, SettingsUnreadableText(), "settings file", "permissions"},
      {RunOutcome::Failed, kAccountFieldControlText, "sync account", "sign in again"},
      {RunOutcome::Aborted, kNoSpaceText, "storage full", "delete files"},
      {RunOutcome::Aborted, kClientTooOldText, "newer version", "update"},
      {RunOutcome::Aborted, kVersionNotSetText, "version marker", "try again"},
      {RunOutcome::Aborted, kNoServerTime, "server time", "try again"},
      {RunOutcome::Aborted, kListNotDownloaded, "server list not downloaded", "try again"},
      {RunOutcome::Aborted, kListNotPublished, "server list not published", "try again"},
      {RunOutcome::Aborted, kLockNotReleased, "locked", "other computer"},
      {RunOutcome::Aborted, kLockLost, "took over", "sync again"},
      {RunOutcome::Aborted, kLockNotKept, "lock", "internet connection"},
      {RunOutcome::Aborted, kCertificateChangedText, "server certificate changed",
       "accept the new certificate"},
      {RunOutcome::Aborted, kEncryptionRefusedText, "server refused encryption", "network"},
      {RunOutcome::Aborted, kTlsRequiredText, "server offers no encryption", "require_tls"},
      {RunOutcome::Aborted, DownloadTooLargeText("/f.dflsync"), "larger than allowed",
       "provider"},
      {RunOutcome::Aborted, kConnectFailedText, "could not connect", "server address"},
      {RunOutcome::Aborted, kSessionBrokenText, "connection to the server lost",
       "internet connection"},
      {RunOutcome::Aborted, kConnectionBrokenText, "connection to the server lost",
       "internet connection"},
  };
  // Each case must avoid the fallback cause. Its expected words only need to appear somewhere in
  // the cause and the next step, so the wording may grow around them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const FailureAdvice advice = AdviseOn(Ended(c.outcome, c.message));
    EXPECT_NE(advice.cause, unexpected);
    EXPECT_NE(advice.cause.find(c.cause), std::string::npos) << advice.cause;
    EXPECT_NE(advice.nextStep.find(c.nextStep), std::string::npos) << advice.nextStep;
  }
}

TEST(FailureAdvice, ARunThatCouldNotWriteFilesIsAdvisedThoughItFinished) {
  RunResult r = Ended(RunOutcome::Finished, "syncronistation successfull -> next sync in 15 minutes");
  // A finished run with no local failures needs no advice, and its advice text is empty.
  EXPECT_FALSE(NeedsAdvice(r));
  EXPECT_EQ(AdviceText(AdviseOn(r)), "");
  r.localFailures = {"d/a.txt: could not be moved to the trash: Permission denied"};
  // A single local failure makes a finished run need advice. The cause counts the files: "1 file"
  // here, and "2 files" once a second failure is added.
  EXPECT_TRUE(NeedsAdvice(r));
  EXPECT_EQ(AdviceText(AdviseOn(r)),
            "could not write 1 file in the sync folder \u2014 check the sync folder's permissions "
            "and free space");
  r.localFailures.push_back("d/b.txt: could not be moved to the trash: Permission denied");
  EXPECT_EQ(AdviseOn(r).cause, "could not write 2 files in the sync folder");

  // A run that ended for another reason is advised on that.
  r.outcome = RunOutcome::Aborted;
  // With the outcome Aborted and a network cause set, the advice follows the cause (TimedOut gives
  // "timed out") and no longer counts the local failures still in r.
  r.message = kConnectionBrokenText;
  r.cause = NetError::TimedOut;
  EXPECT_EQ(AdviseOn(r).cause, "timed out");
  // A Stopped run with an empty message needs no advice.
  EXPECT_FALSE(NeedsAdvice(Ended(RunOutcome::Stopped, "")));
}

TEST(FailureAdvice, TextJoinsCauseAndNextStepWithADash) {
  EXPECT_EQ(AdviceText({"login refused", "check the sync account's password"}),
            "login refused \u2014 check the sync account's password");
  // An empty next step drops the dash, and empty advice gives empty text.
  EXPECT_EQ(AdviceText({"login refused", ""}), "login refused");
  EXPECT_EQ(AdviceText({}), "");
}

}  // namespace
}  // namespace bsync
