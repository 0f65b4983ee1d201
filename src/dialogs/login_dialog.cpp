/*
 * Builds the login dialog and lets the settings read and fill its e-mail, password and auto-login
 * box through LoginFields. It runs two countdowns on QTimers. The auto-login countdown ticks each
 * second and runs the login action when it reaches zero. The account-creation wait ticks each
 * minute and runs the action again when it ends. Both counters live in the session's State(), and
 * both handlers skip ticks while that state is not free. autoLoginArmed_ is only ever set, so a
 * countdown starts by itself at most once per dialog, and the session's busyChanged decides
 * whether the button is enabled.
 */
#include "dialogs/login_dialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>

#include "dialogs/dialog_host.h"
#include "dialogs/form_layout.h"
#include "dialogs/login_session.h"
#include "dialogs/static_text.h"

namespace bsync {

// For example, AutoLoginText(7) gives "autologin in 7 sec click here to stop".
QString AutoLoginText(int secondsLeft) {
  return QString("autologin in %1 sec click here to stop").arg(secondsLeft);
}

TfrmLogin::TfrmLogin(DialogHost& host, LoginSession& session, DialogTiming timing,
                     QWidget* parent)
    : QWidget(parent), host_(host), session_(session) {
  setObjectName("frmLogin");
  MakeToolWindow(this, kLoginCaption, 485, 244);

  Panel1 = Place(new QFrame(this), 16, 16, 449, 216);
  Panel1->setFrameShape(QFrame::StyledPanel);
  Panel1->setFrameShadow(QFrame::Raised);
  StaticText1 = Place(new QLabel("E-Mail Address", Panel1), 192, 8, 81, 17);
  StaticText2 = Place(new QLabel("Password", Panel1), 200, 56, 65, 17);
  edtEmail = Place(new QLineEdit(Panel1), 112, 32, 240, 21);
  edtPasswort = Place(new QLineEdit(Panel1), 112, 80, 240, 21);
  edtPasswort->setEchoMode(QLineEdit::Password);
  btnLoginReg = Place(new QPushButton(kLoginButtonText, Panel1), 112, 144, 240, 25);
  cbAutoLogin = Place(new QCheckBox("Enable autologin", Panel1), 112, 112, 97, 17);
  // The countdown text lies on the window itself, over the panel's lower edge.
  stAlog1 = Place(new TStaticText(this), 24, 200, 432, 17);
  stAlog1->setCursor(Qt::PointingHandCursor);
  stAlog1->hide();
  edtEmail->setObjectName("edtEmail");
  edtPasswort->setObjectName("edtPasswort");
  btnLoginReg->setObjectName("btnLoginReg");
  cbAutoLogin->setObjectName("cbAutoLogin");
  stAlog1->setObjectName("stAlog1");

  tmReg = new QTimer(this);
  // The tick lengths come from DialogTiming, which tests can shorten through the environment.
  tmReg->setInterval(timing.minute);
  tmAlog1 = new QTimer(this);
  tmAlog1->setInterval(timing.second);

  connect(btnLoginReg, &QPushButton::clicked, this, &TfrmLogin::btnLoginRegClick);
  connect(stAlog1, &TStaticText::clicked, this, &TfrmLogin::stAlog1Click);
  connect(tmAlog1, &QTimer::timeout, this, &TfrmLogin::tmAlog1Timer);
  connect(tmReg, &QTimer::timeout, this, &TfrmLogin::tmRegTimer);
  connect(&session_, &LoginSession::busyChanged, this, &TfrmLogin::BusyChanged);
}

// toStdString and fromStdString convert as UTF-8, as the settings file expects.
std::string TfrmLogin::Email() const { return edtEmail->text().toStdString(); }
void TfrmLogin::SetEmail(const std::string& text) {
  edtEmail->setText(QString::fromStdString(text));
}
std::string TfrmLogin::Password() const { return edtPasswort->text().toStdString(); }
void TfrmLogin::SetPassword(const std::string& text) {
  edtPasswort->setText(QString::fromStdString(text));
}
bool TfrmLogin::AutoLogin() const { return cbAutoLogin->isChecked(); }
void TfrmLogin::SetAutoLogin(bool ticked) { cbAutoLogin->setChecked(ticked); }

void TfrmLogin::StartCountdown() {
  // Armed before the timer starts, so neither ArmAutoLogin nor FormShow can start a second
  // countdown.
  autoLoginArmed_ = true;
  session_.State().AutoLoginSecondsLeft = 10;
  stAlog1->setText(AutoLoginText(session_.State().AutoLoginSecondsLeft));
  stAlog1->show();
  tmAlog1->start();
}

void TfrmLogin::ArmAutoLogin() {
  // Unlike FormShow, this does not check LoggedOut, clear RegistrationPending or mark the user
  // logged out.
  if (cbAutoLogin->isChecked() && !autoLoginArmed_ && session_.StateFree()) StartCountdown();
}

void TfrmLogin::ResetAutoLogin() {
  tmAlog1->stop();
  if (session_.StateFree()) session_.State().AutoLoginSecondsLeft = 10;
  // The text is reset to ten seconds even when the counter cannot be, so the next countdown never
  // shows an old number.
  stAlog1->setText(AutoLoginText(10));
  stAlog1->hide();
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
  // Done before the StateFree check, so showing the dialog marks the user logged out even while an
  // action runs.
  host_.SetLoggedIn(false);
  // While an action runs it owns the login state; it clears nothing the user could miss.
  if (!session_.StateFree()) return;
  session_.State().RegistrationPending = false;
  if (cbAutoLogin->isChecked() && !autoLoginArmed_ && !host_.LoggedOut()) StartCountdown();
}

void TfrmLogin::FormClose() {
  // Closed without a completed login: the main window only hides itself unless "Exit" was
  // chosen, so the program stays in the tray.
  if (!host_.LoggedIn()) host_.CloseMainWindow();
}

void TfrmLogin::btnLoginRegClick() { session_.Run(); }

void TfrmLogin::stAlog1Click() {
  stAlog1->hide();
  tmAlog1->stop();
  if (session_.StateFree()) session_.State().AutoLoginSecondsLeft = 10;
}

void TfrmLogin::tmAlog1Timer() {
  // Tick trace from 10: ticks one to nine show 9 down to 1. The tenth shows 0, hides the text,
  // resets the counter to 10 and runs the action. Skipped ticks do not count.
  if (!session_.StateFree()) return;
  int& left = session_.State().AutoLoginSecondsLeft;
  --left;
  stAlog1->setText(AutoLoginText(left));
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
  // For example, with RegWaitLeft 3 the ticks show the captions for 2, 1 and 0, and the third
  // restores the button and runs the action.
  int& left = session_.State().RegWaitLeft;
  --left;
  btnLoginReg->setText(QString::fromStdString(AccountCreationCaption(left)));
  if (left < 1) {
    tmReg->stop();
    btnLoginReg->setText(kLoginButtonText);
    // Enabled before Run. Run's busyChanged(true) then disables the button until the action ends.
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
  // Spontaneous show events from the window system neither move the window nor rearm the
  // countdown.
  if (event->spontaneous()) return;
  CentreOnScreen(this);
  FormShow();
}

void TfrmLogin::closeEvent(QCloseEvent* event) {
  // The close is always accepted; FormClose then decides about the main window.
  event->accept();
  FormClose();
}

}  // namespace bsync
