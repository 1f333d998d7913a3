#!/usr/bin/python3
"""A web demonstration's host program end to end, in a network namespace of
its own with the board's TAP device (root only; skipped, status 77, without
it), driven through its console and the board's control socket, with curl
and dnsmasq as the peers. Real time: the peer is the host's kernel.

Two runs in one namespace:
  static  the countdown ended by a console key or a button (by image, so
          both ways are used): the console exactly; ping answered with
          good checksums, whole and in fragments; then every page and
          picture of the site; the LED query switching the simulated LEDs
          and the blinking LED; the LCD form on the simulated LCD's picture
          (STM32-P407); the clock form setting the simulated RTC and the date
          shown, a refused form leaving it; 404s; the task page's table; the
          switch page with buttons pressed and released; every page in
          headless Chromium with all its pictures, also loaded eleven times
          in quick succession (one image per board and kernel API pair);
          hostile requests and a burst of page loads,
          after which the server, the updaters and the LED task still run.
  dhcp    no input: the countdown runs out, dnsmasq leases an address, the
          home page answers there.

    webdemo_host.py <program> <name> <site tree> <card image> <artefact dir>
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "net"))

from net_host import BOARD_IP, GUARD, LEASE_IP, MAC, SKIP, Namespace, can_make_namespace  # noqa: E402
from webdemo_board import Board  # noqa: E402
from webdemo_browser import Browser  # noqa: E402
from webdemo_expect import BLANKING, IMAGES, banner, check, finish  # noqa: E402

PROGRAM, NAME, TREE, CARD, ARTEFACTS = sys.argv[1:6]
BOARD, CMSIS, SOCKET, SD = IMAGES[NAME]
ORDER = list(IMAGES)
BUTTON = "WKUP" if BOARD == "p407" else "USER"
BY_KEY = ORDER.index(NAME) % 2 == 0
SITE = ["/TaskList.shtml", "/Switches.shtml", "/RTC.shtml", "/LED.shtml", "/LCD.shtml",
        "/images/SW1.png", "/images/SW0.png", "/images/logo.png", "/default.shtml", "/404.html"]
BLINK = 3 if BOARD == "p407" else 1
LED_ORDER = [0, 1, 2, 3] if BOARD == "p407" else [0, 2, 3, 1]


def curl(ns, path, ip=BOARD_IP, data=None):
    """The raw answer (status line, header, body) as bytes."""
    # The time limit is a guard: a SYN the loaded host's MAC dropped comes
    # again after 1, 3, 7, 15 and 31 s.
    argv = ["curl", "-s", "-i", "--http1.0", "--max-time", "60", "http://%s%s" % (ip, path)]
    if data is not None:
        argv += ["--data", data]
    return ns.run(argv).stdout


def body(answer):
    return answer.split(b"\r\n\r\n", 1)[-1]


def stored(path):
    with open(TREE + path, "rb") as f:
        return f.read()


def ready_console(choice_digits):
    """What the console of the static run must match, as a pattern."""
    countdown = "".join(r"\r    DHCP in %ds\.     " % d for d in choice_digits)
    head = re.escape(banner(NAME).decode().replace("\r\n", "\n"))
    # The web server's mount messages, if any (the card is in from the start).
    mount = r"(?:[^\n]*SD/MMC[^\n]*\n| {12}Retrying in 10 s\n|\n)*" if SD else ""
    return (head + countdown + re.escape(BLANKING) +
            re.escape("Static IP address : %s\nThe Ethernet interface is ready\n" % BOARD_IP) +
            mount + re.escape("The file system is ready\nThe Webserver is ready\n"))


def run_static(ns, tmp, card):
    board = Board(ns, tmp, PROGRAM, card)
    try:
        deadline = time.monotonic() + GUARD
        check(board.prog.wait_for("DHCP in 5s.", deadline), "the countdown starts")
        if BY_KEY:
            board.cmd("key s")
        else:
            board.cmd("press " + BUTTON)
        ready = board.prog.wait_for("The Webserver is ready\n", deadline)
        if not BY_KEY:
            board.cmd("release " + BUTTON)
        check(ready, "\"The Webserver is ready\" (static, by %s)" % ("key" if BY_KEY else BUTTON))
        if not ready:
            print(board.prog.console()[-1500:])
            return
        got = board.prog.console()
        digits = [int(d) for d in re.findall(r"DHCP in (\d)s", got)]
        check(digits == list(range(5, 5 - len(digits), -1)) and digits[-1] >= 1,
              "the countdown stopped by the choice: %s" % digits)
        exact = re.fullmatch(ready_console(digits), got, re.S) is not None
        check(exact, "the static start's console exactly")
        if not exact:
            print(repr(got[-600:]))
        ping(ns)
        pages(ns, board)
        leds(ns, board)
        lcd(ns, board)
        clock(ns, board)
        tasks(ns, board)
        switches(ns, board)
        browser(ns)
        load(ns, board)
        check(board.prog.proc.poll() is None, "the program still runs")
    finally:
        board.stop()


def ping(ns):
    """A small echo and one whose request and reply go in fragments, each
    answered with the data sent and a good checksum."""
    got = ns.run(["/usr/bin/python3", os.path.join(HERE, "..", "net", "net_host.py"), "pinger", BOARD_IP, "56", "2000"])
    check(got.returncode == 0, "ping of 56 and 2000 bytes answered: %s" % got.stdout.decode(errors="replace")[-300:])


def pages(ns, board):
    for path in SITE:
        answer = curl(ns, path)
        if path.endswith(".shtml"):
            # The engine keeps each directive and writes its output behind it.
            ok = answer.startswith(b"HTTP/1.0 200 OK\r\n") and b'RTOS_ID"-->Tovrin Webserver Demo</h1>' in answer
        else:
            ok = answer == stored(path)
        check(ok, "GET %s" % path)
    home = body(curl(ns, "/"))
    check(home == body(curl(ns, "/default.shtml")), "/ is the home page")
    entries = re.findall(rb"<li>([^<]*)</li>", home.split(b"configuration is:")[1].split(b"</ul>")[0])
    cfg = {10: b"Netconn with &quot;in-memory&quot; file system", 11: b"BSD Socket with &quot;in-memory&quot; file system",
           12: b"Netconn with SD/MMC FAT file system", 13: b"BSD Socket with SD/MMC FAT file system"}
    demo = int(re.sub(r"\D", "", NAME.split("_")[0]))
    want = ([b"CMSIS 3.0 RTOS API"] if demo > 100 else []) + [cfg[demo % 100]]
    want += ([b"LCD display control"] if BOARD == "p407" else []) + \
        [b"On-board LED control", b"Real-time clock control and display", b"On-board switches status display"]
    check(entries == want, "the home page's configuration entries: %s" % entries)
    check((b'href="/LCD.shtml"' in home) == (BOARD == "p407"), "the LCD page linked on the STM32-P407 only")
    for href in set(re.findall(rb'(?:href|src)="([^"#:]+)"', b"".join(body(curl(ns, p)) for p in SITE if p.endswith("shtml")))):
        target = href.decode()
        target = target if target.startswith("/") else "/" + target
        check(curl(ns, target).startswith(b"HTTP/1.0 200 OK"), "link %s resolves" % target)
    for path in ["/nothing.html", "/images/none.png", "/leds.cgi/x"]:
        answer = curl(ns, path)
        check(answer == stored("/404.html"), "GET %s: the 404 page" % path)
    check(curl(ns, "/", data=None) and ns.run(["curl", "-s", "-i", "--http1.0", "-X", "PUT", "http://%s/" % BOARD_IP])
          .stdout == stored("/404.html"), "PUT: the 404 page")


def blink_as_expected(board, ticks, expect):
    """Whether the blinking LED, read with ticks before, changes (expect) or
    stays. The LED task steps every 250 ms: a change is waited for (up to the
    guard, however loaded the host), its absence over three steps."""
    if not expect:
        time.sleep(0.8)
        return board.leds()[1][BLINK] == ticks[BLINK]
    deadline = time.monotonic() + GUARD
    while board.leds()[1][BLINK] == ticks[BLINK]:
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.05)
    return True


def leds(ns, board):
    for query, boxes in [("led=1&led=4", [1, 4]), ("led=2&led=3", [2, 3]), ("", []), ("led=4", [4])]:
        answer = curl(ns, "/leds.cgi?" + query)
        check(answer.startswith(b"HTTP/1.0 200 OK") and b'name="led"' in answer, "GET /leds.cgi?%s: the LED page" % query)
        lit = ["0"] * 4
        for b in boxes:
            lit[LED_ORDER[b - 1]] = "1"
        states, ticks = board.leds()
        others = [i for i in range(4) if i != BLINK]
        check(all(states[i] == lit[i] for i in others) and (4 in boxes or states[BLINK] == "0"),
              "led query %r lights %s: %s" % (query, "".join(lit), states))
        check(blink_as_expected(board, ticks, 4 in boxes), "the blinking LED %s" % ("blinks" if 4 in boxes else "stays"))


def lcd(ns, board):
    if BOARD != "p407":
        check(b'name="line0"' not in curl(ns, "/LCD.shtml"), "the Discovery's LCD page has no fields")
        return
    before = os.path.join(ARTEFACTS, NAME + "-lcd-before.png")
    after = os.path.join(ARTEFACTS, NAME + "-lcd-after.png")
    board.cmd("lcd save " + before)
    answer = curl(ns, "/lcd.cgi", data="line0=Hello+web&line5=" + "X" * 200)
    check(answer.startswith(b"HTTP/1.0 200 OK") and b'name="line9"' in answer, "POST /lcd.cgi: the LCD page")
    board.cmd("lcd save " + after)
    from PIL import Image
    a, b = Image.open(before).convert("L"), Image.open(after).convert("L")
    dark = lambda img, y0: sum(1 for y in range(y0, y0 + 12) for x in range(132) if img.getpixel((x, y)) < 128)
    check(dark(b, 3) > 20 and dark(b, 63) > 20, "the LCD shows the posted lines 0 and 5 (%s)" % after)
    check(dark(a, 87) > 20 and all(dark(b, 3 + 12 * j) == 0 for j in (1, 2, 3, 4, 6, 7, 8, 9)),
          "the other lines blanked, the address lines of the bring-up among them")


def clock(ns, board):
    shown = lambda: body(curl(ns, "/TaskList.shtml"))
    check(re.search(rb"Sat, 01-Jan-2000  00:", shown()) is not None, "the clock from power-up, a Saturday")
    board.cmd("rtc 2014-01-05 13:07:09")
    check(re.search(rb"Sun, 05-Jan-2014  13:0[789]:\d\d", shown()) is not None, "the clock set by the board, a Sunday")
    board.cmd("rtc 2000-01-01 00:00:00")
    check(re.search(rb"Sat, 01-Jan-2000  00:00:", shown()) is not None, "the clock set back by the board, a Saturday")
    curl(ns, "/rtc.cgi", data="yr=2014&mth=1&day=5&hrs=13&min=7&sec=9")
    page = body(curl(ns, "/TaskList.shtml"))
    check(re.search(rb"Sun, 05-Jan-2014  13:0[789]:\d\d", page) is not None, "the clock form sets the RTC, shown")
    curl(ns, "/rtc.cgi", data="yr=2014&mth=0&day=5&hrs=1&min=1&sec=1")
    page = body(curl(ns, "/TaskList.shtml"))
    check(re.search(rb"Sun, 05-Jan-2014  13:", page) is not None, "a form with month 0 is refused")


def tasks(ns, board):
    page = body(curl(ns, "/TaskList.shtml"))
    if CMSIS:
        # The CMSIS-RTOS builds keep no list of tasks to show.
        check(b"RTOS task info is not available with CMSIS RTOS API" in page, "the task page says why it is empty")
    else:
        table = page.split(b"<pre>")[1].split(b"<br><br>")[0]
        rows = re.split(rb"<br>|\r\n", table)[3:]
        names = {r[:15].strip().decode() for r in rows if r.strip()}
        want = {"A&E", "tcpip_thread", "Ethernet I/F", "HTTP server", "LED 3", "Idle"}
        check(names == want, "the task page's table: %s" % sorted(names))
    check(b'<meta http-equiv="refresh" content="1">' in page and
          re.search(rb"System Uptime:.*\d\d:\d\d:\d\d", page, re.S) is not None,
          "the task page reloads and shows the uptime")


def switches(ns, board):
    page = body(curl(ns, "/Switches.shtml"))
    check(b'<meta http-equiv="refresh" content="1">' in page, "the switch page reloads")
    pics = lambda: re.findall(rb"images/SW([01])\.png", body(curl(ns, "/Switches.shtml")))
    count = 7 if BOARD == "p407" else 1
    check(pics() == [b"0"] * count, "nothing pressed: %d switches off" % count)
    first = "TAMPER" if BOARD == "p407" else "USER"
    board.cmd("press " + first)
    if BOARD == "p407":
        board.cmd("press PG7")
        want = [b"1", b"0", b"0", b"0", b"1", b"0", b"0"]
    else:
        want = [b"1"]
    check(pics() == want, "pressed switches on")
    board.cmd("release " + first)
    if BOARD == "p407":
        board.cmd("release PG7")
    check(pics() == [b"0"] * count, "released: off again")


# Hostile clients, each on a connection of its own, run inside the namespace.
HOSTILE = r"""
import errno, socket, sys, time
ip = sys.argv[1]
def talk(data, close_early=False, port=0):
    # A guard only, as curl's: on a loaded host the simulated MAC may drop a
    # frame for want of receive descriptors, as the chip does, and the
    # client's SYN then comes again after 1, 3, 7, 15 and 31 s.
    while True:
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("", port))
        s.settimeout(60)
        try:
            s.connect((ip, 80))
            break
        except OSError as e:
            # The port's last connection is still closing here: the server's
            # acknowledgement of our FIN has yet to come.
            s.close()
            if e.errno != errno.EADDRNOTAVAIL:
                raise
            time.sleep(0.05)
    if data:
        s.sendall(data)
    if close_early:
        s.close()
        return b""
    got = b""
    try:
        while True:
            chunk = s.recv(4096)
            if not chunk:
                break
            got += chunk
    except OSError:
        pass
    s.close()
    return got
