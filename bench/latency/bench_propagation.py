"""Propagation benchmark: how long a change on one computer takes to reach another.

Starts ProFTPD over FTPS on 127.0.0.1 and, for each added round trip, the relay on 127.0.0.2
(ftps_server.py). Two clients A and B sync the same account with their own profile folders: a
first sync of the data set by A, a first sync by B, one idle run of A (its commands counted in the
server's command log), then both run "brindlesync-cli watch" with the program's own settings
(a look at the server every 60 s, runs 5 s after the folder went quiet, at most one a minute).

  - Idle: both clients are left alone for --idle-minutes; the server's logins in that time (both
    clients log in as the same FTP user through the same relay, so per client they are divided
    by two), the period of one client's looks (the median gap between a login and the next but
    one, as the two clients' looks take turns) and the commands of each look's session.
  - Rounds: for each kind of change (a new file, an edit of a file of the data set, a deletion),
    --rounds times, the change is made in A's folder (with --alternate every other round in
    B's) and the time until B's folder has it (same content; gone) is measured. Before each
    change both clients are idle, their last run started at least a minute ago (a run a minute
    at most), and then a random part of the look interval passes, so that changes fall at random
    points of the look cycle as a user's do. The seed is printed.

Prints per round trip and kind the median and the 95th percentile (nearest rank) of the
propagation time beside the targets, and the medians of its parts from the status lines. Needs
root (the server chroots) and proftpd-core, proftpd-mod-crypto, systemd.

  python3 bench/latency/bench_propagation.py --cli build/bin/brindlesync-cli
      [--rtt-ms 0,20,100] [--rounds 20] [--quick] [--files 300] [--idle-minutes 3]
      [--alternate] [--seed N]
"""

import argparse
import math
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

from ftps_server import (FILE_SIZE, RELAY, Proftpd, cli_env, endpoint, make_data, make_profile,
                         tree_digest)

RUN_START = "prepare syncronistation"
RUN_END = "syncronistation successfull -> next sync in 15 minutes"
LOOK_INTERVAL = 60.0  # the default "check_seconds"
MIN_GAP = 60.0  # at most one run a minute, from run start to run start
WAIT_LIMIT = 600.0  # a change that has not arrived by then counts as lost


class Watch:
    """One computer: "brindlesync-cli watch" on its profile folder; a thread collects its status
    lines with the time each arrived (time.monotonic)."""

    def __init__(self, cli, name, profile, host, port):
        self.name = name
        self.folder = os.path.join(profile, "brindlesync")
        self.lines = []  # (time, text); appended by the reader thread only
        self.stderr = open(os.path.join(profile, "watch-stderr.txt"), "w+")
        self.proc = subprocess.Popen(
            [cli, "watch", "--host", host, "--port", str(port), "--user", "tester"],
            env=cli_env(profile), stdout=subprocess.PIPE, stderr=self.stderr, text=True)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append((time.monotonic(), line.rstrip("\n")))

    def times(self, text, since=0.0):
        return [t for t, line in list(self.lines) if line == text and t >= since]

    def idle(self):
        """No run active: every run that started has ended with the success line."""
        return len(self.times(RUN_START)) == len(self.times(RUN_END))

    def last_start(self):
        starts = self.times(RUN_START)
        return starts[-1] if starts else 0.0

    def tail(self):
        self.stderr.seek(0)
        out = "\n".join(line for _, line in list(self.lines)[-15:])
        return "--- %s stdout\n%s\n--- %s stderr\n%s" % (self.name, out, self.name,
                                                          self.stderr.read()[-1500:])

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(90)  # a run that holds the lock finishes first
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.reader.join()
        self.stderr.close()


def wait_for(condition, limit, what, watches):
    until = time.monotonic() + limit
    while not condition():
        if time.monotonic() > until:
            raise RuntimeError("%s: not within %d s\n%s"
                               % (what, limit, "\n".join(w.tail() for w in watches)))
        time.sleep(0.05)


def read_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def percentile(values, p):
    """Nearest rank: the smallest value with at least p percent of the values at or below it."""
    s = sorted(values)
    return s[max(0, math.ceil(p / 100.0 * len(s)) - 1)]


