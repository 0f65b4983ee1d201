// TEMP stub
#include "sync/activity_log.h"
namespace bsync {
ActivityLog::ActivityLog(std::filesystem::path d) : file_(d / "activity.log") {}
void ActivityLog::Load() {}
bool ActivityLog::Append(const std::vector<ActivityEvent>& e) { events_.insert(events_.begin(), e.rbegin(), e.rend()); return true; }
std::string to_string(ChangeKind) { return "x"; }
}
