#!/usr/bin/env python3
"""A hostile peer against the real program, one case at a time.

    hostile-peer.py peer SCENARIO       side B: announce ourselves, then misbehave
    hostile-peer.py program SCENARIO    side A: run the program through the driver,
                                        watch it, and judge every case

Both sides run inside the namespaces of netns-harness.sh and meet at barriers:
files LABEL.a and LABEL.b in $KST_SYNC_DIR (the driver's sync step on A, the
barrier() below on B). Every case goes through the same phases:

    C-setup     B has a live connection attached to A's node for it
    C-go        B misbehaves (CASES[...].attack); A does the case's own steps
                and waits for the line it should log
    C-attacked  both are through with the case
    C-ping      B sends "2" and A must log "Received PING."; then A's user
                pings B and B must see "2" arrive
    C-end       B has written C.result (what it saw) for A to judge

After each case A checks that the program still runs and answers pings, that
nothing was written outside its target directory (its home), that its target
directory changed only as the case allows, that its memory stayed under a
bound, and that its log says what was refused in the expected number of lines.
"""

import hashlib
import json
import os
import re
import select
import socket
import subprocess
import sys
import threading
import time

DISCOVERY_PORT = 7000
PEER_PORT = 7001
GROUP = "224.0.0.1"
HELLO_EVERY_S = 2.0
BARRIER_TIMEOUT_S = 150.0
# Resident memory A may use, in MiB; the sanitizer's bookkeeping needs more.
RSS_LIMIT_MB = 300
RSS_LIMIT_ASAN_MB = 900
RSS_GROWTH_MB = 32

# One refusal, as the log should tell it: one line with ERROR in it.
REFUSED = [(r"ERROR", 1)]


def entry(name, size):
    """One item description of an item list, with its separator."""
    return name + b"/:/" + size + b"/;/"


def log(*parts):
    print(*parts, flush=True)


# ---- Side B: the hostile peer -------------------------------------------------


