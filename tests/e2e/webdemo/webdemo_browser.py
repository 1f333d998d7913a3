"""Headless Chromium driven over its DevTools pipe (--remote-debugging-pipe:
JSON messages ended by NUL, the browser reading fd 3 and writing fd 4), so
a test can load a page, reload it, ask the page whether its pictures
arrived and take a screenshot, without a DevTools client library."""
import base64
import fcntl
import json
import os
import select
import subprocess
import tempfile
import time

FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--window-size=1024,1400", "--remote-debugging-pipe"]

# Each picture of the page: its address and whether it arrived (loaded and
# decoded: a broken image has no natural width).
PICTURES = "JSON.stringify(Array.from(document.images, i => [i.src, i.complete && i.naturalWidth > 0]))"


class Browser:
    """One Chromium run with one page (tab); argv_of(argv) wraps the command
    (e.g. into a network namespace). Every wait is bounded by guard seconds
    of wall time."""

    def __init__(self, argv_of, guard):
        self.guard = guard
        self.profile = tempfile.TemporaryDirectory()
        to_browser, self.out = os.pipe()
        self.inp, from_browser = os.pipe()
        # The browser's fds 3 and 4, set in the child from the pipe ends
        # (moved above 4 first, so that neither end is overwritten).
        def fds():
            high = [fcntl.fcntl(fd, fcntl.F_DUPFD, 10) for fd in (to_browser, from_browser)]
            os.dup2(high[0], 3)
            os.dup2(high[1], 4)
        self.proc = subprocess.Popen(argv_of(["chromium"] + FLAGS + ["--user-data-dir=" + self.profile.name]),
                                     preexec_fn=fds, pass_fds=(3, 4),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser)
        os.close(from_browser)
        self.buf = b""
        self.events = []
        self.next_id = 0
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        self.call("Page.enable", session=True)
        self.call("Page.setLifecycleEventsEnabled", {"enabled": True}, session=True)

    def _send(self, method, params, session):
        self.next_id += 1
        msg = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            msg["sessionId"] = self.session
        os.write(self.out, json.dumps(msg).encode() + b"\0")
        return self.next_id

    def _read(self, deadline):
        """The next message, or None at the deadline."""
        while b"\0" not in self.buf:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.inp], [], [], left)[0]:
                return None
            chunk = os.read(self.inp, 65536)
            if not chunk:
                return None
            self.buf += chunk
        msg, self.buf = self.buf.split(b"\0", 1)
        return json.loads(msg)

    def call(self, method, params=None, session=False):
        """The result of a call (a dict), or None on an error or time-out."""
        ident = self._send(method, params, session)
        deadline = time.monotonic() + self.guard
        while (msg := self._read(deadline)) is not None:
            if msg.get("id") == ident:
                return msg.get("result")
            self.events.append(msg)
        return None

    def load(self, url, reloads=0):
        """Loads url, then again reloads times, each load started as soon
        as the one before has its page (its pictures may still be on the
        way); None when the last load ended, else why not.

        A page that reloads itself (<meta http-equiv="refresh">) may start
        its reload just as the next page is asked for, and Chromium then
        shows the reloaded old page instead of the new one, whose load never
        ends. A page shown that none of these loads asked for is such a
        reload: the url is loaded again."""
        self.events.clear()
        ours = set()

        def navigate():
            result = self.call("Page.navigate", {"url": url}, session=True)
            if result is None or result.get("errorText"):
                return None, "no page: %s" % (result or {}).get("errorText", "no answer from the browser")
            ours.add(result["loaderId"])
            return result["loaderId"], None

        for _ in range(reloads + 1):
            loader, why = navigate()
            if why:
                return why
        deadline = time.monotonic() + self.guard
        while True:
            events, self.events = self.events, []
            for msg in events:
                params = msg.get("params", {})
                if msg.get("method") == "Page.lifecycleEvent" and params.get("name") == "load" and \
                        params.get("loaderId") == loader:
                    return None
                frame = params.get("frame", {})
                if msg.get("method") == "Page.frameNavigated" and "parentId" not in frame and \
                        frame.get("loaderId") not in ours:
                    loader, why = navigate()
                    if why:
                        return why
            msg = self._read(deadline)
            if msg is None:
                return "the page did not finish loading"
            self.events.append(msg)

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True}, session=True)
        return None if result is None else result.get("result", {}).get("value")

    def pictures(self):
        """[address, arrived] per picture of the page, or None."""
        value = self.evaluate(PICTURES)
        return None if value is None else json.loads(value)

    def screenshot(self, path):
        result = self.call("Page.captureScreenshot", {"format": "png"}, session=True)
        if result is not None:
            with open(path, "wb") as f:
                f.write(base64.b64decode(result["data"]))

    def close(self):
        self.call("Browser.close")
        try:
            self.proc.wait(timeout=self.guard)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        os.close(self.out)
        os.close(self.inp)
        self.profile.cleanup()
