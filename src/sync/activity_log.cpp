/*
 * Keeps the activity record as a text file. Load parses it into memory newest first, and Append
 * merges new events in front and rewrites the file in full. Each line holds a decimal time, a
 * fixed kind word from kKindWords and an escaped path. ParseLine drops any line that does not read
 * back, the first line included, since it holds no tab. Load and Append both cap the record at
 * kMaxEvents, keeping the newest events.
 */
#include "sync/activity_log.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>

#include "platform/errors.h"
#include "platform/file_io.h"
#include "platform/private_files.h"

namespace bsync {
namespace fs = std::filesystem;

// The file: a first line naming the format, then one event per line, oldest first:
//
//   <seconds since 1970>\t<kind word>\t<path>
//
// The path escapes "\" as "\\", a tab as "\t", a line end as "\n" and "\r", so that no name can
// split a line or a field. A line that does not read back this way is skipped.

namespace {

constexpr std::string_view kFileName = "activity.log";
// Load never checks this line. It is only dropped because it has no tab.
constexpr std::string_view kFirstLine = "brindlesync activity 1";

// The kind's word in the file; fixed, whatever the words shown to the user become.
constexpr std::pair<ChangeKind, std::string_view> kKindWords[] = {
    {ChangeKind::Downloaded, "downloaded"},
    {ChangeKind::Uploaded, "uploaded"},
    {ChangeKind::DeletedHere, "deleted-here"},
    {ChangeKind::DeletedOnServer, "deleted-on-server"},
    {ChangeKind::ConflictCopy, "conflict-copy"},
    {ChangeKind::MovedToTrash, "moved-to-trash"},
};

// A kind missing from the table gives an empty word, and ParseLine drops such a line when it is
// read back.
std::string_view KindWord(ChangeKind kind) {
  for (const auto& [k, word] : kKindWords)
    if (k == kind) return word;
  return {};
}

// The match is exact and case-sensitive.
std::optional<ChangeKind> KindOfWord(std::string_view word) {
  for (const auto& [k, w] : kKindWords)
    if (w == word) return k;
  return std::nullopt;
}

// A tab in a name becomes a backslash followed by "t", and a backslash becomes two. A line end or
// tab in a name therefore never splits a line or field.
void AppendEscaped(std::string& out, std::string_view path) {
  for (const char c : path) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
}

// A trailing lone backslash or an unknown escape such as "\q" gives nullopt, and its line is
// dropped. Other bytes, raw tabs included, pass through unchanged.
std::optional<std::string> Unescaped(std::string_view text) {
  std::string path;
  path.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      path += text[i];
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case '\\': path += '\\'; break;
      case 't': path += '\t'; break;
      case 'n': path += '\n'; break;
      case 'r': path += '\r'; break;
      default: return std::nullopt;
    }
  }
  return path;
}

// The time is the text before the first tab and the kind the text between the first two tabs.
// Everything after the second tab is the path.
std::optional<ActivityEvent> ParseLine(std::string_view line) {
  const size_t tab1 = line.find('\t');
  if (tab1 == std::string_view::npos) return std::nullopt;
  const size_t tab2 = line.find('\t', tab1 + 1);
  if (tab2 == std::string_view::npos) return std::nullopt;
  ActivityEvent event;
  const std::string_view when = line.substr(0, tab1);
  const auto [end, ec] = std::from_chars(when.data(), when.data() + when.size(), event.when);
  // The time field must be non-empty and wholly numeric: "17x" fails because end stops before "x".
  // A leading minus sign is accepted.
  if (when.empty() || ec != std::errc() || end != when.data() + when.size()) return std::nullopt;
  const auto kind = KindOfWord(line.substr(tab1 + 1, tab2 - tab1 - 1));
  if (!kind) return std::nullopt;
  event.kind = *kind;
  auto path = Unescaped(line.substr(tab2 + 1));
  // An empty path is never a valid event.
  if (!path || path->empty()) return std::nullopt;
  event.path = std::move(*path);
  return event;
}

}  // namespace

// These are the words shown to the user, separate from the fixed file words. A value outside the
// enum gives "changed".
std::string to_string(ChangeKind kind) {
  switch (kind) {
    case ChangeKind::Downloaded: return "downloaded";
    case ChangeKind::Uploaded: return "uploaded";
    case ChangeKind::DeletedHere: return "deleted here";
    case ChangeKind::DeletedOnServer: return "deleted on the server";
    case ChangeKind::ConflictCopy: return "conflict copy";
    case ChangeKind::MovedToTrash: return "moved to the trash";
  }
  return "changed";
}

// Nothing is read or created here.
ActivityLog::ActivityLog(fs::path settingsDir) : file_(std::move(settingsDir) / kFileName) {}

void ActivityLog::Load() {
  // The record is cleared first, so a failed read leaves it empty.
  events_.clear();
  std::string data;
  try {
    data = ReadWholeFile(file_);
  } catch (const EInOutError&) {
    return;  // none yet, or unreadable: the record starts empty
  }
  std::vector<ActivityEvent> read;  // oldest first, as in the file
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find('\n', start);
    if (end == std::string::npos) end = data.size();
    if (auto event = ParseLine(std::string_view(data).substr(start, end - start)))
      read.push_back(std::move(*event));
    start = end + 1;
  }
  const size_t keep = std::min(read.size(), kMaxEvents);
  events_.assign(std::make_move_iterator(read.rbegin()),
                 std::make_move_iterator(read.rbegin() + static_cast<std::ptrdiff_t>(keep)));
}

bool ActivityLog::Append(const std::vector<ActivityEvent>& events) {
  std::vector<ActivityEvent> merged;
  merged.reserve(std::min(events_.size() + events.size(), kMaxEvents));
  // New events go first, last-reported first, then the stored ones until kMaxEvents. With 990
  // stored and 20 new, all 20 are kept and the 10 oldest stored are dropped.
  for (auto it = events.rbegin(); it != events.rend() && merged.size() < kMaxEvents; ++it)
    merged.push_back(*it);
  // Moving out of events_ is harmless because it is replaced on the next line.
  for (auto it = events_.begin(); it != events_.end() && merged.size() < kMaxEvents; ++it)
    merged.push_back(std::move(*it));
  events_ = std::move(merged);

  std::string data(kFirstLine);
  data += '\n';
  // The events are written back oldest first, the order Load expects.
  for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
    data += std::to_string(it->when);
    data += '\t';
    data += KindWord(it->kind);
    data += '\t';
    AppendEscaped(data, it->path);
    data += '\n';
  }
  try {
    // When this fails, events_ already holds the merged events, so the new ones stay in memory.
    if (!EnsurePrivateFolder(file_.parent_path())) return false;
    WriteFileAtomic(file_, data);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

}  // namespace bsync
