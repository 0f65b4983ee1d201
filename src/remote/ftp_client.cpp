#include "remote/ftp_client.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <thread>

#include "platform/unique_fd.h"
#include "remote/ftp_reply_reader.h"

namespace bsync {

namespace {

constexpr size_t kChunk = 256 * 1024;
// The most bytes a folder listing may have: a folder of 1,000,000 files lists in about 100 MB.
constexpr size_t kMaxListingBytes = 256u << 20;
// The most bytes of command lines sent ahead of their replies at once.
constexpr size_t kFlightBytes = 1000;

bool ParseInt(std::string_view text, int& value) {
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && ptr == text.data() + text.size();
}

// Port from "229 Entering Extended Passive Mode (|||6446|)".
bool ParseEpsv(const std::string& reply, int& port) {
  size_t open = reply.find('(');
  size_t close = reply.find(')', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || close == std::string::npos || close - open < 6) return false;
  std::string_view inner(reply.data() + open + 1, close - open - 1);
  char d = inner.front();
  if (inner.size() < 5 || inner[1] != d || inner[2] != d || inner.back() != d) return false;
  return ParseInt(inner.substr(3, inner.size() - 4), port) && port > 0 && port < 65536;
}

// Port from "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)". The address part is not used:
// data connections go to the control connection's peer only, so a server reply cannot point
// the client at another host.
bool ParsePasv(const std::string& reply, int& port) {
  size_t pos = reply.find_first_of("0123456789", 4);
  if (pos == std::string::npos) return false;
  int numbers[6];
  for (int i = 0; i < 6; ++i) {
    size_t end = pos;
    while (end < reply.size() && std::isdigit(static_cast<unsigned char>(reply[end]))) ++end;
    if (end == pos || !ParseInt(std::string_view(reply).substr(pos, end - pos), numbers[i]) ||
        numbers[i] > 255)
      return false;
    if (i < 5) {
      if (end >= reply.size() || reply[end] != ',') return false;
      pos = end + 1;
    }
  }
  port = numbers[4] * 256 + numbers[5];
  return port > 0;
}

}  // namespace

// A login under way on a second client of the same settings. Its thread alone uses the client
// until joined; Interrupt() of the owner reaches it through the client's own Interrupt().
struct FtpClient::PreparedLogin {
  std::unique_ptr<FtpClient> client;
  std::thread thread;
  bool ok = false;  // written by the thread, read after the join
};

FtpClient::FtpClient() { Configure({}); }

FtpClient::FtpClient(FtpClientSettings settings) { Configure(std::move(settings)); }

FtpClient::~FtpClient() { DiscardPreparedLogin(); }

void FtpClient::Configure(FtpClientSettings settings) {
  DiscardPreparedLogin();
  settings_ = std::move(settings);
  if (!settings_.pins) settings_.pins = std::make_shared<MemoryPinStore>();
  pinPolicy_ = std::make_unique<ServerPinPolicy>(
      *settings_.pins, PinServerKey(settings_.host, settings_.port), settings_.acceptNewKey);
  tlsContext_.reset();
  tlsContextPending_ = {};
  controlSession_.reset();
}

std::optional<PinChange> FtpClient::KeyChange() const { return pinPolicy_->Change(); }

void FtpClient::NoteError(NetError cause, std::string detail) {
  lastError_ = cause;
  errorDetail_ = std::move(detail);
}

void FtpClient::NoteLost(const NetConnection& connection) {
  if (connection.LastError() != NetError::None)
    NoteError(connection.LastError(), connection.ErrorDetail());
  else
    NoteError(NetError::Closed, "connection closed by the server");
}

void FtpClient::Interrupt() {
  interrupted_ = true;  // before the lock: a login prepared after it sees the flag
  std::lock_guard lock(connectionMutex_);
  control_->Shutdown();
  data_.Shutdown();
  if (prepared_) prepared_->client->Interrupt();
}

void FtpClient::PrepareLogin() {
  if (prepared_ || prepareRefused_ || settings_.host.empty()) return;
  auto next = std::make_unique<PreparedLogin>();
  next->client = std::make_unique<FtpClient>(settings_);
  next->client->pipelining_ = pipelining_;
  next->client->tlsContext_ = tlsContext_;
  next->client->tlsContextPending_ = tlsContextPending_;
  PreparedLogin* started = next.get();
  {
    std::lock_guard lock(connectionMutex_);
    if (interrupted_) return;
    prepared_ = std::move(next);
  }
  started->thread = std::thread([started] { started->ok = started->client->Login(); });
}

bool FtpClient::TakePreparedLogin() {
  if (!prepared_) return false;
  prepared_->thread.join();
  FtpClient& next = *prepared_->client;
  const bool ok = prepared_->ok && !interrupted_;
  std::unique_ptr<PreparedLogin> done;
  {
    std::lock_guard lock(connectionMutex_);
    if (ok) {
      // The old connection ends as a plain re-login ends it; the new one is already logged in.
      data_.Close(0);
      control_->Close(0);
      std::swap(control_, next.control_);
    }
    done = std::move(prepared_);
  }
  if (!ok) {
    prepareRefused_ = true;
    return false;
  }
  inBuffer_ = std::move(next.inBuffer_);
  protP_ = next.protP_;
  pipelining_ = next.pipelining_;
  if (!tlsContext_) tlsContext_ = next.tlsContext_;
  passiveAhead_ = false;
  quitSent_ = false;
  resultCode_ = next.resultCode_;
  resultString_ = next.resultString_;
  fullResult_ = next.fullResult_;
  NoteError(NetError::None, {});
  return true;
}

void FtpClient::DiscardPreparedLogin() {
  if (!prepared_) return;
  prepared_->client->Interrupt();
  prepared_->thread.join();
  std::unique_ptr<PreparedLogin> done;
  std::lock_guard lock(connectionMutex_);
  done = std::move(prepared_);
}

bool FtpClient::ReadLine(std::string& line) {
  // One deadline for the whole line, so a server that trickles bytes cannot stretch the wait;
  // during a login the login's deadline may come first.
  const Deadline deadline = Deadline::In(settings_.replyTimeoutMs).Earlier(exchangeDeadline_);
  for (;;) {
    // The line must end within what the reply may still take; a reply that passes its bounds
    // leaves the connection out of step with the commands, so it is closed.
    const size_t room = kMaxReplyBytes - replyBytes_;
    const size_t end = inBuffer_.find('\n');
    if (end != std::string::npos && end < room && replyLines_ < kMaxReplyLines) {
      line.assign(inBuffer_, 0, end);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      inBuffer_.erase(0, end + 1);
      replyBytes_ += end + 1;
      ++replyLines_;
      return true;
    }
    if (end != std::string::npos || inBuffer_.size() >= room) {
      NoteError(NetError::TooLarge,
                replyLines_ >= kMaxReplyLines
                    ? "reply of more than " + std::to_string(kMaxReplyLines) + " lines"
                    : "reply longer than " + std::to_string(kMaxReplyBytes) + " bytes");
      control_->Close(0);
      inBuffer_.clear();
      return false;
    }
    char buffer[4096];
    if (deadline.Passed()) {
      NoteError(NetError::TimedOut, exchangeDeadline_.Passed()
                                        ? "login not completed within the time limit"
                                        : "no reply line within the time limit");
      return false;
    }
    long got = control_->Read(buffer, sizeof buffer, deadline.LeftMs());
    if (got < 0) NoteLost(*control_);
    if (got == 0) NoteError(NetError::Closed, "connection closed by the server");
    if (got <= 0) return false;
    inBuffer_.append(buffer, static_cast<size_t>(got));
  }
}

bool FtpClient::ReadReply(bool continued) {
  if (!continued) {
    replyLines_ = 0;
    replyBytes_ = 0;
  }
  fullResult_.clear();
  resultString_.clear();
  resultCode_ = 0;
  FtpReplyLines reply = ReadFtpReply([this](std::string& line) { return ReadLine(line); });
  fullResult_ = std::move(reply.lines);
  if (reply.state == FtpReplyLines::State::NotAReply) {
    NoteError(NetError::ProtocolError, "not an FTP reply: " + fullResult_.front().substr(0, 80));
    return false;
  }
  if (reply.state != FtpReplyLines::State::Complete) return false;
  resultString_ = fullResult_.back();
  resultCode_ = reply.code;
  return true;
}

std::vector<int> FtpClient::Commands(const std::vector<std::string>& lines, bool passiveAhead) {
  DropPassiveAhead();
  if (!later_.empty()) {
    // The commands sent later go first, their replies dropped.
    std::vector<std::string> all = std::move(later_);
    later_.clear();
    const auto skip = static_cast<std::ptrdiff_t>(all.size());
    all.insert(all.end(), lines.begin(), lines.end());
    const std::vector<int> codes = Commands(all, passiveAhead);
    flightTexts_.erase(flightTexts_.begin(), flightTexts_.begin() + skip);
    return std::vector<int>(codes.begin() + skip, codes.end());
  }
  std::vector<int> codes(lines.size(), 0);
  flightTexts_.assign(lines.size(), std::string());
  if (!pipelining_ || lines.empty() || (lines.size() < 2 && !passiveAhead)) {
    for (size_t i = 0; i < lines.size(); ++i) {
      if ((codes[i] = Command(lines[i])) == 0) break;
      flightTexts_[i] = resultString_;
    }
    return codes;
  }
  // Flights of a few hundred bytes, each one write (one TLS record), its replies read before the
  // next goes: servers take a small record whole, while a large one may be read in part and the
  // rest left waiting in the TLS layer, or several records read at once with all but the first
  // left unanswered.
  for (size_t from = 0; from < lines.size();) {
    std::string flight;
    size_t to = from;
    while (to < lines.size() && (to == from || flight.size() + lines[to].size() + 2 <= kFlightBytes))
      flight += lines[to++] + "\r\n";
    const bool last = to == lines.size();
    if (last && passiveAhead) flight += PassiveCommand() + "\r\n";
    NoteError(NetError::None, {});
    if (interrupted_ || !control_->IsOpen() ||
        !control_->WriteAll(flight, WaitMs(settings_.replyTimeoutMs))) {
      NoteLost(*control_);
      fullResult_.clear();
      resultString_.clear();
      Fail();
      return codes;
    }
    for (; from < to; ++from) {
      if (!ReadReply()) return codes;
      codes[from] = resultCode_;
      flightTexts_[from] = resultString_;
    }
    passiveAhead_ = last && passiveAhead;
  }
  return codes;
}

int FtpClient::Command(const std::string& line) {
  DropPassiveAhead();
  if (!later_.empty()) return Commands({line})[0];
  NoteError(NetError::None, {});
  if (interrupted_ || !control_->IsOpen() ||
      !control_->WriteAll(line + "\r\n", WaitMs(settings_.replyTimeoutMs))) {
    if (interrupted_)
      NoteError(NetError::Interrupted, "stopped");
    else if (!control_->IsOpen())
      NoteError(NetError::Closed, "not connected");
    else
      NoteLost(*control_);
    fullResult_.clear();
    resultString_.clear();
    Fail();
    return 0;
  }
  ReadReply();
  return resultCode_;
}

bool FtpClient::Login() {
  exchangeDeadline_ = Deadline::In(settings_.loginTimeoutMs);
  const bool ok = LoginSteps();
  const bool late = exchangeDeadline_.Passed();
  exchangeDeadline_ = Deadline::Never();
  if (!ok && late && lastError_ == NetError::TimedOut)
    NoteError(NetError::TimedOut, "login not completed within " +
                                      std::to_string(settings_.loginTimeoutMs) + " ms");
  return ok;
}

bool FtpClient::LoginSteps() {
  later_.clear();
  loginReplies_.clear();
  const std::vector<std::string> queries = std::exchange(withLogin_, {});
  if (TakePreparedLogin()) return true;
  data_.Close(0);
  control_->Close(0);
  inBuffer_.clear();
  protP_ = false;
  passiveAhead_ = false;
  Fail();
  NoteError(NetError::None, {});
  if (interrupted_) {
    NoteError(NetError::Interrupted, "stopped");
    return false;
  }
  // The TLS context is made (once for the program) while the connection is set up.
  if (!tlsContext_ && settings_.autoTls && !tlsContextPending_.valid())
    tlsContextPending_ = SharedTlsClientContext({settings_.caFile, true, true});
  if (control_->Connect(settings_.host, settings_.port, WaitMs(settings_.connectTimeoutMs)) !=
      NetError::None) {
    NoteLost(*control_);
    return false;
  }
  if (interrupted_) {
    control_->Shutdown();
    NoteError(NetError::Interrupted, "stopped");
    return false;
  }
  // "AUTH TLS" goes out at once and waits in the server's input behind its greeting, which saves
  // the round trip of waiting for the greeting first.
  const bool authSent =
      settings_.autoTls && control_->WriteAll("AUTH TLS\r\n", WaitMs(settings_.replyTimeoutMs));
  if (settings_.autoTls && !authSent) {
    NoteLost(*control_);
    return false;
  }
  // Greeting: preliminary 1xx replies are skipped; they count toward the greeting's bounds.
  for (bool first = true; first || resultCode_ / 100 == 1; first = false)
    if (!ReadReply(!first)) return false;
  if (resultCode_ / 100 != 2) {
    NoteError(NetError::ProtocolError, "greeting: " + resultString_);
    return false;
  }

  if (settings_.autoTls) {
    const int code = ReadReply() ? resultCode_ : 0;
    if (code == 0) return false;
    if (code / 100 == 2) {
      if (!tlsContext_) {
        const SharedTlsContext made = tlsContextPending_.get();
        if (!made.ctx) {
          Fail();
          NoteError(NetError::Failed, made.error);
          return false;
        }
        tlsContext_ = made.ctx;
      }
      // The pin is checked here, before any credential goes out.
      SSL_SESSION* resume = settings_.resumeControlSession ? controlSession_.get() : nullptr;
      if (control_->StartTls(tlsContext_.get(), *pinPolicy_, settings_.host, resume,
                            WaitMs(settings_.replyTimeoutMs)) != NetError::None) {
        controlSession_.reset();  // a failed handshake offers nothing next time
        Fail();
        NoteLost(*control_);
        control_->Close(0);
        return false;
      }
      if (settings_.resumeControlSession) controlSession_ = control_->Session();
    }
  }
  if (!control_->IsTls() && pinPolicy_->ExpectsTls()) {
    // It spoke TLS before: someone on the path may be stripping it. No credential in clear.
    NoteError(NetError::EncryptionRefused, "\"AUTH TLS\" answered: " + resultString_);
    Fail();
    control_->Close(0);
    return false;
  }
  if (!control_->IsTls() && settings_.requireTls) {
    NoteError(NetError::TlsRequired, "\"AUTH TLS\" answered: " + resultString_);
    Fail();
    control_->Close(0);
    return false;
  }
  return SendLogin(queries);
}

bool FtpClient::SendLogin(const std::vector<std::string>& queries) {
  const bool tls = control_->IsTls();
  if (!tls) loggedInPlain_ = true;
  std::vector<std::string> lines = {"USER " + settings_.user, "PASS " + settings_.password};
  if (tls) lines.insert(lines.end(), {"PBSZ 0", "PROT P"});
  lines.push_back("TYPE I");
  // One flight where the server takes it: the password goes out with the user name (to the
  // server whose key was just checked), the rest of the login behind it, and the caller's
  // queries behind that.
  std::vector<int> codes(lines.size(), 0);
  size_t asked = 1;  // how many of the lines were answered in step
  std::vector<std::pair<int, std::string>> answers;
  if (pipelining_) {
    std::vector<std::string> flight = lines;
    flight.insert(flight.end(), queries.begin(), queries.end());
    const std::vector<int> all = Commands(flight);
    std::copy_n(all.begin(), lines.size(), codes.begin());
    for (size_t i = lines.size(); i < flight.size() && all[i] != 0; ++i)
      answers.emplace_back(all[i], flightTexts_[i]);
    asked = lines.size();
  } else {
    codes[0] = Command(lines[0]);
  }
  auto refused = [&] {
    NoteError(NetError::LoginRefused, resultString_);
    return false;
  };
  const int user = codes[0];
  if (user == 0) return false;
  if (user / 100 != 2) {
    if (user != 331) return refused();
    if (codes[1] == 503 && asked > 1) {
      // "Bad sequence" to the password after "331": the server takes one command at a time,
      // so nothing after the user name was heard in step. The rest goes one at a time.
      pipelining_ = false;
      asked = 1;
    }
    if (asked == 1) codes[1] = Command(lines[1]);
    if (codes[1] == 0) return false;
    if (codes[1] / 100 != 2) return refused();
  }
  // The password reply after an accepted user name without one is not judged.
  if (asked == 1) asked = 2;
  // Any "503" behind the login: the server refused commands sent together. Those go again,
  // one at a time.
  for (size_t i = 2; i < asked; ++i) {
    if (codes[i] == 0) return false;
    if (codes[i] == 503) {
      pipelining_ = false;
      asked = 2;
    }
  }
  auto code = [&](size_t i) { return i < asked ? codes[i] : (codes[i] = Command(lines[i])); };
  size_t next = 2;
  if (tls) {
    if (code(next++) == 0) return false;  // PBSZ: its answer is not judged
    const int prot = code(next++);
    if (prot == 0) return false;
    if (prot / 100 == 2) {
      protP_ = true;
    } else {
      // Clear data connections: the type is asked again after "PROT C".
      if (Command("PROT C") == 0) return false;
      asked = next;
    }
  }
  if (code(next) / 100 != 2) {
    if (codes[next] != 0) NoteError(NetError::ProtocolError, "TYPE I: " + resultString_);
    return false;
  }
  // Only a login answered in step, without commands sent again, answered the queries in step.
  if (asked == lines.size() && answers.size() == queries.size()) loginReplies_ = std::move(answers);
  return true;
}

void FtpClient::Logout() {
  SendQuit();
  FinishLogout();
}

void FtpClient::CommandLater(const std::string& line) {
  if (pipelining_)
    later_.push_back(line);
  else
    Command(line);
}

void FtpClient::SendQuit() {
  DropPassiveAhead();
  std::string flight;
  for (const std::string& line : later_) flight += line + "\r\n";
  laterWithQuit_ = later_.size();
  later_.clear();
  quitSent_ = control_->IsOpen() && !interrupted_ &&
              control_->WriteAll(flight + "QUIT\r\n", 5000);
}

void FtpClient::FinishLogout() {
  DiscardPreparedLogin();
  if (quitSent_) {
    bool replied = true;
    for (; laterWithQuit_ > 0 && replied; --laterWithQuit_) replied = ReadReply();
    if (replied) ReadReply();
  }
  laterWithQuit_ = 0;
  quitSent_ = false;
  data_.Close(0);
  control_->Close(interrupted_ ? 0 : 1000);
}

std::string FtpClient::PassiveCommand() const {
  return control_->Family() == AF_INET6 ? "EPSV 2" : "EPSV 1";
}

void FtpClient::SendPassiveAhead() {
  if (!transferAhead_ || !pipelining_ || passiveAhead_ || !later_.empty() || interrupted_ ||
      !control_->IsOpen())
    return;
  // A failed write shows as the missing final reply that follows.
  passiveAhead_ = control_->WriteAll(PassiveCommand() + "\r\n", settings_.replyTimeoutMs);
}

void FtpClient::DropPassiveAhead() {
  if (!passiveAhead_) return;
  passiveAhead_ = false;
  ReadReply();
}

bool FtpClient::PassivePort(int& port) {
  int code = 0;
  if (passiveAhead_) {
    passiveAhead_ = false;
    NoteError(NetError::None, {});
    code = ReadReply() ? resultCode_ : 0;
  } else {
    code = Command(PassiveCommand());
  }
  if (code == 0) return false;
  if (code / 100 == 2) return ParseEpsv(resultString_, port);
  code = Command("PASV");
  return code / 100 == 2 && ParsePasv(resultString_, port);
}

bool FtpClient::ConnectData(NetConnection& data, int port) {
  return data.Connect(control_->PeerAddress(), std::to_string(port), settings_.connectTimeoutMs) ==
         NetError::None;
}

bool FtpClient::OpenData(NetConnection& data) {
  data.Close(0);
  int port = 0;
  if (!PassivePort(port)) return false;
  if (!ConnectData(data, port)) {
    // Keep the reply code of the passive command: the session still answers.
    NoteLost(data);
    return false;
  }
  return true;
}

bool FtpClient::SendTransfer(const std::vector<std::string>& lines, int port) {
  std::string batch;
  for (const std::string& line : lines) batch += line + "\r\n";
  fullResult_.clear();
  resultString_.clear();
  if (interrupted_ || !control_->IsOpen() || !control_->WriteAll(batch, settings_.replyTimeoutMs)) {
    NoteLost(*control_);
    Fail();
    return false;
  }
  if (!ConnectData(data_, port)) {
    // The server now waits for the data connection its transfer command asked for, so this
    // control connection cannot go on: it counts as broken, and the retry rule logs in again.
    NoteLost(data_);
    control_->Close(0);
    Fail();
    return false;
  }
  // The handshake's first message travels with the replies; a refused transfer abandons it.
  if (protP_) data_.OfferTls(tlsContext_.get(), *pinPolicy_, settings_.host, DataSession().get());
  int refusedSpace = 0;
  for (const std::string& line : lines) {
    if (!ReadReply()) {
      data_.Close(0);
      return false;
    }
    if (line.rfind("ALLO ", 0) == 0 && resultCode_ == 552) refusedSpace = 552;
  }
  if (resultCode_ / 100 != 1 || refusedSpace) {
    // A transfer that started although its space was refused ends without data.
    const bool started = resultCode_ / 100 == 1;
    data_.Close(0);
    if (started && !ReadReply()) return false;
    if (refusedSpace) resultCode_ = refusedSpace;
    return false;
  }
  return true;
}

SslSessionPtr FtpClient::DataSession() const {
  // A copy of the control connection's session: OpenSSL marks a session unusable when a
  // connection that used it ends without close_notify, and one broken data connection must not
  // spoil the session for every later one.
  SslSessionPtr session = control_->Session();
  return SslSessionPtr(session ? SSL_SESSION_dup(session.get()) : nullptr);
}

bool FtpClient::SecureData(NetConnection& data) {
  if (!protP_) return true;
  SslSessionPtr copy = data.TlsOffered() ? nullptr : DataSession();
  // The data connection must show the pinned key too (a resumed session carries it).
  if (data.StartTls(tlsContext_.get(), *pinPolicy_, settings_.host, copy.get(),
                    settings_.replyTimeoutMs) != NetError::None) {
    NoteLost(data);
    return false;
  }
  return true;
}

bool FtpClient::FinishTransfer(bool streamOk) {
  if (!ReadReply()) return false;
  return streamOk && resultCode_ / 100 == 2;
}

bool FtpClient::StoreFile(const std::filesystem::path& local, const std::string& remote,
                          std::optional<std::uint64_t> bytes) {
  localErrno_ = 0;
  UniqueFd file(::open(local.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    localErrno_ = file.get() >= 0 && S_ISDIR(st.st_mode) ? EISDIR : errno;
    if (localErrno_ == 0) localErrno_ = EINVAL;
    fullResult_.clear();
    resultString_.clear();
    resultCode_ = -1;  // nothing was sent; not a broken session
    return false;
  }
  std::uint64_t left = bytes ? *bytes : static_cast<std::uint64_t>(st.st_size);
  const std::string allo = "ALLO " + std::to_string(left);
  if (pipelining_) {
    int port = 0;
    data_.Close(0);
    if (!PassivePort(port) || !SendTransfer({"TYPE I", allo, "STOR " + remote}, port))
      return false;
  } else {
    if (!OpenData(data_)) return false;
    if (Command("TYPE I") == 0) return false;
    int code = Command(allo);
    if (code == 0 || code == 552) {
      data_.Close(0);
      return false;
    }
    if (Command("STOR " + remote) / 100 != 1) {
      data_.Close(0);
      return false;
    }
  }
  bool ok = SecureData(data_);
  std::vector<char> buffer(kChunk);
  while (ok && left > 0) {
    const size_t want = static_cast<size_t>(std::min<std::uint64_t>(buffer.size(), left));
    ssize_t got = ::read(file.get(), buffer.data(), want);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) localErrno_ = errno;
    if (got <= 0) {
      // A file that ends early has changed since it was measured: not a complete copy.
      ok = got == 0 && !bytes;
      break;
    }
    left -= static_cast<std::uint64_t>(got);
    ok = data_.WriteAll(buffer.data(), static_cast<size_t>(got), settings_.replyTimeoutMs);
    if (!ok) NoteLost(data_);
  }
  // Without a clean end the server must not see a complete file: drop the connection hard.
  if (ok)
    data_.Close(settings_.replyTimeoutMs);
  else
    data_.Close(0);
  return FinishTransfer(ok);
}

bool FtpClient::RetrieveFile(const std::filesystem::path& local, const std::string& remote,
                             std::optional<std::uint64_t> maxBytes) {
  int port = 0;
  data_.Close(0);
  downloadTooLarge_ = false;
  if (pipelining_ ? !PassivePort(port) : !OpenData(data_)) return false;
  localErrno_ = 0;
  UniqueFd file(::open(local.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (file.get() < 0) {
    localErrno_ = errno;
    data_.Close(0);
    resultCode_ = -1;
    return false;
  }
  if (pipelining_) {
    if (!SendTransfer({"TYPE I", "RETR " + remote}, port)) return false;
  } else {
    if (Command("TYPE I") == 0) return false;
    if (Command("RETR " + remote) / 100 != 1) {
      data_.Close(0);
      return false;
    }
  }
  bool ok = SecureData(data_);
  std::vector<char> buffer(kChunk);
  std::uint64_t received = 0;
  while (ok) {
    long got = data_.Read(buffer.data(), buffer.size(), settings_.replyTimeoutMs);
    if (got == 0) break;
    if (got < 0) {
      NoteLost(data_);
      ok = false;
      break;
    }
    received += static_cast<std::uint64_t>(got);
    if (maxBytes && received > *maxBytes) {
      // Nothing of it is kept. The server's transfer is cut short, and its final reply may
      // never come: the session counts as broken.
      data_.Close(0);
      if (::ftruncate(file.get(), 0) != 0) localErrno_ = errno;
      file.Close();
      control_->Close(0);
      inBuffer_.clear();
      Fail();
      downloadTooLarge_ = true;
      NoteError(NetError::TooLarge,
                remote + " is larger than " + std::to_string(*maxBytes) + " bytes");
      return false;
    }
    const char* p = buffer.data();
    size_t left = static_cast<size_t>(got);
    while (left > 0) {
      ssize_t written = ::write(file.get(), p, left);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        localErrno_ = written < 0 ? errno : ENOSPC;
        ok = false;
        break;
      }
      p += written;
      left -= static_cast<size_t>(written);
    }
  }
  data_.Close(ok ? 5000 : 0);
  if (!file.Close()) {
    if (ok) localErrno_ = errno;
    ok = false;
  }
  if (ok) SendPassiveAhead();
  return FinishTransfer(ok);
}

bool FtpClient::List(const std::string& path, std::vector<FtpListEntry>& entries) {
  entries.clear();
  // "TYPE A" carries the passive command along where the server takes commands together.
  if (Commands({"TYPE A"}, true)[0] == 0) return false;
  if (pipelining_) {
    int port = 0;
    data_.Close(0);
    if (!PassivePort(port) || !SendTransfer({"LIST " + path}, port)) return false;
  } else {
    if (!OpenData(data_)) return false;
    if (Command("LIST " + path) / 100 != 1) {
      data_.Close(0);
      return false;
    }
  }
  bool ok = SecureData(data_);
  std::string text;
  char buffer[16384];
  while (ok) {
    long got = data_.Read(buffer, sizeof buffer, settings_.replyTimeoutMs);
    if (got == 0) break;
    if (got < 0) {
      NoteLost(data_);
      ok = false;
    } else if (text.size() + static_cast<size_t>(got) > kMaxListingBytes) {
      NoteError(NetError::TooLarge,
                "listing longer than " + std::to_string(kMaxListingBytes) + " bytes");
      data_.Close(0);
      control_->Close(0);
      inBuffer_.clear();
      Fail();
      return false;
    } else {
      text.append(buffer, static_cast<size_t>(got));
    }
  }
  data_.Close(ok ? 5000 : 0);
  if (!FinishTransfer(ok)) return false;
  entries = ParseListing(text);
  return true;
}

}  // namespace bsync
