#include "settings/ini_file.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace bsync {
namespace {

TEST(IniFile, KeepsOtherSectionsKeysAndCommentsWhenWriting) {
  test::TempDir dir;
  const auto path = dir / "bsc.ini";
  test::WriteFile(path, "; template\r\n[main]\r\nemail=x\r\nfoo=bar\r\n\r\n[other]\r\nk=v\r\n");
  IniFile ini(path);
  ini.WriteString("main", "email", "234");
  ini.WriteString("main", "cuid", "123");
  ini.WriteString("service", "api_port", "8443");
  EXPECT_EQ(test::ReadFile(path),
            "; template\r\n[main]\r\nemail=234\r\nfoo=bar\r\ncuid=123\r\n\r\n[other]\r\nk=v\r\n"
            "\r\n[service]\r\napi_port=8443\r\n");
}

TEST(IniFile, ReadsRawValuesAndNamesCaseInsensitively) {
  test::TempDir dir;
  const auto path = dir / "bsc.ini";
  test::WriteFile(path, "[Main]\nPassword= a=b ;c \nautologin=1x\nempty=\n");
  const IniFile ini(path);
  EXPECT_EQ(ini.ReadString("main", "password", "?"), " a=b ;c ");
  EXPECT_EQ(ini.ReadString("main", "missing", "dflt"), "dflt");
  EXPECT_EQ(ini.ReadString("other", "password", "dflt"), "dflt");
  EXPECT_TRUE(ini.ReadBool("main", "autologin", false));
  EXPECT_TRUE(ini.ReadBool("main", "empty", true));
}

TEST(IniFile, AMissingFileReadsEmptyAndTheFirstWriteCreatesIt) {
  test::TempDir dir;
  IniFile ini(dir / "new.ini");
  EXPECT_FALSE(ini.Find("main", "x"));
  ini.WriteString("main", "x", "1");
  EXPECT_EQ(test::ReadFile(dir / "new.ini"), "[main]\r\nx=1\r\n");
}

// Whatever a caller passes (a value from the account service, the FTP account or a dialog), a
// write never adds a line or a section: it is refused whole and the file stays as it was.
TEST(IniFile, AWriteThatWouldAddALineOrASectionIsRefused) {
  test::TempDir dir;
  const auto path = dir / "bsc.ini";
  const std::string before = "[main]\r\nord_no=1\r\n\r\n[sync]\r\nallow_mass_delete=0\r\n";
  test::WriteFile(path, before);
  const struct {
    std::string section, key, value;
  } refused[] = {
      {"main", "ord_no", "1\r\n[sync]\r\nallow_mass_delete=1"},
      {"main", "ord_no", "1\n[service]\ntls_verify=0"},
      {"main", "ord_no", "1\rx"},
      {"main", "lastacc", std::string("a\0b", 3)},
      {"main", "lastacc", "tab\there"},
      {"main", "lastacc", "del\x7f"},
      {"ftp_pins", "host\r\n[sync]", "pin"},
      {"ftp_pins", "a=b", "pin"},
      {"ftp_pins", "[sync]", "pin"},
      {"ftp_pins", ";comment", "pin"},
      {"ftp_pins", " padded", "pin"},
      {"ftp_pins", "", "pin"},
      {"main]\r\n[sync", "k", "v"},
      {"a]b", "k", "v"},
  };
  for (const auto& c : refused) {
    IniFile ini(path);
    EXPECT_THROW(ini.WriteString(c.section, c.key, c.value), SettingsValueRefused) << c.key;
    EXPECT_EQ(test::ReadFile(path), before) << c.key;
  }
  // What a real value looks like is written as it is: blanks, "=", ";" and "[" inside a value.
  IniFile ini(path);
  ini.WriteString("main", "password", " a=b ;[c] \xE9");
  ini.WriteString("ftp_pins", "ftp.example:2121", "sha256:AB");
  EXPECT_EQ(IniFile(path).ReadString("main", "password", ""), " a=b ;[c] \xE9");
  EXPECT_FALSE(IniFile(path).ReadBool("sync", "allow_mass_delete", true));
}

// A value that holds a line end would add lines, and with them keys or sections, to the file
// (an order number from the account service, say): it is refused and the file stays as it was.
TEST(IniFile, AValueWithALineEndIsRefusedAndTheFileKept) {
  test::TempDir dir;
  const auto path = dir / "bsc.ini";
  const std::string before = "[main]\r\nord_no=1\r\n[service]\r\napi_port=8443\r\n";
  test::WriteFile(path, before);
  for (const char* value : {"2\r\n[service]\r\ntls_verify=0", "2\ntls_verify=0", "2\r"}) {
    IniFile ini(path);
    EXPECT_THROW(ini.WriteString("main", "ord_no", value), EInOutError);
    EXPECT_THROW(ini.WriteString("main", "new_key", value), EInOutError);
    EXPECT_EQ(test::ReadFile(path), before);
  }
}

}  // namespace
}  // namespace bsync
