/*
 * Implements the connection over a non-blocking socket, with OpenSSL layered on top when TLS is
 * started. Connect resolves the host and tries each address, publishing the descriptor under
 * fdMutex_. OfferTls or PrepareTls builds ssl_, StartTls drives the handshake, and Read and
 * WriteAll loop over recv/send or the SSL calls. Every wait goes through WaitFor or TlsWait
 * against a Deadline. Fail and Lost record each failure in error_ and detail_, and shut_, set from
 * another thread by Shutdown, is checked after every wait.
 */
#include "net/connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "net/deadline.h"
#include "platform/broken_pipe.h"

namespace bsync {

namespace {

// Any errno not listed here becomes Failed; EACCES, for example, maps to Failed.
NetError FromErrno(int err) {
  switch (err) {
    case ECONNREFUSED:
      return NetError::Refused;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
    case EHOSTDOWN:
      return NetError::Unreachable;
    case ETIMEDOUT:
      return NetError::TimedOut;
    case ECONNRESET:
    case EPIPE:
    case ECONNABORTED:
      return NetError::Closed;
    default:
      return NetError::Failed;
  }
}

// The buffer is sized for an IPv6 address, which also holds the 4 bytes of an IPv4 one.
bool IsIpLiteral(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, host.c_str(), buf) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// Any family other than AF_INET is read as sockaddr_in6.
std::string NumericAddress(const NetAddress& a) {
  char text[INET6_ADDRSTRLEN] = {};
  if (a.family == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&a.storage)->sin_addr, text,
                sizeof text);
  else
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&a.storage)->sin6_addr, text,
                sizeof text);
  return text;
}

}  // namespace

// A timeout of 0 means the destructor sends no close_notify and only frees TLS and the socket.
NetConnection::~NetConnection() { Close(0); }

NetError NetConnection::Fail(NetError error, std::string detail) {
  error_ = error;
  detail_ = std::move(detail);
  return error;
}

bool NetConnection::Lost(NetError error, std::string detail) {
  Fail(error, std::move(detail));
  return false;
}

NetError NetConnection::Connect(const std::string& host, const std::string& port,
                                int timeoutMs) {
  // Clearing the recorded cause keeps an earlier failure from surviving into this attempt.
  Close(0);
  error_ = NetError::None;
  detail_.clear();
  // One deadline covers the lookup and every address tried; with 10000 ms and a 3000 ms lookup,
  // 7000 ms remain for all connects together.
  const auto deadline = Deadline::In(timeoutMs);
  std::vector<NetAddress> addresses;
  std::string detail;
  if (NetError e = LookupAddresses(host, port, deadline.At(), shut_, addresses, detail, lookup_);
      e != NetError::None)
    return Fail(e, host + ": " + (detail.empty() ? to_string(e) : detail));

  // These are reported when no address connects; "no address" stays when the lookup returned an
  // empty list.
  NetError last = NetError::Failed;
  std::string lastDetail = "no address";
  for (const NetAddress& a : addresses) {
    const int fd = ::socket(a.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      last = NetError::Failed;
      lastDetail = std::strerror(errno);
      continue;
    }
    {
      // The descriptor is published before connect waits, so that Shutdown from another thread can
      // reach it.
      std::lock_guard lock(fdMutex_);
      fd_ = fd;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&a.storage), a.length) == 0;
    // A non-blocking connect normally reports EINPROGRESS; any other error fails this address
    // only.
    if (!ok && errno != EINPROGRESS) {
      last = FromErrno(errno);
      lastDetail = std::strerror(errno);
    } else if (!ok) {
      // Writable means the connect has ended, and SO_ERROR tells whether it succeeded.
      if (WaitFor(true, deadline.LeftMs())) {
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        ok = err == 0;
        if (!ok) {
          last = FromErrno(err);
          lastDetail = std::strerror(err);
        }
      } else {
        // WaitFor has already recorded its cause, such as a timeout or a stop, in error_ and
        // detail_.
        last = error_;
        lastDetail = detail_;
      }
    }
    // A connect that succeeded is still dropped when Shutdown came meanwhile.
    if (ok && !shut_) {
      family_ = a.family;
      peerAddress_ = NumericAddress(a);
      error_ = NetError::None;
      detail_.clear();
      return NetError::None;
    }
    // The failed socket is closed before the next address gets a new one.
    Close(0);
    if (shut_) return Fail(NetError::Interrupted, "stopped");
    // With the deadline spent, the remaining addresses are not tried.
    if (deadline.LeftMs() == 0) {
      last = NetError::TimedOut;
      lastDetail = "connection timed out";
      break;
    }
  }
  return Fail(last, "cannot connect to " + host + ":" + port + ": " + lastDetail);
}

