#!/usr/bin/env python3
"""Benchmarks of flash.exe under Wine against native baselines, measured side by side in one run;
writes docs/performance.md. Started by bench/run (which installs and builds what it needs).

Usage: bench.py [--samples N] [--no-wait] [--out FILE]

Runs inside the end-to-end rig (tests/harness/rig.py): a network namespace with only lo, a private
cupsd, an Xvfb, a throwaway Wine prefix. Every timestamp is CLOCK_REALTIME in ns: the peers take
theirs in Python, the Windows side through build/windows/benchprobe.exe (GetSystemTimePrecise-
AsFileTime, which Wine reads from the same clock).

Measures (flash.exe and its baseline alternate, sample by sample):
  network   the probe posting WM_COMMAND(Send Firmware) -> last byte at the 127.0.0.1:9100 peer,
            against socat sending the same bytes (process start -> last byte)
  spooler   the same press -> last byte at the raw queue's socket:// peer, against
            lp -d QUEUE -o raw FILE (process start -> last byte)
  start-up  wine start of the exe -> its dialog visible, flash.exe against two baselines: bench/empty
            (empty.exe, a dialog that does nothing) and bench/platform (platform.exe, a dialog that
            makes flash.exe's platform calls at initialisation and nothing else)
  wait      one full 300-second wait: its length (press -> Exit enabled again) and the CPU of the
            process that runs flash.exe, qemu-i386's where 32-bit code is emulated (/proc/PID/stat
            utime+stime)
The report says how 32-bit code ran (natively or under qemu-i386, as scripts/wine-env.sh decided),
and its reading follows from that and from the run's own figures.
"""
import argparse
import datetime
import hashlib
import json
import os
import platform
import socket
import statistics
import subprocess
import sys
import threading
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests"))
from harness.interpreter import system_python  # noqa: E402
system_python("pefile")
from harness import runner, wine  # noqa: E402
from harness.places import FLASH, WINDOWS  # noqa: E402
from harness.net import Sink  # noqa: E402
from harness.procs import log, wait_until  # noqa: E402
from harness.rig import firmware_bytes, Rig  # noqa: E402
from harness.uidriver import CAPTION, EXIT, SEND, winpath  # noqa: E402

PROBE = os.path.join(WINDOWS, "benchprobe.exe")
EMPTY = os.path.join(WINDOWS, "empty.exe")
EMPTY_CAPTION = "Flash Bench Empty Dialog"
PLATFORM = os.path.join(WINDOWS, "platform.exe")
PLATFORM_CAPTION = "Flash Bench Platform Dialog"
QUEUE = "flashbench"
NET_PORT = 9100
QUEUE_PORT = 9300
WAIT_SECONDS = 300
CLK_TCK = os.sysconf("SC_CLK_TCK")


def now_ns():
    return time.clock_gettime_ns(time.CLOCK_REALTIME)


class TimedPeer(Sink):
    """A TCP listener in the namespace that timestamps every connection: accept, first byte,
    last byte, end of stream; and keeps a hash and length of what arrived."""

    def _record(self):
        return {"accept": now_ns(), "first": None, "last": None, "eof": None, "n": 0,
                "sha": hashlib.sha256(), "closed": False}

    def _read(self, c, rec):
        c.settimeout(0.5)
        buf = bytearray(1 << 20)
        view = memoryview(buf)
        deadline = time.monotonic() + 300
        try:
            while not self.stopping and time.monotonic() < deadline:
                try:
                    n = c.recv_into(buf)
                except socket.timeout:
                    continue
                t = now_ns()
                if n == 0:
                    rec["eof"] = t
                    break
                if rec["first"] is None:
                    rec["first"] = t
                rec["last"] = t
                rec["n"] += n
                rec["sha"].update(view[:n])
        except OSError:
            pass
        finally:
            c.close()
            rec["closed"] = True

    def wait(self, count=1, timeout=120):
        wait_until(lambda: len(self.conns) >= count and all(r["closed"] for r in self.conns[:count]), timeout, 0.01,
                   "%d closed connection(s) at port %d" % (count, self.port))
        with self.lock:
            return list(self.conns)


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])    # utime, stime (fields 14 and 15 of stat)


def median(xs):
    return statistics.median(xs) if xs else float("nan")


