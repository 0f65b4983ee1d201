#include "app/main_window.h"

#include <algorithm>

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFont>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <utility>

#include "app/login_fields.h"
#include "platform/paths.h"
#include "platform/private_files.h"
#include "settings/ftp_pins.h"
#include "settings/settings.h"

namespace bsync {
namespace {

constexpr char kProgramTitle[] = "Brindle-Sync";

QLabel* StaticText(QWidget* parent, const char* name, const QString& caption, QRect geometry) {
  auto* label = new QLabel(caption, parent);
  label->setObjectName(name);
  label->setGeometry(geometry);
  return label;
}

}  // namespace

TForm1::TForm1(AppState& state, RunFactory runFactory, bool trayAvailable)
    : QWidget(nullptr),
      state_(state),
      activityLog_(SettingsDirPath()),
      openUrl_([](const QUrl& url) { return QDesktopServices::openUrl(url); }) {
  state_.NoTray = !trayAvailable;
  setObjectName("Form1");
  setWindowTitle(kProgramTitle);
  setWindowIcon(AppIcon());
  // A tool window lives in the tray; without a tray the window must keep a task-bar entry, or a
  // minimised window could never be brought back.
  if (state_.NoTray)
    setWindowFlags(Qt::Window);
  else
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFixedSize(498, 160);

  Panel1 = new QFrame(this);
  Panel1->setObjectName("Panel1");
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
  Panel1->setGeometry(32, 24, 442, 105);
  stMessages = StaticText(Panel1, "stMessages", "No Messages", QRect(160, 16, 272, 17));
  pgStatus = new QProgressBar(Panel1);
  pgStatus->setObjectName("pgStatus");
  pgStatus->setGeometry(160, 64, 256, 20);
  pgStatus->setRange(0, 100);
  pgStatus->setValue(0);

  Button1 = new QPushButton("SYNC NOW", this);
  Button1->setObjectName("Button1");
  Button1->setGeometry(40, 32, 128, 89);
  QFont buttonFont("Arial");
  buttonFont.setPixelSize(16);
  buttonFont.setBold(true);
  Button1->setFont(buttonFont);
  // The text colour is the palette's, so that the caption reads on a dark theme too.
  connect(Button1, &QPushButton::clicked, this, &TForm1::SyncNowClicked);

  StaticText1 = StaticText(this, "StaticText1", "Actions done: ", QRect(32, 136, 136, 17));
  stAD = StaticText(this, "stAD", "0", QRect(168, 136, 305, 17));

  tmSync = new QTimer(this);
  tmSync->setObjectName("tmSync");
  tmSync->setInterval(state_.Intervals.syncMs);
  connect(tmSync, &QTimer::timeout, this, &TForm1::tmSyncTimer);
  tmStart = new QTimer(this);
  tmStart->setObjectName("tmStart");
  tmStart->setInterval(state_.Intervals.startMs);
  connect(tmStart, &QTimer::timeout, this, &TForm1::tmStartTimer);

  pm1 = new QMenu(this);
  pm1->setObjectName("pm1");
  const auto addItem = [this](const char* name, const QString& text) {
    QAction* item = pm1->addAction(text);
    item->setObjectName(name);
    return item;
  };
  miopenfolder = addItem("miopenfolder", "Open Sync Folder");
  misyncnow = addItem("misyncnow", "Sync Now");
  mipause = addItem("mipause", "Pause Syncing");
  miactivity = addItem("miactivity", QString::fromUtf8("Activity\u2026"));
  pm1->addSeparator();
  connect(miopenfolder, &QAction::triggered, this, &TForm1::miopenfolderClick);
  connect(misyncnow, &QAction::triggered, this, &TForm1::SyncNowClicked);
  connect(mipause, &QAction::triggered, this, &TForm1::mipauseClick);
  connect(miactivity, &QAction::triggered, this, &TForm1::miactivityClick);
  connect(pm1, &QMenu::aboutToShow, this, &TForm1::UpdateMenu);
  mishow = pm1->addAction("Show / Hide");
  mishow->setObjectName("mishow");
  milogout = pm1->addAction("Logout");
  milogout->setObjectName("milogout");
  milogout->setVisible(false);
  miclose = pm1->addAction("Exit");
  miclose->setObjectName("miclose");
  connect(mishow, &QAction::triggered, this, &TForm1::mishowClick);
  connect(milogout, &QAction::triggered, this, &TForm1::milogoutClick);
  connect(miclose, &QAction::triggered, this, &TForm1::micloseClick);

  ti1 = new QSystemTrayIcon(StatusIcon(IconState::Idle), this);
  ti1->setObjectName("ti1");
  ti1->setContextMenu(pm1);
  ti1->setToolTip(kProgramTitle);
  connect(ti1, &QSystemTrayIcon::activated, this, &TForm1::ti1Click);
  if (!state_.NoTray) ti1->show();
  notifier_ = new DesktopNotifier(ti1, this);

  // The menu's "Logout" and "Exit" in the free strip above the panel, only without a tray.
  btnLogout = new QPushButton("Logout", this);
  btnLogout->setObjectName("btnLogout");
  btnLogout->setGeometry(322, 1, 74, 21);
  btnLogout->hide();
  connect(btnLogout, &QPushButton::clicked, milogout, &QAction::trigger);
  btnExit = new QPushButton("Exit", this);
  btnExit->setObjectName("btnExit");
  btnExit->setGeometry(400, 1, 74, 21);
  btnExit->setVisible(state_.NoTray);
  connect(btnExit, &QPushButton::clicked, miclose, &QAction::trigger);
  btnActivity = new QPushButton(QString::fromUtf8("Activity\u2026"), this);
  btnActivity->setObjectName("btnActivity");
  btnActivity->setGeometry(32, 1, 90, 21);
  connect(btnActivity, &QPushButton::clicked, miactivity, &QAction::trigger);

  activity_ = std::make_unique<ActivityWindow>(openUrl_);
  activity_->setWindowIcon(AppIcon());
  connect(this, &TForm1::activityChanged, this, &TForm1::RefreshActivity);

  triggers_ = std::make_unique<ChangeTriggers>(state_.Intervals.syncMs);
  connect(triggers_.get(), &ChangeTriggers::runDue, this, &TForm1::OnRunDue);
  connect(triggers_.get(), &ChangeTriggers::watchLimitReached, this,
          [this] { Notify(kWatchLimitText, DesktopNotifier::Urgency::Low); });

  runs_ = std::make_unique<RunController>(std::move(runFactory), state_.Intervals.countRefreshMs);
  connect(runs_.get(), &RunController::statusShown, this, &TForm1::ShowStatus);
  connect(runs_.get(), &RunController::actionsShown, this, &TForm1::ShowActions);
  connect(runs_.get(), &RunController::progressMaxSet, pgStatus, &QProgressBar::setMaximum);
  connect(runs_.get(), &RunController::progressPositionSet, this, &TForm1::SetProgressPosition);
  connect(runs_.get(), &RunController::syncEnabledSet, Button1, &QPushButton::setEnabled);
  connect(runs_.get(), &RunController::finished, this, &TForm1::OnRunFinished);
  connect(runs_.get(), &RunController::changed, this,
          [this](ChangeKind kind, const QString& path) {
            runChanges_.push_back({QDateTime::currentSecsSinceEpoch(), kind, path.toStdString()});
          });
  connect(runs_.get(), &RunController::leftOut, this,
          [this](const QString& path, const QString& reason) {
            runLeftOut_.emplace_back(path.toStdString(), reason.toStdString());
          });

  // Names for screen readers where a control's text does not say what it is.
  stMessages->setAccessibleDescription("Status");
  pgStatus->setAccessibleName("Sync progress");
  stAD->setAccessibleDescription("Actions done");

  exitWait_.setInterval(state_.Intervals.exitPollMs);
  connect(&exitWait_, &QTimer::timeout, this, &TForm1::ContinueExit);

  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());

