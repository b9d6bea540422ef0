"""Processes: waiting for a condition, ending processes by their PID, and running clean-up steps
within a time budget with the stopping signals held off."""
import os
import signal
import subprocess
import sys
import time

HELD_SIGNALS = {signal.SIGTERM, signal.SIGINT, signal.SIGALRM}


def log(msg):
    print("[%s] %s" % (time.strftime("%H:%M:%S"), msg), file=sys.stderr, flush=True)


def wait_until(pred, timeout, step=0.05, what="condition"):
    """Polls pred() until it returns a true value; raises AssertionError after timeout s."""
    end = time.monotonic() + timeout
    while True:
        v = pred()
        if v:
            return v
        if time.monotonic() >= end:
            raise AssertionError("timed out after %.1f s waiting for %s" % (timeout, what))
        time.sleep(step)


class signals_held:
    """Holds off the signals that stop a run while a cleanup runs, so that a signal cannot cut
    it short; they arrive when it is done (and then find nothing left to stop)."""

    def __enter__(self):
        self.old = signal.pthread_sigmask(signal.SIG_BLOCK, HELD_SIGNALS)

    def __exit__(self, *a):
        signal.pthread_sigmask(signal.SIG_SETMASK, self.old)


class Budget:
    """The time a cleanup has left; each step gets at most its own cap of it."""

    def __init__(self, seconds):
        self.end = time.monotonic() + seconds

    def left(self, cap):
        return max(0.5, min(cap, self.end - time.monotonic()))


def pid_alive(pid):
    """True while the process exists and is not a zombie."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return False


def end_pids(pids, grace):
    """SIGTERM, then after grace seconds SIGKILL, to each PID; returns those still alive after
    the kill (waited for up to 5 s more)."""
    pids = [p for p in pids if p != os.getpid() and pid_alive(p)]
    for sig, wait in ((signal.SIGTERM, grace), (signal.SIGKILL, 5)):
        for p in pids:
            try:
                os.kill(p, sig)
            except ProcessLookupError:
                pass
        end = time.monotonic() + wait
        while time.monotonic() < end and any(pid_alive(p) for p in pids):
            time.sleep(0.05)
        pids = [p for p in pids if pid_alive(p)]
        if not pids:
            break
    return pids


def run_steps(steps):
    """Runs each (what, fn) clean-up step whatever happened in the steps before it, and returns
    what went wrong; a step named "left ..." returns the PIDs it found still running."""
    problems = []
    for what, fn in steps:
        try:
            left = fn()
            if what.startswith("left") and left:
                problems.append("%s: PIDs %s still running" % (what, left))
        except Exception as e:  # keep stopping the rest
            problems.append("stopping %s: %s" % (what, e))
    for p in problems:
        log(p)
    return problems


def end_process(p, grace):
    """Ends a child started with Popen by its PID (SIGTERM, then SIGKILL) and reaps it."""
    if p is None or p.poll() is not None:
        return
    p.terminate()
    try:
        p.wait(grace)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait(5)


def pids_with_env(entry):
    """PIDs of the processes whose environment holds entry (bytes, e.g. b"WINEPREFIX=/x")."""
    out = []
    for d in os.listdir("/proc"):
        if not d.isdigit() or int(d) == os.getpid():
            continue
        try:
            with open("/proc/%s/environ" % d, "rb") as f:
                if entry in f.read().split(b"\0"):
                    out.append(int(d))
        except OSError:
            pass
    return [p for p in out if pid_alive(p)]


def wait_gone(p, timeout):
    """Waits up to timeout s for p to end; returns its status, None while it runs."""
    end = time.monotonic() + timeout
    while p.poll() is None and time.monotonic() < end:
        time.sleep(0.2)
    return p.poll()
