"""What the nine web demonstration images print at start, shared by their
QEMU and host tests: per image its board, kernel API, front end and page
store, and the console text up to the countdown."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from tally import check, finish  # noqa: E402,F401

# name: (board, CMSIS-RTOS, BSD sockets, SD card)
IMAGES = {
    "demo10_disc": ("disc", False, False, False),
    "demo11_p407": ("p407", False, True, False),
    "demo13_p407": ("p407", False, True, True),
    "demo110_disc": ("disc", True, False, False),
    "demo111_p407": ("p407", True, True, False),
    "demo111_disc": ("disc", True, True, False),
    "demo112_p407": ("p407", True, False, True),
    "demo112_disc": ("disc", True, False, True),
    "demo113_p407": ("p407", True, True, True),
}

DEFAULTS = "\n\nDefault settings:\nIP address : 192.168.1.10\nNet Mask   : 255.255.255.0\nGateway    : 192.168.1.1\n"
BLANKING = "\r" + " " * 29 + "\n"


def countdown(digit):
    return f"\r    DHCP in {digit}s.     "


def banner(name):
    """The console from reset to the countdown, "\n" as "\r\n"."""
    board, cmsis, socket, sd = IMAGES[name]
    title = " Tovrin/CMSIS Demo  " if cmsis else "    Tovrin Demo     "
    api = "  with BSD sockets  " if socket else "    with netconn    "
    if sd:
        storage = "  using uSD FAT FS  "
    elif board == "p407":
        storage = "  using memory FS   "
    else:
        storage = "   using memory FS  "
    gap = "\n" if board == "p407" else ""
    text = ("\n\n" + title + "\n  lwIP  Webserver   \n" + api + "\n" + storage + "\n" + gap +
            "Will use DHCP unless\nkey pressed on UART \n switch / joystick  \n" + DEFAULTS)
    return crlf(text)


def crlf(text):
    return text.replace("\n", "\r\n").encode()

