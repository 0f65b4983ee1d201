// pure-ftpd as a test fixture: the program unpacked by scripts/deps (it conflicts with ProFTPD
// in apt), a virtual user in a PureDB file of its own (no system account) chrooted to a home
// folder in a temporary directory, TLS required on the control and the data connections with a
// certificate made at start-up, standalone on a free loopback port. Needs root (chroot, and the
// mount namespace below).
//
// pure-ftpd logs only to syslog, which a test machine may not have: it runs in a mount namespace
// of its own whose "/dev" holds the few devices it needs and, as "/dev/log", a socket of the
// fixture's, so every command and reply (-d -d) lands in the fixture's log.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "remote/child_process.h"
#include "remote/standalone_server.h"
#include "support/syslog_socket.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

namespace bsync::test {

class PureFtpdServer {
 public:
  static std::string Program() { return BRINDLESYNC_FTP_SERVERS_DIR "/pure-ftpd/usr/sbin/pure-ftpd"; }
  static std::string PurePw() { return BRINDLESYNC_FTP_SERVERS_DIR "/pure-ftpd/usr/bin/pure-pw"; }

  // Why the server cannot run here; empty when it can.
  static std::string Unavailable() {
    if (::geteuid() != 0) return "pure-ftpd needs root (chroot, mount namespace)";
    if (::access(Program().c_str(), X_OK) != 0 || ::access(PurePw().c_str(), X_OK) != 0)
      return "pure-ftpd is not unpacked at " + Program() + ": run scripts/deps";
    if (::access("/usr/bin/unshare", X_OK) != 0) return "unshare (util-linux) is missing";
    return "";
  }

  PureFtpdServer() : home_(dir_ / "home") {
    namespace fs = std::filesystem;
    const std::string d = dir_.path().string();
    fs::create_directories(home_);
    // The virtual user's files belong to an unprivileged uid: pure-pw refuses uid 0.
    Chown(home_);
    MakeSelfSignedCertificate(dir_ / "key.pem", dir_ / "cert.pem");
    // Written directly rather than with "pure-pw useradd", which hashes with a slow argon2 setting
    // that every login of the test would pay for. A home ending in "/./" is chrooted.
    std::ofstream(dir_ / "passwd") << "tester:" << CommandOutput("openssl passwd -6 secret") << ":"
                                   << kUid << ":" << kUid << "::" << home_.string()
                                   << "/./::::::::::::\n";
    Run("'" + PurePw() + "' mkdb '" + d + "/passwd.pdb' -f '" + d + "/passwd' >/dev/null");
    syslog_ = std::make_unique<SyslogSocket>(dir_ / "log.sock", dir_ / "syslog.log");

    // In the namespace: the real /dev stays reachable below the temporary folder, a fresh /dev
    // gets the devices the server opens before its chroot, and /dev/log is the fixture's socket.
    const std::string setup =
        "set -e; d=$1; shift; mkdir -p \"$d/realdev\"; mount --rbind /dev \"$d/realdev\"; "
        "mount -t tmpfs -o mode=755 tmpfs /dev; "
        "for n in null zero random urandom; do touch /dev/$n; mount --bind \"$d/realdev/$n\" /dev/$n; done; "
        "ln -s \"$d/log.sock\" /dev/log; exec \"$@\"";
    try {
      port_ = StartOnFreePort(
          process_,
          [&](const std::string& port) {
            return std::make_unique<ChildProcess>(
                std::vector<std::string>{
                    "/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                    setup, "sh", d, Program(),
                    "-S", "127.0.0.1," + port,  // standalone, loopback only
                    "-l", "puredb:" + d + "/passwd.pdb",
                    "-E", "-A", "-H",  // no anonymous login, chroot everyone, no DNS
                    "-Y", "3",         // TLS required on control and data connections
                    "-2", d + "/cert.pem," + d + "/key.pem",
                    "-g", d + "/pure-ftpd.pid",
                    "-d", "-d",  // every command and reply to the log
                    "-O", "clf:" + d + "/transfers.log"},
                d + "/stderr.log");
          },
          "pure-ftpd");
    } catch (const std::exception& e) {
      throw std::runtime_error(std::string(e.what()) + "\n" + Logs());
    }
  }

  const std::string& Port() const { return port_; }
  const std::filesystem::path& Home() const { return home_; }
  const std::filesystem::path& Dir() const { return dir_.path(); }

  // The server's own logs, to print when a test fails.
  std::string Logs() const {
    std::string text;
    for (const char* name : {"syslog.log", "transfers.log", "stderr.log"})
      text += std::string("--- ") + name + "\n" + ReadFile(dir_ / name);
    return text;
  }

 private:
  static constexpr int kUid = 65534;

  static void Run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
  }
  static void Chown(const std::filesystem::path& path) {
    if (::chown(path.c_str(), kUid, kUid) != 0)
      throw std::runtime_error("cannot hand " + path.string() + " to the virtual user");
  }

  TempDir dir_;
  std::filesystem::path home_;
  std::unique_ptr<SyslogSocket> syslog_;
  std::string port_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace bsync::test
