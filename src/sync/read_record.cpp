/*
 * Stores a one-line record beside each local copy of a server file and uses it to decide whether
 * the copy may stand for the server's file. SaveReadRecord writes the stamp, a floored server
 * time, steady milliseconds and the copy's MD5. LoadReadRecord parses and validates that line.
 * CopyServesStamp requires the same stamp, a late-enough read and an unchanged digest.
 * ServerTimeFloor carries each record's read time forward by the steady time elapsed since.
 */
#include "sync/read_record.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <system_error>

#include "inventory/local_ops.h"
#include "inventory/zlib_stream.h"
#include "platform/errors.h"
#include "platform/file_io.h"

namespace bsync {
namespace fs = std::filesystem;
namespace {

// Compared after rounding to whole seconds: a file modified at 12:00:00 and read at 12:00:02 gives
// 2 and passes, while a read at 12:00:01 fails.
constexpr long long kReadLateBySeconds = 2;
// How much faster this machine's steady clock may run than the server's: a thousandth, well
// beyond what clocks that keep time drift or are slewed by.
constexpr double kRateMargin = 0.001;

fs::path RecordPath(const fs::path& settingsDir, std::string_view copyName) {
  return settingsDir / (std::string(copyName) + ".stamp");
}

std::int64_t SteadyMs(SteadyTime t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// A missing or unreadable copy yields nullopt, which never equals a stored digest, so
// CopyServesStamp then fails.
std::optional<std::string> CopyDigest(const fs::path& copy) {
  std::error_code ec;
  if (!fs::is_regular_file(copy, ec)) return std::nullopt;
  try {
    return Md5Hex(Md5Of(ReadWholeFile(copy)));
  } catch (const EInOutError&) {
    return std::nullopt;
  }
}

// "YYYYMMDDHHMMSS" to a date-time; nullopt when it is no such time.
std::optional<TDateTime> TimeOfText(const std::string& text) {
  // The length is checked first; the text is then parsed as a "213" reply, and any exception from
  // the parse means it is not a time.
  if (text.size() != 14) return std::nullopt;
  try {
    return ParseMdtmReply("213 " + text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

TDateTime StampTime(const ListStamp& stamp) {
  return TimeOfText(stamp.modified).value_or(MdtmDefaultTime());
}

bool ReadRecord::ReadLateEnough() const {
  const auto modified = TimeOfText(stamp.modified);
  // Both are whole seconds: rounding drops what the day fractions add.
  return modified &&
         std::llround((serverTimeAtRead - *modified) / kOneSecond) >= kReadLateBySeconds;
}

std::optional<ReadRecord> LoadReadRecord(const fs::path& settingsDir, std::string_view copyName) {
  std::string text;
  try {
    std::error_code ec;
    if (!fs::is_regular_file(RecordPath(settingsDir, copyName), ec)) return std::nullopt;
    text = ReadWholeFile(RecordPath(settingsDir, copyName));
  } catch (const EInOutError&) {
    return std::nullopt;
  }
  // "<size> <modified> <server time at read> <steady ms at read> <md5>"
  std::istringstream in(text);
  ReadRecord record;
  std::string readTime, rest;
  // Exactly five fields are accepted: a failed extraction or a sixth token rejects the record.
  if (!(in >> record.stamp.size >> record.stamp.modified >> readTime >> record.steadyMsAtRead >>
        record.md5) ||
      (in >> rest))
    return std::nullopt;
  const auto modified = TimeOfText(record.stamp.modified);
  const auto read = TimeOfText(readTime);
  // The digest must be exactly 32 lowercase hexadecimal digits; uppercase is rejected.
  if (!modified || !read || record.md5.size() != 32 ||
      record.md5.find_first_not_of("0123456789abcdef") != std::string::npos)
    return std::nullopt;
  record.serverTimeAtRead = *read;
  return record;
}

void SaveReadRecord(const fs::path& settingsDir, std::string_view copyName, const ListStamp& stamp,
                    TDateTime serverTimeAtRead, SteadyTime steadyAtRead) {
  const std::optional<std::string> digest = CopyDigest(settingsDir / copyName);
  // Without a readable copy, a record would vouch for nothing, so any old record is removed.
  if (!digest) {
    DropReadRecord(settingsDir, copyName);
    return;
  }
  // Whole seconds, rounded down: still a time the server's clock had reached.
  const TDateTime seconds = std::floor(serverTimeAtRead / kOneSecond + 1e-6) * kOneSecond;
  WriteFileAtomic(RecordPath(settingsDir, copyName),
                  std::to_string(stamp.size) + " " + stamp.modified + " " + MfmtTimeText(seconds) +
                      " " + std::to_string(SteadyMs(steadyAtRead)) + " " + *digest + "\n");
}

void DropReadRecord(const fs::path& settingsDir, std::string_view copyName) {
  DeleteLocalFile(RecordPath(settingsDir, copyName));
}

bool CopyServesStamp(const fs::path& settingsDir, std::string_view copyName,
                     const ListStamp& stamp) {
  const std::optional<ReadRecord> record = LoadReadRecord(settingsDir, copyName);
  // Checks run cheapest first: the copy's digest is computed only when the stamp and the read time
  // already match.
  return record && record->stamp == stamp && record->ReadLateEnough() &&
         CopyDigest(settingsDir / copyName) == record->md5;
}

TDateTime ServerTimeFloor(const fs::path& settingsDir, std::initializer_list<TDateTime> shown,
                          SteadyTime now) {
  // Starts from the default time, so with no shown times and no records the default is returned.
  TDateTime floor = MdtmDefaultTime();
  for (TDateTime t : shown) floor = std::max(floor, t);
  for (const char* copy : {kListCopy, kMarkerCopy}) {
    const std::optional<ReadRecord> record = LoadReadRecord(settingsDir, copy);
    if (!record) continue;
    const std::int64_t elapsedMs = SteadyMs(now) - record->steadyMsAtRead;
    if (elapsedMs < 0) continue;  // not this machine's steady clock since its last start
    // The elapsed time is shrunk by a thousandth: 100000 ms after a read at 12:00:00 gives
    // 12:01:39.9, not 12:01:40.
    floor = std::max(
        floor, record->serverTimeAtRead + elapsedMs / 1000.0 * (1 - kRateMargin) * kOneSecond);
  }
  return floor;
}

}  // namespace bsync
