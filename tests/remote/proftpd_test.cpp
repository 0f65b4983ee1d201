// The remote operations against ProFTPD, the production-like server, in plain text and under
// TLS (data connections must resume the control connection's TLS session there).
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <random>
#include <thread>

#include "platform/datetime.h"
#include "remote/proftpd_server.h"
#include "remote/remote_layout.h"
#include "remote/remote_lists.h"
#include "support/temp_dir.h"

namespace bsync {
namespace {

using test::ReadFile;
using test::WriteFile;

// Builds one upload-list record: the relative path, two fixed timestamps, then the size as
// SizeToMbText writes it, each field followed by ";". The default of 1000 bytes lets a test list a
// file as much smaller than it is, as the hard-limit test does with a 2 MiB file.
std::string Entry(const std::string& rel, std::uint64_t bytes = 1000) {
  return rel + ";01.01.2012 10:00:00;01.01.2012 10:00:00;" + SizeToMbText(bytes) + ";";
}

// A seeded mt19937 gives the same content for the same seed on every run. Each byte keeps only the
// low bits of one draw, so any byte value can occur, zero and line ends included, which a
// text-mode transfer would corrupt.
std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(random());
  return data;
}

// The parameter is the TLS switch: false runs every test of this suite in plain text, true under
// TLS.
class ProftpdTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!test::ProftpdServer::Available()) GTEST_SKIP() << "needs root and ProFTPD";
    // Only the first option is given, so the server listens on IPv4 with a 1000 Mb upload limit
    // and no per-user session limit.
    server = std::make_unique<test::ProftpdServer>(test::ProftpdOptions{GetParam()});
    ftp.SetTimeouts(10000, 5000);
    ASSERT_TRUE(FtpConnect(ftp, server->Host(), server->Port(), "tester", "secret"));
    // Checks that the session negotiated TLS exactly when the server has it enabled, so neither
    // variant silently runs the other's way.
    ASSERT_EQ(ftp.Client().UsingTls(), GetParam());
  }
  void TearDown() override {
    // server is still null when SetUp skipped before creating it; logs are printed only for a
    // failed test.
    if (HasFailure() && server) std::cerr << server->Logs();
  }

  std::unique_ptr<test::ProftpdServer> server;
  test::TempDir local;
  RecordingObserver observer;
  std::vector<int> sleeps;
  // The session's pause callback records each requested wait instead of sleeping, so a test can
  // check that no pause was asked for.
  FtpSession ftp{observer, StopToken{}, [this](int ms) { sleeps.push_back(ms); }};
};

TEST_P(ProftpdTest, UploadAndDownloadListsRoundTripBinaryFiles) {
  ASSERT_TRUE(FtpEnsureLayout(ftp, local.path()));
  // Folder names use backslashes as separators and end with one; "a\\b c\\" needs "a\\" created
  // before it in the list.
  FtpMkdList(ftp, "/files", 50, {"a\\", "a\\b c\\"});
  // 700000 bytes needs many reads on the data connection, the second name holds a blank inside a
  // nested folder, and the empty file needs a transfer of no data.
  const std::pair<std::string, std::string> files[] = {
      {"a\\one.bin", RandomBytes(700000, 1)},
      {"a\\b c\\two words.bin", RandomBytes(3, 2)},
      {"empty.txt", ""},
  };
  TXArray entries;
  for (const auto& [rel, data] : files) {
    std::string path = rel;
    // List paths use backslashes; the local file system needs slashes.
    for (char& c : path)
      if (c == '\\') c = '/';
    WriteFile(local / ("up/" + path), data);
    entries.push_back(Entry(rel, data.size()));
  }
  EXPECT_TRUE(FtpUploadList(ftp, local / "up", "/files", 2, entries).empty());
  FtpDownloadList(ftp, local / "down", "/files", 2, entries);
  for (const auto& [rel, data] : files) {
    std::string path = rel;
    for (char& c : path)
      if (c == '\\') c = '/';
    // The copy in the server's home and the downloaded copy must both match the original byte for
    // byte.
    EXPECT_EQ(ReadFile(server->Home() / "files" / path), data) << rel;
    EXPECT_EQ(ReadFile(local / ("down/" + path)), data) << rel;
  }
  EXPECT_TRUE(sleeps.empty());
}

