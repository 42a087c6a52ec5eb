#!/usr/bin/env python3
"""Matches the two journals of a soak run (see soak-side.sh and the driver's
soak steps) and prints what both users did, what moved and what failed.

Exits 1 when a check fails:
  - a download that reported success differs from the original, or was never compared;
  - the window stalled over the limit on its own (waits for a processor taken off);
  - a copy's resident memory grew over the bound;
  - a command reached the peer more often than the user gave it and than it
    was written (a list, a ping or a checksum request that went out on a
    connection closed before the peer was heard goes out again);
  - a command given outside a disturbance (Stop, Start, the link pulled, a
    copy killed, and a few seconds around each) neither reached the peer nor
    left its line ("not sent", "not found");
  - a download began and never ended with a line of its own in that copy.
A failed count of commands prints both sides' lines about that command and
their connections, in time order.
"""

import argparse
import collections
import os
import re
import sys
import time

NAMES = {"a": "kestrelia-a", "b": "kestrelia-b"}
# Commands given around a disturbance may be lost with the connection they
# went out on, without anyone able to know: those are not held to account.
BEFORE_DISTURBANCE_MS = 5000
AFTER_DISTURBANCE_MS = 5000
STALL_LIMIT_MS = 100.0

# The command a user action sends, and the line the peer logs on reading it.
COMMANDS = {
    "ping": ("PING", "Received PING."),
    "share": ("ITEMS", "Received ITEMS."),
    "check": ("CRC", "Received CRC ."),
    "download": ("NAME", "Received NAME."),
}
# What the sender logs each time it writes one of them.
SENDING = {"PING": "\t Sending PING.", "ITEMS": "\t Sending ITEMS.", "CRC": "\t Sending CRC .", "NAME": "\t Sending NAME."}
RATE = re.compile(r" : TDown : (.+): \S+ \S+ in \S+ m?s, \S+ MB/s$")
RECEIVING = re.compile(r" : TDown : Receiving (.+)$")
DOWN_ENDED = [
    RATE,
    re.compile(r" : TDown : Download of (.+) cancelled after "),
    re.compile(r" : TDown : ERROR: Download of (.+?)(?: cut off after |: )"),
    re.compile(r" : TDown : ERROR: Refusing to store '(.+)'"),
    re.compile(r" : TDown : ERROR: Cannot write .*/([^/]+?)(?:: |;)"),
]
NOT_SENT = re.compile(r"not sent(?: again)?: (.*)\.$")
# A request that found no answer in time; a request refused as one already on its way.
UNANSWERED = re.compile(r"No answer from the peer to the request for ")
ALREADY_ASKED = re.compile(r"already (?:on its way|asked|requested)", re.IGNORECASE)
# A give-up names the requests waiting behind the one given up: they go with it.
DROPPED_BEHIND = re.compile(r"the requests behind it: (.*?)\.?$")


class Copy:
    """One run of the program on one side, from its start to its end or kill."""

    def __init__(self, side, index):
        self.side, self.index = side, index
        self.killed = False
        self.first_ms = None
        self.last_ms = None
        self.peak_kib = None
        self.first_kib = None
        self.receiving = collections.Counter()


def read_journal(path, side):
    events, copies = [], [Copy(side, 1)]
    with open(path, encoding="utf-8", errors="replace") as journal:
        for raw in journal:
            parts = raw.rstrip("\n").split(" ", 2)
            if len(parts) < 2 or not parts[1].isdigit():
                continue
            kind, ms, text = parts[0], int(parts[1]), parts[2] if len(parts) > 2 else ""
            if kind == "D" and text == "restart":
                copies.append(Copy(side, len(copies) + 1))
            copy = copies[-1]
            if kind == "D" and text == "kill":
                copy.killed = True
            copy.first_ms = copy.first_ms if copy.first_ms is not None else ms
            copy.last_ms = ms
            events.append((ms, kind, text, copy))
    return events, copies


def disturbances(events):
    """The spans in which a side was stopped, cut off or dead, with the kind of each."""
    spans, opened = [], {}
    pairs = {"stop": "start", "link-down": "link-up", "kill": "restart"}
    for ms, kind, text, _ in events:
        if kind not in ("A", "D"):
            continue
        if text in pairs:
            opened[pairs[text]] = (ms, text)
        elif text in opened:
            start, what = opened.pop(text)
            spans.append((start, ms, what))
    spans.extend((start, start, what) for start, what in opened.values())
    return spans


def disturbed(ms, spans):
    return any(start - BEFORE_DISTURBANCE_MS <= ms <= end + AFTER_DISTURBANCE_MS for start, end, _ in spans)


def pending_at_drops(given, resolved, spans):
    """Commands still waiting (given, neither read nor reported) when a Stop or
    a kill dropped the connection and its queue: those may go without a line."""
    pending = 0
    for start, _, what in spans:
        if what == "link-down":
            continue
        waiting = sum(1 for ms in given if ms < start) - sum(1 for ms in resolved if ms < start + AFTER_DISTURBANCE_MS)
        pending += max(0, waiting)
    return pending