cases = [
    ("idle", b"", False),
    ("9000-byte request", b"GET /" + b"a" * 9000 + b" HTTP/1.0\r\n\r\n", False),
    ("unknown method", b"BREW /default.shtml HTTP/1.0\r\n\r\n", False),
    ("long LCD body", b"POST /lcd.cgi HTTP/1.0\r\nContent-Length: 6000\r\n\r\n" + b"line0=" + b"Z" * 5994, False),
    ("clock junk", b"POST /rtc.cgi HTTP/1.0\r\n\r\nyr=99999999999&mth=%%%&day=&hrs=-5&&&=", False),
    ("binary", bytes(range(256)) * 8, False),
    ("half a request", b"GET /default.sh", True),
    ("many pairs", b"GET /leds.cgi?" + b"&".join(b"led=%d" % (i % 5) for i in range(400)) + b" HTTP/1.0\r\n\r\n", False),
    # The server holds the closed connection in TIME-WAIT; the client's
    # next one comes from the same port, as Linux's choice of ports (shared
    # by every namespace) makes it do now and then on a busy host.
    ("from port 40000", b"GET /404.html HTTP/1.0\r\n\r\n", False, 40000),
    ("port 40000 again", b"GET /404.html HTTP/1.0\r\n\r\n", False, 40000),
]
for name, data, early, *port in cases:
    got = talk(data, early, *port)
    print("%-18s %6d bytes back, %s" % (name, len(got), got.split(b"\r\n", 1)[0].decode(errors="replace")))
