// What a run asks of the server before it knows what it will do, and the end of a run that has
// nothing to publish.
//
//   stamps of "/f.dflsync" and "/version.sync", in one flight
//     -> layout checked only when either is missing (or before a publication)
//     -> marker and list downloaded only when the copy this client read last no longer stands
//        for them (read_record.h)
//   upload pass: nothing to upload, delete, make or remove on the server
//     -> no lock, no list published; the lists agreed on become the last lists
//
// A list that exists is a free lock: "/f.dflsync" is renamed away while a client holds the lock.
// So a run that found the list and publishes nothing worked, like any run's download pass, on a
// list nobody was changing at that moment; the lock holder, which publishes, always works on the
// list it finds under the lock.
#include <system_error>

#include "inventory/last_lists.h"
#include "inventory/list_archive.h"
#include "inventory/list_ops.h"
#include "inventory/local_ops.h"
#include "platform/errors.h"
#include "platform/file_io.h"
#include "remote/remote_layout.h"
#include "sync/new_server_list.h"
#include "sync/placed_record.h"
#include "sync/server_removals.h"
#include "sync/sync_run.h"

namespace bsync {
namespace fs = std::filesystem;

namespace {

const char kList[] = "/f.dflsync";
const char kMarker[] = "/version.sync";

std::uint64_t SizeOf(const fs::path& file) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(file, ec);
  return ec ? ~std::uint64_t{0} : size;
}

// The latest time the server has shown this run: the server's clock has passed it.
TDateTime LatestShown(const std::optional<ListStamp>& a, const std::optional<ListStamp>& b) {
  TDateTime latest = MdtmDefaultTime();
  for (const auto* stamp : {&a, &b})
    if (*stamp) latest = std::max(latest, StampTime(**stamp));
  return latest;
}

}  // namespace

void tsync::AskStampsWithLogin() {
  AskListStampsWithLogin(*ftp_, {kList, kMarker});
}

void tsync::ReadServerStamps() {
  const std::vector<std::optional<ListStamp>> stamps =
      FtpListStampsAfterLogin(*ftp_, {kList, kMarker});
  listStamp_ = stamps[0];
  markerStamp_ = stamps[1];
  // A missing list or marker: a new account, or one that lost its layout.
  if (!listStamp_ || !markerStamp_) EnsureLayout();
}

void tsync::EnsureLayout() {
  if (layoutChecked_) return;
  layoutChecked_ = true;
  if (!FtpEnsureLayout(*ftp_, settingsDir_))
    ftp_->GetObserver().ShowStatus("can not create server struct");
}

void tsync::CheckVersion() {
  Step();
  const fs::path copy = settingsDir_ / kMarkerCopy;
  if (markerStamp_ && CopyServesStamp(settingsDir_, kMarkerCopy, *markerStamp_) &&
      ParseVersionMarker(ReadWholeFile(copy)) == config_.clientVersion)
    return;
  const bool listNext = !listStamp_ || !CopyServesStamp(settingsDir_, kListCopy, *listStamp_);
  const SteadyTime steady = std::chrono::steady_clock::now();
  const TDateTime serverTime =
      ServerTimeFloor(settingsDir_, {LatestShown(listStamp_, markerStamp_)}, steady);
  {
    // The server list is fetched next, unless this client's copy still stands for it.
    TransferAhead ahead(ftp_->Client(), listNext);
    FtpVersionCheck(*ftp_, settingsDir_, "", config_.clientVersion, cuid_);
  }
  // The copy stands for the stamp asked before only when it is the marker as it was then: a
  // marker this run raised, or one that changed meanwhile in size, is read again next time.
  std::error_code ec;
  if (markerStamp_ && fs::exists(copy, ec) && SizeOf(copy) == markerStamp_->size &&
      ParseVersionMarker(ReadWholeFile(copy)) == config_.clientVersion)
    SaveReadRecord(settingsDir_, kMarkerCopy, *markerStamp_, serverTime, steady);
  else
    DropReadRecord(settingsDir_, kMarkerCopy);
}

