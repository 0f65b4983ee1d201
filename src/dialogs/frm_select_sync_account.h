// The sync-account selection dialog frmSelectSyncAccount. Placeholder: a hidden window with the
// controls that the main window touches; the account dialogs replace it.
#pragma once

#include <QLabel>
#include <QTimer>
#include <QWidget>

#include "app/app_state.h"
#include "app/shell_calls.h"

namespace bsync {

class TfrmSelectSyncAccount : public QWidget {
  Q_OBJECT
 public:
  TfrmSelectSyncAccount(AppState& state, ShellCalls& shell);

  QLabel* stAlog2;   // the countdown text; hidden until a countdown runs
  QTimer* tmalog2;   // one countdown second; off

 private:
  AppState& state_;
  ShellCalls& shell_;
};

}  // namespace bsync