"""


def load(ns, board):
    """Hostile requests, then a burst of requests from 8 clients at once
    with the LED task and the updaters running: the server still answers
    and nothing stops. The figures are printed, not judged."""
    hostile = ns.run(["python3", "-c", HOSTILE, BOARD_IP])
    print(hostile.stdout.decode(errors="replace") + hostile.stderr.decode(errors="replace")[-500:])
    check(hostile.returncode == 0, "hostile requests each get an answer or a close")
    start = time.monotonic()
    burst = ns.run(["sh", "-c", "seq 240 | xargs -P 8 -I{} curl -s -o /dev/null -w '%%{http_code}\\n' "
                    "--max-time 10 http://%s/Switches.shtml" % BOARD_IP])
    codes = burst.stdout.decode().split()
    took = time.monotonic() - start
    print("burst: %d of %d answered 200 in %.1f s (%.0f pages/s)" %
          (codes.count("200"), len(codes), took, codes.count("200") / took))
    check(curl(ns, "/default.shtml").startswith(b"HTTP/1.0 200 OK"), "the server answers after the load")
    board.cmd("press " + ("TAMPER" if BOARD == "p407" else "USER"))
    check(re.findall(rb"images/SW([01])\.png", body(curl(ns, "/Switches.shtml")))[0] == b"1",
          "the updaters still run after the load")
    board.cmd("release " + ("TAMPER" if BOARD == "p407" else "USER"))
    curl(ns, "/leds.cgi?led=4")
    _, ticks = board.leds()
    check(blink_as_expected(board, ticks, True), "the LED task still blinks after the load")


# One image per board and kernel API pair is also opened in a browser.
BROWSED = ("demo11_p407", "demo110_disc")
SHOTS = {"/": "home", "/TaskList.shtml": "tasks"}


def browser(ns):
    """Headless Chromium in the namespace loads every page of the site once,
    then eleven times in quick succession (each load started as soon as the
    one before has its page, its pictures still on the way): the page is
    there and every picture of it arrived. The home and task pages' screen
    shots go among the test's artefacts."""
    if NAME not in BROWSED:
        return
    chromium = Browser(ns.argv, GUARD)
    try:
        for path in ["/"] + [p for p in SITE if not p.endswith(".png")]:
            url = "http://%s%s" % (BOARD_IP, path)
            for reloads in (0, 10):
                why = chromium.load(url, reloads)
                pictures = chromium.pictures() if why is None else None
                text = chromium.evaluate("document.body.innerText") or ""
                broken = [src for src, arrived in pictures or [] if not arrived]
                want = "404" if path == "/404.html" else "Tovrin Webserver Demo"
                check(why is None and pictures is not None and not broken and want in text,
                      "Chromium loads %s%s: %d pictures, all arrived (%s)" %
                      (path, " 11 times" if reloads else "", len(pictures or []), why or broken or want))
            if path in SHOTS:
                out = os.path.join(ARTEFACTS, "%s-%s.png" % (NAME, SHOTS[path]))
                chromium.screenshot(out)
                check(os.path.exists(out) and os.path.getsize(out) > 10000, "Chromium shows %s (%s)" % (path, out))
    finally:
        chromium.close()


