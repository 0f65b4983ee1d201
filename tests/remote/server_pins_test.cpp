// Trust on first use against real servers: ProFTPD with a key that changes between logins, and
// the scriptable server that spoke TLS and then refuses it. Whatever the server does, no user
// name or password may reach a server whose identity is in doubt.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

#include "remote/proftpd_server.h"
#include "remote/remote_lists.h"
#include "remote/scripted_server.h"
#include "support/temp_dir.h"

namespace bsync {
namespace {

using test::ReadFile;
using test::WriteFile;

bool AnyCredential(const std::vector<std::string>& commands) {
  return std::any_of(commands.begin(), commands.end(), [](const std::string& line) {
    return line.rfind("USER", 0) == 0 || line.rfind("PASS", 0) == 0;
  });
}

// One session of a run, with its own sleeps recorded.
struct Session {
  RecordingObserver observer;
  std::vector<int> sleeps;
  FtpSession ftp{observer, StopToken{}, [this](int ms) { sleeps.push_back(ms); }};

  Session(std::shared_ptr<PinStore> pins, bool acceptNewKey = false, std::string caFile = {}) {
    ftp.SetTimeouts(10000, 5000);
    ftp.SetServerPins(std::move(pins), acceptNewKey, std::move(caFile));
  }
  // The abort FtpConnect ended with, or "" when it logged in.
  std::string Connect(const std::string& port, NetError* cause = nullptr) {
    try {
      FtpConnect(ftp, "127.0.0.1", port, "tester", "secret");
      return "";
    } catch (const RunAborted& e) {
      if (cause) *cause = e.Cause();
      return e.what();
    }
  }
};

class ProftpdPinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::ProftpdServer::Available()) GTEST_SKIP() << "needs root and ProFTPD";
    server = std::make_unique<test::ProftpdServer>();
    server_ = "127.0.0.1:" + server->Port();
  }
  void TearDown() override {
    if (HasFailure() && server) std::cerr << server->Logs();
  }

  std::unique_ptr<test::ProftpdServer> server;
  std::string server_;
  std::shared_ptr<MemoryPinStore> pins = std::make_shared<MemoryPinStore>();
};

TEST_F(ProftpdPinTest, FirstLoginRecordsTheKeyAndTransfersCheckIt) {
  Session first(pins);
  ASSERT_EQ(first.Connect(server->Port()), "");
  EXPECT_EQ(pins->Find(server_), server->KeyPin());
  // Data connections are judged by the same pin; they resume the control session.
  test::TempDir local;
  WriteFile(local / "a.txt", "abc");
  EXPECT_EQ(FtpPutFile(first.ftp, local.path(), "", "a.txt"), kPutStored);
  EXPECT_TRUE(FtpGetFile(first.ftp, local / "back", "", "a.txt"));
  EXPECT_EQ(ReadFile(local / "back/a.txt"), "abc");
  FtpDisconnect(first.ftp);

  Session again(pins);
  EXPECT_EQ(again.Connect(server->Port()), "");
  EXPECT_FALSE(again.ftp.Client().KeyChange());
  EXPECT_TRUE(again.sleeps.empty());
}

TEST_F(ProftpdPinTest, AnotherKeyIsJudgedBeforeTheUserName) {
  struct Case {
    const char* name;
    std::function<void(test::ProftpdServer&)> newIdentity;
    bool acceptNewKey;
    bool trusted;  // the run goes on and the new key is recorded
  };
  const Case cases[] = {
      {"self-signed", [](auto& s) { s.NewSelfSignedCertificate(); }, false, false},
      {"CA-issued for another host",
       [](auto& s) { s.NewCaIssuedCertificate("DNS:ftp.example.com"); }, false, false},
      {"CA-issued for this host",
       [](auto& s) { s.NewCaIssuedCertificate("IP:127.0.0.1,DNS:localhost"); }, false, true},
      {"self-signed, accepted by the user", [](auto& s) { s.NewSelfSignedCertificate(); }, true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      Session first(pins);
      ASSERT_EQ(first.Connect(server->Port()), "");
      FtpDisconnect(first.ftp);
    }
    const std::string oldPin = *pins->Find(server_);
    c.newIdentity(*server);
    const std::string newPin = server->KeyPin();
    ASSERT_NE(oldPin, newPin);
    server->ClearCommands();

    Session next(pins, c.acceptNewKey, server->CaFile().string());
    NetError cause = NetError::None;
    const std::string aborted = next.Connect(server->Port(), &cause);
    const auto change = next.ftp.Client().KeyChange();
    ASSERT_TRUE(change);
    EXPECT_EQ(change->server, server_);
    EXPECT_EQ(change->recordedPin, oldPin);
    EXPECT_EQ(change->presentedPin, newPin);
    EXPECT_EQ(change->accepted, c.trusted);
    if (c.trusted) {
      EXPECT_EQ(aborted, "");
      EXPECT_EQ(pins->Find(server_), newPin);
    } else {
      EXPECT_EQ(aborted, "server certificate changed -> stop sync");
      EXPECT_EQ(cause, NetError::CertificateChanged);
      EXPECT_EQ(pins->Find(server_), oldPin);
      // One attempt, no retries: the next would meet the same key.
      EXPECT_TRUE(next.sleeps.empty());
      const auto commands = server->CommandsWith("AUTH TLS");
      EXPECT_FALSE(AnyCredential(commands)) << ::testing::PrintToString(commands);
      EXPECT_NE(std::find(commands.begin(), commands.end(), "AUTH TLS"), commands.end())
          << ::testing::PrintToString(commands);
      // Start the next case from the key the server shows now.
      pins->Save(server_, newPin);
    }
  }
}

