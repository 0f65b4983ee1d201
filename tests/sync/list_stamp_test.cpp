// The stamp of a server file (its size and time), asked of a real FTP server on loopback.
#include "sync/list_stamp.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/observer.h"
#include "remote/scripted_server.h"

namespace bsync::test {
namespace {

namespace fs = std::filesystem;

class ListStampTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FtpConnect(ftp, "127.0.0.1", server.Port(), "tester", "secret"));
  }
  void TearDown() override { FtpDisconnect(ftp); }

  // Writes a file on the server's disk with the given UTC time (seconds since 1970).
  void Put(const std::string& rel, const std::string& content, std::int64_t utc) {
    WriteFile(server.Home() / rel, content);
    const struct timespec times[2] = {{utc, 0}, {utc, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (server.Home() / rel).c_str(), times, 0), 0);
  }

  ScriptedServer server;
  RecordingObserver observer;
  FtpSession ftp{observer, {}, [](int) {}};
};

TEST_F(ListStampTest, SizeAndTimeOfEachFileInOneFlight) {
  Put("f.dflsync", std::string(1234, 'x'), 1717243200);  // 1 June 2024 12:00:00 UTC
  Put("version.sync", "55\r\n", 1717243261);
  server.ClearTranscript();
  const auto stamps = FtpListStamps(ftp, {"/f.dflsync", "/version.sync", "/missing"});
  ASSERT_EQ(stamps.size(), 3u);
  EXPECT_EQ(stamps[0], (ListStamp{1234, "20240601120000"}));
  EXPECT_EQ(stamps[1], (ListStamp{4, "20240601120101"}));
  EXPECT_FALSE(stamps[2]);
  EXPECT_EQ(server.Transcript(),
            (std::vector<std::string>{"SIZE /f.dflsync", "MDTM /f.dflsync", "SIZE /version.sync",
                                      "MDTM /version.sync", "SIZE /missing", "MDTM /missing"}));
  EXPECT_EQ(server.ByConnection().size(), 1u);
}

// Only plain answers make a stamp: a refused or odd reply to either question gives none.
TEST_F(ListStampTest, NoStampWithoutPlainAnswers) {
  Put("f.dflsync", "abc", 1717243200);
  ASSERT_EQ(FtpListStamp(ftp, "/f.dflsync"), (ListStamp{3, "20240601120000"}));
  for (const char* rule :
       {R"({"cmd": "SIZE", "action": "reply", "reply": "550 Not allowed."})",
        R"({"cmd": "MDTM", "action": "reply", "reply": "451 Try later."})",
        R"({"cmd": "SIZE", "action": "reply", "reply": "213 12a"})",
        R"({"cmd": "MDTM", "action": "reply", "reply": "213 2024060112"})",
        R"({"cmd": "MDTM", "action": "reply", "reply": "213 20240601120000x"})"}) {
    SCOPED_TRACE(rule);
    server.SetRules(std::string(R"({"rules": [)") + rule + "]}");
    EXPECT_FALSE(FtpListStamp(ftp, "/f.dflsync"));
  }
}

}  // namespace
}  // namespace bsync::test
