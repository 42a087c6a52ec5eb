#!/usr/bin/env python3
"""One copy of the program among a hundred peers.

Side A runs the real window through the driver; side B is this script, which
puts a hundred addresses on its veth and plays a peer on each: it sends the
one-byte HELLO datagram "0" from every address to 224.0.0.1:7000 every 5 s,
and listens on port 7001 of each address to record what A sends there ("1"
and the item list for a Share, "7" for a goodbye).

    many_peers.py steps WORKDIR   print A's driver steps, one a line, and make
                                  the files A shares in WORKDIR
    many_peers.py stamp FILE      copy stdin to stdout, and to FILE with the
                                  time each line came in front of it
    many_peers.py peers           side B: the hundred peers, then the checks

The two sides meet through files in $KST_SYNC_DIR, as the driver's sync step
does (LABEL.a from A, LABEL.b from B). Phases, each begun by A:

  shared    A lists all 100 and has shared a file of its own with each of
            SHARED; B has the lists
  prestop   B closes its ports on CLOSED and takes GONE off its veth
  stopped   A pressed Stop; B has the goodbyes and opens CLOSED again
  listed    A, started again, lists the 95 that still announce; B falls
            silent on SILENT, and puts GONE back once A's attempts to say
            goodbye to them are long over
  removed   A has dropped SILENT (30 s after their last HELLO) and listed GONE
            again; B has the goodbyes of the dropped and resumes them
  preclose  A lists 100 again; B takes GONE off its veth again
  done      A's driver has closed the window and exited (a.done holds its code)

After A is done, B checks what it recorded against A's log (FILE of stamp).
"""

import os
import re
import selectors
import socket
import subprocess
import sys
import time

FIRST_HOST = 10
COUNT = 100
HELLO_INTERVAL_S = 5.0
DISCOVERY_PORT = 7000
PEER_PORT = 7001
GROUP = "224.0.0.1"

# Peers by index (address 10.77.0.(10 + index)).
SILENT = set(range(0, 30))            # fall silent after the restart, until removed
CLOSED = set(range(85, 90))           # ports closed for the Stop: goodbyes refused
SHARED = sorted(set(range(30, 48)) | {85, 86})   # each gets a Share; two of them are CLOSED later
NOLISTEN = set(range(90, 95))         # announce, never listen: every goodbye is refused
GONE = set(range(95, 100))            # off the veth for the Stop and for the closing: no answer at all
STOP_UNREACHABLE = CLOSED | NOLISTEN | GONE
CLOSE_UNREACHABLE = NOLISTEN | GONE

# Generous bounds: they tell a hang or a wrong timer from a slow build.
REMOVAL_S = 30.0
REMOVAL_EARLY_S = 28.0
REMOVAL_LATE_S = 40.0
HOLD_EARLY_S = 13.5
HOLD_LATE_S = 25.0
BYE_WITHIN_S = 10.0
# A peer reads an item list until its line stays quiet for a second: a command
# sooner than that behind the list would be read as part of it.
LIST_QUIET_S = 1.0
# A window that waited even one second for each peer that does not answer
# would take 5 s over the GONE ones.
STOP_RETURNS_WITHIN_S = 3.0
STALL_UNDER_MS = 3000.0
EXIT_AFTER_CLOSE_WITHIN_S = 15.0

# B's own waits, so that it never holds A up for ever.
LISTS_WAIT_S = 20.0
BYES_WAIT_S = 15.0
# A's attempts to reach GONE after Stop are over by then (a connection is
# given up after seconds), so none of them gets through once GONE is back.
GONE_BACK_AFTER_S = 15.0
A_DONE_WAIT_S = 240.0


def addr(index):
    return "10.77.0.%d" % (FIRST_HOST + index)


def index_of(address):
    return int(address.rsplit(".", 1)[1]) - FIRST_HOST


def shared_name(index):
    return "for-%s.txt" % addr(index)


def shared_content(index):
    # A different size for each, so that a list sent to the wrong peer shows.
    return b"x" * (100 + index)


def shared_item(index):
    return "%s/:/%d/;/" % (shared_name(index), len(shared_content(index)))


# ---- side A ---------------------------------------------------------------

