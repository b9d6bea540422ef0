#!/usr/bin/env python3
"""run.py reports Passed only when every test ran and passed: a run where everything was skipped,
a module or class with no tests, a skip beside tests that ran and a rig whose flash.exe is missing
fail; 77 (CTest: Not Run) comes only from a run by a user who is not root.

Usage: check_runner.py        (exit 77 when not root: run.py then runs nothing at all)"""
import os
import pwd
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
RUN = os.path.join(os.path.dirname(HERE), "run.py")


def run(*args, user=None):
    """run.py's (exit status, output); user: a uid to run it as (with the system's python3)."""
    argv = [sys.executable, RUN] + list(args)
    if user is not None:
        argv = ["setpriv", "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups", "/usr/bin/python3"] + argv[1:]
    r = subprocess.run(argv, capture_output=True, text=True, timeout=120)
    return r.returncode, r.stdout + r.stderr


class Runner(unittest.TestCase):
    def test_exit_status_by_what_ran(self):
        probe = os.path.join(HERE, "probe_runner.py")
        nobody = pwd.getpwnam("nobody").pw_uid
        # (what, exit status, run.py's arguments, uid to run as)
        cases = [("Passes", 0, [probe, "Passes"], None),
                 ("AllSkipped", 1, [probe, "AllSkipped"], None),
                 ("SomeSkipped", 1, [probe, "SomeSkipped"], None),
                 ("Passes beside SomeSkipped", 1, [probe, "Passes", "SomeSkipped"], None),
                 ("Empty", 1, [probe, "Empty"], None),
                 ("a module with no tests", 1, [os.path.join(HERE, "probe_empty.py")], None),
                 ("NoExe", 1, ["--exe", os.path.join(HERE, "no-such", "flash.exe"), probe, "NoExe"], None),
                 ("not root", 77, [probe, "Passes"], nobody)]
        for what, want, args, user in cases:
            with self.subTest(what):
                status, out = run(*args, user=user)
                self.assertEqual(want, status, out)
                if what == "NoExe":
                    self.assertIn("not built: %s" % os.path.join(HERE, "no-such", "flash.exe"), out)
                if want == 1 and what in ("AllSkipped", "Empty", "a module with no tests"):
                    self.assertIn("FAILED: nothing ran", out)


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("not run: needs root, as run.py does")
        sys.exit(77)
    unittest.main(verbosity=2)
