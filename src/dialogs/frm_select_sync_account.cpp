#include "dialogs/frm_select_sync_account.h"

#include <QCloseEvent>
#include <QShowEvent>

#include "dialogs/form_layout.h"
#include "dialogs/frm_login.h"
#include "dialogs/login_session.h"

namespace bsync {

TfrmSelectSyncAccount::TfrmSelectSyncAccount(AppState& state, ShellCalls& shell,
                                             LoginSession& session, TfrmLogin& login)
    : state_(state), shell_(shell), session_(session), login_(login) {
  setObjectName("frmSelectSyncAccount");
  MakeDialogWindow(this, kSelectCaption, 306, 266);

  Panel1 = MakePanel(this, 16, 16, 274, 224);
  lboSyncAccount = Place(new QListWidget(Panel1), "lboSyncAccount", 16, 32, 240, 152);
  lboSyncAccount->setSelectionMode(QAbstractItemView::SingleSelection);
  StaticText1 = Place(new QLabel("Click to select", Panel1), "StaticText1", 16, 8, 65, 17);
  stAlog2 = Place(new TStaticText(Panel1), "stAlog2", 16, 200, 240, 17);
  stAlog2->setCursor(Qt::PointingHandCursor);
  stAlog2->hide();
  lboSyncAccount->setAccessibleName("Sync accounts");
  stAlog2->setAccessibleName("Auto-login countdown, click to stop");

  tmalog2 = new QTimer(this);
  tmalog2->setObjectName("tmalog2");
  tmalog2->setInterval(state_.Intervals.autoLoginTickMs);

  // A click on an entry, or Enter on the current one, chooses it.
  connect(lboSyncAccount, &QListWidget::itemClicked, this,
          &TfrmSelectSyncAccount::lboSyncAccountClick);
  connect(lboSyncAccount, &QListWidget::itemActivated, this,
          &TfrmSelectSyncAccount::lboSyncAccountClick);
  connect(stAlog2, &TStaticText::clicked, this, &TfrmSelectSyncAccount::stAlog2Click);
  connect(tmalog2, &QTimer::timeout, this, &TfrmSelectSyncAccount::tmalog2Timer);
}

void TfrmSelectSyncAccount::Present() {
  // Hidden windows, or one account that FormShow chooses at once (the window would only flash):
  // FormShow runs without the window.
  const bool choosesAtOnce = state_.Login.SyncAccounts.size() == 1 && !state_.SelectWasVisible;
  if (!state_.WindowShown || choosesAtOnce) {
    hide();
    FormShow();
    return;
  }
  show();  // on a window that is open already this only brings it to the front
  raise();
  activateWindow();
}

void TfrmSelectSyncAccount::lboSyncAccountClick() {
  // While an action runs it refills the list and the accounts; a click then chooses nothing.
  if (!session_.StateFree()) return;
  // The selected entry, not merely the current one: the list makes its first entry current
  // when it gets the focus, which selects nothing.
  const QList<QListWidgetItem*> selected = lboSyncAccount->selectedItems();
  if (selected.isEmpty()) return;
  const std::string text = selected.front()->text().toStdString();
  for (const TSynData& account : state_.Login.SyncAccounts) {
    if (account.OrdNo == text) {
      Choose(account);
      return;
    }
  }
}

void TfrmSelectSyncAccount::Choose(TSynData account) {
  state_.Login.SelectedOrdNo = account.OrdNo;
  state_.FtpHost = account.ServerHost;
  state_.FtpPort = kFtpPort;
  state_.FtpUser = account.ServerUser;
  state_.FtpPassword = account.ServerPassword;
  shell_.SaveSettings();
  state_.LoggedIn = true;
  shell_.EnableSyncTimer();
  close();
  login_.close();
  shell_.ShowLogoutItem();
  if (state_.WindowShown) shell_.ShowMainWindow();
}

void TfrmSelectSyncAccount::FormShow() {
  if (state_.SelectWasVisible) return;
  if (!session_.StateFree()) return;
  const auto& accounts = state_.Login.SyncAccounts;
  if (accounts.size() == 1) {
    Choose(accounts.front());
  } else if (login_.cbAutoLogin->isChecked() && !tmalog2->isActive() && !state_.LoggedOut) {
    state_.SelectSecondsLeft = 10;
    stAlog2->setText(QString::fromStdString(AutoLoginText(state_.SelectSecondsLeft)));
    stAlog2->show();
    tmalog2->start();
  }
}

void TfrmSelectSyncAccount::stAlog2Click() {
  stAlog2->hide();
  tmalog2->stop();
  state_.SelectSecondsLeft = 10;
}

void TfrmSelectSyncAccount::tmalog2Timer() {
  if (!session_.StateFree()) return;
  const int left = --state_.SelectSecondsLeft;
  stAlog2->setText(QString::fromStdString(AutoLoginText(left)));
  if (left < 1) {
    stAlog2->hide();
    tmalog2->stop();
    state_.SelectSecondsLeft = 10;
    lboSyncAccountClick();
  }
}

void TfrmSelectSyncAccount::FormCloseQuery() {
  if (!state_.LoggedIn && state_.WindowShown) login_.show();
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
