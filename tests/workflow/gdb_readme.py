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

from gdb_qemu import debug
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
    # The README's port is QEMU's default; this run takes a free one.
    commands = [c for c in commands if not c.startswith("target remote")]
    out = debug(qemu_run, elf, commands, False)[0]
    print(out)
    printed = [normal(line) for line in out.splitlines()]
    at = 0
    for line in shown:
        want = normal(line)
        check(want in printed[at:], "the README shows %r, gdb printed no such line after the previous one" % line)
        at = printed.index(want, at) + 1


if __name__ == "__main__":
    main(run, "gdb_readme.py README QEMU_RUN FIRMWARE_DIR")
