// DesktopNotifier against a real notification daemon (dunst) on a private session bus: what the
// daemon receives, the replacement of a topic's last notification, and the tray's balloon when
// no service answers.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cstdlib>
#include <map>

#include "app/app_icons.h"
#include "app/desktop_notifier.h"
#include "support/desktop_session.h"

namespace bsync::test {
namespace {

using Route = DesktopNotifier::Route;
using Urgency = DesktopNotifier::Urgency;

class DesktopNotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = DesktopSession::Missing();
    if (missing.empty()) return;
    const char* ci = std::getenv("CI");
    if (ci && std::string(ci) == "true") FAIL() << missing;
    GTEST_SKIP() << missing;
  }

  // Sends one notification and waits for its outcome: the route and the service's id.
  static std::pair<Route, uint> Send(DesktopNotifier& notifier, const QString& summary,
                                     const QString& body, Urgency urgency,
                                     const QString& topic = {}) {
    QSignalSpy spy(&notifier, &DesktopNotifier::delivered);
    notifier.Notify(summary, body, urgency, topic);
    // Without a bus the outcome is known at once, before the wait begins.
    if (spy.isEmpty() && !spy.wait(DesktopNotifier::kCallTimeoutMs + 5000))
      return {Route::Dropped, ~0u};
    return {spy.at(0).at(0).value<Route>(), spy.at(0).at(1).toUInt()};
  }
};

TEST_F(DesktopNotifierTest, DaemonReceivesTheProgramsNameIconEntryAndUrgency) {
  DesktopSession session;
  DesktopNotifier notifier(nullptr, session.Bus());
  const struct {
    Urgency urgency;
    const char* name;
  } cases[] = {{Urgency::Low, "low"}, {Urgency::Normal, "normal"}, {Urgency::Critical, "critical"}};
  for (const auto& c : cases) {
    const auto [route, id] = Send(notifier, "Sync", QString("a %1 note").arg(c.name), c.urgency);
    EXPECT_EQ(route, Route::Service) << c.name;
    EXPECT_GT(id, 0u) << c.name;
  }
  const auto notes = session.Received();
  ASSERT_EQ(notes.size(), std::size(cases)) << session.Log("dunst.log");
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const std::string name = cases[i].name;
    EXPECT_EQ(notes[i].appName, "Brindle-Sync");
    EXPECT_EQ(notes[i].summary, "Sync");
    EXPECT_EQ(notes[i].body, "a " + name + " note");
    EXPECT_EQ(notes[i].message, name + "|Brindle-Sync|brindlesync|Sync|a " + name + " note");
    EXPECT_EQ(notes[i].category, "entry-brindlesync");
  }
}

// A topic's next notification takes the place of its last one; other topics and notifications
// without a topic stand beside it.
TEST_F(DesktopNotifierTest, SameTopicReplacesItsLastNotification) {
  DesktopSession session;
  DesktopNotifier notifier(nullptr, session.Bus());
  const auto fault = Send(notifier, "Sync", "connection to server failed", Urgency::Normal, "run");
  const auto other = Send(notifier, "Sync", "password went in clear", Urgency::Normal, "login");
  const auto plain = Send(notifier, "Sync", "no topic", Urgency::Low);
  const auto mended = Send(notifier, "Sync", "sync works again", Urgency::Low, "run");
  ASSERT_EQ(fault.first, Route::Service);
  EXPECT_EQ(mended, fault);
  EXPECT_NE(other.second, fault.second);
  EXPECT_NE(plain.second, fault.second);

  std::map<int, std::string> bodies;
  for (const auto& note : session.Received()) bodies[note.id] = note.body;
  EXPECT_EQ(bodies, (std::map<int, std::string>{
                        {static_cast<int>(fault.second), "sync works again"},
                        {static_cast<int>(other.second), "password went in clear"},
                        {static_cast<int>(plain.second), "no topic"}}));
}

// Without an answering service the balloon of a visible tray icon stands in; without one the
// notification is dropped.
TEST_F(DesktopNotifierTest, WithoutAServiceTheTrayBalloonStandsIn) {
  DesktopSession session(false);  // a bus on which no notification service runs
  const struct {
    const char* name;
    bool bus;          // a session bus (without a daemon) or none at all
    bool trayVisible;
    Route expected;
  } cases[] = {
      {"no daemon, tray", true, true, Route::Balloon},
      {"no daemon, no tray", true, false, Route::Dropped},
      {"no bus, tray", false, true, Route::Balloon},
      {"no bus, no tray", false, false, Route::Dropped},
  };
  for (const auto& c : cases) {
    QSystemTrayIcon tray(AppIcon());
    tray.setVisible(c.trayVisible);
    DesktopNotifier notifier(&tray, c.bus ? session.Bus() : QDBusConnection("no bus"));
    EXPECT_EQ(Send(notifier, "Sync", "connection to server failed", Urgency::Normal).first,
              c.expected)
        << c.name;
  }
}

}  // namespace
}  // namespace bsync::test
