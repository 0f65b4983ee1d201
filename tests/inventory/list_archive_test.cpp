/*
 * Tests writing and reading list archives. An archive has a 40-byte header holding the magic,
 * three 4-byte fields, the 8-byte length of the compressed table of contents and the MD5 of that
 * table uncompressed; then comes the table, then the zlib members it points to. ArchiveBuilder and
 * the crafted-archive helpers make archives with chosen damage. The tests check that each failure
 * throws EZLibError of the expected code, or EInOutError, and that the lists passed in stay
 * unchanged. Codes seen here: 1 for the table, 2 for not an archive, 3 for a member, 4 for the
 * reader's bounds.
 */
#include "inventory/list_archive.h"

#include <gtest/gtest.h>

#include <cstring>

#include "inventory/list_file.h"
#include "inventory/zlib_stream.h"
#include "platform/errors.h"
#include "inventory/crafted_archive.h"
#include "support/temp_dir.h"

namespace bsync {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;
using test::ArchiveOf;
using test::CompressRepeated;
using test::PutLe;

// 4 bytes of magic, three 4-byte fields, the 8-byte table length and the 16-byte table digest: 4 +
// 12 + 8 + 16 = 40.
constexpr size_t kHeader = 40;

// Little-endian read of bytes bytes starting at at, built from the highest byte down: the bytes 01
// 02 read as 0x0201.
std::uint64_t Le(const std::string& data, size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(data[at + i]);
  return v;
}

struct Member {
  std::string name, path, content;
};

// Builds an archive of any members, with the option to damage chosen fields.
struct ArchiveBuilder {
  std::vector<Member> members;
  // A nonzero shift points members outside the member data, for the position tests.
  std::int64_t positionShift = 0;  // added to every stored position
  std::string Build() const {
    std::string data, toc;
    for (const auto& m : members) {
      // Positions count from the start of the member data, just after the table; an empty content
      // writes no bytes, leaving size 0.
      const size_t pos = data.size();
      if (!m.content.empty()) ZlibCompress(m.content, data);
      toc += m.name + '\0' + m.path + '\0';
      PutLe(toc, pos + static_cast<std::uint64_t>(positionShift), 8);
      PutLe(toc, data.size() - pos, 8);
      const auto d = Md5Of(m.content);
      toc.append(reinterpret_cast<const char*>(d.data()), 16);
    }
    return Wrap(toc, data);
  }
  static std::string Wrap(const std::string& toc, const std::string& data) {
    return test::WrapArchive(toc, data);
  }
};

class ListArchive : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path archive = dir / "o.dflsync";
  // Preset entries let each test see whether a read replaced or kept a list.
  TXArray dirs{"old-dir\\"}, files{"old;1.1.2000;1.1.2000;0;"};

