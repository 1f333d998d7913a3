#!/usr/bin/python3
"""Generates the LCD's 6 x 12 font (LCD_6610/Terminal_9_12x6.cpp) from the
misc-fixed 6x12 font of X11 (Debian package xfonts-base), mapped through
code page 437. SOURCE in this directory names the font and its licence.

    mkfont.py [--font 6x12.pcf.gz] OUTPUT.cpp     writes the font source
    mkfont.py [--font 6x12.pcf.gz] --check FILE   exit 1 unless FILE is what
                                                  it would write

Rules of the table: 256 glyphs of 12 rows, one byte a row, bit x the pixel
column x (bit 0 leftmost); only columns 0..4 are kept, so the sixth stays
blank between characters (box-drawing and shade glyphs lose their sixth
column). Code 0 and the space are empty, 0xDB is the full 5 x 12 block. The
source font has every other glyph of the code page; should a version lack
one, the generator stops and names it.
"""
import argparse
import gzip
import struct
import sys

FONT = "/usr/share/fonts/X11/misc/6x12.pcf.gz"
WIDTH, HEIGHT, COLUMNS = 6, 12, 5

# Code page 437's pictures for the control codes 1..31 and 127 (Python's
# cp437 codec maps those to the controls themselves).
LOW = ("\u263A\u263B\u2665\u2666\u2663\u2660\u2022\u25D8\u25CB\u25D9\u2642\u2640\u266A\u266B\u263C"
       "\u25BA\u25C4\u2195\u203C\u00B6\u00A7\u25AC\u21A8\u2191\u2193\u2192\u2190\u221F\u2194\u25B2\u25BC")
DEL = "\u2302"

PCF_METRICS, PCF_BITMAPS, PCF_BDF_ENCODINGS, PCF_BDF_ACCELERATORS = 4, 8, 32, 256


def cp437(code):
    if code == 0:
        return None
    if code < 32:
        return LOW[code - 1]
    if code == 127:
        return DEL
    return bytes([code]).decode("cp437")


class Pcf:
    """The parts of a PCF font that a character-cell font needs."""

    def __init__(self, data):
        if data[:4] != b"\x01fcp":
            raise ValueError("not a PCF font")
        count = struct.unpack_from("<i", data, 4)[0]
        self.data = data
        self.tables = {}
        for i in range(count):
            kind, fmt, size, offset = struct.unpack_from("<iiii", data, 8 + 16 * i)
            self.tables[kind] = (fmt, offset)
        self._accelerators()
        self._metrics()
        self._bitmaps()
        self._encodings()

    def _table(self, kind):
        fmt, offset = self.tables[kind]
        real = struct.unpack_from("<i", self.data, offset)[0]
        order = ">" if real & 4 else "<"
        return real, order, offset + 4

    def _accelerators(self):
        fmt, o, at = self._table(PCF_BDF_ACCELERATORS)
        self.ascent, self.descent = struct.unpack_from(o + "ii", self.data, at + 8)

    def _metrics(self):
        fmt, o, at = self._table(PCF_METRICS)
        self.metrics = []
        if fmt & 0x100:
            count = struct.unpack_from(o + "h", self.data, at)[0]
            for i in range(count):
                m = [b - 0x80 for b in self.data[at + 2 + 5 * i: at + 7 + 5 * i]]
                self.metrics.append(m)
        else:
            count = struct.unpack_from(o + "i", self.data, at)[0]
            for i in range(count):
                self.metrics.append(list(struct.unpack_from(o + "hhhhh", self.data, at + 4 + 12 * i)))

    def _bitmaps(self):
        fmt, o, at = self._table(PCF_BITMAPS)
        count = struct.unpack_from(o + "i", self.data, at)[0]
        self.offsets = struct.unpack_from(o + f"{count}i", self.data, at + 4)
        self.bits = at + 4 + 4 * count + 16
        self.pad = 1 << (fmt & 3)
        self.msb_bit = bool(fmt & 8)
        if (fmt >> 4) & 3:
            raise ValueError("scan units other than bytes are not handled")

    def _encodings(self):
        fmt, o, at = self._table(PCF_BDF_ENCODINGS)
        min2, max2, min1, max1, _ = struct.unpack_from(o + "hhhhh", self.data, at)
        n = (max2 - min2 + 1) * (max1 - min1 + 1)
        idx = struct.unpack_from(o + f"{n}H", self.data, at + 10)
        self.index = {}
        for i, g in enumerate(idx):
            if g != 0xFFFF:
                self.index[(min1 + i // (max2 - min2 + 1)) * 256 + min2 + i % (max2 - min2 + 1)] = g

    def cell(self, char):
        """The glyph in its WIDTH x HEIGHT cell as rows of 0/1, or None."""
        g = self.index.get(ord(char))
        if g is None:
            return None
        lsb, rsb, _, ascent, descent = self.metrics[g]
        width = rsb - lsb
        stride = (width + 7) // 8
        stride = (stride + self.pad - 1) // self.pad * self.pad
        rows = [[0] * WIDTH for _ in range(HEIGHT)]
        for r in range(ascent + descent):
            y = self.ascent - ascent + r
            for c in range(width):
                byte = self.data[self.bits + self.offsets[g] + r * stride + c // 8]
                bit = (byte >> (7 - c % 8)) & 1 if self.msb_bit else (byte >> (c % 8)) & 1
                x = lsb + c
                if bit and 0 <= y < HEIGHT and 0 <= x < WIDTH:
                    rows[y][x] = 1
        return rows


def glyph_rows(font, code):
    if code == 0xDB:
        return [(1 << COLUMNS) - 1] * HEIGHT
    char = cp437(code)
    if char is None or char == " ":
        return [0] * HEIGHT
    rows = font.cell(char)
    if rows is None:
        raise SystemExit(f"mkfont: the font lacks U+{ord(char):04X} (code 0x{code:02X}): draw it here")
    return [sum(1 << x for x in range(COLUMNS) if row[x]) for row in rows]


def source(font_path):
    with gzip.open(font_path) if font_path.endswith(".gz") else open(font_path, "rb") as f:
        font = Pcf(f.read())
    out = ["// The LCD's 6 x 12 font: code page 437 from the misc-fixed 6x12 font of",
           "// X11 (public domain; tools/glcd_font/SOURCE). Generated by",
           "// tools/glcd_font/mkfont.py: do not edit.",
           '#include "Terminal_9_12x6.h"',
           "",
           f"const uint8_t TextStream[{256 * HEIGHT}] = {{"]
    for code in range(256):
        rows = glyph_rows(font, code)
        char = cp437(code)
        name = f"U+{ord(char):04X}" if char else "empty"
        out.append("    " + ", ".join(f"0x{r:02X}" for r in rows) + f",  // 0x{code:02X} {name}")
    out += ["};",
            "",
            "const GlcdFont Terminal_9_12_6 = {",
            f"    {WIDTH}, {HEIGHT}, 0, 255, TextStream, \"Terminal 9 (12x6)\",",
            "};",
            ""]
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--font", default=FONT)
    parser.add_argument("--check", action="store_true")
    parser.add_argument("file")
    args = parser.parse_args()
    text = source(args.font)
    if args.check:
        with open(args.file) as f:
            same = f.read() == text
        print(f"mkfont: {args.file} {'matches' if same else 'differs from'} the generator's output")
        sys.exit(0 if same else 1)
    with open(args.file, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
