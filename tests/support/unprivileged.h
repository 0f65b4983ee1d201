// Runs a piece of a test in a child process that cannot bypass file permissions: as root (the
// usual case in CI) the child becomes the unprivileged user 65534 first, so a file with mode 000
// really cannot be read. The paths the child needs must belong to that user (ChownForChild).
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

namespace bsync::test {

inline constexpr uid_t kUnprivilegedId = 65534;

// Gives path and everything below it to the child's user (only needed, and only done, as root).
inline void ChownForChild(const std::filesystem::path& path) {
  if (::geteuid() != 0) return;
  ::lchown(path.c_str(), kUnprivilegedId, kUnprivilegedId);
  if (!std::filesystem::is_directory(path) || std::filesystem::is_symlink(path)) return;
  for (const auto& e : std::filesystem::recursive_directory_iterator(path))
    ::lchown(e.path().c_str(), kUnprivilegedId, kUnprivilegedId);
}

// The body's result as the child's exit status; -1 when the child did not exit normally.
inline int RunUnprivileged(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kUnprivilegedId) != 0 ||
                             ::setuid(kUnprivilegedId) != 0))
      ::_exit(100);
    int result = 101;
    try {
      result = body();
    } catch (...) {
      result = 102;
    }
    ::_exit(result);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace bsync::test
