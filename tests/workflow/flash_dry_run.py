#!/usr/bin/python3
"""tools/flash --dry-run: the command it would run, for an image of each
board, and the refusals. A Discovery image is a copy of a P407 image named
*_disc (the board comes from the name). OpenOCD then reads the printed
command's script files, and stops before it looks for a probe: the names are
real and the files fit together.

    flash_dry_run.py FLASH IMAGE_p407.elf
"""
import os
import shlex
import shutil
import subprocess
import tempfile

from workflow_check import check, main




P407 = "openocd -f interface/ftdi/olimex-arm-usb-ocd-h.cfg -f target/stm32f4x.cfg -c 'program {%s} verify reset exit'"
DISC = "openocd -f board/stm32f4discovery.cfg -c 'program {%s} verify reset exit'"


def run(flash, p407):
    work = tempfile.mkdtemp()
    try:
        disc = os.path.join(work, "demo_disc.elf")
        shutil.copy(p407, disc)
        shutil.copy(p407[: -len(".elf")] + ".bin", os.path.join(work, "demo_disc.bin"))
        bare = os.path.join(work, "demo.elf")
        shutil.copy(p407, bare)
        odd = os.path.join(work, "demo}_p407.elf")
        shutil.copy(p407, odd)
        disc_bin = disc[: -len(".elf")] + ".bin"
        # (options, image, printed command, or None and a word of the refusal)
        cases = [
            ([], p407, P407 % p407),
            ([], disc, DISC % disc),
            (["--tool", "st-flash"], disc, "st-flash --reset write %s 0x08000000" % disc_bin),
            (["--tool", "st-flash"], disc_bin, "st-flash --reset write %s 0x08000000" % disc_bin),
            (["--board", "disc"], p407, DISC % p407),
            (["--interface", "ftdi/olimex-arm-usb-tiny-h.cfg"], p407,
             "openocd -f interface/ftdi/olimex-arm-usb-tiny-h.cfg -f target/stm32f4x.cfg -c 'program {%s} verify reset exit'" % p407),
            (["--interface", "stlink.cfg"], disc_bin,
             "openocd -f interface/stlink.cfg -f target/stm32f4x.cfg -c 'program {%s} 0x08000000 verify reset exit'" % disc_bin),
            ([], bare, None, "--board"),
            (["--board", "p407"], bare, P407 % bare),
            ([], odd, None, "refused"),
            (["--board", "p407", "--tool", "st-flash"], bare, None, "no "),  # no .bin beside it
        ]
        for case in cases:
            options, image, want = case[:3]
            r = subprocess.run([flash, "--dry-run"] + options + [image], capture_output=True, text=True)
            if want is None:
                check(r.returncode != 0 and case[3] in r.stderr, "%s %s: %r" % (options, image, r.stderr))
                continue
            got = r.stdout.rstrip("\n")
            check(r.returncode == 0 and got == want, "%s %s:\n got  %s\n want %s" % (options, image, got, want))
            words = shlex.split(got)
            if words[0] == "openocd":
                scripts = words[1:-2] + ["-c", "shutdown"]
                o = subprocess.run(["openocd"] + scripts, capture_output=True, text=True, timeout=30)
                check(o.returncode == 0, "openocd %s:\n%s" % (" ".join(scripts), o.stderr))
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main(run, "flash_dry_run.py FLASH IMAGE_p407.elf")
