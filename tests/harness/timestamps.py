"""Time-stamping servers for signed releases: tests/release/tsa.py once for each way of
answering, on loopback in a network namespace of the stage's own. A release that must reach them
runs in the same namespace (stage.netns.cmd); the stage's stop ends the servers by PID, whatever
is left in the namespace, and the namespace."""
import os
import sys

from .places import ROOT
from .procs import wait_until
from .stage import Stage

TSA = os.path.join(ROOT, "tests", "release", "tsa.py")
MODES = ("answer", "close", "silent")


class TimeStamping(Stage):
    kind = "time-stamping"
    tag_prefix = "frl"

    def __init__(self, label, config):
        """config: the openssl configuration of the servers' TSA (pki.make_tsa's ts.cnf)."""
        super().__init__(label)
        self.config = config
        self.url, self.folder = {}, {}

    def setup(self):
        self.start_netns()
        for mode in MODES:
            folder = os.path.join(self.dir, "tsa-" + mode)
            os.makedirs(folder)
            logname = "tsa-%s.log" % mode
            server = self.spawn(self.netns.cmd(sys.executable, TSA, mode, self.config, folder), logname)
            port = wait_until(lambda: self._port(logname, server, mode), 30, 0.05, "the %s time-stamping server" % mode)
            self.url[mode] = "http://127.0.0.1:%s/" % port
            self.folder[mode] = folder
        # Nothing else listens in the namespace, on any port.
        self.url["nothing"] = "http://127.0.0.1:1/"

    def _port(self, logname, server, mode):
        """The port the server prints on its first line, once it has."""
        with open(self.log_path(logname)) as f:
            first = f.readline()
        if first.endswith("\n") and first.strip().isdigit():
            return first.strip()
        if server.poll() is not None:
            raise RuntimeError("the %s time-stamping server ended (%d), see %s" % (mode, server.returncode,
                                                                                 self.log_path(logname)))
        return None
