// A desktop session of its own for a test: an X server (Xvfb on a display it picks itself), a
// private session bus and, unless told otherwise, the dunst notification daemon on both. Each is
// a child process that ends with the object. The bus activates no services, so the notification
// service on it is the daemon started here or nothing.
//
// dunst keeps the notifications it closed in a history that its own tool (dunstctl) reads over
// the bus; Received() closes what is on screen and reads that history, so a test sees what the
// daemon received. The daemon's configuration writes the urgency and the icon name into each
// notification's formatted message ("normal|<app name>|<icon>|<summary>|<body>") and marks a
// notification that names the desktop entry "brindlesync" with the category
// "entry-brindlesync", since the history does not list those hints itself.
#pragma once

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <QUuid>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "remote/child_process.h"
#include "support/temp_dir.h"

namespace bsync::test {

// One notification as the daemon holds it.
struct ReceivedNote {
  std::string appName, summary, body, message, category;
  int id = 0;
};

class DesktopSession {
 public:
  // Whether the programs this needs are installed (scripts/deps installs them).
  static std::string Missing() {
    for (const char* program : {"/usr/bin/Xvfb", "/usr/bin/dbus-daemon", "/usr/bin/dunst",
                                "/usr/bin/dunstctl", "/usr/bin/dbus-send"})
      if (!std::filesystem::exists(program)) return std::string(program) + " is not installed";
    return {};
  }

  explicit DesktopSession(bool notificationDaemon = true) {
    // -displayfd: the server takes the first free display and writes its number to stdout.
    xvfb_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0",
                                 "800x480x24", "-nolisten", "tcp"},
        (dir_ / "xvfb.log").string());
    const std::string number = xvfb_->ReadLine(15000);
    if (number.empty()) throw std::runtime_error("Xvfb did not start: " + Log("xvfb.log"));
    display_ = ":" + number;

    WriteFile(dir_ / "bus.conf",
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig>\n  <type>session</type>\n  <listen>unix:path=" +
                  (dir_ / "bus").string() +
                  "</listen>\n  <auth>EXTERNAL</auth>\n  <policy context=\"default\">\n"
                  "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                  "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n"
                  "</busconfig>\n");
    bus_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/dbus-daemon",
                                 "--config-file=" + (dir_ / "bus.conf").string(), "--nofork",
                                 "--print-address=1"},
        (dir_ / "bus.log").string());
    busAddress_ = bus_->ReadLine(15000);
    if (busAddress_.empty())
      throw std::runtime_error("dbus-daemon did not start: " + Log("bus.log"));

    if (notificationDaemon) StartDaemon();
  }
  ~DesktopSession() {
    // The connection first, then the daemon, the bus and the X server (members end in reverse).
    if (!connectionName_.isEmpty()) QDBusConnection::disconnectFromBus(connectionName_);
  }
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  const std::string& Display() const { return display_; }
  const std::string& BusAddress() const { return busAddress_; }
  const std::filesystem::path& Dir() const { return dir_.path(); }

  // The test's own connection to the session's bus.
  QDBusConnection Bus() {
    if (connectionName_.isEmpty()) {
      connectionName_ = "desktop-session-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
      QDBusConnection::connectToBus(QString::fromStdString(busAddress_), connectionName_);
    }
    return QDBusConnection(connectionName_);
  }

  // The environment of a program that runs in this session.
  QProcessEnvironment Environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", QString::fromStdString(display_));
    env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(busAddress_));
    env.remove("QT_QPA_PLATFORM");
    env.remove("QT_QPA_PLATFORMTHEME");
    env.remove("WAYLAND_DISPLAY");
    return env;
  }

  // Every notification the daemon received so far, in the order received (a replaced one in
  // its first place, with its last content); closes those on screen.
  std::vector<ReceivedNote> Received() {
    Dunstctl({"close-all"});
    const QJsonObject history = QJsonDocument::fromJson(Dunstctl({"history"})).object();
    std::vector<ReceivedNote> notes;
    // "data" holds one array of notifications, each field as {"type", "data"}.
    for (const QJsonValue& value : history.value("data").toArray().at(0).toArray()) {
      const QJsonObject n = value.toObject();
      const auto text = [&](const char* key) {
        return n.value(key).toObject().value("data").toString().toStdString();
      };
      notes.push_back({text("appname"), text("summary"), text("body"), text("message"),
                       text("category"), n.value("id").toObject().value("data").toInt()});
    }
    // The daemon orders by urgency; its ids count up.
    std::sort(notes.begin(), notes.end(),
              [](const ReceivedNote& a, const ReceivedNote& b) { return a.id < b.id; });
    return notes;
  }

  // The daemon's own log, for failure messages.
  std::string Log(const char* name) const { return ReadFile(dir_ / name); }

 private:
  void StartDaemon() {
    WriteFile(dir_ / "dunstrc",
              "[global]\n    font = DejaVu Sans 10\n"
              "[urgency_low]\n    format = \"low|%a|%I|%s|%b\"\n"
              "[urgency_normal]\n    format = \"normal|%a|%I|%s|%b\"\n    timeout = 0\n"
              "[urgency_critical]\n    format = \"critical|%a|%I|%s|%b\"\n"
              "[from_entry]\n    desktop_entry = brindlesync\n"
              "    set_category = entry-brindlesync\n");
    // env(1) hands the daemon the session and stays the same process.
    daemon_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/env", "DISPLAY=" + display_,
                                 "DBUS_SESSION_BUS_ADDRESS=" + busAddress_, "/usr/bin/dunst",
                                 "-config", (dir_ / "dunstrc").string()},
        (dir_ / "dunst.log").string());
    const bool up = QTest::qWaitFor(
        [&] {
          return Bus().interface()->isServiceRegistered("org.freedesktop.Notifications").value();
        },
        15000);
    if (!up) throw std::runtime_error("dunst did not start: " + Log("dunst.log"));
  }

  QByteArray Dunstctl(const QStringList& args) const {
    QProcess ctl;
    ctl.setProcessEnvironment(Environment());
    ctl.start("/usr/bin/dunstctl", args);
    if (!ctl.waitForFinished(10000) || ctl.exitCode() != 0)
      throw std::runtime_error("dunstctl " + args.join(' ').toStdString() + " failed: " +
                               ctl.readAllStandardError().toStdString());
    return ctl.readAllStandardOutput();
  }

  TempDir dir_;
  std::unique_ptr<ChildProcess> xvfb_, bus_, daemon_;
  std::string display_, busAddress_;
  QString connectionName_;
};

}  // namespace bsync::test
