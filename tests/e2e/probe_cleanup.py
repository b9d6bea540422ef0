"""A module for check_cleanup.py, not a test of the program: run under run.py, it starts the rig
with flash.exe, a message box and a listener at port 9100 up, writes what runs to the file named
by CLEANUP_PROBE_REPORT, and then, by CLEANUP_PROBE_MODE, fails part-way ("fail": the next test
must find port 9100 free and no dialog left), waits for the signal that check_cleanup.py sends
("signal"), or passes and lets the rig's own stop take 2 s longer, with REPORT.stopping written,
so that the signal comes while the rig is being stopped ("stop")."""
import json
import os
import time
import unittest

from rig import CAPTION, CONFIG, RigTest, Sink

MODE = os.environ.get("CLEANUP_PROBE_MODE", "fail")
REPORT = os.environ.get("CLEANUP_PROBE_REPORT", "/dev/null")


class Probe(RigTest):
    label = "cleanup"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if MODE == "stop":
            stop_wine = cls.rig._stop_wine

            def slow_stop_wine(budget):
                open(REPORT + ".stopping", "w").close()
                time.sleep(2)       # check_cleanup.py signals the runner now
                stop_wine(budget)
            cls.rig._stop_wine = slow_stop_wine

    def bring_up(self):
        """flash.exe in network mode with its "Unable to connect" box up, and a listener."""
        Sink(self.rig.netns, 9100)
        f = self.start()
        f.net_mode("127.0.0.2")     # nothing listens there: the box comes at once
        f.ok("click", CONFIG)
        f.box("Info")
        rig = self.rig
        with open(REPORT, "w") as out:
            json.dump({"tag": rig.tag, "dir": rig.dir, "prefix": rig.prefix, "xvfb": rig.xvfb.pid,
                       "procs": [p.pid for p in rig.procs], "netns": rig.netns.pids()}, out)

    def test_1_rig_left_part_way(self):
        self.bring_up()
        if MODE == "signal":
            time.sleep(300)     # check_cleanup.py signals run.py during this
        if MODE == "fail":
            self.fail("failing on purpose, with flash.exe, its box and a listener up")

    @unittest.skipIf(MODE != "fail", "only after the failure")
    def test_2_next_test_finds_port_and_screen_free(self):
        self.assertSeen(0, self.rig.driver.ok("windows", "#32770", CAPTION)["count"], "dialogs left")
        self.assertSeen(0, self.rig.driver.ok("windows", "#32770", "Info")["count"], "boxes left")
        Sink(self.rig.netns, 9100)  # raises if the port is still taken


if __name__ == "__main__":
    unittest.main()
