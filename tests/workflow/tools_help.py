#!/usr/bin/python3
"""Each tool's --help: it prints at once with status 0 (it runs nothing), and
for every option of its synopsis that takes a value, a line that names the
option or its value says the default there or on the next line.

    tools_help.py TOOLS_DIR
"""
import os
import re
import signal
import subprocess
import sys

# (tool, options that take a value and have no default)
TOOLS = [
    ("bench", []),
    ("fat-bench", []),
    ("fuzz", ["--time"]),  # the other bound to --runs
    ("memory-report", ["--out"]),
    ("test-soak", []),
    ("web-bench", []),
]


def undocumented(text, exempt):
    """The options of the synopsis whose default the text does not give."""
    lines = [l for l in text.splitlines() if "[--" not in l and not l.startswith("usage:")]
    missing = []
    for option, value in sorted(set(re.findall(r"\[(--[a-z-]+) ([A-Z][A-Z_.,]*)", text))):
        if option in exempt:
            continue
        # A list's value is named by its first word: NAME for NAME,...
        value = value.split(",")[0]
        named = re.compile(r"(?<![\w-])(%s|%s)(?!\w)" % (re.escape(option), re.escape(value)))
        if not any(named.search(l) and "default" in l + " ".join(lines[i + 1:i + 2])
                   for i, l in enumerate(lines)):
            missing.append("%s %s" % (option, value))
    return missing


def main(tools):
    failed = []
    for tool, exempt in TOOLS:
        # A session of its own: a tool that takes --help for work is stopped
        # with all it started.
        proc = subprocess.Popen([os.path.join(tools, tool), "--help"], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True, start_new_session=True)
        try:
            out, _ = proc.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
            failed.append("%s --help still running after 30 s" % tool)
            continue
        if proc.returncode != 0 or "[--" not in out:
            failed.append("%s --help: status %d, output %r" % (tool, proc.returncode, out[:200]))
            continue
        failed += ["%s --help: no default for %s" % (tool, o) for o in undocumented(out, exempt)]
    for f in failed:
        print("FAIL:", f)
    print("ok" if not failed else "%d failed" % len(failed))
    return 1 if failed else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: tools_help.py TOOLS_DIR")
    sys.exit(main(sys.argv[1]))
