// The run's FTP session and its single remote operations. Each operation sends one fixed command
// (or one transfer), judges the outcome by the reply code alone, and treats a missing reply
// (code 0: the connection is gone) as a broken session: pause, log in again, retry, at most six
// sends in all. When the retries are used up the run ends through AbortRun.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/net_error.h"
#include "platform/datetime.h"
#include "platform/observer.h"
#include "platform/stop_token.h"
#include "remote/ftp_client.h"

namespace bsync {

class TransferSessions;

// Ends the run: thrown by AbortRun, caught only at the run's boundary, which then calls
// FinishAbortedRun and resets its own run state.
// cause: why the connection failed when that led to the abort (None otherwise).
class RunAborted : public std::runtime_error {
 public:
  explicit RunAborted(const std::string& message, NetError cause = NetError::None)
      : std::runtime_error(message), cause_(cause) {}
  NetError Cause() const { return cause_; }

 private:
  NetError cause_;
};

// The run's texts for a server that cannot be reached or whose session is lost for good.
inline constexpr char kConnectFailedText[] = "connection to server failed";
inline constexpr char kSessionBrokenText[] = "session to server broken stop sync";
inline constexpr char kConnectionBrokenText[] = "connection to server broken stop sync";

// The run's texts for a server whose identity cannot be trusted.
inline constexpr char kCertificateChangedText[] = "server certificate changed -> stop sync";
inline constexpr char kEncryptionRefusedText[] = "server refused encryption -> stop sync";
inline constexpr char kTlsRequiredText[] =
    "server offers no encryption and the settings require it (require_tls=1) -> stop sync";

using SleepFunction = std::function<void(int milliseconds)>;
// Sleeps for real; the production pauses.
void RealSleep(int milliseconds);

// Result codes of FtpPutFile; "552" and "452" (insufficient storage) both mean server full.
enum : std::uint8_t { kPutNotStored = 0, kPutStored = 1, kPutServerFull = 2 };

// The session: the FTP client plus what every operation needs from the run. Owned by the run;
// Interrupt() is the only member another thread may call.
class FtpSession {
 public:
  explicit FtpSession(Observer& observer, StopToken stop = {}, SleepFunction sleep = RealSleep);
  ~FtpSession();
  FtpSession(const FtpSession&) = delete;
  FtpSession& operator=(const FtpSession&) = delete;

  FtpClient& Client() { return client_; }
  Observer& GetObserver() { return observer_; }
  const StopToken& Stop() const { return stop_; }
  void Sleep(int milliseconds);
  // Reply-line, connect and whole-login time limits (production: 300 s, 30 s and
  // kLoginTimeoutMs); tests shorten them.
  void SetTimeouts(int replyTimeoutMs, int connectTimeoutMs,
                   int loginTimeoutMs = kLoginTimeoutMs);
  // Where FtpConnect finds and records the server's key; acceptNewKey takes a changed key for
  // the new identity. caFile: further CAs that may vouch for a changed key (tests).
  void SetServerPins(std::shared_ptr<PinStore> pins, bool acceptNewKey, std::string caFile = {});
  // Refuse a login without TLS from now on (kTlsRequiredText).
  void SetRequireTls(bool require) { requireTls_ = require; }

  // Thread-safe "stop at once": requests the stop and closes the sockets, so a blocked
  // operation returns and the run leaves through RunStopped. Reaches the transfer sessions too.
  void Interrupt();

  // A session of another thread that a stop of this one must reach at once (the lock keeper's
  // own), for as long as it is attached. Any thread.
  void AttachCompanion(FtpSession& companion);
  void DetachCompanion(FtpSession& companion);

  // Spreads the entries of the transfer, rename and delete lists over count sessions in all
  // (transfer_sessions.h); 1 keeps this session alone. Only before the session is used, on the
  // thread that owns it.
  void SetTransferSessions(int count);
  // The further sessions, or null when this session works alone.
  TransferSessions* Sessions() { return sessions_.get(); }
  // Set once the server answered "site quota" as a command it does not know: not asked again.
  bool QuotaUnknown() const { return quotaUnknown_; }
  void SetQuotaUnknown(bool unknown) { quotaUnknown_ = unknown; }
  // The lines of a "site quota" reply that travelled with other queries (FtpQueriesAndQuota),
  // kept for the next FtpQuota, which takes them instead of asking.
  void KeepQuotaReply(std::vector<std::string> lines) { quotaReply_ = std::move(lines); }
  std::optional<std::vector<std::string>> TakeQuotaReply() { return std::exchange(quotaReply_, {}); }
  // A new session of the same account and settings (not logged in), showing its progress to
  // observer, stopped with this one and also on its own. Called on the owning thread.
  std::unique_ptr<FtpSession> NewSibling(Observer& observer) const;