class Bench:
    def __init__(self, samples, out):
        self.samples, self.out = samples, out
        self.rig = None
        self.peers = []
        self.results = {}
        self.notes = []

    # ---- set-up ----
    def start(self):
        for f in (PROBE, EMPTY, PLATFORM):
            if not os.path.exists(f):
                raise SystemExit("%s is not built (cmake --build --preset windows)" % f)
        # Everything the benchmark makes is in the rig's folder and ends with the rig, whatever
        # stops the run (harness/runner.py).
        self.rig = Rig("bench")
        self.tmp = self.rig.dir
        self.fw = os.path.join(self.tmp, "firmware.bin")
        data = firmware_bytes()
        with open(self.fw, "wb") as f:
            f.write(data)
        os.chmod(self.fw, 0o644)
        self.fw_len, self.fw_sha = len(data), hashlib.sha256(data).hexdigest()
        log("firmware job: %d bytes, sha256 %s" % (self.fw_len, self.fw_sha))
        self.rig.start()
        self.net_peer = self.peer(NET_PORT)
        self.queue_peer = self.peer(QUEUE_PORT)
        self.rig.cups.add_raw(QUEUE, "socket://127.0.0.1:%d" % QUEUE_PORT)
        self.qemu = uses_qemu()
        self.results["exec.qemu"] = self.qemu
        log("32-bit code runs %s" % ("under qemu-i386 (binfmt_misc)" if self.qemu else "natively"))
        self.build_empty64()

    def peer(self, port):
        p = TimedPeer(self.rig.netns, port)
        self.peers.append(p)
        return p

    def stop(self):
        for p in self.peers:
            p.stop()
        if self.rig:
            self.rig.stop()

    # ---- helpers ----
    def probe(self, mode, caption, cid, timeout_ms):
        """Starts benchprobe.exe; returns (process, its output file)."""
        out = os.path.join(self.tmp, "probe.out")
        if os.path.exists(out):
            os.unlink(out)
        p = self.rig.wine_start(PROBE, [mode, caption, str(cid), winpath(out), str(timeout_ms)], "probe.log")
        return p, out

    def probe_result(self, p, out, word, timeout):
        try:
            p.wait(timeout)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
            raise AssertionError("benchprobe %s did not end" % word)
        if p.returncode != 0:
            raise AssertionError("benchprobe %s failed (%d)" % (word, p.returncode))
        got, t = open(out).read().split()
        if got != word:
            raise AssertionError("benchprobe wrote %r, expected %r" % (got, word))
        return int(t)

    def press(self, cid):
        """Posts the button's WM_COMMAND from the probe; returns the time of the post. The probe
        stays 3 s after it, and is waited for only after the measured interval."""
        p, out = self.probe("press", CAPTION, cid, 3000)
        wait_until(lambda: p.poll() is not None or (os.path.exists(out) and open(out).read().endswith("\n")), 120,
                   0.01, "the probe to press")
        self.pending_probe = (p, out)
        if p.poll() is not None and p.returncode != 0:
            raise AssertionError("benchprobe press failed (%d)" % p.returncode)
        got, t = open(out).read().split()
        assert got == "pressed"
        return int(t)

    def reap_probe(self):
        if getattr(self, "pending_probe", None):
            p, _ = self.pending_probe
            self.pending_probe = None
            try:
                p.wait(30)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()

    def check(self, rec, what):
        if rec["n"] != self.fw_len or rec["sha"].hexdigest() != self.fw_sha:
            raise AssertionError("%s: %d bytes (sha256 %s) at the peer, expected %d" % (what, rec["n"],
                                 rec["sha"].hexdigest(), self.fw_len))

    def record(self, key, ms):
        self.results.setdefault(key, []).append(ms)
        log("  %s: %.1f ms" % (key, ms))

    def idle(self, seconds=1.0):
        time.sleep(seconds)

    # ---- network ----
    def net_flash(self):
        self.net_peer.clear()
        f = self.rig.start_flash()
        try:
            f.net_mode("127.0.0.1")
            self.idle()
            t0 = self.press(SEND)
            rec = self.net_peer.wait(1, 60)[0]
            self.check(rec, "flash.exe network")
            self.record("net.flash", (rec["last"] - t0) / 1e6)
            self.record("net.flash.eof", (rec["eof"] - t0) / 1e6)
            self.record("net.flash.connected", (rec["accept"] - t0) / 1e6)
        finally:
            f.kill()
            self.reap_probe()

    def net_native(self):
        self.net_peer.clear()
        self.idle()
        with self.rig.netns.entered():
            t0 = now_ns()
            p = subprocess.Popen(["socat", "-u", "OPEN:" + self.fw, "TCP:127.0.0.1:%d" % NET_PORT],
                                 stdin=subprocess.DEVNULL)
        p.wait(60)
        rec = self.net_peer.wait(1, 60)[0]
        self.check(rec, "socat")
        self.record("net.socat", (rec["last"] - t0) / 1e6)
        self.record("net.socat.eof", (rec["eof"] - t0) / 1e6)
        self.record("net.socat.connected", (rec["accept"] - t0) / 1e6)

    # ---- spooler ----
    def queue_empty(self):
        return self.rig.cups.run("lpstat", "-o", QUEUE).stdout.strip() == ""

    def spool_flash(self):
        self.queue_peer.clear()
        f = self.rig.start_flash()
        try:
            items = f.ok("combo")["items"]
            f.ok("select", items.index(QUEUE))
            self.idle()
            t0 = self.press(SEND)
            rec = self.queue_peer.wait(1, 120)[0]
            self.check(rec, "flash.exe spooler")
            self.record("spool.flash", (rec["last"] - t0) / 1e6)
            self.record("spool.flash.connected", (rec["accept"] - t0) / 1e6)
            wait_until(self.queue_empty, 60, 0.2, "queue to empty")
        finally:
            f.kill()
            self.reap_probe()

    def spool_native(self):
        self.queue_peer.clear()
        self.idle()
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "CUPS_SERVER": self.rig.cups.sock, "LANG": "C.UTF-8"}
        t0 = now_ns()
        p = subprocess.Popen(["lp", "-d", QUEUE, "-o", "raw", self.fw], env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL)
        p.wait(60)
        rec = self.queue_peer.wait(1, 120)[0]
        self.check(rec, "lp")
        self.record("spool.lp", (rec["last"] - t0) / 1e6)
        self.record("spool.lp.connected", (rec["accept"] - t0) / 1e6)
        wait_until(self.queue_empty, 60, 0.2, "queue to empty")

    # ---- start-up ----
    def build_empty64(self):
        """empty.exe again, built for x86-64: under the win64 prefix it runs with no qemu at all.
        For reference only (what a 64-bit start costs, without qemu where 32-bit code is emulated)."""
        src = os.path.join(os.path.dirname(os.path.abspath(__file__)), "empty")
        res = os.path.join(self.tmp, "empty64.res.o")
        self.empty64 = os.path.join(self.tmp, "empty64.exe")
        try:
            subprocess.run(["x86_64-w64-mingw32-windres", os.path.join(src, "empty.rc"), "-O", "coff", "-o", res],
                           check=True, timeout=120, capture_output=True)
            subprocess.run(["x86_64-w64-mingw32-g++", "-O2", "-o", self.empty64, os.path.join(src, "empty.cpp"), res,
                            "-static", "-mwindows", "-s"], check=True, timeout=120, capture_output=True)
        except (OSError, subprocess.SubprocessError) as e:
            self.notes.append("x86-64 empty.exe not built (%s): no 64-bit start-up reference" % e)
            self.empty64 = None

    def startup(self, exe, caption, key, wine=None):
        self.rig.driver.call("wait_gone", "#32770", caption, 20000, timeout=30)
        p, out = self.probe("wait", caption, 0, 120000)
        wait_until(lambda: os.path.exists(out) and open(out).read().startswith("ready"), 60, 0.02, "probe ready")
        self.idle()
        t0 = now_ns()
        if wine is None:
            prog = self.rig.wine_start(exe, [], "startup.log")
        else:
            prog = self.rig.wine_start(exe, [], "startup.log", loader=wine)
        try:
            self.record(key, (self.probe_result(p, out, "visible", 150) - t0) / 1e6)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
            if prog.poll() is None:
                prog.kill()
            prog.wait(30)

    # ---- the 300-second wait ----
    def wait_run(self):
        self.net_peer.clear()
        f = self.rig.start_flash()
        try:
            pid = f.proc.pid
            cmd = open("/proc/%d/cmdline" % pid, "rb").read().split(b"\0")
            log("flash.exe runs as PID %d: %s" % (pid, b" ".join(cmd[:3]).decode(errors="replace")))
            self.results["wait.process"] = b" ".join(cmd[:2]).decode(errors="replace")
            self.results["wait.process_exe"] = os.readlink("/proc/%d/exe" % pid)
            f.net_mode("127.0.0.1")
            self.idle(2)
            # The idle dialog first, as a reference.
            c0, w0 = cpu_ticks(pid), time.monotonic()
            time.sleep(20)
            c1, w1 = cpu_ticks(pid), time.monotonic()
            self.results["wait.idle_cpu_pct"] = 100.0 * (c1 - c0) / CLK_TCK / (w1 - w0)
            t0 = self.press(SEND)
            rec = self.net_peer.wait(1, 60)[0]
            self.check(rec, "flash.exe network (wait run)")
            self.reap_probe()
            wait_until(lambda: f.ok("progress")["pos"] > 0, 30, 0.05, "bar to move")
            # CPU over the wait, from 5 s after the press (the delivery is over) to 5 s before its end.
            start = t0 / 1e9 + 5
            time.sleep(max(0, start - time.time()))
            series, c_prev, w_prev = [], cpu_ticks(pid), time.monotonic()
            c_start, w_start = c_prev, w_prev
            while time.time() < t0 / 1e9 + WAIT_SECONDS - 5:
                time.sleep(min(15, max(0.1, t0 / 1e9 + WAIT_SECONDS - 5 - time.time())))
                c, w = cpu_ticks(pid), time.monotonic()
                series.append(round(100.0 * (c - c_prev) / CLK_TCK / (w - w_prev), 2))
                c_prev, w_prev = c, w
            self.results["wait.cpu_pct"] = 100.0 * (c_prev - c_start) / CLK_TCK / (w_prev - w_start)
            self.results["wait.cpu_s"] = (c_prev - c_start) / CLK_TCK
            self.results["wait.cpu_window_s"] = w_prev - w_start
            self.results["wait.cpu_series"] = series
            self.results["wait.bar_at_end_window"] = f.ok("progress")["pos"]
            # The end: a probe polls Exit's enabled state every 10 ms (no message to the program).
            p, out = self.probe("enabled", CAPTION, EXIT, 120000)
            self.results["wait.length_s"] = (self.probe_result(p, out, "enabled", 150) - t0) / 1e9
            self.results["wait.face"] = f.ok("face")["bitmap"]
            self.results["wait.bar_end"] = f.ok("progress")["pos"]
            log("wait: %.3f s, CPU %.3f %% of a core (idle dialog %.3f %%)" % (
                self.results["wait.length_s"], self.results["wait.cpu_pct"], self.results["wait.idle_cpu_pct"]))
        finally:
            f.kill()
            self.reap_probe()

    # ---- hyperfine cross-check of the native sender ----
    def hyperfine_socat(self):
        out = os.path.join(self.tmp, "hyperfine.json")
        self.net_peer.clear()
        r = subprocess.run(self.rig.netns.cmd("hyperfine", "-N", "--style", "none", "--warmup", "1", "--runs",
                                              str(self.samples), "--export-json", out,
                                              "socat -u OPEN:%s TCP:127.0.0.1:%d" % (self.fw, NET_PORT)),
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                           timeout=300)
        if r.returncode != 0:
            self.notes.append("hyperfine failed: %s" % r.stderr.strip()[-300:])
            return
        res = json.load(open(out))["results"][0]
        self.results["hyperfine.socat_median_ms"] = res["median"] * 1000
        self.results["hyperfine.socat_runs"] = len(res["times"])
        recs = self.net_peer.wait(self.samples + 1, 60)
        bad = [r for r in recs if r["n"] != self.fw_len or r["sha"].hexdigest() != self.fw_sha]
        if bad:
            raise AssertionError("hyperfine/socat: %d of %d copies differ" % (len(bad), len(recs)))

    # ---- the run ----
    def run(self, with_wait):
        n = self.samples
        steps = [self.net_flash, self.net_native, self.spool_flash, self.spool_native,
                 lambda: self.startup(FLASH, CAPTION, "startup.flash"),
                 lambda: self.startup(PLATFORM, PLATFORM_CAPTION, "startup.platform"),
                 lambda: self.startup(EMPTY, EMPTY_CAPTION, "startup.empty")]
        if self.empty64:
            steps.append(lambda: self.startup(self.empty64, EMPTY_CAPTION, "startup.empty64", wine="wine64"))
        log("warm-up (one untimed round of each)")
        for fn in steps:
            fn()
        self.results.clear()
        self.results["exec.qemu"] = self.qemu
        self.results["firmware.bytes"] = self.fw_len
        for i in range(n):
            log("sample %d/%d" % (i + 1, n))
            for fn in steps:
                fn()
        self.hyperfine_socat()
        if with_wait:
            log("the full 300-second wait (one sample)")
            self.wait_run()


