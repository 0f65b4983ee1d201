// Parsing of what servers send: listing lines, quota reports, MDTM times; and the texts the
// client builds (MFMT time, remote paths, version marker).
#include <gtest/gtest.h>

#include "platform/errors.h"
#include "remote/ftp_listing.h"
#include "remote/ftp_session.h"
#include "remote/remote_layout.h"

namespace bsync {
namespace {

// One LIST line and the entry ParseListLine should produce; name and isDir are checked only when
// parsed is true.
struct ListCase {
  const char* line;
  bool parsed;
  const char* name;
  bool isDir;
};

TEST(ParseListLine, UnixAndDosForms) {
  // Cases: a second blank after the year is part of the name (" lead.txt"); a line without a group
  // column still parses; links count as files and stop at " -> "; a name "2011" after a time is
  // not taken for a year; DOS lines with <DIR> or a size; a total line, an empty line and garbage
  // yield nothing.
  const ListCase cases[] = {
      {"drwxr-xr-x   2 ftp      ftp          4096 Mar  7 14:05 Photos", true, "Photos", true},
      {"-rw-r--r--   1 ftp      ftp         12345 Mar  7  2011 a b.txt", true, "a b.txt", false},
      {"-rw-r--r--   1 ftp      ftp         12345 Mar  7  2011  lead.txt", true, " lead.txt",
       false},
      {"-rw-r--r-- 1 owner 99 Jan 1 10:00 nogroup.txt", true, "nogroup.txt", false},
      {"lrwxrwxrwx   1 ftp ftp 4 Mar  7 14:05 link -> target", true, "link", false},
      // The name runs up to " -> ", a trailing blank included; a link without one names nothing.
      {"lrwxrwxrwx 1 u g 4 Jan 1 2020 a  -> b", true, "a ", false},
      {"lrwxrwxrwx 1 u g 4 Jan 1 2020  -> b", false, "", false},
      {"drwxr-xr-x   2 ftp ftp 4096 Mar  7 14:05 2011", true, "2011", true},
      {"-rw-r--r--   1 ftp ftp 0 Dec 31 23:59 12 34 5.txt", true, "12 34 5.txt", false},
      {"03-07-12  02:05PM       <DIR>          Old Stuff", true, "Old Stuff", true},
      {"03-07-12  02:05PM                 1234 report.doc", true, "report.doc", false},
      {"total 12", false, "", false},
      {"", false, "", false},
      {"garbage line", false, "", false},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.line);
    auto entry = ParseListLine(c.line);
    // ASSERT ends the test on a mismatch, so entry is never dereferenced when empty.
    ASSERT_EQ(entry.has_value(), c.parsed);
    if (!c.parsed) continue;
    EXPECT_EQ(entry->name, c.name);
    EXPECT_EQ(entry->isDir, c.isDir);
  }
}

TEST(ParseListing, DropsDotFoldersAndHandlesCrLf) {
  // The total line and the "." and ".." entries are dropped; lines end with CRLF except the last,
  // which ends with a bare LF.
  auto entries = ParseListing(
      "total 8\r\n"
      "drwxr-xr-x 2 u g 4096 Mar  7 14:05 .\r\n"
      "drwxr-xr-x 2 u g 4096 Mar  7 14:05 ..\r\n"
      "-rw-r--r-- 1 u g 3 Mar  7 14:05 f.txt\r\n"
      "drwxr-xr-x 2 u g 4096 Mar  7 14:05 sub\n");
  // Entries keep the listing's order.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "f.txt");
  EXPECT_FALSE(entries[0].isDir);
  EXPECT_EQ(entries[1].name, "sub");
  EXPECT_TRUE(entries[1].isDir);
}

// Names become paths of "DELE" and "RMD" below the listed folder: a name that cannot be one
// entry of it ("." or ".." of any kind, a "/") or that would end the command line (CR, LF, a
// zero byte) names nothing.
TEST(ParseListing, NamesThatAreNoEntryOfTheFolderAreDropped) {
  // The zero-byte case is built with an explicit length of 35 so the string keeps the "\0" and the
  // "b" after it, which a literal alone would cut off.
  const std::string lines[] = {
      "-rw-r--r-- 1 u g 3 Mar  7 14:05 ..",       "lrwxrwxrwx 1 u g 3 Mar  7 14:05 . -> x",
      "-rw-r--r-- 1 u g 3 Mar  7 14:05 ../../x",  "drwxr-xr-x 2 u g 4096 Mar  7 14:05 a/b",
      "-rw-r--r-- 1 u g 3 Mar  7 14:05 a\rDELE b", std::string("-rw-r--r-- 1 u g 3 Mar  7 14:05 a\0b", 35),
      "03-07-12  02:05PM       <DIR>          ..", "03-07-12  02:05PM   12 x/y",
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    EXPECT_TRUE(ParseListing(line + "\r\n").empty());
  }
  // Only "." and ".." are refused; "..." is an ordinary name and is kept.
  const auto kept = ParseListing("-rw-r--r-- 1 u g 3 Mar  7 14:05 ...\r\n");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].name, "...");
}

// known false means ParseQuota reports no quota; used and limit are then not checked.
struct QuotaCase {
  const char* label;
  std::vector<std::string> lines;
  bool known;
  double used, limit;
};

