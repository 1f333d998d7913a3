#!/usr/bin/python3
"""tools/fat-bench --quick on the host build: one small case runs, and the
table it prints has the README's columns. No throughput is judged; a file
moves at least two sectors per KiB either way.

    fat_bench.py FAT_BENCH BUILD_DIR README
"""
import re
import subprocess

from workflow_check import check, main




def cells(line):
    return [c.strip() for c in line.strip().strip("|").split("|")]


def run(tool, build, readme):
    r = subprocess.run([tool, "--build-dir", build, "--quick"], capture_output=True, text=True, timeout=120)
    print(r.stdout + r.stderr)
    check(r.returncode == 0, "status %d" % r.returncode)
    lines = [l for l in r.stdout.splitlines() if l.startswith("|")]
    check(len(lines) == 3, "one table of one row: %s" % lines)
    head, row = cells(lines[0]), cells(lines[2])
    check(len(row) == len(head), "row %s under %s" % (row, head))
    sectors = [float(v) for h, v in zip(head, row) if h == "sectors/KiB"]
    check(len(sectors) == 2 and min(sectors) >= 2.0, "sectors/KiB %s" % sectors)

    with open(readme) as f:
        text = f.read()
    section = text[text.index("tools/fat-bench\n"):]
    shown = re.search(r"^ *(\|.*\|)$", section, re.M)
    check(shown and cells(shown[1]) == head, "README's columns %s, the tool's %s" % (shown and cells(shown[1]), head))


if __name__ == "__main__":
    main(run, "fat_bench.py FAT_BENCH BUILD_DIR README")