def uses_qemu():
    """Whether 32-bit code runs under qemu-i386 here, decided by scripts/wine-env.sh itself
    (wine_setup_binfmt: native when the kernel runs an i386 ELF and no qemu handler is enabled)."""
    r = wine.tool("env", timeout=300)
    qemu = wine.pairs(r.stdout).get("WINE_ENV_QEMU")
    if r.returncode != 0 or qemu not in ("0", "1"):
        raise SystemExit("scripts/wine-env.sh could not set up 32-bit execution: %s" % r.stderr.strip()[-300:])
    return qemu == "1"


def sh(*argv):
    try:
        return subprocess.run(argv, capture_output=True, text=True, timeout=30).stdout.strip()
    except Exception:
        return "?"


def machine():
    model = "?"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    return {
        "nproc": os.cpu_count(),
        "cpu": model,
        "kernel": platform.release(),
        "wine": sh("/usr/lib/wine/wine64", "--version"),
        "qemu": sh("qemu-i386-static", "--version").splitlines()[0] if sh("qemu-i386-static", "--version") else "?",
        "cups": sh("dpkg-query", "-W", "-f=${Version}", "cups"),
        "socat": sh("dpkg-query", "-W", "-f=${Version}", "socat"),
        "hyperfine": sh("hyperfine", "--version"),
    }


