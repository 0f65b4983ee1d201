/*
 * Builds the registration dialog's controls at fixed places in a raised panel and fills it from
 * the login dialog each time the program shows it. On Register it checks the fields in order,
 * copies the address and password back to the login dialog, sets RegistrationPending and runs the
 * login action. The dialog closes when that action ends, through the callback given to Run.
 * Closing it without a completed login while the windows are shown brings the login dialog back,
 * and the Register button is disabled while the session reports busy.
 */
#include "dialogs/frm_registration.h"

#include <QCloseEvent>
#include <QShowEvent>
#include <utility>

#include "dialogs/form_layout.h"
#include "dialogs/frm_login.h"
#include "dialogs/login_session.h"
#include "dialogs/message_boxes.h"

namespace bsync {

TfrmRegistration::TfrmRegistration(AppState& state, LoginSession& session, MessageBoxes& boxes,
                                   TfrmLogin& login)
    : state_(state), session_(session), boxes_(boxes), login_(login) {
  setObjectName("frmRegistration");
  MakeDialogWindow(this, kRegistrationCaption, 502, 468);

  Panel1 = MakePanel(this, 24, 29, 449, 421);
  QWidget* p = Panel1;
  StaticText1 = Place(new QLabel("E-Mail Address", p), "StaticText1", 175, 27, 74, 17);
  edtEmail = Place(new QLineEdit(p), "edtEmail", 96, 51, 240, 21);
  StaticText2 = Place(new QLabel("Password", p), "StaticText2", 186, 91, 65, 17);
  edtPasswort = Place(new QLineEdit(p), "edtPasswort", 96, 115, 240, 21);
  MakePasswordEdit(edtPasswort);
  StaticText3 = Place(new QLabel("Remember Password", p), "StaticText3", 160, 145, 113, 17);
  edtPasswort1 = Place(new QLineEdit(p), "edtPasswort1", 96, 166, 240, 21);
  MakePasswordEdit(edtPasswort1);
  StaticText4 = Place(new QLabel("Salutation", p), "StaticText4", 184, 203, 65, 17);
  cmbAnrede = Place(new QComboBox(p), "cmbAnrede", 96, 227, 240, 21);
  // Editable with NoInsert: a typed salutation becomes currentText and is sent as it is, but it is
  // never added to the list.
  cmbAnrede->setEditable(true);
  cmbAnrede->setInsertPolicy(QComboBox::NoInsert);
  cmbAnrede->addItems({"Mr.", "Mrs."});
  StaticText5 = Place(new QLabel("First Name", p), "StaticText5", 184, 259, 65, 17);
  edtVorname = Place(new QLineEdit(p), "edtVorname", 96, 283, 240, 21);
  StaticText6 = Place(new QLabel("Last Name", p), "StaticText6", 184, 315, 65, 17);
  edtNachname = Place(new QLineEdit(p), "edtNachname", 96, 339, 240, 21);
  btnRegister = Place(new QPushButton("Register", p), "btnRegister", 176, 379, 75, 25);
  // Names for screen readers: each edit takes its label's text.
  for (const auto& [field, label] : {std::pair<QWidget*, QLabel*>{edtEmail, StaticText1},
                                     {edtPasswort, StaticText2},
                                     {edtPasswort1, StaticText3},
                                     {cmbAnrede, StaticText4},
                                     {edtVorname, StaticText5},
                                     {edtNachname, StaticText6}})
    field->setAccessibleName(label->text());

  connect(btnRegister, &QPushButton::clicked, this, &TfrmRegistration::btnRegisterClick);
  // busyChanged(true) disables Register and busyChanged(false) enables it again.
  connect(&session_, &LoginSession::busyChanged, btnRegister, &QPushButton::setDisabled);
}

void TfrmRegistration::Present() {
  // On a window that is already open, show() changes nothing; raise() and activateWindow() bring
  // it to the front and give it the focus.
  show();
  raise();
  activateWindow();
}

void TfrmRegistration::FormShow() {
  edtEmail->setText(login_.edtEmail->text());
  edtPasswort->setText(login_.edtPasswort->text());
  // Both password fields get the login password, so the repeat test passes until the user changes
  // one of them.
  edtPasswort1->setText(login_.edtPasswort->text());
  // "Please Select" is not one of the items, so the salutation test fails until the user picks an
  // item or types another text.
  cmbAnrede->setEditText(kPleaseSelect);
}

void TfrmRegistration::btnRegisterClick() {
  // A click while an action runs does nothing; the button is disabled then as well.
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
  // The tests are checked in order. For example, an empty address with mismatched passwords
  // reports only the e-mail message.
  for (const auto& test : tests) {
    if (test.fails) {
      boxes_.Message(test.message);
      return;
    }
  }
  // LoginSession::LoginEmail and LoginPassword read the login dialog's fields, so the action uses
  // the address and password entered here.
  login_.edtEmail->setText(edtEmail->text());
  login_.edtPasswort->setText(edtPasswort->text());
  state_.Login.RegistrationPending = true;
  // The dialog closes once the action has ended, whatever its outcome.
  session_.Run([this] { close(); });
}

void TfrmRegistration::FormClose() {
  // After Choose has completed the login, LoggedIn is true and the login dialog stays hidden.
  // Without shown windows nothing is shown either.
  if (!state_.LoggedIn && state_.WindowShown) login_.show();
}

void TfrmRegistration::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Show events that come from the window system skip the centring and the refill, so the user's
  // entries survive, for example, a restore.
  if (event->spontaneous()) return;
  CentreOnScreen(this);
  FormShow();
}

void TfrmRegistration::closeEvent(QCloseEvent* event) {
  event->accept();
  FormClose();
}

}  // namespace bsync
