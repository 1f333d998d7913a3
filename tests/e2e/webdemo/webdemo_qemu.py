#!/usr/bin/python3
"""A web demonstration's firmware image under QEMU (tools/qemu-run, -icount)
as far as QEMU goes: it has no Ethernet MAC, so ETH_Init finds no PHY. The
console from reset through the countdown exactly; QEMU reads the
STM32-P407's TAMPER button as pressed, so those images choose the static
address at once ("DHCP in 5s." once) and then report "Ethernet Init failed";
the Discovery images count down from 5 to 0 and print nothing of the
failure (it goes to the LCD module only).

The countdown polls the USER button, a device QEMU does not model: every
read leaves translated code (some 20 us of wall time), so the wall time of
a virtual second grows with the instructions QEMU runs in it. At
-icount shift=10 (1.024 us an instruction, about a million instructions a
virtual second) the five seconds take well under a second here, where
shift=4 took 30 to 45 s; the ticks and the console do not change.

    webdemo_qemu.py <tools/qemu-run> <image.elf> <name>
"""
import os
import sys

import pexpect

from webdemo_expect import BLANKING, IMAGES, banner, check, countdown, crlf, finish

QEMU_RUN, IMAGE, NAME = sys.argv[1:4]
if not os.path.exists(IMAGE):
    print(f"skipped: no firmware image {IMAGE} (build the firmware preset)")
    sys.exit(77)

board = IMAGES[NAME][0]
if board == "p407":
    expected = banner(NAME) + crlf(countdown(5) + BLANKING + "Ethernet Init failed\n")
else:
    expected = banner(NAME) + crlf("".join(countdown(d) for d in range(5, -1, -1)) + BLANKING)

child = pexpect.spawn(QEMU_RUN, [IMAGE, "-icount", "shift=10"], timeout=60)
try:
    # QEMU's terminal puts a "\r" before every "\n" the image sends.
    child.expect_exact(expected.replace(b"\r\n", b"\r\r\n"))
    check(child.before == b"", "the console from reset through the countdown, exactly")
    # Nothing more comes: the start-up task stays in ETH_BSP_Config.
    more = child.expect([pexpect.TIMEOUT, rb"\S"], timeout=3)
    check(more == 0, "nothing after the Ethernet set-up failed")
except pexpect.ExceptionPexpect as e:
    seen = (child.before or b"")[-300:]
    check(False, f"console dialogue ({type(e).__name__}); last seen {seen!r}")
finally:
    child.terminate(force=True)
finish()