  void Store(const std::string& bytes) { WriteFile(archive, bytes); }
  // Reads and expects an archive error of the given code; the lists must be untouched.
  std::string ExpectArchiveError(int code) {
    const TXArray dirsBefore = dirs, filesBefore = files;
    try {
      ReadListArchive(archive, dirs, files);
    } catch (const EZLibError& e) {
      EXPECT_EQ(e.Code(), code);
      EXPECT_EQ(dirs, dirsBefore);
      EXPECT_EQ(files, filesBefore);
      return e.what();
    }
    // Reached only when the read succeeded; an exception of any other type escapes to the test.
    ADD_FAILURE() << "no archive error";
    return {};
  }
  // Sorted names in the temp folder, used to check that reads and writes leave no extra files.
  std::vector<std::string> FolderContent() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(ListArchive, RoundTripKeepsEveryEntryInOrder) {
  // The byte 0xE4 checks that non-ASCII names come back unchanged.
  const TXArray d{"a\\", "a\\b\\", "\xe4\\"};
  TXArray f;
  for (int i = 0; i < 5000; ++i)
    f.push_back("a\\b\\file" + std::to_string(i) + ";01.02.2003;04.05.2006 07:08:09;0,5;");
  WriteListArchive(archive, d, f);
  ReadListArchive(archive, dirs, files);
  EXPECT_EQ(dirs, d);
  EXPECT_EQ(files, f);
  // Only the archive is left in its folder.
  EXPECT_EQ(FolderContent(), std::vector<std::string>{"o.dflsync"});
}

TEST_F(ListArchive, LayoutIsByteExact) {
  WriteListArchive(archive, {"a\\"}, {"a\\x;1.1.2000;1.1.2000;0;"});
  const std::string bytes = ReadFile(archive);
  ASSERT_GE(bytes.size(), kHeader);
  EXPECT_EQ(bytes.substr(0, 4), std::string("ZAR\0", 4));
  EXPECT_EQ(Le(bytes, 4, 4), 1u);
  EXPECT_EQ(Le(bytes, 8, 4), 0u);
  EXPECT_EQ(Le(bytes, 12, 4), 0u);
  const size_t tocLen = Le(bytes, 16, 8);
  const std::string toc = ZlibDecompress(std::string_view(bytes).substr(kHeader, tocLen), 1 << 20);
  const auto tocDigest = Md5Of(toc);
  EXPECT_EQ(0, std::memcmp(tocDigest.data(), bytes.data() + 24, 16));

  // The writer ends each line with CRLF, so the members must hold exactly these texts.
  const std::string contents[] = {"a\\\r\n", "a\\x;1.1.2000;1.1.2000;0;\r\n"};
  const char* names[] = {"dirs.txt", "files.txt"};
  size_t at = 0, expectedPos = 0;
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(names[i]);
    // Each entry starts with the member name, a NUL, the path / and a NUL, hence strlen plus 3
    // bytes; 32 bytes of position, size and digest follow.
    EXPECT_EQ(toc.substr(at, std::strlen(names[i]) + 3), std::string(names[i]) + '\0' + "/" + '\0');
    at += std::strlen(names[i]) + 3;
    const size_t pos = Le(toc, at, 8), size = Le(toc, at + 8, 8);
    EXPECT_EQ(pos, expectedPos);
    const auto digest = Md5Of(contents[i]);
    EXPECT_EQ(0, std::memcmp(digest.data(), toc.data() + at + 16, 16));
    const std::string member =
        ZlibDecompress(std::string_view(bytes).substr(kHeader + tocLen + pos, size), 1 << 20);
    EXPECT_EQ(member, contents[i]);
    expectedPos += size;
    at += 32;
  }
  EXPECT_EQ(at, toc.size());
  EXPECT_EQ(bytes.size(), kHeader + tocLen + expectedPos);  // no gaps, nothing after
}

TEST_F(ListArchive, EmptyListsHaveNoMemberBytes) {
  WriteListArchive(archive, {}, {});
  const std::string bytes = ReadFile(archive);
  const size_t tocLen = Le(bytes, 16, 8);
  EXPECT_EQ(bytes.size(), kHeader + tocLen);
  const std::string toc = ZlibDecompress(std::string_view(bytes).substr(kHeader, tocLen), 1 << 20);
  // dirs.txt takes 8 + 3 = 11 bytes of strings and files.txt 9 + 3 = 12, each followed by 32 bytes
  // of fields; the second entry's fields therefore start at 11 + 32 + 12 = 55.
  ASSERT_EQ(toc.size(), 2 * 32 + 11 + 12);
  for (size_t at : {size_t{11}, size_t{11 + 32 + 12}}) {
    EXPECT_EQ(Le(toc, at, 8), 0u);
    EXPECT_EQ(Le(toc, at + 8, 8), 0u);
    Md5Digest d;
    std::memcpy(d.data(), toc.data() + at + 16, 16);
    EXPECT_EQ(Md5Hex(d), "d41d8cd98f00b204e9800998ecf8427e");
  }
  ReadListArchive(archive, dirs, files);
  EXPECT_TRUE(dirs.empty());
  EXPECT_TRUE(files.empty());
}

TEST_F(ListArchive, WrongMagicIsNotAnArchive) {
  WriteListArchive(archive, {"a\\"}, {});
  const std::string good = ReadFile(archive);
  // Any first four bytes other than the magic fail with code 2, and so do inputs shorter than four
  // bytes and the empty file.
  const std::string cases[] = {
      "", "Z", "ZA", "ZAR", "ZIP\0rest", "ZAR!" + good.substr(4), "zAR" + good.substr(3),
      std::string("\0AR\0", 4) + good.substr(4),
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size());
    Store(c);
    EXPECT_EQ(ExpectArchiveError(2), "ZLibError(2) corrupt file or not a correct file type");
  }
}

