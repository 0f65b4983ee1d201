// Replies read from the lines of a byte stream, as the client reads its control connection.
#include "remote/ftp_reply_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bsync {
namespace {

struct Read {
  std::vector<FtpReplyLines> replies;
  std::string left;  // bytes not taken
};

// Reads replies from bytes until one is not complete (that one included).
Read ReadAll(std::string bytes) {
  Read read;
  for (;;) {
    read.replies.push_back(ReadFtpReply([&](std::string& line) { return TakeLine(bytes, line); }));
    if (read.replies.back().state != FtpReplyLines::State::Complete) break;
  }
  read.left = bytes;
  return read;
}

TEST(ReadFtpReply, SingleAndMultiLineRepliesInTurn) {
  const Read read = ReadAll("220 ready\r\n211-Features:\r\n MDTM\r\n211-not yet\r\n211 End\r\n"
                            "230-Welcome\n230\r\n550 gone\r\n213 2012");
  ASSERT_EQ(read.replies.size(), 5u);
  EXPECT_EQ(read.replies[0].code, 220);
  EXPECT_EQ(read.replies[1].code, 211);
  EXPECT_EQ(read.replies[1].lines,
            (std::vector<std::string>{"211-Features:", " MDTM", "211-not yet", "211 End"}));
  EXPECT_EQ(read.replies[2].code, 230);
  EXPECT_EQ(read.replies[2].lines.back(), "230");
  EXPECT_EQ(read.replies[3].lines, (std::vector<std::string>{"550 gone"}));
  EXPECT_EQ(read.replies[4].state, FtpReplyLines::State::Lost);  // the line never ended
  EXPECT_EQ(read.left, "213 2012");
}

// A reply code's first digit is 1 to 5; a line with another one is no reply, so that no code 0
// (the sign of a missing reply) or 6xx to 9xx ever comes out of a complete reply.
TEST(ReadFtpReply, ALineThatIsNoReplyEndsTheReading) {
  for (const char* bytes : {"000 ok\r\n", "600 x\r\n", "999-x\r\n999 y\r\n", "22 short\r\n",
                            "abc\r\n"}) {
    SCOPED_TRACE(bytes);
    const Read read = ReadAll(bytes);
    ASSERT_EQ(read.replies.size(), 1u);
    EXPECT_EQ(read.replies[0].state, FtpReplyLines::State::NotAReply);
    EXPECT_EQ(read.replies[0].code, 0);
  }
}

}  // namespace
}  // namespace bsync
