#!/usr/bin/env python3
"""Checks the built flash.exe: the dialog template, the faces, the icon, the embedded firmware
job, the languages, that it imports only DLLs that every Windows system has, and its hardening
(one table: each rule that Windows' binary analysers apply to a 32-bit exe, how it is checked
here, and the result).

Usage: check_exe.py <flash.exe>                      (runs the checks; the firmware file that was
                                                      embedded is named in embedded-firmware.txt,
                                                      and the link map is flash.map, beside the exe)
       check_exe.py --extract <flash.exe> <out>      (writes the embedded firmware job to <out>)
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import unittest

try:
    import pefile
except ImportError:
    # Debian's python3-pefile is installed for the system's python3; another python3 earlier in
    # PATH (pyenv's, say) does not see it.
    if os.path.exists("/usr/bin/python3") and sys.executable != "/usr/bin/python3":
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    sys.exit("check_exe.py needs pefile: scripts/deps test installs python3-pefile")

EXE = FIRMWARE = MAP = None
RT_BITMAP, RT_ICON, RT_DIALOG, RT_GROUP_ICON = 2, 3, 5, 14
ALLOWED_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "comctl32.dll", "winspool.drv",
                "wsock32.dll", "msvcrt.dll"}


def load(path):
    return pefile.PE(path)


def resource_spans(pe):
    """{(type, name, language): (file offset, size)}; string identifiers come back as str."""
    ident = lambda e: str(e.name) if e.name is not None else e.id
    out = {}
    for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for n in t.directory.entries:
            for lang in n.directory.entries:
                d = lang.data.struct
                out[(ident(t), ident(n), lang.id)] = (pe.get_offset_from_rva(d.OffsetToData), d.Size)
    return out


def resources(pe):
    data = pe.__data__
    return {k: bytes(data[o:o + n]) for k, (o, n) in resource_spans(pe).items()}


def sz_or_ord(b, o):
    first = struct.unpack_from("<H", b, o)[0]
    if first == 0xFFFF:
        return struct.unpack_from("<H", b, o + 2)[0], o + 4
    end = o
    while struct.unpack_from("<H", b, end)[0] != 0:
        end += 2
    return b[o:end].decode("utf-16-le"), end + 2


def dialog(b):
    """Decodes a classic DLGTEMPLATE and its items."""
    style, exstyle, count, x, y, cx, cy = struct.unpack_from("<IIHhhhh", b, 0)
    o = 18
    menu, o = sz_or_ord(b, o)
    cls, o = sz_or_ord(b, o)
    title, o = sz_or_ord(b, o)
    font = None
    if style & 0x40:
        size = struct.unpack_from("<H", b, o)[0]
        face, o = sz_or_ord(b, o + 2)
        font = (size, face)
    items = []
    for _ in range(count):
        o = (o + 3) & ~3
        istyle, iex, ix, iy, icx, icy, iid = struct.unpack_from("<IIhhhhH", b, o)
        o += 18
        icls, o = sz_or_ord(b, o)
        itext, o = sz_or_ord(b, o)
        extra = struct.unpack_from("<H", b, o)[0]
        o += 2 + extra
        items.append(dict(id=iid, cls=icls, text=itext, rect=(ix, iy, icx, icy), style=istyle, exstyle=iex))
    return dict(style=style, exstyle=exstyle, rect=(x, y, cx, cy), menu=menu, cls=cls, title=title,
                font=font, items=items)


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
        cls.pe = load(EXE)
        cls.res = resources(cls.pe)

    def one(self, rtype, name):
        found = {k: v for k, v in self.res.items() if k[0] == rtype and k[1] == name}
        self.assertEqual(len(found), 1, "resource %r/%r: %r" % (rtype, name, list(found)))
        (key, data), = found.items()
        self.assertEqual(key[2], 1033, "language of %r/%r" % (rtype, name))
        return data

    def test_is_a_32_bit_gui_program(self):
        self.assertEqual(self.pe.FILE_HEADER.Machine, 0x14C)
        self.assertEqual(self.pe.OPTIONAL_HEADER.Magic, 0x10B)
        self.assertEqual(self.pe.OPTIONAL_HEADER.Subsystem, 2)

    def test_imports_only_system_dlls(self):
        imported = {i.dll.decode().lower() for i in self.pe.DIRECTORY_ENTRY_IMPORT}
        self.assertTrue(imported, "no imports found")
        self.assertLessEqual(imported, ALLOWED_DLLS)
        self.assertIn("wsock32.dll", imported)
        self.assertNotIn("ws2_32.dll", imported)

    def test_every_resource_is_us_english(self):
        self.assertTrue(self.res)
        for key in self.res:
            self.assertEqual(key[2], 1033, key)

    def test_dialog_template(self):
        raw = self.one(RT_DIALOG, 102)
        self.assertNotEqual(struct.unpack_from("<HH", raw, 0), (1, 0xFFFF), "extended template")
        d = dialog(raw)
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
            raw = self.one(RT_BITMAP, ident)
            size, w, h, planes, bpp, compression = struct.unpack_from("<IiiHHI", raw, 0)
            used = struct.unpack_from("<I", raw, 32)[0]
            self.assertEqual((size, w, h, planes, bpp, compression), (40, width, 51, 1, 8, 0), ident)
            self.assertIn(used, (0, 256))
            stride = (width + 3) & ~3
            self.assertEqual(len(raw), 40 + 256 * 4 + stride * 51)

    def test_icon_group_holds_one_32_pixel_24_bit_image(self):
        group = self.one(RT_GROUP_ICON, 100)
        reserved, kind, count = struct.unpack_from("<HHH", group, 0)
        self.assertEqual((reserved, kind, count), (0, 1, 1))
        w, h, colours, _, planes, bpp, size, ident = struct.unpack_from("<BBBBHHIH", group, 6)
        self.assertEqual((w, h, bpp, ident), (32, 32, 24, 1))
        self.assertEqual(len(self.one(RT_ICON, 1)), size)

    def test_firmware_job_is_embedded_byte_for_byte(self):
        with open(FIRMWARE, "rb") as f:
            expected = f.read()
        self.assertEqual(self.one("FILE", 1009), expected)


    def test_manifest_runs_as_invoker_dpi_aware_with_classic_controls(self):
        """Read as Windows reads it: XML, each setting an element of its own namespace with its
        exact value. A setting in the wrong namespace, or only in a comment, is no setting."""
        import xml.etree.ElementTree as ET
        found = [v for k, v in self.res.items() if k[0] == 24]
        self.assertEqual(len(found), 1, "exactly one manifest")
        self.assertIn((24, 1, 1033), self.res)
        root = ET.fromstring(found[0])
        v1, v3 = "{urn:schemas-microsoft-com:asm.v1}", "{urn:schemas-microsoft-com:asm.v3}"
        settings = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
        self.assertEqual(root.tag, v1 + "assembly")
        self.assertEqual(root.get("manifestVersion"), "1.0")
        ident = root.findall(v1 + "assemblyIdentity")
        self.assertEqual(len(ident), 1, "assemblyIdentity")
        # A 32-bit exe whose manifest names another architecture does not start on Windows.
        self.assertEqual((ident[0].get("type"), ident[0].get("processorArchitecture")), ("win32", "x86"))
        self.assertRegex(ident[0].get("version") or "", r"^\d+\.\d+\.\d+\.\d+$")
        # The execution level: Windows takes trustInfo from asm.v2 or asm.v3, the elements below it
        # from the same namespace.
        levels = []
        for ns in ("{urn:schemas-microsoft-com:asm.v2}", v3):
            path = "%strustInfo/%ssecurity/%srequestedPrivileges/%srequestedExecutionLevel" % ((ns,) * 4)
            levels += [(e.get("level"), e.get("uiAccess")) for e in root.findall(path)]
        self.assertEqual(levels, [("asInvoker", "false")], "requestedExecutionLevel")
        # System DPI aware; nothing of the 2016 namespace (dpiAwareness), which would take precedence.
        aware = root.findall("%sapplication/%swindowsSettings/%sdpiAware" % (v3, v3, settings))
        self.assertEqual([(e.text or "").strip() for e in aware], ["true"], "dpiAware")
        others = [e.tag for e in root.iter() if "SMI/" in e.tag and not e.tag.startswith(settings)]
        self.assertEqual(others, [], "settings of other namespaces")
        # No dependency on the version 6 common controls (the bar keeps its colour and smooth style).
        deps = [e.get("name") for e in root.iter() if e.tag.endswith("}assemblyIdentity") and e is not ident[0]]
        self.assertEqual(deps, [], "dependent assemblies")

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
        self.assertEqual(self.pe.FILE_HEADER.TimeDateStamp, 0)


# The hardening rules. Each check returns (met, what was seen); a rule that cannot apply to this
# exe checks the fact that makes it so, so that the table goes stale loudly if that changes.
def objdump_lines(exe):
    """(address, instruction) for the code of every executable section, in address order."""
    tool = shutil.which("i686-w64-mingw32-objdump") or "objdump"
    out = subprocess.run([tool, "-d", "--no-show-raw-insn", exe], check=True, capture_output=True,
                         text=True).stdout
    lines = []
    for line in out.splitlines():
        m = re.match(r"^\s*([0-9a-f]+):\s+(\S.*)$", line)
        if m:
            lines.append((int(m.group(1), 16), re.sub(r"\s+", " ", m.group(2).strip())))
    return lines


REGS = {"eax": "e?ax|al|ah", "ebx": "e?bx|bl|bh", "ecx": "e?cx|cl|ch", "edx": "e?dx|dl|dh",
        "esi": "e?si", "edi": "e?di", "ebp": "e?bp", "esp": "e?sp"}


def teb_read_is_stack_base_only(code, i, reg):
    """After code[i] (mov %fs:0x18,%reg, the TEB's own address), is %reg used only to read the
    TEB's StackBase (offset 4) until it is overwritten? Follows unconditional jumps; anything it
    cannot follow while %reg is live (a call, a branch, a return) counts as a failure."""
    at = {a: k for k, (a, _) in enumerate(code)}
    use = re.compile(r"%(" + REGS[reg] + r")\b")
    k, steps = i + 1, 0
    while k < len(code) and steps < 40:
        steps += 1
        ins = code[k][1]
        m = re.match(r"^jmp 0x([0-9a-f]+)$", ins)
        if m and int(m.group(1), 16) in at:
            k = at[int(m.group(1), 16)]
            continue
        if not use.search(ins):
            if re.match(r"^(j|call|ret|loop)", ins):
                return False
            k += 1
            continue
        if re.match(r"^mov 0x4\(%" + reg + r"\),%e\w\w$", ins) and not ins.endswith("%" + reg):
            k += 1
            continue
        m = re.match(r"^(mov|lea|movzbl|movzwl|xor) (.*),%" + reg + "$", ins)
        if m and (not use.search(m.group(2)) or m.group(2) == "%" + reg and m.group(1) == "xor"):
            return True            # overwritten without being read
        return False
    return False


def seh_frames(pe, exe):
    """NO_SEH is only safe where the exe registers no frame-based handler: one is registered by
    writing the head of the chain at %fs:0 (or through the TEB's own address, %fs:0x18)."""
    if not pe.OPTIONAL_HEADER.IMAGE_DLLCHARACTERISTICS_NO_SEH:
        return False, "NO_SEH not set"
    # objdump -d reads the sections marked as code: every executable one must be.
    hidden = [s.Name for s in pe.sections if s.IMAGE_SCN_MEM_EXECUTE and not s.IMAGE_SCN_CNT_CODE]
    if hidden:
        return False, "executable sections not marked as code: %r" % hidden
    code = objdump_lines(exe)
    fs = [(k, a, ins) for k, (a, ins) in enumerate(code) if "%fs" in ins]
    for k, a, ins in fs:
        m = re.match(r"^mov %fs:0x18,%(e\w\w)$", ins)
        if not (m and m.group(1) in REGS and teb_read_is_stack_base_only(code, k, m.group(1))):
            return False, "NO_SEH set, but %#x: %s" % (a, ins)
    helpers = {b"RtlUnwind", b"_except_handler3", b"_except_handler4_common", b"_EH_prolog",
               b"__CxxFrameHandler", b"__CxxFrameHandler3", b"__C_specific_handler", b"_XcptFilter"}
    imported = {imp.name for d in pe.DIRECTORY_ENTRY_IMPORT for imp in d.imports}
    if imported & helpers:
        return False, "NO_SEH set, but imports %r" % sorted(imported & helpers)
    return True, ("NO_SEH; %d instructions, %%fs only at %s (the TEB's StackBase, read); "
                  "no SEH helper imported" % (len(code), ", ".join("%#x" % a for _, a, _ in fs)))


def link_map(path):
    """Symbol addresses and the .text range of each linked object, from the linker's map."""
    symbols, text = {}, []
    with open(path) as f:
        for line in f:
            m = re.match(r"^\s+0x([0-9a-f]+)\s+(_{1,3}\w+)$", line)
            if m:
                symbols[m.group(2)] = int(m.group(1), 16)
            m = re.match(r"^ \.text\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S+)$", line)
            if m:
                text.append((int(m.group(1), 16), int(m.group(2), 16), m.group(3)))
    return symbols, text


def stack_protector(pe, exe):
    """-fstack-protector-strong: product functions with arrays compare a canary against the
    guard before they return, and call the failure routine when it differs."""
    symbols, text = link_map(MAP)
    fail, guard = symbols.get("__stack_chk_fail"), symbols.get("__stack_chk_guard")
    if fail is None or guard is None:
        return False, "no stack protector symbols in the link map"
    owner = lambda a: next((o for s, n, o in text if s <= a < s + n), "?")
    if "stackguard.cpp" not in owner(fail):
        return False, "__stack_chk_fail comes from %s" % owner(fail)
    callers = {}
    for a, ins in objdump_lines(exe):
        if ins == "call %#x" % fail:
            m = re.search(r"\((\w+)\.cpp\.obj\)", owner(a))
            if m and m.group(1) != "stackguard":
                callers[m.group(1)] = callers.get(m.group(1), 0) + 1
    guarded = sum(1 for _, ins in objdump_lines(exe) if "%#x" % guard in ins)
    if not callers or guarded < sum(callers.values()):
        return False, "checks: %r; guard read %d times" % (callers, guarded)
    return True, "%d canary checks in %s" % (sum(callers.values()), ", ".join(sorted(callers)))


def section_flags(pe, bad, what):
    hits = [s.Name.rstrip(b"\0").decode() for s in pe.sections if all(getattr(s, f) for f in bad)]
    return not hits, ("%s: %s" % (what, ", ".join(hits))) if hits else "none of %d sections" % len(pe.sections)


def imports_not_executable(pe):
    ranges = [pe.OPTIONAL_HEADER.DATA_DIRECTORY[i] for i in (1, 12)]   # imports, IAT
    hits = {s.Name.rstrip(b"\0").decode() for d in ranges for s in pe.sections
            if s.IMAGE_SCN_MEM_EXECUTE and s.contains_rva(d.VirtualAddress)}
    return not hits, "in an executable section: %s" % hits if hits else "in data sections only"


def only_system_dlls(pe):
    dlls = {i.dll.decode().lower() for i in pe.DIRECTORY_ENTRY_IMPORT}
    return dlls <= ALLOWED_DLLS, ", ".join(sorted(dlls))


def pe32(pe):
    return pe.OPTIONAL_HEADER.Magic == 0x10B, "PE32 (32-bit) image"


def no_load_config(pe):
    lc = pe.OPTIONAL_HEADER.DATA_DIRECTORY[10]
    ok = lc.VirtualAddress == 0 and not pe.OPTIONAL_HEADER.IMAGE_DLLCHARACTERISTICS_GUARD_CF
    return ok, "no load-config directory, GUARD_CF clear"


def no_pdb(pe):
    debug = pe.OPTIONAL_HEADER.DATA_DIRECTORY[6]
    return debug.VirtualAddress == 0, "no debug directory, no PDB"


def dll_flag(name):
    return lambda pe: (getattr(pe.OPTIONAL_HEADER, "IMAGE_DLLCHARACTERISTICS_" + name), name)


def aslr(pe):
    relocs = pe.OPTIONAL_HEADER.DATA_DIRECTORY[5].Size
    ok = (pe.OPTIONAL_HEADER.IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE and relocs > 0
          and not pe.FILE_HEADER.IMAGE_FILE_RELOCS_STRIPPED)
    return ok, "DYNAMIC_BASE, %d bytes of base relocations" % relocs


# (rule, how it is checked, what a pass means, check(pe, exe) -> (passed, what was seen))
HARDENING = [
    ("BA2009 ASLR", "DYNAMIC_BASE set, relocations present and not stripped", "met",
     lambda pe, exe: aslr(pe)),
    ("BA2016 DEP", "NX_COMPAT set", "met", lambda pe, exe: dll_flag("NX_COMPAT")(pe)),
    ("BA2018 SafeSEH", "NO_SEH set; no code touches %fs:0, the TEB's own address only to read "
     "StackBase; no SEH helper imported", "met", seh_frames),
    ("/GS stack protection", "calls to the stack protector's failure routine from product "
     "objects (link map + disassembly)", "met", stack_protector),
    ("/TSAWARE", "TERMINAL_SERVER_AWARE set", "met", lambda pe, exe: dll_flag("TERMINAL_SERVER_AWARE")(pe)),
    ("BA2021 no writable code", "no section both MEM_WRITE and MEM_EXECUTE", "met",
     lambda pe, exe: section_flags(pe, ("IMAGE_SCN_MEM_WRITE", "IMAGE_SCN_MEM_EXECUTE"), "W+X")),
    ("BA2019 no shared writable", "no section both MEM_WRITE and MEM_SHARED", "met",
     lambda pe, exe: section_flags(pe, ("IMAGE_SCN_MEM_WRITE", "IMAGE_SCN_MEM_SHARED"), "shared")),
    ("BA2010 imports not executable", "import directory and IAT outside executable sections", "met",
     lambda pe, exe: imports_not_executable(pe)),
    ("imports", "only system DLLs every Windows has", "met", lambda pe, exe: only_system_dlls(pe)),
    ("BA2008 CFG", "no load config claiming CFG (GCC has no CFG instrumentation)",
     "cannot be met with GCC",
     lambda pe, exe: no_load_config(pe)),
    ("BA2012/BA2013 load-config cookie", "no load config; GCC's canary is __stack_chk_guard",
     "not applicable",
     lambda pe, exe: no_load_config(pe)),
    ("BA2015 high-entropy VA, BA2001, BA2025 CET", "64-bit only: the image is PE32",
     "not applicable",
     lambda pe, exe: pe32(pe)),
    ("BA2002/2004/2006/2007/2011/2014/2024/2026/2027", "read an MSVC PDB: none is written",
     "not applicable",
     lambda pe, exe: no_pdb(pe)),
]


class Hardening(unittest.TestCase):
    def test_every_rule(self):
        pe = load(EXE)
        rows = []
        for rule, how, verdict, check in HARDENING:
            passed, seen = check(pe, EXE)
            rows.append((rule, how, ("%s (%s)" % (verdict, seen)) if passed else "FAILED: " + seen))
            with self.subTest(rule):
                self.assertTrue(passed, "%s: %s" % (rule, seen))
        width = max(len(r[0]) for r in rows)
        sys.stderr.write("\n" + "\n".join("%-*s | %s | %s" % (width, *r) for r in rows) + "\n")


def extract(exe, out):
    res = resources(load(exe))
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
    MAP = os.path.join(os.path.dirname(os.path.abspath(EXE)), "flash.map")
    unittest.main(argv=[sys.argv[0], "-v"])
