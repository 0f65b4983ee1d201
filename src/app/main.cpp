// brindlesync: the desktop program. Single-instance guard first, then the windows, all hidden,
// then the event loop until "Exit".
#include <QApplication>
#include <QCoreApplication>
#include <cstdlib>

#include "app/app_icons.h"
#include "app/program.h"
#include "app/program_environment.h"
#include "app/single_instance.h"
#include "platform/paths.h"

int main(int argc, char** argv) {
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