def median(values):
    s = sorted(values)
    n = len(s)
    return (s[n // 2] + s[(n - 1) // 2]) / 2.0 if s else None


def sessions(lines):
    """The command-log lines grouped by server process, one group per login."""
    groups = {}
    for line in lines:
        parts = line.split(" ", 5)
        if len(parts) == 6:
            groups.setdefault(parts[3], []).append(parts)
    return list(groups.values())


def login_times(lines):
    return sorted(int(p[0]) + int(p[1]) / 1000.0 for g in sessions(lines) for p in g
                  if p[4] == "230" and p[5].startswith("PASS "))


class Bench:
    def __init__(self, args, work, server, data):
        self.a = args
        self.work = work
        self.server = server
        self.data = data
        self.cli = os.path.abspath(args.cli)
        self.rng = random.Random(args.seed)

    def profile(self, name, data=None):
        return make_profile(self.work, name, data)

    def sync(self, profile, host, port):
        """One "brindlesync-cli sync"; the server's command-log lines it caused."""
        before = len(self.server.log_lines())
        r = subprocess.run([self.cli, "sync", "--host", host, "--port", str(port), "--user",
                            "tester"], env=cli_env(profile), capture_output=True, text=True)
        if r.returncode != 0:
            raise RuntimeError("brindlesync-cli sync failed (%d):\n%s%s"
                               % (r.returncode, r.stdout[-1500:], r.stderr[-1500:]))
        time.sleep(0.3)  # the last log lines of the server's processes
        return self.server.log_lines()[before:]

    def idle_phase(self, watches):
        """Leaves both clients alone. Their looks take turns on one period, so a login and the
        next but one are the same client's: the median gap between them is a client's period."""
        before = len(self.server.log_lines())
        start = time.monotonic()
        time.sleep(self.a.idle_minutes * 60 + 0.3)
        lines = self.server.log_lines()[before:]
        runs = sum(len(w.times(RUN_START, start)) for w in watches)
        logins = login_times(lines)
        gaps = [b - a for a, b in zip(logins, logins[2:])]
        looks = [len(g) for g in sessions(lines)]
        return dict(logins=len(logins), period=median(gaps), runs=runs,
                    look_cmds=(min(looks), median(looks), max(looks)) if looks else None)

    def settle(self, watches):
        """Waits until both are idle and a new run may start at once, then a random part of the
        look interval."""
        wait_for(lambda: all(w.idle() for w in watches), WAIT_LIMIT, "idle", watches)
        ready = max(w.last_start() for w in watches) + MIN_GAP
        time.sleep(max(0.0, ready - time.monotonic()) + self.rng.uniform(0, LOOK_INTERVAL))

    def change(self, kind, n, src, dst):
        """Makes change number n of the kind in src; returns the test that it arrived in dst."""
        if kind == "new file":
            rel = os.path.join("new", "round%03d.bin" % n)
            content = os.urandom(FILE_SIZE)
            os.makedirs(os.path.join(src.folder, "new"), exist_ok=True)
        else:
            # A different file of the data set each time; edits and deletions take turns.
            i = 2 * n + (kind == "deletion")
            rel = os.path.join("folder%02d" % (i % self.a.folders), "file%04d.bin" % i)
            content = None if kind == "deletion" else os.urandom(FILE_SIZE + n + 1)
        path = os.path.join(src.folder, rel)
        if content is None:
            os.remove(path)
        else:
            with open(path, "wb") as f:
                f.write(content)
        target = os.path.join(dst.folder, rel)
        return lambda: read_bytes(target) == content

    def rounds(self, watches):
        a, b = watches
        kinds = ("new file", "edit", "deletion")
        times = {k: [] for k in kinds}
        parts = {k: [] for k in ("quiet", "sender run", "until look", "receiver run")}
        lost = 0
        for n in range(self.a.rounds):
            for kind in kinds:
                src, dst = (b, a) if self.a.alternate and n % 2 else (a, b)
                self.settle(watches)
                arrived = self.change(kind, n, src, dst)
                t0 = time.monotonic()
                try:
                    wait_for(arrived, WAIT_LIMIT, kind, watches)
                except RuntimeError as e:
                    print("lost: %s" % e, file=sys.stderr, flush=True)
                    lost += 1
                    continue
                t = time.monotonic() - t0
                times[kind].append(t)
                # The parts, from the first run of each after the change.
                wait_for(lambda: all(w.idle() for w in watches), WAIT_LIMIT, "idle", watches)
                s1, e1 = src.times(RUN_START, t0), src.times(RUN_END, t0)
                s2, e2 = dst.times(RUN_START, t0), dst.times(RUN_END, t0)
                if s1 and e1 and s2 and e2:
                    parts["quiet"].append(s1[0] - t0)
                    parts["sender run"].append(e1[0] - s1[0])
                    parts["until look"].append(s2[0] - e1[0])
                    parts["receiver run"].append(e2[0] - s2[0])
                print("  round %d, %s, %s -> %s: %.1f s" % (n + 1, kind, src.name, dst.name, t),
                      flush=True)
        return times, parts, lost

    def at(self, rtt):
        relay, host, port = endpoint(self.server, rtt)
        watches = []
        try:
            self.server.reset("tester")
            pa = self.profile("a-%g" % rtt, self.data)
            pb = self.profile("b-%g" % rtt)
            self.sync(pa, host, port)
            self.sync(pb, host, port)
            if tree_digest(os.path.join(pb, "brindlesync")) != tree_digest(self.data):
                raise RuntimeError("B's first sync did not bring the data set")
            idle_run = len(self.sync(pa, host, port))
            watches = [Watch(self.cli, "A", pa, host, port), Watch(self.cli, "B", pb, host, port)]
            # Each starts with a run of its own.
            wait_for(lambda: all(w.times(RUN_END) for w in watches), WAIT_LIMIT, "first runs",
                     watches)
            wait_for(lambda: all(w.idle() for w in watches), WAIT_LIMIT, "idle", watches)
            idle = self.idle_phase(watches)
            times, parts, lost = self.rounds(watches)
            return dict(idle_run=idle_run, idle=idle, times=times, parts=parts, lost=lost)
        finally:
            for w in watches:
                w.stop()
            if relay:
                relay.stop()


def report(rtt, r, args):
    print("\n== added round trip %g ms, %d rounds per kind ==" % (rtt, args.rounds))
    print("%-10s %9s %9s %9s  %s" % ("change", "median s", "p95 s", "max s", "samples"))
    for kind, values in r["times"].items():
        if values:
            print("%-10s %9.1f %9.1f %9.1f  %d" % (kind, median(values), percentile(values, 95),
                                                   max(values), len(values)))
        else:
            print("%-10s %9s %9s %9s  0" % (kind, "-", "-", "-"))
    all_times = [t for v in r["times"].values() for t in v]
    if all_times:
        print("%-10s %9.1f %9.1f %9.1f  %d   target at 100 ms: median < 60 s, p95 < 90 s"
              % ("all", median(all_times), percentile(all_times, 95), max(all_times),
                 len(all_times)))
    if r["lost"]:
        print("LOST: %d changes did not arrive within %d s" % (r["lost"], WAIT_LIMIT))
    p = r["parts"]
    if p["quiet"]:
        print("medians of the parts: sender's run started after %.1f s, took %.1f s; receiver's "
              "run started %.1f s after its end, took %.1f s"
              % tuple(median(p[k]) for k in ("quiet", "sender run", "until look", "receiver run")))
    i = r["idle"]
    looks = "-" if not i["look_cmds"] else "%d / %g / %d" % i["look_cmds"]
    period = "-" if not i["period"] else "%.1f s, %.2f logins a minute" % (
        i["period"], 60.0 / i["period"])
    print("idle, %g min: %d logins of both clients (same user: %.2f a minute per client); one "
          "client's logins every %s (target: at most 1 a minute); commands per look session "
          "min / median / max %s; runs %d" % (args.idle_minutes, i["logins"],
                                              i["logins"] / 2.0 / args.idle_minutes, period,
                                              looks, i["runs"]))
    print("idle run (sync, nothing to do): %d commands" % r["idle_run"], flush=True)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--cli", required=True)
    p.add_argument("--rtt-ms", default=None, help="added round trips (default 0,20,100)")
    p.add_argument("--rounds", type=int, default=None, help="rounds per kind (default 20)")
    p.add_argument("--quick", action="store_true",
                   help="3 rounds, 100 ms only (unless --rtt-ms is given)")
    p.add_argument("--files", type=int, default=300)
    p.add_argument("--folders", type=int, default=10)
    p.add_argument("--idle-minutes", type=float, default=3)
    p.add_argument("--alternate", action="store_true", help="every other round from B to A")
    p.add_argument("--seed", type=int, default=None)
    a = p.parse_args()
    a.rtt_ms = a.rtt_ms or ("100" if a.quick else "0,20,100")
    a.rounds = a.rounds or (3 if a.quick else 20)
    a.seed = a.seed if a.seed is not None else random.randrange(1 << 30)
    if os.geteuid() != 0:
        sys.exit("needs root: the FTP server chroots its users")
    for tool in ("/usr/sbin/proftpd", "/usr/bin/systemd-socket-activate"):
        if not shutil.which(tool):
            sys.exit("missing: %s (scripts/deps installs it)" % tool)
    if a.files < 2 * a.rounds + 2:
        sys.exit("--files must be at least twice --rounds (each edit and deletion takes a file)")
    work = tempfile.mkdtemp(prefix="bsync-propagation-")
    server = Proftpd(work)
    try:
        data = os.path.join(work, "data")
        make_data(data, a.files, a.folders)
        print("%d files of %d bytes in %d folders, FTPS (TLS 1.2) through a relay on %s; "
              "seed %d" % (a.files, FILE_SIZE, a.folders, RELAY, a.seed), flush=True)
        bench = Bench(a, work, server, data)
        for rtt in (float(x) for x in a.rtt_ms.split(",")):
            print("\nadded round trip %g ms:" % rtt, flush=True)
            report(rtt, bench.at(rtt), a)
    finally:
        server.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
