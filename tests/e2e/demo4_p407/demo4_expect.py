"""What demo 4 must show, shared by its host and QEMU tests: the console
banner, the LCD's start screen (a golden PNG beside this file, the Epson
path's picture), text lines rendered with the program's own font, and the
check tally."""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
START_SCREEN = os.path.join(HERE, "start_screen.png")

sys.path.insert(0, os.path.dirname(HERE))
from tally import check, finish  # noqa: E402,F401

# The banner as the program sends it: four puts, "\n" sent as "\r\n".
BANNER = "".join(t + "\n" for t in [
    "\n\n", "\n      Tovrin Demo 4", "\n    Olimex STM32-P407\n", "\n    Use the joystick\n\n",
]).replace("\n", "\r\n").encode()

SPINNER = b"|/-\\"

# Joystick contacts: console text and LCD text of each direction.
DIRECTIONS = {
    "PG8": (b"    Down  \r", "       Down    "),
    "PG7": (b"    Up    \r", "        Up    "),
    "PG15": (b"    Center\r", "      Center    "),
    "PG6": (b"    Right \r", "       Right    "),
    "PG11": (b"    Left  \r", "       Left    "),
}
DIRECTION_WORD = re.compile(rb"    (Down|Up|Center|Right|Left) *\r")

TITLE_Y, HELP_Y, DIRECTION_Y = 15, 39, 87
TEXT, BACKGROUND = (0, 0, 0), (0, 255, 255)  # 0x000 and 0xFFF as the panel shows them
PAGE_OFFSET = 2  # the panel's pixel row y is the picture's row y + 2


def font():
    """The 256 glyphs of LCD_6610/Terminal_9_12x6.cpp, 12 row bytes each."""
    with open(os.path.join(ROOT, "LCD_6610", "Terminal_9_12x6.cpp")) as f:
        body = f.read().split("TextStream[3072] = {", 1)[1].split("};", 1)[0]
    data = [int(x, 16) for x in re.findall(r"0x([0-9A-F]{2}),", re.sub(r"//.*", "", body))]
    assert len(data) == 3072
    return [data[g * 12:g * 12 + 12] for g in range(256)]


GLYPHS = font()


def line_pixels(text):
    """The 13 x 132 pixels of an LCD line drawn as "\\f %s\\r" with text."""
    rows = [[BACKGROUND] * 132 for _ in range(13)]
    for cell, ch in enumerate(" " + text):
        if cell >= 22:
            break
        glyph = GLYPHS[ord(ch)]
        for y in range(12):
            for x in range(6):
                if (glyph[y] >> x) & 1:
                    rows[y][cell * 6 + x] = TEXT
    return rows


def line_on(image, y, text):
    """Whether the picture (PIL image) shows text as the LCD line at y."""
    want = line_pixels(text)
    return all(image.getpixel((x, y + PAGE_OFFSET + r)) == want[r][x] for r in range(13) for x in range(132))

