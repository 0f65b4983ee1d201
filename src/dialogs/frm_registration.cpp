#include "dialogs/frm_registration.h"

namespace bsync {

TfrmRegistration::TfrmRegistration(AppState& state, ShellCalls& shell)
    : QWidget(nullptr, Qt::Tool), state_(state), shell_(shell) {
  setObjectName("frmRegistration");
  setWindowTitle("Registration");
  setFixedSize(502, 468);
}

}  // namespace bsync
