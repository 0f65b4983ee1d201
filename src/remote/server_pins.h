// Trust on first use for FTP servers. FTP servers of this kind usually present self-signed
// certificates, so a CA cannot vouch for them; instead the first TLS login to a server records
// the SHA-256 of its public key (its pin), and every later handshake, data connections included,
// must show the same key before the user name is sent. A recorded pin also says that the server
// spoke TLS: a later refusal of "AUTH TLS" is taken for a downgrade attack, not a plain server.
//
// A different key is accepted (and recorded) only when its certificate chains to a trusted CA
// and names the host, so a provider renewing a real certificate stops no client, or when the
// user has accepted the new key for this run.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "net/tls.h"

namespace bsync {

// Where pins are kept, by server ("host:port"). The settings file keeps them in production
// (settings/ftp_pins.h); memory in tests and without a settings file. Thread-safe: the sessions of
// one run (on different threads) may share one store.
class PinStore {
 public:
  virtual ~PinStore() = default;
  virtual std::optional<std::string> Find(const std::string& server) const = 0;
  // Records pin for server; a store that cannot write keeps the pin for this run only.
  virtual void Save(const std::string& server, const std::string& pin) = 0;
};

class MemoryPinStore : public PinStore {
 public:
  std::optional<std::string> Find(const std::string& server) const override;
  void Save(const std::string& server, const std::string& pin) override;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> pins_;
};

// The key under which a server's pin is kept: lower-case host, ":", port.
std::string PinServerKey(const std::string& host, const std::string& port);

// A server key that differed from the recorded one.
struct PinChange {
  std::string server;        // "host:port"
  std::string recordedPin;   // "sha256:..."
  std::string presentedPin;  // "sha256:..."
  bool accepted = false;     // recorded now (CA-issued for the host, or accepted by the user)
};

// The policy for one FTP server; owned by the FTP client, used on its thread.
class ServerPinPolicy : public TlsPolicy {
 public:
  ServerPinPolicy(PinStore& store, std::string server, bool acceptNewKey)
      : store_(store), server_(std::move(server)), acceptNewKey_(acceptNewKey) {}

  bool RequireTrustedChain() const override { return false; }
  NetError Judge(const PeerIdentity& peer) override;

  // True when a pin is recorded: the server spoke TLS before.
  bool ExpectsTls() const { return store_.Find(server_).has_value(); }
  const std::string& Server() const { return server_; }
  // The last key change seen, accepted or not.
  const std::optional<PinChange>& Change() const { return change_; }

 private:
  PinStore& store_;
  std::string server_;
  bool acceptNewKey_;
  std::optional<PinChange> change_;
};

}  // namespace bsync