TEST_F(ListArchive, OtherVersionsAreAccepted) {
  WriteListArchive(archive, {"a\\"}, {"f;1.1.2000;1.1.2000;0;"});
  std::string bytes = ReadFile(archive);
  // The three 4-byte fields after the magic are changed and the archive still reads, so the reader
  // does not check them.
  bytes[4] = 7;
  bytes[8] = 3;
  bytes[12] = static_cast<char>(0xff);
  Store(bytes);
  ReadListArchive(archive, dirs, files);
  EXPECT_EQ(dirs, TXArray{"a\\"});
}

TEST_F(ListArchive, DamagedTableOfContents) {
  WriteListArchive(archive, {"a\\"}, {"f;1.1.2000;1.1.2000;0;"});
  const std::string good = ReadFile(archive);
  const size_t tocLen = Le(good, 16, 8);
  // Returns the good archive with bytes 16 to 23, the table length, set little-endian to len.
  auto withTocLength = [&](std::uint64_t len) {
    std::string b = good;
    for (int i = 0; i < 8; ++i) b[16 + i] = static_cast<char>(len >> (8 * i));
    return b;
  };
  std::string flippedBody = good;
  // Byte kHeader + 2 lies inside the compressed table, right after the zlib stream's two header
  // bytes.
  flippedBody[kHeader + 2] ^= 0x40;
  std::string flippedDigest = good;
  flippedDigest[30] ^= 1;
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"deflate data changed", flippedBody},
      {"digest changed", flippedDigest},
      {"header cut short", good.substr(0, 20)},
      {"length beyond the file", withTocLength(good.size())},
      {"huge length", withTocLength(0x7fffffffffffffffULL)},
      {"negative length", withTocLength(~std::uint64_t{0})},
      {"length zero", withTocLength(0)},
      {"length cut short", withTocLength(tocLen - 6)},
  };
  // Cut, mis-sized and altered tables all give code 1 with the same message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Store(c.bytes);
    EXPECT_EQ(ExpectArchiveError(1), "ZLibError(1) corrupted table of contents");
  }
}

// The table is checked by the header's MD5 of its content, so a stream whose only damage is its
// trailing checksum still reads.
TEST_F(ListArchive, DamageConfinedToTheStreamChecksumIsNotReported) {
  WriteListArchive(archive, {"a\\"}, {"f;1.1.2000;1.1.2000;0;"});
  std::string bytes = ReadFile(archive);
  const size_t tocLen = Le(bytes, 16, 8);
  bytes[kHeader + tocLen - 1] ^= 0x55;  // last byte of the TOC stream's Adler-32
  Store(bytes);
  ReadListArchive(archive, dirs, files);
  EXPECT_EQ(dirs, TXArray{"a\\"});
}

TEST_F(ListArchive, DamagedMemberNamesBothDigestsAndChangesNoList) {
  const TXArray f(200, "some\\file.txt;01.01.2001;02.02.2002 10:11:12;0,25;");
  WriteListArchive(archive, {"a\\"}, f);
  std::string bytes = ReadFile(archive);
  bytes[bytes.size() - 20] ^= 0x10;  // inside the compressed files.txt
  Store(bytes);
  const std::string text = ExpectArchiveError(3);
  // The message names the digest saved for files.txt, the MD5 of the list as written, then the
  // digest of what was found, both as 32 lowercase hex digits.
  const std::string saved = Md5Hex(Md5Of(ListToText(f)));
  EXPECT_EQ(text.rfind("ZLibError(3) Saved=" + saved + " Found=", 0), 0u) << text;
  // 64 is the two 32-digit digests added to the fixed text.
  EXPECT_EQ(text.size(), std::string("ZLibError(3) Saved= Found=").size() + 64);
  EXPECT_EQ(text.find_first_not_of("0123456789abcdef", text.size() - 32), std::string::npos);
  EXPECT_EQ(FolderContent(), std::vector<std::string>{"o.dflsync"});
}

TEST_F(ListArchive, AbsentMemberKeepsItsList) {
  ArchiveBuilder b;
  // An archive without files.txt replaces only dirs; the files list keeps its preset entry.
  b.members = {{"dirs.txt", "/", "x\\\r\ny\\\r\n"}};
  Store(b.Build());
  ReadListArchive(archive, dirs, files);
  EXPECT_EQ(dirs, (TXArray{"x\\", "y\\"}));
  EXPECT_EQ(files, TXArray{"old;1.1.2000;1.1.2000;0;"});
}

