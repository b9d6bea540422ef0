#!/usr/bin/env python3
"""bench/bench.py's report describes the run it was given: how 32-bit code ran (natively or under
qemu-i386), and verdicts and readings that follow from that run's own figures. The fixture is the
raw results of a real bench/run on a machine that ran 32-bit code natively; the other cases change
one fact of it.

Usage: check_report.py <source dir> <scratch dir>"""
import copy
import json
import os
import re
import subprocess
import sys
import unittest

SRC = SCRATCH = None
HERE = os.path.dirname(os.path.abspath(__file__))


def report(saved, name):
    path = os.path.join(SCRATCH, name + ".json")
    out = os.path.join(SCRATCH, name + ".md")
    with open(path, "w") as f:
        json.dump(saved, f)
    subprocess.run([sys.executable, os.path.join(SRC, "bench", "bench.py"), "--from-json", path, "--out", out],
                   check=True, capture_output=True, timeout=60)
    with open(out, encoding="utf-8") as f:
        return f.read()


def reading(text, title):
    """The reading paragraph that starts with **title."""
    m = re.search(r"^\*\*%s.*$" % re.escape(title), text, re.M)
    return m.group(0) if m else ""


class Report(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(SCRATCH, exist_ok=True)
        with open(os.path.join(HERE, "results-native.json")) as f:
            cls.saved = json.load(f)

    def variant(self, name, **results):
        saved = copy.deepcopy(self.saved)
        saved["results"].update(results)
        return report(saved, name)

    def test_the_machine_is_described_as_it_ran(self):
        cases = [("native", False, "ran natively in this run", "under qemu"),
                 ("qemu", True, "ran under qemu-i386-static", "ran natively in this run")]
        for name, qemu, says, never in cases:
            with self.subTest(name):
                text = self.variant(name, **{"exec.qemu": qemu})
                self.assertIn(says, text)
                self.assertNotIn(never, text)
                wait = reading(text, "The 300-second wait")
                self.assertIn("executed by qemu" if qemu else "executed natively", wait)

    def test_verdicts_follow_the_run_s_figures(self):
        r = self.saved["results"]
        # The same run with flash.exe's network samples three times socat's: the ratio is 3.00.
        slow = [3 * v for v in r["net.socat"]]
        cases = [("as measured", {}, "0.59", "met"), ("slow network", {"net.flash": slow}, "3.00", "missed")]
        for name, change, ratio, verdict in cases:
            with self.subTest(name):
                text = self.variant(name.replace(" ", "-"), **change)
                row = next(ln for ln in text.splitlines() if ln.startswith("| Network:"))
                self.assertIn("**%s** | ≤ 1.2: %s" % (ratio, verdict), row)
                self.assertTrue(reading(text, "Network path").startswith(
                    "**Network path: ratio %s (%s).**" % (ratio, verdict)), reading(text, "Network path"))

    def test_the_job_size_is_the_run_s(self):
        # A build with another firmware job: the report names that job's size, nowhere the stand-in's.
        text = self.variant("other-job", **{"firmware.bytes": 1234567})
        self.assertIn("one send() of 1,234,567 bytes", reading(text, "Network path"))
        self.assertIn("completed the 1,234,567 bytes of the firmware job", text)
        self.assertNotIn("4,156,847", text)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    SRC, SCRATCH = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[3:])
