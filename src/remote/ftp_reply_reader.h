// Reading FTP replies from the control connection's lines: a single line "ddd text", or a
// multi-line reply "ddd-text" ... up to the line that begins with the same code and a blank (or
// is the code alone). The client feeds it the lines of its socket; anything else that holds
// lines (a buffer) can feed it the same way.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace bsync {

// The next line without its line end; false when no line came (closed, timed out).
using FtpLineSource = std::function<bool(std::string& line)>;

struct FtpReplyLines {
  enum class State { Complete, Lost, NotAReply };
  State state = State::Lost;
  int code = 0;                     // the three digits of a complete reply
  std::vector<std::string> lines;  // every line read for it, in order, the last one included
};

// Reads one reply. NotAReply when its first line does not begin with three digits, the first
// one 1 to 5; Lost when the lines ran out before the reply ended.
FtpReplyLines ReadFtpReply(const FtpLineSource& nextLine);

// Takes the first line (up to LF, without a CR before the LF) out of buffer; false, leaving
// buffer as it is, while buffer holds no whole line.
bool TakeLine(std::string& buffer, std::string& line);

}  // namespace bsync
