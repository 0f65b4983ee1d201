// A blocking FTP/FTPS client on POSIX sockets and OpenSSL: explicit TLS ("AUTH TLS") when the
// server offers it, passive data connections (EPSV, PASV fallback) that resume the control
// connection's TLS session, and transfers streamed between socket and file in chunks. The server's
// key is pinned on first use (remote/server_pins.h) and checked before the user name is sent.
//
// After each command ResultCode() is the three-digit code of the last reply, or 0 when no
// complete reply arrived (closed, reset, timed out): the one signal of a broken session.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/connection.h"
#include "net/deadline.h"
#include "remote/ftp_listing.h"
#include "remote/server_pins.h"

namespace bsync {

// Bounds on one reply; the greeting with the preliminary "1xx" replies before it counts as one.
// An honest server's longest replies (a feature list, a help text, a banner) have some dozens of
// lines of under 100 bytes, and a path in a reply stays under a few KiB. Past either bound the
// reply fails as a broken connection would, with the cause TooLarge.
inline constexpr std::size_t kMaxReplyLines = 1000;
inline constexpr std::size_t kMaxReplyBytes = 256 * 1024;
// The whole login (connect, greeting, TLS, "USER" to "TYPE I") must be over within this time,
// however the server spaces its bytes: an honest server logs in within seconds, or some tens of
// seconds when it looks up the client's name first.
inline constexpr int kLoginTimeoutMs = 120000;

struct FtpClientSettings {
  std::string host;
  std::string port = "21";
  std::string user;
  std::string password;
  bool autoTls = true;
  // Refuse to log in without TLS: the password never goes out in clear (TlsRequired).
  bool requireTls = false;
  int replyTimeoutMs = 300000;   // longest wait for one line of a reply
  int connectTimeoutMs = 30000;  // so a dead host cannot hang a run, name lookup included
  int loginTimeoutMs = kLoginTimeoutMs;  // the whole login; tests shorten it
  // Recorded server keys; null keeps them in memory for the client's life.
  std::shared_ptr<PinStore> pins;
  // Accept (and record) a server key that differs from the recorded one.
  bool acceptNewKey = false;
  // Further trusted CA certificates for judging a changed key (PEM); empty: the system store.
  std::string caFile;
  // Offer the TLS session of the last control connection at the next login, so that a client
  // that logs in again and again for a moment (the look between runs) skips the full handshake
  // where the server keeps sessions. The key check holds as before: a resumed session carries
  // the key it was made with.
  bool resumeControlSession = false;
};

class FtpClient {
 public:
  FtpClient();
  explicit FtpClient(FtpClientSettings settings);
  // Ends a prepared login that is still under way (PrepareLogin).
  ~FtpClient();
  // Replaces the settings; only between sessions, on the owning thread.
  void Configure(FtpClientSettings settings);
  FtpClient(const FtpClient&) = delete;
  FtpClient& operator=(const FtpClient&) = delete;

  // Closes any open control connection (without QUIT), connects and logs in completely. A server
  // whose key differs from the recorded one, or that refuses "AUTH TLS" although it spoke TLS
  // before, fails the login before "USER" is sent (LastError() CertificateChanged or
  // EncryptionRefused). Takes a login that PrepareLogin completed instead when there is one.
  bool Login();
  // Starts the next Login() on a second control connection, on a thread of its own, while this
  // session goes on working: a session that logs in afresh after every n operations then finds
  // the greeting, TLS and login done. A prepared login that fails (a server that limits the
  // sessions per user) costs nothing but itself: Login() then logs in as usual, and this client
  // prepares no further login. Also for a client not logged in yet (a session warmed up before it
  // is needed). On the owning thread.
  void PrepareLogin();
  // Thread-safe: no login is prepared from now on (a server that limits sessions was seen).
  void StopPreparingLogins() { prepareRefused_ = true; }
  bool PreparesLogins() const { return !prepareRefused_; }
  // "QUIT" and close.
  void Logout();
  // Logout in two halves, so that several sessions' "QUIT" travel at the same time: SendQuit
  // sends it, FinishLogout reads the reply and closes.
  void SendQuit();
  void FinishLogout();
  // Sends one command line and reads its whole reply; returns ResultCode().
  int Command(const std::string& line);
  // Sends the lines and reads one reply to each, in order; the codes, 0 from the first missing
  // reply on. With pipelining the lines go out in flights of at most 1,000 bytes, each flight's
  // replies read before the next; without, each waits for the reply to the one before.
  // ResultCode() and the reply texts are those of the last reply read.
  // passiveAhead: the next operation is a transfer, whose passive command then travels with the
  // last lines (only while the server takes commands together); a wrong guess costs a passive
  // port whose reply the next command drops.
  std::vector<int> Commands(const std::vector<std::string>& lines, bool passiveAhead = false);
  // A command whose reply nothing waits for: it goes out with this connection's next command,
  // flight or "QUIT", and its reply is read and dropped there. Sent at once when the server takes
  // one command at a time. A login in between drops it.
  void CommandLater(const std::string& line);
  // Queries whose replies the caller judges, sent behind the commands of the next login where the
  // server takes commands together, so that they cost no round trip of their own. That login
  // takes them, whether it sends them or not.
  void AskWithNextLogin(std::vector<std::string> lines) { withLogin_ = std::move(lines); }
  // The codes and last lines of the replies to the queries the last login sent; empty when it
  // sent none, or when its flight was not answered in step. Taken once.
  std::vector<std::pair<int, std::string>> TakeLoginReplies() {
    return std::exchange(loginReplies_, {});
  }
  // The last line of each reply the last Commands() read, in order.
  const std::vector<std::string>& FlightTexts() const { return flightTexts_; }
  // False once the server was seen to refuse commands sent before the previous one was
  // answered; every exchange then waits for each reply in turn.
  bool Pipelining() const { return pipelining_; }
  // Hint from a list operation: the next command of this session is most likely another
  // transfer. A transfer then sends the passive command for the next one as soon as its own data
  // has gone through, so that reply travels back with its final reply instead of costing a round
  // trip of its own. A wrong guess costs one unused passive port, whose reply the next command
  // reads and drops.
  void SetTransferAhead(bool likely) { transferAhead_ = likely; }
  bool TransferAheadHint() const { return transferAhead_; }

