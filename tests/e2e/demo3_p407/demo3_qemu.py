#!/usr/bin/python3
"""Demo 3's firmware under QEMU: the console on USART6 (QEMU's sixth serial
port) is this script's pipe.

    demo3_qemu.py IMAGE.elf

Checks the first screen byte for byte up to the prompt, then sets a slice on
the command line and reads it back in the "?" listing. The core runs in
virtual time (-icount), so the image's ticks do not depend on the host; the
wall-clock time-out only guards against a hung run.
"""
import sys

import pexpect
import pexpect.popen_spawn

GUARD = 120

FIRST_SCREEN = (b"\x1b[H\x1b[J"
                b"\r\n     Tovrin Demo\r\n\r\n"
                b"High  00.0s  P2     \r\n"
                b"RR-A  00.0s  P4     \r\n"
                b"RR-B  00.0s  P4     \r\n"
                b"RR-C  00.0s  P4     \r\n"
                b"ST-A  00.0s  P7     \r\n"
                b"ST-B  00.0s  P9     \r\n"
                b"\x1b[15;0HTovrin Demo > ")

LISTING = (b"\r\n\r\n"
           b"HI     -->  RR 100  |  SP 3  |  SR 200  |  SW 500  |  P 2      \r\n"
           b"RRA    -->  RR 250  |  SP 3  |  SR 200  |  SW 500  |  P 4      \r\n"
           b"RRB    -->  RR 600  |  SP 3  |  SR 200  |  SW 500  |  P 4      \r\n"
           b"RRC    -->  RR 800  |  SP 3  |  SR 200  |  SW 500  |  P 4      \r\n"
           b"STRVA  -->  RR 100  |  SP 3  |  SR 500  |  SW 250  |  P 7      \r\n"
           b"STRVB  -->  RR 100  |  SP 3  |  SR 500  |  SW 100  |  P 9      \r\n"
           b"\r\n\x1b[15;15H       ")


def main(image):
    qemu = ["-M", "netduinoplus2", "-nographic", "-monitor", "none", "-kernel", image,
            "-icount", "shift=4"]
    qemu += ["-serial", "null"] * 5 + ["-serial", "stdio"]
    # Pipes, not a pty: the bytes arrive as the image sent them.
    child = pexpect.popen_spawn.PopenSpawn(["qemu-system-arm"] + qemu, timeout=GUARD)
    try:
        child.expect_exact(b"Tovrin Demo > ")
        start = child.before + child.after
        if start != FIRST_SCREEN:
            print("FAIL: first screen\n got %r\nwant %r" % (start, FIRST_SCREEN))
            return 1
        child.send("RRA RR 250\r")
        child.expect_exact(b"\x1b[15;0HTovrin Demo > ")  # the line ran
        child.send("?\r")
        child.expect_exact(LISTING)
        child.expect_exact(b"\x1b[15;0HTovrin Demo > ")
    except (pexpect.TIMEOUT, pexpect.EOF) as e:
        print("FAIL: %s; last output %r" % (type(e).__name__, child.before[-400:]))
        return 1
    finally:
        child.kill(9)
        child.wait()
    print("ok")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: demo3_qemu.py IMAGE.elf")
    sys.exit(main(sys.argv[1]))
