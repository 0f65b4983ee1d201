// brindlesync-cli sync: one sync run from a terminal, a script or a timer.
#include <csignal>
#include <cstdio>
#include <ctime>
#include <pthread.h>
#include <thread>

#include "cli/commands.h"
#include "platform/paths.h"
#include "settings/ini_file.h"
#include "settings/settings.h"
#include "sync/failure_advice.h"
#include "sync/sync_run.h"

namespace bsync::cli {
namespace {

constexpr char kUsage[] =
    "usage: brindlesync-cli sync --host HOST [--port PORT] --user USER [--allow-mass-delete]\n"
    "                            [--accept-new-certificate]\n"
    "\n"
    "Runs one sync of <profile>/brindlesync with the folder \"/files\" of the FTP account,\n"
    "exactly as the desktop program's run does. The password is read from the environment\n"
    "variable BRINDLESYNC_FTP_PASSWORD. <profile> is USERPROFILE, else HOME.\n"
    "Without --port: \"ftp_port\" of section [service] in <profile>/bsc/bsc.ini, else 21.\n"
    "\"transfer_sessions\" there (1 to 16, default 4) sets how many FTP sessions share the\n"
    "transfers, renames and deletions of one list.\n"
    "\n"
    "A run that would delete more than half of the files on the server or in the sync folder\n"
    "(and more than 20), or the account's files from an empty sync folder, stops before it\n"
    "deletes anything; --allow-mass-delete lets this run go ahead.\n"
    "\n"
    "The FTP server's key is recorded at the first TLS login (section [ftp_pins] of the settings\n"
    "file); a later run that meets another key stops before sending the password and prints\n"
    "both fingerprints. --accept-new-certificate takes the new key for the server's identity.\n"
    "\n"
    "Prints each status text on its own line. Each file or folder the run left out or could not\n"
    "write, with the reason, goes to stderr; so does, in one line at the end, why the run failed\n"
    "and the next step to take. Exit status: 0 normal end (also when files could not be\n"
    "written), 2 run aborted, 1 unexpected error, a local file that cannot be written, or a\n"
    "stopped mass deletion (its message is the last line), 130 stopped by SIGINT or SIGTERM.\n";

// Every status text on its own line as it is shown.
class StdoutObserver : public Observer {
 public:
  void ShowStatus(const std::string& text) override {
    std::fprintf(stdout, "%s\n", text.c_str());
    std::fflush(stdout);
  }
  void CountAction() override {}
  void LeftOut(const std::string& path, const std::string& reason) override {
    std::fprintf(stderr, "brindlesync-cli sync: left out %s: %s\n", path.c_str(), reason.c_str());
  }
};

int Usage() {
  std::fputs(kUsage, stderr);
  return kExitUsage;
}

// What the user needs to judge a changed server key: both fingerprints.
void ReportKeyChange(const PinChange& change) {
  if (change.accepted)
    std::fprintf(stderr, "brindlesync-cli sync: accepted a new key for %s\n", change.server.c_str());
  else
    std::fprintf(stderr, "brindlesync-cli sync: the key of %s has changed\n", change.server.c_str());
  std::fprintf(stderr, "  recorded:  %s\n  presented: %s\n", change.recordedPin.c_str(),
               change.presentedPin.c_str());
  if (!change.accepted)
    std::fprintf(stderr,
                 "If the provider has really changed it, run again with "
                 "--accept-new-certificate.\n");
}

}  // namespace

int RunSync(const Args& args) {
  if (WantsHelp(args)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::string host, port, user;
  bool allowMassDelete = false, acceptNewCertificate = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--allow-mass-delete") {
      allowMassDelete = true;
      continue;
    }
    if (a == "--accept-new-certificate") {
      acceptNewCertificate = true;
      continue;
    }
    if (i + 1 >= args.size()) return Usage();
    if (a == "--host")
      host = args[++i];
    else if (a == "--port")
      port = args[++i];
    else if (a == "--user")
      user = args[++i];
    else
      return Usage();
  }
  if (host.empty() || user.empty()) return Usage();

  RunConfig config;
  config.settingsDir = SettingsDirPath();
  config.syncDir = SyncDirPath();
  config.programDir = ExecutableDir();
  config.ftpHost = host;
  config.ftpUser = user;
  config.allowMassDelete = allowMassDelete;
  config.ftpPassword = GetEnv("BRINDLESYNC_FTP_PASSWORD");
  config.acceptNewCertificate = acceptNewCertificate;
  const auto settingsFile = SettingsFilePath(config.settingsDir);
  ServiceSettings service;
  try {
    service = LoadServiceSettings(settingsFile);
  } catch (const SettingsUnreadable&) {
    // With --port the run itself meets the unreadable file and says so, as before.
    if (port.empty()) throw;
  }
  if (port.empty()) port = std::to_string(service.ftpPort.value_or(21));
  config.transferSessions = service.transferSessions;
  config.requireTls = service.requireTls;
  config.ftpPort = port;
  config.cuid = IniFile(settingsFile).ReadString(kMainSection, "cuid", "");

  // SIGINT and SIGTERM are taken by sigwaitinfo below, never by a handler, so the run thread is
  // stopped from an ordinary thread. The run thread ends the wait with SIGUSR1 when it is done.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  StdoutObserver observer;
  RunShared shared;
  tsync run(config, shared, observer);
  RunResult result;
  const pthread_t waiting = pthread_self();
  std::thread thread([&] {
    result = run.Execute();
    pthread_kill(waiting, SIGUSR1);
  });
  bool stopped = false;
  for (;;) {
    const int signal = sigwaitinfo(&signals, nullptr);
    if (signal == SIGUSR1) break;
    if (signal == SIGINT || signal == SIGTERM) {
      run.Stop();
      stopped = true;
      break;
    }
  }
  thread.join();
  if (result.keyChange) ReportKeyChange(*result.keyChange);
  if (result.plainLogin)
    std::fprintf(stderr,
                 "brindlesync-cli sync: warning: %s offers no encryption: the FTP password went "
                 "over the network in clear (require_tls=1 in [service] refuses such logins)\n",
                 config.ftpHost.c_str());
  if (stopped || result.outcome == RunOutcome::Stopped) return 130;
  // Why, and what to do about it, in one line after the status texts.
  if (NeedsAdvice(result)) {
    const std::string advice = AdviceText(AdviseOn(result));
    if (result.outcome == RunOutcome::Finished)
      std::fprintf(stderr, "brindlesync-cli sync: %s\n", advice.c_str());
    else
      std::fprintf(stderr, "brindlesync-cli sync: %s: %s\n", result.message.c_str(),
                   advice.c_str());
  }
  switch (result.outcome) {
    case RunOutcome::Finished:
      return 0;
    case RunOutcome::Aborted:
      return 2;
    default:
      return 1;
  }
}

}  // namespace bsync::cli
