"""The end-to-end rig: flash.exe under Wine, in a network namespace of its own, with a private
CUPS, port listeners that record what arrives, a virtual display and the UI driver.

One Rig serves one test module: it creates a namespace (lo up), a cupsd listening on a socket
path, an Xvfb (outside the namespace), a Wine prefix whose wineserver runs inside the namespace,
and one uidriver.exe process that executes commands as the tests append them. Everything it
starts it stops again, also when a test fails or the runner is signalled: each process by its
PID, Wine's own processes (which the rig does not start itself) by finding them in the namespace
or by their prefix, and the namespace last, once nothing is left in it. Stopping holds off
SIGTERM, SIGINT and SIGALRM (run.py's deadline) until it is done, and keeps within
CLEANUP_SECONDS, inside the time run.py leaves before CTest's own timeout.

Needs root (namespaces, cupsd) and the windows preset built (flash.exe, uidriver.exe).
"""
import ctypes
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
WINDOWS = os.path.join(ROOT, "build", "windows")
FLASH = os.path.join(WINDOWS, "flash.exe")
DRIVER = os.path.join(WINDOWS, "uidriver.exe")
ARTIFACTS = os.path.join(ROOT, "build", "host", "e2e-artifacts")
WINE_ENV = os.path.join(ROOT, "scripts", "wine-env.sh")
WINE32 = "/usr/lib/wine/wine"
WINE64 = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"

CAPTION = "Tessaro Firmware Update 20040802"
CONFIG_PAGE = b"\x1b%-12345X@PJL DEFAULT TESTPAGE=SELFTEST\n\x1b%-12345X"
# Control identifiers (src/resource.h).
EXIT, SEND, CONFIG, NET, LIST, HOST, FACE, HOST_LABEL, PRINTER_LABEL = (
    1000, 1001, 1002, 1003, 1004, 1006, 1007, 1020, 1021)

CLONE_NEWNET = 0x40000000
LIVE = set()        # rigs (and scenes) started and not yet stopped
_libc = ctypes.CDLL(None, use_errno=True)
# What stopping a rig may take, artifacts included: run.py's deadline comes 30 s before CTest's.
CLEANUP_SECONDS = 20
ARTIFACT_SECONDS = 5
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


