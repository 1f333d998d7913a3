"""A host program on the simulated board, for end-to-end tests: started in
virtual time with its console in a file, driven through the board's control
socket (protocol in sim/SimBoard.h)."""
import os
import subprocess
import tempfile

from control import connect_control

# Seconds of wall time any one reply may take: a guard against a hung
# program only. The bit-banged LCD of a P407 program's start-up, a few
# seconds alone, took 50 s with the suite run twice at once on a busy host.
GUARD = 180


class SimBoard:
    def __init__(self, program, **env):
        self.dir = tempfile.TemporaryDirectory()
        self.out_path = os.path.join(self.dir.name, "console")
        sock_path = os.path.join(self.dir.name, "control")
        env = dict(os.environ, TOVRIN_SIM_CLOCK="virtual", TOVRIN_SIM_CONTROL=sock_path, **env)
        self.out = open(self.out_path, "wb")
        self.proc = subprocess.Popen([program], stdout=self.out, stdin=subprocess.DEVNULL, env=env)
        self.sock = connect_control(sock_path, GUARD)
        self.sock.settimeout(GUARD)
        self.ctl = self.sock.makefile("rw")

    def cmd(self, line):
        self.ctl.write(line + "\n")
        self.ctl.flush()
        reply = self.ctl.readline().strip()
        if not reply or reply.startswith("error"):
            raise RuntimeError(f"{line}: {reply or 'no reply'}")
        return reply

    def at(self, tick, action):
        self.cmd(f"at {tick} {action}")

    def until(self, tick):
        return int(self.cmd(f"until {tick}").split()[1])

    def console(self):
        with open(self.out_path, "rb") as f:
            return f.read()

    def close(self):
        self.proc.kill()
        self.proc.wait()
        self.out.close()
        self.dir.cleanup()
