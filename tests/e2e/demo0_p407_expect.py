"""What demo 0's console must show, and the check tally, shared by its host
and QEMU tests."""
import re

from tally import check, finish  # noqa: F401

# The status line: spinner, rate, the space kept after a one-digit rate, and
# the three Flashing marks; it ends in "\r" only.
STATUS = re.compile(rb"([|/\\-])  Current rate (\d+)( ?)  \[([ *])\]  \[([ *])\]  \[([ *])\]\r")

# The banner as the program sends it: five puts, "\n" sent as "\r\n".
BANNER = "".join(t + "\n" for t in [
    "\n\n", "\n           Tovrin Demo 0", "\n         Olimex STM32-P407\n",
    "\n     Use the TAMPER & WKUP Buttons\n", "\n       or + - on serial port\n\n",
]).replace("\n", "\r\n").encode()
