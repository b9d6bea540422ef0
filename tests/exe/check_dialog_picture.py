#!/usr/bin/env python3
"""Checks that docs/dialog.png, the dialog's picture in the README and the user guide, is what the
built exe shows: the dialog alone, as wine-smoke.sh crops it from the screen under Wine.

Usage: check_dialog_picture.py <fresh crop> <screenshot it was cut from> <docs/dialog.png>
The fresh crop and the committed picture must have the same size, smaller than the screen, and
differ in few pixels (Wine's font rendering may move a pixel or two). When the dialog changes, copy
the fresh crop over docs/dialog.png; the message says so.
"""
import subprocess
import sys

# Pixels that may differ (counted with a 10 % colour fuzz): a changed label or button moves
# hundreds; anti-aliasing noise a handful.
MAX_DIFFERENT = 40


def size(png):
    out = subprocess.run(["identify", "-format", "%w %h", png], capture_output=True, text=True, check=True).stdout
    w, h = out.split()
    return int(w), int(h)


def different_pixels(a, b):
    # compare prints the count on stderr and exits 1 when the pictures differ: both are answers.
    r = subprocess.run(["compare", "-metric", "AE", "-fuzz", "10%", a, b, "null:"], capture_output=True, text=True)
    if r.returncode not in (0, 1):
        raise SystemExit("compare failed: " + r.stderr)
    return int(float(r.stderr.split()[0]))


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    fresh, screen, committed = sys.argv[1:]
    update = "If the dialog changed on purpose: cp %s %s" % (fresh, committed)
    fw, fh = size(fresh)
    sw, sh = size(screen)
    if fw >= sw or fh >= sh:
        sys.exit("the crop (%dx%d) is not smaller than the screen (%dx%d): no dialog window was cut out" %
                 (fw, fh, sw, sh))
    cw, ch = size(committed)
    if (cw, ch) != (fw, fh):
        sys.exit("%s is %dx%d, the dialog the exe shows is %dx%d.\n%s" % (committed, cw, ch, fw, fh, update))
    n = different_pixels(fresh, committed)
    if n > MAX_DIFFERENT:
        sys.exit("%s differs from the dialog the exe shows in %d pixels (at most %d may).\n%s" %
                 (committed, n, MAX_DIFFERENT, update))
    print("%s: %dx%d, %d pixels differ from the dialog the exe shows" % (committed, cw, ch, n))


if __name__ == "__main__":
    main()
