// One instance per profile: the real program started twice, and the guard's request to show the
// windows.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include "app/single_instance.h"
#include "support/temp_dir.h"

namespace bsync::test {
namespace {

class ProgramProcess {
 public:
  ProgramProcess(const std::filesystem::path& profile, const std::filesystem::path& runtime,
                 const QStringList& arguments = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("USERPROFILE", QString::fromStdString(profile.string()));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("QT_QPA_PLATFORMTHEME");
    process.setProcessEnvironment(env);
    process.setProgram(BRINDLESYNC_BIN_DIR "/brindlesync");
    process.setArguments(arguments);
    process.start();
  }
  ~ProgramProcess() {
    if (process.state() != QProcess::NotRunning) {
      process.kill();
      process.waitForFinished(5000);
    }
  }
  QProcess process;
};

// The first instance holds its profile's lock (written whole) once it has started.
bool WaitForLock(const std::filesystem::path& runtime) {
  return QTest::qWaitFor(
      [&] {
        for (const auto& e : std::filesystem::directory_iterator(runtime))
          if (e.path().extension() == ".lock" && e.file_size() > 0) return true;
        return false;
      },
      10000);
}

// --version and --help answer and end, even beside a running instance and without a display.
TEST(ProgramOptions, VersionAndHelpPrintAndEnd) {
  TempDir profile, runtime;
  ProgramProcess first(profile.path(), runtime.path());
  ASSERT_TRUE(WaitForLock(runtime.path()));
  const struct {
    QString option;
    QString expected;
  } cases[] = {{"--version", "brindlesync " BRINDLESYNC_VERSION "\n"},
               {"--help", "usage: brindlesync [--help | --version]"}};
  for (const auto& c : cases) {
    ProgramProcess p(profile.path(), runtime.path(), {c.option});
    ASSERT_TRUE(p.process.waitForFinished(10000)) << c.option.toStdString();
    EXPECT_EQ(p.process.exitCode(), 0);
    const QString out = QString::fromUtf8(p.process.readAllStandardOutput());
    EXPECT_TRUE(out.startsWith(c.expected)) << out.toStdString();
  }
  EXPECT_EQ(first.process.state(), QProcess::Running);
}

TEST(SingleInstance, SecondStartWithTheSameProfileEndsWithZero) {
  TempDir profile, runtime;
  ProgramProcess first(profile.path(), runtime.path());
  ASSERT_TRUE(first.process.waitForStarted(5000));
  ASSERT_TRUE(WaitForLock(runtime.path()));

  QElapsedTimer clock;
  clock.start();
  ProgramProcess second(profile.path(), runtime.path());
  ASSERT_TRUE(second.process.waitForFinished(10000));
  EXPECT_EQ(second.process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.process.exitCode(), 0);
  EXPECT_LT(clock.elapsed(), 5000);
  EXPECT_TRUE(second.process.readAllStandardOutput().isEmpty());

  // Another profile is another instance: it keeps running beside the first.
  TempDir otherProfile;
  ProgramProcess other(otherProfile.path(), runtime.path());
  EXPECT_FALSE(other.process.waitForFinished(1500));
  EXPECT_EQ(first.process.state(), QProcess::Running);
}

TEST(SingleInstance, CrashedInstanceDoesNotBlockTheNextStart) {
  TempDir profile, runtime;
  {
    ProgramProcess crashed(profile.path(), runtime.path());
    ASSERT_TRUE(WaitForLock(runtime.path()));
    crashed.process.kill();  // SIGKILL: the lock file stays behind
    crashed.process.waitForFinished(5000);
  }
  ProgramProcess next(profile.path(), runtime.path());
  EXPECT_FALSE(next.process.waitForFinished(1500));  // it runs: the dead lock was taken over
}

// An owner that died between creating the lock file and writing its process id leaves an empty
// file: a fresh one still counts as taken, an old one is taken over.
TEST(SingleInstance, UnreadableLockFileIsTakenOverOnceOld) {
  TempDir profile, runtime;
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  SingleInstance guard(profile.path());
  const std::filesystem::path lock = guard.LockPath().toStdString();
  WriteFile(lock, "");
  EXPECT_FALSE(guard.Acquire());
  std::filesystem::last_write_time(
      lock, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1));
  EXPECT_TRUE(guard.Acquire());
  ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(SingleInstance, SecondStartAsksTheFirstToShowItsWindows) {
  TempDir profile, runtime;
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  SingleInstance first(profile.path());
  ASSERT_TRUE(first.Acquire());
  int requests = 0;
  first.Listen([&] { ++requests; });

  SingleInstance second(profile.path());
  EXPECT_FALSE(second.Acquire());
  EXPECT_EQ(second.LockPath(), first.LockPath());
  EXPECT_TRUE(second.AskToShow(2000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return requests == 1; }, 5000));

  TempDir otherProfile;
  SingleInstance other(otherProfile.path());
  EXPECT_NE(other.LockPath(), first.LockPath());
  EXPECT_TRUE(other.Acquire());
  ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace bsync::test
