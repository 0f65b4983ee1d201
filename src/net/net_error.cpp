/*
 * Maps each NetError to the short English phrase shown on the CLI and in notifications.
 */
#include "net/net_error.h"

namespace bsync {

std::string to_string(NetError error) {
  switch (error) {
    case NetError::None: return "no error";
    case NetError::NameNotFound: return "host name not found";
    case NetError::Refused: return "connection refused";
    case NetError::Unreachable: return "host unreachable";
    case NetError::TimedOut: return "timed out";
    case NetError::Closed: return "connection closed by the server";
    case NetError::TlsHandshake: return "TLS handshake failed";
    case NetError::CertificateRejected: return "server certificate not trusted";
    case NetError::CertificateChanged: return "server certificate changed";
    case NetError::EncryptionRefused: return "server refused encryption";
    case NetError::TlsRequired: return "server offers no encryption";
    case NetError::LoginRefused: return "login refused";
    case NetError::ProtocolError: return "unexpected server reply";
    case NetError::TooLarge: return "server sent too much";
    case NetError::Interrupted: return "interrupted";
    case NetError::Failed: return "network error";
  }
  // Every named enumerator returns above, so only a value outside them, such as one cast from an
  // integer, gets here.
  return "network error";
}

}  // namespace bsync
