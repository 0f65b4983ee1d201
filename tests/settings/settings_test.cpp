/*
 * Tests for the sign-in settings in bsc.ini and for the [service] and [sync] values read beside
 * them. Each SettingsTest gets an empty temporary folder, a FakeLoginFields and a SettingsState.
 * LoadSettings and SaveSettings take that folder and move values between the file, the fields and
 * the state, while the service loaders take the file's path. Most tests write a file, call a
 * loader or saver, and then check the result directly through IniFile. Sign-in texts are stored
 * through Rot47, so the expected stored forms below are written disguised.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>

#include "settings/ini_file.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

#include <functional>
#include <vector>

namespace bsync {
namespace {

// Keeps the three login fields in plain members, so a test can set them before SaveSettings and
// read back what LoadSettings put there.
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

// The transform as first written: every byte but the space shifted by 47.
std::string ShiftEveryByteButTheSpace(std::string_view text) {
  // Works on a copy, byte by byte, treating each char as unsigned so that bytes above 127 compare
  // as 128 to 255.
  std::string out(text);
  for (char& ch : out) {
    const auto c = static_cast<unsigned char>(ch);
    // Bytes up to 79 move up by 47 and all others move down, with no range check. For example, 'a'
    // (97) becomes '2' (50) and '!' (33) becomes 'P' (80). A control byte such as tab (9) becomes
    // '8' (56), and a second pass makes that 'g' (103), not tab again.
    if (c != ' ') ch = static_cast<char>(c <= 79 ? c + 47 : c - 47);
  }
  return out;
}

// Each case is checked in both directions, so Rot47 must undo itself. Only bytes 33 to 126 move;
// the space, control bytes, NUL and bytes of 127 and above come out unchanged.
TEST(Rot47, PrintableAsciiIsShiftedAsBeforeAndEveryOtherByteKept) {
  struct Case {
    std::string plain, disguised;
  };
  const Case cases[] = {
      {"abc", "234"},
      {"p w d", "A H 5"},
      {"Secret pass ~!", "$64C6E A2DD OP"},
      {"", ""},
      {"p\xE9 x", "A\xE9 I"},                        // Windows-1252 "pé x"
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9" "E" "\xC3\xA9"},  // UTF-8 "été"
      {"tab\there\r\n", "E23\t96C6\r\n"},  // control characters stay
      {std::string("a\0b", 3), std::string("2\0""3", 3)},
      {"\x7F\x80\xFF", "\x7F\x80\xFF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Rot47(c.plain), c.disguised) << c.plain;
    EXPECT_EQ(Rot47(c.disguised), c.plain) << c.plain;
  }
}

TEST(Rot47, EveryTextTheFirstTransformRestoredComesOutTheSame) {
  // The first transform restored exactly the texts of printable ASCII and blanks; for those the
  // stored form must not change, so settings files written before still load.
  std::string all;
  // Builds all 95 printable ASCII bytes, 32 to 126, in order.
  for (int c = 32; c <= 126; ++c) all += static_cast<char>(c);
  EXPECT_EQ(ShiftEveryByteButTheSpace(ShiftEveryByteButTheSpace(all)), all);
  EXPECT_EQ(Rot47(all), ShiftEveryByteButTheSpace(all));
  // Every other byte value: the old transform lost it, the new one keeps it.
  for (int c = 0; c < 256; ++c) {
    // Skips the printable range already compared above.
    if (c >= 32 && c <= 126) continue;
    const std::string one(1, static_cast<char>(c));
    // A single byte outside 32 to 126 never survives two passes of the old shift. For example,
    // 0x80 (128) becomes 'Q' (81), which then becomes '"' (34).
    EXPECT_NE(ShiftEveryByteButTheSpace(ShiftEveryByteButTheSpace(one)), one) << c;
    EXPECT_EQ(Rot47(one), one) << c;
  }
}

TEST(ClientId, IsTheLocalTimeFollowedByARandomNumber) {
  const TDateTime t = EncodeDateTime({2024, 3, 5, 7, 8, 9, 45});
  for (int i = 0; i < 20; ++i) {
    const std::string id = MakeClientId(t);
    // The first 17 digits are day, month, year, hour, minute, second and milliseconds: 05 03 2024
    // 07 08 09 045.
    EXPECT_EQ(id.substr(0, 17), "05032024070809045");
    EXPECT_GE(id.size(), 18u);
    EXPECT_LE(id.size(), 22u);
    EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos);
    // The 1 to 5 digits after the time start with '0' only when that '0' is the whole suffix, so
    // the random part has no leading zero.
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

// The order number of 300 sevens is cut to 255, "234" loads as "abc" and "A H 5" loads as "p w d".
// A present cuid is taken as it stands.
TEST_F(SettingsTest, LoadsDisguisedValuesAndCutsTheOrderNumber) {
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

// Because the file has no cuid, loading makes one with MakeClientId and writes it back to [main]
// at once.
TEST_F(SettingsTest, AnEmptyClientIdIsMadeAndStored) {
  test::WriteFile(file(), "[main]\r\nautologin=1\r\n");
  LoadSettings(dir.path(), fields, state);
  EXPECT_TRUE(fields.autoLogin);
  EXPECT_GE(state.cuid.size(), 18u);
  EXPECT_EQ(IniFile(file()).ReadString("main", "cuid", ""), state.cuid);
}

// With no bsc.ini, loading leaves the fields untouched and saving does not create the file.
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
  // The UTF-8 "é" is stored as the single code-page byte 0xE9, which Rot47 leaves alone, while 'p'
  // and 'x' become 'A' and 'I'.
  EXPECT_EQ(ini.ReadString("main", "password", ""), "A\xE9 I");
  EXPECT_EQ(ini.ReadString("main", "ord_no", ""), "4711");
  EXPECT_EQ(ini.ReadString("main", "autologin", ""), "1");
  EXPECT_EQ(ini.ReadString("main", "lastacc", ""), "xyz");
  EXPECT_FALSE(ini.Find("main", "cuid"));
  // The other keys of [main] and the [service] section survive the save.
  EXPECT_EQ(LoadServiceSettings(file()).apiPort, 9443);

  // Printable ASCII with blanks comes back as it was saved.
  fields.password = " pass word ";
  // Blanks at both ends of the password come back unchanged, because IniFile reads values raw.
  SaveSettings(dir.path(), fields, state);
  FakeLoginFields loaded;
  SettingsState loadedState;
  LoadSettings(dir.path(), loaded, loadedState);
  EXPECT_EQ(loaded.password, " pass word ");
}

// A sign-in text the file refuses (a pasted line end) keeps its earlier value; the other values
// are saved all the same, and no line is added.
TEST_F(SettingsTest, ARefusedValueKeepsItsEarlierValueAndStopsNoOther) {
  // "@=5" is Rot47 of "old", the value that must remain in place.
  test::WriteFile(file(), "[main]\r\npassword=@=5\r\n");
  fields.email = "a@b.c";
  fields.password = "new\r\n[sync]\r\nallow_mass_delete=1";
  fields.autoLogin = true;
  state.selectedOrdNo = "4711";
  SaveSettings(dir.path(), fields, state);
  const IniFile ini(file());
  // The password write is refused, so its line keeps "@=5". SaveSettings still goes on to write
  // the email, order number and autologin.
  EXPECT_EQ(ini.ReadString("main", "password", ""), "@=5");
  EXPECT_EQ(ini.ReadString("main", "email", ""), Rot47("a@b.c"));
  EXPECT_EQ(ini.ReadString("main", "ord_no", ""), "4711");
  EXPECT_EQ(ini.ReadString("main", "autologin", ""), "1");
  EXPECT_FALSE(ini.Find("sync", "allow_mass_delete"));
}

TEST_F(SettingsTest, NonAsciiSignInDataSurvivesSaveAndLoad) {
  test::WriteFile(file(), "[main]\r\n");
  fields.email = "j\xC3\xBCrgen@m\xC3\xBCller.example";  // UTF-8 "jürgen@müller.example"
  fields.password = "caf\xC3\xA9 cr\xC3\xA8me \xE2\x82\xAC" "5";  // "café crème €5"
  SaveSettings(dir.path(), fields, state);
  FakeLoginFields loaded;
  SettingsState loadedState;
  LoadSettings(dir.path(), loaded, loadedState);
  EXPECT_EQ(loaded.email, fields.email);
  EXPECT_EQ(loaded.password, fields.password);
  // Texts of the code page are stored in it, as always.
  EXPECT_EQ(IniFile(file()).ReadString("main", "password", ""),
            Rot47("caf\xE9 cr\xE8me \x80" "5"));
}

TEST_F(SettingsTest, TextsBeyondTheCodePageAreStoredAsMarkedUtf8) {
  test::WriteFile(file(), "[main]\r\n");
  fields.email = "\xD0\xB0\xD0\xBD\xD0\xBD\xD0\xB0@example.org";  // "анна@example.org"
  fields.password = "\xCE\xBA\xCF\x89\xCE\xB4 1";                   // "κωδ 1"
  SaveSettings(dir.path(), fields, state);
  const IniFile ini(file());
  EXPECT_EQ(ini.ReadString("main", "password", ""),
            "\xEF\xBB\xBF\xCE\xBA\xCF\x89\xCE\xB4 `");  // the mark, then Rot47 of the UTF-8
  FakeLoginFields loaded;
  SettingsState loadedState;
  LoadSettings(dir.path(), loaded, loadedState);
  EXPECT_EQ(loaded.email, fields.email);
  EXPECT_EQ(loaded.password, fields.password);
}

// "ï»¿" in Windows-1252 are the bytes of the UTF-8 byte order mark, which marks a text stored as
// UTF-8: a text that begins with them is stored behind the mark too, so that loading keeps them.
TEST_F(SettingsTest, ATextBeginningWithTheMarksCodePageReadingSurvivesSaveAndLoad) {
  test::WriteFile(file(), "[main]\r\n");
  // Converted to the code page, these three characters are the mark's own bytes. Stored without a
  // mark, they would be taken for one on loading and dropped.
  fields.email = "\xC3\xAF\xC2\xBB\xC2\xBF" "anna@example.org";  // "ï»¿anna@example.org"
  fields.password = "\xC3\xAF\xC2\xBB\xC2\xBF";                  // "ï»¿" alone
  SaveSettings(dir.path(), fields, state);
  FakeLoginFields loaded;
  SettingsState loadedState;
  LoadSettings(dir.path(), loaded, loadedState);
  EXPECT_EQ(loaded.email, fields.email);
  EXPECT_EQ(loaded.password, fields.password);
}

TEST_F(SettingsTest, ServiceSectionDefaultsAndOverrides) {
  // With no file at all, the defaults are no API host, port 443, TLS verification on and no FTP
  // port.
  ServiceSettings s = LoadServiceSettings(file());
  EXPECT_FALSE(s.apiHost);
  EXPECT_EQ(s.apiPort, 443);
  EXPECT_TRUE(s.tlsVerify);
  EXPECT_FALSE(s.ftpPort);
  // These lines use LF line ends, which the reader accepts just as it accepts CRLF.
  test::WriteFile(file(),
                  "[service]\napi_host=127.0.0.1\napi_port=8443\napi_path=/x.pl\ntls_verify=0\n"
                  "ca_file=/tmp/ca.pem\nftp_port=2121\n");
  s = LoadServiceSettings(file());
  EXPECT_EQ(s.apiHost, "127.0.0.1");
  EXPECT_EQ(s.apiPort, 8443);
  EXPECT_EQ(s.apiPath, "/x.pl");
  EXPECT_FALSE(s.tlsVerify);
  EXPECT_EQ(s.caFile, "/tmp/ca.pem");
  EXPECT_EQ(s.ftpPort, 2121);
}

TEST_F(SettingsTest, TransferSessionsFromOneToSixteenElseTheDefault) {
  // Only 1 to 16 is taken; 0, 17, a word and " 2" all give 4. The leading blank fails because the
  // value is read raw.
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

TEST_F(SettingsTest, CheckSecondsFromZeroToADayElseSixty) {
  // Only whole numbers from 0 to 86400 are taken; anything else, including an empty value, gives
  // 60.
  const std::pair<const char*, int> cases[] = {
      {"", 60},  {"check_seconds=0\n", 0},        {"check_seconds=15\n", 15},
      {"check_seconds=86400\n", 86400},            {"check_seconds=86401\n", 60},
      {"check_seconds=-5\n", 60},                   {"check_seconds=soon\n", 60},
      {"check_seconds=\n", 60},
  };
  for (const auto& [text, expected] : cases) {
    test::WriteFile(file(), std::string("[sync]\n") + text);
    EXPECT_EQ(LoadCheckSeconds(file()), expected) << text;
  }
  std::filesystem::remove(file());
  // A missing file also gives 60.
  EXPECT_EQ(LoadCheckSeconds(file()), 60);
}

TEST_F(SettingsTest, AnUnreadableSettingsFileEndsLoadingAndSavingAndIsNeverRewritten) {
  const std::string stored = "[main]\r\nemail=234\r\npassword=A H 5\r\ncuid=0101202412000000042\r\n";
  test::WriteFile(file(), stored);
  test::ChownForChild(dir.path());
  // With every permission removed, opening the file fails for a process that permission checks
  // apply to.
  std::filesystem::permissions(file(), std::filesystem::perms::none);
  const int result = test::RunUnprivileged([&] {
    // Counts the steps that return normally, or that throw SettingsUnreadable without the expected
    // text, so the parent only has to compare one number.
    int failures = 0;
    for (const auto& step : std::vector<std::function<void()>>{
             [&] { LoadSettings(dir.path(), fields, state); },
             [&] { SaveSettings(dir.path(), fields, state); },
             [&] { LoadServiceSettings(file()); }, [&] { LoadCheckSeconds(file()); }}) {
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
  // Read access is restored so the test can confirm that SaveSettings left the bytes exactly as
  // they were written.
  std::filesystem::permissions(file(), std::filesystem::perms::owner_read);
  EXPECT_EQ(test::ReadFile(file()), stored);
}

TEST(IniFile, AFolderInPlaceOfTheFileIsUnreadable) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "bsc.ini");
  // The IniFile constructor itself throws here, so a folder named like the file is caught before
  // any read or write.
  EXPECT_THROW(IniFile(dir / "bsc.ini"), SettingsUnreadable);
}

}  // namespace
}  // namespace bsync
