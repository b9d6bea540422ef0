"""How a test program ends, for every program that starts stages (run.py, the release check, the
exe checks under Wine, the benchmark): SIGTERM, SIGINT and the deadline stop every live stage on
one path, and a finished unittest run passes only when every test ran.

Exit statuses: 0 passed, 1 failed (or nothing ran, or something was skipped), 77 not run because
this user is not root (CTest's Not Run; nothing else may give it)."""
import os
import signal
import sys
import unittest

from . import stage

NOT_ROOT = 77


def not_root(needs):
    """None as root; else says why nothing runs and returns NOT_ROOT."""
    if os.geteuid() == 0:
        return None
    print("not run: not root (%s)" % needs)
    return NOT_ROOT


def stop_on_signals(deadline=None):
    """From now on, SIGTERM, SIGINT and SIGALRM (the deadline, in seconds, if given) keep the logs
    and a screenshot, stop every live stage and end the program with status 1."""
    def stop(signum, _frame):
        stage.stop_all(signal.Signals(signum).name)
        sys.stdout.flush()
        sys.stderr.flush()
        os._exit(1)
    for s in (signal.SIGTERM, signal.SIGINT, signal.SIGALRM):
        signal.signal(s, stop)
    if deadline:
        signal.alarm(deadline)


def verdict(result):
    """The exit status for a finished run: 0 only when tests ran, all passed and none was skipped."""
    if not result.wasSuccessful():
        return 1
    # A class skipped in setUpClass counts no test; a skipped test method counts as run.
    ran = result.testsRun - sum(1 for t, _ in result.skipped if isinstance(t, unittest.TestCase))
    if ran == 0:
        print("FAILED: nothing ran (%s)" % ("; ".join(why for _, why in result.skipped) or "no tests"))
        return 1
    if result.skipped:
        print("FAILED: skipped: %s" % "; ".join("%s (%s)" % (t.id(), why) for t, why in result.skipped))
        return 1
    return 0


def run(suite):
    """Runs the suite verbosely; its exit status."""
    return verdict(unittest.TextTestRunner(verbosity=2).run(suite))


def needs_root(suite):
    """Whether a test of the suite runs on a stage (a network namespace of its own)."""
    if isinstance(suite, unittest.TestSuite):
        return any(needs_root(t) for t in suite)
    from .stage import StageTest
    return isinstance(suite, StageTest)


def check_main(doc, *modules):
    """The main of a check of the source tree: [--deadline SECONDS] <source dir> <scratch dir>
    [test names]. Sets SRC and SCRATCH (absolute) in each module, runs the named tests of the first
    (all of them by default) and exits with the verdict; tests on stages need root (else
    NOT_ROOT), and signals and the deadline stop every stage on the one path."""
    args, deadline = sys.argv[1:], None
    if args[:1] == ["--deadline"]:
        deadline, args = int(args[1]), args[2:]
    if len(args) < 2:
        sys.exit(doc)
    for m in modules:
        m.SRC, m.SCRATCH = os.path.abspath(args[0]), os.path.abspath(args[1])
    loader = unittest.defaultTestLoader
    tests = loader.loadTestsFromNames(args[2:], modules[0]) if args[2:] else loader.loadTestsFromModule(modules[0])
    if needs_root(tests) and not_root("the check needs a network namespace of its own"):
        sys.exit(NOT_ROOT)
    stop_on_signals(deadline)
    sys.exit(run(tests))
