"""What a person's machine has, for the tests of scripts/run and scripts/cups-queues: a private
cupsd (in a network namespace of its own, so that no queue's device is ever reached), an X display
with a window manager, and scripts/run started as a person starts it.

A Scene registers in rig.LIVE, so run.py stops it on a signal or at its deadline; stop() ends
everything it started, by PID, Wine's processes by the prefix they run in, and the namespace last
once nothing is left in it, within rig.CLEANUP_SECONDS and with the stopping signals held off.
"""
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import rig
from rig import (ARTIFACTS, CAPTION, CLEANUP_SECONDS, ROOT, WINESERVER, Budget, NetNs, end_pids, end_process,
                 log, pids_with_env, read_display, run_steps, signals_held, spawn_xvfb, wait_display, wait_until)

RUN = os.path.join(ROOT, "scripts", "run")
CUPS_QUEUES = os.path.join(ROOT, "scripts", "cups-queues")
WINE_ENV = os.path.join(ROOT, "scripts", "wine-env.sh")
# A driver that Debian's cups-common ships (lpinfo -m lists it).
DRIVER_MODEL = "drv:///sample.drv/generic.ppd"
DRIVER_NAME = "Generic PostScript Printer"
PATH = os.environ.get("PATH", "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin")
# The tests' own cache folder (scripts/wine-env.sh's template prefix), shared by the scenes: the
# one every Wine run of these tests as this user has.
CACHE = os.path.join(os.path.expanduser("~"), ".cache")