// Each pass polls for only the time left, so an EINTR restart cannot stretch the wait. poll also
// counts error and hang-up as ready, and the caller's next call then reports the error.
bool NetConnection::WaitFor(bool forWrite, int timeoutMs) {
  const int fd = fd_.load();
  if (shut_) return Lost(NetError::Interrupted, "stopped");
  if (fd < 0) return Lost(NetError::Closed, "connection closed");
  pollfd p{fd, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
  const auto deadline = Deadline::In(timeoutMs);
  for (;;) {
    const int rc = ::poll(&p, 1, deadline.LeftMs());
    if (shut_) return Lost(NetError::Interrupted, "stopped");
    if (rc > 0) return true;
    if (rc == 0) return Lost(NetError::TimedOut, "no data within the time limit");
    if (errno != EINTR) return Lost(FromErrno(errno), std::strerror(errno));
  }
}

// Turns an SSL result into a wait in the direction OpenSSL needs, or into a recorded failure. It
// returns true only when the socket became ready.
bool NetConnection::TlsWait(int sslResult, int timeoutMs) {
  const int err = SSL_get_error(ssl_.get(), sslResult);
  if (err == SSL_ERROR_WANT_READ) return WaitFor(false, timeoutMs);
  if (err == SSL_ERROR_WANT_WRITE) return WaitFor(true, timeoutMs);
  if (shut_) return Lost(NetError::Interrupted, "stopped");
  if (err == SSL_ERROR_ZERO_RETURN) return Lost(NetError::Closed, "TLS connection closed");
  // An SSL_ERROR_SYSCALL with errno 0 is recorded as Closed rather than Failed.
  if (err == SSL_ERROR_SYSCALL) {
    const int e = errno;
    ERR_clear_error();
    return Lost(e == 0 ? NetError::Closed : FromErrno(e),
                e == 0 ? "connection closed" : std::strerror(e));
  }
  return Lost(NetError::Failed, SslErrorText());
}

NetError NetConnection::OfferTls(SSL_CTX* ctx, TlsPolicy& policy, const std::string& host,
                                 SSL_SESSION* resume) {
  // Cleared first, so that a failed offer never leaves StartTls reusing a half-built ssl_.
  offered_ = false;
  if (const NetError e = PrepareTls(ctx, policy, host, resume); e != NetError::None) return e;
  ERR_clear_error();
  const int rc = SSL_connect(ssl_.get());
  const int err = SSL_get_error(ssl_.get(), rc);
  // The first message is out once the handshake waits; on a near peer it may even be complete.
  // Either way StartTls takes it from here: a second handshake on this socket would break it.
  if (rc == 1 || err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
    offered_ = true;
    return NetError::None;
  }
  // Part of a handshake may be out: this socket can carry no other one.
  const NetError failed =
      Fail(NetError::TlsHandshake, "TLS handshake could not start: " + SslErrorText());
  Close(0);
  return failed;
}

NetError NetConnection::PrepareTls(SSL_CTX* ctx, TlsPolicy& policy, const std::string& host,
                                   SSL_SESSION* resume) {
  // Cleared so that Peer() never shows the identity from an earlier handshake.
  peer_ = {};
  if (fd_.load() < 0 || !ctx) return Fail(NetError::Failed, "no connection for TLS");
  IgnoreBrokenPipe();  // OpenSSL writes through write()
  ssl_.reset(SSL_new(ctx));
  if (!ssl_ || SSL_set_fd(ssl_.get(), fd_.load()) != 1) {
    ssl_.reset();
    return Fail(NetError::Failed, SslErrorText());
  }
  // The host name is always checked, so that a policy that does not require a trusted chain
  // still learns whether the certificate names this host.
  const bool ipLiteral = IsIpLiteral(host);
  if (!ipLiteral) SSL_set_tlsext_host_name(ssl_.get(), host.c_str());
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl_.get());
  if (ipLiteral)
    X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
  else
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
  // With SSL_VERIFY_NONE the handshake completes despite a bad chain. The verify result is still
  // kept, and StartTls reads it.
  SSL_set_verify(ssl_.get(), policy.RequireTrustedChain() ? SSL_VERIFY_PEER : SSL_VERIFY_NONE,
                 nullptr);
  if (resume) SSL_set_session(ssl_.get(), resume);
  return NetError::None;
}

