#!/usr/bin/python3
"""The simulation's settings from the environment: an unknown value stops a
host program at start with a one-line reason on standard error, instead of
being taken silently as the default.

    sim_env.py PROGRAM

Each case starts PROGRAM with one setting wrong and expects it to end by
itself (SIGABRT, the simulation's fatal stop) with the reason. The guard only
keeps a program that took the value from running for ever.
"""
import os
import signal
import subprocess
import sys
import tempfile

GUARD = 60


def cases(card):
    return [
        ({"TOVRIN_SIM_LCD": "bogus"}, "TOVRIN_SIM_LCD: philips or epson"),
        ({"TOVRIN_SIM_CLOCK": "virtul"}, "TOVRIN_SIM_CLOCK: virtual or real"),
        ({"TOVRIN_SIM_SDCARD": card, "TOVRIN_SIM_SDCARD_KIND": "sdxc"},
         "TOVRIN_SIM_SDCARD_KIND: sdhc, sdsc, sd1 or mmc"),
    ]


def main(program):
    failures = 0
    with tempfile.NamedTemporaryFile(suffix=".img") as card:
        card.truncate(1 << 20)
        for setting, reason in cases(card.name):
            env = dict(os.environ, **setting)
            for name in ("TOVRIN_SIM_CONTROL", "TOVRIN_SIM_TAP"):
                env.pop(name, None)
            try:
                run = subprocess.run([program], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                     text=True, timeout=GUARD)
            except subprocess.TimeoutExpired:
                print(f"FAIL {setting}: still running after {GUARD} s, the value was taken")
                failures += 1
                continue
            ok = run.returncode == -signal.SIGABRT and reason in run.stderr
            print(f"{'ok  ' if ok else 'FAIL'} {setting}: status {run.returncode}, stderr {run.stderr.strip()!r}")
            failures += not ok
    print(f"{len(cases('')) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
