#!/usr/bin/env python3
"""Runs one module of tests on a stage (tests/e2e/test_*.py, tests/scripts/test_*.py) for CTest.

Usage: run.py [--deadline SECONDS] [--exe FLASH_EXE] MODULE.py [NAME...]
  NAME      a class or Class.test_method of the module (default: all of it)
  --exe     the flash.exe the rig starts (default build/windows/flash.exe)

Exits 0 only when every test ran and passed. Nothing run, or everything skipped (not root: the
stages need a network namespace and a cupsd of their own), exits 77, which CTest reports as Not
Run; a skipped test beside tests that ran fails the run. On SIGTERM, SIGINT or at the deadline it
keeps a screenshot and the logs, stops every stage it started and exits 1."""
import os
import signal
import sys
import unittest

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SKIPPED = 77


def verdict(result):
    """The exit status for a finished run: a run with skips is never a pass."""
    if not result.wasSuccessful():
        return 1
    # A class skipped in setUpClass counts no test; a skipped test method counts as run.
    ran = result.testsRun - sum(1 for t, _ in result.skipped if isinstance(t, unittest.TestCase))
    if ran == 0:
        print("nothing ran: %s" % ("; ".join(why for _, why in result.skipped) or "no tests"))
        return SKIPPED
    if result.skipped:
        print("skipped beside tests that ran: %s" % "; ".join("%s (%s)" % (t.id(), why) for t, why in result.skipped))
        return 1
    return 0


def main(args):
    deadline = exe = None
    while args[:1] in (["--deadline"], ["--exe"]):
        if args[0] == "--deadline":
            deadline = int(args[1])
        else:
            exe = os.path.abspath(args[1])
        args = args[2:]
    if not args or not args[0].endswith(".py"):
        sys.exit(__doc__)
    if os.geteuid() != 0:
        print("not run: the stages need root (network namespace, cupsd)")
        return SKIPPED
    path, names = os.path.abspath(args[0]), args[1:]
    sys.path[0] = TESTS
    sys.path.insert(1, os.path.dirname(path))
    os.chdir(os.path.dirname(path))
    from harness import pe  # noqa: F401  (pefile, under the system's python3 if need be: before anything starts)
    from harness import stage
    from harness.rig import RigTest
    if exe:
        RigTest.exe = exe

    def stop(signum, _frame):
        stage.stop_all(signal.Signals(signum).name)
        sys.stdout.flush()
        os._exit(1)
    for s in (signal.SIGTERM, signal.SIGINT, signal.SIGALRM):
        signal.signal(s, stop)
    if deadline:
        signal.alarm(deadline)

    module = os.path.splitext(os.path.basename(path))[0]
    loader = unittest.defaultTestLoader
    suite = loader.loadTestsFromNames(["%s.%s" % (module, n) for n in names] if names else [module])
    return verdict(unittest.TextTestRunner(verbosity=2).run(suite))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
