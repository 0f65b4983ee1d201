// Desktop notifications through the freedesktop notification service
// ("org.freedesktop.Notifications" on the session bus), tray or no tray. Where no service answers
// (no session bus, no daemon, a failed call) the tray's balloon stands in while a tray icon is
// visible; without one the notification is dropped.
//
// The call is asynchronous: Notify returns at once, the outcome arrives later on the main
// thread, so a slow or hung daemon never freezes the window.
//
// Thread contract: main thread only. The object, the bus connection's replies and the tray icon
// all live there.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <map>

namespace bsync {

class DesktopNotifier : public QObject {
  Q_OBJECT
 public:
  // The values of the service's "urgency" hint.
  enum class Urgency : unsigned char { Low = 0, Normal = 1, Critical = 2 };
  // Where a notification went.
  enum class Route { Service, Balloon, Dropped };
  Q_ENUM(Route)

  // How long a call may wait for the service's answer before the balloon stands in.
  static constexpr int kCallTimeoutMs = 5000;

  // tray: the program's tray icon, or null; not owned, watched in case it goes first. Uses the
  // session bus.
  explicit DesktopNotifier(QSystemTrayIcon* tray, QObject* parent = nullptr);
  // The same on the given bus connection (a private bus in tests).
  DesktopNotifier(QSystemTrayIcon* tray, QDBusConnection bus, QObject* parent = nullptr);

  // Sends one notification. A non-empty topic replaces the last notification sent under the same
  // topic that the service still shows (a mended fault replaces the fault's notification).
  void Notify(const QString& summary, const QString& body, Urgency urgency,
              const QString& topic = {});

 signals:
  // The outcome of one Notify, once known: the service's id for Route::Service, else 0.
  void delivered(DesktopNotifier::Route route, uint id);

 private:
  void Fallback(const QString& summary, const QString& body, Urgency urgency);

  QPointer<QSystemTrayIcon> tray_;
  QDBusConnection bus_;
  std::map<QString, uint> lastIds_;  // topic -> the service's id of its last notification
};

}  // namespace bsync
