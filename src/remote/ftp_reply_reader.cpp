/*
 * Turns lines from a line source into one FTP reply: the first line must be a code from 1xx to
 * 5xx, and a hyphen right after the code makes the reply multi-line. A multi-line reply runs until
 * a line with the same code and a blank, or the code alone. TakeLine cuts those lines out of a
 * receive buffer.
 */
#include "remote/ftp_reply_reader.h"

#include <cctype>

namespace bsync {
namespace {

// Three digits, the first 1 to 5: no complete reply has a code 0 (the sign of a missing reply)
// or one no server sends.
bool IsReplyStart(const std::string& line) {
  return line.size() >= 3 && line[0] >= '1' && line[0] <= '5' &&
         std::isdigit(static_cast<unsigned char>(line[1])) &&
         std::isdigit(static_cast<unsigned char>(line[2]));
}

}  // namespace

FtpReplyLines ReadFtpReply(const FtpLineSource& nextLine) {
  FtpReplyLines reply;
  std::string line;
  if (!nextLine(line)) return reply;
  reply.lines.push_back(line);
  if (!IsReplyStart(line)) {
    reply.state = FtpReplyLines::State::NotAReply;
    return reply;
  }
  // "230-Welcome" gives end "230 ", so "230 Done" or a bare "230" closes the reply, and any other
  // line in between is kept as text.
  if (line.size() > 3 && line[3] == '-') {
    const std::string end = line.substr(0, 3) + " ";
    for (;;) {
      // Lines running out mid-reply leave state Lost and code 0, with the lines read so far kept.
      if (!nextLine(line)) return reply;
      reply.lines.push_back(line);
      if (line.compare(0, 4, end) == 0 || line == end.substr(0, 3)) break;
    }
  }
  reply.state = FtpReplyLines::State::Complete;
  reply.code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
  return reply;
}

bool TakeLine(std::string& buffer, std::string& line) {
  const size_t end = buffer.find('\n');
  if (end == std::string::npos) return false;
  line.assign(buffer, 0, end);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  buffer.erase(0, end + 1);
  return true;
}

}  // namespace bsync
