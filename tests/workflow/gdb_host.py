#!/usr/bin/python3
"""The README's gdb command for a host program, in batch mode: with the
README's own -ex options the program runs under gdb through the simulated
interrupts to its 50th tick, where a breakpoint stops it. It runs on the
real-time clock, as by hand, whose ticks reach it as SIGUSR1 (the virtual
clock raises them on the kernel thread); nothing is timed, the time-out is
only a guard.

    gdb_host.py README PROGRAM
"""
import re
import shlex
import subprocess

from workflow_check import check, main


def run(readme, program):
    with open(readme) as f:
        command = re.search(r"^gdb ((?:.* )?)build/host/projects/\S+$", f.read(), re.M)
    check(command, "no gdb command for a host program in the README")
    args = ["gdb", "-nx", "-batch"] + shlex.split(command[1]) + [
        "-ex", "break TIMtick if G_OStimCnt == 50", "-ex", "run", "-ex", "print G_OStimCnt", "-ex", "kill", program]
    r = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
    out = r.stdout + r.stderr
    print(out[-2000:])
    check(re.search(r"hit Breakpoint 1, TIMtick", out) and re.search(r"^\$1 = 50$", out, re.M),
          "the program did not reach its 50th tick under gdb")


if __name__ == "__main__":
    main(run, "gdb_host.py README PROGRAM")
