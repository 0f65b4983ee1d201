/*
 * Turns the command-line account options, the profile's paths, the password from the environment
 * and the settings file into one run configuration, and puts what a run reports onto stdout and
 * stderr. The caller calls TakeAccountOption for each argument index, then MakeRunConfig once, and
 * passes StdoutObserver to the run. After the run thread has been joined, the caller passes the
 * result to ReportRunEnd.
 */
#include "cli/run_setup.h"

#include <cstdio>

#include "platform/paths.h"
#include "settings/ini_file.h"
#include "settings/settings.h"
#include "sync/failure_advice.h"

namespace bsync::cli {

bool TakeAccountOption(const Args& args, size_t& i, AccountOptions& options) {
  const std::string& a = args[i];
  if (a == "--accept-new-certificate") {
    options.acceptNewCertificate = true;
    return true;
  }
  // Picks the field that the next argument fills; nullptr marks an unknown flag.
  std::string* value = a == "--host"   ? &options.host
                       : a == "--port" ? &options.port
                       : a == "--user" ? &options.user
                                       : nullptr;
  // A flag in the last position has no value: for {"--host"}, i + 1 is 1, which is not less than
  // the size of 1, so the call fails. The next argument is taken as the value whatever it is, so
  // "--host --user" makes the host "--user".
  if (!value || i + 1 >= args.size()) return false;
  *value = args[++i];
  return true;
}

RunConfig MakeRunConfig(const AccountOptions& options) {
  RunConfig config;
  config.settingsDir = SettingsDirPath();
  config.syncDir = SyncDirPath();
  config.programDir = ExecutableDir();
  config.ftpHost = options.host;
  config.ftpUser = options.user;
  config.ftpPassword = GetEnv("BRINDLESYNC_FTP_PASSWORD");
  config.acceptNewCertificate = options.acceptNewCertificate;
  const auto settingsFile = SettingsFilePath(config.settingsDir);
  ServiceSettings service;
  // When the file cannot be read, the error is rethrown only if --port is absent; with --port, the
  // ServiceSettings defaults stand in.
  try {
    service = LoadServiceSettings(settingsFile);
  } catch (const SettingsUnreadable&) {
    if (options.port.empty()) throw;
  }
  // For example, with no --port and no ftp_port the port is "21"; "--port 2121" gives "2121"
  // exactly as typed, without any check that it is a number.
  config.ftpPort =
      options.port.empty() ? std::to_string(service.ftpPort.value_or(21)) : options.port;
  config.transferSessions = service.transferSessions;
  config.requireTls = service.requireTls;
  config.cuid = IniFile(settingsFile).ReadString(kMainSection, "cuid", "");
  return config;
}

void StdoutObserver::ShowStatus(const std::string& text) {
  std::fprintf(stdout, "%s\n", text.c_str());
  // Flushing after each line makes every status appear at once even when stdout is a pipe.
  std::fflush(stdout);
}

void StdoutObserver::LeftOut(const std::string& path, const std::string& reason) {
  std::fprintf(stderr, "brindlesync-cli %s: left out %s: %s\n", command_.c_str(), path.c_str(),
               reason.c_str());
}

void ReportRunEnd(const std::string& command, const RunConfig& config, const RunResult& result) {
  const char* name = command.c_str();
  if (const auto& change = result.keyChange) {
    if (change->accepted)
      std::fprintf(stderr, "brindlesync-cli %s: accepted a new key for %s\n", name,
                   change->server.c_str());
    else
      std::fprintf(stderr, "brindlesync-cli %s: the key of %s has changed\n", name,
                   change->server.c_str());
    std::fprintf(stderr, "  recorded:  %s\n  presented: %s\n", change->recordedPin.c_str(),
                 change->presentedPin.c_str());
    if (!change->accepted)
      std::fprintf(stderr,
                   "If the provider has really changed it, run again with "
                   "--accept-new-certificate.\n");
  }
  if (result.plainLogin)
    std::fprintf(stderr,
                 "brindlesync-cli %s: warning: %s offers no encryption: the FTP password went "
                 "over the network in clear (require_tls=1 in [service] refuses such logins)\n",
                 name, config.ftpHost.c_str());
  // A stopped run still gets the key and plain-login lines above, but it gets no advice.
  if (result.outcome == RunOutcome::Stopped) return;
  // Why, and what to do about it, in one line after the status texts.
  if (NeedsAdvice(result)) {
    const std::string advice = AdviceText(AdviseOn(result));
    // A finished run prints the advice alone; any other outcome puts the run's message first.
    if (result.outcome == RunOutcome::Finished)
      std::fprintf(stderr, "brindlesync-cli %s: %s\n", name, advice.c_str());
    else
      std::fprintf(stderr, "brindlesync-cli %s: %s: %s\n", name, result.message.c_str(),
                   advice.c_str());
  }
}

}  // namespace bsync::cli
