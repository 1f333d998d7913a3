#!/usr/bin/python3
"""Demo 4's firmware image under QEMU (tools/qemu-run, -icount): the console
banner exactly and the spinner in order; and the LCD start screen, decoded
from QEMU's log of the image's GPIO writes (-d unimp) by replaying them into
the simulated controller (lcd_replay), against the host program's golden
start screen.

    demo4_qemu.py <tools/qemu-run> <demo4_p407.elf> <lcd_replay>

Exits 77 (skipped) when the firmware image has not been built.
"""
import os
import subprocess
import sys
import tempfile

import pexpect

from demo4_expect import BANNER, SPINNER, START_SCREEN, check, finish

QEMU_RUN, IMAGE, REPLAY = sys.argv[1:4]
STEPS = 24  # spinner steps read

if not os.path.exists(IMAGE):
    print(f"skipped: no firmware image {IMAGE} (cmake --build --preset firmware)")
    sys.exit(77)

with tempfile.TemporaryDirectory() as tmp:
    log = os.path.join(tmp, "unimp.log")
    child = pexpect.spawn(QEMU_RUN, ["--test", "--timeout", "120", IMAGE, "-d", "unimp", "-D", log], timeout=90)
    try:
        # QEMU keeps the terminal's output processing on, which puts a "\r"
        # before every "\n" the image sends: "\r\n" arrives as "\r\r\n".
        child.expect_exact(BANNER.replace(b"\n", b"\r\n"))
        check(child.before == b"", "the banner comes first, exactly")
        steps = b""
        for _ in range(STEPS):
            child.expect(rb"([|/\\-])\r")
            steps += child.match.group(1)
        check(steps == (SPINNER * STEPS)[:STEPS], f"the spinner turns in order: {steps.decode()}")
    except pexpect.ExceptionPexpect as e:
        check(False, f"console ({type(e).__name__}: {str(e).splitlines()[0]})")
    finally:
        child.close(force=True)
    # The start screen is complete before the spinner's first step.
    picture = os.path.join(tmp, "lcd.png")
    replay = subprocess.run([REPLAY, log, picture], capture_output=True, text=True)
    print(replay.stdout.strip(), replay.stderr.strip())
    if check(replay.returncode == 0, "the GPIO log replays into the controller"):
        with open(picture, "rb") as got, open(START_SCREEN, "rb") as want:
            check(got.read() == want.read(), "the firmware's start screen is the host program's, byte for byte")
finish()