class Conn:
    """One TCP connection to A, with what has come from A and not been used."""

    def __init__(self, sock, how):
        self.sock = sock
        self.how = how
        self.buf = b""
        self.dead = False

    def send(self, data):
        try:
            self.sock.sendall(data)
            return True
        except OSError:
            self.dead = True
            return False

    def pump(self, timeout):
        """Takes in what A sends within timeout; False once A has closed."""
        if self.dead:
            return False
        try:
            ready, _, _ = select.select([self.sock], [], [], timeout)
            if not ready:
                return True
            data = self.sock.recv(1 << 16)
        except OSError:
            data = b""
        if not data:
            self.dead = True
            return False
        self.buf += data
        return True

    def alive(self):
        while self.pump(0):
            ready, _, _ = select.select([self.sock], [], [], 0)
            if not ready:
                return True
        return False

    def closed_by_peer_within(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if not self.pump(0.05):
                return True
        return False

    def close(self):
        self.dead = True
        try:
            self.sock.close()
        except OSError:
            pass


class Peer:
    def __init__(self, scenario):
        self.scenario = scenario
        self.a_addr = os.environ["KST_PEER_ADDR"]
        self.my_addr = os.environ["KST_SELF_ADDR"]
        self.sync = os.environ["KST_SYNC_DIR"]
        self.main = None
        self.accepted = []
        self.lock = threading.Lock()
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.udp.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
        self.udp.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(self.my_addr))
        self.udp.bind(("0.0.0.0", DISCOVERY_PORT))
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("0.0.0.0", PEER_PORT))
        self.listener.listen(64)
        threading.Thread(target=self.announce, daemon=True).start()
        threading.Thread(target=self.accept, daemon=True).start()

    # Announcing ourselves as a copy of the program does: the byte "0" to the group.
    def announce(self):
        while True:
            self.udp.sendto(b"0", (GROUP, DISCOVERY_PORT))
            time.sleep(HELLO_EVERY_S)

    def accept(self):
        while True:
            sock, _ = self.listener.accept()
            with self.lock:
                self.accepted.append(Conn(sock, "accepted"))

    def conns(self):
        with self.lock:
            self.accepted = [c for c in self.accepted if not c.dead]
            found = list(self.accepted)
        if self.main and not self.main.dead:
            found.insert(0, self.main)
        return found

    def connect(self, source=None):
        sock = socket.create_connection((self.a_addr, PEER_PORT), timeout=5,
                                        source_address=(source, 0) if source else None)
        sock.settimeout(None)
        return Conn(sock, "from " + (source or self.my_addr))

    def fresh(self):
        """A new connection that A's node for us has taken (A refuses one
        while it still holds a live socket of ours)."""
        for conn in self.conns():
            conn.close()
        time.sleep(0.3)
        for _ in range(10):
            conn = self.connect()
            if not conn.closed_by_peer_within(0.7):
                self.main = conn
                return conn
            conn.close()
            time.sleep(1.0)
        raise RuntimeError("A refused every new connection")

    def ensure(self):
        live = [c for c in self.conns() if c.alive()]
        if live:
            # Only one of them can be the socket A's node holds; the others
            # are refused by A and close by themselves.
            self.main = live[0]
            return self.main
        return self.fresh()

    def path(self, label, side):
        return os.path.join(self.sync, label + "." + side)

    def barrier(self, label):
        open(self.path(label, "b"), "w").close()
        deadline = time.monotonic() + BARRIER_TIMEOUT_S
        while not os.path.exists(self.path(label, "a")):
            if os.path.exists(self.path("abort", "a")):
                raise SystemExit("A gave up; stopping at " + label)
            if time.monotonic() > deadline:
                raise SystemExit("A never reached " + label)
            time.sleep(0.02)

    def reached(self, label):
        return os.path.exists(self.path(label, "a"))

    def wait_for_ping(self, seconds):
        """Waits for A's "2" on any connection; the one it comes on is ours from then."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            for conn in self.conns():
                conn.pump(0.02)
                if b"2" in conn.buf:
                    conn.buf = b""
                    self.main = conn
                    return True
        return False


class Result:
    """What B saw of one case: fails and notes, for A to report."""

    def __init__(self, case):
        self.case = case
        self.fails = []
        self.notes = []

    def expect(self, ok, failure):
        if not ok:
            self.fails.append(failure)


def keep_sending(conn, chunk, every_s, max_s, res, max_bytes=None):
    """Sends chunk every every_s seconds until A drops the connection or max_s
    have passed; notes which."""
    start = time.monotonic()
    sent = 0
    while time.monotonic() - start < max_s and (max_bytes is None or sent < max_bytes):
        if not conn.send(chunk) or not conn.alive():
            took = time.monotonic() - start
            res.notes.append("A dropped the connection after %.1f s and %d bytes" % (took, sent))
            return True
        sent += len(chunk)
        if every_s:
            time.sleep(every_s)
    res.notes.append("A still took bytes after %.1f s and %d bytes" % (time.monotonic() - start, sent))
    return False


def must_be_dropped(conn, chunk, every_s, max_s, res, max_bytes=None):
    dropped = keep_sending(conn, chunk, every_s, max_s, res, max_bytes)
    res.expect(dropped, "A never ended the stream: it went on for %d s without being refused" % max_s)


def serve(peer, label, answers, res):
    """Answers A's NAME requests until A has reached label.a: answers maps a
    requested name to a function(conn) that sends the answer."""
    conn = peer.main
    while not peer.reached(label):
        if not conn.pump(0.1):
            # Gone (dropped by A, or closed by the case itself): nothing more to answer.
            time.sleep(0.1)
            continue
        if not conn.buf:
            continue
        if not conn.buf.startswith(b"3"):
            res.notes.append("A sent %r where a NAME was expected" % conn.buf[:40])
            conn.buf = b""
            continue
        # The name ends when the line goes quiet.
        while True:
            before = len(conn.buf)
            conn.pump(0.5)
            if len(conn.buf) == before:
                break
        name, conn.buf = conn.buf[1:], b""
        shown = name if len(name) < 60 else name[:20] + b"...(%d bytes)" % len(name)
        res.notes.append("A asked for %r" % shown)
        answer = answers.get(name)
        if answer:
            answer(conn)
        else:
            res.fails.append("A asked for %r, which was never offered" % shown)


def body(data):
    return lambda conn: conn.send(b"4" + data)


# ---- The cases ----------------------------------------------------------------
# Each case: attack(peer, res) runs on B between C-go and C-attacked; on A,
# "steps" are the driver's steps of the case, "wait" the log text A waits for
# (wait_ms at most) before the case is over, "expect" (regex, count) pairs that
# the case's log lines must match exactly that many times, "absent" regexes
# that must not match any, "files" what the target directory may gain
# (name: content), and "check" a function of the lists A printed.


def unknown_bytes(peer, res):
    peer.main.send(b"089x\xff")


def word_too_long(peer, res):
    conn = peer.main
    conn.send(b"3" + b"w" * (100 * 1024))
    res.expect(conn.closed_by_peer_within(5), "A kept the connection after a 100 KiB name")


def word_endless(peer, res):
    peer.main.send(b"3")
    must_be_dropped(peer.main, b"w" * 200, 0.05, 20, res)


def word_drip(peer, res):
    peer.main.send(b"3")
    must_be_dropped(peer.main, b"d", 0.9, 20, res)


def unrequested_file(peer, res):
    conn = peer.main
    conn.send(b"4")
    keep_sending(conn, b"z" * (1 << 16), 0, 4, res, max_bytes=256 << 20)
    # The body has no length: it ends where the line goes quiet.
    time.sleep(1.5)


def datagrams(peer, res):
    # "5" is no discovery command; a first byte that is no digit would count as HELLO.
    for data in (b"", b"5", b"5" * 65000):
        peer.udp.sendto(data, (peer.a_addr, DISCOVERY_PORT))
        time.sleep(0.1)


def stranger_address(peer, res):
    stranger = peer.my_addr.rsplit(".", 1)[0] + ".3"
    out = subprocess.run(["ip", "-o", "-4", "addr", "show"], capture_output=True, text=True, check=True).stdout
    dev = next(line.split()[1] for line in out.splitlines() if " %s/" % peer.my_addr in line)
    if " %s/" % stranger not in out:
        subprocess.run(["ip", "addr", "add", stranger + "/24", "dev", dev.split("@")[0]], check=True)
        time.sleep(0.5)
    conn = peer.connect(stranger)
    conn.send(b"2")
    res.expect(conn.closed_by_peer_within(5), "A kept the connection from %s, which never said HELLO" % stranger)
    conn.close()


def many_connections(peer, res):
    extra = []
    for _ in range(200):
        try:
            extra.append(peer.connect())
        except OSError as error:
            res.fails.append("connection %d failed: %s" % (len(extra) + 1, error))
            break
    closed = sum(1 for conn in extra if conn.closed_by_peer_within(10))
    res.notes.append("A closed %d of %d extra connections" % (closed, len(extra)))
    res.expect(closed == len(extra), "A left %d of the extra connections open" % (len(extra) - closed))
    for conn in extra:
        conn.close()


def list_huge(peer, res):
    conn = peer.main
    entries = b"".join(entry(b"f%07d" % i, b"1") for i in range(1200000))
    res.notes.append("list of %d bytes" % len(entries))
    conn.send(b"1" + entries)
    res.expect(conn.closed_by_peer_within(10), "A kept the connection after a list of more than 16 MiB")


def list_flood(peer, res):
    peer.main.send(b"1")
    must_be_dropped(peer.main, b"y" * (1 << 20), 0, 10, res, max_bytes=2 << 30)


def list_drip(peer, res):
    peer.main.send(b"1")
    must_be_dropped(peer.main, b"x", 0.9, 40, res)


def bad_sizes(peer, res):
    peer.main.send(b"1" + b"nosize/;/" + b"nosize2/:/" + b"/;/" + entry(b"neg", b"-1")
                   + entry(b"big31", b"2147483648") + entry(b"big32", b"4294967296")
                   + entry(b"digits20", b"12345678901234567890") + entry(b"ok", b"5"))


def check_bad_sizes(lists, fails):
    items = lists.get("remoteList", [])
    if "ok/:/5" not in items:
        fails.append("the well-formed item ok/:/5 is not listed")
    for item in items:
        name = item.split("/:/")[0]
        if name in ("nosize", "nosize2", "neg", "digits20"):
            fails.append("the malformed item %r is listed" % item)
        if name == "big31" and item != "big31/:/2147483648":
            fails.append("2^31 is listed with another size: %r" % item)
        if name == "big32" and item != "big32/:/4294967296":
            fails.append("2^32 is listed with another size: %r" % item)


def offer_and_serve(name, size, answer):
    """Offers one item, then answers A's request for it."""
    def attack(peer, res):
        peer.main.send(b"1" + entry(name, size))
        serve(peer, res.case + "-attacked", {name: answer}, res)
    return attack


