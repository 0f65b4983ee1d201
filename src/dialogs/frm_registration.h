// TfrmRegistration: collects what the account service needs for a new customer account, checks
// that everything is filled in and runs the login action with the registration pending, which
// creates the account when the service does not know the e-mail address. Created once at
// start-up and hidden. Main thread only.
#pragma once

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include "app/app_state.h"

namespace bsync {

class LoginSession;
class MessageBoxes;
class TfrmLogin;

inline constexpr char kRegistrationCaption[] = "Registration";
inline constexpr char kPleaseSelect[] = "Please Select";

class TfrmRegistration : public QWidget {
  Q_OBJECT
 public:
  TfrmRegistration(AppState& state, LoginSession& session, MessageBoxes& boxes, TfrmLogin& login);

  // The login action's "show".
  void Present();

  // Event handlers.
  void FormShow();
  void btnRegisterClick();
  void FormClose();

  QFrame* Panel1;
  QLabel* StaticText1;
  QLineEdit* edtEmail;
  QLabel* StaticText2;
  QLineEdit* edtPasswort;
  QLabel* StaticText3;
  QLineEdit* edtPasswort1;  // the repeated password
  QLabel* StaticText4;
  QComboBox* cmbAnrede;     // the salutation: "Mr.", "Mrs." or typed
  QLabel* StaticText5;
  QLineEdit* edtVorname;
  QLabel* StaticText6;
  QLineEdit* edtNachname;
  QPushButton* btnRegister;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  AppState& state_;
  LoginSession& session_;
  MessageBoxes& boxes_;
  TfrmLogin& login_;
};

}  // namespace bsync
