#!/usr/bin/python3
"""The README's debugging session under QEMU, as it stands there: its gdb
commands run in batch mode against `tools/qemu-run --gdb` on the image it
names, and every source line the README shows gdb printing (the stop at
main and each line after next and step) must be the line gdb prints, so
that a change of the source cannot leave the README's session wrong.

    gdb_readme.py README QEMU_RUN FIRMWARE_DIR

The session's last continue is left out (the demo runs for ever); QEMU is
ended after gdb. Wall-clock time-outs only guard against a hung session.
"""
import os
import re
import signal
import subprocess
import time

from gdb_qemu import GUARD, free_port, listening
from workflow_check import check, main


def session(readme):
    """(image, [gdb commands], [shown source lines]) of the README's session."""
    with open(readme) as f:
        text = f.read()
    block = re.search(r"^\$ gdb-multiarch (\S+)\n(.*?)^```", text, re.M | re.S)
    check(block, "no gdb-multiarch session in the README")
    commands, shown = [], []
    for line in block[2].splitlines():
        if line.startswith("(gdb) "):
            commands.append(line[len("(gdb) "):])
        elif re.match(r"^\d+\s", line) or line.startswith("Breakpoint "):
            shown.append(line)
    return block[1], commands, shown


def normal(line):
    """A source line as gdb prints it, or the stop at a breakpoint by file and
    line (gdb prints the source's full path, which depends on the checkout)."""
    stop = re.match(r"^(Breakpoint \d+, \S+ \(\) at ).*?([^/ ]+/[^/ ]+:\d+)$", line)
    if stop:
        return stop[1] + stop[2]
    return " ".join(line.split())


def run(readme, qemu_run, firmware):
    image, commands, shown = session(readme)
    check(image.startswith("build/firmware/"), "the session's image %s is not a firmware image" % image)
    check(shown, "the README's session shows no source lines")
    elf = os.path.join(firmware, image[len("build/firmware/"):])
    if commands and commands[-1] == "continue":
        commands = commands[:-1]
    port = free_port()
    qemu = subprocess.Popen([qemu_run, "--gdb", str(port), elf], stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        deadline = time.monotonic() + GUARD
        while not listening(port):
            check(qemu.poll() is None, "QEMU ended before its stub listened")
            check(time.monotonic() < deadline, "QEMU's stub never listened")
            time.sleep(0.05)
        args = ["gdb-multiarch", "-q", "-nx", "-batch", elf, "-ex", "set confirm off",
                "-ex", "target remote localhost:%d" % port]
        for c in commands:
            if c.startswith("target remote"):
                continue  # the README's port is QEMU's default; this run took a free one
            args += ["-ex", c]
        gdb = subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             text=True, timeout=GUARD)
    finally:
        os.killpg(qemu.pid, signal.SIGKILL)
        qemu.wait()
    out = gdb.stdout
    print(out)
    printed = [normal(line) for line in out.splitlines()]
    at = 0
    for line in shown:
        want = normal(line)
        check(want in printed[at:], "the README shows %r, gdb printed no such line after the previous one" % line)
        at = printed.index(want, at) + 1


if __name__ == "__main__":
    main(run, "gdb_readme.py README QEMU_RUN FIRMWARE_DIR")
