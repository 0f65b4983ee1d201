// One TCP connection with optional TLS on top: the connection type of the FTP client (control
// and data connections) and of the account-service client.
//
// The socket is non-blocking; the connect (host-name lookup included), every handshake round,
// every read and every write wait with poll() for at most the given time, so a dead peer cannot
// hang the caller. Thread contract: one thread uses the connection; Shutdown() may be called from
// any other thread at any time: it wakes a blocked lookup, connect, read or write, which then
// fails with Interrupted, and leaves the connection unusable for good.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include "net/name_lookup.h"
#include "net/net_error.h"
#include "net/tls.h"

namespace bsync {

class NetConnection {
 public:
  NetConnection() = default;
  ~NetConnection();
  NetConnection(const NetConnection&) = delete;
  NetConnection& operator=(const NetConnection&) = delete;

  // Connects to host:port within timeoutMs, counting the host-name lookup; addresses are tried
  // in the resolver's order. Closes a connection that is still open first.
  NetError Connect(const std::string& host, const std::string& port, int timeoutMs);
  // TLS client handshake on the open connection, each round limited to timeoutMs. host is sent
  // as server name and checked against the certificate; resume, when given, is offered for
  // resumption. The policy judges the certificate; its cause ends the connection's TLS.
  NetError StartTls(SSL_CTX* ctx, TlsPolicy& policy, const std::string& host,
                    SSL_SESSION* resume, int timeoutMs);
  // Sends the first handshake message and returns without waiting for the answer, so that it
  // travels while the caller waits for something else (an FTP data connection opened before
  // its transfer was confirmed); StartTls then completes that handshake, and Close abandons it.
  NetError OfferTls(SSL_CTX* ctx, TlsPolicy& policy, const std::string& host,
                    SSL_SESSION* resume);
  bool TlsOffered() const { return offered_; }
  bool IsTls() const { return ssl_ != nullptr; }
  // The current TLS session (a new reference), for data connections to resume.
  SslSessionPtr Session() const;
  // True when the handshake resumed the offered session.
  bool SessionReused() const;
  // The server's identity as the last handshake showed it.
  const PeerIdentity& Peer() const { return peer_; }

  // Reads up to size bytes: the count, 0 at the end of the stream, -1 on an error or when no data
  // came within timeoutMs (LastError() says which).
  long Read(char* buffer, std::size_t size, int timeoutMs);
  bool WriteAll(const char* data, std::size_t size, int timeoutMs);
  bool WriteAll(std::string_view text, int timeoutMs) {
    return WriteAll(text.data(), text.size(), timeoutMs);
  }
  // Ends TLS with one close_notify (when timeoutMs > 0 and TLS is on) and closes the socket.
  void Close(int timeoutMs);
  // Thread-safe: wakes any blocked call; the connection is unusable afterwards.
  void Shutdown();
  bool IsOpen() const { return fd_.load() >= 0; }
  bool IsShutDown() const { return shut_.load(); }

  // Address family of the connection (AF_INET or AF_INET6), and the peer's numeric address.
  int Family() const { return family_; }
  const std::string& PeerAddress() const { return peerAddress_; }

  // Why the last failed call failed, and a longer text for logs and the CLI.
  NetError LastError() const { return error_; }
  const std::string& ErrorDetail() const { return detail_; }

  // Tests: replaces the resolver used for host names.
  void SetLookup(LookupFunction lookup) { lookup_ = std::move(lookup); }

 private:
  // Records why a call failed; Lost() does the same and returns false.
  NetError Fail(NetError error, std::string detail);
  bool Lost(NetError error, std::string detail);
  // Waits until the socket is readable (or writable); false with the cause set otherwise.
  bool WaitFor(bool forWrite, int timeoutMs);
  bool TlsWait(int sslResult, int timeoutMs);
  // A new TLS object on the socket, set up for host and the policy, offering resume.
  NetError PrepareTls(SSL_CTX* ctx, TlsPolicy& policy, const std::string& host,
                      SSL_SESSION* resume);

  // The mutex orders closing the descriptor against Shutdown() from another thread, so that
  // Shutdown never reaches a descriptor number that was closed and reused meanwhile.
  mutable std::mutex fdMutex_;
  std::atomic<int> fd_{-1};
  std::atomic<bool> shut_{false};
  SslPtr ssl_;
  bool offered_ = false;  // ssl_ holds a handshake begun by OfferTls
  PeerIdentity peer_;
  int family_ = 0;
  std::string peerAddress_;
  NetError error_ = NetError::None;
  std::string detail_;
  LookupFunction lookup_ = SystemLookup;
};

}  // namespace bsync
