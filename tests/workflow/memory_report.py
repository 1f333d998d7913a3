#!/usr/bin/python3
"""The memory report: its figures for one image against arm-none-eabi-size
and the image's symbols, the build's report covering every image the
build links, and --help explaining each RAM column (the report sends its
readers there).

    memory_report.py MEMORY_REPORT IMAGE.elf BUILD_DIR
"""
import os
import re
import subprocess

from workflow_check import check, main




def rows(text):
    """{image: [figures]} of a report; percentages as text."""
    lines = text.splitlines()
    head = next(i for i, l in enumerate(lines) if l.startswith("image "))
    out = {}
    for line in lines[head + 1 :]:
        words = line.split()
        out[words[0]] = [w if w.endswith("%") else int(w) for w in words[1:]]
    return out


def run(tool, image, build):
    report = subprocess.run([tool, "--root", os.path.dirname(image), image], capture_output=True, text=True, check=True)
    help_text = subprocess.run([tool, "--help"], capture_output=True, text=True, check=True).stdout
    head = next(l for l in report.stdout.splitlines() if l.startswith("image "))
    for column in head.split("of 128 KiB")[1].split():
        check(re.search(r"^ +(\w+, )*%s\b" % column, help_text, re.M), "--help does not explain %s" % column)
    flash, flash_pct, ram, ram_pct, data, bss, pools, heap, main, irq, other = rows(report.stdout)[os.path.basename(image)]

    berkeley = subprocess.run(["arm-none-eabi-size", image], capture_output=True, text=True, check=True).stdout
    text_, data_, bss_ = (int(w) for w in berkeley.splitlines()[1].split()[:3])
    sysv = subprocess.run(["arm-none-eabi-size", "-A", image], capture_output=True, text=True, check=True).stdout
    sections = {}  # name: (size, address)
    for line in sysv.splitlines():
        words = line.split()
        if len(words) == 3 and words[1].isdigit():
            sections[words[0]] = (int(words[1]), int(words[2]))
    in_ram = {n: size for n, (size, addr) in sections.items() if 0x20000000 <= addr < 0x20020000}

    check(flash == text_ + data_, "flash %d, size's text + data %d" % (flash, text_ + data_))
    check(ram == sum(in_ram.values()), "RAM %d, sections at RAM addresses %s" % (ram, in_ram))
    check(data_ + bss_ - ram == sum(size for n, (size, addr) in sections.items() if addr >= 0x08000000
                                    and addr < 0x20000000 and n in (".init_array", ".fini_array", ".preinit_array")),
          "size's data + bss less RAM is not the constructor tables")
    check(data == in_ram[".data"] and bss + pools == in_ram[".bss"] and heap == in_ram[".heap"]
          and main + irq + other == in_ram[".osnoinit"], "split against the sections %s" % in_ram)
    check(flash_pct == "%.1f%%" % (100.0 * flash / 1048576) and ram_pct == "%.1f%%" % (100.0 * ram / 131072),
          "percentages %s %s" % (flash_pct, ram_pct))

    symbols = {}
    for line in subprocess.run(["arm-none-eabi-nm", "-S", image], capture_output=True, text=True, check=True).stdout.splitlines():
        words = line.split()
        symbols[words[-1]] = (int(words[0], 16), int(words[1], 16) if len(words) == 4 else 0)
    check(main == symbols["__initial_sp"][0] - symbols["__stack_base"][0] == 1024, "main stack %d" % main)
    check(irq == symbols["StackISR"][0] - symbols["StackBaseISR"][0] == 1024, "interrupt stack %d" % irq)
    want = sum(symbols[n][1] for n in ("g_TaskPool", "g_StackPool", "g_SemaPool", "g_MboxPool", "g_MboxBufPool"))
    check(pools == want, "pools %d, the kernel's pool symbols %d" % (pools, want))

    # The build's report: a row for every image in the build directory.
    with open(os.path.join(build, "memory-report.txt")) as f:
        listed = set(rows(f.read()))
    images = set()
    for top, dirs, files in os.walk(build):
        dirs[:] = [d for d in dirs if d != "CMakeFiles"]
        images |= {os.path.relpath(os.path.join(top, f), build) for f in files if f.endswith(".elf")}
    check(listed == images, "report lists %s, the build has %s" % (sorted(listed), sorted(images)))


if __name__ == "__main__":
    main(run, "memory_report.py MEMORY_REPORT IMAGE.elf BUILD_DIR")
