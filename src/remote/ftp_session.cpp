#include "remote/ftp_session.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <chrono>
#include <optional>
#include <system_error>
#include <utility>
#include <thread>

#include "inventory/local_ops.h"
#include "platform/errors.h"
#include "remote/transfer_sessions.h"

namespace bsync {

namespace {

enum class Outcome { Success, Failure, NoReply };

// A login that found the server's identity untrusted ends the run at once: retrying would only
// repeat it, and the credentials must not go out.
void AbortOnUntrustedServer(FtpSession& ftp) {
  switch (ftp.Client().LastError()) {
    case NetError::CertificateChanged:
      AbortRun(ftp, kCertificateChangedText);
    case NetError::EncryptionRefused:
      AbortRun(ftp, kEncryptionRefusedText);
    case NetError::TlsRequired:
      AbortRun(ftp, kTlsRequiredText);
    default:
      break;
  }
}

// The retry rule: up to six sends; a missing reply costs a pause of 1000 ms and a new login
// (whose own result is not examined); after the sixth missing reply the run ends.
template <class Attempt>
bool Retry(FtpSession& ftp, const char* abortMessage, Attempt attempt) {
  for (int retry = 0;; ++retry) {
    ftp.Stop().ThrowIfStopped();
    switch (attempt()) {
      case Outcome::Success:
        return true;
      case Outcome::Failure:
        return false;
      case Outcome::NoReply:
        break;
    }
    // A session that was stopped meanwhile (its reply went missing because of that) ends now;
    // so does one whose connections were cut for good (the run's own session when another
    // session of its list failed).
    ftp.Stop().ThrowIfStopped();
    if (ftp.Client().Interrupted()) throw RunStopped();
    if (retry == 5) AbortRun(ftp, abortMessage);
    ftp.Sleep(1000);
    ftp.Stop().ThrowIfStopped();
    FtpRelogin(ftp);
  }
}

// One command whose success is a set of reply codes. sent: the code its first send already got
// (in a flight of commands), which counts as the first of the retry rule's sends.
bool SimpleCommand(FtpSession& ftp, const std::string& line, std::initializer_list<int> success,
                   std::optional<int> sent = std::nullopt) {
  return Retry(ftp, kSessionBrokenText, [&] {
    int code = 0;
    if (sent) {
      code = *sent;
      sent.reset();
    } else {
      code = ftp.Client().Command(line);
    }
    for (int ok : success)
      if (code == ok) return Outcome::Success;
    return code == 0 ? Outcome::NoReply : Outcome::Failure;
  });
}

// Several commands of one kind, sent together where the server takes that, each reply judged as
// SimpleCommand judges it. From the first missing reply on (the connection is gone), each command
// goes on alone through the retry rule, the one whose reply went missing with its first send
// counted.
std::vector<bool> SimpleCommands(FtpSession& ftp, const std::vector<std::string>& lines,
                                 std::initializer_list<int> success) {
  std::vector<bool> ok(lines.size(), false);
  size_t from = 0;
  std::optional<int> sent;
  if (ftp.Client().Pipelining() && lines.size() > 1) {
    ftp.Stop().ThrowIfStopped();
    const std::vector<int> codes = ftp.Client().Commands(lines);
    for (; from < lines.size() && codes[from] != 0; ++from)
      ok[from] = std::find(success.begin(), success.end(), codes[from]) != success.end();
    if (from < lines.size()) sent = 0;
  }
  for (size_t i = from; i < lines.size(); ++i) {
    ok[i] = SimpleCommand(ftp, lines[i], success, sent);
    sent.reset();
  }
  return ok;
}

std::vector<std::string> WithVerb(const char* verb, const std::vector<std::string>& paths) {
  std::vector<std::string> lines;
  for (const std::string& path : paths) lines.push_back(verb + RemotePath(path));
  return lines;
}

std::string Trim33(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) < 33) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) < 33) --e;
  return std::string(text.substr(b, e - b));
}

