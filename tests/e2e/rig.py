"""The end-to-end rig: flash.exe under Wine, in a network namespace of its own, with a private
CUPS, port listeners that record what arrives, a virtual display and the UI driver.

One Rig serves one test module: it creates a namespace (lo up), a cupsd listening on a socket
path, an Xvfb (outside the namespace), a Wine prefix whose wineserver runs inside the namespace,
and one uidriver.exe process that executes commands as the tests append them. Everything it
starts it stops again, by PID or by its own names, also when a test fails.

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
LIVE = set()        # rigs started and not yet stopped
_libc = ctypes.CDLL(None, use_errno=True)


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
        self.sock = listen(netns, port, rcvbuf)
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
            threading.Thread(target=self._read, args=(c, rec), daemon=True).start()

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
        self.stopping = True
        self.sock.close()
        self.thread.join(2)


class NetNs:
    """A network namespace with only lo. Its resolver (bind-mounted by ip netns exec from
    /etc/netns/NAME) knows localhost and asks a DNS server at 127.0.0.1, where none listens: a
    name that is not in its hosts file fails at once, and no query leaves the namespace."""

    def __init__(self, name):
        self.name = name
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

    def delete(self):
        subprocess.run(["ip", "netns", "delete", self.name], timeout=30)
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
        self.proc = rig.wine_start(DRIVER, [winpath(self.cmds), winpath(self.out), "follow"], "driver.log")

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
            try:
                with open(self.out, "rb") as f:
                    lines = f.read().split(b"\n")
            except FileNotFoundError:
                return None
            for ln in lines[:-1]:
                r = json.loads(ln.decode("ascii"))
                if r["seq"] == want:
                    return r
            return None
        return wait_until(result, timeout, 0.02, "uidriver: %r" % (args,))

    def ok(self, *args, timeout=30):
        r = self.call(*args, timeout=timeout)
        if not r["ok"]:
            raise AssertionError("uidriver %r failed: %s" % (args, r["err"]))
        return r

    def stop(self):
        if self.proc.poll() is None:
            with open(self.cmds, "a") as f:
                f.write("quit\n")
            try:
                self.proc.wait(10)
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

    def kill(self):
        """Ends this flash.exe by its own PID (the qemu-i386 process that runs it)."""
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(30)
        if self.hwnd:
            self.d.call("wait_destroyed", self.hwnd, 10000, timeout=20)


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
        self.netns = self.cupsd = self.xvfb_pid = self.driver = None
        self.sinks, self.queues, self.next_port, self.logs = {}, [], 9200, []
        self.env = None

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
        # Xvfb (outside the namespace), binfmt for 32-bit code and a throwaway prefix, through the
        # project's own helpers; their environment is what every Wine process here gets.
        script = ('. "%s" && wine_setup_binfmt && wine_start_xvfb "%s" && wine_make_prefix "%s" && env -0 >"%s/env"'
                  % (WINE_ENV, self.dir, self.prefix, self.dir))
        r = self._spawn(["bash", "-c", script], "wine-env.log", wait=600)
        pidfile = os.path.join(self.dir, "xvfb.pid")
        if os.path.exists(pidfile):
            self.xvfb_pid = int(read(pidfile))
        if r.returncode != 0:
            raise RuntimeError("wine-env.sh failed, see %s" % self._log("wine-env.log"))
        env = dict(x.split("=", 1) for x in read(os.path.join(self.dir, "env")).split("\0") if "=" in x)
        keep = ("PATH", "HOME", "LANG", "DISPLAY", "QEMU_SET_ENV", "WINEDEBUG", "WINEDLLOVERRIDES")
        self.env = {k: env[k] for k in keep if k in env}
        self.env.update(WINEPREFIX=self.prefix, CUPS_SERVER=self.cups_sock)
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

    def stop(self, keep=False):
        """Stops everything this rig started; keeps its directory when keep is set."""
        LIVE.discard(self)
        for what, fn in (("driver", lambda: self.driver and self.driver.stop()),
                         ("wineserver", self._stop_wine),
                         ("sinks", lambda: [s.stop() for s in self.sinks.values()]),
                         ("cupsd", self._stop_cupsd),
                         ("xvfb", self._stop_xvfb),
                         ("netns", lambda: self.netns and self.netns.delete())):
            # (the namespace goes last: everything above runs inside it)
            try:
                fn()
            except Exception as e:  # keep stopping the rest
                log("stopping %s: %s" % (what, e))
        if not keep:
            shutil.rmtree(self.dir, ignore_errors=True)

    def _stop_wine(self):
        if self.env and os.path.isdir(self.prefix):
            subprocess.run([WINESERVER, "-k"], env=self.env, timeout=60,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            subprocess.run([WINESERVER, "-w"], env=self.env, timeout=60,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def _stop_cupsd(self):
        if self.cupsd and self.cupsd.poll() is None:
            self.cupsd.terminate()
            try:
                self.cupsd.wait(15)
            except subprocess.TimeoutExpired:
                self.cupsd.kill()
                self.cupsd.wait(5)

    def _stop_xvfb(self):
        if self.xvfb_pid:
            try:
                os.kill(self.xvfb_pid, signal.SIGTERM)
                wait_until(lambda: not os.path.exists("/proc/%d" % self.xvfb_pid), 5, 0.1, "Xvfb to end")
            except ProcessLookupError:
                pass
            self.xvfb_pid = None

    def _spawn(self, argv, logname, env=None, wait=None):
        """Starts argv with its output appended to a log file of the rig (never a pipe: Wine's
        server would inherit it); with wait, runs it to its end (at most wait seconds)."""
        with open(self._log(logname), "a") as out:
            p = subprocess.Popen(argv, env=env, cwd=self.dir, stdin=subprocess.DEVNULL, stdout=out,
                                 stderr=subprocess.STDOUT)
        if wait is not None:
            try:
                p.wait(wait)
            except subprocess.TimeoutExpired:
                p.kill()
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
            self.driver.call("wait_gone", "#32770", CAPTION, 20000, timeout=30)
        proc = self.wine_start(FLASH, [], "flash.log")
        f = Flash(self, proc)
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

    def screenshot(self, png):
        subprocess.run(["import", "-window", "root", png], env=self.xenv(),
                       timeout=60, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def pixel(self, x, y):
        """The colour at (x, y) of the display, as (r, g, b)."""
        png = os.path.join(self.dir, "pixel.png")
        self.screenshot(png)
        out = subprocess.run(["convert", png, "-format", "%%[fx:int(255*p{%d,%d}.r)],"
                              "%%[fx:int(255*p{%d,%d}.g)],%%[fx:int(255*p{%d,%d}.b)]" % ((x, y) * 3), "info:"],
                             capture_output=True, text=True, timeout=60, check=True).stdout
        return tuple(int(v) for v in out.split(","))

    def keep_artifacts(self, name):
        d = os.path.join(ARTIFACTS, name)
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        try:
            self.screenshot(os.path.join(d, "screen.png"))
        except Exception as e:
            log("screenshot: %s" % e)
        for p in self.logs + [self.driver.cmds, self.driver.out] if self.driver else self.logs:
            if os.path.exists(p):
                shutil.copy(p, os.path.join(d, os.path.basename(p)))
        log("artifacts of %s kept in %s" % (name, d))


def stop_all(why):
    """For a signal or a deadline: keep what helps to see why, then stop every live rig."""
    for rig in list(LIVE):
        log("%s: stopping rig %s" % (why, rig.label))
        try:
            rig.keep_artifacts("%s-%s" % (rig.label, why))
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
            cls.rig.stop()

    def _problems(self):
        result = getattr(getattr(self, "_outcome", None), "result", None)
        return len(result.failures) + len(result.errors) if result is not None else 0

    def setUp(self):
        self.t0 = time.monotonic()
        self.flash = None
        self.problems = self._problems()
        for sink in self.rig.sinks.values():
            sink.clear()

    def tearDown(self):
        if self._problems() != self.problems:
            self.rig.keep_artifacts(self.id().split(".", 1)[-1])
        if self.flash:
            self.flash.kill()
        log("%s: %.1f s" % (self.id(), time.monotonic() - self.t0))

    def start(self):
        self.flash = self.rig.start_flash()
        return self.flash

    def assertSeen(self, expected, seen, what):
        if expected != seen:
            self.fail("%s:\n  expected %r\n  seen     %r" % (what, expected, seen))