 private:
  friend bool FtpConnect(FtpSession&, const std::string&, const std::string&, const std::string&,
                         const std::string&);
  Observer& observer_;
  StopToken stop_;
  SleepFunction sleep_;
  FtpClient client_;
  int replyTimeoutMs_ = 300000;
  int connectTimeoutMs_ = 30000;
  int loginTimeoutMs_ = kLoginTimeoutMs;
  std::shared_ptr<PinStore> pins_;
  bool acceptNewKey_ = false;
  std::string caFile_;
  bool requireTls_ = false;
  bool quotaUnknown_ = false;
  std::optional<std::vector<std::string>> quotaReply_;
  // Set before the run uses the session and kept to its end, so Interrupt() may read it.
  std::unique_ptr<TransferSessions> sessions_;
  std::mutex companionsMutex_;
  std::vector<FtpSession*> companions_;  // guarded by companionsMutex_
};

// Logs in (explicit TLS when offered); six failed attempts end the run with
// "connection to server failed". A server whose key changed, or that refuses TLS after having
// used it, ends the run at once, before any credential is sent, with kCertificateChangedText or
// kEncryptionRefusedText.
bool FtpConnect(FtpSession& ftp, const std::string& host, const std::string& port,
                const std::string& user, const std::string& password);
// "QUIT" and close, on the transfer sessions too.
void FtpDisconnect(FtpSession& ftp);
// Logs in again after a broken connection or for a fresh control connection. Its success is not
// examined (the next command finds out), except that a server whose identity cannot be trusted
// ends the run at once, as in FtpConnect. Returns whether the login succeeded.
bool FtpRelogin(FtpSession& ftp);

// Ends the run with message: throws RunAborted, carrying the cause of the session's last
// failure. Does not return.
[[noreturn]] void AbortRun(FtpSession& ftp, const std::string& message);
// What the run's boundary does with a caught RunAborted: logs out, shows the message, resets the
// progress bar (position -1, maximum 1) and enables "SYNC NOW".
void FinishAbortedRun(FtpSession& ftp, const RunAborted& aborted);

// "site quota": used and limit in megabytes from the last line holding "Uploaded Mb:". Returns
// false when the reply has no such line or its numbers do not parse: the quota is unknown.
bool FtpQuota(FtpSession& ftp, double& usedMB, double& limitMB);

bool FtpMkd(FtpSession& ftp, std::string_view path);  // 257, or 550 (exists)
bool FtpRmd(FtpSession& ftp, std::string_view path);
// "RMD" whose outcome nothing depends on: it travels with the session's next command
// (FtpClient::CommandLater), without a retry of its own.
void FtpRmdLater(FtpSession& ftp, std::string_view path);
// FtpMkd and FtpRmd of each path, in order, with the commands sent together where the server
// takes that (each reply judged alone; a lost connection falls back to the retry rule).
std::vector<bool> FtpMkdAll(FtpSession& ftp, const std::vector<std::string>& paths);
// True when the server shows a folder at path ("CWD" answered 250). A lost connection takes the
// retry rule.
bool FtpFolderAt(FtpSession& ftp, std::string_view path);
// FtpMkdAll for folders that must be folders: a path the server refuses to make ("550" also
// says that a file of that name is in the way) counts only when it then confirms a folder there
// ("CWD" answered 250).
std::vector<bool> FtpMkdFolders(FtpSession& ftp, const std::vector<std::string>& paths);
std::vector<bool> FtpRmdAll(FtpSession& ftp, const std::vector<std::string>& paths);
bool FtpDelete(FtpSession& ftp, std::string_view path);
bool FtpRename(FtpSession& ftp, std::string_view fromPath, std::string_view toPath);
// A rename whose refusal may hide success: when a reply was lost and the retry was refused
// (typically "550" to RNFR), the first send may have been carried out. Callers that must know
// look at the server.
enum class RenameResult { Done, Refused, Unsure };
RenameResult FtpRenameResult(FtpSession& ftp, std::string_view fromPath, std::string_view toPath);
// FtpRenameResult of each (from, to), in order, the pairs sent together where the server takes
// that (each pair judged alone; from a lost connection on, each pair goes through the retry rule).
// passiveAhead: a transfer comes next (FtpClient::Commands).
std::vector<RenameResult> FtpRenameResults(
    FtpSession& ftp, const std::vector<std::pair<std::string, std::string>>& moves,
    bool passiveAhead = false);
// FtpDelete of each path, in order, sent together where the server takes that.
std::vector<bool> FtpDeleteAll(FtpSession& ftp, const std::vector<std::string>& paths);
// What the server says of a file when asked for its time: "213" present, "550" absent, any other
// reply unknown. A lost connection takes the retry rule.
enum class RemoteFileState { Present, Absent, Unknown };
RemoteFileState FtpFileState(FtpSession& ftp, std::string_view path);
// Several commands whose replies the caller judges (queries such as "MDTM"), sent together where
// the server takes that: each reply's code and last line, in order. A command whose reply went
// missing goes on through the retry rule, as does every one after it.
struct FtpReply {
  int code = 0;
  std::string text;
  bool lost = false;  // its first send got no reply (a later one did)
};
// passiveAhead: a transfer comes next (FtpClient::Commands).
std::vector<FtpReply> FtpQueries(FtpSession& ftp, const std::vector<std::string>& lines,
                                 bool passiveAhead = false);
// The lines sent once, together where the server takes that, and nothing sent again after a
// lost reply: the replies from the first lost one on have code 0 (lost set), and the next
// operation's retry rule logs in again. For commands that must not be repeated later on what the
// server showed before (the rename that puts an abandoned lock token back).
std::vector<FtpReply> FtpQueriesOnce(FtpSession& ftp, const std::vector<std::string>& lines,
                                     bool passiveAhead = false);
// FtpQueries of lines with "site quota" behind them and the passive command of the upload that
// follows, in one flight; the quota's reply is kept for the session's next FtpQuota.
std::vector<FtpReply> FtpQueriesAndQuota(FtpSession& ftp, std::vector<std::string> lines);
// FtpFileState of each path, asked together.
std::vector<RemoteFileState> FtpFileStates(FtpSession& ftp, const std::vector<std::string>& paths,
                                           bool passiveAhead = false);
// The state a "MDTM" reply shows (see FtpFileState), and its time (FtpMdtm's default when none).
RemoteFileState FileStateOf(const FtpReply& reply);
TDateTime MdtmOf(const FtpReply& reply);
// The server's modification time, as its clock states it; 31.10.1986 00:00:01 when none.
// Throws EConvertError when a 213 reply carries no valid time.
TDateTime FtpMdtm(FtpSession& ftp, std::string_view path);
bool FtpExists(FtpSession& ftp, std::string_view path);
bool FtpMfmt(FtpSession& ftp, std::string_view path, TDateTime time);
// Stores localDir/name (name relative, either separator, Windows-1252) as remoteDir/name; with
// bytes, exactly that many bytes of it (a file shorter than that is not stored).
std::uint8_t FtpPutFile(FtpSession& ftp, const std::filesystem::path& localDir,
                        std::string_view remoteDir, std::string_view name,
                        std::optional<std::uint64_t> bytes = std::nullopt);
// What a download that passes its maxBytes does: end the run (a list or marker the run cannot do
// without), or fail as this file's download alone (a synced file, fetched again next run).
enum class TooLarge { EndsRun, FailsDownload };
// Retrieves remoteDir/name into localDir/name, creating the local folders first. A download
// that passes maxBytes is cut off, leaves the local file empty and, by tooLarge, ends the run
// with DownloadTooLargeText (a retry would only fetch the same file again) or returns false.
bool FtpGetFile(FtpSession& ftp, const std::filesystem::path& localDir,
                std::string_view remoteDir, std::string_view name,
                std::optional<std::uint64_t> maxBytes = std::nullopt,
                TooLarge tooLarge = TooLarge::EndsRun);
// "ERROR: /f.dflsync on the server is too large -> stop sync" for the remote path.
std::string DownloadTooLargeText(std::string_view remotePath);

// The default time of FtpMdtm.
TDateTime MdtmDefaultTime();
// "MFMT" time text: yyyymmddhhnnss.
std::string MfmtTimeText(TDateTime time);
// Parses an MDTM reply line ("213 20120102030405.123"); throws EConvertError.
TDateTime ParseMdtmReply(std::string_view resultString);
// Parses the quota from a reply's lines; false when unknown.
bool ParseQuota(const std::vector<std::string>& lines, double& usedMB, double& limitMB);
// "\" to "/".
std::string RemotePath(std::string_view path);

}  // namespace bsync
