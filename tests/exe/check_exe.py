#!/usr/bin/env python3
"""Checks the built flash.exe: the dialog template, the faces, the icon, the embedded firmware
job, the languages, and that it imports only DLLs that every Windows system has.

Usage: check_exe.py <flash.exe>                      (runs the checks; the firmware file that was
                                                      embedded is named in embedded-firmware.txt
                                                      beside the exe)
       check_exe.py --extract <flash.exe> <out>      (writes the embedded firmware job to <out>)
"""
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pe  # noqa: E402

EXE = FIRMWARE = None

WS_CHILD_VISIBLE = 0x50000000
BUTTON, EDIT, STATIC, COMBOBOX = 0x80, 0x81, 0x82, 0x85

# id, class, text, rect in dialog units, styles beyond WS_CHILD | WS_VISIBLE
CONTROLS = [
    (1002, BUTTON, "&Print Config", (49, 101, 50, 14), 0x00010001),   # BS_DEFPUSHBUTTON, WS_TABSTOP
    (1001, BUTTON, "&Send Firmware", (145, 101, 60, 14), 0x00010000),  # BS_PUSHBUTTON, WS_TABSTOP
    (1000, BUTTON, "E&xit", (249, 101, 50, 14), 0x00010000),
    (1003, BUTTON, "&Net", (0, 0, 0, 0), 0x00010000),
    (1007, STATIC, "", (291, 52, 37, 34), 0x0000000E),                 # SS_BITMAP
    (1002, BUTTON, "Progress", (25, 48, 257, 38), 0x00000007),         # BS_GROUPBOX
    (0xFFFF, STATIC, "Please ensure the printer is in ready state before continuing",
     (31, 32, 248, 13), 0x00020000),                                   # SS_LEFT, WS_GROUP
    (1020, EDIT, "", (7, 12, 140, 8), 0x00000800),                     # ES_READONLY
    (1006, EDIT, "", (149, 10, 180, 14), 0x00810080),                  # WS_BORDER, ES_AUTOHSCROLL, WS_TABSTOP
    (1021, EDIT, "", (7, 12, 80, 8), 0x00000800),
    (1004, COMBOBOX, "", (90, 10, 240, 100), 0x00210003),              # CBS_DROPDOWNLIST, WS_VSCROLL, WS_TABSTOP
]


