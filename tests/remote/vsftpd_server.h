// vsftpd as a test fixture: the program unpacked by scripts/deps (it conflicts with ProFTPD in
// apt), a configuration file of its own passed on the command line, standalone ("listen=YES") on a
// free loopback port with passive data connections on 127.0.0.1, TLS with a certificate made at
// start-up and vsftpd's defaults for it (TLS required for logins and data, data connections must
// resume the control connection's TLS session). Needs root.
//
// The user: vsftpd authenticates through PAM only, and PAM reads its services from /etc/pam.d.
// The server runs in a mount namespace of its own in which /etc/pam.d is a folder of the fixture's
// whose one service checks "tester" / "secret" against a password file (pam_pwdfile) and maps the
// login to a guest user chrooted to a home folder in a temporary directory; nothing on the machine
// changes. (pam_exec cannot do the check: vsftpd takes the exit of its helper process for the end
// of its own session process.)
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
#include "support/temp_dir.h"
#include "support/test_certificates.h"

namespace bsync::test {

class VsftpdServer {
 public:
  static std::string Program() { return BRINDLESYNC_FTP_SERVERS_DIR "/vsftpd/usr/sbin/vsftpd"; }

  // Why the server cannot run here; empty when it can.
  static std::string Unavailable() {
    if (::geteuid() != 0) return "vsftpd needs root (chroot, mount namespace)";
    if (::access(Program().c_str(), X_OK) != 0)
      return "vsftpd is not unpacked at " + Program() + ": run scripts/deps";
    if (::access("/usr/bin/unshare", X_OK) != 0) return "unshare (util-linux) is missing";
    if (!HasPamModule("pam_pwdfile.so")) return "pam_pwdfile (libpam-pwdfile) is missing: run scripts/deps";
    return "";
  }

  VsftpdServer() : home_(dir_ / "home") {
    namespace fs = std::filesystem;
    const std::string d = dir_.path().string();
    fs::create_directories(home_);
    // vsftpd's chroot while logged out: an empty folder nobody may write to.
    fs::create_directories(dir_ / "empty");
    MakeSelfSignedCertificate(dir_ / "key.pem", dir_ / "cert.pem");
    std::ofstream(dir_ / "passwd") << "tester:" << CommandOutput("openssl passwd -6 secret") << "\n";
    fs::create_directories(dir_ / "pam.d");
    std::ofstream(dir_ / "pam.d/vsftpd-test") << "auth required pam_pwdfile.so pwdfile=" << d
                                              << "/passwd\n"
                                                 "account required pam_permit.so\n"
                                                 "session required pam_permit.so\n";
    try {
      port_ = StartOnFreePort(
          process_,
          [&](const std::string& port) {
            WriteConfig(port);
            return std::make_unique<ChildProcess>(
                std::vector<std::string>{"/usr/bin/unshare", "--mount", "--propagation", "private",
                                         "/bin/sh", "-c",
                                         "mount --bind \"$1\" /etc/pam.d && exec \"$2\" \"$3\"",
                                         "sh", d + "/pam.d", Program(), d + "/vsftpd.conf"},
                d + "/stderr.log");
          },
          "vsftpd");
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
    for (const char* name : {"vsftpd.log", "stderr.log"})
      text += std::string("--- ") + name + "\n" + ReadFile(dir_ / name);
    return text;
  }

 private:
  static bool HasPamModule(const std::string& name) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/usr/lib", ec))
      if (std::filesystem::exists(e.path() / "security" / name, ec)) return true;
    return std::filesystem::exists("/lib/security/" + name, ec);
  }

  void WriteConfig(const std::string& port) const {
    const std::string d = dir_.path().string();
    std::ofstream(dir_ / "vsftpd.conf")
        << "listen=YES\nlisten_address=127.0.0.1\nlisten_port=" << port << "\n"
        << "background=NO\n"
           "anonymous_enable=NO\n"
           "local_enable=YES\nwrite_enable=YES\nlocal_umask=022\n"
           // Every login becomes the guest user root (the fixture's files stay the test's),
           // with a local user's rights, chrooted to the home folder.
           "guest_enable=YES\nguest_username=root\nvirtual_use_local_privs=YES\n"
        << "local_root=" << home_.string() << "\n"
        << "chroot_local_user=YES\nallow_writeable_chroot=YES\n"
           "pam_service_name=vsftpd-test\n"
        << "secure_chroot_dir=" << d << "/empty\n"
        << "ssl_enable=YES\n"
           // vsftpd's own default is DES-CBC3-SHA alone, which no TLS 1.2 client of today
           // offers (and which needs an RSA key): servers that enable TLS set a list.
           "ssl_ciphers=HIGH\n"
           // The default, spelled out: data connections must resume the control's TLS session.
           "require_ssl_reuse=YES\n"
        << "rsa_cert_file=" << d << "/cert.pem\n"
        << "rsa_private_key_file=" << d << "/key.pem\n"
        << "pasv_enable=YES\npasv_address=127.0.0.1\n"
           "xferlog_enable=YES\nlog_ftp_protocol=YES\ndebug_ssl=YES\n"
        << "vsftpd_log_file=" << d << "/vsftpd.log\n";
  }

  TempDir dir_;
  std::filesystem::path home_;
  std::string port_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace bsync::test
