#!/usr/bin/python3
"""tools/bench --footprint-only on the firmware build: the footprint table
and its summary print for every configuration, their sums agree, and the
objects measured are the ones each benchmark image links, as its link map
lists them (the kernel of that image's configuration, the port).

    bench_footprint.py BENCH BUILD_DIR
"""
import os
import re
import subprocess

from workflow_check import check, main

CONFIGS = ["A", "B", "C"]  # A is the CMSIS-RTOS configuration




def run(bench, build):
    r = subprocess.run([bench, "--footprint-only", "--build-dir", build], capture_output=True, text=True,
                       timeout=300)
    print(r.stdout + r.stderr)
    check(r.returncode == 0, "status %d" % r.returncode)
    check("Instructions per operation" not in r.stdout, "the instruction table printed: QEMU ran")

    # (configuration, part): (text, data, bss)
    rows = {}
    for line in r.stdout.splitlines():
        m = re.match(r"^([ABC]) \(.*?\)\s+(.+?)\s+(\d+)\s+(\d+)\s+(\d+)$", line)
        if m:
            rows[(m[1], m[2].split(" (")[0])] = tuple(int(m[i]) for i in (3, 4, 5))
    for c in CONFIGS:
        kernel, port, total = rows.get((c, "kernel")), rows.get((c, "port")), rows.get((c, "kernel + port"))
        check(kernel and port and total, "configuration %s: rows %s" % (c, sorted(rows)))
        check(total == tuple(k + p for k, p in zip(kernel, port)), "%s: kernel + port %s" % (c, total))
        # The port holds the 1 KiB vector table.
        check(kernel[0] > 0 and port[0] >= 1024, "%s: text %d, %d" % (c, kernel[0], port[0]))
        check(((c, "CMSIS-RTOS layer") in rows) == (c == "A"), "%s: CMSIS-RTOS row" % c)

    summary = {}
    for label in ("flash (text + data)", "static RAM (data + bss)", "static RAM without stacks and object pools"):
        m = re.search(r"^%s\s+(\d+)\s+(\d+)\s+(\d+)$" % re.escape(label), r.stdout, re.M)
        check(m, "no summary row %r" % label)
        summary[label] = dict(zip(CONFIGS, (int(v) for v in m.groups())))
    for c in CONFIGS:
        text, data, bss = rows[(c, "kernel + port")]
        check(summary["flash (text + data)"][c] == text + data, "%s: flash" % c)
        # The image's main stack on top of the objects' RAM; stacks and pools off that.
        ram = summary["static RAM (data + bss)"][c]
        check(ram > data + bss and 0 < summary["static RAM without stacks and object pools"][c] < data + bss,
              "%s: static RAM %s" % (c, [s[c] for s in summary.values()]))

    # What was measured is what each image links.
    listed = {}
    with open(os.path.join(build, "bench", "footprint.txt")) as f:
        for line in f:
            c, part, paths = line.rstrip("\n").split(" ", 2)
            listed.setdefault(c, {})[part] = [os.path.normpath(p) for p in paths.split(";") if p]
    for c in CONFIGS:
        image = listed[c.lower()]["image"][0]
        with open(image[: -len(".elf")] + ".map") as f:
            loaded = {os.path.normpath(os.path.join(build, l[5:].strip())) for l in f if l.startswith("LOAD ")}
        objects = listed[c.lower()]["kernel"] + listed[c.lower()]["port"]
        check(set(objects) <= loaded, "%s: not linked into %s: %s" % (c, image, sorted(set(objects) - loaded)))
        kernels = [o for o in loaded if os.path.basename(o).startswith("Tovrin.cpp.")]
        check(len(kernels) == 1 and kernels[0] in objects, "%s: the image's kernel %s is not measured" % (c, kernels))
        check(any(os.path.basename(o).startswith("cmsis_os.") for o in objects) == (c == "A"),
              "%s: CMSIS-RTOS layer listed" % c)


if __name__ == "__main__":
    main(run, "bench_footprint.py BENCH BUILD_DIR")
