// Stand-in for the record of recent changes until its implementation lands.
#include "sync/activity_log.h"

namespace bsync {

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

}  // namespace bsync