def steps(workdir):
    out = []
    add = out.append
    add("sync:start")
    add("click:btStart")
    add("timeout:20000")
    add("expect-node-count:%d" % COUNT)
    for i in (0, 29, 59, 92, 99):
        add("expect-node:" + addr(i))
    add("timeout:10000")
    for i in SHARED:
        path = os.path.join(workdir, shared_name(i))
        with open(path, "wb") as f:
            f.write(shared_content(i))
        add("select-node:" + addr(i))
        add("answer-files:" + path)
        add("click:btShare")
        # The window shows what is shared with the selected peer: this file only.
        add("expect-local-count:1")
        add("expect-local:%s/:/%d" % (shared_name(i), len(shared_content(i))))
    add("timeout:%d" % int((LISTS_WAIT_S + 10) * 1000))
    add("sync:shared")
    add("sync:prestop")
    add("stall-watch:start")
    add("click:btStop")
    add("expect-node-count:0")
    # The goodbyes connect after the click; the window must stay free meanwhile.
    add("sleep:2000")
    add("stall-report")
    add("timeout:%d" % int((BYES_WAIT_S + 10) * 1000))
    add("sync:stopped")
    add("click:btStart")
    add("timeout:20000")
    add("expect-node-count:%d" % (COUNT - len(GONE)))
    add("sync:listed")
    # SILENT go, GONE come back: 100 - 30 once the last of SILENT is removed.
    add("timeout:%d" % int((REMOVAL_LATE_S + 20) * 1000))
    add("expect-node-count:%d" % (COUNT - len(SILENT)))
    add("timeout:1000")
    for i in range(COUNT):
        add(("expect-no-node:" if i in SILENT else "expect-node:") + addr(i))
    add("timeout:%d" % int((BYES_WAIT_S + 10) * 1000))
    add("sync:removed")
    add("timeout:20000")
    add("expect-node-count:%d" % COUNT)
    add("sync:preclose")
    add("stall-watch:start")
    add("close")
    add("stall-report")
    return out


def stamp(path):
    with open(path, "w", encoding="utf-8", errors="replace") as f:
        for raw in sys.stdin.buffer:
            now = time.time()
            line = raw.decode("utf-8", "replace").rstrip("\n")
            sys.stdout.write(line + "\n")
            sys.stdout.flush()
            f.write("%.6f\t%s\n" % (now, line))
            f.flush()
        f.write("%.6f\tEOF\n" % time.time())


# ---- side B ---------------------------------------------------------------

class Connection:
    def __init__(self, index, sock):
        self.index = index
        self.sock = sock
        self.accepted = time.time()
        self.chunks = []   # (time, bytes)
        self.closed = None

    def data(self):
        return b"".join(c for _, c in self.chunks)

    def parse(self):
        """(list_ok, list_time, bye_time, rest): what A said on this connection.

        A says at most "1" and the item list, then "7"; rest holds anything
        beyond that grammar (empty when A kept to it)."""
        data = self.data()
        pos = 0
        list_ok = False
        list_time = None
        if data.startswith(b"1"):
            item = shared_item(self.index).encode() if self.index in SHARED else None
            if item is not None and data[1:1 + len(item)] == item:
                pos = 1 + len(item)
                list_ok = True
                list_time = self.time_of(pos - 1)
            else:
                return False, None, None, data
        rest = data[pos:]
        if rest == b"7":
            return list_ok, list_time, self.time_of(pos), b""
        return list_ok, list_time, None, rest

    def time_of(self, pos):
        seen = 0
        for at, chunk in self.chunks:
            seen += len(chunk)
            if seen > pos:
                return at
        return None