def bye_mid_body(conn):
    conn.send(b"4" + b"b" * 20000)
    time.sleep(0.3)
    conn.send(b"7")
    conn.close()


def download_steps(text):
    """A's user selects the offered item and presses Download."""
    return ["soft:wait-log-after-mark:Received items: ", "soft:select-node:{peer}", "print-list:remoteList",
            "timeout:3000", "soft:select-remote:" + text, "soft:click:btDown"]


LIST_STEPS = ["soft:wait-log-after-mark:Received items: ", "soft:select-node:{peer}", "print-list:remoteList"]


# What follows FILE is a body, stored or dropped, never commands.
BODY_NOT_COMMANDS = [r"Unknown msg", r"Received (PING|BYE|NAME|CRC|SUM)"]


def name_case(key, name, **kw):
    """A name offered in a list; the body follows if A asks for it."""
    content = (b"%-5s" % key.encode()[:5])
    steps = download_steps(name.decode(errors="replace") + "/:/5") if b"\0" not in name and name else LIST_STEPS
    return dict(name="name-" + key, attack=offer_and_serve(name, b"5", body(content)), steps=steps, **kw,
                content=content, absent=BODY_NOT_COMMANDS)


def stored_as_x(key, name):
    case = name_case(key, name, wait="Flushing to hdd.", expect=[(r"ERROR", 0)])
    case["files"] = {"x": case["content"]}
    return case


