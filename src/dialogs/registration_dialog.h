// TfrmRegistration: collects what the account service needs for a new customer account, checks
// that everything is filled in and runs the login action with the registration pending, which
// creates the account when the service does not know the e-mail address. Created once at
// start-up and hidden. Main thread only.
#pragma once

#include <QWidget>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace bsync {

class DialogHost;
class LoginSession;
class MessageBoxes;
class TfrmLogin;

inline constexpr char kRegistrationCaption[] = "Registration";
inline constexpr char kPleaseSelect[] = "Please Select";

class TfrmRegistration : public QWidget {
  Q_OBJECT
 public:
  TfrmRegistration(DialogHost& host, LoginSession& session, MessageBoxes& boxes,
                   TfrmLogin& login, QWidget* parent = nullptr);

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
  QLineEdit* edtPasswort1;
  QLabel* StaticText4;
  QComboBox* cmbAnrede;
  QLabel* StaticText5;
  QLineEdit* edtVorname;
  QLabel* StaticText6;
  QLineEdit* edtNachname;
  QPushButton* btnRegister;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  DialogHost& host_;
  LoginSession& session_;
  MessageBoxes& boxes_;
  TfrmLogin& login_;
};

}  // namespace bsync