NetError NetConnection::StartTls(SSL_CTX* ctx, TlsPolicy& policy, const std::string& host,
                                 SSL_SESSION* resume, int timeoutMs) {
  // After OfferTls, ssl_ already holds the started handshake and only needs finishing.
  if (!offered_) {
    if (const NetError e = PrepareTls(ctx, policy, host, resume); e != NetError::None) return e;
  }
  offered_ = false;
  const auto deadline = Deadline::In(timeoutMs);
  for (;;) {
    ERR_clear_error();
    const int rc = SSL_connect(ssl_.get());
    if (rc == 1) break;
    const int err = SSL_get_error(ssl_.get(), rc);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
      // A timeout or stop has left its cause in error_, which is returned once TLS is dropped.
      if (TlsWait(rc, deadline.LeftMs())) continue;
      ssl_.reset();
      return error_;
    }
    // When a trusted chain is required, the certificate error gives a clearer reason than the
    // generic SSL error.
    const long verify = SSL_get_verify_result(ssl_.get());
    if (policy.RequireTrustedChain() && verify != X509_V_OK) {
      ERR_clear_error();
      ssl_.reset();
      return Fail(NetError::CertificateRejected,
                  std::string("TLS handshake failed: ") + X509_verify_cert_error_string(verify));
    }
    // This is not a want-read or want-write case, so TlsWait does not wait; it only records the
    // SSL error text in detail_.
    TlsWait(rc, 0);
    const std::string why = detail_;
    ssl_.reset();
    return Fail(shut_ ? NetError::Interrupted : NetError::TlsHandshake,
                "TLS handshake failed: " + why);
  }

  // The pin, chain trust and verify error fill peer_ for the policy. If the policy rejects the
  // peer, TLS is dropped but the socket stays open.
  X509* certificate = SSL_get0_peer_certificate(ssl_.get());
  peer_.keyPin = PublicKeyPin(certificate);
  const long verify = SSL_get_verify_result(ssl_.get());
  peer_.chainTrusted = certificate && verify == X509_V_OK;
  if (!peer_.chainTrusted)
    peer_.verifyError = certificate ? X509_verify_cert_error_string(verify) : "no certificate";
  if (const NetError judged = policy.Judge(peer_); judged != NetError::None) {
    ssl_.reset();
    return Fail(judged, to_string(judged) + " (key " + peer_.keyPin + ")");
  }
  error_ = NetError::None;
  detail_.clear();
  return NetError::None;
}

SslSessionPtr NetConnection::Session() const {
  return SslSessionPtr(ssl_ ? SSL_get1_session(ssl_.get()) : nullptr);
}

bool NetConnection::SessionReused() const { return ssl_ && SSL_session_reused(ssl_.get()) == 1; }

