// The servers' recorded keys in the settings file: their own section, every write on the file
// as it is now (the main thread may have saved the login fields meanwhile), and the one-time
// acceptance switch.
#include "settings/ftp_pins.h"

#include <gtest/gtest.h>

#include "settings/ini_file.h"
#include "support/temp_dir.h"

namespace bsync {
namespace {

const std::string kPin = "sha256:" + std::string(64, 'b');

TEST(SettingsPinStore, KeepsPinsInTheirSectionBesideWhatOthersWrite) {
  test::TempDir dir;
  const auto file = dir / "bsc.ini";
  test::WriteFile(file, "[main]\r\nemail=x\r\ncuid=123456789012345678\r\n");
  SettingsPinStore store(file);
  EXPECT_FALSE(store.Find("ftp.example.com:21"));
  // The main thread saves the login fields after the store was made.
  IniFile(file).WriteString("main", "email", "changed");
  store.Save("ftp.example.com:21", kPin);
  const IniFile ini(file);
  EXPECT_EQ(ini.ReadString("main", "email", ""), "changed");
  EXPECT_EQ(ini.ReadString("main", "cuid", ""), "123456789012345678");
  EXPECT_EQ(ini.ReadString("ftp_pins", "ftp.example.com:21", ""), kPin);
  EXPECT_EQ(SettingsPinStore(file).Find("ftp.example.com:21"), kPin);
  // An emptied line records nothing.
  IniFile(file).WriteString("ftp_pins", "ftp.example.com:21", "");
  EXPECT_FALSE(store.Find("ftp.example.com:21"));
}

TEST(SettingsPinStore, FileThatCannotBeWrittenKeepsThePinForTheRun) {
  test::TempDir dir;
  // A folder where the file should be: every write fails.
  std::filesystem::create_directories(dir / "bsc.ini");
  SettingsPinStore store(dir / "bsc.ini");
  EXPECT_NO_THROW(store.Save("h:21", kPin));
  EXPECT_EQ(store.Find("h:21"), kPin);
}

TEST(AcceptNewCertificate, IsReadAndTurnedOff) {
  test::TempDir dir;
  const auto file = dir / "bsc.ini";
  EXPECT_FALSE(AcceptNewCertificateRequested(file));
  IniFile(file).WriteString("ftp_pins", "accept_new_certificate", "1");
  EXPECT_TRUE(AcceptNewCertificateRequested(file));
  ClearAcceptNewCertificate(file);
  EXPECT_FALSE(AcceptNewCertificateRequested(file));
  EXPECT_EQ(IniFile(file).ReadString("ftp_pins", "accept_new_certificate", ""), "0");
}

}  // namespace
}  // namespace bsync
