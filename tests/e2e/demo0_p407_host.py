#!/usr/bin/python3
"""Demo 0 on the host simulation, in virtual time, driven through the board's
control socket: the LED sequence, the rate keys and buttons with their bounds
and debounce, and the status line against the LEDs.

    demo0_p407_host.py <path of the demo0_p407 host program>

Every run is deterministic: ticks advance only with the console output and
every key and button action is scheduled at a tick.
"""
import os
import sys

import pexpect

from demo0_p407_expect import BANNER, STATUS, check, finish
from sim_board import SimBoard

PROGRAM = sys.argv[1]


class Board(SimBoard):
    """Demo 0 with its LEDs."""

    def __init__(self):
        super().__init__(PROGRAM)

    def log(self):
        self.ctl.write("log\n")
        self.ctl.flush()
        count = int(self.ctl.readline().split()[1])
        return [tuple(int(x) for x in self.ctl.readline().split()) for _ in range(count)]

    def leds(self):
        return [int(c) for c in self.cmd("leds").split()[1]]

    def last_status(self):
        """Rate and LED marks of the last complete status line."""
        m = list(STATUS.finditer(self.console()))[-1]
        return int(m.group(2)), [m.group(i) == b"*" for i in (4, 5, 6)]


def led_states(log, tick):
    """State of LEDs 0..2 after every change up to and including tick."""
    state = [0, 0, 0]
    for t, led, on in log:
        if t <= tick and led < 3:
            state[led] = on
    return state


def test_led_sequence():
    # Rate 5: LED 0 every 50 ticks, LED 2 every 40, LED 1 at each of their
    # changes. The set-up takes the first tick, which posts both (the rate is
    # still 0 then): all three start together at tick 1. At ticks 1 and 201
    # LED 0 and LED 2 post LED 1 at one tick: the first post wakes its task,
    # the second leaves a token, so LED 1 changes twice there.
    expected = [  # tick, LED, state
        (1, 0, 1), (1, 1, 1), (1, 2, 1), (1, 1, 0),
        (41, 2, 0), (41, 1, 1), (51, 0, 0), (51, 1, 0), (81, 2, 1), (81, 1, 1),
        (101, 0, 1), (101, 1, 0), (121, 2, 0), (121, 1, 1), (151, 0, 0), (151, 1, 0),
        (161, 2, 1), (161, 1, 1),
        (201, 0, 1), (201, 2, 0), (201, 1, 0), (201, 1, 1),
        (241, 2, 1), (241, 1, 0), (251, 0, 0), (251, 1, 1), (281, 2, 0), (281, 1, 0),
        (301, 0, 1), (301, 1, 1), (321, 2, 1), (321, 1, 0), (351, 0, 0), (351, 1, 1),
        (361, 2, 0), (361, 1, 0),
    ]
    board = Board()
    try:
        check(board.until(400) == 400, "the board stands at tick 400")
        log = board.log()
        check(log == expected, "LED changes over 400 ticks at rate 5")
        if log != expected:
            print("  got", log)
        check(board.leds() == [0, 0, 0, 0], "LEDs 0..3 dark at tick 400")
    finally:
        board.close()


def test_status_line_agrees_with_leds():
    # At ticks two or more after the last LED change the last status line
    # was formatted after that change.
    board = Board()
    try:
        board.until(3)
        text = board.console()
        check(text.startswith(BANNER), "banner")
        for tick in (30, 45, 60, 90, 130, 170, 205, 260, 330, 390):
            board.until(tick)
            rate, marks = board.last_status()
            check(rate == 5 and marks == [bool(s) for s in board.leds()[:3]],
                  f"status line at tick {tick} shows the LEDs {board.leds()[:3]}")
        lines = STATUS.findall(board.console())
        spinner = b"".join(m[0] for m in lines)
        check(len(lines) > 1000 and spinner == (b"|/-\\" * len(lines))[: len(lines)], "spinner turns | / - \\ in order")
        check(all(m[2] == b" " for m in lines), "one space after a one-digit rate")
        check(STATUS.match(b"|  Current rate 5   [ ]  [ ]  [ ]\r") is not None, "format of the status line")
    finally:
        board.close()