def refused_name(key, name):
    return name_case(key, name, wait="ERROR", expect=REFUSED)


SCENARIOS = {
    "commands": [
        dict(name="unknown-bytes", attack=unknown_bytes, wait="Unknown msg ! ", expect=[(r"Unknown msg ! ", 5)]),
        dict(name="word-too-long", attack=word_too_long, wait="ERROR", expect=REFUSED + [(r"Received NAME\.", 1)],
             absent=[r"Sending file "]),
        dict(name="word-endless", attack=word_endless, wait="ERROR", wait_ms=25000, expect=REFUSED,
             absent=[r"Sending file "]),
        dict(name="word-drip", attack=word_drip, wait="ERROR", wait_ms=25000, expect=REFUSED,
             absent=[r"Sending file "]),
        dict(name="unrequested-file", attack=unrequested_file, wait="Requested file not set!",
             expect=[(r"Requested file not set!|ERROR", 1)], absent=[r"Unknown msg", r"Received PING\."],
             stall=True),
        dict(name="datagrams", attack=datagrams, wait="received unknown command",
             expect=[(r"received unknown command", 3)]),
        dict(name="stranger-address", attack=stranger_address, wait="ERROR", expect=REFUSED,
             absent=[r"Received PING\."]),
        dict(name="many-connections", attack=many_connections, wait="ERROR", expect=[(r"ERROR", 200)],
             absent=[r"Added socket"]),
    ],
    "lists": [
        dict(name="list-huge", attack=list_huge, wait="ERROR", wait_ms=20000, expect=REFUSED,
             absent=[r"Received items: [1-9]"]),
        dict(name="list-flood", attack=list_flood, wait="ERROR", wait_ms=20000, expect=REFUSED,
             absent=[r"Received items: [1-9]"]),
        dict(name="list-drip", attack=list_drip, wait="ERROR", wait_ms=45000, expect=REFUSED,
             absent=[r"Received items: [1-9]"]),
        dict(name="bad-sizes", attack=bad_sizes, steps=LIST_STEPS, wait="Received items: ", expect=REFUSED,
             check=check_bad_sizes),
    ],
    "names": [
        stored_as_x("up", b"../x"),
        stored_as_x("nested", b"a/../../x"),
        stored_as_x("absolute", b"/tmp/x"),
        refused_name("dotdot", b".."),
        refused_name("dot", b"."),
        refused_name("empty", b""),
        refused_name("nul", b"n\0ul"),
        refused_name("long", b"L" * 5000),
    ],
    "bodies": [
        dict(name="body-longer", steps=download_steps("long.bin/:/10"),
             attack=offer_and_serve(b"long.bin", b"10", body(b"abcdefghij" + b"2")), wait="Flushing to hdd.",
             expect=[(r"Received PING\.", 1), (r"ERROR", 0)], absent=[r"Unknown msg"],
             files={"long.bin": b"abcdefghij"}),
        dict(name="body-shorter", steps=download_steps("short.bin/:/100"),
             attack=offer_and_serve(b"short.bin", b"100", body(b"s" * 40)), wait="ERROR", wait_ms=45000,
             expect=REFUSED, absent=BODY_NOT_COMMANDS),
        dict(name="bye-mid-body", steps=download_steps("bye.bin/:/100000"),
             attack=offer_and_serve(b"bye.bin", b"100000", bye_mid_body), wait="ERROR", wait_ms=45000,
             expect=REFUSED, absent=BODY_NOT_COMMANDS),
    ],
}


