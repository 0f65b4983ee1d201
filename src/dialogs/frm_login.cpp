#include "dialogs/frm_login.h"

#include <QCloseEvent>
#include <QShowEvent>

#include "dialogs/form_layout.h"
#include "dialogs/login_session.h"

namespace bsync {

TfrmLogin::TfrmLogin(AppState& state, ShellCalls& shell, LoginSession& session)
    : state_(state), shell_(shell), session_(session) {
  setObjectName("frmLogin");
  MakeDialogWindow(this, kLoginCaption, 485, 244);

  Panel1 = MakePanel(this, 16, 16, 449, 216);
  StaticText1 = Place(new QLabel("E-Mail Address", Panel1), "StaticText1", 192, 8, 81, 17);
  StaticText2 = Place(new QLabel("Password", Panel1), "StaticText2", 200, 56, 65, 17);
  edtEmail = Place(new QLineEdit(Panel1), "edtEmail", 112, 32, 240, 21);
  edtPasswort = Place(new QLineEdit(Panel1), "edtPasswort", 112, 80, 240, 21);
  MakePasswordEdit(edtPasswort);
  btnLoginReg = Place(new QPushButton(kLoginButtonText, Panel1), "btnLoginReg", 112, 144, 240, 25);
  cbAutoLogin = Place(new QCheckBox("Enable autologin", Panel1), "cbAutoLogin", 112, 112, 97, 17);
  // The countdown text lies on the window itself, over the panel's lower edge.
  stAlog1 = Place(new TStaticText(this), "stAlog1", 24, 200, 432, 17);
  stAlog1->setCursor(Qt::PointingHandCursor);
  stAlog1->hide();
  // Names for screen readers: the edits take their labels' texts, the countdown says what it is.
  edtEmail->setAccessibleName("E-Mail Address");
  edtPasswort->setAccessibleName("Password");
  stAlog1->setAccessibleName("Auto-login countdown, click to stop");
  // The order of the form: the e-mail field, the password, the check box, the button.
  setTabOrder(edtEmail, edtPasswort);
  setTabOrder(edtPasswort, cbAutoLogin);
  setTabOrder(cbAutoLogin, btnLoginReg);

  tmReg = new QTimer(this);
  tmReg->setObjectName("tmReg");
  tmReg->setInterval(state_.Intervals.regWaitTickMs);
  tmAlog1 = new QTimer(this);
  tmAlog1->setObjectName("tmAlog1");
  tmAlog1->setInterval(state_.Intervals.autoLoginTickMs);

  connect(btnLoginReg, &QPushButton::clicked, this, &TfrmLogin::btnLoginRegClick);
  // Enter in the password field presses the button (which does nothing while it is disabled).
  connect(edtPasswort, &QLineEdit::returnPressed, btnLoginReg, &QPushButton::click);
  connect(stAlog1, &TStaticText::clicked, this, &TfrmLogin::stAlog1Click);
  connect(tmAlog1, &QTimer::timeout, this, &TfrmLogin::tmAlog1Timer);
  connect(tmReg, &QTimer::timeout, this, &TfrmLogin::tmRegTimer);
  connect(&session_, &LoginSession::busyChanged, this, &TfrmLogin::BusyChanged);
}

void TfrmLogin::StopAutoLoginCountdown() {
  stAlog1->hide();
  tmAlog1->stop();
}

void TfrmLogin::StartAccountCreationWait(const std::string& caption) {
  btnLoginReg->setEnabled(false);
  tmReg->start();
  btnLoginReg->setText(QString::fromStdString(caption));
}

void TfrmLogin::FormShow() {
  state_.LoggedIn = false;
  // While an action runs the login state is the action's: nothing is cleared or armed then.
  if (!session_.StateFree()) return;
  state_.Login.RegistrationPending = false;
  if (cbAutoLogin->isChecked() && !state_.AutoLoginArmed && !state_.LoggedOut) {
    state_.AutoLoginArmed = true;
    state_.Login.AutoLoginSecondsLeft = 10;
    stAlog1->setText(QString::fromStdString(AutoLoginText(state_.Login.AutoLoginSecondsLeft)));
    stAlog1->show();
    tmAlog1->start();
  }
}

void TfrmLogin::FormClose() {
  // Closed without a completed login: the main window only hides itself unless "Exit" was
  // chosen, so the program stays in the tray.
  if (!state_.LoggedIn) shell_.CloseMainWindow();
}

void TfrmLogin::btnLoginRegClick() { session_.Run(); }

void TfrmLogin::stAlog1Click() {
  stAlog1->hide();
  tmAlog1->stop();
  if (session_.StateFree()) state_.Login.AutoLoginSecondsLeft = 10;
}

void TfrmLogin::tmAlog1Timer() {
  if (!session_.StateFree()) return;
  int& left = state_.Login.AutoLoginSecondsLeft;
  --left;
  stAlog1->setText(QString::fromStdString(AutoLoginText(left)));
  if (left < 1) {
    stAlog1->hide();
    tmAlog1->stop();
    left = 10;
    session_.Run();
  }
}

void TfrmLogin::tmRegTimer() {
  // A tick that comes while an action runs is skipped; that action decides what comes next.
  if (!session_.StateFree()) return;
  int& left = state_.Login.RegWaitLeft;
  --left;
  btnLoginReg->setText(QString::fromStdString(AccountCreationCaption(left)));
  if (left < 1) {
    tmReg->stop();
    btnLoginReg->setText(kLoginButtonText);
    btnLoginReg->setEnabled(true);
    session_.Run();
  }
}

void TfrmLogin::BusyChanged(bool busy) {
  // During the account-creation wait the button stays disabled after the action.
  btnLoginReg->setEnabled(!busy && !tmReg->isActive());
}

void TfrmLogin::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (event->spontaneous()) return;
  CentreOnScreen(this);
  FormShow();
}

void TfrmLogin::closeEvent(QCloseEvent* event) {
  event->accept();
  FormClose();
}

}  // namespace bsync
