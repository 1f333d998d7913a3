#!/usr/bin/python3
"""Writes the seed corpus of the FAT fuzz target.

    make_seeds.py OUTDIR

Each seed is a small volume made by mkfs.fat and filled by mtools (nested
directories, long and short names, files of one, several and no clusters),
stored in the sparse form of FatFuzzDisk.h: the drive's sector count, the
operation bits, and the sectors that are not all zero with their trailing
zeros cut. FAT12 at sector 0, FAT16 and FAT32 in the first partition.
"""

import os
import pathlib
import struct
import subprocess
import sys
import tempfile

ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1", LC_ALL="C.UTF-8")

# name, mkfs.fat options, drive size in KiB, partition start (sectors, 0: none), operation bits
VOLUMES = [
    ("fat12", ["-F", "12", "-s", "1"], 1440, 0, 0x1F),
    ("fat12_big_clusters", ["-F", "12", "-s", "8", "-f", "1"], 4096, 0, 0x6E),
    ("fat16_part", ["-F", "16", "-s", "1"], 2560, 63, 0x3F),
    ("fat32_part", ["-F", "32", "-s", "1"], 40 * 1024, 2048, 0x7F),
    ("fat32_mkfs", ["-F", "32", "-s", "1"], 40 * 1024, 2048, 0x80 | 0x13),
]

TREE = [
    ("dir", "::/Documents"),
    ("dir", "::/Documents/Nested directory"),
    ("dir", "::/SHORT"),
    ("file", "::/README.TXT", 100),
    ("file", "::/A long file name with spaces.text", 1500),
    ("file", "::/Documents/Nested directory/deep.bin", 5000),
    ("file", "::/SHORT/EMPTY", 0),
    ("file", "::/SHORT/" + "n" * 120 + ".dat", 513),
]


def run(*argv):
    subprocess.run(argv, check=True, env=ENV, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make(path, options, kib, start):
    with open(path, "wb") as f:
        f.truncate(kib * 1024)
    volume = str(path)
    if start:
        entry = struct.pack("<B3sB3sII", 0, b"\0" * 3, 0x0C, b"\0" * 3, start, kib * 2 - start)
        with open(path, "r+b") as f:
            f.seek(446)
            f.write(entry)
            f.seek(510)
            f.write(b"\x55\xaa")
        run("mkfs.fat", *options, "--offset", str(start), str(path))
        volume = f"{path}@@{start * 512}"
    else:
        run("mkfs.fat", *options, str(path))
    with tempfile.TemporaryDirectory() as tmp:
        for item in TREE:
            if item[0] == "dir":
                run("mmd", "-i", volume, item[1])
            else:
                src = pathlib.Path(tmp) / "src"
                src.write_bytes(bytes((i * 7) & 0xFF for i in range(item[2])))
                run("mcopy", "-i", volume, str(src), item[1])


def sparse(path, ops):
    data = path.read_bytes()
    out = bytearray(struct.pack("<IB", len(data) // 512, ops))
    for lba in range(len(data) // 512):
        sector = data[lba * 512:(lba + 1) * 512].rstrip(b"\0")
        if sector:
            out += struct.pack("<IH", lba, len(sector)) + sector
    return bytes(out)


def main():
    outdir = pathlib.Path(sys.argv[1])
    outdir.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        for name, options, kib, start, ops in VOLUMES:
            img = pathlib.Path(tmp) / f"{name}.img"
            make(img, options, kib, start)
            (outdir / name).write_bytes(sparse(img, ops))


if __name__ == "__main__":
    main()
