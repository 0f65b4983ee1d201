// The activity window on the offscreen platform: what it shows of the values handed to it, the
// trash's way back on real folders, the autostart entry under a test's own config folder, and
// the About box.
#include "app/activity_window.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QHeaderView>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <cstdlib>
#include <functional>

#include "app/autostart.h"
#include "inventory/below_root.h"
#include "support/temp_dir.h"
#include "sync/trash.h"

namespace bsync::test {
namespace {

namespace fs = std::filesystem;

// Sets (or, with nullptr, unsets) an environment variable for the life of the object.
class ScopedEnv {
 public:
  // The old value is copied into a string before setenv, since the pointer from getenv need not
  // stay valid once the variable changes.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, hadOld_ = true;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  // Puts back the value seen at construction, or removes the variable if it had none then.
  ~ScopedEnv() {
    if (hadOld_)
      ::setenv(name_.c_str(), old_.c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  bool hadOld_ = false;
};

// Texts of every column of a top-level row, or an empty list when the row does not exist.
QStringList Row(const QTreeWidget* tree, int row) {
  QStringList texts;
  const QTreeWidgetItem* item = tree->topLevelItem(row);
  for (int c = 0; item && c < tree->columnCount(); ++c) texts << item->text(c);
  return texts;
}

QList<QStringList> Rows(const QTreeWidget* tree) {
  QList<QStringList> rows;
  for (int r = 0; r < tree->topLevelItemCount(); ++r) rows << Row(tree, r);
  return rows;
}

// Members are built in declaration order: base first, then the two folders below it, then the
// XDG_CONFIG_HOME override, and only then the window, so the window never sees the real config
// folder.
class ActivityWindowTest : public ::testing::Test {
 protected:
  ActivityWindowTest() {
    // The sync folder has to exist before files can be written and trashed from it; the window
    // learns both folders before any test uses it.
    fs::create_directories(sync);
    window.SetSettingsFolder(settings);
    window.SetSyncFolder(sync);
  }

  // Moves the file at rel (written with content first) into the trash, dated now.
  void Trashed(const std::string& rel, const std::string& content, TDateTime now) {
    WriteFile(sync / rel, content);
    // The assertion fails if the parent folder of rel cannot be opened below sync or if the trash
    // refuses the file.
    const auto at = OpenParentBelow(sync, rel, false);
    ASSERT_TRUE(at && Trash(settings).Take(*at, rel, now));
  }

  void SelectTrashRow(int row) {
    // Makes the row current; the restore tests then expect the Restore button to be enabled.
    window.lvTrash->setCurrentItem(window.lvTrash->topLevelItem(row));
  }

  TempDir base;
  fs::path settings = base / "bsc";
  fs::path sync = base / "brindlesync";
  // Never the user's real autostart folder.
  ScopedEnv config{"XDG_CONFIG_HOME", (base / "config").c_str()};
  std::vector<QUrl> opened;
  // The window opens URLs through this callback; the test records each one and reports success
  // instead of launching anything.
  ActivityWindow window{[this](const QUrl& url) {
    opened.push_back(url);
    return true;
  }};
  // Two dates one day apart, used as the trash dates of test files.
  const TDateTime day1 = EncodeDateTime({2026, 3, 1, 9, 0, 0, 0});
  const TDateTime day2 = EncodeDateTime({2026, 3, 2, 9, 0, 0, 0});
};

TEST_F(ActivityWindowTest, WindowIdentity) {
  EXPECT_EQ(window.objectName(), "ActivityWindow");
  EXPECT_EQ(window.windowTitle(), "Brindle-Sync activity");
  EXPECT_TRUE(window.isWindow());
  EXPECT_EQ(window.cbAutostart->text(), "Start Brindle-Sync at login");
  EXPECT_EQ(window.btnRestore->text(), "Restore");
  EXPECT_EQ(window.btnAbout->text(), "About");
}

TEST_F(ActivityWindowTest, StatusFieldsShowWhatTheyAreGiven) {
  ScopedTimeZone zone("XYZ-2");  // two hours east of UTC, no summer time
  // Noon UTC, which the zone set above shows as 14:00.
  const QDateTime utcNoon(QDate(2026, 5, 4), QTime(12, 0), Qt::UTC);
  struct Case {
    std::function<void()> set;
    QLabel* label;
    QString expected;
  };
  const Case cases[] = {
      {[&] { window.SetAccount("", ""); }, window.stAccount, "not signed in"},
      {[&] { window.SetAccount("tester", "ftp.example.net"); }, window.stAccount,
       "tester@ftp.example.net"},
      {[&] { window.SetLastSuccess(std::nullopt); }, window.stLastSuccess, "none yet"},
      {[&] { window.SetLastSuccess(utcNoon); }, window.stLastSuccess, "2026-05-04 14:00"},
      {[&] { window.SetNextRun(NextRunState::Scheduled, 15); }, window.stNextRun,
       "in 15 minutes"},
      {[&] { window.SetNextRun(NextRunState::Scheduled, 1); }, window.stNextRun, "in 1 minute"},
      {[&] { window.SetNextRun(NextRunState::Paused); }, window.stNextRun, "paused"},
      {[&] { window.SetNextRun(NextRunState::Running); }, window.stNextRun, "running now"},
      {[&] { window.SetNextRun(NextRunState::NotScheduled); }, window.stNextRun, "not scheduled"},
      {[&] { window.SetLastFailure(""); }, window.stLastFailure, "none"},
      {[&] { window.SetLastFailure("14:32: login refused — check the sync account's password"); },
       window.stLastFailure, "14:32: login refused — check the sync account's password"},
  };
  // Each setter is called on its own, then the label's text and its accessible name are checked
  // against the same expected value.
  for (const auto& c : cases) {
    c.set();
    EXPECT_EQ(c.label->text(), c.expected);
    // A screen reader hears the caption with the value.
    EXPECT_TRUE(c.label->accessibleName().endsWith(": " + c.expected))
        << c.label->accessibleName().toStdString();
  }
}

TEST_F(ActivityWindowTest, RecentChangesNewestFirstInLocalTimeWithKindsAndSlashPaths) {
  ScopedTimeZone zone("XYZ-2");
  const std::int64_t t0 = QDateTime(QDate(2026, 5, 4), QTime(12, 0), Qt::UTC).toSecsSinceEpoch();
  // Two changes share t0 + 120; the expected rows are newest first and keep those two in the order
  // given, and the backslash in old\notes.txt is shown as a slash.
  window.SetRecentChanges({
      {t0, ChangeKind::Uploaded, "docs/report.odt"},
      {t0 + 120, ChangeKind::DeletedHere, "old\\notes.txt"},
      {t0 + 60, ChangeKind::ConflictCopy, "a (conflict).txt"},
      {t0 + 120, ChangeKind::MovedToTrash, "same second, came second"},
  });
  EXPECT_EQ(Rows(window.lvChanges),
            (QList<QStringList>{
                {"2026-05-04 14:02", "deleted here", "old/notes.txt"},
                {"2026-05-04 14:02", "moved to the trash", "same second, came second"},
                {"2026-05-04 14:01", "conflict copy", "a (conflict).txt"},
                {"2026-05-04 14:00", "uploaded", "docs/report.odt"},
            }));
  // An empty list clears the rows left from the call before.
  window.SetRecentChanges({});
  EXPECT_EQ(window.lvChanges->topLevelItemCount(), 0);
}

TEST_F(ActivityWindowTest, NotSyncedListSaysItIsNotBackedUp) {
  window.SetNotSynced({{".hidden", "names beginning with \".\" are not synced"},
                       {"a:b.txt", "the account cannot store this name"}});
  EXPECT_EQ(Rows(window.lvNotSynced),
            (QList<QStringList>{{".hidden", "names beginning with \".\" are not synced"},
                                {"a:b.txt", "the account cannot store this name"}}));
  EXPECT_TRUE(window.stNotSyncedNote->text().contains("NOT backed up"));
  // The tab page is the list's parent widget; its title carries the count while the list has
  // entries and drops it when the list is empty.
  const int page = window.tabActivity->indexOf(window.lvNotSynced->parentWidget());
  EXPECT_EQ(window.tabActivity->tabText(page), "Not synced (2)");

  window.SetNotSynced({});
  EXPECT_EQ(window.lvNotSynced->topLevelItemCount(), 0);
  // With nothing left out, the note no longer warns.
  EXPECT_FALSE(window.stNotSyncedNote->text().contains("NOT"));
  EXPECT_EQ(window.tabActivity->tabText(page), "Not synced");
}

TEST_F(ActivityWindowTest, TrashListsNewestDayFirstAndRefreshesWhenShown) {
  Trashed("b.txt", "b", day1);
  Trashed("a.txt", "a1", day1);
  Trashed("a.txt", "a2", day1);  // the day's second version: folder "2026-03-01 2"
  // Showing the window reads the trash: both versions of a.txt from the same day appear, and they
  // come before b.txt though b.txt went in first.
  window.show();
  EXPECT_EQ(Rows(window.lvTrash), (QList<QStringList>{{"2026-03-01", "a.txt"},
                                                      {"2026-03-01", "a.txt"},
                                                      {"2026-03-01", "b.txt"}}));
  // Trash added while the window is hidden shows up only after the next show, and the newer day's
  // entry is then first.
  window.hide();
  Trashed("docs/c.txt", "c", day2);
  window.show();
  EXPECT_EQ(Row(window.lvTrash, 0), (QStringList{"2026-03-02", "docs/c.txt"}));
  EXPECT_EQ(window.lvTrash->topLevelItemCount(), 4);
}

// Each case starts from empty folders with docs/a.txt trashed on day1, lists and selects it,
// changes the folders, then clicks Restore.
TEST_F(ActivityWindowTest, RestorePutsTheFileBackButNeverReplacesOne) {
  struct Case {
    const char* name;
    std::function<void()> beforeClick;  // after the item was listed and selected
    QString message;
    std::string contentAfter;  // of sync/docs/a.txt; "" when it must not exist
    int trashLeft;
  };
  // A file in the way is kept and the trash entry stays; an entry already gone is dropped from the
  // list; a missing sync folder is not made here and the entry stays.
  const Case cases[] = {
      {"restored", [] {}, "Restored docs/a.txt.", "old", 0},
      {"a file in the way", [&] { WriteFile(sync / "docs/a.txt", "new"); },
       "A file is already there, move it away first: docs/a.txt", "new", 1},
      {"gone from the trash meanwhile",
       [&] { fs::remove(settings / "trash/2026-03-01/docs/a.txt"); },
       "Not in the trash any more: docs/a.txt", "", 0},
      {"no sync folder yet", [&] { fs::remove_all(sync); },
       "Could not be restored: the sync folder does not exist yet; the first sync makes it.", "",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(settings);
    fs::remove_all(sync);
    fs::create_directories(sync);
    Trashed("docs/a.txt", "old", day1);
    ASSERT_FALSE(fs::exists(sync / "docs/a.txt"));
    // The window is not shown in this test, so the list is refreshed by hand.
    window.RefreshTrash();
    SelectTrashRow(0);
    ASSERT_TRUE(window.btnRestore->isEnabled());
    c.beforeClick();
    QTest::mouseClick(window.btnRestore, Qt::LeftButton);
    EXPECT_EQ(window.stTrashMessage->text(), c.message);
    if (c.contentAfter.empty())
      EXPECT_FALSE(fs::exists(sync / "docs/a.txt"));
    else
      EXPECT_EQ(ReadFile(sync / "docs/a.txt"), c.contentAfter);
    EXPECT_EQ(window.lvTrash->topLevelItemCount(), c.trashLeft);
  }
}

TEST_F(ActivityWindowTest, RestoreWaitsWhileARunIsActive) {
  Trashed("a.txt", "a", day1);
  window.RefreshTrash();
  SelectTrashRow(0);
  // While a run is active Restore is disabled, and calling RestoreSelected directly restores
  // nothing either.
  window.SetNextRun(NextRunState::Running);
  EXPECT_FALSE(window.btnRestore->isEnabled());
  window.RestoreSelected();
  EXPECT_FALSE(fs::exists(sync / "a.txt"));
  // Once the run state is no longer Running, the button is enabled again.
  window.SetNextRun(NextRunState::Scheduled, 15);
  EXPECT_TRUE(window.btnRestore->isEnabled());
}

TEST_F(ActivityWindowTest, SyncFolderLinkOpensTheFolderThroughTheOpener) {
  // The blank and the # in the folder name check that the URL is built from the local path, so #
  // is not taken as the start of a fragment.
  const fs::path folder = base / "my sync #1";
  window.SetSyncFolder(folder);
  window.show();
  // The click below needs the window to be on the offscreen screen first.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // The label holds only the link: a click on its first characters follows it.
  QTest::mouseClick(window.stSyncFolder, Qt::LeftButton, {},
                    QPoint(4, window.stSyncFolder->height() / 2));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], QUrl::fromLocalFile(QString::fromStdString(folder.string())));
  // Turning the URL back into a local path gives the folder name unchanged.
  EXPECT_EQ(opened[0].toLocalFile().toStdString(), folder.string());
}

// Where the desktop looks for the entry, worked out from the current environment.
fs::path EntryPath() { return AutostartEntryPath(); }

TEST_F(ActivityWindowTest, AutostartCheckBoxWritesAndRemovesTheEntry) {
  // The fixture's XDG_CONFIG_HOME puts the entry under the test folder.
  const fs::path entry = base / "config/autostart/brindlesync.desktop";
  ASSERT_EQ(EntryPath(), entry);
  window.show();
  EXPECT_FALSE(window.cbAutostart->isChecked());

  QTest::mouseClick(window.cbAutostart, Qt::LeftButton);
  EXPECT_TRUE(window.cbAutostart->isChecked());
  ASSERT_TRUE(fs::exists(entry));
  const std::string text = ReadFile(entry);
  const std::string program = QCoreApplication::applicationFilePath().toStdString();
  // Exec names the path of the program that is running, here the test binary.
  EXPECT_NE(text.find("\nExec=" + program + "\n"), std::string::npos) << text;
  for (const char* line : {"[Desktop Entry]\n", "\nType=Application\n", "\nName=Brindle-Sync\n",
                           "\nIcon=brindlesync\n", "\nX-GNOME-Autostart-enabled=true\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  EXPECT_TRUE(IsAutostartEnabled());

  // The second click removes the file and leaves no message.
  QTest::mouseClick(window.cbAutostart, Qt::LeftButton);
  EXPECT_FALSE(window.cbAutostart->isChecked());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_TRUE(window.stAutostartMessage->text().isEmpty());
}

TEST_F(ActivityWindowTest, AutostartThatCannotBeWrittenLeavesTheBoxAsItWas) {
  // A plain file where the autostart folder must go makes writing the entry fail.
  WriteFile(base / "config/autostart", "a file where the folder should be");
  window.show();
  QTest::mouseClick(window.cbAutostart, Qt::LeftButton);
  // The failed click is undone: the box stays unchecked and the message says why.
  EXPECT_FALSE(window.cbAutostart->isChecked());
  EXPECT_TRUE(window.stAutostartMessage->text().startsWith("Could not change the autostart entry"))
      << window.stAutostartMessage->text().toStdString();
}

TEST_F(ActivityWindowTest, CheckBoxShowsTheEntryAsTheDesktopSeesItWhenShown) {
  struct Case {
    const char* entry;  // nullptr: no file
    bool checked;
  };
  // An entry counts as on unless X-GNOME-Autostart-enabled=false or Hidden=true is in the [Desktop
  // Entry] group; blanks around = still count, and a key in another group does not.
  const Case cases[] = {
      {nullptr, false},
      {"[Desktop Entry]\nType=Application\nExec=brindlesync\n", true},
      {"[Desktop Entry]\nExec=brindlesync\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nExec=brindlesync\nHidden = true\n", false},
      {"[Desktop Entry]\nExec=brindlesync\n[Desktop Action x]\nHidden=true\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry ? c.entry : "no entry");
    // Each case starts with no config folder; hiding and showing again makes the window read the
    // entry anew.
    fs::remove_all(base / "config");
    if (c.entry) WriteFile(EntryPath(), c.entry);
    window.hide();
    window.show();
    EXPECT_EQ(window.cbAutostart->isChecked(), c.checked);
  }
}

TEST(AutostartPath, FollowsTheBaseDirectoryRule) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* expected;
  };
  // XDG_CONFIG_HOME is used only when it is an absolute path; when it is unset, empty or relative,
  // HOME/.config is used, and with neither variable set the path is empty.
  const Case cases[] = {
      {"/cfg", "/home/u", "/cfg/autostart/brindlesync.desktop"},
      {nullptr, "/home/u", "/home/u/.config/autostart/brindlesync.desktop"},
      {"", "/home/u", "/home/u/.config/autostart/brindlesync.desktop"},
      {"relative/cfg", "/home/u", "/home/u/.config/autostart/brindlesync.desktop"},
      {nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    // The program's own profile rule does not decide where the desktop looks.
    ScopedEnv profile("USERPROFILE", "/profile");
    EXPECT_EQ(AutostartEntryPath(), fs::path(c.expected)) << (c.xdg ? c.xdg : "(unset)");
  }
}

TEST(AutostartEntry, ExecStartsAnyProgramPathAsItIs) {
  struct Case {
    const char* program;
    const char* exec;
  };
  const Case cases[] = {
      {"/usr/bin/brindlesync", "/usr/bin/brindlesync"},
      {"/opt/My Apps/brindlesync", "\"/opt/My Apps/brindlesync\""},
      {"/opt/100%/brindlesync", "/opt/100%%/brindlesync"},
      {"/opt/a$b/brindlesync", "\"/opt/a\\\\$b/brindlesync\""},
      {"/opt/say \"hi\"/brindlesync", "\"/opt/say \\\\\"hi\\\\\"/brindlesync\""},
      {"/opt/back\\slash/brindlesync", "\"/opt/back\\\\\\\\slash/brindlesync\""},
  };
  for (const auto& c : cases) {
    const std::string text = AutostartEntryText(c.program);
    EXPECT_NE(text.find(std::string("\nExec=") + c.exec + "\n"), std::string::npos)
        << c.program << "\n" << text;
  }
}

TEST(AutostartEntry, PassesTheDesktopEntryValidator) {
  const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
  // The check runs only where desktop-file-validate is installed.
  if (validator.isEmpty()) GTEST_SKIP() << "desktop-file-validate is not installed";
  TempDir dir;
  // The second path has a blank, % and $, so the quoting rules are put to the validator too.
  for (const char* program : {"/usr/bin/brindlesync", "/opt/My Apps/100% $sync/brindlesync"}) {
    const fs::path file = dir / "brindlesync.desktop";
    WriteFile(file, AutostartEntryText(program));
    QProcess p;
    p.start(validator, {QString::fromStdString(file.string())});
    ASSERT_TRUE(p.waitForFinished(30000));
    const QByteArray output = p.readAllStandardOutput() + p.readAllStandardError();
    EXPECT_EQ(p.exitCode(), 0) << program << ": " << output.toStdString();
    // Any warning printed fails the test, not only a nonzero exit code.
    EXPECT_TRUE(output.isEmpty()) << program << ": " << output.toStdString();
  }
}

TEST_F(ActivityWindowTest, AboutBoxNamesVersionFoldersAndLicence) {
  // AboutText is called with a made-up version to check that it names that version and both
  // folders.
  const QString text = AboutText("1.2.3", settings, sync);
  for (const QString& part : {QString("Brindle-Sync"), QString("1.2.3"),
                              QString::fromStdString(settings.string()),
                              QString::fromStdString(sync.string()), QString("MIT licence"),
                              QString("Copyright (c) 2026 The Brindle-Sync developers")})
    EXPECT_TRUE(text.contains(part)) << part.toStdString();

  window.show();
  QTest::mouseClick(window.btnAbout, Qt::LeftButton);
  auto* box = window.findChild<QMessageBox*>("AboutBox");
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isVisible());
  // The box opened by the button shows the build's own version.
  EXPECT_EQ(box->text(), AboutText(BRINDLESYNC_VERSION, settings, sync));
  EXPECT_TRUE(box->text().contains(BRINDLESYNC_VERSION));
  // The full licence is the LICENSE file of the tree, word for word.
  EXPECT_EQ(box->detailedText().toStdString(),
            ReadFile(fs::path(BRINDLESYNC_SOURCE_DIR) / "LICENSE"));
  // A second click brings the same box forward rather than opening another.
  QTest::mouseClick(window.btnAbout, Qt::LeftButton);
  EXPECT_EQ(window.findChildren<QMessageBox*>("AboutBox").size(), 1);
  box->close();
}

TEST_F(ActivityWindowTest, EveryControlHasAnObjectNameAndAnAccessibleName) {
  // Fill every list so that the values' names are checked too.
  window.SetRecentChanges({{1, ChangeKind::Downloaded, "a"}});
  window.SetNotSynced({{".x", "hidden"}});
  window.show();
  QTest::mouseClick(window.btnAbout, Qt::LeftButton);
  QStringList seen;
  // Every child widget is visited, including those inside the tab pages.
  for (QWidget* w : window.findChildren<QWidget*>()) {
    // Parts that Qt makes inside a control (scroll bars, headers, the tab bar) are the
    // control's own.
    if (w->objectName().startsWith("qt_") || qobject_cast<QHeaderView*>(w) ||
        w->parentWidget()->objectName().startsWith("qt_"))
      continue;
    if (w->window() != &window) continue;  // the About box is checked by its own name below
    // Only buttons, labels, item views and tab widgets count as controls; other widgets, such as
    // page containers, are skipped.
    const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLabel*>(w) ||
                         qobject_cast<QAbstractItemView*>(w) || qobject_cast<QTabWidget*>(w);
    if (!control) continue;
    seen << w->objectName();
    EXPECT_FALSE(w->objectName().isEmpty()) << w->metaObject()->className();
    EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
  }
  // The walk reached the controls inside the tab pages too.
  for (const char* name : {"stSyncFolder", "lvChanges", "lvNotSynced", "lvTrash", "btnRestore",
                           "stTrashMessage", "cbAutostart", "btnAbout"})
    EXPECT_TRUE(seen.contains(name)) << name;
  // The About box is a window of its own, so its accessible name is checked here instead of in the
  // walk.
  EXPECT_FALSE(window.aboutBox->accessibleName().isEmpty());
}

}  // namespace
}  // namespace bsync::test
