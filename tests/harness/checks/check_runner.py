#!/usr/bin/env python3
"""run.py reports Passed only when every test ran and passed: a run where everything was skipped
exits 77 (CTest: Not Run), a skip beside tests that ran and a rig whose flash.exe is missing fail.

Usage: check_runner.py        (exit 77 when not root: run.py then runs nothing at all)"""
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
RUN = os.path.join(os.path.dirname(HERE), "run.py")


def run(*args):
    r = subprocess.run([sys.executable, RUN] + list(args), capture_output=True, text=True, timeout=120)
    return r.returncode, r.stdout + r.stderr


class Runner(unittest.TestCase):
    def test_exit_status_by_what_ran(self):
        probe = os.path.join(HERE, "probe_runner.py")
        cases = [("Passes", 0), ("AllSkipped", 77), ("SomeSkipped", 1), ("Passes", 1, "SomeSkipped"),
                 ("NoExe", 1, "--exe", os.path.join(HERE, "no-such", "flash.exe"))]
        for name, want, *more in cases:
            with self.subTest(name, more=more):
                extra = [m for m in more if m != "SomeSkipped"]
                names = [name] + [m for m in more if m == "SomeSkipped"]
                status, out = run(*(extra + [probe] + names))
                self.assertEqual(want, status, out)
        self.assertIn("not built: %s" % os.path.join(HERE, "no-such", "flash.exe"), out)


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("not run: needs root, as run.py does")
        sys.exit(77)
    unittest.main(verbosity=2)
