#!/usr/bin/python3
"""The test selections the README shows (`ctest ... -R PATTERN`, `-L LABEL`)
each select tests of the tree that tools/setup lays out: every alternative
of a pattern and every label at least one, so that a renamed test or label
cannot leave a documented selection empty. Status 77 (skipped) when the
tree has no top-level test file (a build made without tools/setup).

    readme_selections.py README TREE
"""
import os
import re
import shlex
import subprocess
import sys

SKIP = 77


def selections(readme):
    """[(option, value)] of the README's ctest commands and lone `-L x`."""
    with open(readme) as f:
        text = f.read()
    commands = re.findall(r"`(ctest [^`\n]*)`", text) + re.findall(r"^(ctest .*)$", text, re.M)
    found = []
    for command in commands:
        words = shlex.split(command.split("#")[0])
        found += [(w, v) for w, v in zip(words, words[1:]) if w in ("-R", "-L")]
    found += [("-L", v) for v in re.findall(r"`-L (\w+)`", text)]
    return sorted(set(found))


def count(tree, option, value):
    out = subprocess.run(["ctest", "--test-dir", tree, "-N", option, value], capture_output=True, text=True,
                         timeout=120).stdout
    total = re.search(r"^Total Tests: (\d+)$", out, re.M)
    return int(total[1]) if total else 0


def main(readme, tree):
    if not os.path.exists(os.path.join(tree, "CTestTestfile.cmake")):
        print("SKIP: no CTestTestfile.cmake in %s (tools/setup writes it)" % tree)
        return SKIP
    chosen = selections(readme)
    empty = []
    for option, value in chosen:
        for alternative in value.split("|") if option == "-R" else [value]:
            n = count(tree, option, alternative)
            print("%s %-20s %5d tests" % (option, alternative, n))
            if n == 0:
                empty.append("%s %s" % (option, alternative))
    if not chosen or empty:
        print("FAIL: %s" % ("no selection found in the README" if not chosen else "nothing selected by " + ", ".join(empty)))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: readme_selections.py README TREE")
    sys.exit(main(*sys.argv[1:]))
