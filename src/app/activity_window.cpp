/*
 * Builds the activity window and fills it with the values the shell passes to the setters. The
 * constructor lays out a form of value labels, three tabs (recent changes, not synced, trash) and
 * a bottom row with the autostart box and the About button. It then calls every setter with an
 * empty value, so each label starts with its placeholder text. The sync folder, the settings
 * folder and whether a run is active are kept in members, because the trash list, the Restore
 * button and the About box all read them. SetSyncFolder, SetNextRun and RefreshTrash therefore
 * each end by deciding again whether Restore may be pressed. The trash is read from disk at
 * construction, on each show, when the settings folder changes and after each restore. The
 * autostart entry is read at construction and on each show, and is written when the box is
 * clicked.
 */
#include "app/activity_window.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <string_view>
#include <system_error>

#include "app/app_icons.h"
#include "app/autostart.h"
#include "sync/trash.h"

namespace bsync {
namespace fs = std::filesystem;

namespace {

// Local time to the minute, shared by the last-sync value and the change list.
constexpr char kTimeFormat[] = "yyyy-MM-dd HH:mm";
// The accessible names of the message lines.
const QString kRestoreCaption = QStringLiteral("Restore");
const QString kAutostartCaption = QStringLiteral("Autostart");

QString FromPath(const fs::path& path) { return QString::fromStdString(path.string()); }

QString FolderText(const fs::path& path) {
  // Used by the About text for both folders, so an unset folder reads "not set" instead of an
  // empty line.
  return path.empty() ? QStringLiteral("not set") : FromPath(path);
}

// Sets a value label's text; its accessible name carries the caption with the value, so that a
// screen reader says what the value is.
void ShowValue(QLabel* label, const QString& caption, const QString& text) {
  label->setText(text);
  // An empty value leaves only the caption as accessible name, with no trailing ": ". For example,
  // caption "Account" with text "user@host" gives "Account: user@host".
  label->setAccessibleName(text.isEmpty() ? caption : caption + ": " + text);
}

// The object name lets the widget be looked up by name. The accessible name starts as the caption,
// and ShowValue may replace it later.
QLabel* NamedLabel(const char* name, const QString& caption, QWidget* parent) {
  auto* label = new QLabel(caption, parent);
  label->setObjectName(name);
  label->setAccessibleName(caption);
  return label;
}

// A value label with its caption in the form.
QLabel* ValueRow(QFormLayout* form, const char* name, const QString& caption, QWidget* parent) {
  auto* value = NamedLabel(name, caption, parent);
  // Selectable, so the user can copy a value such as a failure text.
  value->setTextInteractionFlags(Qt::TextSelectableByMouse);
  value->setWordWrap(true);
  // The caption label is named after its value label, for example "stAccountCaption", and is made
  // the value label's buddy, which links the two.
  auto* captionLabel =
      NamedLabel((QByteArray(name) + "Caption").constData(), caption + ":", parent);
  captionLabel->setBuddy(value);
  form->addRow(captionLabel, value);
  return value;
}

// A flat list with no tree decoration. Uniform row heights spare the view from measuring each row.
// Single selection matches Restore, which acts on one current item.
QTreeWidget* Table(const char* name, const QString& accessibleName, const QStringList& headers,
                   QWidget* parent) {
  auto* tree = new QTreeWidget(parent);
  tree->setObjectName(name);
  tree->setAccessibleName(accessibleName);
  tree->setHeaderLabels(headers);
  tree->setRootIsDecorated(false);
  tree->setUniformRowHeights(true);
  tree->setAlternatingRowColors(true);
  tree->setSelectionMode(QAbstractItemView::SingleSelection);
  return tree;
}

QWidget* Page(const char* name, const QString& accessibleName, QWidget* parent) {
  auto* page = new QWidget(parent);
  page->setObjectName(name);
  page->setAccessibleName(accessibleName);
  return page;
}

QString CountedTitle(const QString& title, int count) {
  // For example, ("Trash", 3) gives "Trash (3)", and ("Trash", 0) gives plain "Trash".
  return count > 0 ? QStringLiteral("%1 (%2)").arg(title).arg(count) : title;
}

// Change paths are list texts; one that still carries "\" between its names is shown with "/".
// (A name holding "\" itself never reaches the server, so nothing real is changed.)
QString ChangePath(const std::string& path) {
  QString text = QString::fromStdString(path);
  text.replace(QLatin1Char('\\'), QLatin1Char('/'));
  return text;
}

// The full licence, compiled in from the LICENSE file of the source tree.
QString LicenceText() {
  QFile file(QStringLiteral(":/LICENSE"));
  // If the resource cannot be opened, the result is empty and the About box gets empty detailed
  // text.
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace

QString AboutText(const QString& version, const fs::path& settingsDir, const fs::path& syncDir) {
  return QStringLiteral(
             "Brindle-Sync\n"
             "Version %1\n"
             "Keeps a folder in two-way sync with an FTP account.\n"
             "\n"
             "Settings folder: %2\n"
             "Sync folder: %3\n"
             "\n"
             "MIT licence\n"
             "Copyright (c) 2026 The Brindle-Sync developers\n"
             "Free to use, copy, change, merge, publish and pass on, also for sale, as long as "
             "the copyright and this permission notice go with every copy. It comes as is, "
             "without warranty of any kind.")
      .arg(version, FolderText(settingsDir), FolderText(syncDir));
}

ActivityWindow::ActivityWindow(UrlOpener opener, QWidget* parent)
    : QWidget(parent, Qt::Window), opener_(std::move(opener)) {
  // An empty opener is replaced here, so the folder link always has something to call. A caller
  // may pass its own opener instead.
  if (!opener_) opener_ = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  setObjectName("ActivityWindow");
  setWindowTitle(QStringLiteral("Brindle-Sync activity"));
  setAccessibleName(windowTitle());
  setWindowIcon(AppIcon());
  setMinimumSize(480, 400);
  resize(640, 480);

  auto* form = new QFormLayout;
  // Lets the value labels take the full width and wrap long texts.
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  stAccount = ValueRow(form, "stAccount", QStringLiteral("Account"), this);
  stSyncFolder = ValueRow(form, "stSyncFolder", QStringLiteral("Sync folder"), this);
  // The folder value is HTML holding one link. These flags replace the selectable flag ValueRow
  // set, so the link can be reached by mouse and keyboard.
  stSyncFolder->setTextFormat(Qt::RichText);
  stSyncFolder->setTextInteractionFlags(Qt::LinksAccessibleByMouse |
                                        Qt::LinksAccessibleByKeyboard);
  // The link is the file URL that SetSyncFolder builds. The opener's result is not looked at.
  connect(stSyncFolder, &QLabel::linkActivated, this,
          [this](const QString& link) { opener_(QUrl(link)); });
  stLastSuccess = ValueRow(form, "stLastSuccess", QStringLiteral("Last sync"), this);
  stNextRun = ValueRow(form, "stNextRun", QStringLiteral("Next sync"), this);
  stLastFailure = ValueRow(form, "stLastFailure", QStringLiteral("Last failure"), this);

  tabActivity = new QTabWidget(this);
  tabActivity->setObjectName("tabActivity");
  tabActivity->setAccessibleName(QStringLiteral("Activity"));

  // Each table must stay a direct child of its page: SetNotSynced and RefreshTrash find the tab to
  // retitle through the table's parentWidget.
  QWidget* changesPage = Page("pgChanges", QStringLiteral("Recent changes"), tabActivity);
  lvChanges = Table("lvChanges", QStringLiteral("Recent changes"),
                    {QStringLiteral("Time"), QStringLiteral("Change"), QStringLiteral("File")},
                    changesPage);
  auto* changesLayout = new QVBoxLayout(changesPage);
  changesLayout->addWidget(lvChanges);
  tabActivity->addTab(changesPage, QStringLiteral("Recent changes"));

  QWidget* notSyncedPage = Page("pgNotSynced", QStringLiteral("Not synced"), tabActivity);
  stNotSyncedNote = NamedLabel("stNotSyncedNote", QString(), notSyncedPage);
  stNotSyncedNote->setWordWrap(true);
  lvNotSynced = Table("lvNotSynced", QStringLiteral("Files not synced"),
                      {QStringLiteral("File"), QStringLiteral("Why")}, notSyncedPage);
  auto* notSyncedLayout = new QVBoxLayout(notSyncedPage);
  notSyncedLayout->addWidget(stNotSyncedNote);
  notSyncedLayout->addWidget(lvNotSynced);
  tabActivity->addTab(notSyncedPage, QStringLiteral("Not synced"));

  QWidget* trashPage = Page("pgTrash", QStringLiteral("Trash"), tabActivity);
  const QString trashNoteText = QStringLiteral("Files a sync deleted or replaced here, kept for "
                                               "%1 days.")
                                    .arg(kTrashKeepDays);
  auto* trashNote = NamedLabel("stTrashNote", trashNoteText, trashPage);
  trashNote->setWordWrap(true);
  lvTrash = Table("lvTrash", QStringLiteral("Trash"),
                  {QStringLiteral("Day"), QStringLiteral("File")}, trashPage);
  // A change of selection decides again whether Restore may be pressed.
  connect(lvTrash, &QTreeWidget::itemSelectionChanged, this,
          &ActivityWindow::UpdateRestoreEnabled);
  btnRestore = new QPushButton(QStringLiteral("Restore"), trashPage);
  btnRestore->setObjectName("btnRestore");
  btnRestore->setAccessibleName(QStringLiteral("Restore the selected file"));
  connect(btnRestore, &QPushButton::clicked, this, &ActivityWindow::RestoreSelected);
  stTrashMessage = NamedLabel("stTrashMessage", QString(), trashPage);
  stTrashMessage->setWordWrap(true);
  // An empty message still gives the label the accessible name "Restore".
  ShowValue(stTrashMessage, kRestoreCaption, QString());
  auto* restoreRow = new QHBoxLayout;
  restoreRow->addWidget(btnRestore);
  restoreRow->addWidget(stTrashMessage, 1);
  auto* trashLayout = new QVBoxLayout(trashPage);
  trashLayout->addWidget(trashNote);
  trashLayout->addWidget(lvTrash);
  trashLayout->addLayout(restoreRow);
  tabActivity->addTab(trashPage, QStringLiteral("Trash"));

  cbAutostart = new QCheckBox(QStringLiteral("Start Brindle-Sync at login"), this);
  cbAutostart->setObjectName("cbAutostart");
  cbAutostart->setAccessibleName(cbAutostart->text());
  // clicked fires only on user clicks, not on setChecked. The checks made at start-up, on show and
  // when a failed change is reverted therefore never call AutostartToggled.
  connect(cbAutostart, &QCheckBox::clicked, this, &ActivityWindow::AutostartToggled);
  stAutostartMessage = NamedLabel("stAutostartMessage", QString(), this);
  stAutostartMessage->setWordWrap(true);
  ShowValue(stAutostartMessage, kAutostartCaption, QString());
  btnAbout = new QPushButton(QStringLiteral("About"), this);
  btnAbout->setObjectName("btnAbout");
  btnAbout->setAccessibleName(QStringLiteral("About Brindle-Sync"));
  connect(btnAbout, &QPushButton::clicked, this, &ActivityWindow::ShowAbout);
  auto* bottomRow = new QHBoxLayout;
  bottomRow->addWidget(cbAutostart);
  bottomRow->addWidget(stAutostartMessage, 1);
  bottomRow->addWidget(btnAbout);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  // The stretch of 1 gives all spare height to the tabs.
  layout->addWidget(tabActivity, 1);
  layout->addLayout(bottomRow);

  // These calls must come after the widgets above exist: SetSyncFolder, SetNextRun and
  // RefreshTrash all reach lvTrash and btnRestore through UpdateRestoreEnabled.
  SetAccount({}, {});
  SetSyncFolder({});
  SetLastSuccess(std::nullopt);
  SetNextRun(NextRunState::NotScheduled);
  SetLastFailure({});
  SetRecentChanges({});
  SetNotSynced({});
  // The settings folder is still empty here, so the trash list starts empty and its tab reads
  // "Trash".
  RefreshTrash();
  {
    // The blocker keeps reading the current autostart state from counting as a user change.
    const QSignalBlocker quiet(cbAutostart);
    cbAutostart->setChecked(IsAutostartEnabled());
  }
}

void ActivityWindow::SetAccount(const QString& ftpUser, const QString& ftpHost) {
  // For example, "user" and "host" give "user@host". An empty host with a user gives "user@".
  ShowValue(stAccount, QStringLiteral("Account"),
            ftpUser.isEmpty() ? QStringLiteral("not signed in") : ftpUser + "@" + ftpHost);
}

void ActivityWindow::SetSyncFolder(const fs::path& folder) {
  // Stored before anything is shown: restoring and the About box read it later.
  syncDir_ = folder;
  if (folder.empty()) {
    ShowValue(stSyncFolder, QStringLiteral("Sync folder"), QStringLiteral("not set"));
  } else {
    // The URL is fully percent-encoded (a space becomes %20) and then HTML-escaped, so quotes or
    // "&" in the path cannot break the href attribute.
    const QString href = QUrl::fromLocalFile(FromPath(folder)).toString(QUrl::FullyEncoded);
    // Below the home folder it reads as the user knows it: "~/brindlesync".
    QString shown = FromPath(folder);
    const QString home = QDir::homePath();
    // With home "/home/u", "/home/u/brindlesync" shows as "~/brindlesync". The "/" after home
    // keeps "/home/u2/x" from matching. A home of "/" is left alone.
    if (home != "/" && shown.startsWith(home + "/")) shown = "~" + shown.mid(home.size());
    stSyncFolder->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                              .arg(href.toHtmlEscaped(), shown.toHtmlEscaped()));
    // ShowValue is not used here since the text is HTML. The tooltip and the accessible name carry
    // the full, unabbreviated path instead.
    stSyncFolder->setToolTip(FromPath(folder));
    stSyncFolder->setAccessibleName(QStringLiteral("Sync folder: ") + FromPath(folder));
  }
  // An empty sync folder must disable Restore.
  UpdateRestoreEnabled();
}

void ActivityWindow::SetSettingsFolder(const fs::path& folder) {
  settingsDir_ = folder;
  RefreshTrash();
}

void ActivityWindow::SetLastSuccess(const std::optional<QDateTime>& when) {
  ShowValue(stLastSuccess, QStringLiteral("Last sync"),
            when ? when->toLocalTime().toString(kTimeFormat) : QStringLiteral("none yet"));
}

void ActivityWindow::SetNextRun(NextRunState state, int minutes) {
  QString text;
  switch (state) {
    case NextRunState::NotScheduled: text = QStringLiteral("not scheduled"); break;
    case NextRunState::Scheduled:
      // Only 1 gets the singular. A negative count is shown as 0, so -3 gives "in 0 minutes".
      text = minutes == 1 ? QStringLiteral("in 1 minute")
                          : QStringLiteral("in %1 minutes").arg(std::max(minutes, 0));
      break;
    case NextRunState::Paused: text = QStringLiteral("paused"); break;
    case NextRunState::Running: text = QStringLiteral("running now"); break;
  }
  ShowValue(stNextRun, QStringLiteral("Next sync"), text);
  // Any state but Running clears the flag, so pausing or ending a run enables Restore again.
  runActive_ = state == NextRunState::Running;
  UpdateRestoreEnabled();
}

void ActivityWindow::SetLastFailure(const QString& text) {
  ShowValue(stLastFailure, QStringLiteral("Last failure"),
            text.isEmpty() ? QStringLiteral("none") : text);
}

// The events are taken by value, so sorting them leaves the caller's vector as it was.
void ActivityWindow::SetRecentChanges(std::vector<ActivityEvent> events) {
  // Stable: events of one second keep the order they came in.
  std::stable_sort(events.begin(), events.end(),
                   [](const ActivityEvent& a, const ActivityEvent& b) { return a.when > b.when; });
  // All rows are built first and then swapped in at once.
  QList<QTreeWidgetItem*> rows;
  rows.reserve(static_cast<qsizetype>(events.size()));
  for (const auto& e : events) {
    // when is in seconds since the epoch and is shown in local time. The kind column comes from
    // to_string of the event's kind.
    rows.append(new QTreeWidgetItem(QStringList{
        QDateTime::fromSecsSinceEpoch(e.when).toLocalTime().toString(kTimeFormat),
        QString::fromStdString(to_string(e.kind)), ChangePath(e.path)}));
  }
  // clear deletes the old items, and the tree takes ownership of the new ones.
  lvChanges->clear();
  lvChanges->addTopLevelItems(rows);
  lvChanges->resizeColumnToContents(0);
  lvChanges->resizeColumnToContents(1);
}

void ActivityWindow::SetNotSynced(const std::vector<std::pair<std::string, std::string>>& items) {
  QList<QTreeWidgetItem*> rows;
  rows.reserve(static_cast<qsizetype>(items.size()));
  for (const auto& [path, reason] : items)
    rows.append(new QTreeWidgetItem(
        QStringList{QString::fromStdString(path), QString::fromStdString(reason)}));
  lvNotSynced->clear();
  lvNotSynced->addTopLevelItems(rows);
  lvNotSynced->resizeColumnToContents(0);
  const int count = static_cast<int>(items.size());
  const QString note =
      count == 0 ? QStringLiteral("The last sync left no file out.")
                 : QStringLiteral("These files and folders are NOT backed up: they stay on this "
                                  "computer only. The reason is beside each.");
  ShowValue(stNotSyncedNote, QStringLiteral("Not synced"), note);
  // The page's tab is retitled with the count, so two items give "Not synced (2)".
  const int page = tabActivity->indexOf(lvNotSynced->parentWidget());
  tabActivity->setTabText(page, CountedTitle(QStringLiteral("Not synced"), count));
}

void ActivityWindow::RefreshTrash() {
  std::vector<std::string> items;
  // With no settings folder set, no trash is listed.
  if (!settingsDir_.empty()) items = Trash(settingsDir_).List();
  // Newest day first, within a day by path; a day's further folders ("2026-12-11 2") count as
  // that day.
  const auto day = [](const std::string& item) { return std::string_view(item).substr(0, 10); };
  // The part after the first "/" (the path within the day folder), or empty when there is none.
  const auto rel = [](const std::string& item) {
    const auto slash = item.find('/');
    return slash == std::string::npos ? std::string_view()
                                      : std::string_view(item).substr(slash + 1);
  };
  // Day descending, then path ascending. The whole item breaks ties, so two day folders holding
  // the same path still get a fixed order.
  std::sort(items.begin(), items.end(), [&](const std::string& a, const std::string& b) {
    if (day(a) != day(b)) return day(a) > day(b);
    if (rel(a) != rel(b)) return rel(a) < rel(b);
    return a < b;
  });
  QList<QTreeWidgetItem*> rows;
  rows.reserve(static_cast<qsizetype>(items.size()));
  for (const auto& item : items) {
    const auto slash = item.find('/');
    if (slash == std::string::npos) continue;  // a stray file beside the day folders
    // The Day column is the item's first 10 characters. The File column is everything after the
    // first "/".
    auto* row = new QTreeWidgetItem(QStringList{QString::fromStdString(item.substr(0, 10)),
                                                QString::fromStdString(item.substr(slash + 1))});
    // The item's own bytes, so that a name that is no valid UTF-8 is still found again.
    row->setData(0, Qt::UserRole, QByteArray::fromStdString(item));
    rows.append(row);
  }
  lvTrash->clear();
  lvTrash->addTopLevelItems(rows);
  lvTrash->resizeColumnToContents(0);
  const int page = tabActivity->indexOf(lvTrash->parentWidget());
  // The count is taken from the rows, so stray files left out above are not counted.
  tabActivity->setTabText(page,
                          CountedTitle(QStringLiteral("Trash"), static_cast<int>(rows.size())));
  // Every refresh clears the last restore message. This is why RestoreSelected writes its message
  // only after its own refresh.
  ShowValue(stTrashMessage, kRestoreCaption, QString());
  // Clearing the list drops the selection, so Restore is disabled until a new pick.
  UpdateRestoreEnabled();
}

void ActivityWindow::RestoreSelected() {
  const QTreeWidgetItem* selected = lvTrash->currentItem();
  // The same conditions as the button's enabled state, checked again because the method is public
  // and may be called without the button.
  if (!selected || !selected->isSelected() || runActive_) return;
  // The stored bytes are used, not the shown text, which may have lost bytes that are not valid
  // UTF-8.
  const std::string item = selected->data(0, Qt::UserRole).toByteArray().toStdString();
  const QString path = selected->text(1);
  QString message;
  std::error_code ec;
  // The error_code form does not throw. An empty path or an access error also counts as no folder.
  if (!fs::is_directory(syncDir_, ec)) {
    // Made here, the folder would look known to the next run, which would then take every file
    // missing from it for deleted by the user.
    message = QStringLiteral("Could not be restored: the sync folder does not exist yet; the "
                             "first sync makes it.");
  } else {
    switch (Trash(settingsDir_).Restore(item, syncDir_)) {
      case Trash::RestoreResult::Restored:
        message = QStringLiteral("Restored %1.").arg(path);
        break;
      case Trash::RestoreResult::TargetExists:
        message = QStringLiteral("A file is already there, move it away first: %1").arg(path);
        break;
      case Trash::RestoreResult::NotInTrash:
        message = QStringLiteral("Not in the trash any more: %1").arg(path);
        break;
      case Trash::RestoreResult::Failed:
        message = QStringLiteral("Could not be restored: %1").arg(path);
        break;
    }
  }
  // The refresh comes before the message because the refresh clears it.
  RefreshTrash();
  ShowValue(stTrashMessage, kRestoreCaption, message);
}

void ActivityWindow::ShowAbout() {
  // The QPointer becomes null once the box is deleted on close, and then a new box is made.
  if (aboutBox) {
    aboutBox->raise();
    aboutBox->activateWindow();
    return;
  }
  auto* box = new QMessageBox(this);
  box->setObjectName("AboutBox");
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowTitle(QStringLiteral("About Brindle-Sync"));
  box->setIconPixmap(AppIcon().pixmap(64, 64));
  // Plain text, so "<" or "&" in a folder path shows literally.
  box->setTextFormat(Qt::PlainText);
  box->setText(AboutText(QStringLiteral(BRINDLESYNC_VERSION), settingsDir_, syncDir_));
  box->setDetailedText(LicenceText());
  box->setStandardButtons(QMessageBox::Ok);
  box->setAccessibleName(box->windowTitle());
  aboutBox = box;
  // open returns at once, and the box stays window-modal over this window.
  box->open();
}

void ActivityWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The trash and the autostart entry may change while the window is hidden, so both are read
  // again on each show and any old autostart message is dropped.
  RefreshTrash();
  const QSignalBlocker quiet(cbAutostart);
  cbAutostart->setChecked(IsAutostartEnabled());
  ShowValue(stAutostartMessage, kAutostartCaption, QString());
}

void ActivityWindow::AutostartToggled(bool enabled) {
  std::string error;
  // On success, any old error text is removed.
  if (SetAutostart(enabled, error)) {
    ShowValue(stAutostartMessage, kAutostartCaption, QString());
    return;
  }
  // On failure, the box is put back to the state before the click without signalling again, and
  // the error is shown beside it.
  const QSignalBlocker quiet(cbAutostart);
  cbAutostart->setChecked(!enabled);
  ShowValue(stAutostartMessage, kAutostartCaption,
            QStringLiteral("Could not change the autostart entry: %1")
                .arg(QString::fromStdString(error)));
}

void ActivityWindow::UpdateRestoreEnabled() {
  const QTreeWidgetItem* selected = lvTrash->currentItem();
  // Restore needs a selected item, no active run and a sync folder set.
  btnRestore->setEnabled(selected && selected->isSelected() && !runActive_ &&
                         !syncDir_.empty());
  // Only the running run gets a tooltip, since it is the one cause the user cannot change from
  // here.
  btnRestore->setToolTip(runActive_ ? QStringLiteral("Wait until the running sync has ended.")
                                    : QString());
}

}  // namespace bsync