class Exe(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = pe.PE(EXE)
        cls.res = cls.pe.resources()

    def one(self, rtype, name):
        found = {k: v for k, v in self.res.items() if k[0] == rtype and k[1] == name}
        self.assertEqual(len(found), 1, "resource %r/%r: %r" % (rtype, name, list(found)))
        (key, data), = found.items()
        self.assertEqual(key[2], 1033, "language of %r/%r" % (rtype, name))
        return data

    def test_is_a_32_bit_gui_program(self):
        self.assertEqual(self.pe.machine, 0x14C)
        self.assertEqual(self.pe.magic, 0x10B)
        self.assertEqual(self.pe.subsystem, 2)

    def test_imports_only_system_dlls(self):
        allowed = {"kernel32.dll", "user32.dll", "gdi32.dll", "comctl32.dll", "winspool.drv",
                   "wsock32.dll", "msvcrt.dll"}
        imported = {n.lower() for n in self.pe.imports()}
        self.assertTrue(imported, "no imports found")
        self.assertLessEqual(imported, allowed)
        self.assertIn("wsock32.dll", imported)
        self.assertNotIn("ws2_32.dll", imported)

    def test_every_resource_is_us_english(self):
        self.assertTrue(self.res)
        for key in self.res:
            self.assertEqual(key[2], 1033, key)

    def test_dialog_template(self):
        raw = self.one(pe.RT_DIALOG, 102)
        self.assertNotEqual(struct.unpack_from("<HH", raw, 0), (1, 0xFFFF), "extended template")
        d = pe.dialog(raw)
        # WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_CENTER | DS_SETFONT; no WS_SYSMENU.
        self.assertEqual(d["style"], 0x80C008C0)
        self.assertEqual(d["exstyle"], 0)
        self.assertEqual(d["rect"][2:], (345, 122))
        self.assertEqual(d["menu"], "")
        self.assertEqual(d["cls"], "")
        self.assertEqual(d["title"], "Tessaro Firmware Update 20040802")
        self.assertEqual(d["font"], (8, "MS Sans Serif"))
        # A predefined class may be stored by its ordinal or by its name (windres keeps the name);
        # both select the same system class.
        names = {"BUTTON": BUTTON, "EDIT": EDIT, "STATIC": STATIC, "COMBOBOX": COMBOBOX}
        cls = lambda c: names.get(c.upper(), c) if isinstance(c, str) else c
        got = [(i["id"], cls(i["cls"]), i["text"], i["rect"], i["style"], i["exstyle"]) for i in d["items"]]
        want = [(c[0], c[1], c[2], c[3], WS_CHILD_VISIBLE | c[4], 0) for c in CONTROLS]
        self.maxDiff = None
        self.assertEqual(got, want)

    def test_faces_are_uncompressed_256_colour_bitmaps(self):
        for ident, width in ((1010, 52), (1011, 51)):
            raw = self.one(pe.RT_BITMAP, ident)
            size, w, h, planes, bpp, compression = struct.unpack_from("<IiiHHI", raw, 0)
            used = struct.unpack_from("<I", raw, 32)[0]
            self.assertEqual((size, w, h, planes, bpp, compression), (40, width, 51, 1, 8, 0), ident)
            self.assertIn(used, (0, 256))
            stride = (width + 3) & ~3
            self.assertEqual(len(raw), 40 + 256 * 4 + stride * 51)

    def test_icon_group_holds_one_32_pixel_24_bit_image(self):
        group = self.one(pe.RT_GROUP_ICON, 100)
        reserved, kind, count = struct.unpack_from("<HHH", group, 0)
        self.assertEqual((reserved, kind, count), (0, 1, 1))
        w, h, colours, _, planes, bpp, size, ident = struct.unpack_from("<BBBBHHIH", group, 6)
        self.assertEqual((w, h, bpp, ident), (32, 32, 24, 1))
        self.assertEqual(len(self.one(pe.RT_ICON, 1)), size)

    def test_firmware_job_is_embedded_byte_for_byte(self):
        with open(FIRMWARE, "rb") as f:
            expected = f.read()
        self.assertEqual(self.one("FILE", 1009), expected)


    def test_manifest_runs_as_invoker_dpi_aware_with_classic_controls(self):
        found = [v for k, v in self.res.items() if k[0] == 24]
        self.assertEqual(len(found), 1, "exactly one manifest")
        self.assertIn((24, 1, 1033), self.res)
        text = found[0].decode("utf-8")
        self.assertIn('level="asInvoker"', text)
        self.assertRegex(text, r"<dpiAware>\s*true\s*</dpiAware>")
        self.assertNotIn("Microsoft.Windows.Common-Controls", text)

    def test_version_data_names_the_embedded_firmware_job(self):
        import hashlib
        with open(FIRMWARE, "rb") as f:
            job = f.read()
        info = self.one(16, 1)
        for key, value in (("ProductName", "Tessaro Firmware Update"),
                           ("FirmwareSize", str(len(job))),
                           ("FirmwareSHA256", hashlib.sha256(job).hexdigest())):
            self.assertIn((key + "\0").encode("utf-16-le"), info, key)
            self.assertIn((value + "\0").encode("utf-16-le"), info, key)

    def test_no_link_timestamp(self):
        self.assertEqual(self.pe.timestamp, 0)


def extract(exe, out):
    res = pe.PE(exe).resources()
    data = [v for k, v in res.items() if k[0] == "FILE" and k[1] == 1009]
    if len(data) != 1:
        sys.exit("no single FILE 1009 resource in %s" % exe)
    with open(out, "wb") as f:
        f.write(data[0])


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--extract":
        extract(sys.argv[2], sys.argv[3])
        sys.exit(0)
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    EXE = sys.argv[1]
    with open(os.path.join(os.path.dirname(os.path.abspath(EXE)), "embedded-firmware.txt")) as f:
        FIRMWARE = f.read().strip()
    unittest.main(argv=[sys.argv[0], "-v"])