TEST(ParseQuota, LastLineCountsAndUnknownCases) {
  // Cases: tabs and blanks around the numbers, several "Uploaded Mb:" lines of which the last
  // wins, a one-line reply; "unlimited", a missing slash, a comma decimal or no such line leave
  // the quota unknown.
  const QuotaCase cases[] = {
      {"tabs", {"200-The current quota", "   Uploaded Mb:\t\t12.50/1000.00", "200 ok"}, true,
       12.5, 1000},
      {"last wins",
       {"211-x", " Uploaded Mb: 1.00/2.00", " Uploaded Mb:  3.25 / 4000.5 ", "211 end"}, true,
       3.25, 4000.5},
      {"blanks only", {"211 Uploaded Mb: 0/20"}, true, 0, 20},
      {"no line", {"500 'SITE QUOTA' not understood"}, false, 0, 0},
      {"unlimited", {"211-x", "   Uploaded Mb:\t\t12.50/unlimited", "211 end"}, false, 0, 0},
      {"no slash", {"211 Uploaded Mb: 12.50"}, false, 0, 0},
      {"comma decimal", {"211 Uploaded Mb: 12,50/1000"}, false, 0, 0},
      // Only digits with one "." are a decimal number: no sign, no infinity, no NaN.
      {"negative", {"200 Uploaded Mb: -250/1000.00"}, false, 0, 0},
      {"infinite", {"200 Uploaded Mb: 1/inf"}, false, 0, 0},
      {"not a number", {"200 Uploaded Mb: nan/100"}, false, 0, 0},
      {"bare point", {"200 Uploaded Mb: ./100"}, false, 0, 0},
      {"empty reply", {}, false, 0, 0},
  };
  for (const QuotaCase& c : cases) {
    SCOPED_TRACE(c.label);
    // -1 in both makes a value the parser failed to write show up.
    double used = -1, limit = -1;
    ASSERT_EQ(ParseQuota(c.lines, used, limit), c.known);
    if (!c.known) continue;
    EXPECT_DOUBLE_EQ(used, c.used);
    EXPECT_DOUBLE_EQ(limit, c.limit);
  }
}

TEST(ParseMdtmReply, FractionIgnoredAndBadTextsRaise) {
  // The fraction ".123" is dropped, so the millisecond is 0.
  DateTimeParts p = DecodeDateTime(ParseMdtmReply("213 20120102030405.123"));
  EXPECT_EQ(p.year, 2012);
  EXPECT_EQ(p.month, 1);
  EXPECT_EQ(p.day, 2);
  EXPECT_EQ(p.hour, 3);
  EXPECT_EQ(p.minute, 4);
  EXPECT_EQ(p.second, 5);
  EXPECT_EQ(p.millisecond, 0);
  // Rejected: thirteen digits, letters, month 13, February 30, no time at all, signs or dashes
  // among the digits, and a blank inside them.
  for (const char* bad : {"213 2012010203040", "213 2012AB02030405", "213 20121302030405",
                          "213", "213 20120230030405", "213 2020-1010101010",
                          "213 -0201010101010", "213 20201010-0-0-0", "213 2020101010-010",
                          "213 +0201010101010", "213 2020101010 1010"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(ParseMdtmReply(bad), EConvertError);
  }
}

// This is the time FtpMdtm returns for a file the server cannot date.
TEST(MdtmDefaultTime, Is31October1986OneSecondPastMidnight) {
  DateTimeParts p = DecodeDateTime(MdtmDefaultTime());
  EXPECT_EQ(p.year, 1986);
  EXPECT_EQ(p.month, 10);
  EXPECT_EQ(p.day, 31);
  EXPECT_EQ(p.hour, 0);
  EXPECT_EQ(p.minute, 0);
  EXPECT_EQ(p.second, 1);
}

TEST(MfmtTimeText, FourteenZeroPaddedDigits) {
  DateTimeParts p;
  p.year = 2012, p.month = 3, p.day = 7, p.hour = 14, p.minute = 5, p.second = 9;
  EXPECT_EQ(MfmtTimeText(EncodeDateTime(p)), "20120307140509");
  // A time a hair below the next second must not round down to the previous one.
  p.millisecond = 999;
  // At 999 ms the text still reads 09 seconds, not 10.
  EXPECT_EQ(MfmtTimeText(EncodeDateTime(p)), "20120307140509");
}

// Only separators change; the trailing slash stays.
TEST(RemotePath, BackslashesBecomeSlashes) {
  EXPECT_EQ(RemotePath("/files/Photos\\2011\\"), "/files/Photos/2011/");
}

TEST(ParseVersionMarker, Cases) {
  // The leading digits of the first line count; a non-digit before the line end, a leading line
  // end or empty text gives 0, and later lines are ignored.
  const std::pair<const char*, int> cases[] = {
      {"55\r\n", 55}, {"54", 54}, {"abc\r\n", 0}, {"", 0}, {"56\r\nignored\r\n", 56},
      {"5x", 0},     {"\r\n55", 0},
  };
  for (auto [text, version] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ParseVersionMarker(text), version);
  }
}

}  // namespace
}  // namespace bsync
