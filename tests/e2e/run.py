#!/usr/bin/env python3
"""Runs end-to-end test modules (tests/e2e/test_*.py) for CTest.

Usage: run.py [--deadline SECONDS] MODULE...
Exits 77 (skipped) when not root: the rig needs a network namespace and a cupsd of its own.
On SIGTERM, SIGINT or at the deadline it keeps a screenshot and the logs, stops every rig it
started (namespace, cupsd, Xvfb, wineserver) and exits 1."""
import os
import signal
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))

if __name__ == "__main__":
    if os.geteuid() != 0:
        print("skipped: the end-to-end tests need root")
        sys.exit(77)
    sys.path.insert(0, HERE)
    os.chdir(HERE)
    import rig

    args = sys.argv[1:]
    if args[:1] == ["--deadline"]:
        signal.alarm(int(args[1]))
        args = args[2:]

    def stop(signum, _frame):
        rig.stop_all(signal.Signals(signum).name)
        sys.stdout.flush()
        os._exit(1)
    for s in (signal.SIGTERM, signal.SIGINT, signal.SIGALRM):
        signal.signal(s, stop)

    suite = unittest.defaultTestLoader.loadTestsFromNames(args)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
