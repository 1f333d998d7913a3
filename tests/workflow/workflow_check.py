"""What the workflow checks share: a failed check, and the way each script
runs its check and reports it ("ok", or "FAIL: why" and status 1)."""
import subprocess
import sys


class Fail(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Fail(what)


def main(run, usage):
    """Calls run with the script's arguments, which usage names after the
    script's own name ("script.py ARG ...")."""
    args = sys.argv[1:]
    if len(args) != len(usage.split()) - 1:
        sys.exit("usage: " + usage)
    try:
        run(*args)
    except (Fail, subprocess.TimeoutExpired) as e:
        print("FAIL:", e)
        sys.exit(1)
    print("ok")
