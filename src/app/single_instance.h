// One instance per profile folder. A lock file in the user's runtime folder, named after the
// profile, guards it: QLockFile removes the lock of a process that no longer runs, so a crash
// does not block the next start, and the runtime folder is local even when the home folder is on
// NFS. One instance per profile (not per user) lets two profiles run side by side on one desktop.
// A second start asks the first, over a local socket beside the lock, to show its windows.
// Thread contract: main thread only.
#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>

namespace bsync {

class SingleInstance {
 public:
  explicit SingleInstance(const std::filesystem::path& profileDir);
  ~SingleInstance();

  // True when this process is now the profile's only instance; holds the lock until destroyed.
  bool Acquire();
  // Second instance: asks the running one to show its windows; false when it could not be told.
  // Needs a QCoreApplication.
  bool AskToShow(int timeoutMs);
  // First instance: calls onShowRequest (main thread) for every request of a second start.
  // Needs a QCoreApplication with an event loop.
  void Listen(std::function<void()> onShowRequest);

  const QString& LockPath() const { return lockPath_; }
  const QString& SocketPath() const { return socketPath_; }

 private:
  QString lockPath_, socketPath_;
  std::unique_ptr<QLockFile> lock_;
  std::unique_ptr<QLocalServer> server_;
};

}  // namespace bsync
