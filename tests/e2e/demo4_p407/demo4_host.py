#!/usr/bin/python3
"""Demo 4 on the host simulation, in virtual time, driven through the board's
control socket: the console banner and the start screen on both controller
types, each joystick direction on the console and the LCD, the debounce,
Left and Right taken by one wake-up, one direction per handler entry (also
for presses scheduled at one tick), Up and Down dropped while the mailbox
holds three, several Center posts taken by one wake-up, and virtual time
moving on while the program only idles.

    demo4_host.py <path of the demo4_p407 host program> [case ...]

Cases: start directions debounce events entries together full posts idle (default: all).
"""
import os
import sys

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from sim_board import SimBoard  # noqa: E402

from demo4_expect import (BANNER, DIRECTIONS, DIRECTION_WORD, DIRECTION_Y, HELP_Y, SPINNER, START_SCREEN, TITLE_Y,
                          check, finish, line_on)

PROGRAM = sys.argv[1]


class Board(SimBoard):
    """Demo 4 with its joystick and LCD."""

    def __init__(self, controller="epson"):
        super().__init__(PROGRAM, TOVRIN_SIM_LCD=controller)

    def tap(self, tick, contact):
        """Presses the contact at tick and releases it at once."""
        self.at(tick, f"press {contact}")
        self.at(tick, f"release {contact}")

    def hold_off(self, last):
        """Keeps "LftRgh" drawing until tick last, so that the other tasks of
        its priority, woken meanwhile, wait their turn: tasks of one priority
        do not preempt each other, round robin turns only after 100 ticks,
        and a wait that finds its bit set does not yield. Right and Left are
        pressed at every tick; each LCD line keeps interrupts masked for about
        three ticks, so the presses meet a line in progress and are taken as
        it ends, and the debounce takes each direction every other tick: the
        task always finds a bit when it comes back to its wait. Down, Up and
        Center pressed at the same ticks come before Right in the handler's
        order, and Left then still comes from the other interrupt's entry,
        which finds no line pending, so the task goes on drawing. That holds
        at the even ticks, where Left's count is 0: at an odd one Left is
        still counting down, nothing reaches the task, it waits and lets the
        others run."""
        both = ("press PG6", "press PG11", "release PG6", "release PG11")
        self.until(20)
        for action in both:
            self.cmd(action)
        for tick in range(20, last + 1):
            for action in both:
                self.at(tick, action)

    def words(self):
        """The direction words shown on the console so far, in order."""
        return [m.group(1).decode() for m in DIRECTION_WORD.finditer(self.console())]

    def screen(self, name="lcd.png"):
        path = os.path.join(self.dir.name, name)
        self.cmd(f"lcd save {path}")
        return path


def test_start():
    for controller in ("epson", "philips"):
        board = Board(controller)
        try:
            board.until(20)
            check(board.console().startswith(BANNER), f"{controller}: the banner comes first, exactly")
            path = board.screen()
            with open(path, "rb") as got, open(START_SCREEN, "rb") as want:
                check(got.read() == want.read(), f"{controller}: the start screen is the golden PNG, byte for byte")
            image = Image.open(path).convert("RGB")
            check(line_on(image, TITLE_Y, "    Tovrin Demo 4") and line_on(image, HELP_Y, "  Use the joy stick"),
                  f"{controller}: title and the second instruction text, in the program's font")
            check(image.getpixel((131, 120)) == (0, 255, 255), f"{controller}: background 0xFFF shows cyan")
            check(board.cmd("backlight") == "backlight 128 256", f"{controller}: backlight at 128 of 256")
        finally:
            board.close()


def test_directions():
    board = Board()
    try:
        for i, (contact, (console, lcd)) in enumerate(DIRECTIONS.items()):
            tick = 20 + 20 * i
            board.tap(tick, contact)
            board.until(tick + 15)
            check(board.words() == [c.strip().decode() for c, _ in list(DIRECTIONS.values())[:i + 1]],
                  f"{contact}: console shows {console!r}")
            image = Image.open(board.screen()).convert("RGB")
            check(line_on(image, DIRECTION_Y, lcd), f"{contact}: LCD line 87 shows {lcd.strip()!r}")
        board.until(200)
        image = Image.open(board.screen()).convert("RGB")
        check(line_on(image, DIRECTION_Y, DIRECTIONS["PG11"][1]), "the LCD keeps the last direction")
    finally:
        board.close()


def test_debounce():
    board = Board()
    try:
        # Taken at 20 and held until 24, so that the count only starts to
        # run down once "Center" has drawn its line (interrupts masked, the
        # tick late) and the idle task keeps the ticks on time: the hook of
        # tick 25 finds the button released (count 1), so the press at 25 is
        # ignored; the hook of tick 26 brings it to 0, so the press at 26 is
        # taken.
        board.at(20, "press PG15")
        board.at(24, "release PG15")
        board.tap(25, "PG15")
        board.tap(26, "PG15")
        board.until(25)
        check(board.words() == ["Center"], "a second press within the debounce (1 released tick) is ignored")
        board.until(40)
        check(board.words() == ["Center", "Center"], "a press after 2 released ticks is taken")
    finally:
        board.close()


