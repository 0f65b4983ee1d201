/*
 * Classifies errno values that mean the local side cannot be written at all, and builds the status
 * text that ends a run for them.
 */
#include "platform/errors.h"

#include <cerrno>
#include <cstring>

namespace bsync {

bool IsLocalWriteFailure(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT:
    case EROFS:
    case EACCES:
    case EPERM:
    case EIO:
    case EFBIG:
      return true;
    default:
      return false;
  }
}

std::string LocalWriteErrorText(const std::string& path, int err) {
  if (err == ENOSPC || err == EDQUOT)
    return "ERROR: not enough disk space for " + path + " -> stop sync";
  return "ERROR: can not write " + path + ": " + std::strerror(err) + " -> stop sync";
}

}  // namespace bsync
