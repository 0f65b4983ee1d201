// The record of recent changes that the desktop program shows: what the last runs downloaded,
// uploaded, deleted on either side, kept as conflict copies or moved to the trash. It lives in
// the settings folder ("activity.log"), survives restarts, and keeps the newest kMaxEvents
// events; older ones are dropped when it is written.
//
// Thread contract: one owner at a time (the desktop program's main thread); no locking.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/observer.h"

namespace bsync {

struct ActivityEvent {
  std::int64_t when = 0;  // seconds since 1970, UTC
  ChangeKind kind = ChangeKind::Downloaded;
  std::string path;  // UTF-8, relative to the sync folder, "/" between names

  bool operator==(const ActivityEvent&) const = default;
};

// "downloaded", "uploaded", "deleted here", "deleted on the server", "conflict copy",
// "moved to the trash".
std::string to_string(ChangeKind kind);

class ActivityLog {
 public:
  static constexpr std::size_t kMaxEvents = 1000;

  explicit ActivityLog(std::filesystem::path settingsDir);

  // Reads the file; a missing or damaged file (or damaged lines) leaves the events read so far.
  void Load();
  // Adds the events (oldest first, as a run reports them) and writes the file at once (atomic
  // replace). False when the file could not be written; the events are kept in memory.
  bool Append(const std::vector<ActivityEvent>& events);
  // Newest first.
  const std::vector<ActivityEvent>& Events() const { return events_; }

 private:
  std::filesystem::path file_;
  std::vector<ActivityEvent> events_;  // newest first
};

}  // namespace bsync
