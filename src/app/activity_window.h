// The activity window: whether the user's files are synced and what happened to them. It shows
// the account, the sync folder, the last successful run, the next run and the last failure; the
// recent changes; the files the runs leave out (not backed up); the trash with a way back; the
// per-user autostart choice; and the About box.
//
// A thin view: the shell hands it values through the setters and it never looks at the run or
// the network. Only the trash and the autostart entry are read and changed from here, both
// local files.
//
// Thread contract: main thread only (a widget). The shell hands run results over before calling
// a setter; nothing here is shared with the run's thread.
#pragma once

#include <QCheckBox>
#include <QDateTime>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QTabWidget>
#include <QTreeWidget>
#include <QUrl>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sync/activity_log.h"

namespace bsync {

// Opens a folder (a file: URL) in the desktop's file manager; false when nothing could open it.
using UrlOpener = std::function<bool(const QUrl&)>;

// The program's name, version, folders and licence, as the About box shows them.
QString AboutText(const QString& version, const std::filesystem::path& settingsDir,
                  const std::filesystem::path& syncDir);

enum class NextRunState {
  NotScheduled,  // nobody is signed in
  Scheduled,     // the countdown runs: "in N minutes"
  Paused,        // the countdown is held (no network, a question open, ...)
  Running,       // a run is active now
};

class ActivityWindow : public QWidget {
  Q_OBJECT
 public:
  // opener: how the sync folder link is opened; QDesktopServices::openUrl when empty.
  explicit ActivityWindow(UrlOpener opener = {}, QWidget* parent = nullptr);

  // The FTP account: "user@host"; "not signed in" when the user is empty.
  void SetAccount(const QString& ftpUser, const QString& ftpHost);
  void SetSyncFolder(const std::filesystem::path& folder);
  // The folder whose trash the window lists (and the About box names).
  void SetSettingsFolder(const std::filesystem::path& folder);
  // The end of the last run that finished normally; nullopt: none yet.
  void SetLastSuccess(const std::optional<QDateTime>& when);
  // minutes counts only for Scheduled. Restore is held while a run is active, since the run
  // moves files into the trash and prunes it.
  void SetNextRun(NextRunState state, int minutes = 0);
  // Cause and next step of the last failure ("14:32: login refused — check ..."); empty: none.
  void SetLastFailure(const QString& text);
  // Shown newest first, whatever order they come in.
  void SetRecentChanges(std::vector<ActivityEvent> events);
  // (path, reason) pairs as the run reports them left out, UTF-8, the path with "/".
  void SetNotSynced(const std::vector<std::pair<std::string, std::string>>& items);
  // Lists the trash of the settings folder again; also done whenever the window is shown.
  void RefreshTrash();

  // Restores the selected trash item into the sync folder (the "Restore" button).
  void RestoreSelected();
  // Shows the About box (the "About" button); one box at a time.
  void ShowAbout();

  QLabel* stAccount;
  QLabel* stSyncFolder;  // a link that opens the folder
  QLabel* stLastSuccess;
  QLabel* stNextRun;
  QLabel* stLastFailure;
  QTabWidget* tabActivity;
  QTreeWidget* lvChanges;   // time, kind, path
  QLabel* stNotSyncedNote;  // these are not backed up
  QTreeWidget* lvNotSynced; // path, reason
  QTreeWidget* lvTrash;     // day, path; the trash item in Qt::UserRole of column 0
  QPushButton* btnRestore;
  QLabel* stTrashMessage;   // the outcome of the last restore
  QCheckBox* cbAutostart;
  QLabel* stAutostartMessage;  // why the autostart entry could not be changed
  QPushButton* btnAbout;
  QPointer<QMessageBox> aboutBox;  // the open About box, if any

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void AutostartToggled(bool enabled);
  void UpdateRestoreEnabled();

  UrlOpener opener_;
  std::filesystem::path syncDir_;
  std::filesystem::path settingsDir_;
  bool runActive_ = false;
};

}  // namespace bsync
