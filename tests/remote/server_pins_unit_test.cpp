// The trust-on-first-use verdicts, for every combination of recorded and presented key.
#include "remote/server_pins.h"

#include <gtest/gtest.h>

namespace bsync {
namespace {

// Two distinct pins in the store's "sha256:" form, so each check can tell the recorded key from
// the presented one.
const std::string kOld = "sha256:" + std::string(64, '1');
const std::string kNew = "sha256:" + std::string(64, '2');

TEST(ServerPinPolicy, Verdicts) {
  // Each case gives the pin stored before, what the peer presents and the user's acceptance, then
  // the expected verdict, the pin stored afterwards and whether a change is reported.
  struct Case {
    const char* name;
    std::optional<std::string> recorded;
    PeerIdentity peer;
    bool acceptNewKey;
    NetError verdict;
    std::optional<std::string> recordedAfter;
    bool changeSeen;
  };
  const Case cases[] = {
      {"first use records", std::nullopt, {kNew, false, ""}, false, NetError::None, kNew, false},
      {"same key", kOld, {kOld, false, ""}, false, NetError::None, kOld, false},
      {"other key", kOld, {kNew, false, "self-signed"}, false, NetError::CertificateChanged, kOld,
       true},
      {"other key, CA-issued for the host", kOld, {kNew, true, ""}, false, NetError::None, kNew,
       true},
      {"other key, accepted by the user", kOld, {kNew, false, ""}, true, NetError::None, kNew, true},
      {"no key at all", std::nullopt, {"", false, ""}, false, NetError::CertificateRejected,
       std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryPinStore store;
    if (c.recorded) store.Save("ftp.example.com:21", *c.recorded);
    // The pin is saved under the lowercase key, so the first-use and same-key cases pass only if
    // PinServerKey lowercases the host.
    ServerPinPolicy policy(store, PinServerKey("FTP.Example.com", "21"), c.acceptNewKey);
    EXPECT_FALSE(policy.RequireTrustedChain());
    // Only a server with a recorded pin must use TLS again.
    EXPECT_EQ(policy.ExpectsTls(), c.recorded.has_value());
    EXPECT_EQ(policy.Judge(c.peer), c.verdict);
    EXPECT_EQ(store.Find("ftp.example.com:21"), c.recordedAfter);
    ASSERT_EQ(policy.Change().has_value(), c.changeSeen);
    if (c.changeSeen) {
      EXPECT_EQ(policy.Change()->recordedPin, kOld);
      EXPECT_EQ(policy.Change()->presentedPin, kNew);
      // A change counts as accepted exactly when Judge let the run go on.
      EXPECT_EQ(policy.Change()->accepted, c.verdict == NetError::None);
    }
  }
}

}  // namespace
}  // namespace bsync
