"""What the benchmarks at a distance share: ProFTPD over FTPS on 127.0.0.1 (explicit TLS, TLS 1.2,
a fixed passive port range, a command log with times), the relay (relay.py) on 127.0.0.2 that adds
a round trip, the data set, and the environment that points brindlesync-cli at a profile folder.
Traffic stays on loopback.

The command log has one line per command: "SECONDS MILLISECONDS USER PID STATUS REQUEST"; PID is
the server process of one session (one login).
"""

import hashlib
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = "127.0.0.1"
RELAY = "127.0.0.2"
PASSIVE = (50000, 50199)
FILE_SIZE = 4096


def free_port(address):
    with socket.socket() as s:
        s.bind((address, 0))
        return s.getsockname()[1]


class Proftpd:
    """ProFTPD in inetd mode under systemd-socket-activate, two virtual users."""

    def __init__(self, work):
        self.dir = os.path.join(work, "server")
        os.makedirs(self.dir)
        self.homes = {u: os.path.join(self.dir, u) for u in ("tester", "bigset")}
        for h in self.homes.values():
            os.makedirs(h)
        d = self.dir
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", d + "/key.pem",
                        "-out", d + "/cert.pem", "-days", "2", "-subj", "/CN=localhost"],
                       check=True, stderr=subprocess.DEVNULL)
        digest = subprocess.run(["openssl", "passwd", "-1", "secret"], check=True,
                                capture_output=True, text=True).stdout.strip()
        self._private(d + "/passwd", "".join(
            "%s:%s:0:0::%s:/bin/sh\n" % (u, digest, h) for u, h in self.homes.items()))
        self._private(d + "/group", "tester:x:0:\n")
        self.log = d + "/commands.log"
        with open(d + "/proftpd.conf", "w") as f:
            f.write(f"""ServerType inetd
ServerName "bench"
DefaultServer on
UseIPv6 off
ModulePath /usr/lib/proftpd
LoadModule mod_tls.c
User root
Group root
RootLogin on
WtmpLog off
RequireValidShell off
AuthPAM off
AuthOrder mod_auth_file.c
AuthUserFile {d}/passwd
AuthGroupFile {d}/group
DefaultRoot ~
PidFile {d}/proftpd.pid
ScoreboardFile {d}/proftpd.scoreboard
SystemLog {d}/system.log
DelayEngine off
UseReverseDNS off
TransferLog none
AllowOverwrite on
Umask 022
PassivePorts {PASSIVE[0]} {PASSIVE[1]}
MaxInstances 200
LogFormat bench "%{{%s}}t %{{millisecs}} %u %P %s %r"
ExtendedLog {self.log} ALL bench
<IfModule mod_tls.c>
  TLSEngine on
  TLSRequired on
  TLSProtocol TLSv1.2
  # rclone's data connections do not resume the control connection's TLS session.
  TLSOptions NoSessionReuseRequired
  TLSECCertificateFile {d}/cert.pem
  TLSECCertificateKeyFile {d}/key.pem
  TLSVerifyClient off
  TLSLog {d}/tls.log
</IfModule>
""")
        self.port = free_port(SERVER)
        self.proc = subprocess.Popen(
            ["/usr/bin/systemd-socket-activate", "-l", "%s:%d" % (SERVER, self.port), "--inetd",
             "-a", "/usr/sbin/proftpd", "-c", d + "/proftpd.conf", "-n"],
            stdout=subprocess.DEVNULL, stderr=open(d + "/activate.log", "w"))
        for _ in range(200):
            with open(d + "/activate.log") as f:
                if "Listening on" in f.read():
                    return
            time.sleep(0.025)
        raise RuntimeError("proftpd did not come up")

    @staticmethod
    def _private(path, text):
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o600)

    def reset(self, user):
        """Empties the user's home and leaves the version marker of a client of this version, as
        an account that such a client has used before."""
        home = self.homes[user]
        for name in os.listdir(home):
            p = os.path.join(home, name)
            shutil.rmtree(p) if os.path.isdir(p) else os.remove(p)
        with open(os.path.join(home, "version.sync"), "w") as f:
            f.write("55\r\n")

    def log_lines(self):
        try:
            with open(self.log, errors="replace") as f:
                return f.read().splitlines()
        except OSError:
            return []

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait()


class Relay:
    """relay.py on RELAY in front of the server's control port and passive range."""

    def __init__(self, server_port, rtt_ms):
        self.port = free_port(RELAY)
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "relay.py"), "--listen", RELAY, "--target",
             SERVER, "--control", "%d:%d" % (self.port, server_port), "--passive",
             "%d-%d" % PASSIVE, "--rtt-ms", str(rtt_ms)], stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL)
        if self.proc.stdout.readline().strip() != b"READY":
            raise RuntimeError("relay did not start")

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait()


def make_data(root, files, folders):
    os.makedirs(root)
    for i in range(files):
        folder = os.path.join(root, "folder%02d" % (i % folders))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "file%04d.bin" % i), "wb") as f:
            f.write(hashlib.sha256(str(i).encode()).digest() * (FILE_SIZE // 32))


def tree_digest(root):
    h = hashlib.sha256()
    for base, dirs, names in sorted(os.walk(root)):
        dirs.sort()
        for n in sorted(names):
            p = os.path.join(base, n)
            h.update(os.path.relpath(p, root).encode())
            with open(p, "rb") as f:
                h.update(f.read())
    return h.hexdigest()


def endpoint(server, rtt_ms):
    """(relay or None, host, port) for reaching the server with rtt_ms added; 0 goes direct."""
    relay = Relay(server.port, rtt_ms) if rtt_ms > 0 else None
    return (relay, RELAY, relay.port) if relay else (None, SERVER, server.port)


def cli_env(profile):
    """brindlesync-cli's environment for the profile folder, with the bench server's password and
    the program's own times."""
    env = {k: v for k, v in os.environ.items() if k != "BRINDLESYNC_WATCH_SCALE"}
    env.update(USERPROFILE=profile, HOME=profile, BRINDLESYNC_FTP_PASSWORD="secret")
    return env


def make_profile(work, name, data=None):
    """A fresh profile folder work/profiles/name with an empty settings folder, its sync folder a
    copy of data when given."""
    p = os.path.join(work, "profiles", name)
    shutil.rmtree(p, ignore_errors=True)
    os.makedirs(os.path.join(p, "bsc"))
    if data:
        shutil.copytree(data, os.path.join(p, "brindlesync"))
    return p