def test_rate_keys_and_bounds():
    # One key per 10 ticks; the status line two ticks later shows the rate.
    steps = [("+", 4), ("+", 3), ("+", 2), ("+", 1), ("+", 1), ("x", 1)] + \
            [("-", r) for r in (2, 3, 4, 5, 6, 7, 8, 9, 10, 10)]
    board = Board()
    try:
        for i, (key, _) in enumerate(steps):
            board.at(100 + 10 * i, f"key {key}")
        for i, (key, rate) in enumerate(steps):
            board.until(100 + 10 * i + 2)
            check(board.last_status()[0] == rate, f'key "{key}" leaves rate {rate}')
        text = board.console()
        check(b"Current rate 10  [" in text, "rate 10 keeps the width of the line")
    finally:
        board.close()


def test_buttons_and_debounce():
    board = Board()
    try:
        actions = [
            # WKUP: taken at 100 (rate 4); released at once, its count runs
            # down at ticks 101 and 102, so a press at 101 is ignored and one
            # at 103 taken.
            (100, "press WKUP"), (100, "release WKUP"),
            (101, "press WKUP"), (101, "release WKUP"),
            (103, "press WKUP"), (103, "release WKUP"),
            # TAMPER: taken at 200 (rate 4); a tap shorter than 2 ticks keeps
            # its count, so the press at 210 is ignored, while held its count
            # runs down (211, 212), and the next press at 220 is taken.
            (200, "press TAMPER"), (200, "release TAMPER"),
            (210, "press TAMPER"), (215, "release TAMPER"),
            (220, "press TAMPER"), (221, "release TAMPER"),
            # Bounds: five WKUP presses end at rate 1, twelve TAMPER presses
            # (held 3 ticks each, so that the count runs out) at 10.
        ] + [(300 + 5 * i, a) for i in range(5) for a in ("press WKUP", "release WKUP")] \
          + [(400 + 5 * i + d, a) for i in range(12) for d, a in ((0, "press TAMPER"), (3, "release TAMPER"))]
        for tick, action in actions:
            board.at(tick, action)
        for tick, rate, what in [
            (99, 5, "before any press"), (100 + 2, 4, "WKUP press taken"), (101 + 1, 4, "WKUP during debounce ignored"),
            (103 + 2, 3, "WKUP after 2 released ticks taken"), (200 + 2, 4, "TAMPER press taken"),
            (210 + 2, 4, "TAMPER after a short tap ignored"), (220 + 2, 5, "TAMPER after a held press taken"),
            (340, 1, "WKUP stops at rate 1"), (480, 10, "TAMPER stops at rate 10"),
        ]:
            board.until(tick)
            check(board.last_status()[0] == rate, f"{what}: rate {rate} at tick {tick}")
    finally:
        board.close()


def test_console_keys_from_a_terminal():
    # Standard input as a terminal: raw, unechoed keys reach GetKey. Each key
    # is typed once the last one shows: the program reads a key between
    # status lines, so a second key on the line close behind the first would
    # find the receiver still full and be lost, as on the board.
    child = pexpect.spawn(PROGRAM, env=dict(os.environ, TOVRIN_SIM_CLOCK="virtual"), timeout=30)
    try:
        child.expect_exact(b"Current rate 5 ")
        child.send("+")
        child.expect_exact(b"Current rate 4 ")
        child.send("-")
        child.expect_exact(b"Current rate 5 ")
        child.send("-")
        child.expect_exact(b"Current rate 6 ")
        check(True, "keys typed on a terminal change the rate")
    except pexpect.ExceptionPexpect as e:
        check(False, f"keys typed on a terminal change the rate ({type(e).__name__})")
    finally:
        child.close(force=True)


for test in (test_led_sequence, test_status_line_agrees_with_leds, test_rate_keys_and_bounds,
             test_buttons_and_debounce, test_console_keys_from_a_terminal):
    print(f"-- {test.__name__}")
    test()
finish()
