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
#include "dialogs/dialog_host.h"
#include "dialogs/login_dialog.h"
#include "dialogs/login_session.h"
#include "dialogs/message_boxes.h"
#include "dialogs/registration_dialog.h"
#include "dialogs/select_sync_account_dialog.h"
#include "dialogs/static_text.h"

namespace bsync::test {

// Message boxes answered from a script; every box shown is recorded.
class ScriptedMessageBoxes : public MessageBoxes {
 public:
  std::vector<std::string> shown;    // "message: TEXT" or "confirm: TEXT"
  std::deque<bool> confirmAnswers;   // taken in order; Cancel when empty

  void Message(const std::string& text) override { shown.push_back("message: " + text); }
  bool Confirm(const std::string& text) override {
    shown.push_back("confirm: " + text);
    if (confirmAnswers.empty()) return false;
    const bool answer = confirmAnswers.front();
    confirmAnswers.pop_front();
    return answer;
  }
};

// The shell's flags and calls, recorded.
class RecordingHost : public DialogHost {
 public:
  bool windowShown = false, selectWasVisible = false, loggedIn = false, loggedOut = false;
  ApiAddress api;
  std::optional<int> ftpPort;
  std::string selectedOrdNo;
  std::string ftpHost, ftpPortText, ftpUser, ftpPassword;
  int saves = 0, syncTimerStarts = 0, logoutShown = 0, mainShown = 0, mainCloses = 0;

  bool WindowShown() const override { return windowShown; }
  bool SelectWasVisible() const override { return selectWasVisible; }
  bool LoggedIn() const override { return loggedIn; }
  void SetLoggedIn(bool value) override { loggedIn = value; }
  bool LoggedOut() const override { return loggedOut; }
  ApiAddress ServiceAddress() const override { return api; }
  std::optional<int> FtpPortOverride() const override { return ftpPort; }
  std::string SelectedOrdNo() const override { return selectedOrdNo; }
  void SetChosenAccount(const std::string& ordNo, const std::string& host,
                        const std::string& port, const std::string& user,
                        const std::string& password) override {
    selectedOrdNo = ordNo;
    ftpHost = host;
    ftpPortText = port;
    ftpUser = user;
    ftpPassword = password;
  }
  void SaveSettings() override { ++saves; }
  void StartSyncTimer() override { ++syncTimerStarts; }
  void ShowLogoutItem() override { ++logoutShown; }
  void ShowMainWindow() override { ++mainShown; }
  void CloseMainWindow() override { ++mainCloses; }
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
  static constexpr DialogTiming kByHand{std::chrono::hours(1), std::chrono::hours(1)};

  void SetUp() override {
    StandInServiceTest::SetUp();
    host.api.ApiHost = "127.0.0.1";
    host.api.ApiPort = service_->port();
    host.api.Tls.caFile = service_->certFile().string();
    Make(kByHand);
  }

  void TearDown() override {
    // An action still running ends before the dialogs go.
    EXPECT_TRUE(WaitIdle(30000));
    Destroy();
  }

  void Make(DialogTiming timing) {
    Destroy();
    session = std::make_unique<LoginSession>(host, boxes);
    login = std::make_unique<TfrmLogin>(host, *session, timing);
    select = std::make_unique<TfrmSelectSyncAccount>(host, *session, *login, timing);
    registration = std::make_unique<TfrmRegistration>(host, *session, boxes, *login);
    session->SetForms(login.get(), select.get(), registration.get());
  }

  void Destroy() {
    registration.reset();
    select.reset();
    login.reset();
    session.reset();
  }

  void SignInData(const std::string& email = "anna@example.org",
                  const std::string& password = "secret", bool autoLogin = false) {
    login->SetEmail(email);
    login->SetPassword(password);
    login->SetAutoLogin(autoLogin);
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

  RecordingHost host;
  ScriptedMessageBoxes boxes;
  std::unique_ptr<LoginSession> session;
  std::unique_ptr<TfrmLogin> login;
  std::unique_ptr<TfrmSelectSyncAccount> select;
  std::unique_ptr<TfrmRegistration> registration;
};

}  // namespace bsync::test
