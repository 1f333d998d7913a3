"""A web demonstration's host program in a network namespace, with the
board's control socket: shared by the images' end-to-end tests and the web
server's load benchmark (tools/web-bench)."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "net"))

from control import connect_control  # noqa: E402
from net_host import GUARD, Program  # noqa: E402


class Board:
    """The program on the namespace's TAP device tv0, in real time, with its
    control socket in <tmp>; the card image, if any, in the slot."""

    def __init__(self, ns, tmp, program, card):
        path = os.path.join(tmp, "control")
        env = dict(os.environ, TOVRIN_SIM_TAP="tv0", TOVRIN_SIM_CONTROL=path)
        env.pop("TOVRIN_SIM_CLOCK", None)
        self.prog = Program(ns.argv([program]), env)
        self.sock = connect_control(path, GUARD)
        self.sock.settimeout(GUARD)
        self.ctl = self.sock.makefile("rw")
        if card:
            self.cmd("card insert " + card)

    def cmd(self, line):
        self.ctl.write(line + "\n")
        self.ctl.flush()
        return self.ctl.readline().strip()

    def leds(self):
        """States and the ticks of their last change."""
        words = self.cmd("leds").split()
        return words[1], [int(t) for t in words[2:6]]

    def stop(self):
        self.sock.close()
        self.prog.stop()
