/*
 * Tests the settings code: the Rot47 disguise of stored text, client ids built from a timestamp
 * and a random number, and loading and saving the [main] and [service] sections of bsc.ini in a
 * temporary folder through a fake login form. Each fixture test gets a fresh temp folder, fake
 * fields and state. LoadSettings and SaveSettings take the folder and find bsc.ini inside it,
 * while LoadServiceSettings and IniFile take the file path itself. A settings file that exists but
 * cannot be read must stop every loader and saver with SettingsUnreadable and leave the file's
 * bytes untouched.
 */
#include "app/settings.h"

#include <gtest/gtest.h>

#include "app/ini_file.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

#include <functional>
#include <vector>

namespace bsync {
namespace {

// Stands in for the login form: plain members that tests set and read directly, with the overrides
// only copying into and out of them.
struct FakeLoginFields : LoginFields {
  std::string email, password;
  bool autoLogin = false;
  std::string Email() const override { return email; }
  void SetEmail(const std::string& t) override { email = t; }
  std::string Password() const override { return password; }
  void SetPassword(const std::string& t) override { password = t; }
  bool AutoLogin() const override { return autoLogin; }
  void SetAutoLogin(bool v) override { autoLogin = v; }
};

TEST(Rot47, TransformsEveryCharacterButTheSpace) {
  EXPECT_EQ(Rot47("abc"), "234");
  EXPECT_EQ(Rot47("234"), "abc");
  EXPECT_EQ(Rot47("p w d"), "A H 5");
  // A second transform restores any printable ASCII text, including the blanks that the first one
  // leaves alone.
  EXPECT_EQ(Rot47(Rot47("Secret pass ~!")), "Secret pass ~!");
  // Outside printable ASCII the shift is not undone by a second transform.
  EXPECT_EQ(Rot47("\xE9"), "\xBA");
  // 0xE9 goes to 0xBA and 0xBA goes to 0x8B, so bytes above 126 drift on each pass instead of
  // coming back.
  EXPECT_EQ(Rot47("\xBA"), "\x8B");
}

TEST(ClientId, IsTheLocalTimeFollowedByARandomNumber) {
  const TDateTime t = EncodeDateTime({2024, 3, 5, 7, 8, 9, 45});
  for (int i = 0; i < 20; ++i) {
    const std::string id = MakeClientId(t);
    // The first 17 digits are day, month, year, hour, minute, second and three millisecond digits:
    // 5 March 2024 07:08:09.045 gives 05 03 2024 07 08 09 045.
    EXPECT_EQ(id.substr(0, 17), "05032024070809045");
    // One to five more digits follow, a number written without leading zeros, so only a one-digit
    // tail may be 0; the loop repeats to meet different random values.
    EXPECT_GE(id.size(), 18u);
    EXPECT_LE(id.size(), 22u);
    EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_TRUE(id.size() == 18 || id[17] != '0') << id;
  }
}

class SettingsTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  FakeLoginFields fields;
  SettingsState state;
  std::filesystem::path file() const { return dir / "bsc.ini"; }
};

TEST_F(SettingsTest, LoadsDisguisedValuesAndCutsTheOrderNumber) {
  // The stored email and password are the Rot47 forms of abc and p w d, and the order number is
  // 300 digits long and must come back cut to 255.
  test::WriteFile(file(), "[main]\r\nemail=234\r\npassword=A H 5\r\nord_no=" +
                              std::string(300, '7') +
                              "\r\nautologin=true\r\ncuid=0101202412000000042\r\n");
  LoadSettings(dir.path(), fields, state);
  EXPECT_EQ(fields.email, "abc");
  EXPECT_EQ(fields.password, "p w d");
  EXPECT_EQ(state.selectedOrdNo, std::string(255, '7'));
  EXPECT_FALSE(fields.autoLogin);  // only a value starting with "1" is true
  EXPECT_EQ(state.cuid, "0101202412000000042");
}

// With no cuid in the file, loading makes one and writes it back at once, so a later read of the
// file sees the same id.
TEST_F(SettingsTest, AnEmptyClientIdIsMadeAndStored) {
  test::WriteFile(file(), "[main]\r\nautologin=1\r\n");
  LoadSettings(dir.path(), fields, state);
  EXPECT_TRUE(fields.autoLogin);
  EXPECT_GE(state.cuid.size(), 18u);
  EXPECT_EQ(IniFile(file()).ReadString("main", "cuid", ""), state.cuid);
}

// Without bsc.ini, loading leaves the form as it was and saving does not create the file.
TEST_F(SettingsTest, WithoutASettingsFileNothingIsLoadedOrWritten) {
  fields.email = "keep";
  LoadSettings(dir.path(), fields, state);
  EXPECT_EQ(fields.email, "keep");
  SaveSettings(dir.path(), fields, state);
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(SettingsTest, SavesTheFieldsAndKeepsTheRest) {
  test::WriteFile(file(), "[main]\r\nlastacc=xyz\r\n[service]\r\napi_port=9443\r\n");
  fields.email = "a@b.c";
  fields.password = "p\xC3\xA9 x";  // UTF-8 "pé x"
  fields.autoLogin = true;
  state.selectedOrdNo = "4711";
  SaveSettings(dir.path(), fields, state);  // an empty cuid is not written
  const IniFile ini(file());
  EXPECT_EQ(ini.ReadString("main", "email", ""), Rot47("a@b.c"));
  // The password's é is stored as the single byte 0xE9 rather than its two UTF-8 bytes, and that
  // byte string is what gets disguised.
  EXPECT_EQ(ini.ReadString("main", "password", ""), Rot47("p\xE9 x"));
  EXPECT_EQ(ini.ReadString("main", "ord_no", ""), "4711");
  EXPECT_EQ(ini.ReadString("main", "autologin", ""), "1");
  // Keys the saver does not own, here lastacc and the whole [service] section, stay in the file.
  EXPECT_EQ(ini.ReadString("main", "lastacc", ""), "xyz");
  EXPECT_FALSE(ini.Find("main", "cuid"));
  EXPECT_EQ(LoadServiceSettings(file()).apiPort, 9443);

  // Printable ASCII with blanks comes back as it was saved.
  fields.password = " pass word ";
  SaveSettings(dir.path(), fields, state);
  FakeLoginFields loaded;
  SettingsState loadedState;
  LoadSettings(dir.path(), loaded, loadedState);
  EXPECT_EQ(loaded.password, " pass word ");
}

TEST_F(SettingsTest, ServiceSectionDefaultsAndOverrides) {
  // Without a file each service value keeps its default: no host, port 443, certificate checks on
  // and no FTP port.
  ServiceSettings s = LoadServiceSettings(file());
  EXPECT_FALSE(s.apiHost);
  EXPECT_EQ(s.apiPort, 443);
  EXPECT_TRUE(s.tlsVerify);
  EXPECT_FALSE(s.ftpPort);
  test::WriteFile(file(),
                  "[service]\napi_host=127.0.0.1\napi_port=8443\napi_path=/x.pl\ntls_verify=0\n"
                  "ca_file=/tmp/ca.pem\nftp_port=2121\n");
  // Every key given in [service] replaces its default.
  s = LoadServiceSettings(file());
  EXPECT_EQ(s.apiHost, "127.0.0.1");
  EXPECT_EQ(s.apiPort, 8443);
  EXPECT_EQ(s.apiPath, "/x.pl");
  EXPECT_FALSE(s.tlsVerify);
  EXPECT_EQ(s.caFile, "/tmp/ca.pem");
  EXPECT_EQ(s.ftpPort, 2121);
}

TEST_F(SettingsTest, TransferSessionsFromOneToSixteenElseTheDefault) {
  // Values 1 to 16 are taken as they are; an absent key, 0, 17, a word, or a number after a blank
  // all give 4.
  const std::pair<const char*, int> cases[] = {
      {"", 4}, {"transfer_sessions=1\n", 1}, {"transfer_sessions=16\n", 16},
      {"transfer_sessions=0\n", 4}, {"transfer_sessions=17\n", 4},
      {"transfer_sessions=two\n", 4}, {"transfer_sessions= 2\n", 4},
  };
  for (const auto& [text, expected] : cases) {
    test::WriteFile(file(), std::string("[service]\n") + text);
    EXPECT_EQ(LoadServiceSettings(file()).transferSessions, expected) << text;
  }
}

TEST_F(SettingsTest, AnUnreadableSettingsFileEndsLoadingAndSavingAndIsNeverRewritten) {
  const std::string stored = "[main]\r\nemail=234\r\npassword=A H 5\r\ncuid=0101202412000000042\r\n";
  test::WriteFile(file(), stored);
  test::ChownForChild(dir.path());
  std::filesystem::permissions(file(), std::filesystem::perms::none);
  // The file is made unreadable and each step runs in a child process without elevated rights; a
  // step counts as a failure when it returns normally or throws SettingsUnreadable with another
  // message, and the child returns that count.
  const int result = test::RunUnprivileged([&] {
    int failures = 0;
    for (const auto& step : std::vector<std::function<void()>>{
             [&] { LoadSettings(dir.path(), fields, state); },
             [&] { SaveSettings(dir.path(), fields, state); },
             [&] { LoadServiceSettings(file()); }}) {
      try {
        step();
        ++failures;
      } catch (const SettingsUnreadable& error) {
        if (std::string(error.what()).find("cannot read the settings file") == std::string::npos)
          ++failures;
      }
    }
    return failures;
  });
  EXPECT_EQ(result, 0);
  // Read permission is given back so the bytes can be compared: nothing may have rewritten the
  // file.
  std::filesystem::permissions(file(), std::filesystem::perms::owner_read);
  EXPECT_EQ(test::ReadFile(file()), stored);
}

TEST(IniFile, AFolderInPlaceOfTheFileIsUnreadable) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "bsc.ini");
  // A folder at the file's path is already reported as unreadable when the IniFile is constructed.
  EXPECT_THROW(IniFile(dir / "bsc.ini"), SettingsUnreadable);
}

}  // namespace
}  // namespace bsync