def cpu_times():
    """(busy, total) jiffies of all CPUs, from /proc/stat."""
    with open("/proc/stat") as f:
        v = [int(x) for x in f.readline().split()[1:]]
    idle = v[3] + v[4]
    return sum(v) - idle, sum(v)


class LoadWatch:
    """Samples /proc/loadavg every 10 s and the machine's busy share from /proc/stat."""

    def __init__(self):
        self.loads, self.stop_ = [], threading.Event()
        self.t0 = cpu_times()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stop_.wait(10):
            with open("/proc/loadavg") as f:
                self.loads.append(float(f.read().split()[0]))

    def finish(self):
        self.stop_.set()
        b1, t1 = cpu_times()
        busy = 100.0 * (b1 - self.t0[0]) / max(1, t1 - self.t0[1])
        return busy, (min(self.loads), max(self.loads)) if self.loads else (float("nan"), float("nan"))


def other_wine():
    """Wine/qemu processes on the machine at this moment (ours and others')."""
    n = 0
    for d in os.listdir("/proc"):
        if d.isdigit():
            try:
                with open("/proc/%s/cmdline" % d, "rb") as f:
                    c = f.read()
            except OSError:
                continue
            if b"qemu-i386" in c or b"wineserver" in c:
                n += 1
    return n


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def fmt_ms(xs):
    return "%.1f ms" % median(xs)