def spawn_xvfb(logpath):
    """Starts Xvfb (outside any namespace) with -displayfd; returns (process, read end of the
    pipe that gets its display number). The caller keeps the process before it reads: a start
    that never reports its display still leaves a PID to stop."""
    rfd, wfd = os.pipe()
    try:
        with open(logpath, "a") as out:
            p = subprocess.Popen(["Xvfb", "-displayfd", str(wfd), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                 pass_fds=(wfd,), stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
    except BaseException:
        os.close(rfd)
        raise
    finally:
        os.close(wfd)
    return p, rfd


def read_display(p, rfd, timeout=20):
    """The display (":N") that Xvfb writes to rfd, read with a deadline; closes rfd."""
    import select
    got = b""
    end = time.monotonic() + timeout
    try:
        while b"\n" not in got and time.monotonic() < end:
            r, _, _ = select.select([rfd], [], [], max(0.0, min(0.5, end - time.monotonic())))
            if r:
                chunk = os.read(rfd, 64)
                if not chunk:
                    break
                got += chunk
            elif p.poll() is not None:
                break
    finally:
        os.close(rfd)
    n = got.split(b"\n")[0].strip().decode("ascii", "replace")
    if not n.isdigit():
        raise RuntimeError("Xvfb did not report a display within %d s" % timeout)
    return ":" + n


def wait_display(p, display, timeout=20):
    """Waits until an X client can open the display: Xvfb reports its number a moment before a
    connection always succeeds (measured: evilwm started at once failed to open :0 in about 2 of
    100 starts)."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DISPLAY": display}

    def answers():
        if p.poll() is not None:
            raise RuntimeError("Xvfb on %s ended (%s)" % (display, p.returncode))
        return subprocess.run(["xprop", "-root", "-len", "0"], env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10).returncode == 0
    wait_until(answers, timeout, 0.05, "Xvfb to answer on %s" % display)


def firmware_bytes():
    """The firmware job as embedded in the built exe (not the file the build read)."""
    out = os.path.join(tempfile.gettempdir(), "flash-e2e-firmware-%d.bin" % os.getpid())
    subprocess.run([sys.executable, os.path.join(ROOT, "tests", "exe", "check_exe.py"), "--extract", FLASH, out],
                   check=True, timeout=120)
    with open(out, "rb") as f:
        data = f.read()
    os.unlink(out)
    return data


def listen(netns, port, rcvbuf=None):
    """A listening TCP socket on 127.0.0.1:port inside the namespace, polled every 0.2 s.
    rcvbuf: SO_RCVBUF set before listen (inherited by accepted sockets)."""
    with netns.entered():
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if rcvbuf:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    sock.bind(("127.0.0.1", port))
    sock.listen(16)
    sock.settimeout(0.2)
    return sock


class Sink:
    """A TCP listener inside the namespace that keeps each connection's bytes.

    take: read at most this many bytes, then (after hold seconds) reset the connection
    (SO_LINGER 0).
    rcvbuf: SO_RCVBUF set before listen (inherited by accepted sockets)."""

    def __init__(self, netns, port, take=None, rcvbuf=None, hold=0):
        self.port, self.take, self.hold = port, take, hold
        self.conns = []          # [bytearray, closed(bool)] per connection, in order
        self.lock = threading.Lock()
        self.stopping = False
        self.readers = []
        self.sock = listen(netns, port, rcvbuf)
        netns.sinks.append(self)    # the rig stops every sink of its namespace
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        while not self.stopping:
            try:
                c, _ = self.sock.accept()
            except (socket.timeout, OSError):
                continue
            rec = self._record()
            with self.lock:
                self.conns.append(rec)
            reader = threading.Thread(target=self._read, args=(c, rec), daemon=True)
            self.readers.append(reader)
            reader.start()

    def _record(self):
        """What is kept of one connection: its bytes, and whether it has closed."""
        return [bytearray(), False]

    def _read(self, c, rec):
        c.settimeout(0.5)
        deadline = time.monotonic() + 600
        try:
            while not self.stopping and time.monotonic() < deadline:
                want = 65536 if self.take is None else min(65536, self.take - len(rec[0]))
                if want <= 0:
                    time.sleep(self.hold)
                    c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
                    break
                try:
                    b = c.recv(want)
                except socket.timeout:
                    continue
                if not b:
                    break
                rec[0] += b
        except OSError:
            pass
        finally:
            c.close()
            rec[1] = True

    def received(self):
        """[(bytes, closed)] for every connection so far."""
        with self.lock:
            return [(bytes(b), closed) for b, closed in self.conns]

    def wait_closed(self, count=1, timeout=60):
        wait_until(lambda: len(self.conns) >= count and all(r[1] for r in self.conns[:count]), timeout,
                   what="%d closed connection(s) at port %d" % (count, self.port))
        return self.received()

    def clear(self):
        with self.lock:
            self.conns = []

    def stop(self):
        """Closes the port and ends the connections (readers notice within 0.5 s)."""
        self.stopping = True
        self.sock.close()
        self.thread.join(2)
        for r in self.readers:
            r.join(2)


class NetNs:
    """A network namespace with only lo. Its resolver (bind-mounted by ip netns exec from
    /etc/netns/NAME) knows localhost and asks a DNS server at 127.0.0.1, where none listens: a
    name that is not in its hosts file fails at once, and no query leaves the namespace."""

    def __init__(self, name):
        self.name = name
        self.sinks = []
        self.etc = "/etc/netns/" + name
        os.makedirs(self.etc)
        with open(os.path.join(self.etc, "hosts"), "w") as f:
            f.write("127.0.0.1\tlocalhost\n")
        with open(os.path.join(self.etc, "resolv.conf"), "w") as f:
            f.write("nameserver 127.0.0.1\noptions timeout:1 attempts:1\n")
        try:
            subprocess.run(["ip", "netns", "add", name], check=True, timeout=30)
        except BaseException:
            shutil.rmtree(self.etc, ignore_errors=True)
            raise
        try:
            subprocess.run(["ip", "netns", "exec", name, "ip", "link", "set", "lo", "up"], check=True, timeout=30)
        except BaseException:
            self.delete()
            raise

    def entered(self):
        ns = self

        class Ctx:
            def __enter__(self):
                self.orig = os.open("/proc/thread-self/ns/net", os.O_RDONLY)
                fd = os.open("/run/netns/" + ns.name, os.O_RDONLY)
                try:
                    if _libc.setns(fd, CLONE_NEWNET) != 0:
                        raise OSError(ctypes.get_errno(), "setns")
                finally:
                    os.close(fd)

            def __exit__(self, *a):
                _libc.setns(self.orig, CLONE_NEWNET)
                os.close(self.orig)
        return Ctx()

    def cmd(self, *argv):
        return ["ip", "netns", "exec", self.name] + list(argv)

    def pids(self):
        """The processes in the namespace."""
        r = subprocess.run(["ip", "netns", "pids", self.name], capture_output=True, text=True, timeout=10)
        return [int(p) for p in r.stdout.split() if pid_alive(int(p))]

    def empty(self, budget):
        """Ends whatever is left in the namespace by its PID; returns what could not be ended."""
        left = end_pids(self.pids(), budget.left(3))
        return left + [p for p in self.pids() if p not in left]

    def delete(self, timeout=30):
        subprocess.run(["ip", "netns", "delete", self.name], timeout=timeout)
        shutil.rmtree(self.etc, ignore_errors=True)


CUPSD_CONF = """Listen {d}/cups.sock
Browsing No
LogLevel info
DefaultAuthType None
WebInterface No
MaxJobs 0
PreserveJobHistory No
PreserveJobFiles No
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order allow,deny
    Allow all
  </Limit>
</Policy>
"""
CUPS_FILES_CONF = """ServerRoot {d}/etc
StateDir {d}/state
CacheDir {d}/cache
RequestRoot {d}/spool
TempDir {d}/tmp
Printcap {d}/printcap
AccessLog {d}/log/access_log
ErrorLog {d}/log/error_log
PageLog {d}/log/page_log
FileDevice No
"""


class Driver:
    """One uidriver.exe process; call() appends a command and waits for its result line."""

    def __init__(self, rig):
        self.rig = rig
        self.cmds = os.path.join(rig.dir, "driver.cmds")
        self.out = os.path.join(rig.dir, "driver.out")
        open(self.cmds, "w").close()
        if os.path.exists(self.out):
            os.unlink(self.out)
        self.seq = 0
        self.pos, self.partial, self.results = 0, b"", {}   # what has been read of self.out
        self.proc = rig.wine_start(DRIVER, [winpath(self.cmds), winpath(self.out), "follow"], "driver.log")

    def _read_new(self):
        """Parses only what the driver appended since the last look."""
        try:
            with open(self.out, "rb") as f:
                f.seek(self.pos)
                chunk = f.read()
        except FileNotFoundError:
            return
        self.pos += len(chunk)
        lines = (self.partial + chunk).split(b"\n")
        self.partial = lines.pop()
        for ln in lines:
            if ln.strip():
                r = json.loads(ln.decode("ascii"))
                self.results[r["seq"]] = r

    def call(self, *args, timeout=30):
        def esc(a):
            return str(a).replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n")
        line = "\t".join(esc(a) for a in args) + "\n"
        with open(self.cmds, "a") as f:
            f.write(line)
        self.seq += 1
        want = self.seq

        def result():
            if self.proc.poll() is not None:
                raise AssertionError("uidriver.exe ended (status %s) during %r" % (self.proc.returncode, args))
            self._read_new()
            return self.results.pop(want, None)
        return wait_until(result, timeout, 0.02, "uidriver: %r" % (args,))

    def ok(self, *args, timeout=30):
        r = self.call(*args, timeout=timeout)
        if not r["ok"]:
            raise AssertionError("uidriver %r failed: %s" % (args, r["err"]))
        return r

    def stop(self, timeout=10):
        if self.proc.poll() is None:
            with open(self.cmds, "a") as f:
                f.write("quit\n")
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(10)


def read(path):
    with open(path) as f:
        return f.read()


def winpath(p):
    return "Z:" + p.replace("/", "\\")


class Flash:
    """One running flash.exe, with helpers over the driver."""

    caption = CAPTION

    def __init__(self, rig, proc):
        self.rig, self.proc, self.d = rig, proc, rig.driver
        self.hwnd = None

    def ok(self, cmd, *a, **kw):
        """A driver command about this instance's dialog (once it is known)."""
        return self.d.ok(cmd + ("@%d" % self.hwnd if self.hwnd else ""), *a, **kw)

    def find_dialog(self, timeout=60, other_than=None):
        r = self.d.ok("wait_window", "#32770", CAPTION, int(timeout * 1000), other_than.hwnd if other_than else 0,
                      timeout=timeout + 10)
        self.hwnd = r["hwnd"]

    def controls(self):
        return self.ok("controls")["controls"]

    def control(self, cid):
        return self.ok("control", cid)["control"]

    def states(self, *ids):
        """{id: (enabled, visible)}"""
        out = {}
        for c in self.controls():
            if c["id"] in ids and c["id"] not in out:
                out[c["id"]] = (c["enabled"], c["visible"])
        return out

    def buttons(self):
        """(Print Config, Send Firmware, Exit) enabled."""
        s = self.states(CONFIG, SEND, EXIT)
        return (s[CONFIG][0], s[SEND][0], s[EXIT][0])

    def box(self, caption, timeout=30):
        self.ok("wait_window", "#32770", caption, int(timeout * 1000), timeout=timeout + 10)
        return self.ok("box", caption)

    def close_box(self, caption):
        self.ok("box_ok", caption)
        self.ok("wait_gone", "#32770", caption, 10000, timeout=20)

    def net_mode(self, host):
        self.ok("command", NET)
        wait_until(lambda: self.control(HOST)["visible"], 10, what="host box shown")
        self.ok("settext", HOST, host)

    def alive(self):
        return self.proc.poll() is None

    def wait_exit(self, timeout):
        return self.proc.wait(timeout)

    def wait_buttons(self, expected, what, timeout=10):
        """Waits until (Print Config, Send Firmware, Exit) are enabled as expected: a handler
        re-enables them only after its box has gone."""
        try:
            wait_until(lambda: self.buttons() == expected, timeout, 0.05, what)
        except AssertionError:
            raise AssertionError("%s: expected %r, seen %r after %d s" % (what, expected, self.buttons(), timeout))

    def kill(self):
        """Ends this flash.exe by its own PID (the qemu-i386 process that runs it) and waits
        until its dialog is gone, so that the next test cannot find it."""
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(30)
        if self.hwnd:
            hwnd, self.hwnd = self.hwnd, None
            self.d.ok("wait_destroyed", hwnd, 10000, timeout=20)


def cupsd_command(d):
    """Makes a private cupsd's directories and configuration under d (its socket is d/cups.sock)
    and returns the command that runs it in the foreground."""
    for sub in ("etc", "etc/ppd", "state", "cache", "spool", "tmp", "log"):
        os.makedirs(os.path.join(d, sub), exist_ok=True)
    for sub in ("", "spool", "tmp", "cache", "state"):
        shutil.chown(os.path.join(d, sub), "root", "lp")
        os.chmod(os.path.join(d, sub), 0o1777 if sub == "tmp" else 0o775 if sub else 0o755)
    with open(os.path.join(d, "etc", "cupsd.conf"), "w") as f:
        f.write(CUPSD_CONF.format(d=d))
    with open(os.path.join(d, "etc", "cups-files.conf"), "w") as f:
        f.write(CUPS_FILES_CONF.format(d=d))
    return ["cupsd", "-f", "-c", os.path.join(d, "etc", "cupsd.conf"), "-s", os.path.join(d, "etc", "cups-files.conf")]


class Rig:
    count = 0

    def __init__(self, label):
        self.label = label
        Rig.count += 1
        self.tag = "fe2e%d-%d" % (os.getpid(), Rig.count)
        self.dir = tempfile.mkdtemp(prefix="flash-e2e-%s-" % label)
        os.chmod(self.dir, 0o755)       # user lp (cupsd's backends) must traverse it
        self.prefix = os.path.join(self.dir, "prefix")
        self.netns = self.cupsd = self.xvfb = self.xvfb_pid = self.driver = None
        self.sinks, self.queues, self.next_port, self.logs = {}, [], 9200, []
        self.procs, self.flashes = [], []      # every process started, every flash.exe
        self.env = None
        self.problems = []

    # ---- start and stop ----
    def start(self):
        t0 = time.monotonic()
        try:
            self._start()
        except BaseException:
            self.stop(keep=True)
            raise
        log("rig %s ready in %.1f s (%s)" % (self.label, time.monotonic() - t0, self.dir))
        return self

    def _start(self):
        LIVE.add(self)
        for f in (FLASH, DRIVER):
            if not os.path.exists(f):
                raise unittest.SkipTest("%s is not built (cmake --build --preset windows)" % f)
        self.netns = NetNs(self.tag)      # set only once it exists: stop() deletes it
        self._start_cupsd()
        # Xvfb outside the namespace, kept by its PID before anything can go wrong.
        self.xvfb, rfd = spawn_xvfb(self._log("xvfb.log"))
        self.xvfb_pid = self.xvfb.pid
        display = read_display(self.xvfb, rfd)
        wait_display(self.xvfb, display)
        # binfmt for 32-bit code and a throwaway prefix, through the project's own helpers; their
        # environment is what every Wine process here gets.
        script = ('. "%s" && wine_setup_binfmt && wine_make_prefix "%s" && env -0 >"%s/env"'
                  % (WINE_ENV, self.prefix, self.dir))
        r = self._spawn(["bash", "-c", script], "wine-env.log", wait=600)
        if r.returncode != 0:
            raise RuntimeError("wine-env.sh failed, see %s" % self._log("wine-env.log"))
        env = dict(x.split("=", 1) for x in read(os.path.join(self.dir, "env")).split("\0") if "=" in x)
        keep = ("PATH", "HOME", "LANG", "QEMU_SET_ENV", "WINEDEBUG", "WINEDLLOVERRIDES")
        self.env = {k: env[k] for k in keep if k in env}
        self.env.update(WINEPREFIX=self.prefix, CUPS_SERVER=self.cups_sock, DISPLAY=display)
        # The prefix's wineserver, its services and desktop start here, inside the namespace:
        # the server makes the program's sockets.
        r = self._spawn(self.netns.cmd("timeout", "120", WINE64, "cmd", "/c", "exit"), "warmup.log", env=self.env,
                        wait=150)
        if r.returncode != 0:
            raise RuntimeError("Wine warm-up failed (%d), see %s" % (r.returncode, self._log("warmup.log")))
        self.driver = Driver(self)

    def _start_cupsd(self):
        d = os.path.join(self.dir, "cups")
        self.cups_sock = os.path.join(d, "cups.sock")
        self.cups_dir = d
        self.logs.append(os.path.join(d, "log", "error_log"))
        self.cupsd = self._spawn(self.netns.cmd(*cupsd_command(d)), "cupsd.out")
        wait_until(lambda: self.cupsd.poll() is not None or self.cups("lpstat", "-r", check=False).returncode == 0,
                   20, 0.1, "cupsd")
        if self.cupsd.poll() is not None:
            raise RuntimeError("cupsd ended, see %s" % self._log("cupsd.out"))

    def stop(self, keep=False, seconds=CLEANUP_SECONDS):
        """Stops everything this rig started, within seconds, and returns what it could not
        (also kept in self.problems); keeps its directory when keep is set. Each step runs
        whatever happened in the steps before it; the namespace goes last, after checking that
        nothing is left in it. The rig stays in LIVE until it is done, so that a signal that
        comes meanwhile (held off until then) still finds it."""
        with signals_held():
            b = Budget(seconds)
            steps = (("driver", lambda: self.driver and self.driver.stop(b.left(5))),
                     ("processes started", lambda: self._end_procs(b)),
                     ("wineserver", lambda: self._stop_wine(b)),
                     ("sinks", lambda: self.netns and [s.stop() for s in self.netns.sinks]),
                     ("cupsd", lambda: end_process(self.cupsd, b.left(5))),
                     ("left in the namespace", lambda: self.netns and self.netns.empty(b)),
                     ("left with the prefix", lambda: end_pids(pids_with_env(b"WINEPREFIX=" + self.prefix.encode()),
                                                               b.left(2))),
                     ("xvfb", lambda: end_process(self.xvfb, b.left(3))),
                     ("netns", lambda: self.netns and self.netns.delete(b.left(10))))
            problems = run_steps(steps)
            LIVE.discard(self)
            if not keep:
                shutil.rmtree(self.dir, ignore_errors=True)
            self.problems = problems
            return problems

    def _end_procs(self, b):
        """Every process the rig started (flash.exe instances included), by its PID."""
        for p in reversed(self.procs):
            end_process(p, b.left(2))

    def _stop_wine(self, b):
        """wineserver -k, then -w, each within the budget; what they leave behind (a server that
        does not answer included) the namespace sweep ends by PID."""
        if self.env and os.path.isdir(self.prefix):
            for flag in ("-k", "-w"):
                try:
                    subprocess.run([WINESERVER, flag], env=self.env, timeout=b.left(8),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                except subprocess.TimeoutExpired:
                    log("wineserver %s did not return in time; its processes are ended by PID" % flag)
                    return

    def _spawn(self, argv, logname, env=None, wait=None):
        """Starts argv with its output appended to a log file of the rig (never a pipe: Wine's
        server would inherit it); with wait, runs it to its end (at most wait seconds)."""
        with open(self._log(logname), "a") as out:
            p = subprocess.Popen(argv, env=env, cwd=self.dir, stdin=subprocess.DEVNULL, stdout=out,
                                 stderr=subprocess.STDOUT, start_new_session=wait is not None)
        self.procs.append(p)
        if wait is not None:
            try:
                p.wait(wait)
            except subprocess.TimeoutExpired:
                # A helper script ends with everything it started (its own session).
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()
                raise
        return p

    def _log(self, name):
        p = os.path.join(self.dir, name)
        if p not in self.logs:
            self.logs.append(p)
        return p

    # ---- CUPS ----
    def cups(self, *argv, check=True):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin:/usr/sbin:/sbin"), "CUPS_SERVER": self.cups_sock,
               "LANG": "C.UTF-8"}
        r = subprocess.run(list(argv), env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        if check and r.returncode != 0:
            raise AssertionError("%s failed: %s" % (" ".join(argv), r.stderr.strip()))
        return r

    def add_queue(self, name, sink=True):
        """A raw queue (no driver, so the job passes unchanged) to a sink of its own."""
        port = self.next_port
        self.next_port += 1
        if sink:
            self.sinks[name] = Sink(self.netns, port)
        self.cups("lpadmin", "-p", name, "-E", "-v", "socket://127.0.0.1:%d" % port)
        self.queues.append(name)
        return self.sinks.get(name)

    def remove_queue(self, name):
        self.cups("lpadmin", "-x", name)
        self.queues.remove(name)
        s = self.sinks.pop(name, None)
        if s:
            s.stop()

    def wait_delivered(self, queue, count=1, timeout=120):
        """CUPS hands the job over after EndDocPrinter returned: wait until the queue is empty
        and the sink's connection(s) closed."""
        wait_until(lambda: self.cups("lpstat", "-o", queue, check=False).stdout.strip() == "", timeout, 0.2,
                   "queue %s to empty" % queue)
        return self.sinks[queue].wait_closed(count, timeout)

    # ---- Wine ----
    def wine_start(self, exe, args, logname):
        return self._spawn(self.netns.cmd(WINE32, exe, *args), logname, env=self.env)

    def wine_reg_dpi(self, dpi):
        r = self._spawn(self.netns.cmd(WINE64, "reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels",
                                       "/t", "REG_DWORD", "/d", str(dpi), "/f"), "reg.log", env=self.env, wait=120)
        if r.returncode != 0:
            raise AssertionError("wine reg add LogPixels failed, see %s" % self._log("reg.log"))

    def start_flash(self, timeout=60, wait_dialog=True, beside=None):
        """Starts flash.exe and waits for its dialog (a second one when beside is running)."""
        if beside is None:
            # A dialog left from before would be found, and driven, in place of the new one.
            self.driver.ok("wait_gone", "#32770", CAPTION, 20000, timeout=30)
        proc = self.wine_start(FLASH, [], "flash.log")
        f = Flash(self, proc)
        self.flashes.append(f)
        try:
            if wait_dialog:
                f.find_dialog(timeout, beside)
        except BaseException:
            f.kill()
            raise
        return f

    def xenv(self):
        """For X clients (xdotool, import): the display, nothing of Wine or CUPS."""
        return {"DISPLAY": self.env["DISPLAY"], "PATH": os.environ.get("PATH", "/usr/bin:/bin")}

    def focus_desktop(self):
        """Gives X keyboard focus to Wine's desktop window (there is no window manager), so that
        key events from xdotool reach the active Wine window."""
        r = subprocess.run(["xdotool", "search", "--name", "Wine desktop"], env=self.xenv(), capture_output=True,
                           text=True, timeout=30)
        wins = r.stdout.split()
        if not wins:
            raise AssertionError("no Wine desktop window on %s" % self.env["DISPLAY"])
        subprocess.run(["xdotool", "windowfocus", "--sync", wins[0]], env=self.xenv(), timeout=30, check=True)

    def screenshot(self, png, timeout=60):
        subprocess.run(["import", "-window", "root", png], env=self.xenv(),
                       timeout=timeout, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def pixel(self, x, y):
        """The colour at (x, y) of the display, as (r, g, b)."""
        png = os.path.join(self.dir, "pixel.png")
        self.screenshot(png)
        out = subprocess.run(["convert", png, "-format", "%%[fx:int(255*p{%d,%d}.r)],"
                              "%%[fx:int(255*p{%d,%d}.g)],%%[fx:int(255*p{%d,%d}.b)]" % ((x, y) * 3), "info:"],
                             capture_output=True, text=True, timeout=60, check=True).stdout
        return tuple(int(v) for v in out.split(","))

    def keep_artifacts(self, name, seconds=60):
        d = os.path.join(ARTIFACTS, name)
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        try:
            if self.env and self.xvfb and self.xvfb.poll() is None:
                self.screenshot(os.path.join(d, "screen.png"), seconds)
        except Exception as e:
            log("screenshot: %s" % e)
        for p in self.logs + [self.driver.cmds, self.driver.out] if self.driver else self.logs:
            if os.path.exists(p):
                shutil.copy(p, os.path.join(d, os.path.basename(p)))
        log("artifacts of %s kept in %s" % (name, d))


def stop_all(why):
    """For a signal or a deadline: keep what helps to see why, then stop every live rig, within
    the time run.py has before CTest's timeout."""
    with signals_held():
        for rig in list(LIVE):
            log("%s: stopping rig %s" % (why, rig.label))
            try:
                rig.keep_artifacts("%s-%s" % (rig.label, why), ARTIFACT_SECONDS)
            except Exception as e:
                log("artifacts: %s" % e)
            rig.stop()


class RigTest(unittest.TestCase):
    """Base of the scenarios: one rig for the class; a failing test keeps a screenshot and the
    logs under build/host/e2e-artifacts/<test>/."""
    maxDiff = None
    rig = None
    label = "e2e"

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("the end-to-end tests need root (network namespace, cupsd)")
        cls.rig = Rig(cls.label).start()

    @classmethod
    def tearDownClass(cls):
        if cls.rig:
            problems = cls.rig.stop()
            if problems:
                raise AssertionError("the rig left: %s" % "; ".join(problems))

    def _problems(self):
        result = getattr(getattr(self, "_outcome", None), "result", None)
        return len(result.failures) + len(result.errors) if result is not None else 0

    def setUp(self):
        self.t0 = time.monotonic()
        self.flash = None
        self.problems = self._problems()
        self.flashes_before = len(self.rig.flashes)
        self.sinks_before = len(self.rig.netns.sinks)
        for sink in self.rig.sinks.values():
            sink.clear()

    def tearDown(self):
        """Ends every flash.exe and stops every listener the test started, also after a failed
        assertion, so that the next test finds no dialog and a free port."""
        try:
            if self._problems() != self.problems:
                self.rig.keep_artifacts(self.id().split(".", 1)[-1])
        finally:
            errors = []
            for f in self.rig.flashes[self.flashes_before:]:
                try:
                    f.kill()
                except Exception as e:
                    errors.append(e)
            del self.rig.flashes[self.flashes_before:]
            queues = list(self.rig.sinks.values())
            for s in self.rig.netns.sinks[self.sinks_before:]:
                if s not in queues:
                    s.stop()
            self.rig.netns.sinks[self.sinks_before:] = [s for s in self.rig.netns.sinks[self.sinks_before:]
                                                        if s in queues]
            log("%s: %.1f s" % (self.id(), time.monotonic() - self.t0))
            if errors:
                raise errors[0]

    def start(self):
        self.flash = self.rig.start_flash()
        return self.flash

    def assertSeen(self, expected, seen, what):
        if expected != seen:
            self.fail("%s:\n  expected %r\n  seen     %r" % (what, expected, seen))
