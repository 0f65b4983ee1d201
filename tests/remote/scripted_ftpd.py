"""A scriptable FTP server for the remote-operation tests.

Serves one user on a folder (plain text, or with "AUTH TLS" when --certfile is given) and, driven by a JSON rules file that the tests rewrite between
steps, drops the control connection at a chosen command or after the Nth command, answers a
chosen command with a chosen reply (or never), and answers "site quota" with chosen lines. Every command
line received is appended to a transcript file. Listens on 127.0.0.1 only; prints
"PORT <n>" on stdout once it accepts connections.

Rules file: {"generation": G, "script": {"rules": [{"cmd": "MKD", "action": "drop"|"reply"|"ignore"|"lose_replies"|"endless", "reply": "550 x",
                        "skip": 0, "times": 3}],
             "drop_after": N, "quota": ["211-...", "211 ..."]}}
Each write carries a new generation, so that rewriting the same script resets the counters.
"lose_replies" carries the command and those read with it out without sending their replies, then
closes the connection: replies lost after the server acted. "arg" limits a rule to command lines that contain it; "skip" lets the first matches through; "times" limits how often the rule fires (default:
always). "drop_after" drops the connection at the Nth command counted over all connections.
"max_sessions": N refuses a login ("530") while N sessions of the user are logged in.
"refuse_pipelining": true answers "503" to every command that arrived together with an earlier
one, before that one was answered (a server that takes one command at a time).
"keep_name_bytes": true keeps the bytes of a path as they come; by default paths are read as
UTF-8 and what does not decode is replaced, so that two Windows-1252 names that differ in an
accented letter name one file.
"no_mfmt": true answers "MFMT" as a command the server does not know ("500"), as servers without
it do. "mdtm_offset": N shows every "MDTM" time N seconds later than the file's UTC time, while
"MFMT" still takes UTC: a server that reports times in its local zone.
"endless" answers a transfer command ("RETR") by sending data on the data connection without
end (zero bytes, "bytes" of them when given), as a hostile server may.
One fault for fault injection, counted over all connections: "drop_at": N closes the connection
at the Nth command instead of carrying it out; "fail_at": N answers the Nth command with
"fail_reply" instead. Either fires once, and appends "#fault <command>" to the transcript.
"""

import argparse
import json
import os
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


class Script:
    def __init__(self, path):
        self.path = path
        self.text = None
        self.data = {}
        self.hits = {}
        self.commands = 0
        self.total = 0

    def reload(self):
        try:
            with open(self.path, encoding="utf-8") as f:
                text = f.read()
        except OSError:
            text = "{}"
        if text != self.text:
            self.text = text
            self.data = json.loads(text or "{}").get("script", {})
            self.hits = {}
            self.commands = 0
            self.total = 0
        return self.data


class EndlessData:
    """A producer of zero bytes without end, or of limit bytes."""

    def __init__(self, limit=None):
        self.left = limit

    def more(self):
        piece = 65536 if self.left is None else min(65536, self.left)
        if self.left is not None:
            self.left -= piece
        return b"\0" * piece