def spread(xs):
    return "%.1f–%.1f" % (min(xs), max(xs)) if xs else "–"


def iqr(xs):
    """Interquartile range of the samples: the spread that a difference must exceed to count."""
    if len(xs) < 2:
        return 0.0
    q = statistics.quantiles(xs, n=4)
    return q[2] - q[0]


def verdict(k):
    return "met" if k <= 1.2 else "missed"


def execution(r):
    """How 32-bit code ran in this run: True under qemu-i386, False natively, None if not recorded."""
    return r.get("exec.qemu")


def analysis(r, ratios):
    """Paragraphs explaining each result from this run's own numbers and from how 32-bit code ran
    in it (natively or under qemu-i386)."""
    out = []
    m = {k: median(v) for k, v in r.items() if isinstance(v, list) and v}
    qemu = execution(r)
    if qemu:
        emu = ("All 32-bit code in this run ran under qemu-i386-static user-mode emulation: flash.exe itself, and with it Wine's 32-bit DLLs and their "
               "Unix-side libraries (ntdll's unix part, winspool's CUPS client, the i386 libcups). The native "
               "baselines run at full speed.")
        close = ("What would close it: run the 32-bit code natively — on a kernel that executes i386 code "
                 "(booted with `ia32_emulation=on` where it is off by default; `scripts/wine-env.sh` then uses no "
                 "qemu) or on Windows; or build flash.exe for x86-64 so that the win64 prefix runs it without "
                 "emulation (the product code would need SetClassLongPtr/GCLP_HICON for that build).")
    elif qemu is False:
        emu = ("32-bit code ran natively in this run (no emulator), so emulation plays no part in the "
               "difference.")
        close = ""
    else:
        emu = "This run did not record whether 32-bit code ran natively or under qemu-i386."
        close = ""

    def split(flash, base, who):
        """Where flash.exe's extra time lies: before the connection or in the transfer."""
        before = m[flash + ".connected"] - m[base + ".connected"]
        after = (m[flash] - m[flash + ".connected"]) - (m[base] - m[base + ".connected"])
        return ("Of the %.1f ms by which flash.exe is slower than %s, %.1f ms lie before the connection and "
                "%.1f ms after it." % (m[flash] - m[base], who, before, after)), before, after

    if "net.flash" in m:
        k = ratios.get("net.flash", float("nan"))
        t = ("**Network path: ratio %.2f (%s).** From the press, flash.exe's connection reached the peer after "
             "%.1f ms (message delivery, WM_GETTEXT, gethostbyname of the dotted address, socket, connect) and the "
             "last byte %.1f ms later; socat connected %.1f ms after its spawn (its process start) and needed "
             "%.1f ms more for the bytes. flash.exe hands the whole job to the kernel in one send() of "
             "%s bytes, so the copying is the kernel's%s; socat moves it in 8 KiB read/write pairs." % (
                 k, verdict(k), m["net.flash.connected"], m["net.flash"] - m["net.flash.connected"],
                 m["net.socat.connected"], m["net.socat"] - m["net.socat.connected"], job_bytes(r),
                 ", not emulated code's" if qemu else ""))
        if not k <= 1.2:
            text, before, after = split("net.flash", "net.socat", "socat")
            t += " " + text + " " + emu
            if qemu:
                t += " " + close
            else:
                t += (" The larger part is Wine's %s; flash.exe makes one call of each kind there, so the program "
                      "cannot shorten it; on Windows the measure must be taken again." % (
                          "message delivery and Winsock layer up to the connection" if before >= after
                          else "send() of the 4 MB through its socket layer"))
        out.append(t)
    if "spool.flash" in m:
        k = ratios.get("spool.flash", float("nan"))
        t = ("**Spooler path: ratio %.2f (%s).** CUPS's socket backend connected to the peer %.1f ms after the "
             "press for flash.exe and %.1f ms after the spawn of lp; from that connection to the last byte took "
             "%.1f ms and %.1f ms. The part after the connection is the same native cupsd and backend for both; "
             "Wine's spooler takes the job through WritePrinter into a spool file and hands that file to cupsd "
             "only at EndDocPrinter, through its 32-bit winspool CUPS code and the i386 libcups, which send the "
             "4 MB over cupsd's socket in their own buffered chunks; lp does the same upload natively." % (
                 k, verdict(k), m["spool.flash.connected"], m["spool.lp.connected"],
                 m["spool.flash"] - m["spool.flash.connected"], m["spool.lp"] - m["spool.lp.connected"]))
        if not k <= 1.2:
            text, before, after = split("spool.flash", "spool.lp", "lp")
            t += " " + text + " " + emu
            t += (" Nothing in flash.exe's own code is on this path beyond one WritePrinter of the whole job, so "
                  "the program cannot shorten it.")
            if qemu:
                t += " " + close
            else:
                t += (" The difference is Wine's spooler: the spool file and the second upload to cupsd. What "
                      "would close it lies outside the program; on Windows the spooler's own path applies and "
                      "the measure must be taken again there.")
        out.append(t)
    if "startup.flash" in m:
        kp = ratios.get("startup.platform", float("nan"))
        ke = ratios.get("startup.flash", float("nan"))
        f, e = m["startup.flash"], m["startup.empty"]
        if "startup.platform" in m:
            p = m["startup.platform"]
            own, plat = f - p, p - e
            noise = max(iqr(r["startup.flash"]), iqr(r["startup.platform"]))
            t = ("**Start-up: ratio %.2f against the platform dialog (%s), %.2f against the empty dialog (%s).** "
                 "flash.exe showed its dialog %.0f ms after the start, the platform dialog %.0f ms, the empty "
                 "dialog %.0f ms. The platform dialog makes flash.exe's platform calls at initialisation "
                 "(WSAStartup, InitCommonControls, EnumPrintersA of level 1 into a drop-down list) and nothing "
                 "else, so the program's own start-up cost is the difference to it (and the ratio against it the "
                 "one that measures the program): " % (kp, verdict(kp), ke, verdict(ke), f, p, e))
            if abs(own) <= noise:
                t += ("%+.1f ms, within the spread of the samples (interquartile range up to %.0f ms): no cost of "
                      "its own that this run could measure. " % (own, noise))
            else:
                t += ("about %.0f ms (the spread of the samples: interquartile range up to %.0f ms), for the "
                      "dialog's further controls, the progress bar, the two faces and finding the firmware job. "
                      % (own, noise))
            noise_pe = max(iqr(r["startup.platform"]), iqr(r["startup.empty"]))
            if abs(plat) <= noise_pe:
                t += ("The platform's calls (loading comctl32, winspool and wsock32, starting Winsock, and the "
                      "printer list, which Wine's EnumPrinters fetches from cupsd) made %+.1f ms of difference to "
                      "the empty dialog, within the spread of those samples (%.0f ms). " % (plat, noise_pe))
            else:
                t += ("The platform's calls cost about %.0f ms over the empty dialog (loading comctl32, winspool and "
                      "wsock32, starting Winsock, and the printer list, which Wine's EnumPrinters fetches from "
                      "cupsd); any program that makes them pays that. " % plat)
            t += "The rest is Wine creating a process and a dialog."
        else:
            t = ("**Start-up: ratio %.2f against the empty dialog (%s).** flash.exe showed its dialog %.0f ms after "
                 "the start, the empty dialog %.0f ms: %.0f ms for flash.exe's initialisation, the platform's "
                 "calls included (this run had no platform dialog to separate them)." % (ke, verdict(ke), f, e, f - e))
        if "startup.empty64" in m:
            z = m["startup.empty64"]
            if qemu:
                t += (" For reference, the same empty dialog built for x86-64 (no qemu) showed after %.0f ms: "
                      "emulation accounts for about %.0f ms of every 32-bit start on this machine." % (z, e - z))
            else:
                noise64 = max(iqr(r["startup.empty"]), iqr(r["startup.empty64"]))
                t += (" For reference, the same empty dialog built for x86-64 showed after %.0f ms, %.0f ms %s than "
                      "the 32-bit one; both ran natively, so that is what a 32-bit process costs Wine here beyond a "
                      "64-bit one, not emulation%s." % (
                          z, abs(e - z), "less" if z <= e else "more",
                          " (within the spread of those samples, %.0f ms)" % noise64 if abs(e - z) <= noise64 else ""))
        k = kp if "startup.platform" in m else ke
        if not k <= 1.2:
            t += " " + emu
            if close:
                t += " " + close
        out.append(t)
    if "wait.length_s" in r:
        over = r["wait.length_s"] - 300.0
        per_tick = r["wait.cpu_s"] / (r["wait.cpu_window_s"] * 10) * 1000
        cpu_verdict = ("met" if r["wait.cpu_pct"] <= 0.1 else
                       "near 0 but not 0: about %.2f ms of CPU per tick" % per_tick)
        if qemu:
            how = ("executed by qemu here (wineserver round trips and the control's drawing in emulated 32-bit "
                   "code), so natively the same work costs a fraction of this.")
        elif qemu is False:
            how = ("executed natively here: wineserver round trips and the control's drawing, which is what this "
                   "work costs under Wine on this machine.")
        else:
            how = "executed by Wine's 32-bit code."
        out.append("**The 300-second wait** lasted %.3f s from the press to Exit enabled again: %.0f ms over 300 s, "
                   "about %.2f ms per tick beyond the 100 ms Sleep over 3000 ticks: each tick's work (draining the "
                   "queue, PBM_STEPIT and the bar's repaint) comes after its Sleep, plus Sleep's own overshoot. "
                   "The process used %.3f %% of one core meanwhile (%.2f s of CPU in %.0f s), against %.3f %% for "
                   "the idle dialog before Send; target about 0 %%: %s. The program sleeps between ticks as it "
                   "should; what it spends is ten wake-ups a second, each with a queue drain and a bar step, %s "
                   "Getting closer to 0 would mean waking less often (the 350-pixel bar moves about 0.12 pixel per "
                   "tick) — a product change, not made here." % (
                       r["wait.length_s"], over * 1000, over * 1000 / 3000, r["wait.cpu_pct"], r["wait.cpu_s"],
                       r["wait.cpu_window_s"], r["wait.idle_cpu_pct"], cpu_verdict, how))
    return out


