#include "sync/sync_run.h"

#include <algorithm>
#include <system_error>
#include <unordered_set>

#include "inventory/last_lists.h"
#include "inventory/list_archive.h"
#include "inventory/list_entry.h"
#include "inventory/list_ops.h"
#include "inventory/local_ops.h"
#include "inventory/scan.h"
#include "platform/codepage.h"
#include "platform/private_files.h"
#include "remote/remote_layout.h"
#include "remote/remote_lists.h"
#include "remote/transfer_sessions.h"
#include "settings/ftp_pins.h"
#include "settings/ini_file.h"
#include "settings/settings.h"
#include "sync/conflict_copy.h"
#include "sync/local_apply.h"
#include "sync/new_server_list.h"
#include "sync/pass_decisions.h"
#include "sync/placed_record.h"
#include "sync/server_lock.h"
#include "sync/staged_flusher.h"

namespace bsync {
namespace fs = std::filesystem;

// Forwards to the user's observer, and ends the run once a stop was requested: every list
// operation reports each entry, so a stop takes effect before the next entry.
class tsync::StoppingObserver : public Observer {
 public:
  StoppingObserver(Observer& target, StopToken stop) : target_(target), stop_(std::move(stop)) {}
  void ShowStatus(const std::string& text) override {
    stop_.ThrowIfStopped();
    target_.ShowStatus(text);
  }
  void CountAction() override {
    stop_.ThrowIfStopped();
    target_.CountAction();
  }
  void ResetActionCount() override { target_.ResetActionCount(); }
  void SetProgressMax(int max) override {
    stop_.ThrowIfStopped();
    target_.SetProgressMax(max);
  }
  void SetProgressPosition(int position) override {
    stop_.ThrowIfStopped();
    target_.SetProgressPosition(position);
  }
  void SetSyncEnabled(bool enabled) override {
    stop_.ThrowIfStopped();
    target_.SetSyncEnabled(enabled);
  }
  // Each path once per run: the passes scan and decide more than once.
  void LeftOut(const std::string& path, const std::string& reason) override {
    if (reported_.insert(path).second) target_.LeftOut(path, reason);
  }
  // A change that took effect is told even when a stop is pending.
  void Changed(ChangeKind kind, const std::string& path) override { target_.Changed(kind, path); }

