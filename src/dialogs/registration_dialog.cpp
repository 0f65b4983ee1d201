/*
 * Builds the registration form at fixed positions and fills it from the login form when the
 * program shows it. On Register it tests the entries in order, copies the e-mail and password back
 * to the login form, marks the registration pending and starts the login action. The Register
 * button follows the session's busyChanged signal, so it stays disabled while an action runs.
 * Closing the form brings the login form back when no login has completed and the windows are
 * shown.
 */
#include "dialogs/registration_dialog.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>

#include "dialogs/dialog_host.h"
#include "dialogs/form_layout.h"
#include "dialogs/login_dialog.h"
#include "dialogs/login_session.h"
#include "dialogs/message_boxes.h"

namespace bsync {

TfrmRegistration::TfrmRegistration(DialogHost& host, LoginSession& session, MessageBoxes& boxes,
                                   TfrmLogin& login, QWidget* parent)
    : QWidget(parent), host_(host), session_(session), boxes_(boxes), login_(login) {
  setObjectName("frmRegistration");
  MakeToolWindow(this, kRegistrationCaption, 502, 468);

  Panel1 = Place(new QFrame(this), 24, 29, 449, 421);
  Panel1->setFrameShape(QFrame::StyledPanel);
  Panel1->setFrameShadow(QFrame::Raised);
  StaticText1 = Place(new QLabel("E-Mail Address", Panel1), 175, 27, 74, 17);
  edtEmail = Place(new QLineEdit(Panel1), 96, 51, 240, 21);
  StaticText2 = Place(new QLabel("Password", Panel1), 186, 91, 65, 17);
  edtPasswort = Place(new QLineEdit(Panel1), 96, 115, 240, 21);
  edtPasswort->setEchoMode(QLineEdit::Password);
  StaticText3 = Place(new QLabel("Remember Password", Panel1), 160, 145, 113, 17);
  // This is the second password field; Register fails unless its text equals edtPasswort's.
  edtPasswort1 = Place(new QLineEdit(Panel1), 96, 166, 240, 21);
  edtPasswort1->setEchoMode(QLineEdit::Password);
  StaticText4 = Place(new QLabel("Salutation", Panel1), 184, 203, 65, 17);
  cmbAnrede = Place(new QComboBox(Panel1), 96, 227, 240, 21);
  // The box is editable so that it can hold the kPleaseSelect placeholder, which FormShow sets and
  // the Register test rejects.
  cmbAnrede->setEditable(true);
  cmbAnrede->addItems({"Mr.", "Mrs."});
  StaticText5 = Place(new QLabel("First Name", Panel1), 184, 259, 65, 17);
  edtVorname = Place(new QLineEdit(Panel1), 96, 283, 240, 21);
  StaticText6 = Place(new QLabel("Last Name", Panel1), 184, 315, 65, 17);
  edtNachname = Place(new QLineEdit(Panel1), 96, 339, 240, 21);
  btnRegister = Place(new QPushButton("Register", Panel1), 176, 379, 75, 25);

  edtEmail->setObjectName("edtEmail");
  edtPasswort->setObjectName("edtPasswort");
  edtPasswort1->setObjectName("edtPasswort1");
  cmbAnrede->setObjectName("cmbAnrede");
  edtVorname->setObjectName("edtVorname");
  edtNachname->setObjectName("edtNachname");
  btnRegister->setObjectName("btnRegister");

  connect(btnRegister, &QPushButton::clicked, this, &TfrmRegistration::btnRegisterClick);
  // busyChanged(true) disables the button and busyChanged(false) enables it again.
  connect(&session_, &LoginSession::busyChanged, btnRegister, &QPushButton::setDisabled);
}

void TfrmRegistration::Present() {
  show();
  raise();
  activateWindow();
}

// Both password fields start with the login form's password, and the salutation goes back to the
// placeholder on each show.
void TfrmRegistration::FormShow() {
  edtEmail->setText(login_.edtEmail->text());
  edtPasswort->setText(login_.edtPasswort->text());
  edtPasswort1->setText(login_.edtPasswort->text());
  cmbAnrede->setEditText(kPleaseSelect);
}

void TfrmRegistration::btnRegisterClick() {
  // A click while an action runs starts nothing.
  if (session_.Busy()) return;
  // The texts as entered, not trimmed; the first failing test ends the click.
  const struct {
    bool fails;
    const char* message;
  } tests[] = {
      {edtEmail->text().isEmpty(), "Can not start registration email field is empty"},
      {edtPasswort->text().isEmpty(), "Can not start registration password field is empty"},
      {edtPasswort1->text() != edtPasswort->text(),
       "Can not start registration passwords not match"},
      {cmbAnrede->currentText() == kPleaseSelect,
       "Can not start registration salutation not selected"},
      {edtVorname->text().isEmpty(), "Can not start registration first name field is empty"},
      {edtNachname->text().isEmpty(), "Can not start registration last name field is empty"},
  };
  for (const auto& test : tests) {
    if (test.fails) {
      boxes_.Message(test.message);
      return;
    }
  }
  login_.edtEmail->setText(edtEmail->text());
  login_.edtPasswort->setText(edtPasswort->text());
  // This is written before Run, while no action runs, so the main thread may still touch the
  // state.
  session_.State().RegistrationPending = true;
  // The dialog closes once the action has ended, whatever its outcome.
  session_.Run([this] { close(); });
}

void TfrmRegistration::FormClose() {
  // Returns to the login form only when no login has completed and the windows are shown.
  if (!host_.LoggedIn() && host_.WindowShown()) login_.show();
}

void TfrmRegistration::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Only a show made by the program centres the form and refills the fields. A spontaneous show
  // from the window system leaves the user's entries as they are.
  if (event->spontaneous()) return;
  CentreOnScreen(this);
  FormShow();
}

void TfrmRegistration::closeEvent(QCloseEvent* event) {
  event->accept();
  FormClose();
}

}  // namespace bsync
