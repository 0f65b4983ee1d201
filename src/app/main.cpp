// brindlesync: the desktop program. Single-instance guard first, then the windows, all hidden,
// then the event loop until "Exit".
#include <QApplication>
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "app/app_icons.h"
#include "app/program.h"
#include "app/program_environment.h"
#include "app/single_instance.h"
#include "platform/paths.h"

namespace {

constexpr char kHelp[] =
    "usage: brindlesync [--help | --version]\n"
    "\n"
    "Keeps the folder <profile>/brindlesync in two-way sync with the folder \"/files\" of an\n"
    "FTP/FTPS sync account, every 15 minutes, on \"SYNC NOW\", and a minute after signing in.\n"
    "It lives in the notification area: choose \"Show / Hide\" (or click the icon) to sign in.\n"
    "Without a notification area its window stays on the task bar. A second start shows the\n"
    "windows of the program that runs already.\n"
    "\n"
    "<profile> is USERPROFILE, else HOME. The settings are in <profile>/bsc/bsc.ini, the files\n"
    "a run replaced or deleted in <profile>/bsc/trash (see brindlesync-cli trash).\n"
    "\n"
    "  --help     prints this text and ends\n"
    "  --version  prints the version and ends\n"
    "\n"
    "Qt's own options (such as -platform) are taken as well.\n";

// --help and --version answer before anything else starts (no display, no instance guard).
// Returns the exit code when one of them was given.
std::optional<int> AnswerInfoOption(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("brindlesync %s\n", BRINDLESYNC_VERSION);
      return 0;
    }
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto rc = AnswerInfoOption(argc, argv)) return *rc;
  bsync::SingleInstance guard(bsync::ProfileDir());
  if (!guard.Acquire()) {
    // The profile's program runs already: ask it for its windows, end quietly.
    QCoreApplication core(argc, argv);
    guard.AskToShow(2000);
    return 0;
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName("brindlesync");
  QGuiApplication::setDesktopFileName("brindlesync");
  QApplication::setWindowIcon(bsync::AppIcon());
  // Hiding the last window must not end a tray program; "Exit" ends it.
  QApplication::setQuitOnLastWindowClosed(false);

  int rc = 0;
  {
    bsync::ProgramOptions options;
    options.intervals = bsync::IntervalsFromEnvironment();
    bsync::Program program(std::move(options));
    bsync::ExitOnTerminationSignals([&program] { program.Form1().micloseClick(); });
    guard.Listen([&program] { program.Form1().ShowOnRequest(); });
    QObject::connect(&program.Form1(), &bsync::TForm1::programEnd, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    rc = QApplication::exec();
  }
  // A stopped run still inside a system call must not meet the static destructors.
  if (bsync::RunController::AbandonedThreads() > 0) std::_Exit(rc);
  return rc;
}
