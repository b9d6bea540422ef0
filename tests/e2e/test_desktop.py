"""scripts/run on a display with a window manager, as a person runs it: the queue report comes
first, the dialog is an ordinary top-level window of the display (not inside a Wine virtual
desktop), the prefix is kept and reused, and a prefix that an earlier version left with the
virtual desktop is corrected in place."""
import os
import re
import unittest

from rig import log, wait_until
from scene import DRIVER_NAME, SceneTest, wait_gone


def explorer_values(prefix):
    """The values under HKCU\\Software\\Wine\\Explorer and its Desktops key, from user.reg."""
    out, sect = {}, None
    with open(os.path.join(prefix, "user.reg"), encoding="utf-8", errors="replace") as f:
        for ln in f:
            if ln.startswith("["):
                sect = ln.split("]")[0][1:].lower()
            elif ln.startswith("#"):
                continue
            elif sect in ("software\\\\wine\\\\explorer", "software\\\\wine\\\\explorer\\\\desktops") and "=" in ln:
                out[sect.split("\\\\")[-1] + ":" + ln.split("=")[0].strip('"')] = ln.split("=", 1)[1].strip()
    return out


class Desktop(SceneTest):
    label = "desktop"

    @classmethod
    def set_scene(cls):
        cls.scene.add_raw("lab-raw", "socket://127.0.0.1:9300")
        cls.scene.add_driver("lab-ps", "socket://127.0.0.1:9301")
        cls.scene.start_display()

    def run_once(self, prefix, logname):
        """scripts/run until its dialog shows; checks the window and the report, then ends the
        program as closing it would and checks that scripts/run ends with it."""
        s = self.scene
        run = s.start_run(prefix, logname)
        try:
            wid = s.wait_dialog(run)
            log("dialog 0x%x" % wid)
            self.assert_ordinary_window(wid)
            with open(os.path.join(s.dir, logname)) as f:
                out = f.read()
            report, _, _ = out.partition("Starting flash.exe")
            self.assertRegex(report, r"(?m)^  lab-raw +raw, safe", out)
            self.assertRegex(report, r"(?m)^  lab-ps +DRIVER \(%s\), unsafe" % re.escape(DRIVER_NAME), out)
        finally:
            # Even after a failure: a dialog left open would be the next test's.
            s.stop_wine(prefix)
        self.assertEqual(0, wait_gone(run, 60), "scripts/run did not end with its program")

    def assert_ordinary_window(self, wid):
        s = self.scene
        # The window manager manages it (only top-level windows of the display get WM_STATE and a
        # place in the client list) ... Wine names the X window before it maps it, and the window
        # manager takes it on only once it is mapped.
        try:
            wait_until(lambda: "window state: Normal" in s.x("xprop", "-id", str(wid), "WM_STATE"), 30, 0.2,
                       "the window manager to take on the dialog")
        except AssertionError:
            self.fail("the dialog has no WM_STATE Normal: %s" % s.x("xprop", "-id", str(wid), "WM_STATE"))
        clients = [int(w, 16) for w in re.findall(r"0x[0-9a-f]+", s.x("xprop", "-root", "_NET_CLIENT_LIST"))]
        self.assertIn(wid, clients)
        # ... and no Wine desktop window holds it, or exists at all. (With the virtual desktop the
        # dialog is a child of the window "Default - Wine desktop" and has no WM_STATE.)
        names = [name for _, name in s.ancestors(wid)]
        self.assertFalse([n for n in names if "Wine desktop" in n], names)
        self.assertNotIn("Wine desktop", s.x("xwininfo", "-root", "-tree"))

    def test_new_prefix_made_then_reused(self):
        prefix = os.path.join(self.scene.dir, "home-prefix")
        self.run_once(prefix, "run-first.log")
        self.assertTrue(os.path.isdir(os.path.join(prefix, "drive_c")))
        self.assertNotIn("explorer:Desktop", explorer_values(prefix))
        mark = os.path.join(prefix, "drive_c", "users", "kept.txt")
        with open(mark, "w") as f:
            f.write("kept")
        self.run_once(prefix, "run-second.log")
        self.assertTrue(os.path.exists(mark), "the second run did not reuse the prefix")

    def test_earlier_prefix_corrected_in_place(self):
        # A prefix as earlier versions of scripts/run made it: wine_make_prefix's template, which
        # keeps the virtual desktop for the test rig.
        prefix = os.path.join(self.scene.dir, "old-prefix")
        r = self.scene.wine_env('wine_make_prefix "%s"' % prefix)
        self.assertEqual(0, r.returncode, "wine_make_prefix failed")
        before = explorer_values(prefix)
        self.assertEqual('"Default"', before.get("explorer:Desktop"), before)
        self.assertEqual('"800x600"', before.get("desktops:Default"), before)
        mark = os.path.join(prefix, "drive_c", "users", "kept.txt")
        with open(mark, "w") as f:
            f.write("kept")

        self.run_once(prefix, "run-old.log")
        self.assertEqual({}, explorer_values(prefix))
        self.assertTrue(os.path.exists(mark), "the prefix was thrown away")
        with open(os.path.join(prefix, "user.reg"), encoding="utf-8", errors="replace") as f:
            self.assertIn('"ThemeActive"="0"', f.read(), "the prefix's other settings were lost")


if __name__ == "__main__":
    unittest.main()
