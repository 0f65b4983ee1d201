// One sync run: brings the sync folder and the account's "/files" into agreement in both
// directions and publishes the new server list. It never lists the server's folders; it compares
// three pairs of lists:
//
//   local lists   <- scan of the sync folder
//   server lists  <- "/f.dflsync", the archive every client rewrites at the end of its run
//   last lists    <- "o.dflsync" in the settings folder, the state this client last agreed on
//
//   start -> connect -> layout -> version check
//     no "o.dflsync":  first-sync download  -> first-sync upload -> regular upload
//     "o.dflsync":     regular download -> local deletions       -> regular upload
//   -> normal end
//
// Downloads go through the staging folder <settings>/tmp/<cuid>; uploads through "/tmp/<cuid>" on
// the server and are moved into "/files" under the server lock, which is held only for renames
// and for publishing the new list.
//
// Deletions need a missing path (pass_decisions.h); what the run replaces or deletes locally goes
// to the trash or stays as a conflict copy (local_apply.h); a mass deletion stops the run before
// anything is deleted. The last lists are "o.dflsync" plus the downloads placed since
// (placed_record.h): a placed file is the server's version, not a change here.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "inventory/xarray.h"
#include "platform/observer.h"
#include "platform/stop_token.h"
#include "sync/pass_decisions.h"
#include "remote/ftp_session.h"
#include "sync/list_stamp.h"
#include "sync/read_record.h"
#include "sync/run_state.h"
#include "sync/server_lock.h"
#include "sync/trash.h"

namespace bsync {

class LocalApply;

inline constexpr int kSyncIntervalMinutes = 15;

// The run's text for account fields that would add commands or settings lines.
inline constexpr char kAccountFieldControlText[] =
    "ERROR: the sync account's host, user or password holds a control character -> stop sync";

// What a run works with; fixed before the run starts.
struct RunConfig {
  std::filesystem::path settingsDir;  // <profile>/bsc: settings file and working files
  std::filesystem::path syncDir;      // <profile>/brindlesync: the synchronised folder
  std::filesystem::path programDir;  // holds the settings template "bsc.ini"
  std::string ftpHost, ftpPort, ftpUser, ftpPassword;  // UTF-8
  // Accept a changed FTP server key for the new identity (and record it). The settings file's
  // "accept_new_certificate" in [ftp_pins] does the same once.
  bool acceptNewCertificate = false;
  std::string cuid;  // the client identifier known before the run (used without a settings file)
  int clientVersion = 55;
  int dirOpsPerSession = 50;
  int transfersPerSession = 30;
  // FTP sessions that share the transfers, renames and deletions of one list; 1: the run's own
  // session alone.
  int transferSessions = 4;
  // Refuse to log in to an FTP server that offers no TLS, instead of sending the password in
  // clear.
  bool requireTls = false;
  int syncIntervalMinutes = kSyncIntervalMinutes;
  int replyTimeoutMs = 300000;
  int connectTimeoutMs = 30000;
  LockTimings lockTimings;  // keep-alive interval and wait bound of the server lock
  // Let a run go ahead that would delete more than half of the files of a side (and more than
  // 20), or every file of the account from an empty sync folder. Otherwise such a run stops
  // before it deletes anything.
  bool allowMassDelete = false;
  // The one mass deletion the user confirmed after a stop (the desktop program's question): a run
  // that finds exactly these numbers goes ahead; other numbers stop it again.
  std::optional<MassDeletion> confirmedMassDeletion;
};

// Ends a run that would delete too many files, before anything is deleted; the message is the
// status shown ("ERROR: this run would delete N of M files -> stop sync").
class MassDeletionStop : public std::runtime_error {
 public:
  explicit MassDeletionStop(const MassDeletion& deletion)
      : std::runtime_error(deletion.Message()), deletion_(deletion) {}
  const MassDeletion& Deletion() const { return deletion_; }

 private:
  MassDeletion deletion_;
};

enum class RunOutcome {
  Finished,  // normal end
  Aborted,   // ended by AbortRun; the message is the status shown
  Failed,    // ended by an unexpected error; its message is the status shown
  Stopped,   // stopped at once from outside; nothing more was shown or done
};

struct RunResult {
  RunOutcome outcome = RunOutcome::Finished;
  std::string message;
  // Why the connection failed when that ended the run (for the CLI's stderr and notifications);
  // the message stays the fixed status text.
  NetError cause = NetError::None;
  // The FTP server showed another key than the recorded one (accepted or not).
  std::optional<PinChange> keyChange;
  // The numbers of a mass deletion that stopped the run (outcome Failed).
  std::optional<MassDeletion> massDeletion;
  // The run's session logged in without TLS: the FTP password went over the network in clear.
  bool plainLogin = false;
  // Files the run could not write in the sync folder, "path: reason" (UTF-8, "/"): a download
  // that could not take its place, a local version that could not go to the trash or aside as
  // a conflict copy. The run went on without them, also to its normal end and status text; the
  // next run tries again. A write failure that ends the run (a full disk, a read-only folder) is
  // its message instead.
  std::vector<std::string> localFailures = {};
};

// The run. Execute runs on the calling thread (the run's thread); Stop may be called from any
// other thread while the object exists.
class tsync {
 public:
  tsync(RunConfig config, RunShared& shared, Observer& observer,
        SleepFunction sleep = RealSleep);
  ~tsync();
  tsync(const tsync&) = delete;
  tsync& operator=(const tsync&) = delete;

  RunResult Execute();
  // Stop at once: the run takes no further step, local or remote. The lock is not released.
  void Stop();

  // The client identifier the run used (valid after Execute).
  const std::string& Cuid() const { return cuid_; }

