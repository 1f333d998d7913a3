#!/usr/bin/python3
"""The host programs' terminal: raw while they run, as it was whenever they
stop or end. The test sets up what a shell with job control does: a session
of its own on a new pty, the program in a process group of its own in the
foreground (a process group whose parent is outside its session would be
orphaned, and the terminal's stop signals would be dropped). The keys go in
at the pty's other end, so the line discipline sends the signals as it does
for a user.

    sim_terminal.py PROGRAM

Stopped by Ctrl-Z, the terminal is as it was before the program; continued,
raw again; quit by Ctrl-\\, as it was. Ended by a sent signal (SIGTERM), the
same. Wall-clock time-outs only guard against a hung program.
"""
import fcntl
import os
import resource
import signal
import subprocess
import sys
import termios
import threading
import time

GUARD = 30  # seconds of wall time before a wait counts as hung


class Fail(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Fail(what)


def wait_for(pred, what):
    deadline = time.monotonic() + GUARD
    while not pred():
        check(time.monotonic() < deadline, "never: " + what)
        time.sleep(0.01)


def is_raw(attrs):
    return not attrs[3] & (termios.ECHO | termios.ICANON)


def drain(fd):
    """Read what the program prints, so that it never waits on a full pty."""
    try:
        while os.read(fd, 65536):
            pass
    except OSError:
        pass


def start(program, tty):
    def child():
        os.setpgid(0, 0)
        signal.signal(signal.SIGTTOU, signal.SIG_IGN)  # a background group taking the terminal
        os.tcsetpgrp(0, os.getpgrp())
        signal.signal(signal.SIGTTOU, signal.SIG_DFL)
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))  # Ctrl-\ dumps no core here

    return subprocess.Popen([program], stdin=tty, stdout=tty, stderr=tty, preexec_fn=child, close_fds=True)


def waitpid(pid, flags):
    deadline = time.monotonic() + GUARD
    while True:
        done, status = os.waitpid(pid, flags | os.WNOHANG)
        if done:
            return status
        check(time.monotonic() < deadline, "program did not change state (%#x)" % flags)
        time.sleep(0.01)


def run(program):
    master, tty = os.openpty()
    fcntl.ioctl(tty, termios.TIOCSCTTY, 0)
    original = termios.tcgetattr(tty)
    threading.Thread(target=drain, args=(master,), daemon=True).start()

    def attrs():
        return termios.tcgetattr(tty)

    # Stop, continue, quit.
    proc = start(program, tty)
    wait_for(lambda: is_raw(attrs()), "raw terminal at start")
    os.write(master, b"\x1a")  # Ctrl-Z
    status = waitpid(proc.pid, os.WUNTRACED)
    check(os.WIFSTOPPED(status) and os.WSTOPSIG(status) == signal.SIGTSTP, "not stopped by Ctrl-Z: %#x" % status)
    check(attrs() == original, "terminal not restored while stopped")
    os.kill(proc.pid, signal.SIGCONT)
    waitpid(proc.pid, os.WCONTINUED)
    wait_for(lambda: is_raw(attrs()), "raw terminal after continuing")
    os.write(master, b"\x1c")  # Ctrl-\
    status = waitpid(proc.pid, 0)
    check(os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal.SIGQUIT, "not quit by Ctrl-\\: %#x" % status)
    check(attrs() == original, "terminal not restored after Ctrl-\\")

    # A signal sent from outside.
    proc = start(program, tty)
    wait_for(lambda: is_raw(attrs()), "raw terminal at start")
    os.kill(proc.pid, signal.SIGTERM)
    status = waitpid(proc.pid, 0)
    check(os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal.SIGTERM, "not ended by SIGTERM: %#x" % status)
    check(attrs() == original, "terminal not restored after SIGTERM")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: sim_terminal.py PROGRAM")
    # The test itself leads the session; a forked child is never a process
    # group leader, so it may start one.
    pid = os.fork()
    if pid == 0:
        os.setsid()
        try:
            run(sys.argv[1])
        except Fail as e:
            print("FAIL:", e, flush=True)
            os._exit(1)
        print("ok", flush=True)
        os._exit(0)
    _, status = os.waitpid(pid, 0)
    sys.exit(os.waitstatus_to_exitcode(status))
