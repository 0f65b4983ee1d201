#include "net/tls.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <map>
#include <mutex>
#include <tuple>

namespace bsync {

std::string SslErrorText() {
  const unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "TLS failure";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

SslCtxPtr MakeTlsClientContext(const TlsContextOptions& options, std::string& error) {
  SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) {
    error = SslErrorText();
    return ctx;
  }
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  if (options.capAtTls12) SSL_CTX_set_max_proto_version(ctx.get(), TLS1_2_VERSION);
  // Servers often close without close_notify (HTTP bodies that run to the end of the connection,
  // FTP data connections); the protocol above tells whether the data was complete.
  SSL_CTX_set_options(ctx.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_session_cache_mode(ctx.get(),
                                 options.sessionCache ? SSL_SESS_CACHE_CLIENT : SSL_SESS_CACHE_OFF);
  // The store is always loaded: also a policy that does not require a trusted chain learns
  // whether the chain verifies (an FTP server renewing a CA-issued certificate).
  SSL_CTX_set_default_verify_paths(ctx.get());
  if (!options.caFile.empty() &&
      SSL_CTX_load_verify_locations(ctx.get(), options.caFile.c_str(), nullptr) != 1) {
    error = "cannot load CA file " + options.caFile + ": " + SslErrorText();
    return nullptr;
  }
  return ctx;
}

std::shared_future<SharedTlsContext> SharedTlsClientContext(const TlsContextOptions& options) {
  static std::mutex mutex;
  static std::map<std::tuple<std::string, bool, bool>, std::shared_future<SharedTlsContext>> made;
  std::lock_guard lock(mutex);
  const auto key = std::make_tuple(options.caFile, options.capAtTls12, options.sessionCache);
  auto found = made.find(key);
  if (found != made.end()) return found->second;
  std::shared_future<SharedTlsContext> future =
      std::async(std::launch::async, [options] {
        SharedTlsContext result;
        SslCtxPtr ctx = MakeTlsClientContext(options, result.error);
        result.ctx = std::shared_ptr<SSL_CTX>(ctx.release(), SslCtxDeleter());
        return result;
      }).share();
  made.emplace(key, future);
  return future;
}

std::string PublicKeyPin(X509* certificate) {
  if (!certificate) return {};
  X509_PUBKEY* key = X509_get_X509_PUBKEY(certificate);
  unsigned char* der = nullptr;
  const int length = i2d_X509_PUBKEY(key, &der);
  if (length <= 0) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  const bool ok = EVP_Digest(der, static_cast<size_t>(length), digest, &digestLength, EVP_sha256(),
                             nullptr) == 1;
  OPENSSL_free(der);
  if (!ok) return {};
  static const char hex[] = "0123456789abcdef";
  std::string pin = "sha256:";
  for (unsigned int i = 0; i < digestLength; ++i) {
    pin += hex[digest[i] >> 4];
    pin += hex[digest[i] & 15];
  }
  return pin;
}

}  // namespace bsync