class Scene:
    count = 0

    def __init__(self, label):
        self.label = label
        Scene.count += 1
        self.tag = "fsc%d-%d" % (os.getpid(), Scene.count)
        self.dir = tempfile.mkdtemp(prefix="flash-%s-" % label)
        os.chmod(self.dir, 0o755)       # user lp (cupsd's helpers) must traverse it
        self.netns = self.cupsd = self.xvfb = self.wm = None
        self.procs = []         # every process started, by PID
        self.cups_sock = os.path.join(self.dir, "cups", "cups.sock")
        self.display = None
        self.logs, self.prefixes, self.runs = [], [], []
        self.problems = []
        rig.LIVE.add(self)

    # ---- CUPS ----
    def start_cups(self):
        self.netns = NetNs(self.tag)
        d = os.path.join(self.dir, "cups")
        self.logs.append(os.path.join(d, "log", "error_log"))
        self.cupsd = self._spawn(self.netns.cmd(*rig.cupsd_command(d)), "cupsd.out")
        wait_until(lambda: self.cupsd.poll() is not None or "scheduler is running" in self.lp("lpstat", "-r").stdout,
                   20, 0.1, "cupsd")
        if self.cupsd.poll() is not None:
            raise RuntimeError("cupsd ended, see %s" % self._log("cupsd.out"))

    def env(self, **extra):
        """A plain environment that reaches only this scene's CUPS (and display, if any)."""
        env = {"PATH": PATH, "HOME": self.dir, "TMPDIR": self.dir, "LANG": "C.UTF-8",
               "CUPS_SERVER": self.cups_sock, "XDG_CACHE_HOME": CACHE}
        if self.display:
            env["DISPLAY"] = self.display
        env.update(extra)
        return env

    def lp(self, *argv, check=False):
        r = subprocess.run(list(argv), env=self.env(LANG="C"), stdin=subprocess.DEVNULL, capture_output=True,
                           text=True, timeout=60)
        if check and r.returncode != 0:
            raise AssertionError("%s failed: %s" % (" ".join(argv), r.stderr.strip()))
        return r

    def add_raw(self, name, uri, *more):
        self.lp("lpadmin", "-p", name, "-E", "-v", uri, *more, check=True)

    def add_driver(self, name, uri, *more):
        self.lp("lpadmin", "-p", name, "-E", "-v", uri, "-m", DRIVER_MODEL, *more, check=True)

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
        # Kept by its PID before its display number is read (with a deadline).
        self.xvfb, rfd = spawn_xvfb(self._log("xvfb.log"))
        self.display = read_display(self.xvfb, rfd)
        wait_display(self.xvfb, self.display)
        # Xvfb has only its built-in fonts; evilwm's default font is not one of them.
        self.wm = self._spawn(["evilwm", "-fn", "fixed"], "wm.log", env=self.env())
        wait_until(lambda: self.wm.poll() is not None or "window id" in self.x("xprop", "-root",
                                                                                "_NET_SUPPORTING_WM_CHECK"),
                   20, 0.1, "the window manager")
        if self.wm.poll() is not None:
            raise RuntimeError("evilwm ended, see %s" % self._log("wm.log"))

    def x(self, *argv):
        return subprocess.run(list(argv), env={"PATH": PATH, "DISPLAY": self.display}, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=30).stdout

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

    # ---- scripts/run ----
    def start_run(self, prefix, logname):
        """scripts/run as a person starts it on this display, with its Wine prefix at prefix."""
        if prefix not in self.prefixes:
            self.prefixes.append(prefix)
        with open(self._log(logname), "w") as out:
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
        """Ends the prefix's Wine processes. The environment is scripts/run's: Wine finds the
        prefix's server through a directory under TMPDIR. Whatever wineserver -k leaves, or if it
        does not return, is ended by PID: the processes whose WINEPREFIX is the prefix."""
        try:
            subprocess.run([WINESERVER, "-k"], env=self.env(WINEPREFIX=prefix), timeout=timeout,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            log("wineserver -k for %s did not return in time" % prefix)
        left = end_pids(pids_with_env(b"WINEPREFIX=" + prefix.encode()), 2)
        if left:
            raise RuntimeError("Wine processes of %s still running: %s" % (prefix, left))

    def wine_env(self, script):
        """Runs a piece of bash with scripts/wine-env.sh sourced (no display); its output in wine-env.log."""
        with open(self._log("wine-env.log"), "a") as out:
            return subprocess.run(["bash", "-c", '. "%s" && %s' % (WINE_ENV, script)], env={"PATH": PATH},
                                  stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT, timeout=600)

    # ---- start and stop ----
    def _spawn(self, argv, logname, env=None):
        with open(self._log(logname), "a") as out:
            p = subprocess.Popen(argv, env=env, cwd=self.dir, stdin=subprocess.DEVNULL, stdout=out,
                                 stderr=subprocess.STDOUT)
        self.procs.append(p)
        return p

    def _log(self, name):
        p = os.path.join(self.dir, name)
        if p not in self.logs:
            self.logs.append(p)
        return p

    def keep_artifacts(self, name, seconds=60):
        d = os.path.join(ARTIFACTS, name)
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        if self.display and self.xvfb and self.xvfb.poll() is None:
            try:
                subprocess.run(["import", "-window", "root", os.path.join(d, "screen.png")],
                               env={"PATH": PATH, "DISPLAY": self.display}, timeout=seconds,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            except subprocess.TimeoutExpired:
                log("screenshot: no answer in %d s" % seconds)
        for p in self.logs:
            if os.path.exists(p):
                shutil.copy(p, os.path.join(d, os.path.basename(p)))
        log("artifacts of %s kept in %s" % (name, d))

    def stop(self, keep=False, seconds=CLEANUP_SECONDS):
        """Stops everything, within seconds; returns (and keeps in self.problems) what it could
        not. Each step runs whatever happened before it; the scene stays in rig.LIVE until done."""
        with signals_held():
            b = Budget(seconds)
            steps = [("wine %s" % p, lambda p=p: self.stop_wine(p, b.left(8))) for p in self.prefixes]
            steps += [("scripts/run", lambda: self._stop_runs(b)),
                      ("processes started", lambda: [end_process(p, b.left(3)) for p in reversed(self.procs)]),
                      ("window manager", lambda: end_process(self.wm, b.left(3))),
                      ("Xvfb", lambda: end_process(self.xvfb, b.left(3))),
                      ("left in the namespace", lambda: self.netns and self.netns.empty(b)),
                      ("netns", lambda: self.netns and self.netns.delete(b.left(10)))]
            problems = run_steps(steps)
            rig.LIVE.discard(self)
            if not keep:
                shutil.rmtree(self.dir, ignore_errors=True)
            self.problems = problems
            return problems

    def _stop_runs(self, b):
        """scripts/run ends with its program; what is left of it ends with its process group."""
        for p in self.runs:
            try:
                p.wait(b.left(10))
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait(10)


class SceneTest(unittest.TestCase):
    """Base of the scene's tests: one scene for the class, with a private CUPS and whatever
    set_scene() adds; a failing test keeps the scene's logs."""
    maxDiff = None
    label = "scene"

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("needs root (network namespace, cupsd)")
        cls.scene = Scene(cls.label)
        try:
            cls.scene.start_cups()
            cls.set_scene()
        except BaseException:
            cls.scene.stop(keep=True)
            raise

    @classmethod
    def set_scene(cls):
        pass

    @classmethod
    def tearDownClass(cls):
        problems = cls.scene.stop()
        if problems:
            raise AssertionError("the scene left: %s" % "; ".join(problems))

    def tearDown(self):
        result = getattr(getattr(self, "_outcome", None), "result", None)
        if result is not None and (result.failures or result.errors):
            self.scene.keep_artifacts(self.id().split(".", 1)[-1])


def wait_gone(p, timeout):
    end = time.monotonic() + timeout
    while p.poll() is None and time.monotonic() < end:
        time.sleep(0.2)
    return p.poll()