class Peers:
    def __init__(self):
        self.sync_dir = os.environ["KST_SYNC_DIR"]
        self.self_addr = os.environ.get("KST_SELF_ADDR", "10.77.0.2")
        self.sel = selectors.DefaultSelector()
        self.hello = {}        # index -> UDP socket
        self.listeners = {}    # index -> listening socket
        self.connections = []
        self.announcing = set(range(COUNT))
        self.marks = {}        # phase label -> time B finished its part
        self.notes = []
        self.dev = None
        self.gone_back_at = None

    # -- set-up --

    def veth(self):
        out = subprocess.run(["ip", "-o", "-4", "addr", "show"], check=True,
                             capture_output=True, text=True).stdout
        for line in out.splitlines():
            fields = line.split()
            if "inet" in fields and fields[fields.index("inet") + 1].startswith(self.self_addr + "/"):
                return fields[1]
        raise SystemExit("FAIL: no device holds %s" % self.self_addr)

    def ip_batch(self, verb, indices):
        lines = "".join("addr %s %s/24 dev %s\n" % (verb, addr(i), self.dev) for i in sorted(indices))
        subprocess.run(["ip", "-batch", "-"], input=lines, text=True, check=True)

    def listen(self, i):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((addr(i), PEER_PORT))
        s.listen(16)
        s.setblocking(False)
        self.listeners[i] = s
        self.sel.register(s, selectors.EVENT_READ, ("listener", i))

    def unlisten(self, i):
        s = self.listeners.pop(i)
        self.sel.unregister(s)
        s.close()
        for c in self.connections:
            if c.index == i and c.closed is None:
                self.drop(c)

    def setup(self):
        self.dev = self.veth()
        self.ip_batch("add", range(COUNT))
        for i in range(COUNT):
            u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            u.bind((addr(i), DISCOVERY_PORT))
            u.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(addr(i)))
            u.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
            u.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 0)
            self.hello[i] = u
            if i not in NOLISTEN:
                self.listen(i)
        print("B: %d addresses on %s, %d listening on %d" % (COUNT, self.dev, len(self.listeners), PEER_PORT),
              flush=True)

    # -- running --

    def send_hellos(self):
        for i in sorted(self.announcing):
            try:
                self.hello[i].sendto(b"0", (GROUP, DISCOVERY_PORT))
            except OSError as e:
                self.notes.append("HELLO from %s failed: %s" % (addr(i), e))

    def drop(self, c):
        try:
            self.sel.unregister(c.sock)
        except (KeyError, ValueError):
            pass
        c.sock.close()
        c.closed = time.time()

    def handle(self, key):
        kind, payload = key.data
        if kind == "listener":
            try:
                sock, _ = key.fileobj.accept()
            except OSError:
                return
            sock.setblocking(False)
            c = Connection(payload, sock)
            self.connections.append(c)
            self.sel.register(sock, selectors.EVENT_READ, ("conn", c))
            return
        c = payload
        try:
            data = c.sock.recv(65536)
        except (ConnectionResetError, OSError):
            data = b""
        if data:
            c.chunks.append((time.time(), data))
        else:
            self.drop(c)

    def pump(self, seconds):
        """Runs the peers for this long: HELLOs on time, connections served."""
        end = time.time() + seconds
        while True:
            now = time.time()
            if self.gone_back_at is not None and now >= self.gone_back_at:
                self.gone_back_at = None
                self.ip_batch("add", GONE)
                self.announcing |= GONE
            if now >= self.next_hello:
                self.send_hellos()
                self.next_hello += HELLO_INTERVAL_S
                if self.next_hello < now:
                    self.next_hello = now + HELLO_INTERVAL_S
            if now >= end:
                return
            timeout = max(0.0, min(end, self.next_hello) - now)
            for key, _ in self.sel.select(min(timeout, 0.05)):
                self.handle(key)

    def flag(self, name):
        return os.path.exists(os.path.join(self.sync_dir, name))

    def touch(self, name):
        with open(os.path.join(self.sync_dir, name), "w"):
            pass

    def a_done(self):
        return self.flag("a.done")

    def wait_for_a(self, label):
        """Runs until A reaches label; False when A ended first."""
        while not self.flag(label + ".a"):
            if self.a_done():
                return False
            self.pump(0.05)
        return True

    def byes_since(self, since):
        got = {}
        for c in self.connections:
            _, _, bye, _ = c.parse()
            if bye is not None and bye >= since:
                got.setdefault(c.index, []).append(bye)
        return got

    def lists(self):
        return {c.index for c in self.connections if c.parse()[0]}

    def run(self):
        self.setup()
        self.next_hello = time.time()
        self.pump(0)
        self.touch("start.b")
        started = time.time()

        phases = [
            ("shared", self.phase_shared),
            ("prestop", self.phase_prestop),
            ("stopped", self.phase_stopped),
            ("listed", self.phase_listed),
            ("removed", self.phase_removed),
            ("preclose", self.phase_preclose),
        ]
        for label, act in phases:
            if not self.wait_for_a(label):
                self.notes.append("A ended before it reached '%s'" % label)
                break
            act()
            self.marks[label] = time.time()
            self.touch(label + ".b")
            print("B: %s at +%.1f s" % (label, self.marks[label] - started), flush=True)

        # What A says as its window closes, until its driver is gone.
        end = time.time() + A_DONE_WAIT_S
        while not self.a_done() and time.time() < end:
            self.pump(0.05)
        self.pump(0.5)
        self.marks["end"] = time.time()
        return Checks(self).run()

    def pump_until(self, condition, seconds):
        """pump() until condition holds, for at most seconds, or A ends."""
        end = time.time() + seconds
        while not condition() and time.time() < end and not self.a_done():
            self.pump(0.05)
        return condition()

    def phase_shared(self):
        want = set(SHARED)
        if not self.pump_until(lambda: want <= self.lists(), LISTS_WAIT_S):
            self.notes.append("lists still missing when B stopped waiting: %s"
                              % ", ".join(addr(i) for i in sorted(want - self.lists())))

    def phase_prestop(self):
        for i in sorted(CLOSED):
            self.unlisten(i)
        self.announcing -= GONE
        self.ip_batch("del", GONE)

    def phase_stopped(self):
        since = self.marks["prestop"]
        want = set(range(COUNT)) - STOP_UNREACHABLE
        self.pump_until(lambda: want <= set(self.byes_since(since)), BYES_WAIT_S)
        for i in sorted(CLOSED):
            self.listen(i)

    def phase_listed(self):
        self.announcing -= SILENT
        # Comes back during the wait for the removal, when it costs no time.
        self.gone_back_at = max(time.time(), self.marks["prestop"] + GONE_BACK_AFTER_S)

    def phase_removed(self):
        since = self.marks["listed"]
        self.pump_until(lambda: SILENT <= set(self.byes_since(since)), BYES_WAIT_S)
        self.announcing |= SILENT

    def phase_preclose(self):
        self.announcing -= GONE
        self.ip_batch("del", GONE)


