"""The tally of the end-to-end scripts that go on past a failed check: each
check printed as it is made, the counts and the exit status at the end."""
import sys

_passed = []
_failed = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    (_passed if ok else _failed).append(what)
    return ok


def finish():
    print(f"{len(_passed)} passed, {len(_failed)} failed")
    sys.exit(1 if _failed else 0)