  // "TYPE I", "ALLO n", "STOR remote"; streams the local file, or its first bytes bytes when
  // given (a file that ends before them fails the transfer, which then leaves the server no
  // complete file). Fails at once, sending nothing, when the local file cannot be opened.
  bool StoreFile(const std::filesystem::path& local, const std::string& remote,
                 std::optional<std::uint64_t> bytes = std::nullopt);
  // "TYPE I", "RETR remote" into the local file, which is created (or truncated) once the data
  // connection is open, even when RETR is refused. With maxBytes, a download that passes it
  // fails with the cause TooLarge: the local file is emptied again and the control connection
  // closed (its transfer never ends cleanly), so ResultCode() is 0.
  bool RetrieveFile(const std::filesystem::path& local, const std::string& remote,
                    std::optional<std::uint64_t> maxBytes = std::nullopt);
  // "TYPE A", "LIST path"; entries without "." and "..".
  bool List(const std::string& path, std::vector<FtpListEntry>& entries);

  // The errno of the local file operation (open, read, write, close) that failed the last
  // transfer; 0 when the local side did not fail it.
  int LocalErrno() const { return localErrno_; }
  // True when the last RetrieveFile failed because the download passed its maxBytes.
  bool DownloadTooLarge() const { return downloadTooLarge_; }
  int ResultCode() const { return resultCode_; }
  const std::string& ResultString() const { return resultString_; }
  const std::vector<std::string>& FullResult() const { return fullResult_; }
  bool UsingTls() const { return control_->IsTls(); }
  // True when the last login's TLS handshake resumed the session of the login before it.
  bool ControlSessionResumed() const { return control_->SessionReused(); }
  // True once a login of this client sent the user name and password without TLS.
  bool LoggedInPlain() const { return loggedInPlain_; }
  const FtpClientSettings& Settings() const { return settings_; }
  // Why the last login, command or transfer failed (None after success), with a longer text.
  NetError LastError() const { return lastError_; }
  const std::string& ErrorDetail() const { return errorDetail_; }
  // The last change of the server's key that a login saw.
  std::optional<PinChange> KeyChange() const;

  // Thread-safe "stop at once": closes the sockets under any blocked call, which then fails
  // with ResultCode 0; later logins fail at once.
  void Interrupt();
  bool Interrupted() const { return interrupted_.load(); }

