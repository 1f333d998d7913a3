#!/usr/bin/python3
"""Demo 0's firmware image under QEMU (tools/qemu-run, -icount), its console
on a terminal: the banner exactly, the spinner in order, and "+" and "-"
typed on the console moving the printed rate, which stays within 1..10.
QEMU models no GPIO, so the LEDs are not looked at here.

    demo0_p407_qemu.py <tools/qemu-run> <demo0_p407.elf>
"""
import sys

import pexpect

from demo0_p407_expect import BANNER, STATUS, check, finish

QEMU_RUN, IMAGE = sys.argv[1], sys.argv[2]


child = pexpect.spawn(QEMU_RUN, [IMAGE, "-icount", "shift=4"], timeout=60)
seen = []  # (spinner, rate) of every status line read so far


def lines(count):
    """Reads count further status lines."""
    for _ in range(count):
        child.expect(STATUS)
        seen.append((child.match.group(1), int(child.match.group(2))))


def type_and_see(key, rate):
    """Types key and reads status lines until one shows rate (lines printed
    before the key arrived come first)."""
    child.send(key)
    while True:
        lines(1)
        if seen[-1][1] == rate:
            return True


try:
    # QEMU keeps the terminal's output processing on, which puts a "\r"
    # before every "\n" the image sends: "\r\n" arrives as "\r\r\n".
    child.expect_exact(BANNER.replace(b"\n", b"\r\n"))
    check(child.before == b"", "the banner comes first, exactly")
    lines(200)
    check(seen[0][1] == 5, "the first status line shows rate 5")
    # Each key moves the rate by one; at a bound the key changes nothing,
    # which the next key in the other direction shows (one step from the
    # bound, not from beyond it).
    for key, rate in [("+", 4), ("+", 3), ("+", 2), ("+", 1), ("+", 1), ("-", 2)] + \
                     [("-", r) for r in range(3, 11)] + [("-", 10), ("+", 9)]:
        check(type_and_see(key, rate), f'"{key}" gives rate {rate}')
    rates = [r for _, r in seen]
    steps = [b for a, b in zip(rates, rates[1:]) if a != b]
    check(steps == [4, 3, 2, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 9], f"the rate moved one step a key: {steps}")
    spinner = b"".join(s for s, _ in seen)
    start = b"|/-\\".index(spinner[:1])
    check(spinner == (b"|/-\\" * (len(seen) // 4 + 2))[start:start + len(seen)], f"spinner in order over {len(seen)} lines")
    check(all(1 <= r <= 10 for _, r in seen), "every printed rate within 1..10")
except pexpect.ExceptionPexpect as e:
    check(False, f"console dialogue ({type(e).__name__}: {str(e).splitlines()[0]})")
finally:
    child.close(force=True)
finish()
