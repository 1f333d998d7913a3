#!/usr/bin/python3
"""Demo 3 end to end on the host: the program runs in a pty, in virtual time,
and a VT100 screen model (pyte) reads what it draws.

    demo3_screen.py PROGRAM CASE      CASE: first_screen, clock, commands,
                                      backspace, scenario

Virtual time makes every tick-based check exact: with a control socket the
board stands still until the test lets it run to a tick ("until"); without
one it runs free and the test waits for screen states. Keys reach the board's
receiver at ticks the test schedules: the main task takes one key a wake-up,
every ten ticks, and the receiver holds one byte, so keys typed faster (a
line pasted whole comes at the line's 86.8 us a byte) would be lost, as on
the board. Wall-clock time-outs only guard against a hung program.
"""
import os
import re
import select
import sys
import tempfile
import time

import pexpect
import pyte

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from control import connect_control  # noqa: E402

GUARD = 120  # seconds of wall time before a wait counts as hung
STEP = 50    # ticks the board runs while a wait looks for a screen state
KEY_PACE = 15  # ticks between two keys typed, while no task shares the main task's level
ROWS, COLS = 24, 80
PROMPT = "Tovrin Demo > "
LABELS = ["High  ", "RR-A  ", "RR-B  ", "RR-C  ", "ST-A  ", "ST-B  "]
HI, RRA, RRB, RRC, STRVA, STRVB = range(6)
STATUS_ROW0 = 4  # screen row of slot 0
CLOCK_ROW = 11
CMD_ROW = 15
LIST_ROW0 = 17

# A status field: run time, "Pd"/"PS"/"S ", two spaces, R, A, mutex mark, I.
STATUS = re.compile(r"^\d\d\.\ds  (P[0-9:S]|S ) {2}[R ][A ][MmBb ][I ]$")
# One display request: cursor to row;7, the text, cursor back to row 15.
REQUEST = re.compile(rb"\x1b\[(\d+);7H([^\x1b]*)\x1b\[15;(\d+)H")


