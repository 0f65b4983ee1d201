#include "watch/server_look.h"

#include <exception>
#include <map>
#include <set>
#include <string_view>
#include <system_error>

#include "inventory/last_lists.h"
#include "inventory/list_archive.h"
#include "inventory/list_entry.h"
#include "inventory/scan.h"
#include "settings/ftp_pins.h"
#include "settings/settings.h"
#include "sync/pass_decisions.h"

namespace bsync {

namespace fs = std::filesystem;

namespace {

constexpr char kList[] = "/f.dflsync";
// Where a look puts the server's list to compare it with the last lists; never the run's cached
// copy "f.dflsync", whose stamp the run keeps.
constexpr char kLookCopy[] = "look.dflsync";

// The recorded server keys, read from the settings file; a key seen for the first time is kept
// in memory only. The look never writes the settings: recording a key is the run's business.
class ReadOnlyPins : public PinStore {
 public:
  explicit ReadOnlyPins(fs::path settingsFile) : file_(std::move(settingsFile)) {}
  std::optional<std::string> Find(const std::string& server) const override {
    if (auto seen = unsaved_.Find(server)) return seen;
    try {
      return file_.Find(server);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  void Save(const std::string& server, const std::string& pin) override {
    unsaved_.Save(server, pin);
  }

 private:
  SettingsPinStore file_;
  MemoryPinStore unsaved_;
};

// True when the server's lists hold what the last lists hold: the same folders and, for each path
// the scan can list, files in the same version (time and size; the creation time is each
// computer's own). A run would then fetch and delete nothing here.
bool SameContent(const TXArray& serverDirs, const TXArray& serverFiles, const TXArray& lastDirs,
                 const TXArray& lastFiles) {
  const auto listable = [](const std::string& entry) { return ScanCanList(EntryPath(entry)); };
  std::set<std::string> dirs, agreed;
  for (const std::string& d : serverDirs)
    if (ScanCanList(d)) dirs.insert(d);
  for (const std::string& d : lastDirs)
    if (ScanCanList(d)) agreed.insert(d);
  if (dirs != agreed) return false;
  std::map<std::string_view, const std::string*> last;
  for (const std::string& f : lastFiles)
    if (listable(f)) last.emplace(EntryPath(f), &f);
  std::set<std::string_view> seen;
  for (const std::string& f : serverFiles) {
    if (!listable(f)) continue;
    const auto found = last.find(EntryPath(f));
    if (found == last.end() || !SameVersion(f, *found->second)) return false;
    seen.insert(found->first);
  }
  return seen.size() == last.size();
}

}  // namespace

ServerLookConfig LookConfigOf(const RunConfig& run, std::chrono::milliseconds interval) {
  ServerLookConfig look;
  look.settingsDir = run.settingsDir;
  look.ftpHost = run.ftpHost;
  look.ftpPort = run.ftpPort;
  look.ftpUser = run.ftpUser;
  look.ftpPassword = run.ftpPassword;
  look.requireTls = run.requireTls;
  look.interval = interval;
  return look;
}

const char* to_string(LookResult result) {
  switch (result) {
    case LookResult::Unchanged:
      return "unchanged";
    case LookResult::Changed:
      return "changed";
    case LookResult::Unreachable:
      return "unreachable";
  }
  return "?";
}

ServerLook::ServerLook(ServerLookConfig config)
    : config_(std::move(config)),
      // No pauses of its own: a look that fails simply waits for the next one.
      session_(std::make_unique<FtpSession>(observer_, StopToken{}, SleepFunction{})),
      next_(config_.interval) {
  FtpClientSettings settings;
  settings.host = config_.ftpHost;
  settings.port = config_.ftpPort;
  settings.user = config_.ftpUser;
  settings.password = config_.ftpPassword;
  settings.requireTls = config_.requireTls;
  settings.replyTimeoutMs = config_.replyTimeoutMs;
  settings.connectTimeoutMs = config_.connectTimeoutMs;
  settings.loginTimeoutMs = config_.connectTimeoutMs + 2 * config_.replyTimeoutMs;
  settings.pins = std::make_shared<ReadOnlyPins>(SettingsFilePath(config_.settingsDir));
  settings.resumeControlSession = true;
  session_->SetTimeouts(settings.replyTimeoutMs, settings.connectTimeoutMs,
                        settings.loginTimeoutMs);
  session_->Client().Configure(std::move(settings));
}

ServerLook::~ServerLook() = default;

void ServerLook::Interrupt() { session_->Interrupt(); }

LookResult ServerLook::Look() {
  LookResult result = LookResult::Unreachable;
  try {
    result = Ask();
  } catch (const std::exception&) {
    // A session lost for good (RunAborted), a stop (RunStopped), a reply that does not parse:
    // this look learnt nothing.
    result = LookResult::Unreachable;
  }
  if (result == LookResult::Unreachable) {
    session_->Client().Logout();
    next_ = std::min(next_ * 2, std::max(config_.maxInterval, config_.interval));
  } else {
    next_ = config_.interval;
  }
  return result;
}

LookResult ServerLook::Ask() {
  FtpClient& client = session_->Client();
  resumed_ = false;
  // The question goes with the login where the server takes that.
  AskListStampsWithLogin(*session_, {kList});
  if (!client.Login()) return LookResult::Unreachable;
  resumed_ = client.ControlSessionResumed();
  const std::optional<ListStamp> stamp = FtpListStampsAfterLogin(*session_, {kList})[0];
  // No list: a client holds the lock, and its release will change the stamp.
  const bool changed = stamp && stamp != LastReadListStamp(config_.settingsDir) &&
                       stamp != knownStamp_ && NewsIn(*stamp);
  FtpDisconnect(*session_);
  return changed ? LookResult::Changed : LookResult::Unchanged;
}

bool ServerLook::NewsIn(const ListStamp& stamp) {
  const auto now = config_.now();
  if (!firstSight_ || firstSight_->first != stamp) firstSight_.emplace(stamp, now);
  const fs::path last = config_.settingsDir / kLastListsFile;
  const fs::path copy = config_.settingsDir / kLookCopy;
  std::error_code ec;
  if (!fs::exists(last, ec)) return true;
  bool news = true;
  if (session_->Client().RetrieveFile(copy, kList, kMaxListArchiveBytes)) {
    try {
      TXArray serverDirs, serverFiles, lastDirs, lastFiles;
      ReadListArchive(copy, serverDirs, serverFiles);
      ReadListArchive(last, lastDirs, lastFiles);
      news = !SameContent(serverDirs, serverFiles, lastDirs, lastFiles);
    } catch (const std::exception&) {
      news = true;  // a list the run cannot read either: the run reports it
    }
  }
  fs::remove(copy, ec);
  // Two lists of one size published within one second show one stamp. A stamp first seen two
  // seconds ago lies in a second that is over: no other list can take it any more, and the list
  // just read is the one it stands for.
  if (!news && now - firstSight_->second >= std::chrono::seconds(2)) knownStamp_ = stamp;
  return news;
}

}  // namespace bsync
