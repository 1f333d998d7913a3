#!/usr/bin/python3
"""Console input in virtual time keeps the line's pace: a line piped into
demo 9's shell at once reaches the program one character time apart (10 bit
times at 115200 baud, 86.8 us on the STM32-P407), as device events that the
idle skip lands on. So the prompt after a line of N characters comes back
N character times later, on the same tick on every run and on a loaded host.

    console_pace.py PROGRAM

The board stands still between the script's "until" steps of one tick; the
line is written into the program's standard input (a pipe) while it stands,
and the output read after each step is all that the program sent up to that
tick. Wall-clock time-outs only guard against a hung program.
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from control import connect_control  # noqa: E402

GUARD = 60                 # seconds of wall time any one reply may take
CHAR_US = 10 * 729 * 2 / 168  # a character at BRR 729 of APB2 (84 MHz)
TICK_US = 5000             # the shell's tick
LENGTHS = (1000, 5000)
TOO_LONG = b"ERROR: line longer than 255 characters\r\n> "
# The echo's last line end, the refusal and the prompt follow the line, 42
# characters on the way out while the last of the line comes in: two ticks
# cover them.
MARGIN = 2


class Fail(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Fail(what)


class Shell:
    """The program with its standard input and output on pipes, its board on
    a control socket."""

    def __init__(self, program):
        self.dir = tempfile.TemporaryDirectory()
        path = os.path.join(self.dir.name, "control")
        env = dict(os.environ, TOVRIN_SIM_CLOCK="virtual", TOVRIN_SIM_CONTROL=path)
        self.proc = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        os.set_blocking(self.proc.stdout.fileno(), False)
        self.sock = connect_control(path, GUARD)
        self.sock.settimeout(GUARD)
        self.ctl = self.sock.makefile("rw")
        self.tick = 0
        self.out = b""

    def close(self):
        self.proc.kill()
        self.proc.wait()
        self.sock.close()
        self.dir.cleanup()

    def step(self):
        """One tick on; what the program sent meanwhile is added to out."""
        self.tick += 1
        self.ctl.write("until %d\n" % self.tick)
        self.ctl.flush()
        reply = self.ctl.readline().strip()
        check(reply == "tick %d" % self.tick, "until %d: %r" % (self.tick, reply))
        while True:
            data = self.proc.stdout.read()
            if not data:
                return
            self.out += data

    def run_to(self, end, ticks):
        """Steps until out ends with end, at most ticks steps."""
        for _ in range(ticks):
            if self.out.endswith(end):
                return
            self.step()
        raise Fail("no %r after %d ticks; the last output: %r" % (end, ticks, self.out[-200:]))


def ticks_to_prompt(program, length):
    """Ticks from the line written into standard input to the prompt after
    it; the echo is checked whole."""
    sh = Shell(program)
    try:
        sh.run_to(b"\r\n> ", 100)
        start, mark = sh.tick, len(sh.out)
        sh.proc.stdin.write(b"x" * length + b"\r")
        sh.proc.stdin.flush()
        sh.run_to(TOO_LONG, length)
        check(sh.out[mark:] == b"x" * length + b"\r\n" + TOO_LONG,
              "the echo of %d characters is not whole: %d bytes came back" % (length, len(sh.out) - mark))
        return sh.tick - start
    finally:
        sh.close()


def busy_host():
    """Twice as many processes as the host has processors, each spinning
    for at most two minutes; returned once all spin. They take every
    processor the program leaves idle and delay its threads' wake-ups, but
    at the lowest priority: run within the whole suite, they do not starve
    the other tests of the processors they share."""
    spin = ("import os, time\nos.nice(19)\nend = time.monotonic() + 120\nprint(flush=True)\n"
            "while time.monotonic() < end: pass\n")
    busy = [subprocess.Popen([sys.executable, "-c", spin], stdout=subprocess.PIPE)
            for _ in range(2 * (os.cpu_count() or 1))]
    for p in busy:
        p.stdout.readline()  # spinning from here
    return busy


def main():
    program = sys.argv[1]
    idle = {}
    for length in LENGTHS:
        least = -(-length * CHAR_US // TICK_US)
        runs = [ticks_to_prompt(program, length) for _ in range(3)]
        print("%d characters: prompt after %s ticks (the line alone: %.1f)" % (length, runs, length * CHAR_US / TICK_US))
        check(len(set(runs)) == 1, "%d characters: ticks differ between runs: %s" % (length, runs))
        check(least <= runs[0] <= least + MARGIN,
              "%d characters: prompt after %d ticks, not %d to %d" % (length, runs[0], least, least + MARGIN))
        idle[length] = runs[0]
    busy = busy_host()
    try:
        for length in LENGTHS:
            loaded = ticks_to_prompt(program, length)
            print("%d characters beside %d busy processes: %d ticks" % (length, len(busy), loaded))
            check(loaded == idle[length], "%d characters on a loaded host: %d ticks, idle %d"
                  % (length, loaded, idle[length]))
    finally:
        for p in busy:
            p.kill()
            p.wait()


if __name__ == "__main__":
    try:
        main()
    except Fail as e:
        print("FAIL:", e)
        sys.exit(1)
    print("ok")