class ScriptedCommands:
    """The rules and the transcript; mixed into the plain or the TLS handler."""
    script = None
    transcript = None
    logged_in = 0  # sessions logged in now, over all connections
    connections = 0  # connections that sent a command so far
    fresh_read = False

    muted = False

    def decode(self, data):
        # Paths are read as UTF-8 with what does not decode replaced, as pyftpdlib does, unless
        # "keep_name_bytes" asks for a server that keeps every byte of a name.
        if self.script.reload().get("keep_name_bytes"):
            return data.decode("utf8", "surrogateescape")
        return super().decode(data)

    def handle_read(self):
        # Every command line of one read but the first arrived before the first was answered.
        self.fresh_read = True
        super().handle_read()
        if self.muted:
            self.close()

    def push(self, data):
        if not self.muted:
            super().push(data)

    def on_login(self, username):
        ScriptedCommands.logged_in += 1
        self.counted = True

    def on_logout(self, username):
        if getattr(self, "counted", False):
            ScriptedCommands.logged_in -= 1
            self.counted = False

    def close(self):
        if getattr(self, "counted", False):
            ScriptedCommands.logged_in -= 1
            self.counted = False
        super().close()

    def pre_process_command(self, line, cmd, arg):
        with open(self.transcript, "a", encoding="utf-8", errors="replace") as f:
            f.write(line + "\n")
        # The same lines with the number of their connection, for tests that follow one session.
        if not getattr(self, "connection_no", None):
            ScriptedCommands.connections += 1
            self.connection_no = ScriptedCommands.connections
        with open(self.transcript + ".sessions", "a", encoding="utf-8", errors="replace") as f:
            f.write("%d %s\n" % (self.connection_no, line))
        data = self.script.reload()
        first_of_read = self.fresh_read
        self.fresh_read = False
        if data.get("refuse_pipelining") and not first_of_read:
            self.respond("503 One command at a time.")
            return
        limit = data.get("max_sessions")
        if limit and cmd == "PASS" and ScriptedCommands.logged_in >= limit:
            self.respond("530 Too many sessions for this user.")
            return
        self.script.commands += 1
        self.script.total += 1
        for key in ("drop_at", "fail_at"):
            if data.get(key) == self.script.total:
                with open(self.transcript, "a", encoding="utf-8", errors="replace") as f:
                    f.write("#fault " + line + "\n")
                if key == "drop_at":
                    self.close()
                else:
                    self.respond(data.get("fail_reply", "451 Injected fault."))
                return
        drop_after = data.get("drop_after")
        if drop_after and self.script.commands >= drop_after:
            self.script.commands = 0
            self.close()
            return
        verb = line.split(" ", 1)[0].upper()
        if verb == "MFMT" and data.get("no_mfmt"):
            self.respond("500 Command \"MFMT\" not understood.")
            return
        if verb == "MDTM" and data.get("mdtm_offset") and self.authenticated:
            self.local_mdtm(arg or "", data["mdtm_offset"])
            return
        for index, rule in enumerate(data.get("rules", [])):
            if rule.get("cmd", "").upper() != verb:
                continue
            if rule.get("arg") and rule["arg"] not in line:
                continue
            seen = self.script.hits.get(index, 0)
            self.script.hits[index] = seen + 1
            skip = rule.get("skip", 0)
            times = rule.get("times")
            if seen < skip or (times is not None and seen >= skip + times):
                continue
            if rule.get("action") == "drop":
                self.close()
                return
            if rule.get("action") == "ignore":
                return
            if rule.get("action") == "lose_replies":
                # From here on the commands are carried out but their replies never leave; the
                # connection closes once the commands read with this one are done.
                self.muted = True
            if rule.get("action") == "reply":
                self.respond(rule["reply"])
                return
            if rule.get("action") == "endless":
                self.push_dtp_data(EndlessData(rule.get("bytes")), isproducer=True, cmd=verb)
                return
        if line.lower().startswith("site quota"):
            lines = data.get("quota")
            if not lines:
                self.respond("500 'SITE QUOTA' not understood.")
                return
            self.push("".join(l + "\r\n" for l in lines))
            return
        super().pre_process_command(line, cmd, arg)


    def local_mdtm(self, arg, offset):
        path = self.fs.ftp2fs(arg)
        if not self.fs.isfile(self.fs.realpath(path)):
            self.respond("550 %s is not retrievable" % arg)
            return
        secs = self.fs.getmtime(path) + offset
        self.respond("213 %s" % time.strftime("%Y%m%d%H%M%S", time.gmtime(secs)))


class ScriptedHandler(ScriptedCommands, FTPHandler):
    pass


def tls_handler(certfile):
    # Imported only here: TLS needs pyOpenSSL, which the plain server does without.
    from pyftpdlib.handlers import TLS_FTPHandler

    class ScriptedTlsHandler(ScriptedCommands, TLS_FTPHandler):
        pass

    ScriptedTlsHandler.certfile = certfile
    return ScriptedTlsHandler


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--root", required=True)
    p.add_argument("--user", required=True)
    p.add_argument("--password", required=True)
    p.add_argument("--rules", required=True)
    p.add_argument("--transcript", required=True)
    p.add_argument("--certfile", help="PEM with certificate and key: offer AUTH TLS")
    a = p.parse_args()

    authorizer = DummyAuthorizer()
    authorizer.add_user(a.user, a.password, a.root, perm="elradfmwMT")
    handler = tls_handler(a.certfile) if a.certfile else ScriptedHandler
    handler.authorizer = authorizer
    handler.script = Script(a.rules)
    handler.transcript = a.transcript
    handler.banner = "scripted test server ready"
    handler.permit_foreign_addresses = False
    handler.auth_failed_timeout = 0
    server = FTPServer(("127.0.0.1", 0), handler)
    server.max_cons = 64
    print("PORT %d" % server.socket.getsockname()[1], flush=True)
    try:
        server.serve_forever(handle_exit=True)
    finally:
        server.close_all()


if __name__ == "__main__":
    sys.exit(main())
