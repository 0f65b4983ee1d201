/*
 * Checks ReadHttpReply, which pulls bytes from a ByteSource callback until one HTTP answer is
 * framed, and reports its status, head, body, whether the body was complete, and any bound it ran
 * into. Two test sources drive it. Script replays fixed pieces and then a closing or time-out
 * value, so each case controls where reads split. Endless repeats one piece for up to 64 MiB,
 * which drives the reader into its bounds. Both sources capture this in the lambda they return, so
 * the source object must stay alive for the whole ReadHttpReply call.
 */
#include "account/http_reply.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace bsync {
namespace {

// Hands out scripted pieces one per read, then the end value (0 closed, -1 time-out). Counts reads
// past the script, which a reader that waits for more than the body would make.
struct Script {
  // A piece may be handed out over several reads but is never joined with the next piece, so each
  // split in the script is a split the reader sees.
  std::vector<std::string> pieces;
  // Returned on every read once the pieces are used up: 0 stands for a closed connection, -1 for a
  // time-out.
  long end = 0;
  std::size_t next = 0;
  // Stays 0 when the reader stops as soon as the body is framed; each read after the script adds
  // one.
  int readsPastEnd = 0;

  ByteSource Source() {
    return [this](char* buf, std::size_t size) -> long {
      if (next == pieces.size()) {
        ++readsPastEnd;
        return end;
      }
      std::string& p = pieces[next];
      // A read smaller than what is left of the piece takes its front and leaves the rest for
      // later; a 5-byte piece read with size 3 returns 3, then 2.
      const std::size_t n = std::min(size, p.size());
      std::memcpy(buf, p.data(), n);
      p.erase(0, n);
      if (p.empty()) ++next;
      return static_cast<long>(n);
    };
  }
};

TEST(ReadHttpReply, FramesTheBody) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    long end;
    std::string body;
    bool complete;
  };
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  // The split case cuts the header name and the blank line's CR from its LF. The CR LF case has
  // exactly 7 body bytes, '<x/>' plus CR, LF, CR, and all of them stay in the body. A chunk
  // extension and a lower-case header with 'Chunked' must still frame the body. Without a length,
  // the body runs to close (complete) or to time-out (not complete). A 204 is complete and empty
  // even though its source would time out.
  const Case cases[] = {
      {"content-length", {ok + "Content-Length: 5\r\n\r\nhello"}, -1, "hello", true},
      {"length split over reads", {ok + "Content-Le", "ngth: 5\r\n\r", "\nhe", "llo"}, -1, "hello",
       true},
      {"body ending in CR LF", {ok + "Content-Length: 7\r\n\r\n<x/>\r\n\r"}, 0, "<x/>\r\n\r", true},
      {"chunked", {ok + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", "2;ext=1\r\nde\r\n0\r\n\r\n"},
       -1, "abcde", true},
      {"chunked with trailer", {ok + "transfer-encoding: Chunked\r\n\r\n1\r\nz\r\n0\r\nX: y\r\n\r\n"},
       -1, "z", true},
      {"until close", {ok + "Connection: close\r\n\r\nab", "cd"}, 0, "abcd", true},
      {"until time-out", {ok + "\r\nab"}, -1, "ab", false},
      {"length cut short", {ok + "Content-Length: 9\r\n\r\nabc"}, 0, "abc", false},
      {"chunked cut short", {ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nab"}, 0, "ab", false},
      {"bad chunk size", {ok + "Transfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n"}, 0, "",
       false},
      {"no content", {"HTTP/1.1 204 No Content\r\n\r\n"}, -1, "", true},
      {"interim answer first", {"HTTP/1.1 100 Continue\r\n\r\n", ok + "Content-Length: 2\r\n\r\nok"},
       -1, "ok", true},
      {"conflicting lengths", {ok + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab"}, 0, "",
       false},
  };
  // Each case gets its own Script, so no read can carry over from one case into the next.
  for (const auto& c : cases) {
    Script s{c.pieces, c.end};
    const HttpReply r = ReadHttpReply(s.Source());
    EXPECT_EQ(r.body, c.body) << c.name;
    EXPECT_EQ(r.complete, c.complete) << c.name;
  }
}

TEST(ReadHttpReply, StopsReadingOnceTheBodyIsComplete) {
  // The connection stays open after the answer: no read may wait beyond the body.
  for (const char* head : {"Content-Length: 4\r\n\r\n<a/>", "Transfer-Encoding: chunked\r\n\r\n4\r\n<a/>\r\n0\r\n\r\n"}) {
    // The end value -1 means a read past the piece would report a time-out rather than a close,
    // and readsPastEnd counts it.
    Script s{{std::string("HTTP/1.1 200 OK\r\n") + head}, -1};
    const HttpReply r = ReadHttpReply(s.Source());
    EXPECT_TRUE(r.complete) << head;
    EXPECT_EQ(r.body, "<a/>");
    EXPECT_EQ(s.readsPastEnd, 0) << head;
  }
}

TEST(ReadHttpReply, KeepsHeadAndStatus) {
  Script s{{"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 3\r\n\r\nbad"}, 0};
  const HttpReply r = ReadHttpReply(s.Source());
  EXPECT_EQ(r.status, 500);
  // The head keeps its closing blank line, and a 500 answer still returns its body.
  EXPECT_EQ(r.head, "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 3\r\n\r\n");
  EXPECT_EQ(r.body, "bad");
}

TEST(ReadHttpReply, NothingOrGarbageGivesNoBody) {
  // The empty script closes at the first read; the second input never ends its head; the third
  // ends its head but has no status line.
  const std::vector<std::vector<std::string>> inputs = {{}, {"garbage without end"}, {"x\r\n\r\nbody"}};
  for (const auto& in : inputs) {
    Script s{in, 0};
    const HttpReply r = ReadHttpReply(s.Source());
    EXPECT_TRUE(r.body.empty());
    EXPECT_FALSE(r.complete);
  }
}

// The status is three digits after the protocol, the first 1 to 5: anything else is no status
// line, and the answer is not complete however its body is framed.
TEST(ReadHttpReply, AStatusIsThreeDigitsFrom100To599) {
  // The status lines hold letters, a sign, only two digits, a leading 0, and 600. Every case but
  // the first declares a zero length, so only the status line can make the answer incomplete.
  for (const char* head : {"HTTP/1.1 2ntent\r\n\r\n", "HTTP/1.1 -12 x\r\nContent-Length: 0\r\n\r\n",
                           "HTTP/1.1 20 OK\r\nContent-Length: 0\r\n\r\n",
                           "HTTP/1.1 +20 OK\r\nContent-Length: 0\r\n\r\n",
                           "HTTP/1.1 053 OK\r\nContent-Length: 0\r\n\r\n",
                           "HTTP/1.1 600 OK\r\nContent-Length: 0\r\n\r\n"}) {
    SCOPED_TRACE(head);
    Script s{{head}, 0};
    const HttpReply r = ReadHttpReply(s.Source());
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.complete);
  }
}

TEST(ReadHttpReply, HugeLengthIsCutAtTheLimit) {
  // The declared 99999999999 bytes is more than 32 bits hold; the close after 1000 bytes leaves
  // the body incomplete, and those 1000 bytes still arrive.
  Script s{{"HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n" + std::string(1000, 'a')}, 0};
  const HttpReply r = ReadHttpReply(s.Source());
  EXPECT_FALSE(r.complete);
  EXPECT_EQ(r.body.size(), 1000u);
}

// A source that hands out one piece again and again (up to 64 MiB, so that a reader without
// bounds still ends), counting what it handed out.
struct Endless {
  std::string first, piece;
  std::size_t handedOut = 0;
  ByteSource Source() {
    return [this](char* buf, std::size_t size) -> long {
      // 64u << 20 is 67108864 bytes; past that the source reports a close.
      if (handedOut >= (64u << 20)) return 0;
      const std::string& p = handedOut < first.size() ? first : piece;
      // While first is not used up, the offset points into first; after that it cycles through
      // piece. With a first of 19 bytes and piece '<x/>', 21 bytes handed out give offset (21 -
      // 19) % 4 = 2.
      const std::size_t at =
          handedOut < first.size() ? handedOut : (handedOut - first.size()) % p.size();
      // A read never crosses the end of the current copy, so it returns at most what is left of
      // it.
      const std::size_t n = std::min(size, p.size() - at);
      std::memcpy(buf, p.data() + at, n);
      handedOut += n;
      return static_cast<long>(n);
    };
  }
};

TEST(ReadHttpReply, AnswersBeyondTheBoundsEndSoonAndSaySo) {
  const std::string big(60 * 1024, 'h');
  struct Case {
    const char* label;
    Endless source;
    const char* overLimit;
  } cases[] = {
      {"interim answers without end", {"", "HTTP/1.1 100 Continue\r\n\r\n"}, "interim answers"},
      {"large interim answers", {"", "HTTP/1.1 100 Continue\r\nX: " + big + "\r\n\r\n"},
       "answer head larger"},
      {"a head without end", {"HTTP/1.1 200 OK\r\n", "X: y\r\n"}, "answer head larger"},
      {"a body without end", {"HTTP/1.1 200 OK\r\n\r\n", "<x/>"}, "answer body larger"},
      {"chunks without end",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "4\r\nabcd\r\n"},
       "answer body larger"},
  };
  // Each Case is taken by non-const reference because the source updates its handedOut in place,
  // and the bound check below reads that count.
  for (Case& c : cases) {
    SCOPED_TRACE(c.label);
    const HttpReply r = ReadHttpReply(c.source.Source());
    EXPECT_FALSE(r.complete);
    EXPECT_NE(r.overLimit.find(c.overLimit), std::string::npos) << r.overLimit;
    EXPECT_LE(r.head.size(), kMaxHttpHead + 16 * 1024);
    // Read no further than the body's bound (tiny chunks carry more framing than data).
    EXPECT_LE(c.source.handedOut, 3 * kMaxHttpBody);
  }
}

TEST(ReadHttpReply, AFewInterimAnswersComeBeforeTheAnswer) {
  std::string in;
  // Exactly kMaxInterimAnswers interim answers are still accepted: the final answer is read and
  // overLimit stays empty.
  for (int i = 0; i < kMaxInterimAnswers; ++i) in += "HTTP/1.1 100 Continue\r\n\r\n";
  Script s{{in + "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}, 0};
  const HttpReply r = ReadHttpReply(s.Source());
  EXPECT_TRUE(r.complete);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "ok");
  EXPECT_TRUE(r.overLimit.empty());
}

}  // namespace
}  // namespace bsync
