"""What a person's machine has, for the tests of scripts/run and scripts/cups-queues: a private
cupsd (in a network namespace of its own, so that no queue's device is ever reached), an X display
with a window manager, and scripts/run started as a person starts it. Its stop (stage.Stage)
ends everything it started by PID, Wine's processes by the prefix they run in, and the namespace
last once nothing is left in it."""
import os
import re
import signal
import subprocess

from . import wine
from .places import PATH, ROOT
from .procs import end_process, wait_until
from .stage import Stage, StageTest
from .uidriver import CAPTION

RUN = os.path.join(ROOT, "scripts", "run")
CUPS_QUEUES = os.path.join(ROOT, "scripts", "cups-queues")
# A driver that Debian's cups-common ships (lpinfo -m lists it).
DRIVER_MODEL = "drv:///sample.drv/generic.ppd"
DRIVER_NAME = "Generic PostScript Printer"
# The tests' own cache folder (scripts/wine-env.sh's template prefix), shared by the scenes: the
# one every Wine run of these tests as this user has.
CACHE = os.path.join(os.path.expanduser("~"), ".cache")


class Scene(Stage):
    kind = "scene"
    tag_prefix = "fsc"

    def __init__(self, label):
        super().__init__(label)
        self.wm = None
        self.prefixes, self.runs = {}, []      # prefix: its user (None: root)

    def setup(self):
        self.start_cups()

    def stop_steps(self, b):
        steps = [("left of wine %s" % p, lambda p=p: self.stop_wine(p, b.left(8))) for p in self.prefixes]
        return steps + [("scripts/run", lambda: self.stop_runs(b)),
                        ("processes started", lambda: self.end_started(b))] + self.owned_steps() + [
                        ("window manager", lambda: end_process(self.wm, b.left(3))),
                        ("Xvfb", lambda: self.stop_display(b)),
                        ("left in the namespace", lambda: self.empty_netns(b)),
                        ("netns", lambda: self.delete_netns(b))]

    # ---- CUPS ----
    @property
    def cups_sock(self):
        return self.cups.sock

    def env(self, **extra):
        """A plain environment that reaches only this scene's CUPS (and display, if any)."""
        env = {"PATH": PATH, "HOME": self.dir, "TMPDIR": self.dir, "LANG": "C.UTF-8", "XDG_CACHE_HOME": CACHE}
        if self.cups:
            env["CUPS_SERVER"] = self.cups.sock
        if self.display:
            env["DISPLAY"] = self.display.name
        env.update(extra)
        return env

    def lp(self, *argv, check=False):
        return self.cups.run(*argv, check=check)

    def add_raw(self, name, uri, *more):
        self.cups.add_raw(name, uri, *more)

    def add_driver(self, name, uri, *more):
        self.cups.add_driver(name, uri, DRIVER_MODEL, *more)

    def cups_state(self):
        """Everything a client can see of the queues, to show that a reader changed nothing."""
        out = [self.lp("lpstat", *a).stdout for a in (["-l", "-p"], ["-v"], ["-c"], ["-a"], ["-d"])]
        names = re.findall(r"^device for (\S+):", out[1], re.M)
        out += [self.lp("lpoptions", "-p", n).stdout for n in names]
        return out

    def cups_queues(self, **env):
        """scripts/cups-queues: (exit status, output)."""
        r = subprocess.run([CUPS_QUEUES], env=self.env(**env), stdin=subprocess.DEVNULL, capture_output=True,
                           text=True, timeout=120)
        return r.returncode, r.stdout + r.stderr

    # ---- display ----
    def start_display(self):
        """Xvfb and evilwm, a small window manager that frames every top-level window."""
        super().start_display()
        # Xvfb has only its built-in fonts; evilwm's default font is not one of them.
        self.wm = self.spawn(["evilwm", "-fn", "fixed"], "wm.log", env=self.env())
        wait_until(lambda: self.wm.poll() is not None or "window id" in self.x("xprop", "-root",
                                                                                "_NET_SUPPORTING_WM_CHECK"),
                   20, 0.1, "the window manager")
        if self.wm.poll() is not None:
            raise RuntimeError("evilwm ended, see %s" % self.log_path("wm.log"))
        return self.display.name

    def x(self, *argv):
        return self.display.x(*argv)

    def windows_named(self, name):
        """Ids of the X windows whose title is exactly name."""
        return [int(w) for w in self.x("xdotool", "search", "--name", "^%s$" % re.escape(name)).split()]

    def ancestors(self, wid):
        """[(id, name)] from wid's parent up to the root window."""
        out = []
        while True:
            info = self.x("xwininfo", "-tree", "-id", str(wid))
            m = re.search(r"Parent window id: (0x[0-9a-f]+)\s*(.*)", info)
            if not m or int(m.group(1), 16) == 0:
                return out
            wid = int(m.group(1), 16)
            out.append((wid, m.group(2)))

    # ---- Wine and scripts/run ----
    def add_prefix(self, prefix, user=None):
        """A Wine prefix whose processes the scene ends when it stops (user: the account it
        belongs to, when it is not root's)."""
        self.prefixes.setdefault(prefix, user)

    def make_prefix(self, prefix):
        """A prefix made by scripts/wine-env.sh (no display), as the scene's."""
        self.add_prefix(prefix)
        wine.make_prefix(prefix, self.log_path("wine-env.log"), env={"PATH": PATH})

    def start_run(self, prefix, logname):
        """scripts/run as a person starts it on this display, with its Wine prefix at prefix."""
        self.add_prefix(prefix)
        with open(self.log_path(logname), "w") as out:
            p = subprocess.Popen([RUN], env=self.env(FLASH_WINEPREFIX=prefix), cwd=self.dir,
                                 stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                 start_new_session=True)
        self.runs.append(p)
        return p

    def wait_dialog(self, run, timeout=240):
        """The dialog's X window id, once scripts/run's program has shown it."""
        def found():
            if run.poll() is not None:
                raise AssertionError("scripts/run ended (%d) before the dialog appeared" % run.returncode)
            return self.windows_named(CAPTION)
        return wait_until(found, timeout, 0.5, "the dialog")[0]

    def stop_wine(self, prefix, timeout=60):
        """Ends the prefix's Wine processes (wine.stop_prefix, as the prefix's user); returns the
        PIDs it could not end. The environment is scripts/run's."""
        return wine.stop_prefix(prefix, self.env(), timeout, self.prefixes.get(prefix))

    def stop_runs(self, b):
        """scripts/run ends with its program; what is left of it ends with its process group."""
        for p in self.runs:
            try:
                p.wait(b.left(10))
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait(10)


class SceneTest(StageTest):
    """Base of the scene's tests: one scene for the class (cls.scene), with a private CUPS and
    whatever set_scene() adds."""
    label = "scene"

    @classmethod
    def make_stage(cls):
        cls.scene = Scene(cls.label)
        return cls.scene

    @classmethod
    def set_stage(cls):
        cls.set_scene()

    @classmethod
    def set_scene(cls):
        pass
