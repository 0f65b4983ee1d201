/*
 * Sends desktop notifications as asynchronous Notify calls to the freedesktop notification
 * service, with the tray balloon as the fallback. Notify takes the replaces-id for the topic from
 * lastIds_ and builds the call. A watcher then brings the reply back to the main thread. An error
 * reply goes to Fallback. A successful reply records the service's id under the topic and emits
 * delivered. Fallback shows a balloon only while the tray icon still exists and is visible;
 * otherwise it reports Dropped.
 */
#include "app/desktop_notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace bsync {
namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";
constexpr char kAppName[] = "Brindle-Sync";
// The installed icon's theme name, which is also the name of the installed desktop entry
// (share/applications/brindlesync.desktop): the daemon finds the program's icon and entry by it.
constexpr char kAppIcon[] = "brindlesync";
constexpr char kDesktopEntry[] = "brindlesync";
// The service's own default display time.
constexpr qint32 kServerDefaultTimeout = -1;
constexpr int kBalloonMs = 10000;

QSystemTrayIcon::MessageIcon BalloonIcon(DesktopNotifier::Urgency urgency) {
  switch (urgency) {
    case DesktopNotifier::Urgency::Low:
      return QSystemTrayIcon::Information;
    case DesktopNotifier::Urgency::Normal:
      return QSystemTrayIcon::Warning;
    case DesktopNotifier::Urgency::Critical:
      return QSystemTrayIcon::Critical;
  }
  // Reached only for a value outside the three enumerators.
  return QSystemTrayIcon::Warning;
}

}  // namespace

DesktopNotifier::DesktopNotifier(QSystemTrayIcon* tray, QObject* parent)
    : DesktopNotifier(tray, QDBusConnection::sessionBus(), parent) {}

DesktopNotifier::DesktopNotifier(QSystemTrayIcon* tray, QDBusConnection bus, QObject* parent)
    : QObject(parent), tray_(tray), bus_(std::move(bus)) {}

void DesktopNotifier::Notify(const QString& summary, const QString& body, Urgency urgency,
                             const QString& topic) {
  if (!bus_.isConnected()) {
    Fallback(summary, body, urgency);
    return;
  }
  const auto last = topic.isEmpty() ? lastIds_.end() : lastIds_.find(topic);
  // An id of 0 asks the service for a new notification; an empty topic never looks one up.
  const uint replacesId = last == lastIds_.end() ? 0 : last->second;
  QVariantMap hints;
  hints.insert("urgency", QVariant::fromValue(static_cast<uchar>(urgency)));  // D-Bus byte
  hints.insert("desktop-entry", QString(kDesktopEntry));
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
  // The arguments follow the service's Notify signature: app name, replaces id, icon, summary,
  // body, actions (none), hints and timeout.
  call << QString(kAppName) << replacesId << QString(kAppIcon) << summary << body
       << QStringList() << hints << kServerDefaultTimeout;
  // The watcher is this object's child: a reply that comes after the end reaches nobody.
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kCallTimeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, summary, body, urgency, topic](QDBusPendingCallWatcher* finished) {
            // The watcher is deleted later, not at once, because this code runs inside the
            // watcher's own signal.
            finished->deleteLater();
            const QDBusPendingReply<uint> reply = *finished;
            if (reply.isError()) {
              Fallback(summary, body, urgency);
              return;
            }
            // The next Notify under this topic passes the stored id as replacesId. For example, if
            // the topic "failure" got id 7, the following "failure" notification replaces 7.
            if (!topic.isEmpty()) lastIds_[topic] = reply.value();
            emit delivered(Route::Service, reply.value());
          });
}

void DesktopNotifier::Fallback(const QString& summary, const QString& body, Urgency urgency) {
  // tray_ becomes null once the icon is destroyed.
  if (tray_ && tray_->isVisible()) {
    tray_->showMessage(summary, body, BalloonIcon(urgency), kBalloonMs);
    emit delivered(Route::Balloon, 0);
  } else {
    emit delivered(Route::Dropped, 0);
  }
}

}  // namespace bsync
