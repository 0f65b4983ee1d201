#include "dialogs/login_session.h"

#include <QApplication>

#include <chrono>
#include <type_traits>

#include "dialogs/frm_login.h"
#include "dialogs/frm_registration.h"
#include "dialogs/frm_select_sync_account.h"
#include "dialogs/message_boxes.h"

namespace bsync {

// The dialogs as the worker sees them: each call is carried out on the main thread, and the
// worker waits for it. Once the session is being destroyed, calls return empty answers at once
// (an empty e-mail address, Cancel), which ends the action at its next question.
class LoginSession::ToMainThread : public LoginDialogs {
 public:
  explicit ToMainThread(LoginSession& session) : s_(session) {}

  std::atomic<bool> abandoned{false};
  std::atomic<bool> done{false};

  std::string LoginEmail() const override { return Call([&] { return s_.LoginEmail(); }); }
  std::string LoginPassword() const override { return Call([&] { return s_.LoginPassword(); }); }
  void StopAutoLoginCountdown() override { Call([&] { s_.StopAutoLoginCountdown(); }); }
  void StartAccountCreationWait(const std::string& caption) override {
    Call([&] { s_.StartAccountCreationWait(caption); });
  }
  void HideLogin() override { Call([&] { s_.HideLogin(); }); }
  std::string RegEmail() const override { return Call([&] { return s_.RegEmail(); }); }
  std::string RegPassword() const override { return Call([&] { return s_.RegPassword(); }); }
  std::string RegFirstName() const override { return Call([&] { return s_.RegFirstName(); }); }
  std::string RegLastName() const override { return Call([&] { return s_.RegLastName(); }); }
  std::string RegSalutation() const override { return Call([&] { return s_.RegSalutation(); }); }
  void ShowRegistration() override { Call([&] { s_.ShowRegistration(); }); }
  void ClearAccountList() override { Call([&] { s_.ClearAccountList(); }); }
  void AddAccountListEntry(const std::string& text) override {
    Call([&] { s_.AddAccountListEntry(text); });
  }
  void SelectAccountListEntry(int index) override {
    Call([&] { s_.SelectAccountListEntry(index); });
  }
  void ShowSelection() override { Call([&] { s_.ShowSelection(); }); }
  void MessageBox(const std::string& text) override { Call([&] { s_.MessageBox(text); }); }
  bool Confirm(const std::string& text) override {
    return Call([&] { return s_.Confirm(text); });
  }

 private:
  // Runs f on the main thread and returns its result; the worker waits meanwhile, so f may use
  // everything the worker uses.
  template <class F>
  auto Call(F f) const -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    std::conditional_t<std::is_void_v<R>, bool, R> result{};
    if (abandoned) return R(result);
    QMetaObject::invokeMethod(
        &s_,
        [&] {
          if (abandoned) return;
          ++s_.inActionCall_;
          if constexpr (std::is_void_v<R>)
            f();
          else
            result = f();
          --s_.inActionCall_;
        },
        Qt::BlockingQueuedConnection);
    return R(result);
  }

  LoginSession& s_;
};

LoginSession::LoginSession(AppState& state, MessageBoxes& boxes)
    : state_(state), boxes_(boxes), toMain_(std::make_unique<ToMainThread>(*this)) {}

LoginSession::~LoginSession() {
  if (!worker_.joinable()) return;
  // Serve the worker's dialog calls with empty answers until it has left the action.
  toMain_->abandoned = true;
  while (!toMain_->done) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (worker_.joinable()) worker_.join();
}

void LoginSession::SetForms(TfrmLogin* login, TfrmSelectSyncAccount* select,
                            TfrmRegistration* registration) {
  login_ = login;
  select_ = select;
  registration_ = registration;
}

bool LoginSession::Run(std::function<void()> then) {
  if (busy_ || toMain_->abandoned) return false;
  busy_ = true;
  then_ = std::move(then);
  QApplication::setOverrideCursor(Qt::BusyCursor);
  emit busyChanged(true);
  toMain_->done = false;
  worker_ = std::thread([this] {
    try {
      btnLoginRegClick(state_.Login, *toMain_);
    } catch (...) {
      // The action reports its failures itself; nothing may escape the thread.
    }
    // Posted before done is set: the destructor waits for done, so this object still exists.
    QMetaObject::invokeMethod(this, [this] { Finished(); }, Qt::QueuedConnection);
    toMain_->done = true;
  });
  return true;
}

void LoginSession::Finished() {
  if (worker_.joinable()) worker_.join();
  if (toMain_->abandoned) return;
  busy_ = false;
  QApplication::restoreOverrideCursor();
  emit busyChanged(false);
  if (auto then = std::move(then_)) {
    then_ = {};
    then();
  }
  emit actionFinished();
}

std::string LoginSession::LoginEmail() const { return login_->edtEmail->text().toStdString(); }
std::string LoginSession::LoginPassword() const {
  return login_->edtPasswort->text().toStdString();
}
void LoginSession::StopAutoLoginCountdown() { login_->StopAutoLoginCountdown(); }
void LoginSession::StartAccountCreationWait(const std::string& caption) {
  login_->StartAccountCreationWait(caption);
}
void LoginSession::HideLogin() { login_->hide(); }

std::string LoginSession::RegEmail() const { return registration_->edtEmail->text().toStdString(); }
std::string LoginSession::RegPassword() const {
  return registration_->edtPasswort->text().toStdString();
}
std::string LoginSession::RegFirstName() const {
  return registration_->edtVorname->text().toStdString();
}
std::string LoginSession::RegLastName() const {
  return registration_->edtNachname->text().toStdString();
}
std::string LoginSession::RegSalutation() const {
  return registration_->cmbAnrede->currentText().toStdString();
}
void LoginSession::ShowRegistration() { registration_->Present(); }

void LoginSession::ClearAccountList() { select_->lboSyncAccount->clear(); }
void LoginSession::AddAccountListEntry(const std::string& text) {
  select_->lboSyncAccount->addItem(QString::fromStdString(text));
}
void LoginSession::SelectAccountListEntry(int index) {
  select_->lboSyncAccount->setCurrentRow(index);
}
void LoginSession::ShowSelection() { select_->Present(); }

namespace {

// A box of the action waits for the user: the normal cursor over it, the busy one again after.
class NormalCursorMeanwhile {
 public:
  NormalCursorMeanwhile() : busy_(QApplication::overrideCursor() != nullptr) {
    if (busy_) QApplication::restoreOverrideCursor();
  }
  ~NormalCursorMeanwhile() {
    if (busy_) QApplication::setOverrideCursor(Qt::BusyCursor);
  }

 private:
  bool busy_;
};

}  // namespace

void LoginSession::MessageBox(const std::string& text) {
  NormalCursorMeanwhile cursor;
  boxes_.Message(text);
}
bool LoginSession::Confirm(const std::string& text) {
  NormalCursorMeanwhile cursor;
  return boxes_.Confirm(text);
}

}  // namespace bsync