TEST_P(ProftpdTest, LayoutVersionMarkerAndServerClock) {
  WriteFile(local / "o.dflsync", "old");
  ASSERT_TRUE(FtpEnsureLayout(ftp, local.path()));
  EXPECT_FALSE(std::filesystem::exists(local / "o.dflsync"));
  EXPECT_TRUE(std::filesystem::exists(server->Home() / "f.dflsync"));
  // A second run finds everything in place and keeps nothing to create.
  EXPECT_TRUE(FtpEnsureLayout(ftp, local.path()));

  // The marker holds version 54; checking against 55 must rewrite it as "55\r\n" and leave no file
  // named with the id prefix behind.
  WriteFile(server->Home() / "version.sync", "54\r\n");
  FtpVersionCheck(ftp, local.path(), "", 55, "123456789012345678");
  EXPECT_EQ(ReadFile(server->Home() / "version.sync"), "55\r\n");
  EXPECT_FALSE(std::filesystem::exists(server->Home() / "123456789012345678version.sync"));

  TDateTime t = FtpServerTime(ftp, local.path(), "123456789012345678");
  // MdtmDefaultTime is what FtpMdtm gives for a missing file, so a different value means a real
  // server time was read.
  EXPECT_NE(t, MdtmDefaultTime());
  EXPECT_FALSE(std::filesystem::exists(server->Home() / "tc.123456789012345678"));
}

TEST_P(ProftpdTest, MfmtThenMdtmAndRenameOntoAnExistingFile) {
  WriteFile(server->Home() / "f.dflsync", "a");
  WriteFile(server->Home() / "f.dflsyncback", "b");
  DateTimeParts p;
  // The time is 2012-03-07 14:05:09; year, minute and second are compared after the MFMT and MDTM
  // round trip.
  p.year = 2012, p.month = 3, p.day = 7, p.hour = 14, p.minute = 5, p.second = 9;
  ASSERT_TRUE(FtpMfmt(ftp, "/f.dflsync", EncodeDateTime(p)));
  DateTimeParts back = DecodeDateTime(FtpMdtm(ftp, "/f.dflsync"));
  EXPECT_EQ(back.year, 2012);
  EXPECT_EQ(back.minute, 5);
  EXPECT_EQ(back.second, 9);
  EXPECT_TRUE(FtpRename(ftp, "/f.dflsync", "/f.dflsyncback"));
  // The rename replaced the existing target: it now holds the source's content "a".
  EXPECT_EQ(ReadFile(server->Home() / "f.dflsyncback"), "a");
  EXPECT_FALSE(FtpExists(ftp, "/f.dflsync"));
  EXPECT_FALSE(FtpRename(ftp, "/f.dflsync", "/x"));
  // MDTM of a missing file yields the default time rather than throwing.
  EXPECT_EQ(FtpMdtm(ftp, "/f.dflsync"), MdtmDefaultTime());
  EXPECT_TRUE(FtpMkd(ftp, "/files"));
  EXPECT_TRUE(FtpMkd(ftp, "/files"));  // exists: 550 counts as success
  EXPECT_FALSE(FtpDelete(ftp, "/nothere"));
  EXPECT_TRUE(sleeps.empty());
}

TEST_P(ProftpdTest, DeleteTreeEmptiesAStagingFolder) {
  for (const char* f : {"tmp/c/x.txt", "tmp/c/sub dir/y z.txt", "tmp/c/sub dir/deeper/w"})
    WriteFile(server->Home() / f, "x");
  std::filesystem::create_directories(server->Home() / "tmp/c/empty");
  // The tree holds files at three depths, names with blanks and an empty folder; the staging
  // folder itself must remain, only emptied.
  FtpDeleteTree(ftp, "/tmp/c", 3, 0);
  EXPECT_TRUE(std::filesystem::is_directory(server->Home() / "tmp/c"));
  EXPECT_TRUE(std::filesystem::is_empty(server->Home() / "tmp/c"));
}

