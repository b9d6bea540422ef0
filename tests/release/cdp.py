"""Headless Chromium from Debian, driven through its DevTools protocol over a pipe (no port, so it
runs in a network namespace with nothing in it): opens one page, records every URL the page asks
for, evaluates a script in it and takes a screenshot of the whole page."""
import base64
import json
import os
import select
import shutil
import signal
import subprocess
import tempfile
import time


class Chromium:
    """The browser of a stage (harness/stage.py): its profile is in the stage's folder, and its
    processes, a session of their own, end with the stage whatever stops it."""

    def __init__(self, stage, timeout=60):
        self.deadline = time.time() + timeout
        self.profile = tempfile.mkdtemp(prefix="chromium-profile-", dir=stage.dir)
        # Commands go to the browser's fd 3, answers come from its fd 4.
        to_browser, self._w = os.pipe()
        self._r, from_browser = os.pipe()
        chromium = shutil.which("chromium")
        if chromium is None:
            raise AssertionError("no chromium: scripts/deps test installs it")
        # unshare -n: a fresh network namespace, no interface but a loopback that is down.
        argv = ["unshare", "-n", "sh", "-c", 'exec "$@" 3<&%d 4>&%d' % (to_browser, from_browser), "sh",
                chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--disable-default-apps", "--disable-extensions", "--user-data-dir=" + self.profile,
                "--remote-debugging-pipe", "--window-size=1100,900", "about:blank"]
        stage.own("chromium's processes", self.kill_all)
        self.proc = subprocess.Popen(argv, pass_fds=(to_browser, from_browser), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, start_new_session=True)
        stage.procs.append(self.proc)
        os.close(to_browser)
        os.close(from_browser)
        self.buf = b""
        self.next_id = 0
        self.events = []

    def _read(self):
        left = self.deadline - time.time()
        if left <= 0 or not select.select([self._r], [], [], left)[0]:
            raise AssertionError("chromium did not answer in time")
        data = os.read(self._r, 1 << 20)
        if not data:
            raise AssertionError("chromium closed its pipe: %s" % self.proc.stderr.read().decode()[-2000:])
        self.buf += data

    def _message(self):
        while b"\0" not in self.buf:
            self._read()
        raw, self.buf = self.buf.split(b"\0", 1)
        return json.loads(raw)

    def send(self, method, session=None, **params):
        self.next_id += 1
        msg = {"id": self.next_id, "method": method, "params": params}
        if session:
            msg["sessionId"] = session
        os.write(self._w, json.dumps(msg).encode() + b"\0")
        while True:
            m = self._message()
            if m.get("id") == self.next_id:
                if "error" in m:
                    raise AssertionError("%s: %s" % (method, m["error"]))
                return m["result"]
            self.events.append(m)

    def wait_event(self, method, session):
        while True:
            for i, m in enumerate(self.events):
                if m.get("method") == method and m.get("sessionId") == session:
                    return self.events.pop(i)
            self.events.append(self._message())

    def close(self):
        try:
            self.send("Browser.close")
        except (AssertionError, OSError):
            pass
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stderr.close()
        os.close(self._r)
        os.close(self._w)
        shutil.rmtree(self.profile, ignore_errors=True)


    def kill_all(self):
        """Whatever is left of the browser's session (its zygote and renderers), by the group's id."""
        proc = getattr(self, "proc", None)
        if proc is not None:
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


def open_page(stage, url, script, screenshot):
    """Loads url in a browser of the stage's; returns (the script's value, every URL the page
    requested). Writes a PNG of the whole page to screenshot."""
    browser = Chromium(stage)
    try:
        target = next(t for t in browser.send("Target.getTargets")["targetInfos"] if t["type"] == "page")
        session = browser.send("Target.attachToTarget", targetId=target["targetId"], flatten=True)["sessionId"]
        browser.send("Page.enable", session)
        browser.send("Network.enable", session)
        browser.events.clear()
        browser.send("Page.navigate", session, url=url)
        browser.wait_event("Page.loadEventFired", session)
        value = browser.send("Runtime.evaluate", session, expression=script, returnByValue=True,
                             awaitPromise=True)["result"].get("value")
        size = browser.send("Page.getLayoutMetrics", session)["cssContentSize"]
        shot = browser.send("Page.captureScreenshot", session, format="png", captureBeyondViewport=True,
                            clip={"x": 0, "y": 0, "width": size["width"], "height": size["height"], "scale": 1})
        with open(screenshot, "wb") as f:
            f.write(base64.b64decode(shot["data"]))
        requested = [m["params"]["request"]["url"] for m in browser.events
                     if m.get("method") == "Network.requestWillBeSent"]
        return value, requested
    finally:
        browser.close()
