"""The connection to a host program's control socket (sim/SimBoard.h).

The program makes the socket's file when it binds it and answers only once
it listens, so until then a connection is refused: each attempt is made
again until the guard's wall-clock seconds have passed, which on a loaded
host may be many."""
import socket
import time


def connect_control(path, guard):
    deadline = time.monotonic() + guard
    while True:
        sock = socket.socket(socket.AF_UNIX)
        try:
            sock.connect(path)
            return sock
        except OSError:
            sock.close()
            if time.monotonic() >= deadline:
                raise RuntimeError("no control socket at " + path)
            time.sleep(0.02)
