// brindlesync-cli watch: keeps syncing until told to stop. A run starts at once, then whenever the
// sync folder changes (once it has been quiet for a moment), whenever the look at the server sees
// a list another computer published, and 15 minutes after the end of the last run.
//
// One thread decides (this one: signals, the folder watch, the scheduler); one worker thread at
// a time carries out a run or a look at the server and says through an eventfd when it is done.
// They share the run's atomics (RunShared) and the objects whose thread contracts allow a stop
// from another thread (tsync::Stop, ServerLook::Interrupt); results are read after the join.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "cli/commands.h"
#include "cli/run_setup.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"
#include "settings/settings.h"
#include "watch/folder_watch.h"
#include "watch/server_look.h"
#include "watch/sync_scheduler.h"
#include "watch/unsynced_changes.h"

namespace bsync::cli {
namespace {

using Clock = SyncScheduler::Clock;
using TimePoint = SyncScheduler::TimePoint;

constexpr char kUsage[] =
    "usage: brindlesync-cli watch --host HOST [--port PORT] --user USER\n"
    "                             [--accept-new-certificate]\n"
    "\n"
    "Keeps <profile>/brindlesync in sync with the folder \"/files\" of the FTP account until it\n"
    "gets SIGINT or SIGTERM. A run starts at once; then\n"
    "  - after a change in the sync folder, once the folder has been quiet for 5 seconds (30\n"
    "    seconds after the first change at the latest, so a long copy cannot hold it off);\n"
    "  - after the look at the server sees a list that another computer published: every\n"
    "    \"check_seconds\" of section [sync] in <profile>/bsc/bsc.ini (default 60, 0 turns the\n"
    "    look off), a login and one question, nothing written; while the server cannot be\n"
    "    reached the wait doubles, up to 15 minutes;\n"
    "  - 15 minutes after the end of the last run.\n"
    "Never more than one run a minute, and never two at once: a change during a run starts the\n"
    "next one right after it. What a run writes in the sync folder itself starts none.\n"
    "\n"
    "The options, the password (BRINDLESYNC_FTP_PASSWORD) and the settings are those of 'sync';\n"
    "--accept-new-certificate applies to the first run. Each run prints its status lines as\n"
    "'sync' does. When the sync folder has more folders than inotify may watch, the runs come\n"
    "from the look and the timer alone, and stderr says so.\n"
    "\n"
    "SIGINT or SIGTERM stops a run at once, or lets it finish when it holds the server lock, and\n"
    "ends with exit status 0. Exit status 64: bad usage; 1: the settings cannot be read.\n"
    "BRINDLESYNC_WATCH_SCALE (tests) multiplies the quiet time, the minute, the 15 minutes and\n"
    "the back-off's ceiling by its value.\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return kExitUsage;
}

// Longest wait for a run that holds the server lock: the lock's stale age, after which the other
// computers take it back anyway.
constexpr auto kLockedRunWait = std::chrono::seconds(60);

double TimeScale() {
  const std::string text = GetEnv("BRINDLESYNC_WATCH_SCALE");
  if (text.empty()) return 1.0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  return end && *end == '\0' && value > 0 ? value : 1.0;
}

// One run or one look on a thread of its own; the eventfd becomes readable when it has finished.
// Start and Join on the loop's thread; the job shares with it only what its own thread contract
// allows (RunShared, tsync::Stop, ServerLook::Interrupt), and its result is read after the join.
class Worker {
 public:
  explicit Worker(int doneFd) : doneFd_(doneFd) {}
  ~Worker() { Join(); }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  template <class Job>
  void Start(Job job) {
    thread_ = std::thread([this, job = std::move(job)]() mutable {
      job();
      const std::uint64_t one = 1;
      [[maybe_unused]] const auto n = ::write(doneFd_, &one, sizeof one);
    });
  }
  bool Busy() const { return thread_.joinable(); }
  // Waits for the job and takes its completion note.
  void Join() {
    if (!thread_.joinable()) return;
    thread_.join();
    std::uint64_t count = 0;
    [[maybe_unused]] const auto n = ::read(doneFd_, &count, sizeof count);
  }

 private:
  int doneFd_;
  std::thread thread_;
};

// The loop: one thread calls Run, which returns once a signal came and the worker is done.
class WatchLoop {
 public:
  WatchLoop(RunConfig config, int checkSeconds, double scale)
      : config_(std::move(config)),
        timings_(SchedulerTimings{}.Scaled(scale)),
        scheduler_(timings_, Clock::now()),
        done_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
        worker_(done_.get()),
        watch_(config_.syncDir, {config_.settingsDir}) {
    if (checkSeconds > 0) {
      ServerLookConfig look = LookConfigOf(config_, std::chrono::seconds(checkSeconds));
      look.maxInterval = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::minutes(15) * scale);
      look_ = std::make_unique<ServerLook>(look);
    }
  }

