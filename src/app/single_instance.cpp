#include "app/single_instance.h"

#include <unistd.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>
#include <cstdlib>

namespace bsync {
namespace {

constexpr char kShowRequest[] = "show\n";
constexpr int kUnreadableLockSeconds = 10;

// $XDG_RUNTIME_DIR, else a private folder below the temporary folder.
QString RuntimeDir() {
  QString dir = QString::fromLocal8Bit(std::getenv("XDG_RUNTIME_DIR"));
  if (dir.isEmpty() || !QDir(dir).exists()) {
    dir = QDir::tempPath() + "/brindlesync-" + QString::number(::getuid());
    QDir().mkpath(dir);
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  return dir;
}

}  // namespace

SingleInstance::SingleInstance(const std::filesystem::path& profileDir) {
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(profileDir, ec);
  if (ec) canonical = profileDir;
  const QByteArray key = QCryptographicHash::hash(QByteArray::fromStdString(canonical.string()),
                                                  QCryptographicHash::Sha256)
                             .toHex()
                             .left(16);
  const QString base = RuntimeDir() + "/brindlesync-" + QString::fromLatin1(key);
  lockPath_ = base + ".lock";
  socketPath_ = base + ".sock";
}

SingleInstance::~SingleInstance() {
  server_.reset();
  lock_.reset();
}

bool SingleInstance::Acquire() {
  lock_ = std::make_unique<QLockFile>(lockPath_);
  // Never stale by age: only a lock whose process is gone is taken over.
  lock_->setStaleLockTime(0);
  if (lock_->tryLock(0)) return true;
  // A lock file without its owner's process id (the owner died between creating and writing it)
  // would never count as stale: once it is older than any start-up could take, it goes.
  qint64 pid = 0;
  QString host, app;
  const QFileInfo info(lockPath_);
  if (lock_->error() == QLockFile::LockFailedError && !lock_->getLockInfo(&pid, &host, &app) &&
      info.exists() &&
      info.lastModified().secsTo(QDateTime::currentDateTime()) > kUnreadableLockSeconds) {
    lock_->removeStaleLockFile();
    if (lock_->tryLock(0)) return true;
  }
  lock_.reset();
  return false;
}

bool SingleInstance::AskToShow(int timeoutMs) {
  QLocalSocket socket;
  socket.connectToServer(socketPath_);
  if (!socket.waitForConnected(timeoutMs)) return false;
  socket.write(kShowRequest);
  const bool sent = socket.waitForBytesWritten(timeoutMs);
  socket.disconnectFromServer();
  return sent;
}

void SingleInstance::Listen(std::function<void()> onShowRequest) {
  // We hold the lock, so a socket file left here belongs to a process that is gone.
  QLocalServer::removeServer(socketPath_);
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(socketPath_)) return;
  QObject::connect(
      server_.get(), &QLocalServer::newConnection, server_.get(), [this, onShowRequest] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
          QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, onShowRequest] {
            if (socket->readAll().contains("show")) onShowRequest();
            socket->disconnectFromServer();
          });
          QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
      });
}

}  // namespace bsync