def job_bytes(r):
    """The firmware job's size in this run, as the report writes it."""
    return "{:,}".format(r["firmware.bytes"])


def write_report(b, path, meta):
    r = b.results
    rows = [
        # label, flash.exe's samples, baseline label, the baseline's samples, the ratio's key
        ("Network: Send Firmware → last byte at 127.0.0.1:9100", "net.flash", "socat -u (start → last byte)",
         "net.socat", "net.flash"),
        ("Spooler: Send Firmware → last byte at the raw queue's peer", "spool.flash",
         "lp -d QUEUE -o raw (start → last byte)", "spool.lp", "spool.flash"),
        ("Start-up: process start → dialog visible", "startup.flash",
         "platform.exe: flash.exe's platform calls at initialisation (ratio: the program's own cost)", "startup.platform",
         "startup.platform"),
        ("Start-up: process start → dialog visible", "startup.flash", "empty.exe: same dialog style, no calls",
         "startup.empty", "startup.flash"),
    ]
    ratios = {}
    lines = []
    w = lines.append
    w("# Performance")
    w("")
    w("Written by `bench/run` (do not edit by hand; run it again). flash.exe and each baseline were "
      "measured side by side in one run, alternating sample by sample, after one untimed warm-up round.")
    w("")
    w("- Date: %s" % meta["date"])
    w("- Machine: %d CPUs (nproc), %s; kernel %s" % (meta["machine"]["nproc"], meta["machine"]["cpu"],
                                                 meta["machine"]["kernel"]))
    w("- Load average (1, 5, 15 min): %s before, %s after the run; %s" % (meta["load_before"], meta["load_after"],
                                                                        meta["load_note"]))
    qemu = execution(r)
    w("- Software: %s; %s; CUPS %s; socat %s; %s" % (
        meta["machine"]["wine"], meta["machine"]["qemu"] if qemu else "qemu-i386 not used",
        meta["machine"]["cups"], meta["machine"]["socat"], meta["machine"]["hyperfine"]))
    if qemu:
        w("- 32-bit code (flash.exe, empty.exe, platform.exe, the probe, with Wine's 32-bit DLLs) ran under "
          "qemu-i386-static user-mode emulation in this run, through binfmt_misc: `scripts/wine-env.sh` found the "
          "kernel unable to execute i386 code, or a qemu-i386 handler already enabled. The native baselines "
          "(socat, lp, cupsd) ran natively.")
    elif qemu is False:
        w("- 32-bit code (flash.exe, empty.exe, platform.exe, the probe, with Wine's 32-bit DLLs) ran natively "
          "in this run: the kernel here executes i386 code, and `scripts/wine-env.sh` registered no emulator. "
          "The native baselines (socat, lp, cupsd) ran natively too.")
    else:
        w("- How 32-bit code ran (natively or under qemu-i386) was not recorded in this run.")
    w("- Samples: %d per measure (medians below; range = min–max); the 300-second wait: 1 sample. "
      "Whole run: %.1f min." % (b.samples, meta["minutes"]))
    w("")
    w("| Measure | flash.exe (median) | range | Baseline | baseline (median) | range | ratio | target |")
    w("|---|---:|---:|---|---:|---:|---:|---|")
    for label, k, blabel, bk, rk in rows:
        a, c = r.get(k, []), r.get(bk, [])
        if not c:
            continue        # a baseline that this run did not measure
        ratio = median(a) / median(c) if a and c else float("nan")
        ratios[rk] = ratio
        w("| %s | %s | %s | %s | %s | %s | **%.2f** | ≤ 1.2: %s |" % (
            label, fmt_ms(a), spread(a), blabel, fmt_ms(c), spread(c), ratio, "met" if ratio <= 1.2 else "missed"))
    if "wait.length_s" in r:
        w("| The wait: Send Firmware → Exit enabled again | %.3f s | 1 sample | 3000 × 100 ms | 300.000 s | | "
          "%.4f | slightly over 300 s |" % (r["wait.length_s"], r["wait.length_s"] / 300.0))
        w("| CPU of flash.exe's process during the wait | %.3f %% of a core | %.2f s CPU in %.0f s | idle dialog "
          "before Send | %.3f %% | | | about 0 %% |" % (r["wait.cpu_pct"], r["wait.cpu_s"], r["wait.cpu_window_s"],
                                                      r["wait.idle_cpu_pct"]))
    w("")
    w("Also measured:")
    w("")
    if "net.flash.eof" in r:
        w("- End of stream (the peer sees the close) after the press: flash.exe %s, socat %s." % (
            fmt_ms(r["net.flash.eof"]), fmt_ms(r["net.socat.eof"])))
    for k, what in (("net.flash.connected", "Network, press → the peer accepts flash.exe's connection"),
                    ("net.socat.connected", "Network, spawn → the peer accepts socat's connection"),
                    ("spool.flash.connected", "Spooler, press → CUPS's backend connects to the peer (flash.exe)"),
                    ("spool.lp.connected", "Spooler, spawn of lp → CUPS's backend connects to the peer"),
                    ("startup.empty64", "Start-up of the empty dialog built for x86-64 (wine64%s)" % (
                        ", no qemu" if qemu else ""))):
        if r.get(k):
            w("- %s: median %s (range %s ms)." % (what, fmt_ms(r[k]), spread(r[k])))
    if "hyperfine.socat_median_ms" in r:
        w("- hyperfine (`-N`, %d runs, 1 warm-up) of the same socat command, process wall time: median %.1f ms." % (
            r["hyperfine.socat_runs"], r["hyperfine.socat_median_ms"]))
    if "wait.cpu_series" in r:
        w("- The wait's CPU in 15-second windows (%% of a core): %s. Bar position: %s at the end of the CPU "
          "window, %s at the end; face shown at the end: %s." % (
              ", ".join("%.2f" % x for x in r["wait.cpu_series"]), r["wait.bar_at_end_window"], r["wait.bar_end"],
              "yes" if r["wait.face"] else "no"))
        w("- The process measured: PID of `%s`%s (the process that runs flash.exe%s; all its threads)." % (
            r["wait.process"], " (executable %s)" % r["wait.process_exe"] if "wait.process_exe" in r else "",
            ", qemu-i386 emulating it" if qemu else ""))
    for n in b.notes:
        w("- %s" % n)
    w("")
    w("## How each interval is taken")
    w("")
    w("- Every timestamp is CLOCK_REALTIME. The peers (Python listeners inside the rig's network namespace) "
      "stamp each `recv`; \"last byte\" is the `recv` that completed the %s bytes of the firmware job, whose "
      "SHA-256 is checked against the job embedded in the exe." % job_bytes(r))
    w("- flash.exe: a fresh process per sample, started and brought to the right mode (network mode with "
      "127.0.0.1 typed, or the queue selected) through the e2e rig's UI driver, untimed. The timed interval "
      "starts when `build/windows/benchprobe.exe` reads the clock and posts WM_COMMAND(Send Firmware) to "
      "the dialog; Wine's process start is outside it. After the last byte the program (in its 300-second "
      "wait) is ended by its PID.")
    w("- socat and lp: the interval starts just before the process is spawned, so it includes their process "
      "start — the flash.exe interval does not (the \"connected\" figures below separate it).")
    w("- Start-up: the probe polls every 2 ms for the visible dialog; the interval starts just before "
      "`ip netns exec … wine X.exe` is spawned, for both programs alike.")
    w("- The spooler path: Wine's spooler hands the job to the private cupsd, which runs its socket backend "
      "to the peer; the queue is a raw queue (no driver), as for `lp -o raw`.")
    w("")
    w("## Reading the results: where targets are missed, why, and what would close it")
    w("")
    for para in analysis(r, ratios):
        w(para)
        w("")
    w("## Raw samples (ms)")
    w("")
    for k in sorted(k for k in r if isinstance(r[k], list) and k != "wait.cpu_series"):
        w("- `%s`: %s" % (k, ", ".join("%.1f" % x for x in r[k])))
    w("")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write("\n".join(lines))
    return ratios


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--samples", type=int, default=7)
    ap.add_argument("--no-wait", action="store_true", help="skip the 300-second wait")
    ap.add_argument("--out", default=os.path.join(ROOT, "docs", "performance.md"))
    ap.add_argument("--json", help="also write the raw results here")
    ap.add_argument("--from-json", help="only write the report again from a --json file of an earlier run")
    args = ap.parse_args()
    if args.from_json:
        with open(args.from_json) as f:
            saved = json.load(f)
        b = Bench.__new__(Bench)
        b.results, b.notes = saved["results"], saved.get("notes", [])
        b.samples = saved.get("samples", len(b.results.get("net.flash", [])))
        write_report(b, args.out, saved["meta"])
        log("wrote %s from %s" % (args.out, args.from_json))
        return
    if os.geteuid() != 0:
        raise SystemExit("bench needs root (network namespace, cupsd)")
    t_start = time.monotonic()
    load_before = loadavg()
    wine_before = other_wine()
    watch = LoadWatch()
    b = Bench(args.samples, args.out)

    runner.stop_on_signals(1500)     # a hard limit: everything stops by itself
    try:
        b.start()
        b.run(not args.no_wait)
    finally:
        b.stop()
    busy, (lmin, lmax) = watch.finish()
    meta = {
        "date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
        "machine": machine(),
        "load_before": load_before,
        "load_after": loadavg(),
        "load_note": ("1-minute load between %.2f and %.2f during the run (sampled every 10 s); the CPUs were "
                      "%.0f %% busy over the run, this benchmark included; %d qemu-i386/wineserver processes were "
                      "running when it started (other Wine tests on the machine count here)"
                      % (lmin, lmax, busy, wine_before)),
        "minutes": (time.monotonic() - t_start) / 60,
    }
    ratios = write_report(b, args.out, meta)
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"results": b.results, "meta": meta, "ratios": ratios, "notes": b.notes, "samples": b.samples}, f, indent=1, default=str)
    log("wrote %s: ratios %s" % (args.out, {k: round(v, 2) for k, v in ratios.items()}))


if __name__ == "__main__":
    main()
