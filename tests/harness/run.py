#!/usr/bin/env python3
"""Runs one module of tests on a stage (tests/e2e/test_*.py, tests/scripts/test_*.py) for CTest.

Usage: run.py [--deadline SECONDS] [--exe FLASH_EXE] MODULE.py [NAME...]
  NAME      a class or Class.test_method of the module (default: all of it)
  --exe     the flash.exe the rig starts (default build/windows/flash.exe)

Exits 0 only when tests ran, every one passed and none was skipped; 77 (CTest's Not Run) when
this user is not root (the stages need a network namespace and a cupsd of their own), and only
then; 1 otherwise, a module with no tests included. On SIGTERM, SIGINT or at the deadline it keeps
a screenshot and the logs, stops every stage it started and exits 1 (harness/runner.py)."""
import os
import sys
import unittest

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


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
    if exe:
        os.environ["FLASH_EXE"] = exe     # harness.places.FLASH, the one name of the exe under test
    sys.path[0] = TESTS
    from harness.interpreter import system_python
    system_python("pefile")     # the rig reads the exe; before anything changes directory
    from harness import runner
    code = runner.not_root("the stages need a network namespace and a cupsd of their own")
    if code:
        return code
    path, names = os.path.abspath(args[0]), args[1:]
    sys.path.insert(1, os.path.dirname(path))
    os.chdir(os.path.dirname(path))
    runner.stop_on_signals(deadline)

    module = os.path.splitext(os.path.basename(path))[0]
    loader = unittest.defaultTestLoader
    return runner.run(loader.loadTestsFromNames(["%s.%s" % (module, n) for n in names] if names else [module]))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