class Fail(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Fail(what)


class Demo:
    """The program in a pty, its output in a screen model and a raw log."""

    def __init__(self, program, control=False, ticks=None):
        self.dir = tempfile.TemporaryDirectory()
        env = dict(os.environ, TOVRIN_SIM_CLOCK="virtual")
        self.sock_path = os.path.join(self.dir.name, "control")
        if control:
            env["TOVRIN_SIM_CONTROL"] = self.sock_path
        if ticks is not None:
            env["TOVRIN_SIM_TICKS"] = str(ticks)
        self.screen = pyte.Screen(COLS, ROWS)
        self.stream = pyte.ByteStream(self.screen)
        self.raw = b""
        self.child = pexpect.spawn(program, env=env, dimensions=(ROWS, COLS))
        self.sock = None
        self.tick = 0
        if control:
            self.sock = connect_control(self.sock_path, GUARD)
            self.replies = b""

    def close(self):
        self.child.terminate(force=True)
        if self.sock:
            self.sock.close()
        self.dir.cleanup()

    def _feed(self, data):
        self.raw += data
        self.stream.feed(data)

    def _pump(self, timeout):
        """Read what the program printed; True if anything came."""
        fds = [self.child.child_fd] + ([self.sock] if self.sock else [])
        ready, _, _ = select.select(fds, [], [], timeout)
        if self.child.child_fd in ready:
            try:
                self._feed(os.read(self.child.child_fd, 65536))
            except OSError:
                raise Fail("program ended:\n" + self.text())
        if self.sock in ready:
            self.replies += self.sock.recv(4096)
        return bool(ready)

    def row(self, r):
        return self.screen.display[r - 1].rstrip()

    def text(self):
        return "\n".join("%2d|%s" % (i + 1, l.rstrip()) for i, l in enumerate(self.screen.display))

    def wait(self, pred, what):
        """Until pred holds: the board runs free, or with a control socket
        it is run on STEP ticks at a time."""
        deadline = time.monotonic() + GUARD
        while not pred():
            check(time.monotonic() < deadline, "never: %s; screen:\n%s" % (what, self.text()))
            if self.sock:
                self.until(self.tick + STEP)
            else:
                self._pump(0.05)

    def drain(self):
        """With the board standing still: read until the output stops."""
        while self._pump(0.2):
            pass

    def control(self, command):
        self.sock.sendall(command.encode() + b"\n")
        deadline = time.monotonic() + GUARD
        while b"\n" not in self.replies:
            check(time.monotonic() < deadline, "no reply to " + command)
            self._pump(0.05)
        line, self.replies = self.replies.split(b"\n", 1)
        return line.decode()

    def until(self, tick):
        """Run to tick and stand still there; the screen is read up to it."""
        reply = self.control("until %d" % tick)
        check(reply.startswith("tick "), "until: " + reply)
        self.drain()
        self.tick = int(reply.split()[1])
        return self.tick

    def type(self, keys, pace=KEY_PACE):
        """Types the keys, one every pace ticks (the first pace ticks after
        the last typed before), and runs the board to the last."""
        self.until(self.type_at(keys, self.tick + pace, pace))

    def type_at(self, keys, tick, pace):
        """Schedule keys at the board's receiver, one every pace ticks from
        tick on (a key that comes while the last is still unread is lost);
        returns the tick of the last."""
        for i, k in enumerate(keys):
            key = k if k.isalnum() else "0x%02x" % ord(k)
            check(self.control("at %d key %s" % (tick + i * pace, key)) == "ok", "at: key %r" % k)
        return tick + (len(keys) - 1) * pace

    def forget_rows(self, first, last):
        """Blank rows of the model, so that a wait sees them drawn anew."""
        for r in range(first - 1, last):
            self.screen.buffer[r].clear()

    def status(self, slot):
        return self.row(STATUS_ROW0 + slot)[6:].ljust(15)

    def requests(self):
        """Every display request printed so far: (row, text, cursor column)."""
        return [(int(r), t.decode(), int(c)) for r, t, c in REQUEST.findall(self.raw)]


def run(program, case, **kw):
    demo = Demo(program, **kw)
    try:
        case(demo)
    finally:
        demo.close()


# ---------------------------------------------------------------------------

FIRST_SCREEN = ["", "     Tovrin Demo", ""] + [l + "00.0s  P%d" % p for l, p in zip(LABELS, [2, 4, 4, 4, 7, 9])]


def first_screen(demo):
    # Before the main task's first wake-up (at least ten ticks in) nothing
    # but the drawing of the start is on the screen.
    demo.until(5)
    expect = FIRST_SCREEN + [""] * 5 + [PROMPT.rstrip()] + [""] * 9
    got = [demo.row(r) for r in range(1, ROWS + 1)]
    check(got == expect, "first screen:\n" + demo.text())
    check((demo.screen.cursor.y, demo.screen.cursor.x) == (CMD_ROW - 1, len(PROMPT)), "cursor not behind the prompt")
    check(demo.raw.startswith(b"\x1b[H\x1b[J\r\n     Tovrin Demo\r\n\r\n"), "start of the output: %r" % demo.raw[:40])
    # The first refresh puts the priority digits and the clock up.
    demo.until(40)
    check(demo.row(CLOCK_ROW) == "      00:00:00", "clock after the first refresh: " + demo.row(CLOCK_ROW))
    for slot, prio in enumerate([2, 4, 4, 4, 7, 9]):
        check(demo.status(slot)[7:9] in ("P%d" % prio, "PS"), "slot %d: %r" % (slot, demo.status(slot)))
        check(STATUS.match(demo.status(slot)), "status format: %r" % demo.status(slot))


def clock(demo):
    # From 99:59:57 over the wrap, which lowers the tick counter by 100 hours
    # (an hour digit of 10 or more would show as ":"). Runs free: a tick to
    # stand still at cannot be named across the wrap.
    # Waits for the whole request (its text and the cursor's way back), not
    # just the screen row, which shows the text before the request is complete.
    demo.wait(lambda: any(r == CLOCK_ROW and t.startswith("00:00:01") for r, t, _ in demo.requests()),
              "clock at 00:00:01")
    clocks = [t for r, t, _ in demo.requests() if r == CLOCK_ROW]
    seen = [t.rstrip() for i, t in enumerate(clocks) if i == 0 or t != clocks[i - 1]]
    # The program runs on while the output is read: later seconds may follow.
    seen = seen[: seen.index("00:00:01") + 1]
    check(seen == ["99:59:57", "99:59:58", "99:59:59", "00:00:00", "00:00:01"], "clock sequence %s" % seen)
    for r, t, col in demo.requests():
        check(col == len(PROMPT) + 1, "cursor not sent back to the command line: %d" % col)
        if r != CLOCK_ROW:
            check(STATUS_ROW0 <= r < STATUS_ROW0 + 6 and STATUS.match(t), "status request %d %r" % (r, t))


# ---------------------------------------------------------------------------
# Command lines. Each line is typed key by key, then "?" shows the settings.

SETTINGS = {  # slot: [name, RR, SP, SR, SW, P]
    HI: ["HI   ", 100, 3, 200, 500, 2],
    RRA: ["RRA  ", 400, 3, 200, 500, 4],
    RRB: ["RRB  ", 600, 3, 200, 500, 4],
    RRC: ["RRC  ", 800, 3, 200, 500, 4],
    STRVA: ["STRVA", 100, 3, 500, 250, 7],
    STRVB: ["STRVB", 100, 3, 500, 100, 9],
}
FIELD = {"RR": 1, "SP": 2, "SR": 3, "SW": 4, "P": 5}


def listing_line(s):
    return "%s  -->  RR %3d  |  SP %1d  |  SR %3d  |  SW %3d  |  P %d" % tuple(s)


def pad(msg):
    return (PROMPT + msg.ljust(64)).rstrip()


LONG = "RRA RR " + "0" * 52 + "123"  # exactly the 62 characters kept
# (keys, message on row 15 or None, changes: [(slot, property, value)])
COMMANDS = [
    ("RRA RR 250", None, [(RRA, "RR", 250)]),
    ("rra,rr,250", None, [(RRA, "RR", 250)]),
    ("RRARR251", None, [(RRA, "RR", 251)]),
    ("rRb\tSw,\t 77", None, [(RRB, "SW", 77)]),
    ("HI P 3", None, [(HI, "P", 3)]),
    ("STRVB SP 5", None, [(STRVB, "SP", 5)]),
    ("STRVA SR 1234", None, [(STRVA, "SR", 1234)]),
    ("HIRRC RR 9", None, [(RRC, "RR", 9)]),  # the last name written counts
    ("RRC RRP 6", None, [(RRC, "P", 6)]),  # "P" after another property wins
    ("HI P", None, [(HI, "P", 0)]),  # no digits: 0
    ("STRVB RR 2147483647", None, [(STRVB, "RR", 2147483647)]),
    ("", None, []),
    (" ,\t ", None, []),
    ("XYZ RR 5", "Unrecognized task name", []),
    ("RRA XX 5", "Unrecognized property        ", []),
    ("RRA RR 250 ", "Invalid number", []),
    ("RRA RR 25x", "Invalid number", []),
    ("RRA RR -5", "Invalid number", []),
    # Out of the kernel's ranges: refused, nothing applied.
    ("HI P 10", "Number out of range", []),
    ("STRVA SP 0", "Number out of range", []),  # the main task's level
    ("HI P 4294967298", "Number out of range", []),  # would wrap to 2
    ("RRA RR 4294967546", "Number out of range", []),  # would wrap to 250
    ("RRA SW 2147483648", "Number out of range", []),  # would be negative
    ("STRVA SP 10", "Number out of range", []),
    ("RRA RR 99999999999999999999x", "Invalid number", []),
    (LONG + "456789", None, [(RRA, "RR", 123)]),  # keys past the buffer are dropped
    ("\bHI SP 2", None, [(HI, "SP", 2)]),  # a backspace on an empty line changes nothing
    ("RRA RR 5\b\b45", None, [(RRA, "RR", 45)]),
]


def key_pace(settings):
    """A task on level 0 keeps the woken main task waiting for its slice:
    keys come at the slower pace of the sharing cases then."""
    return PACE if any(s[FIELD["P"]] == 0 for s in settings.values()) else KEY_PACE


def show_settings(demo, settings, what):
    demo.forget_rows(CMD_ROW + 1, ROWS)
    mark = len(demo.raw)
    demo.type("?\r", key_pace(settings))
    expect = [listing_line(settings[s]) for s in range(6)]
    demo.wait(lambda: [demo.row(LIST_ROW0 + s) for s in range(6)] == expect, "listing after %r" % what)
    demo.wait(lambda: demo.row(CMD_ROW) == PROMPT.rstrip(), "command line blanked after the listing")
    return demo.raw[mark:]


def commands(demo):
    demo.wait(lambda: demo.row(CMD_ROW) == PROMPT.rstrip(), "prompt")
    settings = {s: list(v) for s, v in SETTINGS.items()}
    show_settings(demo, settings, "start")
    for keys, message, changes in COMMANDS:
        mark = len(demo.raw)
        demo.type(keys + "\r", key_pace(settings))
        if message:
            demo.wait(lambda: demo.row(CMD_ROW) == pad(message), "message %r after %r" % (message, keys))
        for slot, prop, value in changes:
            settings[slot][FIELD[prop]] = value
        listing = show_settings(demo, settings, keys)
        typed = demo.raw[mark : len(demo.raw) - len(listing)]
        for text in (b"Unrecognized", b"Invalid", b"out of range"):
            check((text in typed) == bool(message and text.decode() in message), "%r printed after %r" % (text, keys))


def backspace(demo):
    # At the last position of the buffer a backspace takes the character
    # off the screen as well.
    demo.wait(lambda: demo.row(CMD_ROW) == PROMPT.rstrip(), "prompt")
    demo.type(LONG)
    demo.wait(lambda: demo.row(CMD_ROW) == PROMPT + LONG, "the full line echoed")
    demo.type("\b")
    demo.wait(lambda: demo.row(CMD_ROW) == PROMPT + LONG[:-1], "the last character erased")
    demo.type("\b\b7\r")
    settings = {s: list(v) for s, v in SETTINGS.items()}
    settings[RRA][FIELD["RR"]] = 7
    show_settings(demo, settings, LONG[:-3] + "7")


# ---------------------------------------------------------------------------
# The scenarios, on the screen's status fields.


def scenario(demo):
    demo.until(1002)  # "HI   " holds Mutex; "RRB  " is chosen to block
    check(demo.status(HI)[7:9] == "P2" and demo.status(HI)[13] == "M", "HI before 1003: %r" % demo.status(HI))
    check(demo.status(RRB)[13] == "b", "RRB before 1003: %r" % demo.status(RRB))
    demo.until(1030)  # asked to suspend at 1003, it runs on while it holds Mutex
    check(demo.status(HI)[7:9] == "PS" and demo.status(HI)[13] == "M", "HI after 1003: %r" % demo.status(HI))
    check(demo.status(RRB)[13] == "m", "RRB next owner: %r" % demo.status(RRB))
    demo.until(3003)
    check(demo.status(HI)[7:9] == "S ", "HI resting: %r" % demo.status(HI))
    demo.until(3030)  # resumed at 3004
    check(demo.status(HI)[7:9] == "P2", "HI after 3004: %r" % demo.status(HI))
    demo.until(4000)
    check(demo.status(HI)[7:9] == "P2", "HI before 4007: %r" % demo.status(HI))
    demo.until(4030)
    check(demo.status(HI)[7:9] in ("S ", "PS"), "HI after 4007: %r" % demo.status(HI))

    # Replay every status request and note the combinations that appeared.
    demo.until(18000)
    rows = {}
    seen = set()
    for r, t, _ in demo.requests():
        rows[r] = t
        s = [rows.get(STATUS_ROW0 + i, " " * 15) for i in range(6)]
        if s[RRB][13] == "M" and s[HI][7] == "S":
            seen.add("RRB took Mutex over from HI")
        if s[HI][13] == "B" and s[STRVA][7:9] == "P2" and s[STRVA][13:15] == "MI":
            seen.add("STRVA inherited from HI")
        if s[RRA][13] == "B" and s[STRVB][7:9] == "P4" and s[STRVB][13:15] == "MI":
            seen.add("STRVB inherited from RRA")
        if s[STRVB][12] == "A" and s[STRVB][7:9] not in ("P9", "PS"):
            seen.add("STRVB raised by starvation protection")
        for i in range(6):
            check(s[i][14] != "I" or s[i][13] == "M", "I without M: %r" % s[i])
    want = {"RRB took Mutex over from HI", "STRVA inherited from HI", "STRVB inherited from RRA",
            "STRVB raised by starvation protection"}
    check(seen == want, "missing: %s" % (want - seen))


# ---------------------------------------------------------------------------
# Level 0 is the main task's: a task there keeps the processor for its slice
# while the woken main task waits. Sequences that once locked the console
# out, each in a program of its own in virtual time. Their keys come at a
# steady pace, which the console must keep up with (the main task takes one
# key a wake-up; a task sharing level 0 delays that by its slice, at most
# 100 ticks); then, for a while, a listing asked for now and then shows the
# settings and the clock keeps time. With "HI   " on level 0, that while
# takes in the round in which STRVA holds Mutex and inherits level 0 from it.

PACE = 150
LEVEL0 = "Level 0: one task, slice 1 to 100"
RANGE = "Number out of range"
SHARING = {  # case: [(keys, message on row 15 or None, changes)]
    "level0_busy": [("STRVB P 0", None, [(STRVB, "P", 0)]), ("STRVB RR 0", LEVEL0, [])],
    "level0_starvation": [("STRVB SP 0", RANGE, []), ("STRVB SR 2147483647", None, [(STRVB, "SR", 2147483647)]),
                          ("STRVB RR 0", None, [(STRVB, "RR", 0)])],
    "level0_long_slice": [("RRC P 0", LEVEL0, []), ("RRC RR 100", None, [(RRC, "RR", 100)]),
                          ("RRC P 0", LEVEL0, []),  # RRA, which inherits level 0 from it, has 400
                          ("RRA RR 100", None, [(RRA, "RR", 100)]), ("RRC P 0", None, [(RRC, "P", 0)]),
                          ("RRC RR 101", LEVEL0, [])],
    # "HI   " on level 0, its own slice: STRVA inherits the level from it.
    "level0_inherited": [("HI P", None, [(HI, "P", 0)]), ("STRVA RR 0", LEVEL0, []), ("STRVA RR 101", LEVEL0, []),
                         ("HI RR 0", LEVEL0, []), ("RRB P 0", LEVEL0, [])],
}
PROBES = 12  # listings, one every 1500 ticks: the mutex scenario's rounds pass


def sharing(sequence):
    def case(demo):
        tick = demo.until(20)
        settings = {s: list(v) for s, v in SETTINGS.items()}
        for keys, message, changes in sequence:
            tick = demo.type_at(keys + "\r", tick + PACE, PACE)
            demo.until(tick + PACE)
            check(demo.row(CMD_ROW) == (pad(message) if message else PROMPT + keys),
                  "after %r: %r" % (keys, demo.row(CMD_ROW)))
            for slot, prop, value in changes:
                settings[slot][FIELD[prop]] = value
        expect = [listing_line(settings[s]) for s in range(6)]
        for _ in range(PROBES):
            demo.forget_rows(CMD_ROW + 1, ROWS)
            tick = demo.type_at("?\r", tick + 1500, PACE)
            demo.until(tick + PACE)
            check([demo.row(LIST_ROW0 + s) for s in range(6)] == expect, "listing at tick %d:\n%s" % (tick, demo.text()))
            h, m, sec = (int(x) for x in demo.row(CLOCK_ROW).split(":"))
            check((h * 3600 + m * 60 + sec) * 100 >= tick - 2 * PACE, "clock %s at tick %d" % (demo.row(CLOCK_ROW), tick))
        if settings[HI][FIELD["P"]] == 0:
            rows = {}
            inherited = False
            for r, t, _ in demo.requests():
                rows[r] = t
                s = [rows.get(STATUS_ROW0 + i, " " * 15) for i in range(6)]
                inherited |= s[HI][13] == "B" and s[STRVA][7:9] == "P0" and s[STRVA][13:15] == "MI"
            check(inherited, "STRVA never inherited level 0 from HI")

    return case


CASES = {
    "first_screen": lambda p: run(p, first_screen, control=True),
    "clock": lambda p: run(p, clock, ticks=35999700),
    "commands": lambda p: run(p, commands, control=True),
    "backspace": lambda p: run(p, backspace, control=True),
    "scenario": lambda p: run(p, scenario, control=True),
}
for name, sequence in SHARING.items():
    CASES[name] = lambda p, case=sharing(sequence): run(p, case, control=True)

if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[2] not in CASES:
        sys.exit("usage: demo3_screen.py PROGRAM {%s}" % ",".join(CASES))
    try:
        CASES[sys.argv[2]](sys.argv[1])
    except Fail as e:
        print("FAIL:", e)
        sys.exit(1)
    print("ok")
