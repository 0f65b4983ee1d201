#include "dialogs/frm_login.h"

namespace bsync {

TfrmLogin::TfrmLogin(AppState& state, ShellCalls& shell)
    : QWidget(nullptr, Qt::Tool), state_(state), shell_(shell) {
  setObjectName("frmLogin");
  setWindowTitle("Login / Registration");
  setFixedSize(485, 244);
  edtEmail = new QLineEdit(this);
  edtEmail->setObjectName("edtEmail");
  edtEmail->setGeometry(128, 48, 240, 21);
  edtPasswort = new QLineEdit(this);
  edtPasswort->setObjectName("edtPasswort");
  edtPasswort->setEchoMode(QLineEdit::Password);
  edtPasswort->setGeometry(128, 96, 240, 21);
  cbAutoLogin = new QCheckBox("Enable autologin", this);
  cbAutoLogin->setObjectName("cbAutoLogin");
  cbAutoLogin->setGeometry(128, 128, 140, 17);
  stAlog1 = new QLabel(this);
  stAlog1->setObjectName("stAlog1");
  stAlog1->setGeometry(24, 200, 432, 17);
  stAlog1->hide();
  tmAlog1 = new QTimer(this);
  tmAlog1->setObjectName("tmAlog1");
  tmAlog1->setInterval(state_.Intervals.autoLoginTickMs);
}

}  // namespace bsync
