#!/usr/bin/python3
"""The web programs' network bring-up on the host (net_start.cpp), end to end.

Cases:
  ping <program>      static address, in a network namespace of its own with
                      the program's TAP device: ping answers every ICMP
                      payload size from 0 to 1472 bytes (frames of 42 to
                      1514 bytes) and a few over 1472 (the request and the
                      reply in fragments) with the data sent and a good
                      checksum; then a flood of 2000 echoes (4 in flight),
                      every one answered. Real time (the peer is the host's
                      kernel).
  dhcp <program>      dnsmasq in the namespace with a fixed entry for the
                      board's MAC address: the lease is taken and printed.
                      Real time.
  fallback <program>  no DHCP server (no TAP at all): after lwIP's DHCP
                      client has made 11 attempts, the default address.
                      Virtual time.
  nocable <program>   started without a cable ("link down" before the
                      first tick): the board's failure messages, nothing
                      after them. Virtual time.
  noclock <program>   the same without the PHY's reference clock
                      ("refclock off"), which holds the MAC in its reset.
The console is checked whole, exactly. The namespace cases need root (they
are skipped, status 77, without it); the namespace is named after this
process and removed at the end whatever happens; no traffic leaves it.

Usage: net_host.py <case> <program> <board: p407|disc>
       net_host.py pinger <address> [<payload size>...]   (inside a namespace)
"""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from control import connect_control  # noqa: E402

GUARD = 50  # seconds of wall time a case may take at most
SKIP = 77
DEFAULTS = ("\n\nDefault settings:\nIP address : 192.168.1.10\n"
            "Net Mask   : 255.255.255.0\nGateway    : 192.168.1.1\n")
WAITING = r"(?:Waiting for DHCP server\r| {23}\r)+"
READY = "The Ethernet interface is ready\nnet ready\n"
BOARD_IP = "192.168.1.10"
LEASE_IP = "192.168.1.77"
PEER_IP = "192.168.1.1"
MAC = "02:00:00:00:00:00"


class Program:
    """The program with its console (stdout) and log (stderr) collected."""

    def __init__(self, argv, env):
        self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env, start_new_session=True)
        self.out = b""
        self.err = b""
        self.lock = threading.Lock()
        threading.Thread(target=self._pump, args=(self.proc.stdout, "out"), daemon=True).start()
        threading.Thread(target=self._pump, args=(self.proc.stderr, "err"), daemon=True).start()

    def _pump(self, stream, name):
        while True:
            data = stream.read1(4096)
            if not data:
                return
            with self.lock:
                setattr(self, name, getattr(self, name) + data)

    def console(self):
        with self.lock:
            return self.out.decode(errors="replace").replace("\r\n", "\n")

    def log(self):
        with self.lock:
            return self.err.decode(errors="replace")

    def wait_for(self, text, deadline, where="console"):
        while time.monotonic() < deadline:
            if text in (self.console() if where == "console" else self.log()):
                return True
            if self.proc.poll() is not None:
                return False
            time.sleep(0.05)
        return False

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
        self.proc.wait()


class Namespace:
    """A network namespace with a TAP device tv0 at 192.168.1.1/24."""

    def __init__(self):
        self.name = "tovrin-net-%d" % os.getpid()
        self.made = False

    def __enter__(self):
        subprocess.run(["ip", "netns", "add", self.name], check=True)
        self.made = True
        for cmd in (["ip", "link", "set", "lo", "up"],
                    ["ip", "tuntap", "add", "dev", "tv0", "mode", "tap"],
                    ["ip", "addr", "add", PEER_IP + "/24", "dev", "tv0"],
                    ["ip", "link", "set", "tv0", "up"]):
            self.run(cmd, check=True)
        return self

    def __exit__(self, *exc):
        if self.made:
            subprocess.run(["ip", "netns", "del", self.name])

    def argv(self, argv):
        return ["ip", "netns", "exec", self.name] + argv

    def run(self, argv, **kw):
        return subprocess.run(self.argv(argv), capture_output=True, timeout=GUARD, **kw)


def can_make_namespace():
    if os.geteuid() != 0 or shutil.which("ip") is None or not os.path.exists("/dev/net/tun"):
        return False
    probe = "tovrin-probe-%d" % os.getpid()
    if subprocess.run(["ip", "netns", "add", probe], capture_output=True).returncode != 0:
        return False
    subprocess.run(["ip", "netns", "del", probe], capture_output=True)
    return True


