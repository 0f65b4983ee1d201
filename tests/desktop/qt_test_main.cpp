// GoogleTest main for the desktop tests: one QApplication on the offscreen platform for the whole
// test binary, with no inherited platform theme (a desktop's theme plugin may not load there).
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::unsetenv("QT_QPA_PLATFORMTHEME");
  ::unsetenv("XDG_RUNTIME_DIR");
  // The offscreen platform has no tray; Qt says so once per tray icon.
  ::setenv("QT_LOGGING_RULES", "qt.core.qobject.connect=false", 1);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  return RUN_ALL_TESTS();
}
