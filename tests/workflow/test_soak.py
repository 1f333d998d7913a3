#!/usr/bin/python3
"""tools/test-soak over scratch test trees of a few trivial tests instead of
the suite: a test that fails in one run only is reported with that run and
fails the soak; a skipped test does not; a second run beside each run and
busy processes take part; a run past the time limit is stopped and fails
the soak.

    test_soak.py TEST_SOAK
"""
import os
import subprocess
import tempfile

from workflow_check import check, main




# Fails on its second run in the tree only: the runs count in a file.
FLAKY = 'n=$(cat count 2>/dev/null || echo 0); echo $((n + 1)) >count; [ "$n" -ne 1 ]'

# (tests as name: shell command, options, status, words the summary holds)
CASES = [
    ({"passes": "true", "flaky": FLAKY, "skipped": "exit 77"},
     ["--runs", "3", "--jobs", "2"], 1,
     ["run 3 ", "flaky", "in run 2\n", "logs: "]),
    ({"passes": "true", "skipped": "exit 77"},
     ["--runs", "2", "--jobs", "2", "--beside", "--load", "1", "--slowest", "1"], 0,
     ["run 2 beside", "each with a second full run beside it", "1 busy processes beside", "no test failed"]),
    ({"passes": "true", "sleeps": "sleep 60"},
     ["--runs", "2", "--time-limit", "1"], 1,
     ["stopped at the time limit", "not every run finished"]),
]


def tree(tests):
    build = tempfile.mkdtemp()
    with open(os.path.join(build, "CTestTestfile.cmake"), "w") as f:
        for name, command in tests.items():
            f.write('add_test(%s "/bin/sh" "-c" "%s")\n' % (name, command.replace('"', '\\"')))
            f.write("set_tests_properties(%s PROPERTIES SKIP_RETURN_CODE 77)\n" % name)
    return build


def run(soak):
    for tests, options, status, words in CASES:
        build = tree(tests)
        r = subprocess.run([soak, "--build-dir", build] + options, capture_output=True, text=True, timeout=60)
        print("$ test-soak %s\n%s%s" % (" ".join(options), r.stdout, r.stderr))
        check(r.returncode == status, "%s: status %d, not %d" % (options, r.returncode, status))
        for w in words:
            check(w in r.stdout, "%s: no %r in the summary" % (options, w))
        failed = r.stdout.split("\nfailed:\n")[1] if "\nfailed:\n" in r.stdout else ""
        check("passes" not in failed and "skipped" not in failed, "%s: failures %r" % (options, failed))
        logs = os.listdir(os.path.join(build, "test-soak"))
        check("run-1.log" in logs and ("run-1-beside.log" in logs) == ("--beside" in options), "logs %s" % logs)
        subprocess.run(["rm", "-rf", build], check=True)
    r = subprocess.run([soak, "--help"], capture_output=True, text=True, timeout=60)
    check(r.returncode == 0 and "(default 3600)" in r.stdout, "--help:\n%s" % r.stdout)


if __name__ == "__main__":
    main(run, "test_soak.py TEST_SOAK")