TEST_F(ListArchive, ForeignMembersAreCheckedButNeverWritten) {
  ArchiveBuilder b;
  // Members are taken by name whatever their path, so dirs.txt under /sub/ is read, and LF line
  // ends are accepted; names that are not list names, ../evil.txt among them, create no file, and
  // a dirs.txt already in the folder is not overwritten.
  b.members = {{"../evil.txt", "/", "escape"},
               {"readme.txt", "/", "hello"},
               {"dirs.txt", "/sub/", "d\\\n"},
               {"files.txt", "/", "f;1.1.2000;1.1.2000;0;\n"},
               {"", "", ""}};
  Store(b.Build());
  WriteFile(dir / "dirs.txt", "user's own file");
  ReadListArchive(archive, dirs, files);
  EXPECT_EQ(dirs, TXArray{"d\\"});
  EXPECT_EQ(files, TXArray{"f;1.1.2000;1.1.2000;0;"});
  EXPECT_EQ(FolderContent(), (std::vector<std::string>{"dirs.txt", "o.dflsync"}));
  EXPECT_EQ(ReadFile(dir / "dirs.txt"), "user's own file");
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "evil.txt"));

  // A foreign member is still checked.
  ArchiveBuilder last;
  // readme.txt is the last member, so 6 bytes from the end lie just before its 4-byte Adler-32
  // trailer.
  last.members = {{"dirs.txt", "/", "d\\\n"}, {"readme.txt", "/", "hello hello hello"}};
  std::string bytes = last.Build();
  bytes[bytes.size() - 6] ^= 0x21;  // inside readme.txt's deflate data, before its checksum
  Store(bytes);
  ExpectArchiveError(3);
}

TEST_F(ListArchive, MemberOutsideTheFileIsReportedNotRead) {
  // Shifts of 2^40, -2^40 and 3 put the stored positions outside the member data; each gives code
  // 3.
  for (std::int64_t shift : {std::int64_t{1} << 40, std::int64_t{-1} << 40, std::int64_t{3}}) {
    SCOPED_TRACE(shift);
    ArchiveBuilder b;
    b.members = {{"dirs.txt", "/", "a\\\r\n"}, {"files.txt", "/", "f;1.1.2000;1.1.2000;0;\r\n"}};
    b.positionShift = shift;
    Store(b.Build());
    ExpectArchiveError(3);
  }
}

TEST_F(ListArchive, TruncatedTocEntryIsAReadError) {
  // Entries cut after the name, after the path, or 12 bytes short of their 32 bytes of fields
  // throw EInOutError rather than an archive error.
  const std::string tocs[] = {std::string("dirs.txt"), std::string("dirs.txt\0/", 10),
                              std::string("dirs.txt\0/\0", 11) + std::string(20, '\0')};
  for (const auto& toc : tocs) {
    Store(ArchiveBuilder::Wrap(toc, ""));
    EXPECT_THROW(ReadListArchive(archive, dirs, files), EInOutError);
    EXPECT_EQ(dirs, TXArray{"old-dir\\"});
  }
}

TEST_F(ListArchive, FileErrors) {
  // A missing archive and a folder that cannot take the new file both throw EInOutError.
  EXPECT_THROW(ReadListArchive(dir / "absent.dflsync", dirs, files), EInOutError);
  EXPECT_THROW(WriteListArchive(dir / "no/such/folder/a.dflsync", {}, {}), EInOutError);
}

