// TLS on the connection against an in-process OpenSSL server on loopback: the account service's
// policy (chain and host name, or nothing when turned off), the identity a policy gets to judge,
// session resumption for FTP data connections, and handshakes that cannot succeed.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <thread>

#include "net/connection.h"
#include "net/loopback.h"
#include "support/temp_dir.h"

namespace bsync {
namespace {

using namespace std::chrono_literals;

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};

// A self-signed certificate for 127.0.0.1 with a fresh P-256 key.
struct TestIdentity {
  std::unique_ptr<EVP_PKEY, KeyFree> key{EVP_EC_gen("P-256")};
  std::unique_ptr<X509, CertFree> cert{X509_new()};

  TestIdentity() {
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    for (const char* ext : {"subjectAltName=IP:127.0.0.1", "basicConstraints=critical,CA:TRUE"}) {
      const std::string text(ext);
      const auto eq = text.find('=');
      X509_EXTENSION* e = X509V3_EXT_conf(nullptr, &ctx, text.substr(0, eq).c_str(),
                                          text.substr(eq + 1).c_str());
      X509_add_ext(cert.get(), e, -1);
      X509_EXTENSION_free(e);
    }
    X509_sign(cert.get(), key.get(), EVP_sha256());
  }
  // The certificate as a PEM file, to be trusted as a CA.
  void WritePem(const std::filesystem::path& path) const {
    FILE* f = std::fopen(path.c_str(), "w");
    PEM_write_X509(f, cert.get());
    std::fclose(f);
  }
  // The expected pin, computed through the key rather than the certificate.
  std::string Pin() const {
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(key.get(), &der);
    unsigned char digest[32];
    unsigned int digestLength = 0;
    EVP_Digest(der, static_cast<size_t>(length), digest, &digestLength, EVP_sha256(), nullptr);
    OPENSSL_free(der);
    char hex[65] = {};
    for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return std::string("sha256:") + hex;
  }
};

// A TLS 1.2 server with a session cache; it serves connections one after another: completes the
// handshake and waits for the client's first data or its close.
class TlsServer {
 public:
  explicit TlsServer(const TestIdentity& identity, int connections = 1)
      : ctx_(SSL_CTX_new(TLS_server_method())) {
    SSL_CTX_use_certificate(ctx_.get(), identity.cert.get());
    SSL_CTX_use_PrivateKey(ctx_.get(), identity.key.get());
    SSL_CTX_set_max_proto_version(ctx_.get(), TLS1_2_VERSION);
    static const unsigned char kContext[] = "brindle-test";
    SSL_CTX_set_session_id_context(ctx_.get(), kContext, sizeof kContext - 1);
    listener_.Serve(
        [this](int fd) {
          SslPtr ssl(SSL_new(ctx_.get()));
          SSL_set_fd(ssl.get(), fd);
          if (SSL_accept(ssl.get()) != 1) {
            ERR_clear_error();
            return;
          }
          char buffer[256];
          SSL_read(ssl.get(), buffer, sizeof buffer);
          ERR_clear_error();
        },
        connections);
  }
  const std::string& Port() const { return listener_.Port(); }

 private:
  SslCtxPtr ctx_;
  test::LoopbackListener listener_;  // last: its thread stops before the context goes
};

// Records what it was shown and answers with a fixed cause.
class RecordingPolicy : public TlsPolicy {
 public:
  explicit RecordingPolicy(NetError answer = NetError::None) : answer_(answer) {}
  bool RequireTrustedChain() const override { return false; }
  NetError Judge(const PeerIdentity& peer) override {
    seen.push_back(peer);
    return answer_;
  }
  std::vector<PeerIdentity> seen;