# Lines that tell what became of the connections, for a timeline of a loss.
CONNECTION_SIGNS = ("Conecting to", "Connected!", "Adding new connection", "Added socket", " removed.",
                    "BYE", "not sent", "Connection ", "connection", "No answer")
TIMELINE_LINES = 200


def timeline(side, events, peer, peer_events, command, verb):
    """Both sides' lines about command (given by side's user as verb) and about
    the connections, merged in time: what a failing count has to be read against."""
    sent = f" : {NAMES[peer]} : {SENDING[command]}"
    received = f" : {NAMES[side]} : {COMMANDS[verb][1]}"
    verbs = (verb, "double-click", "stop", "start")
    rows = []
    for who, stream in ((side, events), (peer, peer_events)):
        for ms, kind, text, _ in stream:
            if kind == "L":
                if text.endswith(sent if who == side else received) or any(sign in text for sign in CONNECTION_SIGNS):
                    rows.append((ms, f"  {who} {text}"))
            elif kind == "D" or (kind == "A" and who == side and text.split(" ", 1)[0] in verbs):
                clock = time.strftime("%H:%M:%S", time.gmtime(ms // 1000)) + f".{ms % 1000:03d}"
                rows.append((ms, f"  {who} {clock} : {'user' if kind == 'A' else 'soak'} : {text}"))
    rows.sort(key=lambda row: row[0])
    if len(rows) > TIMELINE_LINES:
        rows = rows[:TIMELINE_LINES // 2] + [(0, "  ...")] + rows[-TIMELINE_LINES // 2:]
    return [f"soak: {command} from {side}, and the connections, in time:"] + [line for _, line in rows]


def not_sent_items(text):
    match = NOT_SENT.search(text)
    return match.group(1).split(", ") if match else []


def check(args):
    failures = []
    timelines = []
    journals = {}
    for side in "ab":
        journals[side] = read_journal(os.path.join(args.sync, "journal-" + side), side)
    spans = disturbances(journals["a"][0]) + disturbances(journals["b"][0])

    actions = collections.Counter()
    counts = collections.Counter()
    errors = collections.Counter()
    sizes = {}
    for side in "ab":
        originals = os.path.join(args.sync, "originals-" + side)
        for name in os.listdir(originals):
            sizes[name] = os.path.getsize(os.path.join(originals, name))

    for side in "ab":
        peer = "b" if side == "a" else "a"
        events, copies = journals[side]
        peer_events, _ = journals[peer]
        # Commands: what this user gave, against what the peer read.
        given = collections.Counter()
        uncertain = collections.Counter()
        lost = collections.Counter()
        given_at = collections.defaultdict(list)
        lost_at = collections.defaultdict(list)
        last_action = None

        def withdraw(action):
            """The action sent nothing after all."""
            command, ms = action
            given[command] -= 1
            given_at[command].remove(ms)
            if disturbed(ms, spans):
                uncertain[command] -= 1

        for ms, kind, text, copy in events:
            if kind == "A" and text == "stop":
                # Stop ends the node and its workers with it; what they were
                # still to log may go with them.
                counts["downloads moving at a Stop"] += sum(max(0, n) for n in copy.receiving.values())
                copy.receiving.clear()
            if kind == "A":
                verb = text.split(" ", 1)[0]
                actions[side + " " + ("skip" if verb == "skip" else verb)] += 1
                verb = "download" if verb == "double-click" else verb
                if verb in COMMANDS:
                    command = COMMANDS[verb][0]
                    given[command] += 1
                    given_at[command].append(ms)
                    last_action = (command, ms)
                    if disturbed(ms, spans):
                        uncertain[command] += 1
                else:
                    last_action = None
            elif kind == "R" and text.startswith("not-found ") and last_action:
                # Answered at once by its line: nothing was sent.
                withdraw(last_action)
                last_action = None
            elif kind == "R" and text.startswith("opened ") and last_action:
                # A double-click on a received file opens it and asks for nothing.
                withdraw(last_action)
                counts["received files opened"] += 1
                last_action = None
            elif kind == "R" and text.startswith("dialog-failed ") and last_action:
                failures.append(f"{side}: the driver could not answer the file dialog: {text}")
                withdraw(last_action)
                last_action = None
            elif kind == "R" and text.startswith("differs "):
                failures.append(f"{side}: the received {text.split(' ', 1)[1]} differs from the original")
            elif kind == "R" and text.startswith("verified "):
                counts["downloads verified"] += 1
            elif kind == "S":
                own, raw, context = text.split(" ", 2)
                if float(own) > STALL_LIMIT_MS:
                    failures.append(f"{side}: the window stalled {own} ms on its own ({raw} ms in all) during {context}")
            elif kind == "M" and text.startswith("peak "):
                fields = text.split()
                copy.peak_kib, copy.first_kib = int(fields[1]), int(fields[3])
            elif kind == "L":
                for item in not_sent_items(text):
                    lost[item.split(" ", 1)[0]] += 1
                    lost_at[item.split(" ", 1)[0]].append(ms)
                if UNANSWERED.search(text) or ALREADY_ASKED.search(text):
                    lost["NAME"] += 1
                    lost_at["NAME"].append(ms)
                behind = DROPPED_BEHIND.search(text)
                if behind:
                    for _ in behind.group(1).split(", "):
                        lost["NAME"] += 1
                        lost_at["NAME"].append(ms)
                if any(sign in text for sign in (": ERROR:", "not found!", "not set!", "Unknown msg")):
                    message = text.split(" : ", 2)[-1]
                    message = re.sub(r"[ab]-file\d\.bin", "FILE", message)
                    message = re.sub(r"/tmp/\S+", "PATH", message)
                    message = re.sub(r"10\.77\.0\.\d", "ADDR", message)
                    message = re.sub(r"\d+", "N", message)
                    errors[f"{side}: {message}"] += 1
                match = RATE.search(text)
                if match:
                    counts["downloads completed"] += 1
                    counts["bytes received"] += sizes.get(match.group(1), 0)
                    copy.receiving[match.group(1)] -= 1
                elif RECEIVING.search(text):
                    counts["downloads begun"] += 1
                    copy.receiving[RECEIVING.search(text).group(1)] += 1
                else:
                    for ended in DOWN_ENDED[1:]:
                        match = ended.search(text)
                        if match:
                            counts["downloads ended otherwise"] += 1
                            copy.receiving[match.group(1)] -= 1
                            break
                if " : TUploader : " in text and " cancelled after " in text:
                    counts["uploads cancelled"] += 1
                if re.search(r" : TUploader : .+: \S+ \S+ in \S+ m?s, \S+ MB/s$", text):
                    counts["uploads completed"] += 1

        for command, received_line in COMMANDS.values():
            received_at = [ms for ms, kind, text, _ in peer_events
                           if kind == "L" and text.endswith(f" : {NAMES[side]} : {received_line}")]
            received = len(received_at)
            # A list, a ping or a checksum request that went out on a
            # connection closed before the peer was heard on it goes out again
            # on the next: the peer may have read it both times.
            written = sum(1 for _, kind, text, _ in events
                          if kind == "L" and text.endswith(f" : {NAMES[peer]} : {SENDING[command]}"))
            uncertain[command] += pending_at_drops(given_at[command], received_at + lost_at[command], spans)
            missing = given[command] - received - lost[command]
            counts[f"{command} {side}->{peer} given"] += given[command]
            counts[f"{command} {side}->{peer} read by the peer"] += received
            counts[f"{command} {side}->{peer} not sent, with a line"] += lost[command]
            counts[f"{command} {side}->{peer} written"] += written
            verb = next(verb for verb, (name, _) in COMMANDS.items() if name == command)
            if received > max(given[command], written):
                failures.append(f"{peer} read {received} {command} from {side}, whose user gave {given[command]} "
                                f"and which wrote {written}")
                timelines.append(timeline(side, events, peer, peer_events, command, verb))
            elif missing > uncertain[command]:
                failures.append(f"{missing} {command} from {side} neither reached {peer} nor left a line "
                                f"(given {given[command]}, read {received}, not sent {lost[command]}, "
                                f"{uncertain[command]} around a disturbance or waiting at a drop)")
                timelines.append(timeline(side, events, peer, peer_events, command, verb))

        for copy in copies:
            if copy.peak_kib is not None:
                grown_mib = (copy.peak_kib - copy.first_kib) / 1024
                counts[f"memory {side} copy {copy.index}: MiB grown"] = round(grown_mib)
                if grown_mib > args.memory_mib:
                    failures.append(f"{side}: copy {copy.index} grew by {grown_mib:.0f} MiB (bound {args.memory_mib})")
            elif not copy.killed:
                failures.append(f"{side}: copy {copy.index} never reported its memory (did it settle?)")
            if not copy.killed:
                for name, open_count in copy.receiving.items():
                    if open_count > 0:
                        failures.append(f"{side}: copy {copy.index} began receiving {name} and never ended it")
            counts["copies killed"] += copy.killed

    counts["downloads unverified"] = counts["downloads completed"] - counts["downloads verified"]
    killed_any = counts["copies killed"] > 0
    if counts["downloads unverified"] > 0 and not killed_any:
        failures.append(f"{counts['downloads unverified']} completed downloads were never compared")

    print(f"soak: seed {args.seed}")
    print("soak: actions by kind:")
    for key in sorted(actions):
        print(f"  {key}: {actions[key]}")
    print("soak: transfers and commands:")
    for key in sorted(counts):
        print(f"  {key}: {counts[key]}")
    print("soak: error lines by kind:")
    for key, count in errors.most_common():
        print(f"  {count} x {key}")
    print(f"soak: disturbances: {len(spans)}")
    if failures:
        print(f"soak: {len(failures)} checks FAILED (seed {args.seed}):")
        for failure in failures:
            print("FAIL: " + failure)
        for lines in timelines:
            print("\n".join(lines))
        return 1
    print("soak: every check held")
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seed", required=True)
    parser.add_argument("--sync", required=True)
    parser.add_argument("--memory-mib", type=int, required=True)
    sys.exit(check(parser.parse_args()))


if __name__ == "__main__":
    main()
