/*
 * Turns FTP "SIZE" and "MDTM" replies into ListStamps. Each path becomes two query lines, SIZE
 * then MDTM, and the replies are read back two at a time in the same order, so each path's stamp
 * sits at that path's index. The questions are either sent in a flight of their own or queued with
 * the next login and taken from the login's replies. The last stamp read comes from the list
 * copy's read record.
 */
#include "sync/list_stamp.h"

#include <charconv>

#include "sync/read_record.h"

namespace bsync {
namespace {

bool AllDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The text after the reply code of a "213" reply, or nothing.
std::optional<std::string_view> PlainAnswer(const FtpReply& reply) {
  // The reply text still starts with its code: "213 1234" passes, and the answer begins after the
  // space, at index 4.
  if (reply.code != 213 || reply.text.size() < 5 || reply.text[3] != ' ') return std::nullopt;
  return std::string_view(reply.text).substr(4);
}

// The "SIZE" and "MDTM" lines that ask for the stamps of paths, and the stamps their replies
// make, in the same order.
std::vector<std::string> StampQueries(const std::vector<std::string>& paths) {
  std::vector<std::string> lines;
  for (const std::string& path : paths) {
    lines.push_back("SIZE " + RemotePath(path));
    lines.push_back("MDTM " + RemotePath(path));
  }
  return lines;
}

std::vector<std::optional<ListStamp>> StampsOf(const std::vector<FtpReply>& replies) {
  std::vector<std::optional<ListStamp>> stamps;
  // i + 1 < size drops a trailing unpaired reply, so an odd count of replies gives one stamp fewer
  // than pairs asked.
  for (std::size_t i = 0; i + 1 < replies.size(); i += 2)
    stamps.push_back(ListStampOf(replies[i], replies[i + 1]));
  return stamps;
}

}  // namespace

std::optional<ListStamp> ListStampOf(const FtpReply& size, const FtpReply& mdtm) {
  const auto sizeText = PlainAnswer(size);
  const auto timeText = PlainAnswer(mdtm);
  if (!sizeText || !timeText || !AllDigits(*sizeText)) return std::nullopt;
  ListStamp stamp;
  const auto [end, ec] =
      std::from_chars(sizeText->data(), sizeText->data() + sizeText->size(), stamp.size);
  // A size beyond uint64 range gives result_out_of_range, so the stamp is refused rather than cut
  // short.
  if (ec != std::errc() || end != sizeText->data() + sizeText->size()) return std::nullopt;
  // Whole seconds; a server that shows fractions shows them for every version alike.
  const std::string_view seconds = timeText->substr(0, 14);
  // Fourteen digits followed by ".5" pass, keeping only the fourteen. A fifteenth digit, or fewer
  // than fourteen, gives no stamp.
  if (seconds.size() != 14 || !AllDigits(seconds) ||
      (timeText->size() > 14 && (*timeText)[14] != '.'))
    return std::nullopt;
  stamp.modified = std::string(seconds);
  return stamp;
}

std::optional<ListStamp> LastReadListStamp(const std::filesystem::path& settingsDir) {
  const std::optional<ReadRecord> record = LoadReadRecord(settingsDir, kListCopy);
  if (!record) return std::nullopt;
  return record->stamp;
}

std::optional<ListStamp> FtpListStamp(FtpSession& ftp, const std::string& path) {
  return FtpListStamps(ftp, {path})[0];
}

std::vector<std::optional<ListStamp>> FtpListStamps(FtpSession& ftp,
                                                    const std::vector<std::string>& paths,
                                                    bool passiveAhead) {
  return StampsOf(FtpQueries(ftp, StampQueries(paths), passiveAhead));
}

void AskListStampsWithLogin(FtpSession& ftp, const std::vector<std::string>& paths) {
  ftp.Client().AskWithNextLogin(StampQueries(paths));
}

std::vector<std::optional<ListStamp>> FtpListStampsAfterLogin(
    FtpSession& ftp, const std::vector<std::string>& paths) {
  std::vector<FtpReply> answered;
  for (auto& [code, text] : ftp.Client().TakeLoginReplies()) answered.push_back({code, text});
  // Only exactly two replies per path count as the login's flight; any other count, zero included,
  // asks the questions again now.
  if (answered.size() == 2 * paths.size()) return StampsOf(answered);
  return FtpListStamps(ftp, paths);
}

}  // namespace bsync