// Digits with at most one "." among them: from_chars alone also takes a sign, "inf" and "nan".
bool ParseDecimal(const std::string& text, double& value) {
  if (text.find_first_not_of("0123456789.") != std::string::npos ||
      text.find_first_of("0123456789") == std::string::npos)
    return false;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value,
                                   std::chars_format::fixed);
  return ec == std::errc() && ptr == text.data() + text.size();
}

}  // namespace

void RealSleep(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

FtpSession::FtpSession(Observer& observer, StopToken stop, SleepFunction sleep)
    : observer_(observer), stop_(std::move(stop)), sleep_(std::move(sleep)) {}

FtpSession::~FtpSession() = default;

void FtpSession::SetTransferSessions(int count) {
  if (count > 1)
    sessions_ = std::make_unique<TransferSessions>(*this, count);
  else
    sessions_.reset();
}

std::unique_ptr<FtpSession> FtpSession::NewSibling(Observer& observer) const {
  auto sibling = std::make_unique<FtpSession>(observer, stop_.Child(), sleep_);
  sibling->SetTimeouts(replyTimeoutMs_, connectTimeoutMs_, loginTimeoutMs_);
  sibling->client_.Configure(client_.Settings());
  return sibling;
}

void FtpSession::Sleep(int milliseconds) {
  if (sleep_) sleep_(milliseconds);
}

void FtpSession::SetTimeouts(int replyTimeoutMs, int connectTimeoutMs, int loginTimeoutMs) {
  replyTimeoutMs_ = replyTimeoutMs;
  connectTimeoutMs_ = connectTimeoutMs;
  loginTimeoutMs_ = loginTimeoutMs;
}

void FtpSession::SetServerPins(std::shared_ptr<PinStore> pins, bool acceptNewKey,
                               std::string caFile) {
  pins_ = std::move(pins);
  acceptNewKey_ = acceptNewKey;
  caFile_ = std::move(caFile);
}

void FtpSession::Interrupt() {
  stop_.RequestStop();
  client_.Interrupt();
  if (sessions_) sessions_->Interrupt();
  std::lock_guard lock(companionsMutex_);
  for (FtpSession* companion : companions_) companion->Interrupt();
}

void FtpSession::AttachCompanion(FtpSession& companion) {
  std::lock_guard lock(companionsMutex_);
  companions_.push_back(&companion);
  if (stop_.StopRequested()) companion.Interrupt();
}

void FtpSession::DetachCompanion(FtpSession& companion) {
  std::lock_guard lock(companionsMutex_);
  std::erase(companions_, &companion);
}

std::string RemotePath(std::string_view path) {
  std::string out(path);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

bool FtpConnect(FtpSession& ftp, const std::string& host, const std::string& port,
                const std::string& user, const std::string& password) {
  FtpClientSettings settings;
  settings.host = host;
  settings.port = port;
  settings.user = user;
  settings.password = password;
  settings.autoTls = true;
  settings.replyTimeoutMs = ftp.replyTimeoutMs_;
  settings.connectTimeoutMs = ftp.connectTimeoutMs_;
  settings.loginTimeoutMs = ftp.loginTimeoutMs_;
  settings.pins = ftp.pins_;
  settings.acceptNewKey = ftp.acceptNewKey_;
  settings.caFile = ftp.caFile_;
  settings.requireTls = ftp.requireTls_;
  ftp.client_.Configure(std::move(settings));
  for (int attempt = 1;; ++attempt) {
    ftp.Stop().ThrowIfStopped();
    if (ftp.client_.Login()) return true;
    AbortOnUntrustedServer(ftp);
    if (attempt == 6) AbortRun(ftp, kConnectFailedText);
    ftp.Sleep(1000);
  }
}

void FtpDisconnect(FtpSession& ftp) {
  // All the sessions' "QUIT" travel together.
  ftp.Client().SendQuit();
  if (TransferSessions* sessions = ftp.Sessions()) sessions->Logout();
  ftp.Client().FinishLogout();
}

bool FtpRelogin(FtpSession& ftp) {
  for (int attempt = 0;; ++attempt) {
    if (ftp.Client().Login()) return true;
    AbortOnUntrustedServer(ftp);
    // The run's own session refused, though it logged in before: its further sessions may hold
    // the logins the server allows one user. One of them makes room, and the run's session,
    // which must never be the one that drops out, tries again.
    TransferSessions* sessions = ftp.Sessions();
    if (!sessions || ftp.Client().LastError() != NetError::LoginRefused || attempt == 5)
      return false;
    sessions->AskOneToStepDown();
    ftp.Sleep(1000);
    ftp.Stop().ThrowIfStopped();
  }
}

void AbortRun(FtpSession& ftp, const std::string& message) {
  throw RunAborted(message, ftp.Client().LastError());
}

void FinishAbortedRun(FtpSession& ftp, const RunAborted& aborted) {
  FtpDisconnect(ftp);
  Observer& observer = ftp.GetObserver();
  observer.ShowStatus(aborted.what());
  observer.SetProgressPosition(-1);
  observer.SetProgressMax(1);
  observer.SetSyncEnabled(true);
}

bool ParseQuota(const std::vector<std::string>& lines, double& usedMB, double& limitMB) {
  const std::string* quotaLine = nullptr;
  for (const std::string& line : lines)
    if (line.find("Uploaded Mb:") != std::string::npos) quotaLine = &line;
  if (!quotaLine) return false;
  std::string_view rest(*quotaLine);
  rest.remove_prefix(rest.find(':') + 1);
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return false;
  double used = 0, limit = 0;
  if (!ParseDecimal(Trim33(rest.substr(0, slash)), used) ||
      !ParseDecimal(Trim33(rest.substr(slash + 1)), limit))
    return false;
  usedMB = used;
  limitMB = limit;
  return true;
}

bool FtpQuota(FtpSession& ftp, double& usedMB, double& limitMB) {
  ftp.Stop().ThrowIfStopped();
  if (const auto asked = ftp.TakeQuotaReply()) return ParseQuota(*asked, usedMB, limitMB);
  if (ftp.QuotaUnknown()) return false;
  // The uploads come next: their first passive command travels with the question.
  const int code = ftp.Client().Commands({"site quota"}, true)[0];
  ftp.SetQuotaUnknown(code == 500 || code == 502);
  return ParseQuota(ftp.Client().FullResult(), usedMB, limitMB);
}

bool FtpMkd(FtpSession& ftp, std::string_view path) {
  return SimpleCommand(ftp, "MKD " + RemotePath(path), {257, 550});
}

std::vector<bool> FtpMkdAll(FtpSession& ftp, const std::vector<std::string>& paths) {
  return SimpleCommands(ftp, WithVerb("MKD ", paths), {257, 550});
}

bool FtpFolderAt(FtpSession& ftp, std::string_view path) {
  return FtpQueries(ftp, {"CWD " + RemotePath(path)})[0].code == 250;
}

std::vector<bool> FtpMkdFolders(FtpSession& ftp, const std::vector<std::string>& paths) {
  std::vector<bool> made = SimpleCommands(ftp, WithVerb("MKD ", paths), {257});
  std::vector<std::string> asked;
  std::vector<std::size_t> which;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (made[i]) continue;
    asked.push_back(paths[i]);
    which.push_back(i);
  }
  if (asked.empty()) return made;
  const std::vector<FtpReply> replies = FtpQueries(ftp, WithVerb("CWD ", asked));
  for (std::size_t k = 0; k < which.size(); ++k) made[which[k]] = replies[k].code == 250;
  return made;
}

std::vector<bool> FtpRmdAll(FtpSession& ftp, const std::vector<std::string>& paths) {
  return SimpleCommands(ftp, WithVerb("RMD ", paths), {250});
}

bool FtpRmd(FtpSession& ftp, std::string_view path) {
  return SimpleCommand(ftp, "RMD " + RemotePath(path), {250});
}

void FtpRmdLater(FtpSession& ftp, std::string_view path) {
  ftp.Client().CommandLater("RMD " + RemotePath(path));
}

bool FtpDelete(FtpSession& ftp, std::string_view path) {
  return SimpleCommand(ftp, "DELE " + RemotePath(path), {250});
}

namespace {

// A rename through the retry rule. sent: the codes its first send already got in a flight.
// sentBefore: the pair went out in a flight whose replies were lost before its own came, so the
// server may have carried it out already; a refusal then hides nothing less than a lost reply.
RenameResult RenameWithRetry(FtpSession& ftp, const std::string& from, const std::string& to,
                             std::optional<std::pair<int, int>> sent = std::nullopt,
                             bool sentBefore = false, bool passiveAhead = false) {
  bool replyLost = sentBefore;
  const bool done = Retry(ftp, kSessionBrokenText, [&] {
    std::pair<int, int> codes;
    if (sent) {
      codes = *sent;
      sent.reset();
    } else {
      // RNTO is sent even after a refused RNFR (the server answers it with an error), so both go
      // out together where the server takes that.
      const std::vector<int> both = ftp.Client().Commands({from, to}, passiveAhead);
      codes = {both[0], both[1]};
    }
    const auto [rnfr, rnto] = codes;
    if (rnfr == 0 || rnto == 0) {
      // A lost reply may hide a rename the server carried out: commands sent together may all
      // have been read before the connection went, their replies never arriving.
      replyLost = true;
      return Outcome::NoReply;
    }
    return rnfr == 350 && rnto == 250 ? Outcome::Success : Outcome::Failure;
  });
  if (done) return RenameResult::Done;
  return replyLost ? RenameResult::Unsure : RenameResult::Refused;
}

}  // namespace

RenameResult FtpRenameResult(FtpSession& ftp, std::string_view fromPath,
                             std::string_view toPath) {
  return RenameWithRetry(ftp, "RNFR " + RemotePath(fromPath), "RNTO " + RemotePath(toPath));
}

std::vector<RenameResult> FtpRenameResults(
    FtpSession& ftp, const std::vector<std::pair<std::string, std::string>>& moves,
    bool passiveAhead) {
  std::vector<RenameResult> results(moves.size(), RenameResult::Refused);
  std::vector<std::string> lines;
  for (const auto& [from, to] : moves) {
    lines.push_back("RNFR " + RemotePath(from));
    lines.push_back("RNTO " + RemotePath(to));
  }
  size_t i = 0;
  std::optional<std::pair<int, int>> sent;
  if (ftp.Client().Pipelining() && moves.size() > 1) {
    ftp.Stop().ThrowIfStopped();
    const std::vector<int> codes = ftp.Client().Commands(lines, passiveAhead);
    for (; i < moves.size(); ++i) {
      const int rnfr = codes[2 * i], rnto = codes[2 * i + 1];
      if (rnfr == 0 || rnto == 0) {
        sent = std::pair{rnfr, rnto};
        break;
      }
      results[i] = rnfr == 350 && rnto == 250 ? RenameResult::Done : RenameResult::Refused;
    }
  }
  // Every pair from the first lost reply on was in the flight: the server may have read and
  // carried out each of them before the connection went.
  const bool inLostFlight = sent.has_value();
  for (; i < moves.size(); ++i) {
    results[i] = RenameWithRetry(ftp, lines[2 * i], lines[2 * i + 1], sent, inLostFlight,
                                 passiveAhead && i + 1 == moves.size());
    sent.reset();
  }
  return results;
}

std::vector<bool> FtpDeleteAll(FtpSession& ftp, const std::vector<std::string>& paths) {
  return SimpleCommands(ftp, WithVerb("DELE ", paths), {250});
}

bool FtpRename(FtpSession& ftp, std::string_view fromPath, std::string_view toPath) {
  return FtpRenameResult(ftp, fromPath, toPath) == RenameResult::Done;
}

std::vector<FtpReply> FtpQueries(FtpSession& ftp, const std::vector<std::string>& lines,
                                 bool passiveAhead) {
  std::vector<FtpReply> replies(lines.size());
  size_t i = 0;
  std::optional<int> sent;
  if (ftp.Client().Pipelining() && (lines.size() > 1 || passiveAhead)) {
    ftp.Stop().ThrowIfStopped();
    const std::vector<int> codes = ftp.Client().Commands(lines, passiveAhead);
    const auto& texts = ftp.Client().FlightTexts();
    for (; i < lines.size() && codes[i] != 0; ++i) replies[i] = {codes[i], texts[i]};
    if (i < lines.size()) sent = 0;
  }
  for (; i < lines.size(); ++i) {
    bool lost = false;
    Retry(ftp, kSessionBrokenText, [&] {
      int code = 0;
      if (sent) {
        sent.reset();
      } else {
        code = ftp.Client().Command(lines[i]);
      }
      lost = lost || code == 0;
      replies[i] = {code, code == 0 ? std::string() : ftp.Client().ResultString(), lost};
      return code == 0 ? Outcome::NoReply : Outcome::Success;
    });
  }
  return replies;
}

std::vector<FtpReply> FtpQueriesAndQuota(FtpSession& ftp, std::vector<std::string> lines) {
  if (ftp.QuotaUnknown()) return FtpQueries(ftp, lines, true);
  lines.push_back("site quota");
  std::vector<FtpReply> replies = FtpQueries(ftp, lines, true);
  const FtpReply quota = replies.back();
  replies.pop_back();
  // The quota's reply was the last one read: its lines are the client's full result.
  if (quota.code != 0) {
    ftp.SetQuotaUnknown(quota.code == 500 || quota.code == 502);
    if (!ftp.QuotaUnknown()) ftp.KeepQuotaReply(ftp.Client().FullResult());
  }
  return replies;
}

std::vector<FtpReply> FtpQueriesOnce(FtpSession& ftp, const std::vector<std::string>& lines,
                                     bool passiveAhead) {
  ftp.Stop().ThrowIfStopped();
  const std::vector<int> codes = ftp.Client().Commands(lines, passiveAhead);
  const auto& texts = ftp.Client().FlightTexts();
  std::vector<FtpReply> replies(lines.size());
  for (size_t i = 0; i < lines.size(); ++i)
    replies[i] = codes[i] == 0 ? FtpReply{0, {}, true}
                               : FtpReply{codes[i], i < texts.size() ? texts[i] : std::string()};
  return replies;
}

RemoteFileState FileStateOf(const FtpReply& reply) {
  if (reply.code == 213) return RemoteFileState::Present;
  return reply.code == 550 ? RemoteFileState::Absent : RemoteFileState::Unknown;
}

TDateTime MdtmOf(const FtpReply& reply) {
  return reply.code == 213 ? ParseMdtmReply(reply.text) : MdtmDefaultTime();
}

RemoteFileState FtpFileState(FtpSession& ftp, std::string_view path) {
  return FileStateOf(FtpQueries(ftp, {"MDTM " + RemotePath(path)})[0]);
}

std::vector<RemoteFileState> FtpFileStates(FtpSession& ftp, const std::vector<std::string>& paths,
                                           bool passiveAhead) {
  std::vector<RemoteFileState> states;
  for (const FtpReply& reply : FtpQueries(ftp, WithVerb("MDTM ", paths), passiveAhead))
    states.push_back(FileStateOf(reply));
  return states;
}

TDateTime MdtmDefaultTime() {
  DateTimeParts p;
  p.year = 1986, p.month = 10, p.day = 31, p.hour = 0, p.minute = 0, p.second = 1;
  return EncodeDateTime(p);
}

TDateTime ParseMdtmReply(std::string_view resultString) {
  size_t blank = resultString.find(' ');
  std::string_view text =
      blank == std::string_view::npos ? std::string_view() : resultString.substr(blank + 1);
  if (text.size() < 14) throw EConvertError("'" + std::string(text) + "' is not a valid time");
  // Digits only: from_chars would also take a minus sign ("-0" as a minute).
  auto field = [&](size_t pos, size_t len) {
    int value = 0;
    for (size_t i = pos; i < pos + len; ++i) {
      if (text[i] < '0' || text[i] > '9')
        throw EConvertError("'" + std::string(text) + "' is not a valid time");
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  DateTimeParts p;
  p.year = field(0, 4), p.month = field(4, 2), p.day = field(6, 2);
  p.hour = field(8, 2), p.minute = field(10, 2), p.second = field(12, 2), p.millisecond = 0;
  return EncodeDateTime(p);
}

TDateTime FtpMdtm(FtpSession& ftp, std::string_view path) {
  const std::string line = "MDTM " + RemotePath(path);
  bool ok = SimpleCommand(ftp, line, {213});
  return ok ? ParseMdtmReply(ftp.Client().ResultString()) : MdtmDefaultTime();
}

bool FtpExists(FtpSession& ftp, std::string_view path) {
  return SimpleCommand(ftp, "MDTM " + RemotePath(path), {213});
}

std::string MfmtTimeText(TDateTime time) {
  DateTimeParts p = DecodeDateTime(time);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", p.year, p.month, p.day, p.hour,
                p.minute, p.second);
  return text;
}

bool FtpMfmt(FtpSession& ftp, std::string_view path, TDateTime time) {
  return SimpleCommand(ftp, "MFMT " + MfmtTimeText(time) + " " + RemotePath(path), {213});
}

std::uint8_t FtpPutFile(FtpSession& ftp, const std::filesystem::path& localDir,
                        std::string_view remoteDir, std::string_view name,
                        std::optional<std::uint64_t> bytes) {
  auto local = LocalPathOf(localDir, name);
  std::error_code ec;
  // A missing local file (or a name that leaves its folder) is not stored; nothing is sent.
  if (!local || !std::filesystem::is_regular_file(*local, ec)) return kPutNotStored;
  const std::string remote = RemotePath(std::string(remoteDir) + "/" + std::string(name));
  std::uint8_t result = kPutNotStored;
  Retry(ftp, kSessionBrokenText, [&] {
    if (ftp.Client().StoreFile(*local, remote, bytes)) {
      result = kPutStored;
      return Outcome::Success;
    }
    int code = ftp.Client().ResultCode();
    if (code == 0) return Outcome::NoReply;
    result = code == 552 || code == 452 ? kPutServerFull : kPutNotStored;
    return Outcome::Failure;
  });
  return result;
}

std::string DownloadTooLargeText(std::string_view remotePath) {
  return "ERROR: " + std::string(remotePath) + " on the server is too large -> stop sync";
}

bool FtpGetFile(FtpSession& ftp, const std::filesystem::path& localDir,
                std::string_view remoteDir, std::string_view name,
                std::optional<std::uint64_t> maxBytes, TooLarge tooLarge) {
  auto local = LocalPathOf(localDir, name);
  if (!local) return false;  // a name from the server that would leave the folder
  std::error_code ec;
  std::filesystem::create_directories(local->parent_path(), ec);
  const std::string remote = RemotePath(std::string(remoteDir) + "/" + std::string(name));
  return Retry(ftp, kConnectionBrokenText, [&] {
    if (ftp.Client().RetrieveFile(*local, remote, maxBytes)) return Outcome::Success;
    if (ftp.Client().DownloadTooLarge()) {
      if (tooLarge == TooLarge::FailsDownload) return Outcome::Failure;
      AbortRun(ftp, DownloadTooLargeText(remote));
    }
    return ftp.Client().ResultCode() == 0 ? Outcome::NoReply : Outcome::Failure;
  });
}

}  // namespace bsync