TEST_P(ProftpdTest, ListingAMissingFolderEndsTheRun) {
  // ProFTPD answers 150 and then 450 here; six failed listings end the run.
  EXPECT_THROW(FtpDeleteTree(ftp, "/tmp/nothere", 50, 0), RunAborted);
}

TEST_P(ProftpdTest, QuotaIsReadFromSiteQuota) {
  // 1 << 20 bytes is 1 MiB, which the server reports as 1.00 Mb used against the default 1000 Mb
  // limit.
  WriteFile(local / "q.bin", std::string(1 << 20, 'q'));
  ASSERT_EQ(FtpPutFile(ftp, local.path(), "", "q.bin"), kPutStored);
  double used = -1, limit = -1;
  ASSERT_TRUE(FtpQuota(ftp, used, limit));
  EXPECT_DOUBLE_EQ(used, 1.0);
  EXPECT_DOUBLE_EQ(limit, 1000.0);
}

TEST_P(ProftpdTest, InterruptStopsATransferAtOnce) {
  // 64 << 20 is 64 MiB, so a download is still running when Interrupt is called after 30 ms.
  WriteFile(server->Home() / "big.bin", std::string(64 << 20, 'b'));
  std::thread stopper([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ftp.Interrupt();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(
      {
        for (int i = 0; i < 20; ++i) FtpGetFile(ftp, local.path(), "", "big.bin");
      },
      RunStopped);
  stopper.join();
  // Twenty full downloads would exceed this bound, so passing shows the first transfer stopped
  // promptly.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// Test names end in Plain or Tls after the parameter.
INSTANTIATE_TEST_SUITE_P(PlainAndTls, ProftpdTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

TEST(ProftpdQuota, StoreBeyondTheHardLimitEndsTheUploadList) {
  if (!test::ProftpdServer::Available()) GTEST_SKIP() << "needs root and ProFTPD";
  // TLS on, IPv4, and a hard upload limit of 1 Mb.
  test::ProftpdServer server(test::ProftpdOptions{true, false, 1});
  test::TempDir local;
  RecordingObserver observer;
  FtpSession ftp(observer, StopToken{}, [](int) {});
  ASSERT_TRUE(FtpConnect(ftp, server.Host(), server.Port(), "tester", "secret"));
  // 2 << 20 bytes is 2 MiB, twice the limit, so the store is refused as server full.
  WriteFile(local / "big.bin", std::string(2 << 20, 'x'));
  EXPECT_EQ(FtpPutFile(ftp, local.path(), "", "big.bin"), kPutServerFull);
  // The list's own pre-check sees 0/1 MB and lets a small-looking entry through; the server's
  // 552 then ends the run.
  try {
    FtpUploadList(ftp, local.path(), "", 30, {Entry("big.bin")});
    FAIL() << "no abort";
  } catch (const RunAborted& e) {
    EXPECT_STREQ(e.what(), "ERROR: syncdata need too much space -> stop sync process");
  }
}

TEST(ProftpdIpv6, EpsvOnLoopbackSix) {
  if (!test::ProftpdServer::Available()) GTEST_SKIP() << "needs root and ProFTPD";
  // TLS on, listening on ::1, with the usual 1000 Mb limit.
  test::ProftpdServer server(test::ProftpdOptions{true, true, 1000});
  test::TempDir local;
  RecordingObserver observer;
  FtpSession ftp(observer, StopToken{}, [](int) {});
  ASSERT_TRUE(FtpConnect(ftp, server.Host(), server.Port(), "tester", "secret"));
  WriteFile(local / "v6.txt", "six");
  EXPECT_EQ(FtpPutFile(ftp, local.path(), "", "v6.txt"), kPutStored);
  // Downloading into local/back creates back/v6.txt there.
  EXPECT_TRUE(FtpGetFile(ftp, local / "back", "", "v6.txt"));
  EXPECT_EQ(ReadFile(local / "back/v6.txt"), "six");
}

}  // namespace
}  // namespace bsync
