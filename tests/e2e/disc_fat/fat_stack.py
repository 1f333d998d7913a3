#!/usr/bin/python3
"""The Discovery's storage stack against real FAT tools, on the host.

mkfs.fat makes a FAT16 image and mtools puts a greeting on it; the test
program (fat_stack.cpp) sets the real-time clock and mounts it through the FAT library, the native hooks,
the Discovery disk I/O layer, the SDIO driver and the simulated card, in
virtual time, reads the greeting and writes a directory, a 70000-byte file
and a long-named file. Then fsck.fat -n must find the volume clean, and
mtools must read the files back as written, with the clock's time stamp.

Usage: fat_stack.py <program>
"""
import os
import re
import subprocess
import sys
import tempfile


def pattern(n):
    return bytes((i * 31 + 7) & 0xFF for i in range(n))


def run(args, **kw):
    return subprocess.run(args, capture_output=True, timeout=60, **kw)


def main():
    program = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        image = os.path.join(tmp, "card.img")
        greeting = os.path.join(tmp, "hello.txt")
        with open(greeting, "w") as f:
            f.write("Hello from mtools\n")
        run(["/sbin/mkfs.fat", "-C", "-F", "16", "-n", "TOVRIN", image, "32768"]).check_returncode()
        run(["mcopy", "-i", image, greeting, "::HELLO.TXT"]).check_returncode()

        env = dict(os.environ, TOVRIN_SIM_CLOCK="virtual", TOVRIN_SIM_SDCARD=image)
        out = run([program], env=env, stdin=subprocess.DEVNULL)
        text = out.stdout.decode(errors="replace")
        print(text, end="")
        print(out.stderr.decode(errors="replace"), end="", file=sys.stderr)
        if out.returncode != 0 or "done" not in text:
            failures.append("the program's steps (status %d)" % out.returncode)

        fsck = run(["/sbin/fsck.fat", "-n", image])
        print(fsck.stdout.decode(errors="replace"), end="")
        if fsck.returncode != 0:
            failures.append("fsck.fat -n: status %d" % fsck.returncode)

        big = run(["mtype", "-i", image, "::LOGS/BIG.BIN"]).stdout
        if big != pattern(70000):
            failures.append("mtype LOGS/BIG.BIN: %d bytes, not the pattern" % len(big))
        long_name = run(["mtype", "-i", image, "::Long file name.txt"]).stdout
        if long_name != b"written through SDIO\n":
            failures.append("mtype 'Long file name.txt': %r" % long_name)
        listing = run(["mdir", "-i", image, "::"]).stdout.decode(errors="replace")
        print(listing, end="")
        if not re.search(r"LONGFI~1 TXT +21 2014-03-15 +10:2[01] +Long file name.txt", listing):
            failures.append("mdir: the long-named file with its size and time stamp")
        if not re.search(r"LOGS +<DIR> +2014-03-15 +10:2[01]", listing):
            failures.append("mdir: the directory LOGS with its time stamp")

    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
