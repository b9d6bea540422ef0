"""A virtual display: one Xvfb (outside any namespace), screenshots of it, X clients on it."""
import os
import re
import select
import subprocess
import time

from .places import PATH
from .procs import end_process, log, wait_until


def spawn_xvfb(logpath):
    """Starts Xvfb (outside any namespace) with -displayfd; returns (process, read end of the
    pipe that gets its display number). The caller keeps the process before it reads: a start
    that never reports its display still leaves a PID to stop.

    -noreset: by default an X server resets when its last client leaves, and drops a client whose
    connection it accepted in that same moment. wait_display's xprop is the first client, so the
    next one (the window manager, started as soon as xprop has gone) was now and then dropped:
    "can't open display" while the server ran on (measured under load: 4 of 500 starts without
    -noreset, none of 520 with it; tests/harness/checks/check_display.py)."""
    rfd, wfd = os.pipe()
    try:
        with open(logpath, "a") as out:
            p = subprocess.Popen(["Xvfb", "-displayfd", str(wfd), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                                  "-noreset"],
                                 pass_fds=(wfd,), stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
    except BaseException:
        os.close(rfd)
        raise
    finally:
        os.close(wfd)
    return p, rfd


def read_display(p, rfd, timeout=20):
    """The display (":N") that Xvfb writes to rfd, read with a deadline; closes rfd."""
    got = b""
    end = time.monotonic() + timeout
    try:
        while b"\n" not in got and time.monotonic() < end:
            r, _, _ = select.select([rfd], [], [], max(0.0, min(0.5, end - time.monotonic())))
            if r:
                chunk = os.read(rfd, 64)
                if not chunk:
                    break
                got += chunk
            elif p.poll() is not None:
                break
    finally:
        os.close(rfd)
    n = got.split(b"\n")[0].strip().decode("ascii", "replace")
    if not n.isdigit():
        raise RuntimeError("Xvfb did not report a display within %d s" % timeout)
    return ":" + n


def wait_display(p, display, timeout=20):
    """Waits until an X client can open the display: Xvfb reports its number a moment before a
    connection always succeeds (measured: evilwm started at once failed to open :0 in about 2 of
    100 starts)."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DISPLAY": display}

    def answers():
        if p.poll() is not None:
            raise RuntimeError("Xvfb on %s ended (%s)" % (display, p.returncode))
        return subprocess.run(["xprop", "-root", "-len", "0"], env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10).returncode == 0
    wait_until(answers, timeout, 0.05, "Xvfb to answer on %s" % display)


class Display:
    """An Xvfb of a stage's. The process is kept before its display number is read: a start that
    never reports its display still leaves a PID to stop."""

    def __init__(self, logpath):
        self.name = None
        self.proc, self._rfd = spawn_xvfb(logpath)

    def wait(self):
        """Reads the display's name and waits until a client can open it; returns the name."""
        self.name = read_display(self.proc, self._rfd)
        wait_display(self.proc, self.name)
        return self.name

    def alive(self):
        return self.name is not None and self.proc.poll() is None

    def env(self):
        """For X clients (xdotool, xprop, import): the display, nothing of Wine or CUPS."""
        return {"PATH": PATH, "DISPLAY": self.name}

    def x(self, *argv):
        """An X client's output."""
        return subprocess.run(list(argv), env=self.env(), stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=30).stdout

    def screenshot(self, png, timeout=60):
        subprocess.run(["import", "-window", "root", png], env=self.env(), timeout=timeout,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def keep_screenshot(self, png, timeout):
        """A screenshot for the artifacts, if the display still answers; never raises."""
        if not self.alive():
            return
        try:
            self.screenshot(png, timeout)
        except Exception as e:
            log("screenshot: %s" % e)

    def window_picture(self, name, png, scratch):
        """The top-level X window titled name, cut out of a screenshot (its frame and caption
        included) into png; scratch: a file for the whole screen. No time stamps or other chunks
        that change from run to run: the same pixels give the same file."""
        wins = self.x("xdotool", "search", "--name", "^%s$" % re.escape(name)).split()
        if not wins:
            raise AssertionError("no window %r on %s" % (name, self.name))
        info = self.x("xwininfo", "-id", wins[0])
        field = lambda label: int(re.search(r"^\s*%s:\s+(-?\d+)$" % label, info, re.M).group(1))
        geometry = "%dx%d+%d+%d" % (field("Width"), field("Height"), field("Absolute upper-left X"),
                                    field("Absolute upper-left Y"))
        self.screenshot(scratch)
        subprocess.run(["convert", scratch, "-crop", geometry, "+repage", "-strip", "-define",
                        "png:exclude-chunks=date,time", png], check=True, timeout=60)
        return geometry

    def pixel(self, x, y, scratch):
        """The colour at (x, y) of the display, as (r, g, b); scratch: a file for the screenshot."""
        self.screenshot(scratch)
        out = subprocess.run(["convert", scratch, "-format", "%%[fx:int(255*p{%d,%d}.r)],"
                              "%%[fx:int(255*p{%d,%d}.g)],%%[fx:int(255*p{%d,%d}.b)]" % ((x, y) * 3), "info:"],
                             capture_output=True, text=True, timeout=60, check=True).stdout
        return tuple(int(v) for v in out.split(","))

    def stop(self, grace):
        end_process(self.proc, grace)