def test_events():
    # The board stands still at tick 20 (the idle task spinning); Left, then
    # Right, pressed there raise two interrupts, taken when time goes on,
    # before "LftRgh" runs: one wake-up shows Right first.
    board = Board()
    try:
        board.until(20)
        for action in ("press PG11", "press PG6", "release PG11", "release PG6"):
            board.cmd(action)
        board.until(40)
        check(board.words() == ["Right", "Left"], f"Left and Right together show Right, then Left: {board.words()}")
    finally:
        board.close()


def test_entries():
    # One handler entry delivers one direction: the first pending of lines
    # 8, 7, 15, 6, else line 11's, and clears them all. Down and Up pressed
    # together share interrupt 23: one entry, Down. Center (line 15, on
    # interrupt 40) and Right (line 6, on 23) together: the entry of 23,
    # taken first, finds line 15 first and shows Center; the entry of 40
    # then finds none of the four pending and shows Left.
    board = Board()
    try:
        for tick, contacts, want in ((20, ("PG8", "PG7"), ["Down"]), (60, ("PG15", "PG6"), ["Down", "Center", "Left"])):
            board.until(tick)
            for action in ("press", "release"):
                for contact in contacts:
                    board.cmd(f"{action} {contact}")
            board.until(tick + 20)
            check(board.words() == want, f"{' and '.join(contacts)} together: {board.words()}")
    finally:
        board.close()


def test_together():
    # Board actions due at one tick happen at one instant: Down and Up
    # pressed at tick 20 by "at" are both pending when interrupt 23 is
    # taken, so its one entry delivers Down only, as when they are pressed
    # together while the board stands still. Were Up's press left until
    # "UpDown", woken by Down, had drawn its line, a second entry would show
    # Up as well.
    board = Board()
    try:
        for action in ("press", "release"):
            for contact in ("PG8", "PG7"):
                board.at(20, f"{action} {contact}")
        board.until(40)
        check(board.words() == ["Down"], f"Down and Up due at one tick: one entry, Down: {board.words()}")
    finally:
        board.close()


def test_full():
    # Down, Up, Down, Up, Down pressed at ticks 20 to 28 (each contact 4 ticks
    # apart, well past its debounce) while "UpDown" waits behind "LftRgh":
    # the first goes straight to the waiting task, the next three fill the
    # mailbox's three slots and the fifth finds it full and is dropped. A
    # press once the task has emptied it is shown again.
    board = Board()
    try:
        board.hold_off(33)
        for tick, contact in ((20, "PG8"), (22, "PG7"), (24, "PG8"), (26, "PG7"), (28, "PG8"), (80, "PG7")):
            board.tap(tick, contact)
        board.until(75)
        words = board.words()
        check(words[-4:] == ["Down", "Up", "Down", "Up"] and set(words[:-4]) <= {"Right", "Left"},
              f"five Up and Down into the mailbox of three: the fifth is dropped: {words}")
        board.until(100)
        check(board.words()[len(words):] == ["Up"], "once emptied, the mailbox takes a press again")
    finally:
        board.close()


def test_posts():
    # Center pressed at ticks 20, 24, 28 and 32 while "Center" waits behind
    # "LftRgh": the first post wakes it, the three that come before it runs
    # add tokens, and its next wait takes them all at once: two "Center", not
    # four.
    board = Board()
    try:
        board.hold_off(33)
        for tick in (20, 24, 28, 32):
            board.tap(tick, "PG15")
        board.until(75)
        words = board.words()
        check(words[-2:] == ["Center", "Center"] and set(words[:-2]) <= {"Right", "Left"},
              f"four Center posts before the task runs again give one more wake-up: {words}")
    finally:
        board.close()


def test_idle():
    # No input at all: every task waits, the idle task spins, and the tick
    # still comes (a frozen clock would hang here until the guard).
    board = Board()
    try:
        check(board.until(500) == 500, "virtual time reaches tick 500 while the program idles")
        spins = board.console()[len(BANNER):]
        turns = spins.count(b"\r")
        check(turns >= 44 and spins == (b"".join(bytes([c]) + b"\r" for c in SPINNER) * turns)[:len(spins)],
              f"the spinner turns every 11 ticks, in order ({turns} steps)")
    finally:
        board.close()


CASES = {"start": test_start, "directions": test_directions, "debounce": test_debounce, "events": test_events,
         "entries": test_entries, "together": test_together, "full": test_full, "posts": test_posts, "idle": test_idle}
for name in sys.argv[2:] or CASES:
    print(f"-- {name}")
    CASES[name]()
finish()