// Archives far larger inside than their size shows each fail with the size error (code 4) after
// bounded work, the lists untouched.
TEST_F(ListArchive, ArchivesBeyondTheReadersBoundsFailWithTheSizeError) {
  // Small bounds: a 1 MiB file, 64 KiB per member, 1000 lines per member and 192 KiB, 196608
  // bytes, for all members together.
  ListArchiveBounds small;
  small.fileBytes = 1 << 20;
  small.memberBytes = 64 << 10;
  small.memberLines = 1000;
  small.inflatedBytes = 192 << 10;
  const std::string zeros(60 << 10, '\0');
  std::string packedZeros;
  ZlibCompress(zeros, packedZeros);
  const Md5Digest none{};
  // Worked sizes: 40000 CRLF pairs make 80000 bytes, over 65536; 1001 line ends stay under 64 KiB
  // but pass 1000 lines; three members of 61440 bytes take 184320, and a fourth would take the
  // total past 196608; the last archive passes 1 MiB on its padding alone.
  struct Case {
    const char* label;
    std::string archive;
    const char* error;
  } cases[] = {
      {"member beyond its size", ArchiveOf("files.txt", CompressRepeated("\r\n", 40000), none),
       "ZLibError(4) member files.txt larger than 65536 bytes"},
      {"member of empty lines",
       ArchiveOf("dirs.txt", CompressRepeated("\n", 1001), Md5Of(std::string(1001, '\n'))),
       "ZLibError(4) member dirs.txt has more than 1000 lines"},
      // Each of the 1000 entries points at the same member of 60 KiB, which the reader would
      // decompress 1000 times: it stops once the bound for all members is used up.
      {"entries pointing at one member", ArchiveOf("x", packedZeros, Md5Of(zeros), 1000),
       "ZLibError(4) members larger than 196608 bytes in all"},
      {"file beyond its size", ArchiveOf("x", CompressRepeated(std::string(4096, 'r'), 1), none) +
                                   std::string(1 << 20, 'p'),
       "ZLibError(4) archive larger than 1 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Store(c.archive);
    const TXArray dirsBefore = dirs, filesBefore = files;
    try {
      ReadListArchive(archive, dirs, files, small);
      ADD_FAILURE() << "no archive error";
    } catch (const EZLibError& e) {
      EXPECT_EQ(e.Code(), 4);
      EXPECT_STREQ(e.what(), c.error);
    }
    // Checked after the catch as well, so whatever the read did, both lists must keep their
    // entries.
    EXPECT_EQ(dirs, dirsBefore);
    EXPECT_EQ(files, filesBefore);
  }
  // At the bounds, an archive is read.
  Store(ArchiveOf("dirs.txt", CompressRepeated("\n", 1000), Md5Of(std::string(1000, '\n'))));
  // Exactly 1000 lines, at the line bound, are accepted.
  ReadListArchive(archive, dirs, files, small);
  EXPECT_EQ(dirs.size(), 1000u);
}

// The reader's own bounds where they are cheap to reach: a list of more lines than 4,000,000
// entries, and an archive file beyond 128 MiB, which is not even read.
TEST_F(ListArchive, TheRealBoundsHold) {
  // 4,000,001 line ends are one line past the real bound, yet they compress to little.
  const std::string lines(4'000'001, '\n');
  std::string packed;
  ZlibCompress(lines, packed);
  Store(ArchiveOf("dirs.txt", packed, Md5Of(lines)));
  EXPECT_EQ(ExpectArchiveError(4), "ZLibError(4) member dirs.txt has more than 4000000 lines");

  // An empty archive grown to one byte past kMaxListArchiveBytes is rejected on its size alone.
  Store(ArchiveBuilder().Build());
  fs::resize_file(archive, kMaxListArchiveBytes + 1);  // sparse
  EXPECT_EQ(ExpectArchiveError(4), "ZLibError(4) archive larger than 128 MiB");
}

// A second write replaces the first and leaves no other file beside it.
TEST_F(ListArchive, ReplacesAnExistingArchive) {
  WriteListArchive(archive, {"first\\"}, {});
  WriteListArchive(archive, {"second\\"}, {});
  ReadListArchive(archive, dirs, files);
  EXPECT_EQ(dirs, TXArray{"second\\"});
  EXPECT_EQ(FolderContent(), std::vector<std::string>{"o.dflsync"});
}

}  // namespace
}  // namespace bsync

namespace bsync {
namespace {

// 20000 numbered lines give a stream long enough that its first half decompresses to a non-empty
// prefix; input that is not zlib, and empty input, give an empty result without throwing.
TEST(ZlibStream, DecompressionKeepsWhatCameBeforeDamageAndStopsAtItsBound) {
  std::string text;
  for (int i = 0; i < 20000; ++i) {
    text += "line ";
    text += std::to_string(i);
    text += "\r\n";
  }
  std::string packed;
  ZlibCompress(text, packed);
  EXPECT_EQ(ZlibDecompress(packed, text.size()), text);
  // A bound below the content cuts it there, whatever the content claims.
  EXPECT_EQ(ZlibDecompress(packed, 1000), text.substr(0, 1000));
  // A stream cut short gives a prefix of the content.
  const std::string prefix = ZlibDecompress(std::string_view(packed).substr(0, packed.size() / 2),
                                            text.size());
  EXPECT_GT(prefix.size(), 0u);
  EXPECT_LT(prefix.size(), text.size());
  EXPECT_EQ(text.compare(0, prefix.size(), prefix), 0);
  EXPECT_EQ(ZlibDecompress("not zlib at all", 1 << 20), "");
  EXPECT_EQ(ZlibDecompress("", 1 << 20), "");
}

}  // namespace
}  // namespace bsync
