#include "app/program.h"

#include <QSystemTrayIcon>

#include "platform/paths.h"
#include "settings/settings.h"

namespace bsync {
namespace {

// The folder of the settings template: beside the executable in a build, share/brindlesync
// when installed.
std::filesystem::path TemplateDir() {
  const std::filesystem::path exe = ExecutableDir();
  std::error_code ec;
  if (std::filesystem::exists(exe / kSettingsFileName, ec)) return exe;
  const auto installed = exe.parent_path() / "share" / "brindlesync";
  if (std::filesystem::exists(installed / kSettingsFileName, ec)) return installed;
  return exe;
}

}  // namespace

Program::Program(ProgramOptions options) {
  state_.Intervals = options.intervals;
  state_.ProgramDir = options.programDir.empty() ? TemplateDir() : options.programDir;
  const bool tray = options.trayAvailable.value_or(QSystemTrayIcon::isSystemTrayAvailable());
  form1_ = std::make_unique<TForm1>(state_, std::move(options.runFactory), tray);
  dialogs_ = CreateAccountDialogs(state_, *form1_, std::move(options.boxes));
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
