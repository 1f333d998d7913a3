#!/usr/bin/python3
"""Browser.load (webdemo_browser.py) against a scripted stand-in for
Chromium on the DevTools pipe, one case per way a load can go:

  plain    the page asked for commits and loads: one navigation, done.
  refresh  the page before it reloads itself (<meta http-equiv="refresh">)
           just as the page is asked for, and the reload is shown instead
           (the order Chromium gave on a loaded host): the page is asked
           for again and loads.
  stalled  the page asked for commits and never loads: the load fails at
           the guard, without asking again.

    webdemo_browser_check.py
    webdemo_browser_check.py fake <case>   (the stand-in, fds 3 and 4)
"""
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from webdemo_browser import Browser  # noqa: E402
from webdemo_expect import check, finish  # noqa: E402

URL = "http://192.168.1.10/Switches.shtml"
OLD = "http://192.168.1.10/TaskList.shtml"
GUARD = 5  # seconds: only the stalled case waits for it

# Per case, per Page.navigate asked for: the loader it gives and the events
# that follow, as (loader, URL shown, whether it loads).
CASES = {
    "plain": [[("A", URL, True)]],
    "refresh": [[("A", URL, False), ("R", OLD, True)], [("B", URL, True)]],
    "stalled": [[("A", URL, False)]],
}


def fake(case):
    """Answers the calls Browser makes; counts the navigations in the answer
    to Browser.close's call."""
    script = CASES[case]
    buf = b""
    navigations = []
    while True:
        while b"\0" not in buf:
            chunk = os.read(3, 65536)
            if not chunk:
                return
            buf += chunk
        raw, buf = buf.split(b"\0", 1)
        msg = json.loads(raw)
        out = [{"id": msg["id"], "result": {"targetId": "T", "sessionId": "S"}}]
        if msg["method"] == "Page.navigate":
            navigations.append(msg["params"]["url"])
            steps = script[min(len(navigations), len(script)) - 1]
            out = [{"id": msg["id"], "result": {"frameId": "F", "loaderId": steps[0][0]}}]
            for loader, url, loads in steps:
                out.append({"method": "Page.frameNavigated", "params": {"frame": {"id": "F", "loaderId": loader, "url": url}}})
                if loads:
                    out.append({"method": "Page.lifecycleEvent", "params": {"frameId": "F", "loaderId": loader, "name": "load"}})
        elif msg["method"] == "Runtime.evaluate":
            out = [{"id": msg["id"], "result": {"result": {"value": json.dumps(navigations)}}}]
        for m in out:
            os.write(4, json.dumps(m).encode() + b"\0")
        if msg["method"] == "Browser.close":
            return


def run(case):
    browser = Browser(lambda argv: [sys.executable, os.path.abspath(__file__), "fake", case], GUARD)
    try:
        why = browser.load(URL)
        navigations = json.loads(browser.evaluate("navigations"))
    finally:
        browser.close()
    return why, navigations


def main():
    if sys.argv[1:2] == ["fake"]:
        fake(sys.argv[2])
        return 0
    for case, want_why, want_navigations in [("plain", None, 1), ("refresh", None, 2),
                                             ("stalled", "the page did not finish loading", 1)]:
        why, navigations = run(case)
        check(why == want_why and navigations == [URL] * want_navigations,
              "%s: %s after %d navigations to %s" % (case, why or "loaded", len(navigations), set(navigations)))
    finish()


if __name__ == "__main__":
    sys.exit(main())