 private:
  Observer& target_;
  StopToken stop_;
  std::unordered_set<std::string> reported_;
};

tsync::tsync(RunConfig config, RunShared& shared, Observer& observer, SleepFunction sleep)
    : config_(std::move(config)),
      shared_(shared),
      userObserver_(observer),
      sleep_(std::move(sleep)),
      observer_(std::make_unique<StoppingObserver>(observer, stop_)),
      ftp_(std::make_unique<FtpSession>(*observer_, stop_, sleep_)) {
  ftp_->SetTimeouts(config_.replyTimeoutMs, config_.connectTimeoutMs);
  ftp_->SetTransferSessions(config_.transferSessions);
}

tsync::~tsync() = default;

void tsync::Stop() { ftp_->Interrupt(); }

RunResult tsync::Execute() {
  RunResult result;
  try {
    Body();
  } catch (const RunStopped&) {
    result.outcome = RunOutcome::Stopped;
  } catch (const RunAborted& aborted) {
    if (stop_.StopRequested()) {
      result.outcome = RunOutcome::Stopped;
    } else {
      ResetAfterEnd(aborted.what());
      result = {RunOutcome::Aborted, aborted.what(), aborted.Cause(), {}, {}};
    }
  } catch (const std::exception& error) {
    // A corrupt list archive, a time text that does not parse, a file-system error: the run
    // ends here, says why, and the next run comes as after an abort.
    if (stop_.StopRequested()) {
      result.outcome = RunOutcome::Stopped;
    } else {
      ResetAfterEnd(error.what());
      result = {RunOutcome::Failed, error.what(), NetError::None, {}, {}};
      // A mass-deletion stop hands its numbers on, for the desktop program's question.
      if (const auto* stop = dynamic_cast<const MassDeletionStop*>(&error))
        result.massDeletion = stop->Deletion();
    }
  }
  // What the run downloaded into the settings folder (lists, the version marker) was made with
  // the usual modes; the folder itself kept others out meanwhile.
  if (!settingsDir_.empty()) MakeFolderContentsPrivate(settingsDir_);
  result.localFailures = std::move(localFailures_);
  result.keyChange = ftp_->Client().KeyChange();
  result.plainLogin = ftp_->Client().LoggedInPlain();
  return result;
}

void tsync::ResetAfterEnd(const std::string& message) {
  try {
    FtpDisconnect(*ftp_);
  } catch (...) {
    // Logging out of a broken session may fail; the session is closed either way.
  }
  userObserver_.ShowStatus(message);
  userObserver_.SetProgressPosition(-1);
  userObserver_.SetProgressMax(1);
  shared_.nextSyncMinutes = kSyncIntervalMinutes;
  userObserver_.SetSyncEnabled(true);
  shared_.syncRunning = false;
}

void tsync::Body() {
  Start();
  FtpSession& ftp = *ftp_;

  Step();
  observer_->ShowStatus("connect to server");
  SetUpServerPins();
  AskStampsWithLogin();
  FtpConnect(ftp, config_.ftpHost, config_.ftpPort, Utf8ToCp1252Lossy(config_.ftpUser),
             Utf8ToCp1252Lossy(config_.ftpPassword));
  ConsumeAcceptedKey();
  observer_->ShowStatus("connected");
  SettleEndedRun();
  ReadServerStamps();
  CheckVersion();

  if (!HaveLastLists()) {
    // A first sync carries the whole folder one way or the other: the further sessions log in
    // while the lists are fetched.
    if (TransferSessions* sessions = ftp.Sessions()) sessions->Warm();
    FirstSyncDownloadPass();
  } else {
    RegularDownloadPass();
    LocalDeletePass();
  }
  if (!HaveLastLists()) UploadPass(true);
  if (HaveLastLists()) UploadPass(false);
  NormalEnd();
}

void tsync::Start() {
  shared_.syncRunning = true;
  observer_->ResetActionCount();
  observer_->SetSyncEnabled(false);
  observer_->ShowStatus("prepare syncronistation");

  settingsDir_ = config_.settingsDir;
  syncDir_ = config_.syncDir;
  // The host, user and password go into FTP commands and the user into the settings file: a line
  // end there would add commands or settings lines.
  if (HasControlCharacter(config_.ftpHost) || HasControlCharacter(config_.ftpUser) ||
      HasControlCharacter(config_.ftpPassword))
    throw EInOutError(kAccountFieldControlText);
  // Only this user may read the settings folder (passwords, every synced name): its modes are
  // set again each run, whatever the umask or an earlier version left.
  fs::create_directories(settingsDir_);
  EnsurePrivateFolder(settingsDir_);
  Step();
  if (!fs::exists(syncDir_)) {
    fs::create_directories(syncDir_);
    DeleteLastLists(settingsDir_);
    newFolder_ = true;
  }

  const fs::path settingsFile = SettingsFilePath(settingsDir_);
  if (!fs::exists(settingsFile)) {
    std::error_code ec;
    fs::copy_file(config_.programDir / kSettingsFileName, settingsFile, ec);
    DeleteLastLists(settingsDir_);
  }
  MakeFolderContentsPrivate(settingsDir_);
  cuid_ = config_.cuid;
  haveSettings_ = fs::exists(settingsFile);
  if (haveSettings_) {
    IniFile ini(settingsFile);
    const std::string lastAcc = ini.ReadString(kMainSection, "lastacc", "");
    const std::string account = Rot47(Utf8ToCp1252Lossy(config_.ftpUser));
    // Another FTP account than at the last run: start over with a first sync, and read that
    // account's list and marker afresh.
    if (lastAcc.empty() || lastAcc != account) {
      DeleteLastLists(settingsDir_);
      DropReadRecord(settingsDir_, kListCopy);
      DropReadRecord(settingsDir_, kMarkerCopy);
      // From here on the local record is this account's: a run that ends early keeps what it
      // recorded (the downloads it placed) for the next run on the same account.
      ini.WriteString(kMainSection, "lastacc", account);
    }
    // A recreated sync folder makes this installation a new client.
    if (newFolder_) ini.WriteString(kMainSection, "cuid", MakeClientId(NowLocal()));
    cuid_ = ini.ReadString(kMainSection, "cuid", "");
    if (cuid_.empty()) {
      ini.WriteString(kMainSection, "cuid", MakeClientId(NowLocal()));
      cuid_ = ini.ReadString(kMainSection, "cuid", "");
    }
  }
  // Without a settings file the identifier lives only in memory; it must never be empty, since
  // it keeps this client's staging folders apart from the other clients'.
  if (cuid_.empty()) cuid_ = MakeClientId(NowLocal());
  massDeleteAllowedBySettings_ = haveSettings_ && IniFile(settingsFile).ReadBool(
                                                       kSyncSection, kAllowMassDeleteKey, false);
  stage_ = settingsDir_ / "tmp" / cuid_;
  trash_.Prune(NowLocal());
  remoteStage_ = "/tmp/" + cuid_;
}

LockContext tsync::MakeLockContext() {
  return LockContext{*ftp_, settingsDir_, cuid_, shared_, config_.lockTimings, sleep_, {},
                     &serverClock_};
}

void tsync::StopOnMassDeletion(const TXArray& goneHere) {
  // Both directions are judged on the lists as they are now, before anything is deleted.
  MassDeletion local{DeletedElsewhere(localFiles_, lastFiles_, serverFiles_).size(),
                     localFiles_.size(), serverFiles_.empty() && serverDirs_.empty()};
  MassDeletion server{ServerDeletions(goneHere, serverFiles_).size(), serverFiles_.size(),
                      localFiles_.empty() && localDirs_.empty()};
  for (const MassDeletion& m : {local, server}) {
    if (!m.TooMany()) continue;
    if (config_.allowMassDelete) continue;
    if (config_.confirmedMassDeletion == m) continue;
    if (massDeleteAllowedBySettings_) {
      massDeleteSettingUsed_ = true;  // the setting allows one run; cleared at its end
      continue;
    }
    throw MassDeletionStop(m);
  }
}

bool tsync::HaveLastLists() const {
  Step();
  return fs::exists(settingsDir_ / kLastListsFile);
}

void tsync::ReadServerLists(const fs::path& archive) {
  Step();
  ReadListArchive(archive, serverDirs_, serverFiles_);
}

void tsync::ReadLastLists() {
  Step();
  lastDirs_.clear();
  lastFiles_.clear();
  if (HaveLastLists()) ReadListArchive(settingsDir_ / kLastListsFile, lastDirs_, lastFiles_);
  AddPlaced(settingsDir_, localDirs_, localFiles_, lastDirs_, lastFiles_);
  // What the scan cannot list says nothing about a deletion here (a name ends in a dot, say):
  // it is neither gone here nor deleted elsewhere.
  std::erase_if(lastDirs_, [](const std::string& d) { return !ScanCanList(d); });
  std::erase_if(lastFiles_, [](const std::string& f) { return !ScanCanList(EntryPath(f)); });
  LeaveOutMergedNames();
}

namespace {

bool BeyondAscii(std::string_view path) {
  return std::any_of(path.begin(), path.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

}  // namespace

void tsync::LeaveOutMergedNames() {
  if (nameBytesKept_.value_or(true)) return;
  const auto merged = [&](std::string_view path) {
    if (!BeyondAscii(path)) return false;
    observer_->LeftOut(DisplayPath(path),
                       "the server does not keep accented letters in names apart");
    return true;
  };
  std::erase_if(localDirs_, [&](const std::string& d) { return merged(d); });
  std::erase_if(localFiles_, [&](const std::string& f) { return merged(EntryPath(f)); });
  std::erase_if(lastDirs_, [&](const std::string& d) { return BeyondAscii(d); });
  std::erase_if(lastFiles_, [&](const std::string& f) { return BeyondAscii(EntryPath(f)); });
}

void tsync::Scan() {
  Step();
  ScanSkips skips;
  ScanTree(syncDir_, localDirs_, localFiles_, *observer_, &skips);
  for (const auto& item : skips.items) observer_->LeftOut(item.path, item.reason);
  LeaveOutMergedNames();
}

void tsync::FetchFromServer(bool statusFirst) {
  // What the server lists and this folder lacks, or holds only in an older version; never a name
  // the scan cannot list, which would be fetched again on every run.
  TXArray fetchDirs = ListMinus(serverDirs_, localDirs_, *observer_);
  std::erase_if(fetchDirs, [](const std::string& d) { return !ScanCanList(d); });
  TXArray fetchFiles = FilesNewer(serverFiles_, localFiles_, *observer_);
  // A server version of the same second with another size, where this folder still holds the
  // version the last lists record: changed there within that second.
  XArrAddAll(fetchFiles, EntriesNotIn(SameSecondChanges(serverFiles_, localFiles_, lastFiles_),
                                      SameSecondChanges(localFiles_, serverFiles_, lastFiles_)));
  std::erase_if(fetchFiles, [](const std::string& f) { return !ScanCanList(EntryPath(f)); });
  // Server versions that lose against a newer local file although they changed too: fetched to
  // be kept as conflict copies, since the upload would otherwise replace them unseen.
  const TXArray losingFiles =
      EntriesNotIn(ConflictsLostByServer(serverFiles_, localFiles_, lastFiles_), fetchFiles);
  TXArray allFiles = fetchFiles;
  XArrAddAll(allFiles, losingFiles);
  const TXArray fetchFileDirs = DirsOfFiles(allFiles);
  Step();
  // The staging folder is this run's alone: what a run that ended halfway left there (a file
  // where a folder is needed now, or the reverse) goes first.
  std::error_code ec;
  fs::remove_all(stage_, ec);
  EnsurePrivateFolder(stage_.parent_path());
  EnsurePrivateFolder(stage_);
  CreateLocalDirs(stage_, fetchFileDirs, stop_);
  TXArray fetched;
  {
    // The upload pass fetches the server list next: the run's session may prepare that transfer
    // while its last download ends.
    TransferAhead ahead(ftp_->Client(), true);
    // Each file gets its times and reaches the disk as it arrives, beside the transfers.
    StagedFlusher flusher(stage_, allFiles.size());
    fetched = FtpDownloadList(*ftp_, stage_, "/files", config_.transfersPerSession, allFiles,
                              [&](std::size_t i) {
                                flusher.Add(i, allFiles[i]);
                                return true;
                              });
    const std::vector<bool> prepared = flusher.Finish();
    TXArray unprepared;
    for (std::size_t i = 0; i < allFiles.size(); ++i)
      if (!prepared[i]) unprepared.push_back(allFiles[i]);
    fetched = EntriesNotIn(fetched, unprepared);
  }
  // A failed download may have left an empty or partial file: it must never replace the user's
  // file. Only what arrived is moved; the rest is removed and fetched again by the next run.
  DeleteLocalFiles(stage_, EntriesNotIn(allFiles, fetched), stop_);
  const TXArray toPlace = EntriesNotIn(fetched, losingFiles);
  if (statusFirst) observer_->ShowStatus("start afterload procedures");
  LocalApply apply(syncDir_, stage_, trash_, localFiles_, lastFiles_, NowLocal(), ComputerLabel(),
                   stop_);
  apply.ReportTo(*observer_, localFailures_);
  ClearTheWay(apply, fetchDirs, toPlace);
  // The downloads are the server's versions: recorded as such before they take their places,
  // so that neither a later pass nor, after a crash, the next run takes them for the user's.
  Step();
  RecordPlaced(settingsDir_, fetchDirs, toPlace);
  CreateLocalDirs(syncDir_, fetchDirs, stop_);
  if (!statusFirst) observer_->ShowStatus("start afterload procedures");
  apply.SetStagedPrepared(true);
  apply.PlaceDownloads(toPlace);
  apply.KeepServerVersions(EntriesNotIn(fetched, fetchFiles));
  RemoveLocalDirs(stage_, fetchFileDirs, stop_);
  Step();
  RemoveLocalDir(stage_);
}

void tsync::ClearTheWay(LocalApply& apply, const TXArray& dirs, const TXArray& files) {
  const TypeClashes clashes = FindTypeClashes(dirs, files, localDirs_, localFiles_, lastDirs_,
                                              lastFiles_, serverDirs_, serverFiles_);
  apply.DeleteFiles(clashes.trashFiles);
  RemoveLocalDirs(syncDir_, clashes.removeDirs, stop_);
  std::vector<std::string> aside = clashes.keepAside;
  // A folder that still holds something the scan does not list stays, aside.
  for (const auto& d : clashes.removeDirs) {
    const auto local = LocalPathOf(syncDir_, d);
    if (local && LocalDirExists(*local)) aside.push_back(d.substr(0, d.size() - 1));
  }
  // Outer folders first: a folder moved aside takes what is below it along.
  std::stable_sort(aside.begin(), aside.end(),
                   [](const std::string& x, const std::string& y) { return x.size() < y.size(); });
  apply.KeepAside(aside);
}

void tsync::FirstSyncDownloadPass() {
  LockContext lock = MakeLockContext();
  FetchServerList(lock);
  observer_->ShowStatus("generating filelists");
  ReadServerLists(settingsDir_ / "f.dflsync");
  Scan();
  ReadLastLists();  // what an interrupted first sync placed
  FetchFromServer(false);
}

void tsync::RegularDownloadPass() {
  LockContext lock = MakeLockContext();
  FetchServerList(lock);
  observer_->ShowStatus("generating filelists");
  ReadServerLists(settingsDir_ / "f.dflsync");
  Scan();
  ReadLastLists();
  // What was deleted locally since the last run is fetched again only when the server's copy is
  // newer than the one that was deleted. Only a path that is gone counts as deleted: a file whose
  // time moved back (a restored older copy, another time zone) is merely the older side.
  const TXArray goneDirs = ListMinus(lastDirs_, localDirs_, *observer_);
  const TXArray goneFiles = PathsGone(lastFiles_, localFiles_);
  StopOnMassDeletion(goneFiles);
  serverDirs_ = ListMinus(serverDirs_, goneDirs, *observer_);
  serverFiles_ = FilesNewer(serverFiles_, goneFiles, *observer_);
  FetchFromServer(true);
}

void tsync::LocalDeletePass() {
  observer_->ShowStatus("generating filelists");
  ReadServerLists(settingsDir_ / "f.dflsync");
  Scan();
  ReadLastLists();
  const TXArray addedDirs = ListMinus(localDirs_, lastDirs_, *observer_);
  const TXArray unlistedDirs = ListMinus(localDirs_, serverDirs_, *observer_);
  // Known at the last run, untouched since, and no longer on the server: another client deleted
  // it. A file whose version differs from the recorded one (in either direction) is kept and
  // uploaded again.
  const TXArray dropDirs = ListMinus(unlistedDirs, addedDirs, *observer_);
  const TXArray dropFiles = DeletedElsewhere(localFiles_, lastFiles_, serverFiles_);
  StopOnMassDeletion(PathsGone(lastFiles_, localFiles_));
  observer_->ShowStatus("delete local files and dirs");
  LocalApply apply(syncDir_, stage_, trash_, localFiles_, lastFiles_, NowLocal(), ComputerLabel(),
                   stop_);
  apply.ReportTo(*observer_, localFailures_);
  apply.DeleteFiles(dropFiles);
  RemoveLocalDirs(syncDir_, dropDirs, stop_);
}

void tsync::DecidePuts(TXArray& putDirs, TXArray& putFiles) {
  // What another client deleted since the last run (or since this run placed it) is neither
  // uploaded nor created again; the next run deletes it here.
  const TXArray deletedElsewhere = DeletedElsewhere(localFiles_, lastFiles_, serverFiles_);
  putDirs = ListMinus(localDirs_, serverDirs_, *observer_);
  putFiles = EntriesNotIn(FilesNewer(localFiles_, serverFiles_, *observer_), deletedElsewhere);
  // Saved again within the second of the server's version, with another size: a change too.
  XArrAddAll(putFiles, SameSecondChanges(localFiles_, serverFiles_, lastFiles_));
}

void tsync::UploadPass(bool firstSync) {
  FtpSession& ftp = *ftp_;
  const int dirOps = config_.dirOpsPerSession;
  observer_->ShowStatus("generating filelists");
  // The server list this run has read: what is published is decided under the lock, on the
  // list found there.
  ReadServerLists(settingsDir_ / "f.dflsync");
  Scan();
  // A first sync has no last lists, but what it placed itself is the server's version.
  ReadLastLists();
  TXArray putDirs, putFiles;
  DecidePuts(putDirs, putFiles);
  TXArray putFileDirs = DirsOfFiles(putFiles);
  if (!firstSync) StopOnMassDeletion(PathsGone(lastFiles_, localFiles_));
  if (PublishesNothing(firstSync, putDirs, putFiles)) {
    KeepAgreedLists();
    return;
  }
  // A server that reads paths as UTF-8 would store two names that differ in an accented letter
  // as one file, giving one file's content to the other's name: there such names stay here.
  const auto beyondAscii = [](const std::string& e) { return BeyondAscii(EntryPath(e)); };
  const bool askNameBytes =
      !nameBytesKept_ && (std::any_of(putFiles.begin(), putFiles.end(), beyondAscii) ||
                          std::any_of(putDirs.begin(), putDirs.end(), beyondAscii));
  // The folders of the uploads go out with the staging folder's, where they are few and the
  // names are settled: a staging folder the server has just made holds nothing an earlier run
  // left, so what was made with it stands.
  const bool together =
      !askNameBytes && putFileDirs.size() < static_cast<std::size_t>(std::max(dirOps, 1)) &&
      std::all_of(putFileDirs.begin(), putFileDirs.end(),
                  [](const std::string& d) { return IsSafeRelativePath(d); });
  // A staging folder the server has just made holds nothing an earlier run left: no listing.
  // One it did not make was left by an earlier run, or "/tmp" is missing: the layout is checked.
  const auto makeStage = [&](bool withFolders) {
    std::vector<std::string> lines = {"MKD " + RemotePath(remoteStage_)};
    if (withFolders)
      for (const std::string& d : putFileDirs)
        lines.push_back("MKD " + RemotePath(remoteStage_ + "/" + d));
    // The uploads' quota question and first passive command travel with the folders.
    return (withFolders ? FtpQueriesAndQuota(ftp, lines) : FtpQueries(ftp, lines))[0].code == 257;
  };
  bool madeNow = makeStage(together);
  const bool foldersMade = together && madeNow;
  if (!madeNow && !layoutChecked_) {
    EnsureLayout();
    madeNow = makeStage(false);
  }
  LockContext lock = MakeLockContext();
  if (listStamp_ && CopyServesStamp(settingsDir_, kListCopy, *listStamp_))
    lock.listCopy = listStamp_;
  observer_->ShowStatus("housekeeping");
  if (!madeNow) FtpDeleteTree(ftp, remoteStage_, dirOps, 0);
  if (askNameBytes) {
    nameBytesKept_ = FtpKeepsNameBytes(ftp, settingsDir_, remoteStage_);
    if (!*nameBytesKept_) {
      LeaveOutMergedNames();
      std::erase_if(putFiles, beyondAscii);
      std::erase_if(putDirs, beyondAscii);
      putFileDirs = DirsOfFiles(putFiles);
    }
  }
  observer_->ShowStatus("prepare space");
  if (!foldersMade) FtpMkdList(ftp, remoteStage_, dirOps, putFileDirs);
  std::vector<SteadyTime> storedAt;
  const TXArray failedFiles = FtpUploadList(
      ftp, syncDir_, remoteStage_, config_.transfersPerSession, putFiles,
      [&](std::size_t i) {
        const auto local = LocalPathOf(syncDir_, EntryPath(putFiles[i]));
        return local && FileShowsEntry(*local, putFiles[i]);
      },
      &storedAt);
  ReadClockFromUpload(putFiles, storedAt);

  TakeServerLock(lock);
  const TDateTime serverTimeBefore = serverClock_ ? serverClock_->Now() : MdtmDefaultTime();
  const SteadyTime steadyBefore = std::chrono::steady_clock::now();
  PublishUnderLock(lock, firstSync, putDirs, putFiles, failedFiles);

  // The staging folders go with the run's next command: nothing depends on their removal, and a
  // staging folder left behind is cleared by the next run's housekeeping. Many go as a list.
  if (putFileDirs.size() < static_cast<std::size_t>(std::max(dirOps, 1))) {
    for (auto d = putFileDirs.rbegin(); d != putFileDirs.rend(); ++d)
      if (IsSafeRelativePath(*d)) FtpRmdLater(ftp, remoteStage_ + "/" + *d);
  } else {
    FtpRmdList(ftp, remoteStage_, dirOps, putFileDirs);
  }
  FtpRmdLater(ftp, remoteStage_);
  KeepPublishedList(serverTimeBefore, steadyBefore);
  Step();
  // The last lists change only once the server holds the list that matches them; they include
  // what this run placed.
  MoveLocalFile(settingsDir_ / ("o." + cuid_ + "dflsync"), settingsDir_ / kLastListsFile);
  DropPlaced(settingsDir_);
}

void tsync::ReadClockFromUpload(const TXArray& putFiles, const std::vector<SteadyTime>& storedAt) {
  if (serverClock_) return;
  const auto last = std::max_element(storedAt.begin(), storedAt.end());
  if (last == storedAt.end() || *last == SteadyTime{}) return;
  const std::string path =
      RemotePath(remoteStage_ + "/" + std::string(EntryPath(putFiles[last - storedAt.begin()])));
  // The staged copy is stamped with the present second in UTC, much the time the server gave it.
  const ServerTimeReading reading = FtpReadClockOf(*ftp_, path, NowUtcWholeSeconds());
  // Without a time the take reads the clock through the probe file.
  if (reading.time == MdtmDefaultTime()) return;
  serverClock_ = ServerClock{reading.time, *last, reading.canStamp, reading.stampOffset};
}

void tsync::SettleEndedRun() {
  const fs::path next = settingsDir_ / ("o." + cuid_ + "dflsync");
  std::error_code ec;
  if (!fs::exists(next, ec)) return;
  // The list it uploaded is gone from the server once the release has renamed it into place
  // (every run stores it afresh before it publishes): the next last lists are what that run
  // agreed on. Otherwise that run published nothing.
  if (FtpFileState(*ftp_, "/f." + cuid_ + "dflsync") == RemoteFileState::Absent) {
    MoveLocalFile(next, settingsDir_ / kLastListsFile);
    DropPlaced(settingsDir_);
  } else {
    DeleteLocalFile(next);
  }
}

void tsync::NormalEnd() {
  Step();
  FtpDisconnect(*ftp_);
  shared_.nextSyncMinutes = config_.syncIntervalMinutes;
  if (haveSettings_) {
    try {
      IniFile ini(SettingsFilePath(settingsDir_));
      ini.WriteString(kMainSection, "lastacc", Rot47(Utf8ToCp1252Lossy(config_.ftpUser)));
      if (massDeleteSettingUsed_) ini.WriteBool(kSyncSection, kAllowMassDeleteKey, false);
    } catch (const std::exception&) {
      // Without "lastacc" the next run is a first sync, which deletes nothing.
    }
  }
  observer_->ShowStatus("syncronistation successfull -> next sync in " +
                        std::to_string(shared_.nextSyncMinutes.load()) + " minutes");
  observer_->SetSyncEnabled(true);
  shared_.syncRunning = false;
}

void tsync::SetUpServerPins() {
  const fs::path settingsFile = SettingsFilePath(settingsDir_);
  acceptKeyFromSettings_ = haveSettings_ && AcceptNewCertificateRequested(settingsFile);
  std::shared_ptr<PinStore> pins;
  if (haveSettings_)
    pins = std::make_shared<SettingsPinStore>(settingsFile);
  else
    pins = std::make_shared<MemoryPinStore>();
  ftp_->SetServerPins(std::move(pins), config_.acceptNewCertificate || acceptKeyFromSettings_);
  ftp_->SetRequireTls(config_.requireTls);
}

void tsync::ConsumeAcceptedKey() {
  const auto change = ftp_->Client().KeyChange();
  if (acceptKeyFromSettings_ && change && change->accepted)
    ClearAcceptNewCertificate(SettingsFilePath(settingsDir_));
}

}  // namespace bsync
