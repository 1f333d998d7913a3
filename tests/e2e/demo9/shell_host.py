#!/usr/bin/python3
"""Demo 9, the file system shell, end to end on the host: the program with
its console on pipes, in virtual time, on a card image that mkfs.fat and
mtools prepared and check afterwards, driven through the board's control
socket (clock preset, card out and in).

    shell_host.py PROGRAM CASE

CASE: startup, line (line input, quoting, dispatch, the commands without a
volume), files, volume, removal, perf, board (the subset for the
Discovery build: start-up, ls, cp, du, perf), pulled (in real time: a card
pulled out fails each command within a bound of wall time), terminal (the
console on a terminal: its Backspace key).

The board stands still until the test lets it run ("until"): the script
moves it on in steps while it waits for the shell's output, so every run
sees the same ticks. Keys are typed one a tick, as a person types: the
console's line brings a byte every 86.8 us and the receiver holds one, so
keys sent at once would come faster than the shell takes them where a key's
echo is longer than the key (a backspace) or its line sets the card to work
(a line of "cat >"), and be lost, as on the board. Wall-clock time-outs only
guard against a hung program, except in the case pulled, whose point is the
wall time.
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time

import pexpect
import pexpect.popen_spawn

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from control import connect_control  # noqa: E402

GUARD = 60   # seconds of wall time a wait in real time, or one step of the board, may take
# Wall time a command on a pulled card may take in real time: each of its
# two waits on the card ends after half a second of the host's clock (about
# 1 s a command), where pauses slept on the host, or counted between polls
# that a loaded host runs slowly, stretched a command to half a minute and
# more.
PULLED_WALL = 8
STEP = 20    # ticks the board runs while the script waits for output
# Ticks (5 ms) a wait for output may take in virtual time: a minute of the
# board's time, far beyond the longest command here (a megabyte written and
# read back, under two seconds). A loaded host takes longer over them; that
# is no failure.
WAIT_TICKS = 12000
KEY_STEP = 1  # ticks between two keys typed
CLOCK = "2014-03-05 12:34:56"
PROMPT = re.compile(rb"\r\n(/[^\r\n]* )?> ")
AFTER_EOF = re.compile(rb"\x04(/[^\r\n]* )?> ")  # CTRL-D's line end is not echoed

COMMANDS = [
    "cat   : Redirect a file to stdout or redirect stdin to a file",
    "cd    : Change directory",
    "chmod : Change a file / directory access modes",
    "cp    : Copy a file",
    "fmt   : Format a drive",
    "du    : Show disk usage",
    "help  : Help",
    "ls    : List the current directory contents",
    "mkdir : Make a new directory",
    "mnt   : Mount a drive",
    "mv    : Move / rename a file",
    "perf  : Throughput measurements",
    "pwd   : Show current directory",
    "rm    : Remove / delete a file",
    "rmdir : Remove / delete a directory",
    "umnt  : Unmount a drive",
    "help  : Help",
]
START = ("\nTiny Shell for FatFS\n\nAvailable commands\n\n\n" + "\n".join(COMMANDS) +
         "\n\nThe EOF character for 'cat' is CTRL-D\n\n> ")
HELP_USAGE = ["usage: help                       Show help for all commands",
              "       help cmd ...               Show help for specified commands"]
CAT_USAGE = ["usage: cat  source_file           Output the file contents on the screen",
             "       cat <target_file           Output the file contents on the screen",
             "       cat >target_file           Write from terminal to the file",
             "                                  Terminate with EOF<CR>"]
PERF_USAGE = ["usage: perf                       Measure the read and write transfer rates",
              "       perf Nbytes BlkSize        Nbytes : file size to write then read",
              "                                  BlkSize: block size to use"]


class Fail(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Fail(what)


def run(*argv, input=None):
    return subprocess.run(argv, capture_output=True, text=True, check=True, input=input).stdout


class Shell:
    """The program with a card image, its console on pipes (or a terminal),
    its board on a control socket; in virtual time unless real."""

    def __init__(self, program, image=None, blank=None, real=False, terminal=False):
        self.dir = tempfile.TemporaryDirectory()
        sock_path = os.path.join(self.dir.name, "control")
        env = dict(os.environ, TOVRIN_SIM_CLOCK="virtual", TOVRIN_SIM_CONTROL=sock_path)
        if real:
            del env["TOVRIN_SIM_CLOCK"]
        self.real = real
        args = (["--blank", blank] if blank else []) + ([image] if image else [])
        if terminal:
            self.child = pexpect.spawn(program, args, env=env, timeout=0.05)
        else:
            self.child = pexpect.popen_spawn.PopenSpawn([program] + args, env=env, timeout=0.05)
        self.sock = connect_control(sock_path, GUARD)
        self.sock.settimeout(GUARD)
        self.ctl = self.sock.makefile("rw")
        self.tick = 0
        self.control("rtc " + CLOCK)
        self.start = self.expect(PROMPT)

    def close(self):
        self.child.kill(signal.SIGKILL)
        self.child.wait()
        self.sock.close()
        self.dir.cleanup()

    def control(self, line):
        self.ctl.write(line + "\n")
        self.ctl.flush()
        reply = self.ctl.readline().strip()
        check(reply and not reply.startswith("error"), "%s: %s" % (line, reply or "no reply"))
        return reply

    def expect(self, pattern):
        """Lets the board run until the output matches; the text before it.
        In virtual time the wait is bounded in ticks, the same on any host
        (a step that does not come back is a hung program: the control
        socket's guard); in real time by the wall clock."""
        last = self.tick + WAIT_TICKS
        while True:
            try:
                self.child.expect(pattern, timeout=GUARD if self.real else -1)
                return self.child.before + self.child.match.group(0)
            except pexpect.TIMEOUT:
                check(not self.real and self.tick < last,
                      "never %r; got %r" % (pattern, self.child.before[-400:]))
                self.tick += STEP
                self.control("until %d" % self.tick)
            except pexpect.EOF:
                raise Fail("the program ended: %r" % self.child.before[-400:])

    def keys(self, keys):
        """Types the keys, one every KEY_STEP ticks."""
        for key in keys:
            self.child.send(key)
            self.tick += KEY_STEP
            self.control("until %d" % self.tick)

    def type(self, keys):
        """Types the keys and returns what came up to the next prompt, line
        ends as "\\n"; self.prompt is that prompt."""
        self.keys(keys)
        out = self.expect(PROMPT)
        self.prompt = (self.child.match.group(1) or b"").decode() + "> "
        text = out[: -len(self.child.match.group(0))].replace(b"\r\n", b"\n").decode("latin-1")
        return text + "\n"

    def cmd(self, line):
        """One command line: the lines it printed after its echo and the
        empty line of the dispatch."""
        text = self.type(line + "\r")
        echo = line + "\n"
        check(text.startswith(echo), "echo of %r: %r" % (line, text))
        text = text[len(echo):]
        return text[1:] if text.startswith("\n") else text


def lines(*items):
    return "".join(l + "\n" for l in items)


def make_card(path, size_kib=8192):
    """A FAT volume by mkfs.fat, filled by mtools with dates from CLOCK."""
    run("mkfs.fat", "-C", path, str(size_kib))
    work = tempfile.mkdtemp()
    stamp = time.mktime(time.strptime("2014-03-05 12:34:56", "%Y-%m-%d %H:%M:%S"))
    files = {"notes.txt": b"x" * 1234, "HELLO.TXT": b"Hello from mtools\n",
             "A long file name.text": b"long\n" * 1000, "ro.txt": b"read only\n"}
    for name, data in files.items():
        with open(os.path.join(work, name), "wb") as f:
            f.write(data)
        os.utime(os.path.join(work, name), (stamp, stamp))
        run("mcopy", "-m", "-i", path, os.path.join(work, name), "::/" + name)
    run("mmd", "-i", path, "::/Sub dir")
    run("mattrib", "-i", path, "+r", "::/ro.txt")
    shutil.rmtree(work)


def fsck_clean(path):
    out = subprocess.run(["fsck.fat", "-n", path], capture_output=True, text=True)
    check(out.returncode == 0, "fsck.fat -n: %s" % out.stdout + out.stderr)


def mtype(path, name):
    return subprocess.run(["mtype", "-i", path, "::/" + name], capture_output=True, check=True).stdout


def names(path, directory="/"):
    """Long names (or short ones) of a directory as mtools lists them."""
    out = run("mdir", "-b", "-i", path, "::" + directory)
    return sorted(l.rstrip("/").split("/")[-1] for l in out.splitlines() if l.strip())


# ---- Cases ---------------------------------------------------------------------------

def case_startup(program):
    sh = Shell(program)
    try:
        check(sh.start.replace(b"\r\n", b"\n").decode() == START, "start-up screen: %r" % sh.start)
        check(b"\n" not in sh.start.replace(b"\r\n", b""), "every line feed goes out as CR LF")
    finally:
        sh.close()


# (keys typed, what the shell prints after the echo and the dispatch line)
# without a card: the line handling and every command's refusal without a
# volume.
LINE_CASES = [
    ("help cat", lines(COMMANDS[0])),
    ("  help  cat", lines(COMMANDS[0])),
    ("help\tcd", lines(COMMANDS[1])),
    ("? cat", lines(COMMANDS[0])),
    ("?", lines(*HELP_USAGE, "", *COMMANDS)),
    ("help", lines(*HELP_USAGE, "", *COMMANDS)),
    ("help foo", lines(*HELP_USAGE)),
    ("help cat ls", ""),
    ("help a b c d e f g h i", ""),
    ("help a b c d e f g h i j", "ERROR: more than 10 words on the line\n"),
    ("help " + "x" * 251, "ERROR: line longer than 255 characters\n"),
    ("help " + "x" * 250, lines(*HELP_USAGE)),
    ("help " + "x" * 1000, "ERROR: line longer than 255 characters\n"),
    ("LS", 'ERROR: unknown command "LS"\n'),
    ("\x7fls", 'ERROR: unknown command "\x7fls"\n'),
    ("cat 'my file'", "ERROR: cannot open file my file\n"),
    ("cat  'my  file'", "ERROR: cannot open file my  file\n"),
    ('cat  "my  file"', "ERROR: cannot open file my  file\n"),
    ("cat 'a'bc d", lines(*CAT_USAGE)),
    ("cat 'a b'", "ERROR: cannot open file a b\n"),
    ("cat ''", "ERROR: Missing end quote '\n"),
    ('cat "a', 'ERROR: Missing end quote "\n'),
    ("cat 'a \"b", "ERROR: Missing end quote '\nERROR: Missing end quote \"\n"),
    ("cat <", lines(*CAT_USAGE)),
    ("cat x y", lines(*CAT_USAGE)),
    ("cat", lines(*CAT_USAGE)),
    ("cd", lines("usage: cd dir_name                Change directory to dir_name or up with dir_name=..")),
    ("cd x", lines("ERROR: cannot change directory")),
    ("chmod x f", lines("usage: chmod -w file_name        Change a file / directory to read-only",
                        "       chmod +w file_name        Change a file / directory to read-write")),
    ("chmod -w f", lines("ERROR: cannot chmod the file")),
    ("cp a", lines("usage: cp src_file dst_file       Copy the file src_file to dst_file")),
    ("cp a b", lines("ERROR: cannot open src file")),
    ("ls x", lines("usage: ls                         List the directory contents")),
    ("ls", ""),
    ("mkdir d", lines("ERROR: cannot create directory")),
    ("mv a b", lines("ERROR: renaming the file")),
    ("mv a d/b", lines("ERROR: cannot open src file", "ERROR: renaming the file")),
    ("pwd", lines("ERROR: cannot get directory information")),
    ("rm f", lines("ERROR: cannot stat the file")),
    ("rmdir d", lines("ERROR: cannot stat the file")),
    ("mnt", lines("usage: mnt device                 Mount a file system device number")),
    ("mnt 1", lines("ERROR: volume number must be 0 (only one file system available)")),
    ("mnt 0", lines("ERROR: cannot mount volume 0")),
    ("umnt 1 2", lines("usage: umnt device                Unmount a file system device number")),
    ("umnt 0", lines("The volume is now unmounted")),
    ("fmt 0", lines("Formatting started", "ERROR: format of the drive failed")),
    ("du", lines("ERROR: problems retrieving the information")),
    ("perf 1k", lines(*PERF_USAGE)),
    ("perf 1k 0", lines(*PERF_USAGE)),
    ("perf 1k 1k 1k", lines(*PERF_USAGE)),
    ("perf 10x 512", lines("10 bytes file using R/W block size of 512 bytes", "ERROR: cannot open file __PERF__")),
]


def case_line(program):
    sh = Shell(program)
    try:
        for keys, want in LINE_CASES:
            got = sh.cmd(keys)
            check(got == want, "%r printed %r, not %r" % (keys, got, want))
            check(sh.prompt == "> ", "prompt after %r" % keys)
        # Editing: a backspace erases on the screen and in the line; one on
        # an empty line echoes nothing; CR LF gives a second prompt.
        check(sh.type("\b\bhelp cd\r") == "help cd\n\n" + lines(COMMANDS[1]),
              "backspaces on an empty line echo nothing and leave the line as it was")
        check(sh.type("help cx\bd\r") == "help cx\b \bd\n\n" + lines(COMMANDS[1]),
              "a backspace erases on the screen and in the line")
        check(sh.type("help ca\b\b\b cd\r") == "help ca" + "\b \b" * 3 + " cd\n\n" + lines(COMMANDS[1]),
              "backspaces over the space between words")
        check(sh.type("help cd\r\n") == "help cd\n\n" + lines(COMMANDS[1]), "a CR LF line")
        check(sh.type("") == "\n", "the LF of CR LF is an empty line of its own")
        check(sh.type("   \r") == "   \n", "a line of spaces runs nothing")
        check(sh.type("\r") == "\n", "an empty line runs nothing")
    finally:
        sh.close()


def ls_line(attrs, date, size, name):
    return "%s (%s)  %10d %s\n" % (attrs, date, size, name)


def case_files(program):
    d = tempfile.mkdtemp()
    img = os.path.join(d, "card.img")
    make_card(img)
    sh = Shell(program, img)
    try:
        check(sh.cmd("mnt 0") == lines("The volume is now mounted") and sh.prompt == "/ > ", "mounted")
        old = "2014.03.05 12:34:56"
        listing = sh.cmd("ls")
        want = {ls_line(" rwx", old, 1234, "notes.txt"), ls_line(" rwx", old, 18, "HELLO.TXT"),
                ls_line(" rwx", old, 5000, "A long file name.text"), ls_line(" r-x", old, 10, "ro.txt")}
        got = listing.splitlines(True)
        check(want <= set(got) and len(got) == 5, "ls of the mtools card:\n" + listing)
        check(any(re.fullmatch(r"drwx \(\d{4}\.\d\d\.\d\d \d\d:\d\d:\d\d\)           0 Sub dir\n", l)
                  for l in got), "the directory in ls:\n" + listing)
        check(sh.cmd("cat HELLO.TXT") == "Hello from mtools\n", "cat shows a file")
        check(sh.cmd("cat <HELLO.TXT") == "Hello from mtools\n", "cat <")

        # cat > ended with CTRL-D; a backspace reaches the file as 0x08.
        sh.keys("cat >new.txt\r")
        sh.expect(b"cat >new.txt\r\n\r\n")
        sh.keys("hello\rwor\bld\rabc\x04")
        sh.expect(AFTER_EOF)
        check(mtype_after(sh, img, "new.txt") == b"hello\nwor\bld\nabc", "cat > wrote the lines")
        check(sh.cmd("cat > ro.txt") == lines("ERROR: cannot overwrite the file ro.txt"), "cat > over read-only")

        table = [
            ("cp notes.txt copy.txt", ""),
            ("cp notes.txt notes.txt", lines("ERROR: cannot overwrite dst file")),
            ("cp nothere x", lines("ERROR: cannot open src file")),
            ("mkdir 'A directory with a long name'", ""),
            ("mkdir 'A directory with a long name'", lines("ERROR: cannot create directory")),
            ("cp 'A long file name.text' 'A directory with a long name/Copied with a long name.text'", ""),
            ("mv copy.txt renamed.txt", ""),
            ("mv renamed.txt 'Sub dir/moved.txt'", ""),
            ("mv 'Sub dir' x/y", lines("ERROR: cannot open src file", "ERROR: renaming the file")),
            ("rm 'Sub dir'", lines("ERROR: this is a directory, use rmdir")),
            ("rmdir notes.txt", lines("ERROR: this is not a directory, use rm")),
            ("rmdir 'Sub dir'", lines("ERROR: cannot remove the directory")),
            ("rm ro.txt", lines("ERROR: the file is read-only")),
            ("chmod +w ro.txt", ""),
            ("rm ro.txt", ""),
            ("chmod -w notes.txt", ""),
            ("rm notes.txt", lines("ERROR: the file is read-only")),
            ("mkdir empty", ""),
            ("rmdir empty", ""),
            ("rm nothere", lines("ERROR: cannot stat the file")),
            # Kept as designed: a destination that is an empty directory,
            # or an existing file reached by mv across directories, is
            # replaced.
            ("mkdir gone", ""),
            ("cp HELLO.TXT gone", ""),
            ("cp HELLO.TXT over.txt", ""),
            ("mv over.txt 'Sub dir/moved.txt'", ""),
            ("cd 'A directory with a long name'", ""),
            ("pwd", lines("Current directory: /A directory with a long name")),
            ("cd ..", ""),
            ("pwd", lines("Current directory: /")),
        ]
        for line, want in table:
            got = sh.cmd(line)
            check(got == want, "%r printed %r, not %r" % (line, got, want))
        sh.cmd("cd 'A directory with a long name'")
        check(sh.prompt == "/A directory with a long name > ", "the prompt shows the directory")
        sub = sh.cmd("ls").splitlines()
        check(len(sub) == 3 and sub[0].startswith("drwx") and sub[0].endswith(" .")
              and sub[1].endswith(" ..") and sub[2].endswith(" 5000 Copied with a long name.text"),
              "ls in a subdirectory: %r" % sub)
        check(sub[2].startswith(" rwx (2014.03.05 12:3"), "a new file carries the preset clock: %r" % sub[2])
        sh.cmd("cd /")
        # Every listing closes its directory: more listings of subdirectories
        # than the library's lock table has entries leave files openable.
        for i in range(10):
            sh.cmd("mkdir d%d" % i)
            sh.cmd("cd d%d" % i)
            check(len(sh.cmd("ls").splitlines()) == 2, "ls of d%d" % i)
            sh.cmd("cd ..")
        check(sh.cmd("cat HELLO.TXT") == "Hello from mtools\n", "files open after ten listings")
        check(sh.cmd("umnt 0") == lines("The volume is now unmounted") and sh.prompt == "> ", "unmounted")
        check(sh.cmd("ls") == "" and sh.cmd("mnt 0") == lines("The volume is now mounted"), "mounted again")
    finally:
        sh.close()
    fsck_clean(img)
    root = names(img)
    check(root == sorted(["A directory with a long name", "A long file name.text", "HELLO.TXT", "Sub dir",
                          "gone", "new.txt", "notes.txt"] + ["d%d" % i for i in range(10)]), "mdir: %r" % root)
    check(mtype(img, "gone") == b"Hello from mtools\n", "cp replaced the empty directory by the file")
    check(names(img, "/Sub dir") == ["moved.txt"], "moved into Sub dir")
    check(mtype(img, "Sub dir/moved.txt") == b"Hello from mtools\n", "mv across directories replaced the file")
    check(mtype(img, "A directory with a long name/Copied with a long name.text") == b"long\n" * 1000,
          "mtype of the long-named copy")
    check("R" in run("mattrib", "-i", img, "::/notes.txt").split(":")[0], "chmod -w is mtools' R")
    shutil.rmtree(d)


def mtype_after(sh, img, name):
    """The file as mtools reads it, with the volume unmounted first."""
    sh.cmd("umnt 0")
    data = mtype(img, name)
    sh.cmd("mnt 0")
    return data


def du_figures(text):
    return {k.strip(): int(v) for k, v in re.findall(r"^([A-Za-z ]+):\s*(\d+) bytes$", text, re.M)}


def case_volume(program):
    d = tempfile.mkdtemp()
    img = os.path.join(d, "card.img")
    make_card(img)
    sh = Shell(program, img)
    try:
        sh.cmd("mnt 0")
        du = sh.cmd("du")
        check(re.fullmatch(r"(Disk (size|free|used):[ \d]{12} bytes\n){3}SD size:  [ \d]{12} bytes\nSD blocks:[ \d]{12} bytes\n", du),
              "du's lines: %r" % du)
        fig = du_figures(du)
        fsck = run("fsck.fat", "-n", "-v", img)
        clusters = re.search(r"(\d+) data clusters \((\d+) bytes\)", fsck)
        free = int(re.search(r"([\d ]+) bytes free", run("mdir", "-i", img, "::/")).group(1).replace(" ", ""))
        check(fig["Disk size"] == int(clusters.group(2)), "Disk size %d, fsck.fat %s" % (fig["Disk size"], clusters.group(0)))
        check(fig["Disk free"] == free, "Disk free %d, mdir %d" % (fig["Disk free"], free))
        check(fig["Disk used"] == fig["Disk size"] - fig["Disk free"], "used = size - free")
        check(fig["SD size"] == os.path.getsize(img), "SD size is the card's")
        check(fig["SD blocks"] == 512, "SD blocks")
    finally:
        sh.close()
    # A blank card made by the program: mounting fails, fmt makes a volume
    # behind a partition table that fsck.fat and mtools accept, du sees it
    # empty, and a file written then is there for mtools.
    blank = os.path.join(d, "blank.img")
    refused = subprocess.run([program, "--blank", "12M", img], capture_output=True)
    check(refused.returncode != 0 and b"File exists" in refused.stderr, "--blank leaves an existing file alone")
    sh = Shell(program, blank, blank="12M")
    try:
        check(os.path.getsize(blank) == 12 << 20, "a blank card of 12 MiB")
        check(sh.cmd("mnt 0") == lines("ERROR: cannot mount volume 0"), "no volume on a blank card")
        check(sh.cmd("fmt 0") == lines("Formatting started", "Done"), "fmt")
        check(sh.cmd("ls") == "" and sh.prompt == "/ > ", "the new volume is empty and mounted")
        sh.cmd("mkdir Fresh")
        fig = du_figures(sh.cmd("du"))
        check(fig["SD size"] == 12 << 20 and 0 < fig["Disk used"] < 64 * 1024, "du after fmt: %r" % fig)
    finally:
        sh.close()
    part = os.path.join(d, "part.img")
    with open(blank, "rb") as f:
        data = f.read()
    start = int.from_bytes(data[446 + 8:446 + 12], "little")
    check(data[510:512] == b"\x55\xaa" and start > 0, "a partition table")
    with open(part, "wb") as f:
        f.write(data[start * 512:])
    fsck_clean(part)
    check(names(part) == ["Fresh"], "mtools sees the directory made after fmt")
    shutil.rmtree(d)


def case_removal(program):
    d = tempfile.mkdtemp()
    img = os.path.join(d, "card.img")
    make_card(img)
    sh = Shell(program, img)
    try:
        sh.cmd("mnt 0")
        sh.cmd("cp 'A long file name.text' before.txt")
        sh.cmd("cd 'Sub dir'")
        sh.control("card remove")
        # The library still holds one sector of the volume; finding the
        # current directory's name needs the card.
        ls = sh.cmd("ls")
        check(ls == "" and sh.prompt == "> ", "without the card ls prints nothing, the prompt is > : %r" % ls)
        check(sh.cmd("cp ../HELLO.TXT x.txt") == lines("ERROR: cannot open src file"), "cp without the card")
        check(sh.cmd("cat > y.txt") == lines("ERROR: cannot open file y.txt"), "cat > without the card")
        check(sh.cmd("mkdir z") == lines("ERROR: cannot create directory"), "mkdir without the card")
        check(sh.cmd("mnt 0") == lines("ERROR: cannot mount volume 0"), "mnt without the card")
        check(sh.cmd("du") == lines("ERROR: problems retrieving the information"), "du without the card")
        sh.control("card insert " + img)
        check(sh.cmd("mnt 0") == lines("The volume is now mounted") and sh.prompt == "/ > ", "mounted again")
        check(sh.cmd("cat HELLO.TXT") == "Hello from mtools\n", "the card reads after re-insertion")
        check(sh.cmd("cp before.txt after.txt") == "", "and takes writes")
    finally:
        sh.close()
    fsck_clean(img)
    check(mtype(img, "after.txt") == b"long\n" * 1000, "nothing corrupted")
    shutil.rmtree(d)


PERF_LINES = re.compile(r"(\d+) bytes file using R/W block size of (\d+) bytes\n"
                        r"\[ *(\d+\.\d{3})s\] Write rate +(\d+\.\d{3}) kB/s\n"
                        r"\[ *(\d+\.\d{3})s\] Read rate  +(\d+\.\d{3}) kB/s\n")


def perf_rates(sh, line, size, block):
    out = sh.cmd(line)
    m = PERF_LINES.fullmatch(out)
    check(m is not None, "%s printed %r" % (line, out))
    check(int(m.group(1)) == size and int(m.group(2)) == block, "%s: sizes %r" % (line, out))
    write, read = float(m.group(4)), float(m.group(6))
    check(float(m.group(3)) > 0 and float(m.group(5)) > 0, "%s: both phases take time" % line)
    check(abs(write - size / 1000 / float(m.group(3))) < 0.01 * write, "%s: write rate from its time" % line)
    return write, read


def case_perf(program):
    d = tempfile.mkdtemp()
    img = os.path.join(d, "card.img")
    make_card(img)
    sh = Shell(program, img)
    try:
        sh.cmd("mnt 0")
        write, read = perf_rates(sh, "perf 1m 4k", 1048576, 4096)
        print("perf 1m 4k: write %.1f kB/s, read %.1f kB/s" % (write, read))
        check(100 < write < 20000 and 100 < read < 20000, "rates of a card bus")
        perf_rates(sh, "perf 100k 8k", 102400, 8192)
        perf_rates(sh, "perf 100k 8k", 102400, 8192)  # the heap block came back
        check(sh.cmd("perf 1k 0") == lines(*PERF_USAGE), "block size 0")
        # Nothing moved in no time: 0/0, printed "nan" as on the target (x86
        # gives the quotient a sign bit the Cortex-M4 does not).
        out = sh.cmd("perf 0 512")
        check(out == lines("0 bytes file using R/W block size of 512 bytes",
                           "[  0.000s] Write rate       nan kB/s",
                           "[  0.000s] Read rate        nan kB/s"), "perf 0 512: %r" % out)
        check("__PERF__" not in sh.cmd("ls"), "no test file left")
        sh.keys("cat >__PERF__\r\x04")
        sh.expect(AFTER_EOF)
        sh.cmd("chmod -w __PERF__")
        check(sh.cmd("perf 1k 1k") == lines("ERROR: cannot overwrite the file __PERF__"), "a read-only test file")
    finally:
        sh.close()
    fsck_clean(img)
    shutil.rmtree(d)


def case_terminal(program):
    """On a terminal the Backspace key sends the terminal's erase character
    (DEL on Linux); the board gets the 0x08 that the shell erases with."""
    sh = Shell(program, terminal=True)
    try:
        erase = termios.tcgetattr(sh.child.child_fd)[6][termios.VERASE]
        got = sh.type("lsx" + erase.decode("latin-1") + "\r")
        check(got == "lsx\b \b\n\n", "lsx, Backspace, Enter on a terminal printed %r" % got)
    finally:
        sh.close()


def case_board(program):
    """The subset for the second board's build."""
    d = tempfile.mkdtemp()
    img = os.path.join(d, "card.img")
    make_card(img)
    sh = Shell(program, img)
    try:
        check(sh.start.replace(b"\r\n", b"\n").decode() == START, "start-up screen")
        sh.cmd("mnt 0")
        check(ls_line(" rwx", "2014.03.05 12:34:56", 18, "HELLO.TXT") in sh.cmd("ls"), "ls")
        check(sh.cmd("cp 'A long file name.text' 'Sub dir/copy.text'") == "", "cp")
        fig = du_figures(sh.cmd("du"))
        check(fig["SD size"] == os.path.getsize(img) and fig["Disk used"] == fig["Disk size"] - fig["Disk free"],
              "du: %r" % fig)
        write, read = perf_rates(sh, "perf 1m 4k", 1048576, 4096)
        print("perf 1m 4k: write %.1f kB/s, read %.1f kB/s" % (write, read))
    finally:
        sh.close()
    fsck_clean(img)
    check(mtype(img, "Sub dir/copy.text") == b"long\n" * 1000, "mtype of the copy")
    shutil.rmtree(d)


def case_pulled(program):
    """In real time: with the card pulled out, each command ends in its
    error within PULLED_WALL seconds of wall time."""
    d = tempfile.mkdtemp()
    img = os.path.join(d, "card.img")
    make_card(img)
    sh = Shell(program, img, real=True)
    try:
        check(sh.cmd("mnt 0") == lines("The volume is now mounted"), "mounted")
        sh.cmd("cd 'Sub dir'")
        sh.control("card remove")
        for line, want in [("ls", ""),
                           ("cat ../HELLO.TXT", lines("ERROR: cannot open file ../HELLO.TXT")),
                           ("du", lines("ERROR: problems retrieving the information"))]:
            start = time.monotonic()
            got = sh.cmd(line)
            took = time.monotonic() - start
            print("%s without the card: %.2f s" % (line, took))
            check(got == want, "%r printed %r, not %r" % (line, got, want))
            check(took < PULLED_WALL, "%r took %.1f s of wall time" % (line, took))
    finally:
        sh.close()
    shutil.rmtree(d)


def main():
    program, case = sys.argv[1], sys.argv[2]
    try:
        globals()["case_" + case](program)
    except Fail as e:
        print("FAIL", case, ":", e)
        sys.exit(1)
    print("ok", case)


if __name__ == "__main__":
    main()
