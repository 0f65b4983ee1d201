// Why a connection, a handshake or a login failed: the cause the network layer reports at its
// edge. The run's status texts stay fixed; the cause goes where there is room for it (the CLI's
// stderr, the run's result for a desktop notification).
#pragma once

#include <string>

namespace bsync {

enum class NetError {
  None,
  NameNotFound,         // the host name did not resolve
  Refused,              // nothing listens there
  Unreachable,          // no route to the host or network
  TimedOut,             // a connect, read or write waited out its time limit
  Closed,               // the peer closed or reset the connection
  TlsHandshake,         // the TLS handshake failed
  CertificateRejected,  // the certificate's chain or host name did not verify
  CertificateChanged,   // an FTP server presented another key than the one recorded for it
  EncryptionRefused,    // an FTP server that used TLS before refused "AUTH TLS"
  TlsRequired,          // an FTP server offered no TLS, and the settings forbid a plain login
  LoginRefused,         // the server refused the user name or password
  ProtocolError,        // the server answered something the client cannot use
  TooLarge,             // an answer or a download passed the size the client takes
  Interrupted,          // stopped from another thread
  Failed,               // any other local or socket error
};

// A short English phrase ("connection refused"), for the CLI and for notifications.
std::string to_string(NetError error);

}  // namespace bsync
