"""Processes: what /proc says about them and about the machine, waiting for a condition, ending
processes by their PID, and running clean-up steps within a time budget with the stopping signals
held off. This is the one reader of /proc for the harness, its tests and the benchmark: the place of
each field is known here only."""
import os
import signal
import subprocess
import sys
import time

HELD_SIGNALS = {signal.SIGTERM, signal.SIGINT, signal.SIGALRM}


# ---- /proc ----
# A process's readers return None once it is gone (or when its files cannot be read), so that a
# walk over every PID needs no handling of the races with processes that end meanwhile.
CLK_TCK = os.sysconf("SC_CLK_TCK")


def _read(pid, name):
    try:
        with open("/proc/%d/%s" % (pid, name), "rb") as f:
            return f.read()
    except (OSError, ValueError):
        return None


def _stat(pid):
    """The fields of /proc/PID/stat after the command's name, which is in parentheses and may hold
    spaces and parentheses itself: [0] is the state (field 3 of proc(5))."""
    raw = _read(pid, "stat")
    if raw is None or b")" not in raw:
        return None
    return raw.rsplit(b")", 1)[1].split()


def pids():
    """The PIDs in /proc at this moment."""
    return [int(d) for d in os.listdir("/proc") if d.isdigit()]


def state(pid):
    """The state letter (R, S, D, Z, T, ...), or None once the process is reaped."""
    f = _stat(pid)
    return f[0].decode() if f else None


def pid_alive(pid):
    """True while the process exists and is not a zombie."""
    return state(pid) not in (None, "Z")


def cpu_seconds(pid):
    """The CPU time the process has used, user and system, all its threads (its reaped children
    not counted)."""
    f = _stat(pid)
    return (int(f[11]) + int(f[12])) / CLK_TCK if f else None    # utime, stime: fields 14 and 15


def cmdline(pid):
    """The argument vector as text (undecodable bytes replaced), or None."""
    raw = _read(pid, "cmdline")
    if raw is None:
        return None
    if raw.endswith(b"\0"):
        raw = raw[:-1]
    return [a.decode(errors="replace") for a in raw.split(b"\0")] if raw else []


def environ(pid):
    """The environment as a list of bytes entries (b"NAME=value"), or None."""
    raw = _read(pid, "environ")
    return None if raw is None else [e for e in raw.split(b"\0") if e]


def exe(pid):
    """The path of the executable the process runs, or None."""
    try:
        return os.readlink("/proc/%d/exe" % pid)
    except OSError:
        return None


def uids(pid):
    """(real, effective, saved, file system) user IDs, or None."""
    raw = _read(pid, "status")
    for line in (raw or b"").splitlines():
        if line.startswith(b"Uid:"):
            return tuple(int(x) for x in line.split()[1:5])
    return None


def pids_with_env(entry):
    """PIDs of the live processes (this one aside) whose environment holds entry (bytes, e.g.
    b"WINEPREFIX=/x")."""
    return [p for p in pids() if p != os.getpid() and entry in (environ(p) or ()) and pid_alive(p)]


def pids_running(*words):
    """PIDs of the live processes (this one aside) whose command line holds any of the words."""
    out = []
    for p in pids():
        cmd = cmdline(p)
        if p != os.getpid() and cmd and any(w in " ".join(cmd) for w in words) and pid_alive(p):
            out.append(p)
    return out


def machine_cpu_ticks():
    """(busy, total) clock ticks of all CPUs since boot, from /proc/stat's first line; idle and
    iowait are not busy."""
    with open("/proc/stat") as f:
        v = [int(x) for x in f.readline().split()[1:]]
    return sum(v) - v[3] - v[4], sum(v)


def cpu_model():
    """The first CPU's model name from /proc/cpuinfo, "?" where it gives none."""
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return "?"


# ---- waiting and ending ----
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


def wait_gone(p, timeout):
    """Waits up to timeout s for p to end; returns its status, None while it runs."""
    end = time.monotonic() + timeout
    while p.poll() is None and time.monotonic() < end:
        time.sleep(0.2)
    return p.poll()
