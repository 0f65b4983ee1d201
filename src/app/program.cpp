#include "app/program.h"

#include <QSystemTrayIcon>

namespace bsync {

Program::Program(ProgramOptions options) {
  state_.Intervals = options.intervals;
  state_.ProgramDir = options.programDir;
  const bool tray = options.trayAvailable.value_or(QSystemTrayIcon::isSystemTrayAvailable());
  form1_ = std::make_unique<TForm1>(state_, std::move(options.runFactory), tray);
  dialogs_ = CreateAccountDialogs(state_, *form1_);
  form1_->AttachDialogs(dialogs_);
  // Without a notification area nothing could ever show a window: behave as if "Show / Hide"
  // had been chosen once.
  if (state_.NoTray) form1_->mishowClick();
}

Program::~Program() {
  // Form1 goes first (FormDestroy stops a run), while the dialogs it refers to still exist.
  form1_.reset();
}

}  // namespace bsync
