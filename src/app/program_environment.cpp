/*
 * Reads test interval overrides from the environment and turns SIGTERM and SIGINT into a call on
 * the main thread. The signal handler only writes one byte into a local socket pair. A
 * QSocketNotifier on the other end wakes the event loop, which drains the socket and then calls
 * onExit.
 */
#include "app/program_environment.h"

#include <QObject>
#include <QSocketNotifier>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/paths.h"

namespace bsync {
namespace {

// Keeps value unless the whole text is a positive decimal: "250" sets 250, while "", "0", "-5" or
// "250ms" leave it as it was.
void Override(const char* name, int& value) {
  const std::string text = GetEnv(name);
  int ms = 0;
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (!text.empty() && ec == std::errc() && p == text.data() + text.size() && ms > 0) value = ms;
}

// The signal handler's end of a socket pair; the main thread listens on the other end.
int signalWriteFd = -1;

// Only async-signal-safe steps: one write, with errno restored for the interrupted code. On a full
// non-blocking socket the byte is dropped, but the unread bytes already wake the notifier.
void OnSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(signalWriteFd, &byte, 1);
  errno = saved;
}

}  // namespace

ShellIntervals IntervalsFromEnvironment() {
  ShellIntervals i;
  Override("BRINDLESYNC_TEST_SECOND_MS", i.startMs);
  Override("BRINDLESYNC_TEST_SECOND_MS", i.autoLoginTickMs);
  Override("BRINDLESYNC_TEST_MINUTE_MS", i.syncMs);
  Override("BRINDLESYNC_TEST_MINUTE_MS", i.regWaitTickMs);
  return i;
}

void ExitOnTerminationSignals(std::function<void()> onExit) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) return;
  signalWriteFd = fds[1];
  // Lives as long as the application: the signals may come at any moment until the end.
  auto* notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read);
  QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                   [fd = fds[0], onExit = std::move(onExit)] {
                     char buf[16];
                     while (::read(fd, buf, sizeof buf) > 0) {
                     }
                     onExit();
                   });
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
}

}  // namespace bsync