def run_peer(scenario):
    peer = Peer(scenario)
    peer.barrier("ready")
    for case in SCENARIOS[scenario]:
        c = case["name"]
        res = Result(c)
        log("case %s" % c)
        try:
            peer.ensure()
            peer.barrier(c + "-setup")
            peer.barrier(c + "-go")
            case["attack"](peer, res)
        except SystemExit:
            raise
        except Exception as error:  # the case goes on to its checks
            res.fails.append("the attack broke off: %r" % error)
        peer.barrier(c + "-attacked")
        peer.barrier(c + "-ping")
        try:
            conn = peer.ensure()
            conn.send(b"2")
            res.notes.append("pinged A on the connection %s" % conn.how)
        except Exception as error:
            res.fails.append("could not ping A: %r" % error)
        res.expect(peer.wait_for_ping(30), "A's Ping never reached us")
        with open(os.path.join(peer.sync, c + ".result"), "w") as out:
            json.dump({"fails": res.fails, "notes": res.notes}, out)
        for line in res.fails:
            log("  FAIL: " + line)
        peer.barrier(c + "-end")
    peer.barrier("done")
    # A closes its window last: its goodbye must find us here.
    time.sleep(2)


# ---- Side A: the program, watched ---------------------------------------------


def tree(root, skip=()):
    """Relative path -> what is there (a dir, or a file's size and hash)."""
    found = {}
    for top, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if os.path.join(top, d) not in skip)
        for d in dirs:
            found[os.path.relpath(os.path.join(top, d), root) + "/"] = "dir"
        for f in files:
            path = os.path.join(top, f)
            try:
                with open(path, "rb") as data:
                    found[os.path.relpath(path, root)] = hashlib.sha256(data.read()).hexdigest()[:16]
            except OSError as error:
                found[os.path.relpath(path, root)] = "unreadable: %s" % error
    return found


def stat_of(path):
    try:
        st = os.lstat(path)
        return "%d %d %d" % (st.st_ino, st.st_size, st.st_mtime_ns)
    except FileNotFoundError:
        return "absent"


class Watch:
    """What A's process and file system look like around the target directory."""

    def __init__(self):
        self.home = os.path.realpath(os.environ["HOME"])
        self.side = os.path.dirname(self.home)
        self.work = os.path.dirname(self.side)
        self.runtime = os.path.realpath(os.environ.get("XDG_RUNTIME_DIR", self.home))
        # Canaries where a name such as ../x or a/../../x would land.
        for path in (os.path.join(self.side, "x"), os.path.join(self.work, "x"),
                     os.path.join(os.environ["KST_WORK"], "x"), os.path.join(self.side, "canary-dir", "x")):
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as out:
                out.write("canary " + path + "\n")

    def outside(self):
        listing = {"side:" + k: v for k, v in tree(self.side, (self.home, self.runtime)).items()}
        for path in (os.path.join(self.work, "x"), "/tmp/x"):
            listing[path] = stat_of(path)
        return listing

    def target(self):
        # The configuration folder and the toolkit's hidden folders are not downloads.
        skip = [os.path.join(self.home, "Kestrelia")]
        skip += [os.path.join(self.home, d) for d in os.listdir(self.home)
                 if d.startswith(".") and os.path.isdir(os.path.join(self.home, d))]
        return tree(self.home, skip)


def rss_limit_mb(driver):
    libs = subprocess.run(["ldd", driver], capture_output=True, text=True).stdout
    return RSS_LIMIT_ASAN_MB if "asan" in libs else RSS_LIMIT_MB


