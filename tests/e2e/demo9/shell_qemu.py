#!/usr/bin/python3
"""A demo 9 firmware image under QEMU (tools/qemu-run, -icount). QEMU's
machine has no clock controller, so the start-up switches the low-speed
oscillator on and then waits for its ready flag for ever: the test sees,
in QEMU's log of unimplemented devices (-d unimp), the backup domain opened
(PWR clock, DBP), LSION written and the flag's register (RCC_CSR) read
again and again as the last thing the image does, and nothing printed on
the console before it (the banner comes after the clock).

    shell_qemu.py <tools/qemu-run> <demo9_*.elf>
"""
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from tally import check, finish  # noqa: E402

QEMU_RUN, IMAGE = sys.argv[1:3]
GUARD = 60      # seconds of wall time
POLLS = 10000   # reads of the flag that count as waiting for ever

CSR_READ = "RCC: unimplemented device read  (size 4, offset 0x074)"

with tempfile.TemporaryDirectory() as tmp:
    log = os.path.join(tmp, "unimp.log")
    out = open(os.path.join(tmp, "console"), "w+b")
    qemu = subprocess.Popen([QEMU_RUN, "--test", "--timeout", str(GUARD), IMAGE, "-d", "unimp", "-D", log],
                            stdout=out, stderr=subprocess.DEVNULL, start_new_session=True)
    deadline = time.monotonic() + GUARD
    polls = 0
    while polls < POLLS and time.monotonic() < deadline and qemu.poll() is None:
        time.sleep(0.2)
        if os.path.exists(log):
            with open(log) as f:
                polls = f.read().count(CSR_READ)
    still = qemu.poll() is None
    os.killpg(qemu.pid, 15)
    qemu.wait()
    check(still, "the image is still running")
    with open(log) as f:
        lines = f.read().splitlines()
    lsion = "RCC: unimplemented device write (size 4, offset 0x074, value 0x00000001)"
    at = lines.index(lsion) if lsion in lines else len(lines)
    before, after = lines[:at], lines[at + 1:]
    check(at < len(lines), "LSION written")
    check(polls >= POLLS, "the LSI ready flag read %d times" % polls)
    check("RCC: unimplemented device write (size 4, offset 0x040, value 0x10000000)" in before,
          "the PWR clock is on before")
    check(any(re.fullmatch(r"PWR: unimplemented device write \(size 4, offset 0x000, value 0x0*1[0-9a-f]{2}\)", l)
              for l in before), "backup-domain access (PWR_CR DBP) before")
    others = [l for l in after if l != CSR_READ]
    check(others == [], "after LSION only the flag's reads: %r" % others[:5])
    out.seek(0)
    console = out.read()
    check(console == b"", "nothing printed before the clock is up: %r" % console[:200])
finish()
