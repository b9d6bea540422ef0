"""scripts/wine-env.sh, called as the tool it is (argv lists, never a piece of bash): 32-bit
execution and the environment Wine programs get, prefixes, and the names it uses."""
import functools
import os
import subprocess
import time

from .places import WINE_ENV
from .procs import end_pids, pids_with_env


def tool(*args, env=None, log=None, timeout=600, **kw):
    """scripts/wine-env.sh VERB ARGS, in env (default: this process's); output to the file log
    (never a pipe that a wineserver it starts could keep open) or captured."""
    if log is None:
        return subprocess.run([WINE_ENV] + list(args), env=env, stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=timeout, **kw)
    with open(log, "a") as out:
        return subprocess.run([WINE_ENV] + list(args), env=env, stdin=subprocess.DEVNULL, stdout=out,
                              stderr=subprocess.STDOUT, timeout=timeout, **kw)


def pairs(text):
    return dict(ln.split("=", 1) for ln in text.splitlines() if "=" in ln)


@functools.lru_cache(maxsize=None)
def _paths(env):
    r = tool("paths", env=dict(env), timeout=60)
    if r.returncode != 0:
        raise RuntimeError("scripts/wine-env.sh paths: %s" % r.stderr.strip())
    return pairs(r.stdout)


def paths(env=None):
    """{made, ready, cache, template, shim, wine32, wine64, wineserver}, for the environment env
    (default: this process's; the cache follows HOME and XDG_CACHE_HOME)."""
    return dict(_paths(tuple(sorted((env if env is not None else os.environ).items()))))


def program(name):
    """Wine's own programs: "wine32", "wine64" or "wineserver"."""
    return paths()[name]


def setup(log, env=None):
    """Makes 32-bit code run; returns the environment Wine programs get (the tool's own variable
    WINE_ENV_QEMU included: "1" when 32-bit code runs under qemu-i386)."""
    with open(log, "a") as out:
        r = subprocess.run([WINE_ENV, "env"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=out, text=True, timeout=600)
    if r.returncode != 0:
        raise RuntimeError("scripts/wine-env.sh env failed, see %s" % log)
    return pairs(r.stdout)


def make_prefix(prefix, log, env=None):
    r = tool("prefix", prefix, env=env, log=log)
    if r.returncode != 0:
        raise RuntimeError("scripts/wine-env.sh prefix %s failed, see %s" % (prefix, log))


def stop_prefix(prefix, env, timeout, user=None):
    """Stops every Wine process of the prefix, the one way the tests do it: wineserver -k, then -w
    (the server writes the registry back as it ends), in env and as user when the prefix is
    another user's (a server answers only its own user), within timeout seconds in all; then each
    process whose WINEPREFIX is still the prefix, by its PID. Returns the PIDs still running."""
    end = time.monotonic() + timeout
    env = dict(env, WINEPREFIX=prefix)
    for flag in ("-k", "-w"):
        argv = [program("wineserver"), flag]
        if user:
            argv = ["runuser", "-u", user, "--", "env", "-i"] + ["%s=%s" % kv for kv in sorted(env.items())] + argv
        try:
            subprocess.run(argv, env=None if user else env, timeout=max(1, end - time.monotonic() - 3),
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            break       # what it leaves is ended by PID
    return end_pids(pids_with_env(b"WINEPREFIX=" + prefix.encode()), 2)
