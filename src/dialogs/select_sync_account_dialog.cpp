/*
 * Builds the account list, the clickable countdown text and its timer, and turns a chosen sync
 * account into the run's connection settings. A choice comes from a click, from Enter, from the
 * countdown reaching zero, or from FormShow when there is exactly one account. Each of these paths
 * ends in Choose, which saves the settings, starts the sync timer and closes both dialogs. The
 * handlers that read the session's login state check StateFree first, so they never read it while
 * the worker owns it.
 */
#include "dialogs/select_sync_account_dialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QShowEvent>
#include <QTimer>

#include "account/login_action.h"
#include "dialogs/dialog_host.h"
#include "dialogs/form_layout.h"
#include "dialogs/login_dialog.h"
#include "dialogs/login_session.h"
#include "dialogs/static_text.h"

namespace bsync {

TfrmSelectSyncAccount::TfrmSelectSyncAccount(DialogHost& host, LoginSession& session,
                                             TfrmLogin& login, DialogTiming timing,
                                             QWidget* parent)
    : QWidget(parent), host_(host), session_(session), login_(login) {
  setObjectName("frmSelectSyncAccount");
  MakeToolWindow(this, kSelectCaption, 306, 266);

  Panel1 = Place(new QFrame(this), 16, 16, 274, 224);
  Panel1->setFrameShape(QFrame::StyledPanel);
  Panel1->setFrameShadow(QFrame::Raised);
  lboSyncAccount = Place(new QListWidget(Panel1), 16, 32, 240, 152);
  lboSyncAccount->setObjectName("lboSyncAccount");
  lboSyncAccount->setSelectionMode(QAbstractItemView::SingleSelection);
  StaticText1 = Place(new QLabel("Click to select", Panel1), 16, 8, 65, 17);
  stAlog2 = Place(new TStaticText(Panel1), 16, 200, 240, 17);
  stAlog2->setObjectName("stAlog2");
  stAlog2->setCursor(Qt::PointingHandCursor);
  stAlog2->hide();

  tmalog2 = new QTimer(this);
  // Each tick takes one second off the count.
  tmalog2->setInterval(timing.second);

  // A click on an entry, or Enter on the current one, chooses it.
  connect(lboSyncAccount, &QListWidget::itemClicked, this,
          &TfrmSelectSyncAccount::lboSyncAccountClick);
  connect(lboSyncAccount, &QListWidget::itemActivated, this,
          &TfrmSelectSyncAccount::lboSyncAccountClick);
  connect(stAlog2, &TStaticText::clicked, this, &TfrmSelectSyncAccount::stAlog2Click);
  connect(tmalog2, &QTimer::timeout, this, &TfrmSelectSyncAccount::tmalog2Timer);
}

void TfrmSelectSyncAccount::Present() {
  if (host_.WindowShown()) {
    show();  // on a window that is open already this only brings it to the front
    raise();
    activateWindow();
  } else {
    hide();
    FormShow();
  }
}

void TfrmSelectSyncAccount::ResetCountdown() {
  selectSecondsLeft_ = 10;
  stAlog2->setText(AutoLoginText(selectSecondsLeft_));
  stAlog2->hide();
  tmalog2->stop();
}

void TfrmSelectSyncAccount::lboSyncAccountClick() {
  // While an action runs it refills the list and the accounts; a click then chooses nothing.
  if (!session_.StateFree()) return;
  // The selected entry, not merely the current one: the list makes its first entry current
  // when it gets the focus, which selects nothing.
  const QList<QListWidgetItem*> selected = lboSyncAccount->selectedItems();
  if (selected.isEmpty()) return;
  // Entries are matched to accounts by their OrdNo text, and the first match is chosen. A text
  // that matches no account chooses nothing.
  const std::string text = selected.front()->text().toStdString();
  for (const TSynData& account : session_.State().SyncAccounts) {
    if (account.OrdNo == text) {
      Choose(account);
      return;
    }
  }
}

void TfrmSelectSyncAccount::Choose(const TSynData& chosen) {
  const TSynData account = chosen;  // the list may change while the windows close
  // The port is 21 unless the host gives an override; for example, an override of 2121 is stored
  // as "2121".
  const auto port = host_.FtpPortOverride();
  // Every caller has checked StateFree, so this write is allowed.
  session_.State().SelectedOrdNo = account.OrdNo;
  host_.SetChosenAccount(account.OrdNo, account.ServerHost,
                         port ? std::to_string(*port) : std::string("21"), account.ServerUser,
                         account.ServerPassword);
  host_.SaveSettings();
  host_.SetLoggedIn(true);
  host_.StartSyncTimer();
  // SetLoggedIn(true) comes before the closes, so FormCloseQuery does not reopen the login form.
  close();
  login_.close();
  host_.ShowLogoutItem();
  if (host_.WindowShown()) host_.ShowMainWindow();
}

void TfrmSelectSyncAccount::FormShow() {
  if (host_.SelectWasVisible()) return;
  // While the worker owns the state, its accounts may be changing, so nothing is chosen or
  // started.
  if (!session_.StateFree()) return;
  const auto& accounts = session_.State().SyncAccounts;
  if (accounts.size() == 1) {
    Choose(accounts.front());
  } else if (login_.cbAutoLogin->isChecked() && !tmalog2->isActive() && !host_.LoggedOut()) {
    selectSecondsLeft_ = 10;
    stAlog2->setText(AutoLoginText(selectSecondsLeft_));
    stAlog2->show();
    tmalog2->start();
  }
}

void TfrmSelectSyncAccount::stAlog2Click() {
  stAlog2->hide();
  tmalog2->stop();
  // The count goes back to ten, so a later FormShow starts a fresh countdown.
  selectSecondsLeft_ = 10;
}

void TfrmSelectSyncAccount::tmalog2Timer() {
  // A tick during a worker's action is skipped, so the count pauses instead of choosing while the
  // list refills.
  if (!session_.StateFree()) return;
  --selectSecondsLeft_;
  stAlog2->setText(AutoLoginText(selectSecondsLeft_));
  // At zero the timer stops and the selected entry is chosen as if clicked. With nothing selected,
  // the countdown simply ends.
  if (selectSecondsLeft_ < 1) {
    stAlog2->hide();
    tmalog2->stop();
    selectSecondsLeft_ = 10;
    lboSyncAccountClick();
  }
}

void TfrmSelectSyncAccount::FormCloseQuery() {
  if (!host_.LoggedIn() && host_.WindowShown()) login_.show();
}

void TfrmSelectSyncAccount::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (event->spontaneous()) return;
  CentreOnScreen(this);
  FormShow();
}

void TfrmSelectSyncAccount::closeEvent(QCloseEvent* event) {
  event->accept();  // the dialog always agrees to close
  FormCloseQuery();
}

}  // namespace bsync