def program_steps(scenario, peer):
    steps = ["click:btStart", "timeout:20000", "wait-log:Received HELLO from " + peer, "wait-log:Added new node",
             "select-node:" + peer, "timeout:60000", "sync:ready"]
    for case in SCENARIOS[scenario]:
        c = case["name"]
        steps += ["timeout:60000", "sync:%s-setup" % c, "mark"]
        if case.get("stall"):
            steps += ["stall-watch:start"]
        steps += ["sync:%s-go" % c, "timeout:10000"]
        steps += [s.format(peer=peer) for s in case.get("steps", [])]
        steps += ["timeout:%d" % case.get("wait_ms", 10000), "soft:wait-log-after-mark:" + case["wait"],
                  # Lines that come right behind the awaited one belong to the case too.
                  "sleep:1000"]
        if case.get("stall"):
            steps += ["stall-report"]
        steps += ["timeout:60000", "sync:%s-attacked" % c, "mark", "sync:%s-ping" % c,
                  "timeout:10000", "soft:wait-log-after-mark:Received PING.", "soft:select-node:" + peer,
                  "soft:click:btPing", "timeout:60000", "sync:%s-end" % c]
    steps += ["sync:done", "close"]
    return steps


class CaseRecord:
    def __init__(self, case):
        self.case = case
        self.lines = []       # log lines of the case
        self.ping_lines = []  # log lines of its ping check
        self.soft = []
        self.lists = {}
        self.stall = None
        self.rss_mb = 0.0
        self.rss_start_mb = 0.0
        self.outside_after = None
        self.target_before = None
        self.target_after = None
        self.done = False


def status_mb(pid, field):
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1]) / 1024.0
    except OSError:
        pass
    return None


def run_program(scenario):
    peer = os.environ["KST_PEER_ADDR"]
    sync = os.environ["KST_SYNC_DIR"]
    driver = os.environ["KST_DRIVER"]
    limit = rss_limit_mb(driver)
    watch = Watch()
    outside_before = watch.outside()
    cases = {c["name"]: CaseRecord(c) for c in SCENARIOS[scenario]}
    order = [c["name"] for c in SCENARIOS[scenario]]
    steps = program_steps(scenario, peer)
    proc = subprocess.Popen([driver] + steps, stdout=subprocess.PIPE, bufsize=1 << 16)
    log("program: pid %d, memory bound %d MiB" % (proc.pid, limit))

    current = {"case": None}
    peak = {"startup": 0.0}

    def sample():
        while proc.poll() is None:
            rss = status_mb(proc.pid, "VmRSS")
            name = current["case"]
            if rss is not None:
                if name:
                    cases[name].rss_mb = max(cases[name].rss_mb, rss)
                else:
                    peak["startup"] = max(peak["startup"], rss)
            time.sleep(0.02)

    threading.Thread(target=sample, daemon=True).start()

    phase = None  # "case" or "ping" of the current case
    last, repeats = None, 0
    for raw in proc.stdout:
        line = raw.decode("utf-8", "replace").rstrip("\n")
        # A flood of one line is shown once, with its count.
        text = re.sub(r"^log: \d\d:\d\d:\d\d\.\d\d\d ", "log: ", line)
        if text == last:
            repeats += 1
        else:
            if repeats > 3:
                log("   (the line above %d times more)" % (repeats - 3))
            last, repeats = text, 0
        if repeats <= 3:
            log(line)
        m = re.match(r"step: sync:(.*)-(setup|go|attacked|ping|end)$", line)
        if m and m.group(1) in cases:
            rec = cases[m.group(1)]
            what = m.group(2)
            if what == "go":
                rec.rss_start_mb = status_mb(proc.pid, "VmRSS") or 0.0
                current["case"] = rec.case["name"]
                rec.target_before = watch.target()
                phase = "case"
            elif what == "ping":
                phase = "ping"
            elif what == "end":
                rec.outside_after = watch.outside()
                rec.target_after = watch.target()
                rec.done = True
                phase = None
            continue
        name = current["case"]
        if not name or not phase:
            continue
        rec = cases[name]
        if line.startswith("log: "):
            (rec.lines if phase == "case" else rec.ping_lines).append(line[5:])
        elif line.startswith("soft-fail: "):
            rec.soft.append(("case" if phase == "case" else "ping") + ": " + line[11:])
        elif line.startswith("item: "):
            lst, _, item = line[6:].partition(": ")
            rec.lists.setdefault(lst, []).append(item)
        elif line.startswith("list: "):
            lst = line[6:].split(":")[0]
            rec.lists.setdefault(lst, [])
        elif line.startswith("stall: "):
            rec.stall = line
    if repeats > 3:
        log("   (the line above %d times more)" % (repeats - 3))
    rc = proc.wait()
    open(os.path.join(sync, "abort.a"), "w").close()

    log("")
    log("==== verdict (memory bound %d MiB; before the cases %.0f MiB) ====" % (limit, peak["startup"]))
    failed = 0
    for name in order:
        rec = cases[name]
        if rec.done:
            fails = judge(rec, outside_before, limit, sync)
        elif name == current["case"]:
            fails = ["the program ended (exit %d) during this case" % rc]
        else:
            fails = ["not run: the program ended before"]
        status = "PASS" if not fails else "FAIL"
        failed += bool(fails)
        extra = " " + rec.stall if rec.stall else ""
        log("%s %s (%.0f to %.0f MiB)%s" % (status, name, rec.rss_start_mb, rec.rss_mb, extra))
        for f in fails:
            log("    - " + f)
        for note in rec.soft:
            log("    note: soft step failed, %s" % note)
        for note in b_result(sync, name).get("notes", []):
            log("    note from B: " + note)
    if rc != 0:
        log("program: the driver exited with %d" % rc)
    log("%d passed, %d failed" % (len(order) - failed, failed))
    return 0 if failed == 0 and rc == 0 else 1