def expect_console(failures, got, pattern):
    if not re.fullmatch(pattern, got, re.S):
        failures.append("console:\n%r\nexpected to match:\n%r" % (got, pattern))


def case_ping(program, board, failures):
    with Namespace() as ns:
        env = dict(os.environ, TOVRIN_SIM_TAP="tv0", TOVRIN_NET_STATIC="1")
        env.pop("TOVRIN_SIM_CLOCK", None)
        prog = Program(ns.argv([program]), env)
        deadline = time.monotonic() + GUARD
        try:
            if not prog.wait_for("net ready", deadline):
                failures.append("no 'net ready'")
                return
            pinger = ns.run(["/usr/bin/python3", os.path.abspath(__file__), "pinger", BOARD_IP])
            print(pinger.stdout.decode(errors="replace"), end="")
            if pinger.returncode != 0:
                failures.append("ping:\n" + pinger.stdout.decode(errors="replace")[-2000:])
            if prog.proc.poll() is not None:
                failures.append("the program stopped (status %d):\n%s" % (prog.proc.returncode, prog.log()))
        finally:
            prog.stop()
        expect_console(failures, prog.console(),
                       re.escape(DEFAULTS + "Static IP address : %s\n" % BOARD_IP + READY))


def case_dhcp(program, board, failures):
    with Namespace() as ns, tempfile.TemporaryDirectory() as tmp:
        leases = os.path.join(tmp, "leases")
        dnsmasq = subprocess.Popen(ns.argv([
            "dnsmasq", "--no-daemon", "--conf-file=/dev/null", "--interface=tv0", "--bind-interfaces",
            "--port=0", "--no-ping", "--dhcp-leasefile=" + leases, "--pid-file=" + os.path.join(tmp, "pid"),
            "--dhcp-range=192.168.1.50,192.168.1.99,255.255.255.0,1h",
            "--dhcp-host=%s,%s" % (MAC, LEASE_IP)]),
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)
        env = dict(os.environ, TOVRIN_SIM_TAP="tv0")
        env.pop("TOVRIN_SIM_CLOCK", None)
        prog = Program(ns.argv([program]), env)
        try:
            if not prog.wait_for("net ready", time.monotonic() + GUARD):
                failures.append("no 'net ready'")
            elif ns.run(["ping", "-n", "-q", "-c", "1", "-W", "2", LEASE_IP]).returncode != 0:
                failures.append("the leased address does not answer ping")
        finally:
            prog.stop()
            os.killpg(dnsmasq.pid, signal.SIGKILL)
            dnsmasq.wait()
        expect_console(failures, prog.console(),
                       re.escape(DEFAULTS) + WAITING +
                       re.escape("Dynamic IP address : %s\n" % LEASE_IP + READY))


def case_fallback(program, board, failures):
    env = dict(os.environ, TOVRIN_SIM_CLOCK="virtual")
    env.pop("TOVRIN_SIM_TAP", None)
    prog = Program([program], env)
    try:
        if not prog.wait_for("net ready", time.monotonic() + GUARD):
            failures.append("no 'net ready'")
    finally:
        prog.stop()
    expect_console(failures, prog.console(),
                   re.escape(DEFAULTS) + WAITING +
                   re.escape("DHCP timeout, fallback to static address : %s\n" % BOARD_IP + READY))


def case_nocable(program, board, failures, fault="link down"):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "control")
        env = dict(os.environ, TOVRIN_SIM_CLOCK="virtual", TOVRIN_SIM_CONTROL=path)
        env.pop("TOVRIN_SIM_TAP", None)
        prog = Program([program], env)
        try:
            sock = connect_control(path, GUARD)
            ctl = sock.makefile("rw")
            ctl.write(fault + "\n")
            ctl.flush()
            if ctl.readline().strip() != "ok":
                failures.append(fault + " refused")
            ctl.write("until 2000000000\n")  # runs free from here; no reply comes
            ctl.flush()
            deadline = time.monotonic() + GUARD
            if board == "p407":
                if not prog.wait_for("Ethernet Init failed\n", deadline):
                    failures.append("no 'Ethernet Init failed'")
            else:
                if not prog.wait_for("      failed      ", deadline, "log"):
                    failures.append("no failure on the LCD")
            time.sleep(0.5)  # nothing may follow
            sock.close()
        finally:
            prog.stop()
    if board == "p407":
        expect_console(failures, prog.console(), re.escape(DEFAULTS + "Ethernet Init failed\n"))
    else:
        expect_console(failures, prog.console(), re.escape(DEFAULTS))
        lcd = [l for l in prog.log().splitlines() if l.startswith("LCD line")]
        want = ["LCD line 120 colour 0xF800:    Ethernet Init   ",
                "LCD line 144 colour 0xF800:       failed      "]
        if lcd != want:
            failures.append("LCD lines %r, expected %r" % (lcd, want))


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(int.from_bytes(data[i:i + 2], "big") for i in range(0, len(data), 2))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def echo_request(ident, seq, size):
    payload = bytes((seq + i) & 0xFF for i in range(size))
    head = bytes([8, 0, 0, 0]) + ident.to_bytes(2, "big") + seq.to_bytes(2, "big")
    sum_ = checksum(head + payload)
    return head[:2] + sum_.to_bytes(2, "big") + head[4:] + payload, payload


