// The three account dialogs, created hidden at start-up after the main window and living for the
// whole process, with the login session that runs the login action for them and the message
// boxes it shows.
//
// What the shell (app/main_window.h) uses of them:
//   frmLogin:             edtEmail, edtPasswort, cbAutoLogin (settings in and out), stAlog1 and
//                         tmAlog1 (auto-login countdown armed at start-up, reset by Logout),
//                         show(), hide()
//   frmSelectSyncAccount: stAlog2 and tmalog2 (reset by Logout), show(), hide(), isVisible()
//   frmRegistration:      close()
// What the dialogs use of the shell: AppState and ShellCalls (app/shell_calls.h).
#pragma once

#include <memory>

#include "app/app_state.h"
#include "app/shell_calls.h"
#include "dialogs/frm_login.h"
#include "dialogs/frm_registration.h"
#include "dialogs/frm_select_sync_account.h"
#include "dialogs/login_session.h"
#include "dialogs/message_boxes.h"

namespace bsync {

struct AccountDialogs {
  // Declared first, destroyed last: the forms refer to them.
  std::unique_ptr<MessageBoxes> boxes;
  std::unique_ptr<LoginSession> session;
  std::unique_ptr<TfrmLogin> frmLogin;
  std::unique_ptr<TfrmSelectSyncAccount> frmSelectSyncAccount;
  std::unique_ptr<TfrmRegistration> frmRegistration;
};

// Creates the dialogs in this order, all hidden: frmLogin, frmSelectSyncAccount, frmRegistration.
// boxes: the message boxes to use; empty for the modal boxes the user sees (tests pass their
// own).
AccountDialogs CreateAccountDialogs(AppState& state, ShellCalls& shell,
                                    std::unique_ptr<MessageBoxes> boxes = nullptr);

}  // namespace bsync
