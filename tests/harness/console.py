"""A stage for Windows console programs under Wine (the exe checks' probes): a throwaway prefix
in the stage's folder, its server started once, and the programs run with their output in the
stage's logs. The prefix's processes end with the stage, whatever stops it."""
import os
import subprocess

from . import wine
from .places import PATH
from .stage import Stage


class Console(Stage):
    kind = "console"

    def __init__(self, label):
        super().__init__(label)
        self.prefix = os.path.join(self.dir, "prefix")
        self.env = None

    def setup(self):
        log = self.log_path("wine-env.log")
        env = wine.setup(log)
        self.env = dict(env, PATH=PATH, WINEPREFIX=self.prefix)
        self.own("left of wine %s" % self.prefix, lambda: wine.stop_prefix(self.prefix, self.env, 30))
        wine.make_prefix(self.prefix, log)
        # The server and Wine's services start once, natively, before the programs under test.
        self.spawn([wine.program("wine64"), "cmd", "/c", "exit"], "warmup.log", env=self.env, wait=120)

    def run(self, argv, logname, timeout=60):
        """argv under the prefix, its output appended to the log logname; its exit status, 124
        when it took longer than timeout seconds (its session is then killed)."""
        try:
            return self.spawn(argv, logname, env=self.env, wait=timeout).returncode
        except subprocess.TimeoutExpired:
            return 124

    def path(self, name):
        return os.path.join(self.dir, name)