class Pinger:
    """ICMP echo over a raw socket (inside the namespace, as root)."""

    def __init__(self, target):
        self.target = target
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
        self.ident = os.getpid() & 0xFFFF
        self.waiting = {}  # seq -> payload expected back
        self.bad = []

    def send(self, seq, size):
        packet, payload = echo_request(self.ident, seq, size)
        self.waiting[seq] = payload
        self.sock.sendto(packet, (self.target, 0))

    def collect(self, until_left, timeout):
        """Takes replies until at most until_left are outstanding."""
        deadline = time.monotonic() + timeout
        while len(self.waiting) > until_left:
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            self.sock.settimeout(left)
            try:
                data, (src, _) = self.sock.recvfrom(4096)
            except socket.timeout:
                return False
            icmp = data[(data[0] & 0x0F) * 4:]
            if src != self.target or icmp[0] != 0 or int.from_bytes(icmp[4:6], "big") != self.ident:
                continue
            seq = int.from_bytes(icmp[6:8], "big")
            expected = self.waiting.pop(seq, None)
            if expected is not None and icmp[8:] != expected:
                self.bad.append("seq %d: reply differs" % seq)
            elif expected is not None and checksum(icmp) != 0:
                self.bad.append("seq %d: bad checksum 0x%04x" % (seq, int.from_bytes(icmp[2:4], "big")))
        return True


# Payload sizes whose request and reply go in two IPv4 fragments: the
# smallest, one between, and two full fragments.
FRAGMENTED = (1473, 2000, 2952)


def run_pinger(target, sizes):
    """Each payload size of sizes answered with the data sent and a good
    checksum. Without sizes: every size from 0 to 1472 bytes (frames of 42
    to 1514) and the FRAGMENTED ones, then 2000 echoes of 1000 bytes with 4
    in flight, every one answered."""
    p = Pinger(target)
    failures = []
    for size in sizes or list(range(0, 1473)) + list(FRAGMENTED):
        for _ in range(3):  # a reply the host's load delays past the guard is asked again
            p.send(size, size)
            if p.collect(0, 2):
                break
            p.waiting.clear()
        else:
            failures.append("size %d: no reply" % size)
    if not sizes:
        sent = 0
        for seq in range(2000):
            p.send(0x8000 + seq, 1000)
            sent += 1
            if not p.collect(3, 10):
                break
        p.collect(0, 10)
        answered = sent - len(p.waiting)
        print("flood: %d sent, %d answered" % (sent, answered))
        if answered != 2000:
            failures.append("flood: %d of 2000 answered" % answered)
    failures += p.bad[:10] + (["... %d bad replies in all" % len(p.bad)] if len(p.bad) > 10 else [])
    for f in failures:
        print(f)
    return 1 if failures else 0


CASES = {"ping": (case_ping, True), "dhcp": (case_dhcp, True),
         "fallback": (case_fallback, False), "nocable": (case_nocable, False),
         "noclock": (lambda *args: case_nocable(*args, fault="refclock off"), False)}


def main():
    if sys.argv[1] == "pinger":
        return run_pinger(sys.argv[2], [int(size) for size in sys.argv[3:]])
    case, program, board = sys.argv[1], sys.argv[2], sys.argv[3]
    run, needs_root = CASES[case]
    if needs_root and not can_make_namespace():
        print("SKIP: this case needs root and network namespaces (ip netns add, /dev/net/tun)")
        return SKIP
    failures = []
    run(program, board, failures)
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