def b_result(sync, name):
    try:
        with open(os.path.join(sync, name + ".result")) as data:
            return json.load(data)
    except (OSError, ValueError):
        return {}


def shorten(line):
    return line if len(line) < 200 else line[:200] + "...(%d chars)" % len(line)


def judge(rec, outside_before, limit, sync):
    case = rec.case
    fails = []
    for regex, count in case.get("expect", []):
        hits = [l for l in rec.lines if re.search(regex, l)]
        if len(hits) != count:
            fails.append("%d log lines match %r, %d expected: %s" % (
                len(hits), regex, count, "; ".join(shorten(h) for h in hits[:4]) or "none"))
    for regex in case.get("absent", []):
        hits = [l for l in rec.lines if re.search(regex, l)]
        if hits:
            fails.append("%d log lines match %r: %s" % (len(hits), regex, shorten(hits[0])))
    if not any("Received PING." in l for l in rec.ping_lines):
        fails.append("A did not log \"Received PING.\" for the ping after the case")
    # Freed memory is not always given back to the system: a case is blamed
    # only for growth of its own.
    if rec.rss_mb > limit and rec.rss_mb > rec.rss_start_mb + RSS_GROWTH_MB:
        fails.append("A's resident memory reached %.0f MiB during the case, from %.0f MiB (bound %d MiB)" % (
            rec.rss_mb, rec.rss_start_mb, limit))
    if rec.outside_after != outside_before:
        changed = sorted(k for k in set(outside_before) | set(rec.outside_after)
                         if outside_before.get(k) != rec.outside_after.get(k))
        fails.append("written outside the target directory: " + ", ".join(changed))
    allowed = case.get("files", {})
    changed = sorted(k for k in set(rec.target_before) | set(rec.target_after)
                     if rec.target_before.get(k) != rec.target_after.get(k))
    for path in changed:
        if path not in allowed:
            fails.append("the target directory gained or lost %r" % shorten(path))
    for path, content in allowed.items():
        want = hashlib.sha256(content).hexdigest()[:16]
        if rec.target_after.get(path) != want:
            fails.append("%s in the target directory is not the %d bytes sent (%s)" % (
                path, len(content), rec.target_after.get(path, "absent")))
    if case.get("check"):
        case["check"](rec.lists, fails)
    fails += b_result(sync, case["name"]).get("fails", ["B left no result"])
    return fails


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("peer", "program") or sys.argv[2] not in SCENARIOS:
        sys.exit("usage: hostile-peer.py peer|program " + "|".join(SCENARIOS))
    if sys.argv[1] == "peer":
        run_peer(sys.argv[2])
        return 0
    return run_program(sys.argv[2])


if __name__ == "__main__":
    sys.exit(main())
