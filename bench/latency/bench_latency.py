"""Latency benchmark: our first sync against lftp and rclone over FTPS at a distance.

Starts ProFTPD (explicit TLS, TLS 1.2, a fixed passive port range, a command log with times) on
127.0.0.1 and, for each added round trip, the relay (relay.py) on 127.0.0.2. Then, on the same
data and server, in one run:

  - brindlesync-cli sync: first-sync upload of the data set by client A, first-sync download by
    a fresh client B, an idle run of A; the time the lock was held (server's view: from the
    rename of "/f.dflsync" to "/f.dflsyncback" to the rename back), the commands of the idle run
    and each run's peak resident memory;
  - lftp mirror with 1 and 4 connections and rclone copy --transfers 4, up and down;
  - at the end, the lock-hold time for a larger set of new files at the largest round trip.

Prints a table with the ratios to the best peer. Needs root (the server chroots) and
proftpd-core, proftpd-mod-crypto, systemd, lftp, rclone. Traffic stays on loopback.

With --runs, only the runs that follow the first syncs of client A (which uploads the data set)
and client B, each after a pause as between real runs: A's idle runs (nothing changed anywhere),
A's run after one local change and the idle runs after it, B's run that fetches that change and
B's idle run after it. For each, the wall time, the commands the server received (its command
log) and whether the run took the lock. Needs root, proftpd-core, proftpd-mod-crypto, systemd.

  python3 bench/latency/bench_latency.py --cli build/src/cli/brindlesync-cli
      [--rtt-ms 0,20] [--files 300] [--folders 10] [--big-files 2000] [--sessions N]
      [--runs [--show-commands]] [--relay 127.0.0.2]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

from ftps_server import (FILE_SIZE, RELAY, Proftpd, cli_env, endpoint, make_data, make_profile,
                         tree_digest)

RUN_GAP = 2.5  # seconds between the runs of --runs


def run_timed(argv, env=None, cwd=None):
    """Runs argv; returns (seconds, exit code, peak RSS in MB, output)."""
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, cwd=cwd, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    out = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    seconds = time.monotonic() - start
    return seconds, proc.returncode, usage.ru_maxrss / 1024.0, out.decode(errors="replace")



class Bench:
    def __init__(self, args, work, server):
        self.a = args
        self.work = work
        self.server = server
        self.cli = os.path.abspath(args.cli)

    def profile(self, name, data=None):
        p = make_profile(self.work, name, data)
        if self.a.sessions is not None:
            with open(os.path.join(p, "bsc", "bsc.ini"), "w") as f:
                f.write("[service]\ntransfer_sessions=%d\n" % self.a.sessions)
        return p

    def ours(self, profile, host, port, user="tester"):
        env = cli_env(profile)
        before = len(self.server.log_lines())
        r = run_timed([self.cli, "sync", "--host", host, "--port", str(port), "--user", user],
                      env=env)
        time.sleep(0.3)  # the last log lines of the server's processes
        lines = self.server.log_lines()[before:]
        if r[1] != 0:
            print("brindlesync-cli failed (%d):\n%s" % (r[1], r[3][-2000:]), file=sys.stderr)
        return r, lines

    @staticmethod
    def lock_hold(lines):
        """The longest time from taking the lock to releasing it, from the server's command log
        (a first sync takes it twice: its first-sync and its regular upload pass)."""
        taken = None
        longest = None
        for line in lines:
            parts = line.split(" ", 5)
            if len(parts) < 6 or parts[4] != "250":
                continue
            t = int(parts[0]) + int(parts[1]) / 1000.0
            if parts[5] == "RNTO /f.dflsyncback":
                taken = t
            elif parts[5] == "RNTO /f.dflsync" and taken is not None:
                longest = max(longest or 0.0, t - taken)
                taken = None
        return longest

    @staticmethod
    def trips_per_file(lines, verb, prefix, rtt):
        """Round trips per file as one session sees them: the median time between two successive
        transfers of one server process (one session), in round trips."""
        last = {}
        gaps = []
        for line in lines:
            parts = line.split(" ", 5)
            if len(parts) < 6 or not parts[5].startswith(verb + " " + prefix):
                continue
            t = int(parts[0]) + int(parts[1]) / 1000.0
            if parts[3] in last:
                gaps.append(t - last[parts[3]])
            last[parts[3]] = t
        if not gaps or rtt <= 0:
            return None
        gaps.sort()
        return gaps[len(gaps) // 2] / (rtt / 1000.0)

    def lftp(self, host, port, conns, local, remote, upload):
        script = ("set ftp:ssl-force true; set ftp:ssl-protect-data true; "
                  "set ssl:verify-certificate no; set ftp:prefer-epsv yes; "
                  "set net:max-retries 2; set cmd:fail-exit true; "
                  "open -u tester,secret -p %d %s; " % (port, host))
        script += ("mirror -R --parallel=%d %s %s" % (conns, local, remote) if upload
                   else "mirror --parallel=%d %s %s" % (conns, remote, local))
        return run_timed(["lftp", "-c", script], env=dict(os.environ, HOME=self.work))

    def rclone(self, host, port, local, remote, upload):
        env = dict(os.environ, HOME=self.work, RCLONE_CONFIG=os.path.join(self.work, "rclone.conf"),
                   RCLONE_CONFIG_BENCH_TYPE="ftp", RCLONE_CONFIG_BENCH_HOST=host,
                   RCLONE_CONFIG_BENCH_PORT=str(port), RCLONE_CONFIG_BENCH_USER="tester",
                   RCLONE_CONFIG_BENCH_PASS=self.obscured, RCLONE_CONFIG_BENCH_EXPLICIT_TLS="true",
                   RCLONE_CONFIG_BENCH_NO_CHECK_CERTIFICATE="true")
        src, dst = (local, "bench:" + remote) if upload else ("bench:" + remote, local)
        return run_timed(["rclone", "copy", "--transfers", "4", src, dst], env=env)

    def round(self, rtt, data, digest):
        relay, host, port = endpoint(self.server, rtt)
        res = {}
        try:
            self.server.reset("tester")
            a = self.profile("a-%d" % rtt, data)
            b = self.profile("b-%d" % rtt)
            (up, code_up, mem_up, _), lines = self.ours(a, host, port)
            (down, code_down, mem_down, _), down_lines = self.ours(b, host, port)
            ok = code_up == 0 and code_down == 0 and \
                tree_digest(os.path.join(b, "brindlesync")) == digest
            (idle, code_idle, mem_idle, _), idle_lines = self.ours(a, host, port)
            res["ours"] = dict(up=up, down=down, idle=idle, ok=ok and code_idle == 0,
                               lock=self.lock_hold(lines), idle_cmds=len(idle_lines),
                               trips_up=self.trips_per_file(lines, "STOR", "/tmp/", rtt),
                               trips_down=self.trips_per_file(down_lines, "RETR", "/files/", rtt),
                               trips_move=self.trips_per_file(lines, "RNTO", "/files/", rtt),
                               mem=max(mem_up, mem_down, mem_idle))
            for conns in (1, 4):
                remote = "/lftp%d" % conns
                got = os.path.join(self.work, "lftp%d-%d" % (conns, rtt))
                u = self.lftp(host, port, conns, data, remote, True)
                d = self.lftp(host, port, conns, got, remote, False)
                res["lftp%d" % conns] = dict(
                    up=u[0], down=d[0], ok=u[1] == 0 and d[1] == 0 and tree_digest(got) == digest)
                if u[1] or d[1]:
                    print("lftp:", (u[3] + d[3])[-1000:], file=sys.stderr)
            got = os.path.join(self.work, "rclone-%d" % rtt)
            u = self.rclone(host, port, data, "rclone", True)
            d = self.rclone(host, port, got, "rclone", False)
            res["rclone4"] = dict(up=u[0], down=d[0],
                                  ok=u[1] == 0 and d[1] == 0 and tree_digest(got) == digest)
            if u[1] or d[1]:
                print("rclone:", (u[3] + d[3])[-1000:], file=sys.stderr)
        finally:
            if relay:
                relay.stop()
        return res

    def runs(self, rtt, data):
        """The runs after a first sync: [(label, seconds, commands, took the lock, ok, lines)]."""
        relay, host, port = endpoint(self.server, rtt)
        rows = []

        def run(label, profile):
            # Runs come minutes apart; a copy of the list counts only when it was read two
            # seconds or more after the list's time.
            time.sleep(RUN_GAP)
            (seconds, code, _, _), lines = self.ours(profile, host, port)
            took = any(line.endswith(" RNTO /f.dflsyncback") for line in lines)
            rows.append((label, seconds, len(lines), took, code == 0, lines))

        try:
            self.server.reset("tester")
            a = self.profile("runs-a-%d" % rtt, data)
            b = self.profile("runs-b-%d" % rtt)
            self.ours(a, host, port)
            self.ours(b, host, port)
            run("first idle after the first syncs", a)
            run("idle", a)
            changed = os.path.join(a, "brindlesync", "folder00", "file0000.bin")
            with open(changed, "ab") as f:
                f.write(b"one local change")
            run("one local change", a)
            run("idle, after its own change", a)
            run("idle", a)
            run("another client's change", b)
            run("idle, after another's change", b)
        finally:
            if relay:
                relay.stop()
        return rows

    def big_lock(self, rtt, files):
        relay, host, port = endpoint(self.server, rtt)
        try:
            self.server.reset("bigset")
            data = os.path.join(self.work, "big-data")
            make_data(data, files, max(1, files // 100))
            a = self.profile("big", data)
            (up, code, mem, _), lines = self.ours(a, host, port, "bigset")
            (idle, code_idle, _, _), idle_lines = self.ours(a, host, port, "bigset")
            return dict(up=up, ok=code == 0 and code_idle == 0, lock=self.lock_hold(lines),
                        idle=idle, idle_cmds=len(idle_lines), mem=mem)
        finally:
            if relay:
                relay.stop()


def fmt(x):
    return "-" if x is None else "%.2f" % x


def main():
    global RELAY
    p = argparse.ArgumentParser()
    p.add_argument("--cli", required=True)
    p.add_argument("--rtt-ms", default="0,20")
    p.add_argument("--files", type=int, default=300)
    p.add_argument("--folders", type=int, default=10)
    p.add_argument("--big-files", type=int, default=2000, help="0 skips the large lock test")
    p.add_argument("--sessions", type=int, default=None,
                   help="transfer_sessions for our client (default: the program's default)")
    p.add_argument("--relay", default=RELAY,
                   help="loopback address of the relay (another one lets two benchmarks run)")
    p.add_argument("--runs", action="store_true",
                   help="only the idle and one-change runs after a first sync")
    p.add_argument("--show-commands", action="store_true",
                   help="with --runs: the commands of each run as the server logged them")
    a = p.parse_args()
    RELAY = a.relay
    if os.geteuid() != 0:
        sys.exit("needs root: the FTP server chroots its users")
    tools = ["/usr/sbin/proftpd", "/usr/bin/systemd-socket-activate"]
    if not a.runs:
        tools += ["lftp", "rclone"]
    for tool in tools:
        if not shutil.which(tool):
            sys.exit("missing: %s (scripts/deps installs it)" % tool)
    rtts = [float(x) for x in a.rtt_ms.split(",")]
    work = tempfile.mkdtemp(prefix="bsync-latency-")
    server = Proftpd(work)
    try:
        bench = Bench(a, work, server)
        data = os.path.join(work, "data")
        make_data(data, a.files, a.folders)
        if a.runs:
            return runs_table(a, bench, data, rtts)
        bench.obscured = subprocess.run(["rclone", "obscure", "secret"], check=True,
                                        capture_output=True, text=True).stdout.strip()
        digest = tree_digest(data)
        print("%d files of %d bytes in %d folders, FTPS (TLS 1.2) through a relay on %s"
              % (a.files, FILE_SIZE, a.folders, RELAY), flush=True)
        rows = {}
        for rtt in rtts:
            rows[rtt] = bench.round(rtt, data, digest)
            r = rows[rtt]
            print("\n== added round trip %g ms ==" % rtt)
            print("%-26s %9s %9s %9s  %s" % ("", "upload s", "download s", "idle s", "check"))
            names = [("ours", "Brindle-Sync"), ("lftp1", "lftp mirror, 1 connection"),
                     ("lftp4", "lftp mirror, 4 connections"), ("rclone4", "rclone copy, 4 transfers")]
            for key, label in names:
                x = r[key]
                print("%-26s %9s %9s %9s  %s" % (label, fmt(x["up"]), fmt(x["down"]),
                                                fmt(x.get("idle")), "ok" if x["ok"] else "FAILED"))
            peers = [r[k] for k in ("lftp1", "lftp4", "rclone4") if r[k]["ok"]]
            o = r["ours"]
            if peers:
                best_up = min(x["up"] for x in peers)
                best_down = min(x["down"] for x in peers)
                print("ratio to the best peer: upload %.2fx (target %s), download %.2fx (target %s)"
                      % (o["up"] / best_up, "<= 0.8x" if rtt > 0 else "< 1x",
                         o["down"] / best_down, "<= 0.8x" if rtt > 0 else "< 1x"))
            print("lock held %s s (server's view); idle run %d commands, %s s; peak RSS %.1f MB"
                  % (fmt(o["lock"]), o["idle_cmds"], fmt(o["idle"]), o["mem"]), flush=True)
            if rtt > 0:
                print("round trips per file and session (server's view): upload %s, download %s, "
                      "rename under the lock %s" % (fmt(o["trips_up"]), fmt(o["trips_down"]),
                                                   fmt(o["trips_move"])), flush=True)
        if a.big_files:
            rtt = max(rtts)
            b = bench.big_lock(rtt, a.big_files)
            print("\n== %d new files at %g ms: upload run %s s, lock held %s s (target <= 20 s), "
                  "idle run %s s with %d commands, peak RSS %.1f MB %s"
                  % (a.big_files, rtt, fmt(b["up"]), fmt(b["lock"]), fmt(b["idle"]),
                     b["idle_cmds"], b["mem"], "ok" if b["ok"] else "FAILED"))
    finally:
        server.stop()
        shutil.rmtree(work, ignore_errors=True)


def runs_table(a, bench, data, rtts):
    print("%d files of %d bytes in %d folders, FTPS (TLS 1.2) through a relay on %s; "
          "%.1f s between runs" % (a.files, FILE_SIZE, a.folders, RELAY, RUN_GAP), flush=True)
    print("\n%-34s %8s %8s %9s %6s  %s" % ("run", "rtt ms", "wall s", "commands", "lock",
                                          "check"))
    for rtt in rtts:
        for label, seconds, commands, took, ok, lines in bench.runs(rtt, data):
            print("%-34s %8g %8.2f %9d %6s  %s" % (label, rtt, seconds, commands,
                                                   "taken" if took else "-",
                                                   "ok" if ok else "FAILED"), flush=True)
            if a.show_commands:
                start = None
                for line in lines:
                    parts = line.split(" ", 5)
                    t = int(parts[0]) + int(parts[1]) / 1000.0
                    start = t if start is None else start
                    print("      %6.2f %6s %s" % (t - start, parts[3], parts[-1]))


if __name__ == "__main__":
    main()
