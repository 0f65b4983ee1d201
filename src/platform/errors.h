// Error types raised by the core where an operation cannot go on: a text that does not convert,
// and a file that cannot be read or written. Remote failures are not raised; they end the run.
#pragma once

#include <stdexcept>
#include <string>

namespace bsync {

// A text that does not parse as a date-time or a number.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file that cannot be created, opened, read or written.
class EInOutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file in the sync folder or its staging folder that cannot be written because of the local
// side as a whole (the disk or the quota is full, the folder is read-only or forbidden): a run
// ends with it, since every later file would meet the same. The message is the status text.
class ELocalWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// True for an errno that ELocalWriteError stands for.
bool IsLocalWriteFailure(int err);
// "ERROR: not enough disk space for FILE -> stop sync", or "ERROR: can not write FILE: REASON ->
// stop sync"; path is UTF-8.
std::string LocalWriteErrorText(const std::string& path, int err);

}  // namespace bsync