void tsync::FetchServerList(LockContext& lock) {
  Step();
  // The list was there when its stamp was asked: nobody held the lock then.
  if (listStamp_ && CopyServesStamp(settingsDir_, kListCopy, *listStamp_)) return;
  // A list this client has not read before: the layout is checked as at the start of every run
  // that reads a new list (a fresh account's list, or folders made anew, void the last lists).
  const std::optional<ReadRecord> record = LoadReadRecord(settingsDir_, kListCopy);
  const bool readBefore = listStamp_ && record && record->stamp == *listStamp_;
  if (!readBefore) EnsureLayout();
  Step();
  const SteadyTime steady = std::chrono::steady_clock::now();
  const TDateTime serverTime =
      ServerTimeFloor(settingsDir_, {LatestShown(listStamp_, markerStamp_)}, steady);
  // After a new list the next command of the run's session is most likely a transfer too: the
  // first download. A list read again only because its copy was read too early brings nothing.
  TransferAhead ahead(ftp_->Client(), !readBefore);
  const fs::path copy = settingsDir_ / kListCopy;
  // The download right after the stamp's question is the list of that stamp, as far as its size
  // tells; one that had to wait for the list is read again next time.
  if (listStamp_ && FtpGetFile(*ftp_, settingsDir_, "", kListCopy, kMaxListArchiveBytes) &&
      SizeOf(copy) == listStamp_->size) {
    SaveReadRecord(settingsDir_, kListCopy, *listStamp_, serverTime, steady);
    return;
  }
  DropReadRecord(settingsDir_, kListCopy);
  WaitForServerList(lock);
}

bool tsync::PublishesNothing(bool firstSync, const TXArray& putDirs, const TXArray& putFiles) {
  if (!putFiles.empty()) return false;
  Observer& observer = ftp_->GetObserver();  // the run's, which ends the run on a stop
  const ServerRemovals removals =
      PlanServerRemovals(firstSync, lastDirs_, lastFiles_, localDirs_, localFiles_, serverDirs_,
                         serverFiles_, settingsDir_ / kMovedFile, observer);
  // A path deleted here that the server list no longer names was deleted there too (this run
  // has just carried out another client's deletion): nothing is left to delete. What an earlier
  // run of this client left in "/files" unlisted is.
  const TXArray listedGone =
      EntriesNotIn(removals.goneFiles, EntriesNotIn(removals.goneFiles, serverFiles_));
  const TXArray listedGoneDirs =
      ListMinus(removals.goneHere, ListMinus(removals.goneHere, serverDirs_, observer), observer);
  if (!listedGone.empty() || !listedGoneDirs.empty() || !removals.strayFiles.empty() ||
      !removals.strayDirs.empty())
    return false;
  // Folders are made for what is published, not for what another client deleted.
  const TXArray missingDirs =
      ListMinus(ListMinus(putDirs, serverDirs_, observer),
                DirsDeletedElsewhere(putDirs, lastDirs_, serverDirs_, {}), observer);
  if (!missingDirs.empty()) return false;
  // A folder that vanished since the scan is removed on the server by a publishing run.
  Step();
  return ListMinus(localDirs_, FilterExistingDirs(syncDir_, localDirs_), observer).empty();
}

void tsync::KeepAgreedLists() {
  // As a publishing run that had nothing to carry out would: the local lists, placed downloads
  // included, are what this client and the server agree on.
  Step();
  WriteListArchive(settingsDir_ / kLastListsFile, localDirs_, localFiles_);
  DropPlaced(settingsDir_);
}

void tsync::KeepPublishedList(TDateTime serverTimeBefore, SteadyTime steadyBefore) {
  Step();
  const fs::path published = settingsDir_ / ("f." + cuid_ + "dflsync");
  const fs::path copy = settingsDir_ / kListCopy;
  // The run's later upload pass works on this copy: without it, it would take everything just
  // published for new.
  std::error_code ec;
  fs::copy_file(published, copy, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    DropReadRecord(settingsDir_, kListCopy);
    throw EInOutError("can not copy " + published.string() + ": " + ec.message());
  }
  // The stamp the list shows now is this run's list when its size is, and its time lies two
  // seconds or more before the release: a list published after the release has a later time.
  const std::optional<ListStamp> stamp = FtpListStamp(*ftp_, kList);
  if (stamp && stamp->size == SizeOf(copy))
    SaveReadRecord(settingsDir_, kListCopy, *stamp, serverTimeBefore, steadyBefore);
  else
    DropReadRecord(settingsDir_, kListCopy);
}

}  // namespace bsync