 private:
  NetError answer_;
};

SslCtxPtr Context(const std::string& caFile = {}, bool ftp = false) {
  std::string error;
  SslCtxPtr ctx = MakeTlsClientContext({caFile, ftp, ftp}, error);
  EXPECT_TRUE(ctx) << error;
  return ctx;
}

TEST(Tls, AccountServicePolicyChecksChainAndHostUnlessTurnedOff) {
  TestIdentity identity;
  test::TempDir dir;
  identity.WritePem(dir / "ca.pem");
  struct Case {
    const char* name;
    bool verify;
    bool trustIt;
    const char* host;
    NetError expected;
  };
  const Case cases[] = {
      {"unknown issuer", true, false, "127.0.0.1", NetError::CertificateRejected},
      {"trusted", true, true, "127.0.0.1", NetError::None},
      {"trusted, other host", true, true, "localhost", NetError::CertificateRejected},
      {"verification off", false, false, "127.0.0.1", NetError::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TlsServer server(identity);
    SslCtxPtr ctx = Context(c.trustIt ? (dir / "ca.pem").string() : "");
    NetConnection conn;
    // "localhost" must reach the server without a resolver: connect by address, check by name.
    ASSERT_EQ(conn.Connect("127.0.0.1", server.Port(), 2000), NetError::None);
    CaTlsPolicy policy(c.verify);
    EXPECT_EQ(conn.StartTls(ctx.get(), policy, c.host, nullptr, 2000), c.expected)
        << conn.ErrorDetail();
    EXPECT_EQ(conn.IsTls(), c.expected == NetError::None);
    conn.Close(500);
  }
}

TEST(Tls, PolicyJudgesTheKeyAndItsVerdictEndsTheConnection) {
  TestIdentity identity;
  test::TempDir dir;
  identity.WritePem(dir / "ca.pem");
  for (const bool trusted : {false, true}) {
    TlsServer server(identity, 2);
    SslCtxPtr ctx = Context(trusted ? (dir / "ca.pem").string() : "", true);
    RecordingPolicy accept;
    NetConnection conn;
    ASSERT_EQ(conn.Connect("127.0.0.1", server.Port(), 2000), NetError::None);
    ASSERT_EQ(conn.StartTls(ctx.get(), accept, "127.0.0.1", nullptr, 2000), NetError::None);
    ASSERT_EQ(accept.seen.size(), 1u);
    EXPECT_EQ(accept.seen[0].keyPin, identity.Pin());
    EXPECT_EQ(accept.seen[0].chainTrusted, trusted);
    conn.Close(500);

    RecordingPolicy refuse(NetError::CertificateChanged);
    NetConnection second;
    ASSERT_EQ(second.Connect("127.0.0.1", server.Port(), 2000), NetError::None);
    EXPECT_EQ(second.StartTls(ctx.get(), refuse, "127.0.0.1", nullptr, 2000),
              NetError::CertificateChanged);
    EXPECT_FALSE(second.IsTls());
    EXPECT_NE(second.ErrorDetail().find(identity.Pin()), std::string::npos);
  }
}

TEST(Tls, DataConnectionsResumeTheControlSession) {
  TestIdentity identity;
  TlsServer server(identity, 6);
  SslCtxPtr ctx = Context({}, true);
  RecordingPolicy policy;
  NetConnection control;
  ASSERT_EQ(control.Connect("127.0.0.1", server.Port(), 2000), NetError::None);
  ASSERT_EQ(control.StartTls(ctx.get(), policy, "127.0.0.1", nullptr, 2000), NetError::None);
  ASSERT_TRUE(control.WriteAll("hello", 2000));
  // Rounds: a plain handshake; one offered early and completed at once; one offered early whose
  // answer came meanwhile; one offered and abandoned, after which the session still resumes.
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    SslSessionPtr session = control.Session();
    ASSERT_TRUE(session);
    SslSessionPtr copy(SSL_SESSION_dup(session.get()));
    NetConnection data;
    ASSERT_EQ(data.Connect("127.0.0.1", server.Port(), 2000), NetError::None);
    if (i >= 1 && i <= 3) {
      ASSERT_EQ(data.OfferTls(ctx.get(), policy, "127.0.0.1", copy.get()), NetError::None);
      EXPECT_TRUE(data.TlsOffered());
      if (i == 2) std::this_thread::sleep_for(100ms);
      if (i == 3) {
        data.Close(500);
        EXPECT_FALSE(data.TlsOffered());
        continue;
      }
    }
    ASSERT_EQ(data.StartTls(ctx.get(), policy, "127.0.0.1", copy.get(), 2000), NetError::None);
    EXPECT_FALSE(data.TlsOffered());
    EXPECT_TRUE(data.SessionReused()) << i;
    // A resumed session still shows the server's key to the policy.
    EXPECT_EQ(policy.seen.back().keyPin, identity.Pin());
    data.Close(500);
  }
  control.Close(500);
}

TEST(Tls, HandshakesThatCannotSucceed) {
  SslCtxPtr ctx = Context();
  CaTlsPolicy policy(false);
  {
    // A plain-text server: it greets and closes.
    test::LoopbackListener listener;
    listener.Serve([](int fd) { ::send(fd, "220 hello\r\n", 11, MSG_NOSIGNAL); });
    NetConnection conn;
    ASSERT_EQ(conn.Connect("127.0.0.1", listener.Port(), 2000), NetError::None);
    EXPECT_EQ(conn.StartTls(ctx.get(), policy, "127.0.0.1", nullptr, 2000), NetError::TlsHandshake);
  }
  {
    // A server that never answers the client hello.
    test::LoopbackListener listener;
    NetConnection conn;
    ASSERT_EQ(conn.Connect("127.0.0.1", listener.Port(), 2000), NetError::None);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(conn.StartTls(ctx.get(), policy, "127.0.0.1", nullptr, 300), NetError::TimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  }
}

}  // namespace
}  // namespace bsync
