"""One private cupsd: in a network namespace (so that no queue's device outside it is ever
reached), with its own directories under a stage's folder, reached through a socket path."""
import os
import shutil
import subprocess

from .places import PATH
from .procs import end_process, wait_until

CUPSD_CONF = """Listen {d}/cups.sock
Browsing No
LogLevel info
DefaultAuthType None
WebInterface No
MaxJobs 0
PreserveJobHistory No
PreserveJobFiles No
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order allow,deny
    Allow all
  </Limit>
</Policy>
"""
CUPS_FILES_CONF = """ServerRoot {d}/etc
StateDir {d}/state
CacheDir {d}/cache
RequestRoot {d}/spool
TempDir {d}/tmp
Printcap {d}/printcap
AccessLog {d}/log/access_log
ErrorLog {d}/log/error_log
PageLog {d}/log/page_log
FileDevice No
"""


def cupsd_command(d):
    """Makes a private cupsd's directories and configuration under d (its socket is d/cups.sock)
    and returns the command that runs it in the foreground."""
    for sub in ("etc", "etc/ppd", "state", "cache", "spool", "tmp", "log"):
        os.makedirs(os.path.join(d, sub), exist_ok=True)
    for sub in ("", "spool", "tmp", "cache", "state"):
        shutil.chown(os.path.join(d, sub), "root", "lp")
        os.chmod(os.path.join(d, sub), 0o1777 if sub == "tmp" else 0o775 if sub else 0o755)
    with open(os.path.join(d, "etc", "cupsd.conf"), "w") as f:
        f.write(CUPSD_CONF.format(d=d))
    with open(os.path.join(d, "etc", "cups-files.conf"), "w") as f:
        f.write(CUPS_FILES_CONF.format(d=d))
    return ["cupsd", "-f", "-c", os.path.join(d, "etc", "cupsd.conf"), "-s", os.path.join(d, "etc", "cups-files.conf")]


class Cups:
    """A cupsd of the stage's, started inside netns; its processes are the stage's."""

    def __init__(self, stage, netns):
        self.dir = os.path.join(stage.dir, "cups")
        self.sock = os.path.join(self.dir, "cups.sock")
        self.home = stage.dir
        stage.logs.append(os.path.join(self.dir, "log", "error_log"))
        self.proc = stage.spawn(netns.cmd(*cupsd_command(self.dir)), "cupsd.out")
        # lpstat -r exits 0 also while the scheduler does not answer yet: read what it says.
        wait_until(lambda: self.proc.poll() is not None or "scheduler is running" in self.run("lpstat", "-r").stdout,
                   20, 0.1, "cupsd")
        if self.proc.poll() is not None:
            raise RuntimeError("cupsd ended, see %s" % stage.log_path("cupsd.out"))

    def env(self, **extra):
        """A plain environment that reaches only this cupsd (its clients' own files in the stage's folder)."""
        env = {"PATH": PATH, "HOME": self.home, "LANG": "C", "CUPS_SERVER": self.sock}
        env.update(extra)
        return env

    def run(self, *argv, check=False):
        """A CUPS client (lpstat, lpadmin, lp ...) against this cupsd."""
        r = subprocess.run(list(argv), env=self.env(), stdin=subprocess.DEVNULL, capture_output=True, text=True,
                           timeout=60)
        if check and r.returncode != 0:
            raise AssertionError("%s failed: %s" % (" ".join(argv), r.stderr.strip()))
        return r

    def add_raw(self, name, uri, *more):
        """A raw queue: no driver, so a job passes unchanged."""
        self.run("lpadmin", "-p", name, "-E", "-v", uri, *more, check=True)

    def add_driver(self, name, uri, model, *more):
        self.run("lpadmin", "-p", name, "-E", "-v", uri, "-m", model, *more, check=True)

    def remove(self, name):
        self.run("lpadmin", "-x", name, check=True)

    def stop(self, grace):
        end_process(self.proc, grace)