def run_dhcp(ns, tmp, card):
    leases = os.path.join(tmp, "leases")
    import signal
    dnsmasq = subprocess.Popen(ns.argv([
        "dnsmasq", "--no-daemon", "--conf-file=/dev/null", "--interface=tv0", "--bind-interfaces",
        "--port=0", "--no-ping", "--dhcp-leasefile=" + leases, "--pid-file=" + os.path.join(tmp, "pid"),
        "--dhcp-range=192.168.1.50,192.168.1.99,255.255.255.0,1h", "--dhcp-host=%s,%s" % (MAC, LEASE_IP)]),
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    board = Board(ns, tmp, PROGRAM, card)
    try:
        ready = board.prog.wait_for("The Webserver is ready\n", time.monotonic() + GUARD)
        check(ready, "\"The Webserver is ready\" (DHCP)")
        got = board.prog.console()
        digits = [int(d) for d in re.findall(r"DHCP in (\d)s", got)]
        check(digits == [5, 4, 3, 2, 1, 0], "the full countdown")
        check(("Dynamic IP address : %s\nThe Ethernet interface is ready\n" % LEASE_IP) in got, "the lease shown")
        check(got.endswith("The Webserver is ready\n"), "ready last")
        check(b"Tovrin" in curl(ns, "/", ip=LEASE_IP), "the home page at the leased address")
        if not CMSIS:
            check(b"DHCP Client" in curl(ns, "/TaskList.shtml", ip=LEASE_IP), "the DHCP task listed")
    finally:
        board.stop()
        os.killpg(dnsmasq.pid, signal.SIGKILL)
        dnsmasq.wait()


def main():
    if not can_make_namespace():
        print("SKIP: needs root and network namespaces (ip netns add, /dev/net/tun)")
        return SKIP
    os.makedirs(ARTEFACTS, exist_ok=True)
    with Namespace() as ns, tempfile.TemporaryDirectory() as tmp:
        card = None
        if SD:
            card = os.path.join(tmp, "card.img")
            shutil.copy(CARD, card)
        run_static(ns, tmp, card)
        run_dhcp(ns, tmp, card)
    finish()


if __name__ == "__main__":
    sys.exit(main())
