// What "sync" and "watch" share: the account options, the run's configuration from them and the
// settings file, the status lines on stdout, and what is said on stderr when a run ends.
#pragma once

#include <string>

#include "cli/commands.h"
#include "platform/observer.h"
#include "sync/sync_run.h"

namespace bsync::cli {

struct AccountOptions {
  std::string host, port, user;
  bool acceptNewCertificate = false;
};

// Takes "--host", "--port", "--user" and "--accept-new-certificate" at args[i] (moving i past a
// value); false when args[i] is none of them or its value is missing.
bool TakeAccountOption(const Args& args, size_t& i, AccountOptions& options);

// The run's configuration: the profile's folders, the password from BRINDLESYNC_FTP_PASSWORD,
// the port from the options, else "ftp_port" of [service], else 21, and the settings file's
// "transfer_sessions", "require_tls" and "cuid". Throws SettingsUnreadable (with --port the
// run itself meets an unreadable file and says so).
RunConfig MakeRunConfig(const AccountOptions& options);

// Every status text on its own line on stdout, as it is shown; what the run leaves out on stderr,
// each line headed by "brindlesync-cli COMMAND: ". Called from the run's thread.
class StdoutObserver : public Observer {
 public:
  explicit StdoutObserver(std::string command) : command_(std::move(command)) {}
  void ShowStatus(const std::string& text) override;
  void CountAction() override {}
  void LeftOut(const std::string& path, const std::string& reason) override;

 private:
  std::string command_;
};

// After a run: a changed server key with both fingerprints, a login in clear, why a connection
// failed; on stderr.
void ReportRunEnd(const std::string& command, const RunConfig& config, const RunResult& result);

}  // namespace bsync::cli
