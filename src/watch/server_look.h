// A cheap look at the server between runs: has another computer published something new? It
// costs a login and one question for the size and time of "/f.dflsync" (then "QUIT"), and
// compares the answer with the stamp of the list this client's last run read. It never takes the
// lock and never writes on the server.
//
//   same stamp as the last run read             -> Unchanged
//   no "/f.dflsync" (a client holds the lock)    -> Unchanged: its release changes the stamp
//   another stamp                                -> the list is fetched once and compared with
//                                                   the last lists: Changed when it names a file
//                                                   or folder that this client does not have in
//                                                   that version, or lacks one it has; Unchanged
//                                                   when it only says again what this client
//                                                   agreed on (its own list, or a list another
//                                                   client published after fetching it)
//   no login, no answer                          -> Unreachable: the interval doubles, up to
//                                                   15 minutes, until a look gets through
//
// The client keeps its TLS session from one look to the next, so that where the server keeps
// sessions a look skips the full handshake.
//
// Thread contract: Look() runs on one thread at a time and never while a run of this client is
// active (it reads the last lists the run replaces); it blocks for the network. Interrupt() may
// be called from any thread and ends a Look under way, and every later one, as Unreachable.
#pragma once

#include <chrono>
#include <functional>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/observer.h"
#include "remote/ftp_session.h"
#include "sync/list_stamp.h"
#include "sync/sync_run.h"

namespace bsync {

struct ServerLookConfig {
  std::filesystem::path settingsDir;  // the last run's stamp, the recorded server keys, the cuid
  std::string ftpHost, ftpPort, ftpUser, ftpPassword;
  bool requireTls = false;
  std::chrono::milliseconds interval{60000};     // "check_seconds"
  std::chrono::milliseconds maxInterval{900000};  // the back-off's ceiling
  int connectTimeoutMs = 15000;
  int replyTimeoutMs = 15000;
  // The clock that times how long a stamp has been seen (tests move it on by hand).
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

// The look for the account and folders of a run's configuration, every interval.
ServerLookConfig LookConfigOf(const RunConfig& run, std::chrono::milliseconds interval);

enum class LookResult { Unchanged, Changed, Unreachable };

const char* to_string(LookResult result);

class ServerLook {
 public:
  explicit ServerLook(ServerLookConfig config);
  ~ServerLook();
  ServerLook(const ServerLook&) = delete;
  ServerLook& operator=(const ServerLook&) = delete;

  LookResult Look();
  // The wait before the next look: the interval after a look that got through, doubled after
  // each that did not, at most maxInterval.
  std::chrono::milliseconds NextInterval() const { return next_; }
  void Interrupt();

  // Whether the last look's login resumed the TLS session of the look before.
  bool ResumedTls() const { return resumed_; }

 private:
  LookResult Ask();
  // True when the server's list names something this client's last lists do not say.
  bool NewsIn(const ListStamp& stamp);

  ServerLookConfig config_;
  NullObserver observer_;
  std::unique_ptr<FtpSession> session_;
  std::chrono::milliseconds next_;
  // A stamp whose list was found to hold no news, and the latest new stamp with the moment it
  // was first seen.
  std::optional<ListStamp> knownStamp_;
  std::optional<std::pair<ListStamp, std::chrono::steady_clock::time_point>> firstSight_;
  bool resumed_ = false;
};

}  // namespace bsync
