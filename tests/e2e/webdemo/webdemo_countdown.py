#!/usr/bin/python3
"""The start-up choice of a web demonstration's host program in virtual
time, without a network: a NUL byte on the console is no key (the countdown
runs 5 to 0 and the DHCP task starts); a byte that arrived before the
countdown began chooses the static address on its first pass ("DHCP in 5s."
once, then the blanking line).

    webdemo_countdown.py <program> <name>
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))

from sim_board import SimBoard  # noqa: E402
from webdemo_expect import BLANKING, banner, check, countdown, crlf, finish  # noqa: E402

PROGRAM, NAME = sys.argv[1:3]
TICKS_6S = 6 * 200

# The key, how far the board runs, what the console shows after the banner.
CASES = [
    ("0x00", TICKS_6S, "".join(countdown(d) for d in range(5, -1, -1)) + BLANKING + "Waiting for DHCP server\r",
     "a NUL byte is no key: the full countdown, then DHCP"),
    ("s", 400, countdown(5) + BLANKING + "Static IP address : 192.168.1.10\n",
     "a byte waiting before the countdown: static at once"),
]

for key, ticks, shown, what in CASES:
    board = SimBoard(PROGRAM)
    try:
        board.at(1, f"key {key}")
        board.until(ticks)
        want = banner(NAME) + crlf(shown)
        got = board.console()
        check(got.startswith(want), what)
        if not got.startswith(want):
            print(repr(got[len(banner(NAME)) - 40:][:400]))
    finally:
        board.close()
finish()
