#include "dialogs/frm_select_sync_account.h"

namespace bsync {

TfrmSelectSyncAccount::TfrmSelectSyncAccount(AppState& state, ShellCalls& shell)
    : QWidget(nullptr, Qt::Tool), state_(state), shell_(shell) {
  setObjectName("frmSelectSyncAccount");
  setWindowTitle("PLEASE SELECT SYNCACCOUNT");
  setFixedSize(306, 266);
  stAlog2 = new QLabel(this);
  stAlog2->setObjectName("stAlog2");
  stAlog2->setGeometry(32, 216, 240, 17);
  stAlog2->hide();
  tmalog2 = new QTimer(this);
  tmalog2->setObjectName("tmalog2");
  tmalog2->setInterval(state_.Intervals.autoLoginTickMs);
}

}  // namespace bsync
