// brindlesync-cli sync: one sync run from a terminal, a script or a timer.
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <thread>

#include "cli/commands.h"
#include "cli/run_setup.h"
#include "sync/sync_run.h"

namespace bsync::cli {
namespace {

// Shown by Usage on stderr for bad arguments, and by RunSync on stdout for --help with exit status
// 0.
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

int Usage() {
  std::fputs(kUsage, stderr);
  return kExitUsage;
}

}  // namespace

int RunSync(const Args& args) {
  if (WantsHelp(args)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  AccountOptions options;
  bool allowMassDelete = false;
  // Every argument except --allow-mass-delete goes through TakeAccountOption, which moves i past
  // an option's value, so "--host h" uses two slots; an unknown argument or a missing value ends
  // with the usage text and status 64.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--allow-mass-delete")
      allowMassDelete = true;
    else if (!TakeAccountOption(args, i, options))
      return Usage();
  }
  // Only host and user are required; MakeRunConfig fills in the port when --port is absent.
  if (options.host.empty() || options.user.empty()) return Usage();
  RunConfig config = MakeRunConfig(options);
  // Set after MakeRunConfig because AccountOptions has no field for it.
  config.allowMassDelete = allowMassDelete;

  // SIGINT and SIGTERM are taken by sigwaitinfo below, never by a handler, so the run thread is
  // stopped from an ordinary thread. The run thread ends the wait with SIGUSR1 when it is done.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);
  // Blocked before the run thread starts, so the thread inherits the mask and none of these
  // signals reaches it; sigwaitinfo also needs them blocked to take them.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  StdoutObserver observer("sync");
  RunShared shared;
  tsync run(config, shared, observer);
  RunResult result;
  // The run thread uses this id to send SIGUSR1 to the thread waiting in sigwaitinfo.
  const pthread_t waiting = pthread_self();
  std::thread thread([&] {
    result = run.Execute();
    // SIGUSR1 stays blocked, so it is held pending until sigwaitinfo takes it; a run that ends
    // before the wait begins is still seen.
    pthread_kill(waiting, SIGUSR1);
  });
  bool stopped = false;
  for (;;) {
    // On an error such as EINTR, sigwaitinfo returns -1, which matches no case, and the loop waits
    // again.
    const int signal = sigwaitinfo(&signals, nullptr);
    if (signal == SIGUSR1) break;
    if (signal == SIGINT || signal == SIGTERM) {
      // The loop leaves without waiting for SIGUSR1; the one the run thread still sends stays
      // pending and unhandled because it remains blocked.
      run.Stop();
      stopped = true;
      break;
    }
  }
  // result is written by the run thread, so it is read only after the join.
  thread.join();
  ReportRunEnd("sync", config, result);
  // A signal takes precedence: a run stopped by SIGTERM gives 130 even if its result says Finished
  // or Aborted.
  if (stopped || result.outcome == RunOutcome::Stopped) return 130;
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
