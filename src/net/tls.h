// TLS for client connections: the OpenSSL handle types, the client context, what a server's
// certificate says about it, and the policy object that decides whether to trust it.
//
// Every context loads the system's trust store (plus an optional CA file), and every connection
// asks OpenSSL to check the chain and the host name. A policy either makes a failed check end
// the handshake (the account service), or only reads the outcome and judges the server's key
// itself (FTP: trust on first use).
#pragma once

#include <openssl/ssl.h>

#include <future>
#include <memory>
#include <string>

#include "net/net_error.h"

namespace bsync {

struct SslCtxDeleter {
  void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
};
struct SslDeleter {
  void operator()(SSL* p) const { SSL_free(p); }
};
struct SslSessionDeleter {
  void operator()(SSL_SESSION* p) const { SSL_SESSION_free(p); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxDeleter>;
using SslPtr = std::unique_ptr<SSL, SslDeleter>;
using SslSessionPtr = std::unique_ptr<SSL_SESSION, SslSessionDeleter>;

struct TlsContextOptions {
  // PEM file with further trusted CA certificates; empty for the system store only.
  std::string caFile;
  // FTP: at most TLS 1.2. FTP servers that insist on session reuse for data connections (the
  // usual default) accept a data connection only when it resumes the control connection's
  // session. TLS 1.2 session IDs may be resumed any number of times; TLS 1.3 tickets are
  // single-use on servers with a session cache, so the second transfer would be refused.
  bool capAtTls12 = false;
  // FTP: keep client sessions so that data connections can resume them.
  bool sessionCache = false;
};

// A client context; null on failure, with the reason in error (for example an unreadable CA file).
SslCtxPtr MakeTlsClientContext(const TlsContextOptions& options, std::string& error);

// One client context per set of options for the whole program, shared by every connection that
// asks for it (any thread). Loading the system's CA store takes tens of milliseconds: the first
// request starts it on a thread of its own, so a caller that asks before it connects gets it
// ready by the time its handshake begins.
struct SharedTlsContext {
  std::shared_ptr<SSL_CTX> ctx;  // null on failure
  std::string error;
};
std::shared_future<SharedTlsContext> SharedTlsClientContext(const TlsContextOptions& options);

// What the handshake showed about the server.
struct PeerIdentity {
  std::string keyPin;         // "sha256:" + hex of the SHA-256 of the public key (DER SPKI)
  bool chainTrusted = false;  // chain to a trusted CA, and the certificate names the host
  std::string verifyError;    // OpenSSL's reason when chainTrusted is false
};

// "sha256:<64 lower-case hex digits>" of the certificate's SubjectPublicKeyInfo; empty on failure.
std::string PublicKeyPin(X509* certificate);

// The oldest OpenSSL error of this thread as text ("TLS failure" when there is none); clears the
// thread's error queue.
std::string SslErrorText();

// Decides whether a server may be trusted. Called on the connection's thread.
class TlsPolicy {
 public:
  virtual ~TlsPolicy() = default;
  // True: a chain or host name that does not verify ends the handshake (CertificateRejected).
  virtual bool RequireTrustedChain() const = 0;
  // After a completed handshake: None to go on, else the cause that ends the connection.
  virtual NetError Judge(const PeerIdentity& peer) = 0;
};

// The account service's policy: the chain and the host name must verify, unless verification is
// turned off ("tls_verify=0"), in which case every certificate is accepted.
struct TlsOptions {
  bool verify = true;
  std::string caFile;  // further trusted CA certificates (PEM); empty for none
};

class CaTlsPolicy : public TlsPolicy {
 public:
  explicit CaTlsPolicy(bool verify) : verify_(verify) {}
  bool RequireTrustedChain() const override { return verify_; }
  NetError Judge(const PeerIdentity&) override { return NetError::None; }

 private:
  bool verify_;
};

}  // namespace bsync
