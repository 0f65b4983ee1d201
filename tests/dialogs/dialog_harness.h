// The three account dialogs with a recording shell, scripted message boxes and the real
// account-service stand-in. Timers are driven by hand unless a test asks for real short ones.
#pragma once

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "account/stand_in_service.h"
#include "app/app_state.h"
#include "app/shell_calls.h"
#include "dialogs/account_dialogs.h"
#include "support/scripted_message_boxes.h"

namespace bsync::test {

// The shell's calls, recorded, with what the main window does for each.
class RecordingShell : public ShellCalls {
 public:
  explicit RecordingShell(AppState& state) : state_(state) {}
  int saves = 0, syncTimerStarts = 0, logoutShown = 0, mainShown = 0, mainCloses = 0;

  void SaveSettings() override { ++saves; }
  void EnableSyncTimer() override { ++syncTimerStarts; }
  void ShowLogoutItem() override { ++logoutShown; }
  void ShowMainWindow() override { ++mainShown; }
  void CloseMainWindow() override {
    ++mainCloses;
    state_.WindowShown = false;  // the close box of the main window only hides it
  }

 private:
  AppState& state_;
};

// One sync account of the stand-in's data file.
inline std::string Account(const std::string& ordNo, double readyAt = 0) {
  return "{\"ord_no\": \"" + ordNo + "\", \"host\": \"127.0.0.1\", \"user\": \"u" + ordNo +
         "\", \"password\": \"p" + ordNo + "\", \"ready_at\": " + std::to_string(readyAt) + "}";
}

inline std::string Customer(const std::string& accounts,
                            const std::string& email = "anna@example.org",
                            const std::string& password = "secret") {
  return "{\"email\": \"" + email + "\", \"password\": \"" + password + "\", \"accounts\": [" +
         accounts + "]}";
}

class DialogsTest : public StandInServiceTest {
 protected:
  // Ticks that never come by themselves: the tests call the timer handlers.
  static constexpr int kByHand = 3600000;

  void SetUp() override {
    StandInServiceTest::SetUp();
    state.Login.Api.ApiHost = "127.0.0.1";
    state.Login.Api.ApiPort = service_->port();
    state.Login.Api.Tls.caFile = service_->certFile().string();
    Make(kByHand, kByHand);
  }

  void TearDown() override {
    // An action still running ends before the dialogs go.
    if (dialogs.session) {
      EXPECT_TRUE(WaitIdle(30000));
    }
    dialogs = {};
  }

  // Creates the dialogs with these tick lengths (in milliseconds).
  void Make(int secondMs, int minuteMs) {
    dialogs = {};
    state.Intervals.autoLoginTickMs = secondMs;
    state.Intervals.regWaitTickMs = minuteMs;
    auto scripted = std::make_unique<ScriptedMessageBoxes>();
    boxes_ = scripted.get();
    dialogs = CreateAccountDialogs(state, shell, std::move(scripted));
    session = dialogs.session.get();
    login = dialogs.frmLogin.get();
    select = dialogs.frmSelectSyncAccount.get();
    registration = dialogs.frmRegistration.get();
  }

  // What the start timer does after loading the settings with auto-login ticked.
  void ArmAutoLoginAtStart() {
    state.AutoLoginArmed = true;
    state.Login.AutoLoginSecondsLeft = 10;
    login->stAlog1->setText(QString::fromStdString(AutoLoginText(10)));
    login->stAlog1->show();
    login->tmAlog1->start();
  }

  void SignInData(const std::string& email = "anna@example.org",
                  const std::string& password = "secret", bool autoLogin = false) {
    login->edtEmail->setText(QString::fromStdString(email));
    login->edtPasswort->setText(QString::fromStdString(password));
    login->cbAutoLogin->setChecked(autoLogin);
  }

  // Waits for the running action (if any) to end.
  bool WaitIdle(int ms = 20000) {
    return QTest::qWaitFor([this] { return !session->Busy(); }, ms);
  }

  // Presses "Login / Register" and waits for the action to end.
  void PressLogin() {
    ASSERT_TRUE(login->btnLoginReg->isEnabled());
    QTest::mouseClick(login->btnLoginReg, Qt::LeftButton);
    ASSERT_TRUE(WaitIdle());
  }

  // The methods of the requests the stand-in received, in order.
  std::vector<std::string> Methods() const {
    std::vector<std::string> out;
    for (const auto& r : service_->Requests()) {
      const auto b = r.find("<methodName>") + 12;
      out.push_back(r.substr(b, r.find("</methodName>") - b));
    }
    return out;
  }

  // The value of one member of the last request with that method, or "<none>".
  std::string SentMember(const std::string& method, const std::string& name) const {
    std::string found = "<none>";
    for (const auto& r : service_->Requests()) {
      if (r.find("<methodName>" + method + "</methodName>") == std::string::npos) continue;
      const std::string open = "<member><name>" + name + "</name>\r\n<value><string>";
      const auto at = r.find(open);
      if (at == std::string::npos) continue;
      const auto b = at + open.size();
      found = r.substr(b, r.find("</string>", b) - b);
    }
    return found;
  }

  std::string ButtonText() const { return login->btnLoginReg->text().toStdString(); }

  ScriptedMessageBoxes& boxes() { return *boxes_; }

  AppState state;
  RecordingShell shell{state};
  AccountDialogs dialogs;
  LoginSession* session = nullptr;
  TfrmLogin* login = nullptr;
  TfrmSelectSyncAccount* select = nullptr;
  TfrmRegistration* registration = nullptr;

 private:
  ScriptedMessageBoxes* boxes_ = nullptr;
};

}  // namespace bsync::test
