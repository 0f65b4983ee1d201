/*
 * Keeps server pins in a mutex-guarded map and judges each TLS peer against its server's recorded
 * pin. A first pin is recorded and passes, and a matching one passes. A different one is noted as
 * a PinChange and recorded only when its chain is trusted or new keys are accepted for this run.
 */
#include "remote/server_pins.h"

#include <algorithm>
#include <cctype>

namespace bsync {

std::optional<std::string> MemoryPinStore::Find(const std::string& server) const {
  std::lock_guard lock(mutex_);
  auto it = pins_.find(server);
  if (it == pins_.end()) return std::nullopt;
  return it->second;
}

void MemoryPinStore::Save(const std::string& server, const std::string& pin) {
  std::lock_guard lock(mutex_);
  pins_[server] = pin;
}

std::string PinServerKey(const std::string& host, const std::string& port) {
  std::string key = host;
  std::transform(key.begin(), key.end(), key.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return key + ":" + port;
}

NetError ServerPinPolicy::Judge(const PeerIdentity& peer) {
  if (peer.keyPin.empty()) return NetError::CertificateRejected;
  const std::optional<std::string> recorded = store_.Find(server_);
  // An empty recorded pin is treated as none.
  if (!recorded || recorded->empty()) {
    store_.Save(server_, peer.keyPin);
    return NetError::None;
  }
  if (*recorded == peer.keyPin) return NetError::None;
  change_ = PinChange{server_, *recorded, peer.keyPin, false};
  if (!peer.chainTrusted && !acceptNewKey_) return NetError::CertificateChanged;
  store_.Save(server_, peer.keyPin);
  change_->accepted = true;
  return NetError::None;
}

}  // namespace bsync