# ---- the checks, once A is done --------------------------------------------

LOG_LINE = re.compile(r"^log: (\d\d):(\d\d):(\d\d)\.(\d\d\d) : (.*?) : (.*)$")
STALL_LINE = re.compile(r"^stall: max ([0-9.]+) ms at (\S+) over (\d+) ms, (\d+) ticks")


class DriverRecord:
    """A's driver output, each line with the time it came out."""

    def __init__(self, path):
        self.lines = []      # (stamp, text)
        self.eof = None
        with open(path, encoding="utf-8", errors="replace") as f:
            for raw in f:
                at, _, text = raw.rstrip("\n").partition("\t")
                if text == "EOF":
                    self.eof = float(at)
                else:
                    self.lines.append((float(at), text))
        # Log times are the program's clock of day; unwrapped past midnight.
        self.log = []        # (stamp, seconds, origin, message)
        day = 0.0
        last = None
        for at, text in self.lines:
            m = LOG_LINE.match(text)
            if not m:
                continue
            sec = int(m.group(1)) * 3600 + int(m.group(2)) * 60 + int(m.group(3)) + int(m.group(4)) / 1000.0
            if last is not None and sec + day < last - 43200:
                day += 86400
            last = sec + day
            self.log.append((at, last, m.group(5), m.group(6)))

    def step_time(self, step, after=0.0):
        for at, text in self.lines:
            if at >= after and text == "step: " + step:
                return at
        return None

    def next_step_time(self, after):
        for at, text in self.lines:
            if at > after and text.startswith("step: "):
                return at
        return None

    def stalls(self):
        return [(at, STALL_LINE.match(text)) for at, text in self.lines if STALL_LINE.match(text)]