  FormCreate();
  tmStart->start();
}

TForm1::~TForm1() {
  // FormDestroy.
  if (state_.SyncRunning) runs_->Stop();
  state_.SyncRunning = false;
}

void TForm1::AttachDialogs(AccountDialogs& dialogs) {
  dialogs_ = &dialogs;
  if (!state_.NoTray) return;
  for (QWidget* dialog : {static_cast<QWidget*>(dialogs.frmLogin.get()),
                          static_cast<QWidget*>(dialogs.frmSelectSyncAccount.get()),
                          static_cast<QWidget*>(dialogs.frmRegistration.get())}) {
    // Normal windows, like Form1: a minimised tool window would have no task-bar entry.
    dialog->setWindowFlags((dialog->windowFlags() & ~Qt::WindowType_Mask) | Qt::Window);
    dialog->installEventFilter(this);
  }
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  // Only the user's close box (a spontaneous close); the program's own closes go through.
  if (state_.NoTray && event->type() == QEvent::Close && event->spontaneous()) {
    event->ignore();
    static_cast<QWidget*>(watched)->showMinimized();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TForm1::FormCreate() {
  state_.Login.Api = ApiAddressFrom(LoadServiceSettings(SettingsFilePath(SettingsDirPath())));
  state_.Login.ActivitySphere = 15;
  state_.Login.ClientVersion = 55;
  state_.DirOpsPerSession = 50;
  state_.TransfersPerSession = 30;
  state_.Login.RegWaitMinutes = 5;
  state_.WindowShown = false;
  state_.SyncRunning = false;
  state_.SyncIntervalMinutes = kSyncIntervalMinutes;
  state_.NextSyncMinutes = 1;
  state_.ExitRequested = false;
  ShowStatus(QString::fromStdString(CountdownText(state_.NextSyncMinutes)));
}

void TForm1::tmStartTimer() {
  state_.SettingsDir = SettingsDirPath();
  EnsurePrivateFolder(state_.SettingsDir);
  if (dialogs_) {
    TfrmLogin& login = *dialogs_->frmLogin;
    FormLoginFields fields(login);
    SettingsState loaded;
    try {
      LoadSettings(state_.SettingsDir, fields, loaded);
    } catch (const std::exception&) {
      // An unreadable settings file counts as a missing one; nothing is reported.
    }
    if (!loaded.selectedOrdNo.empty()) state_.Login.SelectedOrdNo = loaded.selectedOrdNo;
    if (!loaded.cuid.empty()) state_.Cuid = loaded.cuid;
    SetPaused(LoadSyncPaused(state_.SettingsDir));
    activityLog_.Load();
    if (login.cbAutoLogin->isChecked() && !state_.AutoLoginArmed) {
      state_.AutoLoginArmed = true;
      state_.Login.AutoLoginSecondsLeft = 10;
      login.stAlog1->setText(QString::fromStdString(AutoLoginText(10)));
      login.stAlog1->setVisible(true);
      login.tmAlog1->start();
    }
  }
  tmStart->stop();
}

void TForm1::tmSyncTimer() {
  // The countdown pauses during a run, while a confirmation box waits for its answer, and while
  // the user has paused syncing.
  if (state_.SyncRunning || asking_ || paused_) return;
  const int minutes = --state_.NextSyncMinutes;
  ShowStatus(QString::fromStdString(CountdownText(minutes)));
  if (minutes <= 0)
    Button1Click();
  else
    RefreshActivity();
}

void TForm1::Button1Click() {
  // At most one run; none while the program is ending.
  if (state_.SyncRunning || exitWait_.isActive() || exitDone_) return;
  if (state_.SyncDir.empty()) state_.SyncDir = SyncDirPath();
  RunConfig c = MakeRunConfig();
  c.confirmedMassDeletion = std::exchange(confirmedDeletion_, std::nullopt);
  // Set here, not only by the run, so that no second click or tick can start a second run
  // before the run's thread has begun.
  state_.SyncRunning = true;
  state_.ActionsDone = 0;
  runChanges_.clear();
  runLeftOut_.clear();
  triggers_->RunStarted();  // ends a look at the server first
  if (!runs_->Start(c)) {
    state_.SyncRunning = false;
    triggers_->RunEnded();
    return;
  }
  UpdateIcon();
  RefreshActivity();
}

void TForm1::OnRunDue() {
  // The change triggers never fire while paused; a question that is open or a sign-out waits.
  if (!state_.LoggedIn || paused_ || asking_) return;
  Button1Click();
}

RunConfig TForm1::MakeRunConfig() const {
  RunConfig c;
  c.settingsDir = SettingsDir();
  c.syncDir = SyncDir();
  c.programDir = state_.ProgramDir.empty() ? ExecutableDir() : state_.ProgramDir;
  c.ftpHost = state_.FtpHost;
  // The settings file's "ftp_port" replaces the port of every sync account (test set-ups).
  const ServiceSettings service = LoadServiceSettings(SettingsFilePath(c.settingsDir));
  c.ftpPort = service.ftpPort ? std::to_string(*service.ftpPort) : state_.FtpPort;
  c.transferSessions = service.transferSessions;
  c.requireTls = service.requireTls;
  c.ftpUser = state_.FtpUser;
  c.ftpPassword = state_.FtpPassword;
  c.cuid = state_.Cuid;
  c.clientVersion = state_.Login.ClientVersion;
  c.dirOpsPerSession = state_.DirOpsPerSession;
  c.transfersPerSession = state_.TransfersPerSession;
  c.syncIntervalMinutes = state_.SyncIntervalMinutes;
  return c;
}

void TForm1::mishowClick() {
  if (!dialogs_) return;
  TfrmLogin& login = *dialogs_->frmLogin;
  TfrmSelectSyncAccount& select = *dialogs_->frmSelectSyncAccount;
  // Open but covered by other windows (none of the program's was active, now or when the menu
  // opened): bring them up instead of hiding them.
  const std::vector<QWidget*> open = OpenWindows();
  const bool wasActive = QApplication::activeWindow() || activeAtMenuOpen_;
  activeAtMenuOpen_ = nullptr;
  if (state_.WindowShown && !open.empty() && !wasActive) {
    for (QWidget* w : open) ShowWindowNow(w);
    return;
  }
  if (!state_.WindowShown) {
    state_.WindowShown = true;
    if (state_.LoggedIn) {
      ShowWindowNow(this);
    } else if (!state_.SelectWasVisible) {
      show();
      hide();
      ShowWindowNow(&login);
    } else {
      show();
      hide();
      login.show();
      login.hide();
      ShowWindowNow(&select);
    }
  } else {
    state_.WindowShown = false;
    state_.SelectWasVisible = false;
    login.hide();
    if (select.isVisible()) state_.SelectWasVisible = true;
    select.hide();
    dialogs_->frmRegistration->close();
    hide();
  }
}

void TForm1::milogoutClick() {
  SetLogoutVisible(false);
  SaveSettings();
  if (state_.SyncRunning) runs_->Stop();
  pgStatus->reset();
  pgStatus->setMaximum(1);
  state_.NextSyncMinutes = 1;
  Button1->setEnabled(true);
  ShowStatus(QString::fromStdString(CountdownText(1)));
  tmSync->stop();
  triggers_->Stop();
  state_.SyncRunning = false;
  UpdateIcon();
  state_.ActionsDone = 0;
  stAD->setText("0");
  state_.LoggedIn = false;
  state_.SelectWasVisible = false;
  state_.FtpHost.clear();
  state_.FtpUser.clear();
  state_.FtpPassword.clear();
  state_.FtpPort.clear();
  state_.LoggedOut = true;
  if (dialogs_) {
    TfrmLogin& login = *dialogs_->frmLogin;
    login.tmAlog1->stop();
    state_.Login.AutoLoginSecondsLeft = 10;
    login.stAlog1->setText(QString::fromStdString(AutoLoginText(10)));
    login.stAlog1->hide();
    TfrmSelectSyncAccount& select = *dialogs_->frmSelectSyncAccount;
    state_.SelectSecondsLeft = 10;
    select.stAlog2->setText(QString::fromStdString(AutoLoginText(10)));
    select.stAlog2->hide();
    select.tmalog2->stop();
  }
  state_.WindowShown = false;
  mishowClick();
  emit activityChanged();
}

void TForm1::micloseClick() {
  state_.ExitRequested = true;
  close();
}

void TForm1::closeEvent(QCloseEvent* event) {
  // FormClose.
  if (exitDone_) {
    event->accept();
    return;
  }
  event->ignore();
  if (!state_.ExitRequested) {
    // The close box, or a dialog closing the main window: the program stays.
    if (state_.NoTray) {
      if (isVisible())
        showMinimized();
      else
        state_.WindowShown = false;
      return;
    }
    hide();
    state_.WindowShown = false;
    return;
  }
  if (exitWait_.isActive()) return;  // Exit is already waiting for the run
  SaveSettings();
  if (state_.SyncRunning && runs_->LockHeld()) {
    // Stopping now would leave the server lock taken for a minute: give the run up to the
    // wait's length to finish or release it, with the window alive meanwhile.
    exitClock_.start();
    exitWait_.start();
    return;
  }
  FinishExit();
}

void TForm1::ContinueExit() {
  const bool over = !state_.SyncRunning || !runs_->LockHeld() ||
                    exitClock_.elapsed() >= state_.Intervals.exitLockWaitMs;
  if (!over) return;
  exitWait_.stop();
  FinishExit();
}

void TForm1::FinishExit() {
  if (state_.SyncRunning) runs_->Stop();
  tmSync->stop();
  triggers_->Stop();
  state_.SyncRunning = false;
  exitDone_ = true;
  activity_->close();
  close();
  ti1->hide();
  emit programEnd();
}

void TForm1::ShowStatus(const QString& text) {
  stMessages->setText(text);
  status_ = text.toStdString();
  UpdateToolTip();
}

QString TForm1::LastFailureText() const {
  if (!lastFailure_) return {};
  return "Last sync failed at " + lastFailure_->when.toString("HH:mm") + ": " +
         QString::fromStdString(AdviceText(lastFailure_->advice));
}

void TForm1::UpdateToolTip() {
  // The status line between runs is the countdown; what went wrong stays below it until a run
  // succeeds.
  QString tip = QString(kProgramTitle) + "\n" + QString::fromStdString(status_);
  if (paused_) tip += "\nSyncing paused";
  if (lastFailure_) tip += "\n" + LastFailureText();
  ti1->setToolTip(tip);
}

void TForm1::ShowActions(int count) {
  state_.ActionsDone = count;
  stAD->setText(QString::number(count));
}

void TForm1::SetProgressPosition(int position) {
  // Below the minimum means "empty", which QProgressBar shows only after reset().
  if (position < pgStatus->minimum())
    pgStatus->reset();
  else
    pgStatus->setValue(position);
}

void TForm1::NotifyRunEnd(const RunEnd& end) {
  const bool failed = end.outcome == RunOutcome::Aborted || end.outcome == RunOutcome::Failed;
  if (failed) {
    // One notification per fault, not one per run while it lasts.
    if (end.message != lastFault_) {
      lastFault_ = end.message;
      Notify("Sync failed: " + QString::fromStdString(AdviceText(end.advice)),
             DesktopNotifier::Urgency::Normal, "failure");
    }
  } else if (end.outcome == RunOutcome::Finished && !lastFault_.empty()) {
    lastFault_.clear();
    // Replaces the failure's notification where the service still shows it.
    Notify("Syncing works again.", DesktopNotifier::Urgency::Low, "failure");
  }
  // The conflict copies of this run: the first by name and how many there are.
  const auto copy = std::find_if(runChanges_.begin(), runChanges_.end(), [](const auto& e) {
    return e.kind == ChangeKind::ConflictCopy;
  });
  if (copy != runChanges_.end()) {
    const auto count = std::count_if(runChanges_.begin(), runChanges_.end(), [](const auto& e) {
      return e.kind == ChangeKind::ConflictCopy;
    });
    QString text = "A file changed on two computers; both versions are kept: " +
                   QString::fromStdString(copy->path);
    if (count > 1) text += QString(" and %1 more conflict copies").arg(count - 1);
    Notify(text);
  }
  // A server without TLS: the password went out in clear. The user hears it once per account.
  if (end.plainLogin && plainLoginNotified_.insert(state_.FtpUser + "@" + state_.FtpHost).second)
    Notify(QString::fromStdString(
        "The FTP server " + state_.FtpHost + " offers no encryption: the password of " +
        state_.FtpUser +
        " went over the network in clear. Set require_tls=1 in [service] to refuse such logins."));
}

void TForm1::Notify(const QString& message, DesktopNotifier::Urgency urgency,
                    const QString& topic) {
  notifier_->Notify(kProgramTitle, message, urgency, topic);
  emit notified(message);
}

void TForm1::OnRunFinished(const RunEnd& end) {
  state_.SyncRunning = false;
  triggers_->RunEnded();
  state_.NextSyncMinutes = end.nextSyncMinutes;
  if (!end.cuid.empty()) state_.Cuid = end.cuid;
  Button1->setEnabled(true);
  const bool failed = end.outcome == RunOutcome::Aborted || end.outcome == RunOutcome::Failed;
  NotifyRunEnd(end);
  const QDateTime now = QDateTime::currentDateTime();
  if (failed)
    lastFailure_ = Failure{now, end.message, end.advice};
  else if (end.outcome == RunOutcome::Finished) {
    lastFailure_.reset();
    lastSuccess_ = now;
  }
  // The record of changes outlives the program; the paths left out are the last scan's.
  if (!runChanges_.empty()) activityLog_.Append(runChanges_);
  if (end.outcome == RunOutcome::Finished || !runLeftOut_.empty()) notSynced_ = runLeftOut_;
  runChanges_.clear();
  runLeftOut_.clear();
  if (end.outcome == RunOutcome::Finished) declinedDeletion_.reset();
  UpdateIcon();
  UpdateToolTip();
  emit activityChanged();
  if (exitWait_.isActive()) {
    ContinueExit();
    return;
  }
  AskAfterStop(end);
}

void TForm1::AskAfterStop(const RunEnd& end) {
  if (!dialogs_ || !dialogs_->boxes) return;
  // Only a key change that stopped the run asks; one accepted on its own (a CA-issued
  // certificate for the host) was recorded by the run.
  const bool keyStop =
      end.keyChange && !end.keyChange->accepted && end.outcome != RunOutcome::Finished;
  const bool deletionStop = end.massDeletion.has_value();
  if (keyStop && declinedKey_ == end.keyChange->presentedPin) return;
  if (deletionStop && declinedDeletion_ == end.massDeletion) return;
  if (!keyStop && !deletionStop) return;

  std::string text;
  if (keyStop) {
    const PinChange& change = *end.keyChange;
    text = "The FTP server " + change.server +
           " shows another key than the one recorded for it.\n\nRecorded: " +
           change.recordedPin + "\nNew: " + change.presentedPin +
           "\n\nOK trusts the new key and syncs now. Cancel keeps the recorded key; nothing is "
           "sent to the server.";
  } else {
    text = "This sync would delete " + std::to_string(end.massDeletion->deletions) + " of " +
           std::to_string(end.massDeletion->files) +
           " files.\n\nOK deletes them and syncs now. Cancel keeps them; the sync stays stopped.";
  }
  asking_ = true;
  // A modal box: its event loop keeps the tray menu, the timers and the window alive meanwhile.
  const bool ok = dialogs_->boxes->ConfirmRisky(text);
  asking_ = false;
  // Exit or Logout chosen while the box was open: nothing more to do.
  if (exitWait_.isActive() || exitDone_ || !state_.LoggedIn) return;
  if (!ok) {
    if (keyStop)
      declinedKey_ = end.keyChange->presentedPin;
    else
      declinedDeletion_ = end.massDeletion;
    return;
  }
  if (keyStop) {
    // The confirmed key, not any new one: a run meeting yet another key stops again.
    const auto settingsDir = SettingsDir();
    SettingsPinStore(SettingsFilePath(settingsDir))
        .Save(end.keyChange->server, end.keyChange->presentedPin);
    declinedKey_.reset();
  } else {
    confirmedDeletion_ = end.massDeletion;
    declinedDeletion_.reset();
  }
  Button1Click();
}

void TForm1::SyncNowClicked() {
  declinedDeletion_.reset();
  declinedKey_.reset();
  Button1Click();
}

void TForm1::SetLogoutVisible(bool visible) {
  milogout->setVisible(visible);
  btnLogout->setVisible(visible && state_.NoTray);
}

void TForm1::SetIconState(IconState state) {
  iconState_ = state;
  ti1->setIcon(StatusIcon(state));
}

void TForm1::UpdateIcon() {
  if (state_.SyncRunning)
    SetIconState(IconState::Running);
  else if (lastFailure_)
    SetIconState(IconState::Failed);
  else if (paused_)
    SetIconState(IconState::Paused);
  else
    SetIconState(IconState::Idle);
}

void TForm1::SetPaused(bool paused) {
  const bool changed = paused != paused_;
  paused_ = paused;
  triggers_->SetPaused(paused);
  mipause->setText(paused ? "Resume Syncing" : "Pause Syncing");
  UpdateIcon();
  UpdateToolTip();
  if (changed) emit activityChanged();
}

void TForm1::mipauseClick() {
  SetPaused(!paused_);
  SaveSyncPaused(SettingsDir(), paused_);
}

void TForm1::miopenfolderClick() {
  const std::filesystem::path folder = SyncDir();
  std::error_code ec;
  // Made here, the folder would count as new to the next run; the first run makes it.
  if (!std::filesystem::is_directory(folder, ec)) return;
  openUrl_(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
}

void TForm1::miactivityClick() {
  RefreshActivity();
  activity_->RefreshTrash();
  ShowWindowNow(activity_.get());
  RefreshActivity();
}

void TForm1::SetUrlOpener(UrlOpener opener) {
  openUrl_ = std::move(opener);
  // The window keeps the opener it was made with: it is made again around the new one.
  const bool wasVisible = activity_->isVisible();
  activity_ = std::make_unique<ActivityWindow>(openUrl_);
  activity_->setWindowIcon(AppIcon());
  if (wasVisible) miactivityClick();
}

void TForm1::RefreshActivity() {
  if (!activity_->isVisible()) return;
  activity_->SetAccount(QString::fromStdString(state_.FtpUser),
                        QString::fromStdString(state_.FtpHost));
  activity_->SetSyncFolder(SyncDir());
  activity_->SetSettingsFolder(SettingsDir());
  activity_->SetLastSuccess(lastSuccess_);
  if (state_.SyncRunning)
    activity_->SetNextRun(NextRunState::Running);
  else if (!state_.LoggedIn)
    activity_->SetNextRun(NextRunState::NotScheduled);
  else if (paused_)
    activity_->SetNextRun(NextRunState::Paused);
  else
    activity_->SetNextRun(NextRunState::Scheduled, state_.NextSyncMinutes);
  activity_->SetLastFailure(
      lastFailure_ ? lastFailure_->when.toString("HH:mm") + ": " +
                         QString::fromStdString(AdviceText(lastFailure_->advice))
                   : QString());
  activity_->SetRecentChanges(activityLog_.Events());
  activity_->SetNotSynced(notSynced_);
}

void TForm1::UpdateMenu() {
  // Opening the menu may move the activation to the panel; what was active before counts.
  activeAtMenuOpen_ = QApplication::activeWindow();
  std::error_code ec;
  const std::filesystem::path folder = SyncDir();
  miopenfolder->setEnabled(std::filesystem::is_directory(folder, ec));
  misyncnow->setEnabled(state_.LoggedIn && !state_.SyncRunning && !exitWait_.isActive());
}

std::filesystem::path TForm1::SyncDir() const {
  return state_.SyncDir.empty() ? SyncDirPath() : state_.SyncDir;
}

std::filesystem::path TForm1::SettingsDir() const {
  return state_.SettingsDir.empty() ? SettingsDirPath() : state_.SettingsDir;
}

void TForm1::ti1Click(QSystemTrayIcon::ActivationReason reason) {
  if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick) return;
  ShowOnRequest();
}

std::vector<QWidget*> TForm1::OpenWindows() const {
  std::vector<QWidget*> open;
  if (isVisible()) open.push_back(const_cast<TForm1*>(this));
  if (dialogs_)
    for (QWidget* w : {static_cast<QWidget*>(dialogs_->frmLogin.get()),
                       static_cast<QWidget*>(dialogs_->frmSelectSyncAccount.get()),
                       static_cast<QWidget*>(dialogs_->frmRegistration.get())})
      if (w->isVisible()) open.push_back(w);
  return open;
}

void TForm1::ShowWindowNow(QWidget* window) {
  if (window->isMinimized())
    window->showNormal();
  else
    window->show();
  window->raise();
  window->activateWindow();
}

void TForm1::ShowOnRequest() {
  if (!dialogs_) return;
  const std::vector<QWidget*> open = OpenWindows();
  for (QWidget* w : open) ShowWindowNow(w);
  if (open.empty()) {
    state_.WindowShown = false;
    mishowClick();
  }
}

void TForm1::SaveSettings() {
  if (!dialogs_) return;
  FormLoginFields fields(*dialogs_->frmLogin);
  SettingsState s{state_.Login.SelectedOrdNo, state_.Cuid};
  try {
    ::bsync::SaveSettings(SettingsDir(),
                          fields, s);
  } catch (const std::exception&) {
    // Saving the settings never reports anything, and must never end the program.
  }
}

void TForm1::EnableSyncTimer() {
  tmSync->start();
  // Signed in: changes here and on the server start runs too.
  int checkSeconds = state_.Intervals.checkSeconds;
  if (checkSeconds < 0) {
    try {
      checkSeconds = LoadCheckSeconds(SettingsFilePath(SettingsDir()));
    } catch (const std::exception&) {
      checkSeconds = kDefaultCheckSeconds;
    }
  }
  triggers_->Start(MakeRunConfig(), checkSeconds);
  emit activityChanged();  // signed in: the account is known now
}

void TForm1::ShowLogoutItem() { SetLogoutVisible(true); }

void TForm1::ShowMainWindow() { ShowWindowNow(this); }

void TForm1::CloseMainWindow() { close(); }

}  // namespace bsync