// One deadline covers all waits in the call, and the first data that arrives is returned at once.
// The loop repeats only after a successful wait.
long NetConnection::Read(char* buffer, std::size_t size, int timeoutMs) {
  const auto deadline = Deadline::In(timeoutMs);
  for (;;) {
    const int fd = fd_.load();
    if (shut_) {
      Fail(NetError::Interrupted, "stopped");
      return -1;
    }
    if (fd < 0) {
      Fail(NetError::Closed, "connection closed");
      return -1;
    }
    if (ssl_) {
      ERR_clear_error();
      std::size_t got = 0;
      const int rc = SSL_read_ex(ssl_.get(), buffer, size, &got);
      if (rc == 1) return static_cast<long>(got);
      // The peer's close_notify is reported as 0, the same as a plain end of stream.
      if (SSL_get_error(ssl_.get(), rc) == SSL_ERROR_ZERO_RETURN) return 0;
      if (!TlsWait(rc, deadline.LeftMs())) return -1;
    } else {
      const ssize_t rc = ::recv(fd, buffer, size, 0);
      if (rc >= 0) return rc;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        Fail(FromErrno(errno), std::strerror(errno));
        return -1;
      }
      if (!WaitFor(false, deadline.LeftMs())) return -1;
    }
  }
}

// Partial writes advance data. The deadline covers the whole buffer, so 1 MB sent in many rounds
// must all go within timeoutMs.
bool NetConnection::WriteAll(const char* data, std::size_t size, int timeoutMs) {
  const auto deadline = Deadline::In(timeoutMs);
  while (size > 0) {
    const int fd = fd_.load();
    if (shut_) return Lost(NetError::Interrupted, "stopped");
    if (fd < 0) return Lost(NetError::Closed, "connection closed");
    if (ssl_) {
      ERR_clear_error();
      std::size_t done = 0;
      const int rc = SSL_write_ex(ssl_.get(), data, size, &done);
      if (rc == 1) {
        data += done;
        size -= done;
        continue;
      }
      if (!TlsWait(rc, deadline.LeftMs())) return false;
    } else {
      // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE on the plain path; the TLS path
      // relies on IgnoreBrokenPipe.
      const ssize_t rc = ::send(fd, data, size, MSG_NOSIGNAL);
      if (rc >= 0) {
        data += rc;
        size -= static_cast<std::size_t>(rc);
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        return Lost(FromErrno(errno), std::strerror(errno));
      if (!WaitFor(true, deadline.LeftMs())) return false;
    }
  }
  return true;
}

void NetConnection::Close(int timeoutMs) {
  // close_notify is sent only after a finished handshake, on a live socket, and with time allowed.
  // SSL_shutdown is tried at most four times, each after a wait.
  if (ssl_ && fd_.load() >= 0 && !shut_ && timeoutMs > 0 && SSL_is_init_finished(ssl_.get())) {
    // One close_notify; the peer's answer is not awaited.
    const auto deadline = Deadline::In(timeoutMs);
    const NetError keep = error_;
    const std::string keepDetail = detail_;
    for (int i = 0; i < 4; ++i) {
      ERR_clear_error();
      const int rc = SSL_shutdown(ssl_.get());
      if (rc >= 0) break;
      if (!TlsWait(rc, deadline.LeftMs())) break;
    }
    // Restoring the saved cause keeps a failure during close from overwriting why an earlier call
    // failed.
    error_ = keep;
    detail_ = keepDetail;
  }
  ERR_clear_error();
  ssl_.reset();
  offered_ = false;
  // The descriptor is swapped to -1 under the mutex, so Shutdown never acts on a number already
  // closed.
  std::lock_guard lock(fdMutex_);
  const int fd = fd_.exchange(-1);
  if (fd >= 0) ::close(fd);
}

void NetConnection::Shutdown() {
  // The flag is set before the socket is shut, so a poll that wakes sees it and reports
  // Interrupted. shutdown() does not release the descriptor; Close still must.
  shut_ = true;
  std::lock_guard lock(fdMutex_);
  const int fd = fd_.load();
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

}  // namespace bsync
