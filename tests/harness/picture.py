"""The dialog's picture in the README and the user guide (docs/dialog.png) against the dialog the
built exe shows: the same size, smaller than the screen, and few pixels apart (Wine's font
rendering may move a pixel or two). When the dialog changes on purpose, the fresh picture is copied
over docs/dialog.png; the message says how."""
import subprocess

# Pixels that may differ (counted with a 10 % colour fuzz): a changed label or button moves
# hundreds; anti-aliasing noise a handful.
MAX_DIFFERENT = 40


def size(png):
    out = subprocess.run(["identify", "-format", "%w %h", png], capture_output=True, text=True, check=True,
                         timeout=60).stdout
    w, h = out.split()
    return int(w), int(h)


def different_pixels(a, b):
    # compare prints the count on stderr and exits 1 when the pictures differ: both are answers.
    r = subprocess.run(["compare", "-metric", "AE", "-fuzz", "10%", a, b, "null:"], capture_output=True, text=True,
                       timeout=60)
    if r.returncode not in (0, 1):
        raise RuntimeError("compare failed: " + r.stderr)
    return int(float(r.stderr.split()[0]))


def mismatch(fresh, screen, committed):
    """Why committed is not the picture fresh (cut from screen) shows, or None when it is."""
    update = "If the dialog changed on purpose: cp %s %s" % (fresh, committed)
    fw, fh = size(fresh)
    sw, sh = size(screen)
    if fw >= sw or fh >= sh:
        return "the crop (%dx%d) is not smaller than the screen (%dx%d): no dialog window was cut out" % (
            fw, fh, sw, sh)
    cw, ch = size(committed)
    if (cw, ch) != (fw, fh):
        return "%s is %dx%d, the dialog the exe shows is %dx%d.\n%s" % (committed, cw, ch, fw, fh, update)
    n = different_pixels(fresh, committed)
    if n > MAX_DIFFERENT:
        return "%s differs from the dialog the exe shows in %d pixels (at most %d may).\n%s" % (
            committed, n, MAX_DIFFERENT, update)
    return None
