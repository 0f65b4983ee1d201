// One "brindlesync-cli sync" run as a process of its own, as one computer of the user runs it:
// the computer's profile folder as HOME, the password in the environment, every status line read
// from stdout together with the moment it arrived. The run can be killed (SIGKILL) at any moment;
// a run still going when the object goes is killed and reaped then.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace bsync::test {

struct StatusLine {
  std::chrono::steady_clock::time_point at;  // when the test read it
  std::string text;
};

class CliProcess {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts cli with args; stderr goes to stderrPath.
  CliProcess(const std::filesystem::path& cli, const std::vector<std::string>& args,
             const std::filesystem::path& profile, const std::string& password,
             const std::filesystem::path& stderrPath) {
    // Everything is prepared before fork: the child only calls async-signal-safe functions.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string_view v(*e);
      if (v.starts_with("HOME=") || v.starts_with("USERPROFILE=") ||
          v.starts_with("BRINDLESYNC_FTP_PASSWORD="))
        continue;
      env.emplace_back(v);
    }
    env.push_back("HOME=" + profile.string());
    env.push_back("BRINDLESYNC_FTP_PASSWORD=" + password);
    std::vector<std::string> argv{cli.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argp, envp;
    for (std::string& a : argv) argp.push_back(a.data());
    argp.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const int err = ::open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    started_ = Clock::now();
    pid_ = ::fork();
    if (pid_ == 0) {
      // A run never outlives the test, even when the test crashes.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::dup2(in, 0);
      ::dup2(fds[1], 1);
      ::dup2(err, 2);
      ::execve(argp[0], argp.data(), envp.data());
      ::_exit(127);
    }
    ::close(err);
    ::close(in);
    ::close(fds[1]);
    out_ = fds[0];
    if (pid_ < 0) {
      ::close(out_);
      throw std::runtime_error("cannot start " + cli.string());
    }
    ::fcntl(out_, F_SETFL, ::fcntl(out_, F_GETFL) | O_NONBLOCK);
  }
  ~CliProcess() {
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      Reap();
    }
  }
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  // The read end of stdout, to wait on; -1 once the output has ended.
  int Fd() const { return out_; }

  // Takes what stdout holds without waiting and returns the number of new lines. At the end of
  // the output the process is reaped.
  size_t Read() {
    const size_t before = lines_.size();
    char buffer[4096];
    bool ended = false;
    while (out_ >= 0) {
      const ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n > 0) {
        partial_.append(buffer, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      ended = true;
      break;
    }
    const auto now = Clock::now();
    for (size_t end; (end = partial_.find('\n')) != std::string::npos;) {
      lines_.push_back({now, partial_.substr(0, end)});
      partial_.erase(0, end + 1);
    }
    if (ended) {
      if (!partial_.empty()) lines_.push_back({now, partial_});
      partial_.clear();
      ::close(out_);
      out_ = -1;
      Reap();
    }
    return lines_.size() - before;
  }

  // Sends a signal (SIGTERM, SIGINT) to the process while it runs.
  void Signal(int signal) {
    if (!status_) ::kill(pid_, signal);
  }

  void Kill() {
    if (status_) return;
    ::kill(pid_, SIGKILL);
    killedByUs_ = true;
  }

  bool Ended() const { return status_.has_value(); }
  // True when the process died of the SIGKILL sent by Kill() (not when it ended before).
  bool Killed() const {
    return status_ && killedByUs_ && WIFSIGNALED(*status_) && WTERMSIG(*status_) == SIGKILL;
  }
  // The exit code; -1 when it died of a signal or has not ended.
  int ExitCode() const { return status_ && WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1; }
  // "exit N", "killed", "signal N" or "running".
  std::string Outcome() const {
    if (!status_) return "running";
    if (Killed()) return "killed";
    if (WIFSIGNALED(*status_)) return "signal " + std::to_string(WTERMSIG(*status_));
    return "exit " + std::to_string(WEXITSTATUS(*status_));
  }

  const std::vector<StatusLine>& Lines() const { return lines_; }
  Clock::time_point Started() const { return started_; }
  Clock::time_point EndedAt() const { return endedAt_; }

 private:
  void Reap() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = status;
    endedAt_ = Clock::now();
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::string partial_;
  std::vector<StatusLine> lines_;
  std::optional<int> status_;
  bool killedByUs_ = false;
  Clock::time_point started_{}, endedAt_{};
};

}  // namespace bsync::test
