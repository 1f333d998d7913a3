#!/usr/bin/python3
"""A debugging session as the README shows it: gdb-multiarch in batch mode
against `tools/qemu-run --gdb` on a test image.

    gdb_qemu.py QEMU_RUN IMAGE.elf

QEMU starts halted; gdb stops at main (the stack pointer lies in the main
stack, the kernel mutex is not made yet), then at the first task creation
once the kernel mutex is ready (the running task is "A&E"), and lets the
image run to its end; QEMU then exits with the image's own status. Each run takes a free
port, so that runs in parallel do not meet. Wall-clock time-outs only guard
against a hung session.
"""
import os
import re
import signal
import socket
import subprocess
import time

from workflow_check import check, main

GUARD = 60




def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    """Whether something listens on the port, seen without connecting (the
    stub serves one debugger: a probe would take its place)."""
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            local, state = row.split()[1], row.split()[3]
            if state == "0A" and int(local.rsplit(":", 1)[1], 16) == port:
                return True
    return False


GDB_COMMANDS = [
    "break main",
    "continue",
    "info registers pc sp",
    "print $sp > (unsigned)&__stack_base && $sp <= (unsigned)&__initial_sp",
    "print G_OSmtxOK",
    "break TSKcreate if G_OSmtxOK",  # the kernel's start creates tasks too
    "continue",
    "print G_OStaskNow->TaskName",
    "print G_OSmtxOK",
    "delete",
    "continue",
]


def debug(qemu_run, image, commands, to_end):
    """gdb-multiarch in batch mode running the commands against QEMU's stub
    (on a free port) with the image halted at reset. to_end: QEMU runs the
    image as a test to its end after gdb, and its status and console come
    back; else QEMU is ended after gdb. Returns (gdb's output, QEMU's status,
    QEMU's console)."""
    port = free_port()
    test = ["--test", "--timeout", str(GUARD)] if to_end else []
    # A session of its own, so that QEMU goes with the script if the test stops.
    qemu = subprocess.Popen([qemu_run] + test + ["--gdb", str(port), image], stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE if to_end else subprocess.DEVNULL, stderr=subprocess.STDOUT,
                            text=True, start_new_session=True)
    status = None
    try:
        deadline = time.monotonic() + GUARD
        while not listening(port):
            check(qemu.poll() is None, "QEMU ended before its stub listened")
            check(time.monotonic() < deadline, "QEMU's stub never listened")
            time.sleep(0.05)
        args = ["gdb-multiarch", "-q", "-nx", "-batch", image, "-ex", "set confirm off",
                "-ex", "target remote localhost:%d" % port]
        for c in commands:
            args += ["-ex", c]
        gdb = subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             text=True, timeout=GUARD)
        if to_end:
            status = qemu.wait(timeout=GUARD)
    finally:
        if qemu.poll() is None:
            os.killpg(qemu.pid, signal.SIGKILL)
            qemu.wait()
    return gdb.stdout, status, qemu.stdout.read() if to_end else ""


def run(qemu_run, image):
    out, status, console = debug(qemu_run, image, GDB_COMMANDS, True)
    print(out)
    check(re.search(r"Breakpoint 1, main \(\)", out), "no stop at main")
    check(re.search(r"^pc\s+0x[0-9a-f]+\s+0x[0-9a-f]+ <main(\(\))?(\+\d+)?>", out, re.M), "pc not in main")
    check(re.search(r"^sp\s+0x2[0-9a-f]{7}\s", out, re.M), "sp not in RAM")
    check(re.search(r"Breakpoint 2, TSKcreate \(", out), "no stop at TSKcreate")
    values = re.findall(r"^\$\d+ = (.*)$", out, re.M)
    check(len(values) == 4 and values[0] == "true" and values[1] == "0" and values[2].endswith(' "A&E"')
          and values[3] == "1", "values read: %s" % values)
    check("exited normally" in out, "gdb did not see the image end")
    check(status == 0 and " 0 failed" in console, "image status %d, console:\n%s" % (status, console))


if __name__ == "__main__":
    main(run, "gdb_qemu.py QEMU_RUN IMAGE.elf")