 private:
  class StoppingObserver;

  void Body();
  void Start();
  // The start of the run's remote work (idle_run.cpp): the stamps of the server list and the
  // version marker in one flight, which goes with the login where the server takes that
  // (AskStampsWithLogin before it); the layout checked when either is missing.
  void AskStampsWithLogin();
  void ReadServerStamps();
  // FtpEnsureLayout, once per run; shows "can not create server struct" when it fails.
  void EnsureLayout();
  // The version check, or nothing when the copy of the marker this client read last still
  // stands for the marker and holds this client's version.
  void CheckVersion();
  // Makes settingsDir/"f.dflsync" the server list: the copy this client read last when it still
  // stands for the list, else the list downloaded (waiting for it while another client holds the
  // lock).
  void FetchServerList(LockContext& lock);
  // The put lists of the upload pass, from the lists as the pass has read them.
  void DecidePuts(TXArray& putDirs, TXArray& putFiles);
  // True when the upload pass has nothing to do on the server: nothing to upload, delete, make or
  // remove there. Such a run takes no lock and publishes nothing.
  bool PublishesNothing(bool firstSync, const TXArray& putDirs, const TXArray& putFiles);
  // The end of an upload pass that publishes nothing: the lists it agrees on with the server
  // become the last lists.
  void KeepAgreedLists();
  // After a release: the published list becomes the copy of the server list, with its stamp
  // when the server shows it. serverTimeBefore: the server's clock before the release.
  void KeepPublishedList(TDateTime serverTimeBefore, SteadyTime steadyBefore);
  void FirstSyncDownloadPass();
  void RegularDownloadPass();
  void LocalDeletePass();
  void UploadPass(bool firstSync);
  // The server's clock for the lock take, read from the file this pass stored last (storedAt
  // from FtpUploadList): the time the server gave it is paired with the moment its store ended,
  // which spares the probe file's upload. Leaves the clock unread when nothing was stored.
  void ReadClockFromUpload(const TXArray& putFiles, const std::vector<SteadyTime>& storedAt);
  // The upload pass from the taken lock to its release (publish_pass.cpp): moves the staged
  // uploads into "/files", carries out local deletions, publishes the new list and releases the
  // lock; ends the run, publishing nothing, when a step cannot be completed.
  void PublishUnderLock(LockContext& lock, bool firstSync, const TXArray& putDirs,
                        const TXArray& putFiles, const TXArray& failedFiles);
  // Downloads what the server has new or newer through the staging folder and moves what
  // arrived into the sync folder. statusFirst: the regular pass shows its status before it
  // creates the folders, the first sync after.
  void FetchFromServer(bool statusFirst);
  // Before the server's folders dirs and files are placed: a local item of the other kind at one
  // of their paths (a file where a folder goes, a folder where a file goes) goes to the trash
  // when another client deleted it, else aside as a conflict copy.
  void ClearTheWay(LocalApply& apply, const TXArray& dirs, const TXArray& files);
  void NormalEnd();
  // A run that ended between publishing its list and replacing the last lists left the next
  // last lists behind: they are taken when its list was published, else dropped.
  void SettleEndedRun();
  // Hands the session the recorded server keys (the settings file's, else memory only).
  void SetUpServerPins();
  // After the login: a key accepted through the settings file's one-time switch turns it off.
  void ConsumeAcceptedKey();
  void ResetAfterEnd(const std::string& message);

  void ReadServerLists(const std::filesystem::path& archive);
  void ReadLastLists();
  void Scan();
  bool HaveLastLists() const;
  // On a server that stores names as UTF-8 (nameBytesKept_ false): names with a byte beyond
  // ASCII leave the local and the last lists (reported once), so that they are neither uploaded,
  // published, nor taken for deleted.
  void LeaveOutMergedNames();
  // The lock operations of one pass, on the run's session.
  LockContext MakeLockContext();
  // Throws MassDeletionStop when the deletions that the present lists imply are too many;
  // goneHere: the files deleted in the sync folder since the last run.
  void StopOnMassDeletion(const TXArray& goneHere);
  void Step() const { stop_.ThrowIfStopped(); }

  RunConfig config_;
  RunShared& shared_;
  Observer& userObserver_;
  StopToken stop_;
  SleepFunction sleep_;  // the pauses; a copy goes to each session
  std::unique_ptr<StoppingObserver> observer_;
  std::unique_ptr<FtpSession> ftp_;
  bool acceptKeyFromSettings_ = false;  // "accept_new_certificate" was set for this run

  std::filesystem::path settingsDir_, syncDir_, stage_;
  std::string cuid_, remoteStage_;
  std::optional<ServerClock> serverClock_;  // read by the first lock take of the run
  // "/f.dflsync" and "/version.sync" as the run found them at its start; none when the server did
  // not tell (or they were missing).
  std::optional<ListStamp> listStamp_, markerStamp_;
  bool layoutChecked_ = false;  // FtpEnsureLayout ran in this run
  // Whether the server keeps Windows-1252 names byte for byte; asked once per run, and only by a
  // run with such a name to upload.
  std::optional<bool> nameBytesKept_;
  bool newFolder_ = false;
  bool haveSettings_ = false;
  bool massDeleteAllowedBySettings_ = false;  // "allow_mass_delete" in section "sync"
  bool massDeleteSettingUsed_ = false;
  Trash trash_{config_.settingsDir};
  std::vector<std::string> localFailures_;  // RunResult::localFailures, as they happen
  TXArray localDirs_, localFiles_, serverDirs_, serverFiles_, lastDirs_, lastFiles_;
};

}  // namespace bsync