TEST_F(ProftpdPinTest, PlainServerIsNeverPinned) {
  server.reset();
  server = std::make_unique<test::ProftpdServer>(test::ProftpdOptions{false});
  Session plain(pins);
  EXPECT_EQ(plain.Connect(server->Port()), "");
  EXPECT_FALSE(plain.ftp.Client().UsingTls());
  EXPECT_FALSE(pins->Find("127.0.0.1:" + server->Port()));
}

// The scriptable server with TLS: it accepts "AUTH TLS" at first, then refuses it, as a
// man in the middle that strips TLS would.
TEST(ScriptedPinTest, ServerThatRefusesTlsAfterUsingItGetsNoCredentials) {
  test::ScriptedServer server(true);
  const std::string key = "127.0.0.1:" + server.Port();
  auto pins = std::make_shared<MemoryPinStore>();
  {
    Session first(pins);
    ASSERT_EQ(first.Connect(server.Port()), "");
    EXPECT_TRUE(first.ftp.Client().UsingTls());
    EXPECT_EQ(pins->Find(key), server.KeyPin());
    FtpDisconnect(first.ftp);
  }
  for (const char* refusal : {"500 Command \\\"AUTH\\\" not understood.", "534 Request denied"}) {
    SCOPED_TRACE(refusal);
    server.SetRules(std::string(R"({"rules": [{"cmd": "AUTH", "action": "reply", "reply": ")") +
                    refusal + "\"}]}");
    server.ClearTranscript();
    Session next(pins);
    NetError cause = NetError::None;
    EXPECT_EQ(next.Connect(server.Port(), &cause), "server refused encryption -> stop sync");
    EXPECT_EQ(cause, NetError::EncryptionRefused);
    EXPECT_TRUE(next.sleeps.empty());
    const auto transcript = server.Transcript();
    EXPECT_FALSE(AnyCredential(transcript)) << ::testing::PrintToString(transcript);
    EXPECT_EQ(transcript.front(), "AUTH TLS");
  }
  // The same server that never spoke TLS to this client is fine in plain text.
  auto fresh = std::make_shared<MemoryPinStore>();
  Session plain(fresh);
  EXPECT_EQ(plain.Connect(server.Port()), "");
  EXPECT_FALSE(plain.ftp.Client().UsingTls());
  EXPECT_FALSE(fresh->Find(key));
}

TEST(ScriptedPinTest, KeyChangeDuringTheRunEndsItAtTheNextLogin) {
  // A run logged in; the connection breaks and the re-login meets another key. The retry rule
  // must not keep logging in, and the abort says why.
  test::ScriptedServer server(true);
  auto pins = std::make_shared<MemoryPinStore>();
  Session s(pins);
  ASSERT_EQ(s.Connect(server.Port()), "");
  pins->Save("127.0.0.1:" + server.Port(), "sha256:" + std::string(64, '0'));
  server.SetRules(R"({"rules": [{"cmd": "MKD", "action": "drop", "times": 1}]})");
  server.ClearTranscript();
  try {
    FtpMkd(s.ftp, "/d");
    FAIL() << "the run went on";
  } catch (const RunAborted& e) {
    EXPECT_STREQ(e.what(), "server certificate changed -> stop sync");
    EXPECT_EQ(e.Cause(), NetError::CertificateChanged);
  }
  EXPECT_EQ(s.sleeps.size(), 1u);
  EXPECT_FALSE(AnyCredential(server.Transcript()));
}

}  // namespace
}  // namespace bsync