  int Run(int signalFd) {
    TakeChanges();  // a watch that gave up at once says so now
    for (;;) {
      const TimePoint now = Clock::now();
      if (!worker_.Busy()) {
        if (scheduler_.Tick(now))
          StartRun(now);
        else if (look_ && scheduler_.LookDue(now))
          StartLook();
      }
      int timeoutMs = -1;
      if (const auto wake = scheduler_.NextWakeUp(); wake && !worker_.Busy()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*wake - Clock::now());
        timeoutMs = static_cast<int>(std::max<std::int64_t>(0, left.count()));
      }
      pollfd fds[3] = {{signalFd, POLLIN, 0}, {done_.get(), POLLIN, 0}, {watch_.Fd(), POLLIN, 0}};
      const nfds_t count = watch_.Active() ? 3 : 2;
      if (::poll(fds, count, timeoutMs) < 0 && errno != EINTR) return 1;
      if (fds[0].revents & POLLIN) {
        signalfd_siginfo info{};
        [[maybe_unused]] const auto n = ::read(signalFd, &info, sizeof info);
        Shutdown(signalFd);
        return 0;
      }
      if (count == 3 && (fds[2].revents & POLLIN)) TakeChanges();
      if (fds[1].revents & POLLIN) Finish();
    }
  }

 private:
  enum class Job { None, Run, Look };

  void StartRun(TimePoint now) {
    scheduler_.RunStarted(now);
    RunConfig config = config_;
    // The new key is accepted once; later runs check against it.
    config_.acceptNewCertificate = false;
    runConfig_ = config;
    run_ = std::make_unique<tsync>(config, shared_, observer_);
    job_ = Job::Run;
    worker_.Start([this] { result_ = run_->Execute(); });
  }

  void StartLook() {
    scheduler_.ScheduleLook(std::nullopt);
    job_ = Job::Look;
    worker_.Start([this] { lookResult_ = look_->Look(); });
  }

  void TakeChanges() {
    const WatchChanges changes = watch_.Drain();
    if (changes.limitReached)
      std::fprintf(stderr, "brindlesync-cli watch: %s\n", kWatchLimitText);
    if (changes.paths.empty()) return;
    const TimePoint now = Clock::now();
    if (job_ != Job::Run) {
      scheduler_.LocalChange(now);
      return;
    }
    // Judged when the run is over: its own writes arrive here too.
    for (const std::string& path : changes.paths) duringRun_[path] = now;
  }

  void Finish() {
    if (job_ == Job::Run && watch_.Active()) TakeChanges();  // the run's last writes
    worker_.Join();
    const TimePoint now = Clock::now();
    if (job_ == Job::Run) {
      ReportRunEnd("watch", runConfig_, result_);
      run_.reset();
      if (!duringRun_.empty()) {
        std::vector<std::string> paths;
        for (const auto& [path, at] : duringRun_) paths.push_back(path);
        std::optional<TimePoint> first, last;
        const auto left = UnsyncedChanges(config_.syncDir, config_.settingsDir, paths);
        for (const std::string& path : left) {
          const TimePoint at = duringRun_[path];
          if (!first || at < *first) first = at;
          if (!last || at > *last) last = at;
        }
        duringRun_.clear();
        if (first) {
          scheduler_.LocalChange(*first);
          scheduler_.LocalChange(*last);
        }
      }
      scheduler_.RunEnded(now);
      if (look_) scheduler_.ScheduleLook(now + look_->NextInterval());
      // The run may have made the sync folder.
      if (watch_.Active() && watch_.Watched() == 0) watch_.Rewatch();
    } else if (job_ == Job::Look) {
      if (lookResult_ == LookResult::Changed) scheduler_.ServerChanged(now);
      if (lookResult_ == LookResult::Unreachable)
        std::fprintf(stderr,
                     "brindlesync-cli watch: the server cannot be reached; next look in %lld s\n",
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(
                                                look_->NextInterval())
                                                .count()));
      scheduler_.ScheduleLook(now + look_->NextInterval());
    }
    job_ = Job::None;
  }

  void Shutdown(int signalFd) {
    if (job_ == Job::Look) look_->Interrupt();
    if (job_ == Job::Run) {
      if (shared_.lockHeld.load()) {
        // Stopped now, the run would leave the other computers waiting a minute for the lock.
        std::fprintf(stderr,
                     "brindlesync-cli watch: the run holds the server lock; it ends first\n");
        const TimePoint until = Clock::now() + kLockedRunWait;
        for (;;) {
          const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
          if (left.count() <= 0) break;
          pollfd fds[2] = {{done_.get(), POLLIN, 0}, {signalFd, POLLIN, 0}};
          if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
          if (fds[0].revents & POLLIN) break;
          if (fds[1].revents & POLLIN) break;  // asked twice: stop at once
        }
      }
      run_->Stop();
    }
    worker_.Join();
    if (job_ == Job::Run) ReportRunEnd("watch", runConfig_, result_);
    job_ = Job::None;
  }

  RunConfig config_;
  RunConfig runConfig_;  // the configuration of the current run
  SchedulerTimings timings_;
  SyncScheduler scheduler_;
  UniqueFd done_;
  StdoutObserver observer_{"watch"};
  RunShared shared_;
  std::unique_ptr<ServerLook> look_;
  // Read and written by the worker only while it runs; read here after the join.
  std::unique_ptr<tsync> run_;
  RunResult result_;
  LookResult lookResult_ = LookResult::Unchanged;
  Job job_ = Job::None;
  std::map<std::string, TimePoint> duringRun_;  // changes seen while the run was active, last seen
  // Last: it joins the worker before anything the worker uses goes.
  Worker worker_;
  FolderWatch watch_;
};

}  // namespace

int RunWatch(const Args& args) {
  if (WantsHelp(args)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  AccountOptions options;
  for (size_t i = 0; i < args.size(); ++i)
    if (!TakeAccountOption(args, i, options)) return Usage();
  if (options.host.empty() || options.user.empty()) return Usage();
  const RunConfig config = MakeRunConfig(options);
  const int checkSeconds = LoadCheckSeconds(SettingsFilePath(config.settingsDir));

  // SIGINT and SIGTERM arrive through a signalfd, blocked before any thread starts so that none
  // of them takes one.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  const UniqueFd signalFd(::signalfd(-1, &signals, SFD_CLOEXEC));
  if (!signalFd.valid()) {
    std::perror("brindlesync-cli watch: signalfd");
    return 1;
  }
  WatchLoop loop(config, checkSeconds, TimeScale());
  return loop.Run(signalFd.get());
}

}  // namespace bsync::cli
