#include "dialogs/account_dialogs.h"

namespace bsync {

AccountDialogs CreateAccountDialogs(AppState& state, ShellCalls& shell) {
  AccountDialogs d;
  d.frmLogin = std::make_unique<TfrmLogin>(state, shell);
  d.frmSelectSyncAccount = std::make_unique<TfrmSelectSyncAccount>(state, shell);
  d.frmRegistration = std::make_unique<TfrmRegistration>(state, shell);
  return d;
}

}  // namespace bsync