 private:
  // Reads one reply. continued: the lines count toward the bounds of the reply before (the
  // greeting's preliminary replies).
  bool ReadReply(bool continued = false);
  bool ReadLine(std::string& line);
  // Login() without the deadline set and cleared around it.
  bool LoginSteps();
  // The time a wait with its own limit may take: less while the login's deadline is nearer.
  int WaitMs(int limitMs) const { return exchangeDeadline_.Wait(limitMs); }
  void Fail() { resultCode_ = 0; }
  // Records why the exchange failed: the cause, or the connection's own when it has one.
  void NoteError(NetError cause, std::string detail);
  void NoteLost(const NetConnection& connection);
  // Opens a passive data connection (EPSV, else PASV).
  bool OpenData(NetConnection& data);
  // The passive command (EPSV, else PASV) and its port; false with its reply code. Takes the
  // reply to a passive command sent ahead when there is one.
  bool PassivePort(int& port);
  std::string PassiveCommand() const;
  // After a transfer's data went through: sends the next transfer's passive command ahead when
  // the hint says one follows.
  void SendPassiveAhead();
  // Reads and drops the reply to a passive command sent ahead that no transfer took.
  void DropPassiveAhead();
  bool ConnectData(NetConnection& data, int port);
  // Starts a transfer with its commands sent together ("TYPE I", maybe "ALLO", then "STOR" or
  // "RETR"), opening the data connection to port while their replies travel; then checks each
  // reply as when sent one by one: "ALLO" not 552, the transfer command 1xx.
  bool SendTransfer(const std::vector<std::string>& lines, int port);
  // After the greeting and TLS: "USER", "PASS", under TLS "PBSZ 0" and "PROT P" (else
  // "PROT C"), then "TYPE I". Sent in one flight while the server takes that; a server found to
  // refuse it is marked so and asked one command at a time.
  bool SendLogin(const std::vector<std::string>& queries);
  // Login() with the connection of a prepared login: true when it had logged in.
  bool TakePreparedLogin();
  // Interrupts and ends a prepared login that no Login() took.
  void DiscardPreparedLogin();
  // A copy of the control connection's TLS session for a data connection to resume.
  SslSessionPtr DataSession() const;
  // TLS on the data connection after the 1xx reply, resuming the control session (or completing
  // the handshake offered when the transfer was sent).
  bool SecureData(NetConnection& data);
  // Reads the final reply after a transfer; success on 2xx.
  bool FinishTransfer(bool streamOk);

  FtpClientSettings settings_;
  std::unique_ptr<ServerPinPolicy> pinPolicy_;  // refers to settings_.pins
  std::shared_ptr<SSL_CTX> tlsContext_;  // shared by every client of the program
  std::shared_future<SharedTlsContext> tlsContextPending_;
  SslSessionPtr controlSession_;  // the last control connection's, with resumeControlSession
  // Replaced (under connectionMutex_) only by the owning thread when it takes a prepared login;
  // Interrupt() reaches it under the same mutex.
  std::unique_ptr<NetConnection> control_ = std::make_unique<NetConnection>();
  NetConnection data_;  // member so that Interrupt() reaches it
  struct PreparedLogin;
  std::unique_ptr<PreparedLogin> prepared_;  // set and reset under connectionMutex_
  std::mutex connectionMutex_;
  std::atomic<bool> prepareRefused_{false};  // no login is prepared again
  NetError lastError_ = NetError::None;
  std::string errorDetail_;
  bool protP_ = false;
  bool pipelining_ = true;  // until a server refused it; kept across logins
  bool transferAhead_ = false;
  bool passiveAhead_ = false;  // a passive command was sent whose reply is still unread
  bool quitSent_ = false;      // between SendQuit and FinishLogout
  std::vector<std::string> later_;  // CommandLater lines not sent yet
  std::size_t laterWithQuit_ = 0;   // of them, sent with "QUIT": their replies come first
  std::string inBuffer_;
  std::size_t replyLines_ = 0;  // of the reply being read, for the bounds above
  std::size_t replyBytes_ = 0;
  Deadline exchangeDeadline_ = Deadline::Never();  // the login's, while one runs
  int resultCode_ = 0;
  int localErrno_ = 0;
  bool downloadTooLarge_ = false;
  std::string resultString_;
  bool loggedInPlain_ = false;  // owning thread only
  std::vector<std::string> fullResult_;
  std::vector<std::string> flightTexts_;
  std::vector<std::string> withLogin_;                         // AskWithNextLogin
  std::vector<std::pair<int, std::string>> loginReplies_;     // TakeLoginReplies
  std::atomic<bool> interrupted_{false};
};

// Gives a client the transfer hint (FtpClient::SetTransferAhead) for a scope; the hint before it
// holds again after it.
class TransferAhead {
 public:
  TransferAhead(FtpClient& client, bool likely)
      : client_(client), before_(client.TransferAheadHint()) {
    client_.SetTransferAhead(likely);
  }
  ~TransferAhead() { client_.SetTransferAhead(before_); }
  TransferAhead(const TransferAhead&) = delete;
  TransferAhead& operator=(const TransferAhead&) = delete;

 private:
  FtpClient& client_;
  bool before_;
};

}  // namespace bsync
