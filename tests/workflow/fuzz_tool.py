#!/usr/bin/python3
"""tools/fuzz on one target of the host build, briefly, in a scratch build
tree that holds a copy of the target's NAME.fuzz (so that the long corpus
of the real tree is left alone): a count of inputs, then two parallel jobs
for a second, each from the seeds into the scratch tree's corpus; and a
target the tree does not have.

    fuzz_tool.py FUZZ BUILD_DIR NAME
"""
import os
import shutil
import subprocess
import tempfile

from workflow_check import check, main




def run(fuzz, build, name):
    found = [os.path.join(top, name + ".fuzz") for top, _, files in os.walk(build) if name + ".fuzz" in files]
    check(len(found) == 1, "%s.fuzz in %s: %s" % (name, build, found))
    scratch = tempfile.mkdtemp()
    try:
        os.mkdir(os.path.join(scratch, "target"))
        shutil.copy(found[0], os.path.join(scratch, "target"))
        corpus = os.path.join(scratch, "target", name + ".long")
        for options, done in ((["--runs", "2000"], "Done 2000 runs"), (["--time", "1", "--jobs", "2"], "INFO: exiting: 0")):
            r = subprocess.run([fuzz, name, "--build-dir", scratch] + options, cwd=scratch,
                               capture_output=True, text=True, timeout=120)
            out = r.stdout + r.stderr
            check(r.returncode == 0 and done in out, "%s: status %d\n%s" % (options, r.returncode, out[-2000:]))
            check(os.path.isdir(corpus) and os.listdir(corpus), "%s: nothing in the corpus %s" % (options, corpus))
        r = subprocess.run([fuzz, "no_such_fuzz", "--build-dir", scratch], capture_output=True, text=True, timeout=60)
        check(r.returncode == 2 and "no_such_fuzz" in r.stderr, "unknown target: %d %r" % (r.returncode, r.stderr))
    finally:
        shutil.rmtree(scratch)


if __name__ == "__main__":
    main(run, "fuzz_tool.py FUZZ BUILD_DIR NAME")
