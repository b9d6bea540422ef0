"""The UI driver (uidriver.exe, tests/e2e/driver.cpp: a console program beside flash.exe in the
same Wine prefix that reads and operates windows) and the per-dialog helper over it, Flash. The
dialog's caption and control identifiers come from src/."""
import json
import os
import subprocess

from . import source
from .places import DRIVER
from .procs import wait_until

CAPTION = source.caption()
_ID = source.ids()
EXIT, SEND, CONFIG, NET, LIST, HOST, FACE, HOST_LABEL, PRINTER_LABEL = (
    _ID[n] for n in ("IDC_EXIT", "IDC_SEND_FIRMWARE", "IDC_PRINT_CONFIG", "IDC_NET", "IDC_PRINTER_LIST",
                     "IDC_HOST_EDIT", "IDC_FACE", "IDC_HOST_LABEL", "IDC_PRINTER_LABEL"))


class Driver:
    """One uidriver.exe process; call() appends a command and waits for its result line."""

    def __init__(self, rig):
        self.rig = rig
        self.cmds = os.path.join(rig.dir, "driver.cmds")
        self.out = os.path.join(rig.dir, "driver.out")
        open(self.cmds, "w").close()
        if os.path.exists(self.out):
            os.unlink(self.out)
        self.seq = 0
        self.pos, self.partial, self.results = 0, b"", {}   # what has been read of self.out
        # The caption names the dialog that a command without "@HWND" is about.
        self.proc = rig.wine_start(DRIVER, [winpath(self.cmds), winpath(self.out), CAPTION, "follow"], "driver.log")

    def _read_new(self):
        """Parses only what the driver appended since the last look."""
        try:
            with open(self.out, "rb") as f:
                f.seek(self.pos)
                chunk = f.read()
        except FileNotFoundError:
            return
        self.pos += len(chunk)
        lines = (self.partial + chunk).split(b"\n")
        self.partial = lines.pop()
        for ln in lines:
            if ln.strip():
                r = json.loads(ln.decode("ascii"))
                self.results[r["seq"]] = r

    def call(self, *args, timeout=30):
        def esc(a):
            return str(a).replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n")
        line = "\t".join(esc(a) for a in args) + "\n"
        with open(self.cmds, "a") as f:
            f.write(line)
        self.seq += 1
        want = self.seq

        def result():
            if self.proc.poll() is not None:
                raise AssertionError("uidriver.exe ended (status %s) during %r" % (self.proc.returncode, args))
            self._read_new()
            return self.results.pop(want, None)
        return wait_until(result, timeout, 0.02, "uidriver: %r" % (args,))

    def ok(self, *args, timeout=30):
        r = self.call(*args, timeout=timeout)
        if not r["ok"]:
            raise AssertionError("uidriver %r failed: %s" % (args, r["err"]))
        return r

    def stop(self, timeout=10):
        if self.proc.poll() is None:
            with open(self.cmds, "a") as f:
                f.write("quit\n")
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(10)


def winpath(p):
    return "Z:" + p.replace("/", "\\")


class Flash:
    """One running flash.exe, with helpers over the driver."""

    caption = CAPTION

    def __init__(self, rig, proc):
        self.rig, self.proc, self.d = rig, proc, rig.driver
        self.hwnd = None

    def ok(self, cmd, *a, **kw):
        """A driver command about this instance's dialog (once it is known)."""
        return self.d.ok(cmd + ("@%d" % self.hwnd if self.hwnd else ""), *a, **kw)

    def find_dialog(self, timeout=60, other_than=None):
        r = self.d.ok("wait_window", "#32770", CAPTION, int(timeout * 1000), other_than.hwnd if other_than else 0,
                      timeout=timeout + 10)
        self.hwnd = r["hwnd"]

    def controls(self):
        return self.ok("controls")["controls"]

    def control(self, cid):
        return self.ok("control", cid)["control"]

    def states(self, *ids):
        """{id: (enabled, visible)}"""
        out = {}
        for c in self.controls():
            if c["id"] in ids and c["id"] not in out:
                out[c["id"]] = (c["enabled"], c["visible"])
        return out

    def buttons(self):
        """(Print Config, Send Firmware, Exit) enabled."""
        s = self.states(CONFIG, SEND, EXIT)
        return (s[CONFIG][0], s[SEND][0], s[EXIT][0])

    def box(self, caption, timeout=30):
        """The box's text, owner and buttons once its text is in place: the box is visible a moment
        before its text is set (seen under load, once in a full run). Every box the program shows
        has a text."""
        self.ok("wait_window", "#32770", caption, int(timeout * 1000), timeout=timeout + 10)
        seen = {}

        def has_text():
            seen["box"] = self.ok("box", caption)
            return seen["box"]["text"] != ""
        wait_until(has_text, 10, 0.1, "the %r box's text" % caption)
        return seen["box"]

    def close_box(self, caption):
        self.ok("box_ok", caption)
        self.ok("wait_gone", "#32770", caption, 10000, timeout=20)

    def net_mode(self, host):
        self.ok("command", NET)
        wait_until(lambda: self.control(HOST)["visible"], 10, what="host box shown")
        self.ok("settext", HOST, host)

    def alive(self):
        return self.proc.poll() is None

    def wait_exit(self, timeout):
        return self.proc.wait(timeout)

    def wait_buttons(self, expected, what, timeout=10):
        """Waits until (Print Config, Send Firmware, Exit) are enabled as expected: a handler
        re-enables them only after its box has gone."""
        try:
            wait_until(lambda: self.buttons() == expected, timeout, 0.05, what)
        except AssertionError:
            raise AssertionError("%s: expected %r, seen %r after %d s" % (what, expected, self.buttons(), timeout))

    def kill(self):
        """Ends this flash.exe by its own PID (the qemu-i386 process that runs it) and waits
        until its dialog is gone, so that the next test cannot find it."""
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(30)
        if self.hwnd:
            hwnd, self.hwnd = self.hwnd, None
            self.d.ok("wait_destroyed", hwnd, 10000, timeout=20)
