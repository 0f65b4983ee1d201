// Test certificates made with the openssl command: self-signed server certificates, a test CA
// and certificates it issues, and the key pin the client is expected to record for one.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "support/temp_dir.h"

namespace bsync::test {

inline void RunOpenssl(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

inline std::string CommandOutput(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) throw std::runtime_error("failed: " + command);
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe.get())) out += buffer;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// A new EC key in key and a self-signed certificate for CN=localhost in cert.
inline void MakeSelfSignedCertificate(const std::filesystem::path& key,
                                      const std::filesystem::path& cert) {
  RunOpenssl("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout '" +
             key.string() + "' -out '" + cert.string() + "' -days 2 -subj /CN=localhost 2>/dev/null");
}

// A test CA in dir ("ca.pem", "ca.key"), made once.
inline std::filesystem::path MakeTestCa(const std::filesystem::path& dir) {
  const auto ca = dir / "ca.pem";
  if (!std::filesystem::exists(ca))
    RunOpenssl("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout '" +
               (dir / "ca.key").string() + "' -out '" + ca.string() +
               "' -days 2 -subj /CN=brindle-test-ca 2>/dev/null");
  return ca;
}

// A new EC key in key and a certificate for the subject alternative names san (for example
// "IP:127.0.0.1,DNS:localhost"), issued by the test CA of caDir.
inline void MakeCaIssuedCertificate(const std::filesystem::path& caDir, const std::string& san,
                                    const std::filesystem::path& key,
                                    const std::filesystem::path& cert) {
  const auto ca = MakeTestCa(caDir);
  const auto csr = caDir / "leaf.csr", ext = caDir / "leaf.ext";
  WriteFile(ext, "basicConstraints=CA:FALSE\nsubjectAltName=" + san + "\n");
  RunOpenssl("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout '" +
             key.string() + "' -out '" + csr.string() + "' -subj /CN=brindle-test 2>/dev/null");
  RunOpenssl("openssl x509 -req -in '" + csr.string() + "' -CA '" + ca.string() + "' -CAkey '" +
             (caDir / "ca.key").string() + "' -CAcreateserial -days 2 -extfile '" + ext.string() +
             "' -out '" + cert.string() + "' 2>/dev/null");
}

// "sha256:" + the SHA-256 of the certificate's DER SubjectPublicKeyInfo, computed by openssl.
inline std::string KeyPinOf(const std::filesystem::path& cert) {
  const std::string digest = CommandOutput(
      "openssl x509 -in '" + cert.string() +
      "' -pubkey -noout | openssl pkey -pubin -outform der | openssl dgst -sha256 -r");
  return "sha256:" + digest.substr(0, digest.find(' '));
}

}  // namespace bsync::test
