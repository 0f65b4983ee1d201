/*
 * Reads whole files, and replaces files by writing a private temporary copy beside the target and
 * renaming it over the target. Each failure throws EInOutError naming the operation, the path and
 * the errno text. The Fd guard closes descriptors on every exit path. WriteFileAtomic goes through
 * write, fsync, close, rename and a directory fsync, in that order, so a reader of the target sees
 * the old or the new content, not a partial write.
 */
#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/errors.h"

namespace bsync {
namespace {

[[noreturn]] void Fail(const std::string& what, const std::filesystem::path& path, int err) {
  throw EInOutError(what + " " + path.string() + ": " + std::strerror(err));
}

// Closes a descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Hands the descriptor to the caller and leaves -1, so the destructor no longer closes it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace

std::string ReadWholeFile(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) Fail("cannot open", path, errno);
  std::string data;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      // A read cut short by a signal is retried instead of reported.
      if (errno == EINTR) continue;
      Fail("cannot read", path, errno);
    }
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  return data;
}

void WriteFileAtomic(const std::filesystem::path& path, std::string_view data) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path temp = path;
  // The process ID and a per-process counter keep temporary names apart across processes and
  // concurrent calls, for example "list.tmp1234_0".
  temp += ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
  {
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (fd.get() < 0) Fail("cannot create", temp, errno);
    // Private whatever the umask: these files hold passwords and the lists of every name.
    ::fchmod(fd.get(), 0600);
    size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        const int err = errno;
        ::unlink(temp.c_str());
        Fail("cannot write", temp, err);
      }
      done += static_cast<size_t>(n);
    }
    // close goes through release, so the guard does not close the descriptor again. Its result is
    // checked because close can report a delayed write failure.
    if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0) {
      const int err = errno;
      ::unlink(temp.c_str());
      Fail("cannot write", temp, err);
    }
  }
  // rename replaces the target in one step, and only after the data has been synced.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    Fail("cannot replace", path, err);
  }
  const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  Fd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Syncs the directory so the rename itself is stored; a directory that cannot be opened is
  // passed over without an error.
  if (dirFd.get() >= 0) ::fsync(dirFd.get());
}

}  // namespace bsync
