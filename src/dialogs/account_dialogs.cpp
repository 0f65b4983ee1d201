/*
 * Builds the account dialogs and their login session. The message boxes come first and the forms
 * after them, each form holding references to the session and boxes. The session receives pointers
 * to all three forms last.
 */
#include "dialogs/account_dialogs.h"

namespace bsync {

AccountDialogs CreateAccountDialogs(AppState& state, ShellCalls& shell,
                                    std::unique_ptr<MessageBoxes> boxes) {
  AccountDialogs d;
  // Without boxes from the caller, the Qt message boxes are used.
  d.boxes = boxes ? std::move(boxes) : std::make_unique<QtMessageBoxes>();
  d.session = std::make_unique<LoginSession>(state, *d.boxes);
  d.frmLogin = std::make_unique<TfrmLogin>(state, shell, *d.session);
  d.frmSelectSyncAccount =
      std::make_unique<TfrmSelectSyncAccount>(state, shell, *d.session, *d.frmLogin);
  d.frmRegistration =
      std::make_unique<TfrmRegistration>(state, *d.session, *d.boxes, *d.frmLogin);
  // This call can come only once all three forms exist, since each form was constructed with the
  // session.
  d.session->SetForms(d.frmLogin.get(), d.frmSelectSyncAccount.get(), d.frmRegistration.get());
  return d;
}

}  // namespace bsync
