// The registration dialog frmRegistration. Placeholder: a hidden window; the main window only
// closes it. The account dialogs replace it.
#pragma once

#include <QWidget>

#include "app/app_state.h"
#include "app/shell_calls.h"

namespace bsync {

class TfrmRegistration : public QWidget {
  Q_OBJECT
 public:
  TfrmRegistration(AppState& state, ShellCalls& shell);

 private:
  AppState& state_;
  ShellCalls& shell_;
};

}  // namespace bsync