class Checks:
    def __init__(self, peers):
        self.p = peers
        self.fails = []

    def fail(self, text):
        self.fails.append(text)
        print("FAIL: " + text, flush=True)

    def note(self, text):
        print("B: " + text, flush=True)

    def run(self):
        p = self.p
        for n in p.notes:
            self.note(n)
        rc_path = os.path.join(p.sync_dir, "a.done")
        if not os.path.exists(rc_path):
            self.fail("A's driver did not finish within %d s" % A_DONE_WAIT_S)
            return 1
        with open(rc_path) as f:
            a_rc = f.read().strip()
        if a_rc != "0":
            self.note("A's driver exited with %s; its failure is above" % a_rc)
        missing = [label for label in ("shared", "prestop", "stopped", "listed", "removed", "preclose")
                   if label not in p.marks]
        if missing:
            self.fail("the run ended before the phases %s" % ", ".join(missing))
            return 1
        self.rec = DriverRecord(os.path.join(p.sync_dir, "driver-a.txt"))
        self.check_grammar()
        self.check_shares()
        self.check_removal()
        self.check_stop()
        self.check_close()
        if self.fails:
            print("B: %d check(s) failed" % len(self.fails), flush=True)
            return 1
        print("B: all checks passed", flush=True)
        return 0

    def check_grammar(self):
        # A says nothing to a peer but a Share's list and a goodbye.
        for c in self.p.connections:
            list_ok, _, _, rest = c.parse()
            if rest:
                self.fail("%s received %r on one connection: not \"1\" + its list and/or \"7\""
                          % (addr(c.index), c.data()[:200]))

    def check_shares(self):
        m = self.p.marks
        got = {}
        gaps = []
        for c in self.p.connections:
            list_ok, at, bye, _ = c.parse()
            if list_ok:
                got.setdefault(c.index, []).append(at)
                if bye is not None:
                    gaps.append(bye - at)
                    if bye - at < LIST_QUIET_S:
                        self.fail("%s: the goodbye came %.3f s behind the list, inside the quiet second that ends it"
                                  % (addr(c.index), bye - at))
        for i in SHARED:
            times = got.get(i, [])
            if not times:
                self.fail("%s never received \"1\" + \"%s\" (the Share to it)" % (addr(i), shared_item(i)))
            elif len(times) > 1:
                self.fail("%s received its list %d times" % (addr(i), len(times)))
            elif times[0] > m["shared"]:
                self.fail("%s received its list only after B stopped waiting" % addr(i))
        strays = sorted(set(got) - set(SHARED))
        if strays:
            self.fail("lists went to peers nobody shared with: %s" % ", ".join(addr(i) for i in strays))
        self.note("shares: %d of %d peers received \"1\" and the list naming their file"
                  % (len(set(got) & set(SHARED)), len(SHARED)))
        if gaps:
            self.note("shares: the goodbye of Stop came %.3f .. %.3f s behind the list" % (min(gaps), max(gaps)))

    def check_removal(self):
        rec = self.rec
        m = self.p.marks
        hellos, holds, deaths, removals = {}, {}, {}, {}
        for at, sec, origin, msg in rec.log:
            if origin == "NDServer" and msg.startswith("Received HELLO from "):
                hellos.setdefault(msg[len("Received HELLO from "):], []).append((at, sec))
            elif msg == ":\t Hold timer timedout. Putting on HOLD.":
                holds.setdefault(origin, []).append((at, sec))
            elif msg == ":\t Death timer timedout, asking for remove.":
                deaths.setdefault(origin, []).append((at, sec))
            elif origin == "Manager" and msg.endswith(" removed."):
                removals.setdefault(msg[:-len(" removed.")], []).append((at, sec))

        for a in sorted(set(removals) - {addr(i) for i in SILENT}, key=index_of):
            self.fail("%s was removed though it kept announcing (at %s)"
                      % (a, ", ".join("%.1f" % s for _, s in removals[a])))

        after_removal, after_hold = [], []
        # From the silence until the resumed ones are known again; their new
        # nodes have nothing to say before the window closes.
        byes = self.p.byes_since(m["listed"])
        for i in sorted(SILENT):
            a = addr(i)
            rem = removals.get(a, [])
            if len(rem) != 1:
                self.fail("%s: %d \"%s removed.\" lines, one expected" % (a, len(rem), a))
                continue
            rem_at, rem_sec = rem[0]
            if not m["listed"] <= rem_at <= m["removed"]:
                self.fail("%s was removed outside the wait for the removals" % a)
                continue
            last = [s for at, s in hellos.get(a, []) if at <= rem_at]
            if not last:
                self.fail("%s was removed though A never logged a HELLO from it" % a)
                continue
            silent_for = rem_sec - last[-1]
            after_removal.append(silent_for)
            if not REMOVAL_EARLY_S <= silent_for <= REMOVAL_LATE_S:
                self.fail("%s was removed %.3f s after its last HELLO (%.0f s expected)"
                          % (a, silent_for, REMOVAL_S))
            hold = [s for at, s in holds.get(a, []) if last[-1] <= s <= rem_sec]
            if len(hold) != 1:
                self.fail("%s: %d HOLD lines between its last HELLO and its removal" % (a, len(hold)))
            else:
                after_hold.append(hold[0] - last[-1])
                if not HOLD_EARLY_S <= hold[0] - last[-1] <= HOLD_LATE_S:
                    self.fail("%s went on HOLD %.3f s after its last HELLO" % (a, hold[0] - last[-1]))
            death = [s for at, s in deaths.get(a, []) if last[-1] <= s <= rem_sec]
            if len(death) != 1:
                self.fail("%s: %d death timer lines before its removal" % (a, len(death)))
            elif death[0] - last[-1] < REMOVAL_EARLY_S:
                self.fail("%s: death timer fired %.3f s after its last HELLO" % (a, death[0] - last[-1]))
            # The removed node says goodbye to its peer.
            said = [t for t in byes.get(i, []) if t <= m["preclose"]]
            if len(said) != 1:
                self.fail("%s heard %d goodbyes when it was removed, one expected" % (a, len(said)))
        if after_removal:
            self.note("removal after the last HELLO: %.3f .. %.3f s over %d peers"
                      % (min(after_removal), max(after_removal), len(after_removal)))
        if after_hold:
            self.note("HOLD after the last HELLO: %.3f .. %.3f s" % (min(after_hold), max(after_hold)))
        # GONE is left out: a goodbye from the Stop that got through late is no fault.
        for i in sorted(set(byes) - SILENT - GONE):
            if [t for t in byes[i] if t <= m["preclose"]]:
                self.fail("%s heard a goodbye while it kept announcing" % addr(i))
        late = sorted(i for i in GONE if [t for t in byes.get(i, []) if t <= m["preclose"]])
        if late:
            self.note("goodbyes from the Stop reached %s once it was back" % ", ".join(addr(i) for i in late))

    def check_byes(self, what, since, until, t_click, reachable):
        byes = self.p.byes_since(since)
        delays = []
        for i in range(COUNT):
            said = [t for t in byes.get(i, []) if t <= until]
            if i not in reachable:
                continue
            if len(said) != 1:
                self.fail("%s: %s heard %d goodbyes, one expected" % (what, addr(i), len(said)))
                continue
            delays.append(said[0] - t_click)
            if said[0] - t_click > BYE_WITHIN_S:
                self.fail("%s: %s heard its goodbye %.1f s after the click" % (what, addr(i), said[0] - t_click))
        if delays:
            self.note("%s: %d reachable peers heard \"7\" %.3f .. %.3f s after the click"
                      % (what, len(delays), min(delays), max(delays)))

    def stall_after(self, what, at):
        for when, m in self.rec.stalls():
            if when > at:
                worst = float(m.group(1))
                self.note("%s: %s" % (what, m.group(0)))
                if worst > STALL_UNDER_MS:
                    self.fail("%s: the window could not react for %.0f ms" % (what, worst))
                return
        self.fail("%s: no stall report" % what)

    def check_stop(self):
        m = self.p.marks
        t_click = self.rec.step_time("click:btStop")
        if t_click is None:
            self.fail("Stop: the driver never pressed Stop")
            return
        t_next = self.rec.next_step_time(t_click)
        if t_next is None or t_next - t_click > STOP_RETURNS_WITHIN_S:
            self.fail("Stop: the step after Stop came %s" % ("never" if t_next is None else
                                                              "%.1f s later" % (t_next - t_click)))
        else:
            self.note("Stop: the click returned after %.3f s" % (t_next - t_click))
        self.stall_after("Stop", t_click)
        self.check_byes("Stop", m["prestop"], m["stopped"], t_click, set(range(COUNT)) - STOP_UNREACHABLE)

    def check_close(self):
        m = self.p.marks
        t_click = self.rec.step_time("close", m["preclose"] - 1)
        if t_click is None:
            self.fail("close: the driver never closed the window")
            return
        t_next = self.rec.next_step_time(t_click)
        end = self.rec.eof
        if t_next is not None:
            self.note("close: the next step came %.3f s after the close" % (t_next - t_click))
        if end is None or end - t_click > EXIT_AFTER_CLOSE_WITHIN_S:
            self.fail("close: the driver exited %s" % ("never" if end is None else
                                                       "%.1f s after the close" % (end - t_click)))
        else:
            self.note("close: the driver exited %.3f s after the close" % (end - t_click))
        self.stall_after("close", t_click)
        self.check_byes("close", m["preclose"], m["end"], t_click, set(range(COUNT)) - CLOSE_UNREACHABLE)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "steps":
        print("\n".join(steps(sys.argv[2])))
        return 0
    if len(sys.argv) == 3 and sys.argv[1] == "stamp":
        stamp(sys.argv[2])
        return 0
    if len(sys.argv) == 2 and sys.argv[1] == "peers":
        return Peers().run()
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
