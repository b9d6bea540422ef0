#!/usr/bin/env python3
"""Checks the built flash.exe: the dialog template, the faces, the icon, the embedded firmware
job, the languages, that it imports only DLLs that every Windows system has, and its hardening
(one table: each rule that Windows' binary analysers apply to a 32-bit exe, how it is checked
here, and the result).

Usage: check_exe.py <flash.exe>                      (runs the checks; the firmware file that was
                                                      embedded is named in embedded-firmware.txt,
                                                      the link map is flash.map and the compiler
                                                      (Clang: shipped, GNU: second) compiler.txt,
                                                      beside the exe)
       check_exe.py --extract <flash.exe> <out>      (writes the embedded firmware job to <out>)
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import source  # noqa: E402
from harness.pe import RT_BITMAP, RT_DIALOG, RT_GROUP_ICON, RT_ICON, dialog, firmware_job, load, resources  # noqa: E402

EXE = FIRMWARE = MAP = COMPILER = None
# Windows' KnownDLLs (HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs): always
# loaded from System32, never from the program's folder.
KNOWN_DLLS = {"advapi32.dll", "clbcatq.dll", "combase.dll", "comdlg32.dll", "coml2.dll", "gdi32.dll",
              "gdiplus.dll", "imagehlp.dll", "imm32.dll", "kernel32.dll", "msctf.dll", "msvcrt.dll",
              "normaliz.dll", "nsi.dll", "ole32.dll", "oleaut32.dll", "psapi.dll", "rpcrt4.dll",
              "sechost.dll", "setupapi.dll", "shcore.dll", "shell32.dll", "shlwapi.dll", "user32.dll",
              "wldap32.dll", "ws2_32.dll"}
# No KnownDLLs: the shipped build delay-loads them once WinMain has restricted the search to
# System32; the GCC build (GNU ld cannot delay-load) imports them at load time.
LATE_DLLS = {"comctl32.dll", "winspool.drv", "wsock32.dll"}
ALLOWED_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "msvcrt.dll"} | LATE_DLLS


def imported_dlls(pe):
    return {i.dll.decode().lower() for i in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])}


def delay_imported_dlls(pe):
    return {i.dll.decode().lower() for i in getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", [])}


# The supportedOS identifiers Windows defines for each version.
SUPPORTED_OS = {
    "Vista": "{e2011457-1546-43c5-a5fe-008deee3d3f0}",
    "7": "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
    "8": "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
    "8.1": "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
    "10 and 11": "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
}

BUTTON, EDIT, STATIC, COMBOBOX = 0x80, 0x81, 0x82, 0x85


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
        imported, delayed = imported_dlls(self.pe), delay_imported_dlls(self.pe)
        self.assertTrue(imported, "no imports found")
        self.assertLessEqual(imported | delayed, ALLOWED_DLLS)
        self.assertIn("wsock32.dll", imported | delayed)
        self.assertNotIn("ws2_32.dll", imported | delayed)
        if COMPILER == "GNU":
            # GNU ld's delay-loading does not work: the GCC build loads all of them with the exe.
            self.assertEqual(delayed, set())
            self.assertLessEqual(LATE_DLLS, imported)
        else:
            # Loaded with the exe, before WinMain: KnownDLLs only. The rest only when first
            # called, after WinMain restricted the search.
            self.assertLessEqual(imported, KNOWN_DLLS, "load-time imports that are no KnownDLLs")
            self.assertEqual(delayed, LATE_DLLS, "delay-loaded DLLs")

    def test_every_resource_is_us_english(self):
        self.assertTrue(self.res)
        for key in self.res:
            self.assertEqual(key[2], 1033, key)

    def test_dialog_template(self):
        raw = self.one(RT_DIALOG, source.ids()["IDD_FWUPDATE"])
        self.assertNotEqual(struct.unpack_from("<HH", raw, 0), (1, 0xFFFF), "extended template")
        d = dialog(raw)
        want = source.dialog()      # src/flash.rc, as the resource compiler writes it
        # WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_CENTER | DS_SETFONT; no WS_SYSMENU.
        self.assertEqual(d["style"], want["style"])
        self.assertFalse(d["style"] & 0x00080000, "WS_SYSMENU: the dialog would have a close box")
        self.assertEqual(d["exstyle"], 0)
        self.assertEqual(d["rect"], want["rect"])
        self.assertEqual(d["menu"], "")
        self.assertEqual(d["cls"], "")
        self.assertEqual(d["title"], want["title"])
        self.assertEqual(d["font"], want["font"])
        # A predefined class may be stored by its ordinal or by its name (windres keeps the name);
        # both select the same system class.
        names = {"BUTTON": BUTTON, "EDIT": EDIT, "STATIC": STATIC, "COMBOBOX": COMBOBOX}
        cls = lambda c: names.get(c.upper(), c) if isinstance(c, str) else c
        got = [(i["id"], cls(i["cls"]), i["text"], i["rect"], i["style"], i["exstyle"]) for i in d["items"]]
        want = [(i["id"], cls(i["cls"]), i["text"], i["rect"], i["style"], 0) for i in want["items"]]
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

    def test_manifest_declares_vista_to_windows_11(self):
        import xml.etree.ElementTree as ET
        text = [v for k, v in self.res.items() if k[0] == 24][0]
        ns = "{urn:schemas-microsoft-com:compatibility.v1}"
        root = ET.fromstring(text)
        apps = root.findall("%scompatibility/%sapplication" % (ns, ns))
        self.assertEqual(len(apps), 1, "one compatibility/application section")
        ids = [e.get("Id") for e in apps[0].findall(ns + "supportedOS")]
        self.assertEqual(sorted(ids), sorted(SUPPORTED_OS.values()), "supportedOS")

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


def link_map(path, image_base):
    """Symbol addresses and the .text range of each linked object (as "archive(object)" or
    "(object)"), from the linker's map: GNU ld's, with addresses, or lld's, with RVAs."""
    symbols, text = {}, []
    with open(path) as f:
        lines = f.read().splitlines()
    if lines and lines[0].split() == ["Address", "Size", "Align", "Out", "In", "Symbol"]:
        for line in lines[1:]:
            m = re.match(r"^([0-9a-f]{8}) ([0-9a-f]{8}) +\d+ {9}(\S.*):\(\.text\S*\)$", line)
            if m:
                text.append((int(m.group(1), 16) + image_base, int(m.group(2), 16),
                             "(%s)" % os.path.basename(m.group(3))))
            m = re.match(r"^([0-9a-f]{8}) 0{8} +\d+ {17}(\S.*)$", line)
            if m:
                symbols.setdefault(m.group(2), int(m.group(1), 16) + image_base)
        return symbols, text
    for line in lines:
        m = re.match(r"^\s+0x([0-9a-f]+)\s+(_{1,3}\w+)$", line)
        if m:
            symbols[m.group(2)] = int(m.group(1), 16)
        m = re.match(r"^ \.text\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S+)$", line)
        if m:
            text.append((int(m.group(1), 16), int(m.group(2), 16), m.group(3)))
    return symbols, text


def map_symbol(symbols, *names):
    """The address of the first of names in the map: its C name under GNU ld, its linker name
    (one more underscore, i386) or demangled name under lld."""
    for n in names:
        for key in (n, "_" + n):
            if key in symbols:
                return symbols[key]
    return None


def stack_protector(pe, exe):
    """-fstack-protector-strong: product functions with arrays compare a canary against the
    guard before they return, and call the failure routine when it differs."""
    symbols, text = link_map(MAP, pe.OPTIONAL_HEADER.ImageBase)
    fail, guard = map_symbol(symbols, "__stack_chk_fail"), map_symbol(symbols, "__stack_chk_guard")
    # clang reaches the guard through a pointer to it, as mingw-w64 code reaches other modules' data.
    refptr = map_symbol(symbols, ".refptr.___stack_chk_guard")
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
    guarded = sum(1 for _, ins in objdump_lines(exe)
                  if "%#x" % guard in ins or refptr is not None and "%#x" % refptr in ins)
    if not callers or guarded < sum(callers.values()):
        return False, "checks: %r; guard read %d times" % (callers, guarded)
    return True, "%d canary checks in %s" % (sum(callers.values()), ", ".join(sorted(callers)))


def section_flags(pe, bad, what):
    hits = [s.Name.rstrip(b"\0").decode() for s in pe.sections if all(getattr(s, f) for f in bad)]
    return not hits, ("%s: %s" % (what, ", ".join(hits))) if hits else "none of %d sections" % len(pe.sections)


def imports_not_executable(pe):
    ranges = [pe.OPTIONAL_HEADER.DATA_DIRECTORY[i] for i in (1, 12, 13)]   # imports, IAT, delay imports
    hits = {s.Name.rstrip(b"\0").decode() for d in ranges for s in pe.sections
            if s.IMAGE_SCN_MEM_EXECUTE and s.contains_rva(d.VirtualAddress)}
    return not hits, "in an executable section: %s" % hits if hits else "in data sections only"


def only_system_dlls(pe):
    dlls, delayed = imported_dlls(pe), delay_imported_dlls(pe)
    ok = dlls | delayed <= ALLOWED_DLLS and (COMPILER == "GNU" or dlls <= KNOWN_DLLS)
    return ok, "%s%s" % (", ".join(sorted(dlls)), "; delay-loaded: " + ", ".join(sorted(delayed)) if delayed else "")


def pe32(pe):
    return pe.OPTIONAL_HEADER.Magic == 0x10B, "PE32 (32-bit) image"


def no_load_config(pe):
    lc = pe.OPTIONAL_HEADER.DATA_DIRECTORY[10]
    ok = lc.VirtualAddress == 0 and not pe.OPTIONAL_HEADER.IMAGE_DLLCHARACTERISTICS_GUARD_CF
    return ok, "no load-config directory, GUARD_CF clear"


IMAGE_GUARD_CF_INSTRUMENTED, IMAGE_GUARD_CF_FUNCTION_TABLE_PRESENT = 0x100, 0x400
GS_DEFAULT_COOKIE = 0xBB40E64E
# Functions whose address the program hands to the system, which calls them indirectly: each
# must be a valid call target in the guard's table (names as lld's map gives them).
CALLED_BY_THE_SYSTEM = [
    ("the dialog procedure", r"^__Z10DialogFunc"),
    ("the Net button's procedure", r"^__ZL13NetButtonProc"),
    ("the stack guard's constructor", r"^seed_stack_guard\(\)$"),
]


def section_of(pe, rva):
    return next((s for s in pe.sections if s.contains_rva(rva)), None)


def section_name(section):
    return section.Name.rstrip(b"\0").decode() if section else "no section"


def load_config(pe):
    return pe.DIRECTORY_ENTRY_LOAD_CONFIG.struct if hasattr(pe, "DIRECTORY_ENTRY_LOAD_CONFIG") else None


def guard_function_table(pe, lc):
    """The RVAs in the guard's function table (each entry 4 bytes plus the extra bytes that
    GuardFlags' top four bits give)."""
    stride = 4 + (lc.GuardFlags >> 28)
    data = pe.get_data(lc.GuardCFFunctionTable - pe.OPTIONAL_HEADER.ImageBase, lc.GuardCFFunctionCount * stride)
    return [struct.unpack_from("<I", data, i * stride)[0] for i in range(lc.GuardCFFunctionCount)]


def control_flow_guard(pe, exe):
    """GUARD_CF, and a load configuration whose flags say instrumented code and a function table;
    the table holds every function the system calls back and nothing outside the image's code;
    the check pointer lies in a section that is not writable."""
    lc, base = load_config(pe), pe.OPTIONAL_HEADER.ImageBase
    if not pe.OPTIONAL_HEADER.IMAGE_DLLCHARACTERISTICS_GUARD_CF:
        return False, "GUARD_CF clear"
    if lc is None or lc.Size < 0x5C:
        return False, "no load configuration with guard fields"
    want = IMAGE_GUARD_CF_INSTRUMENTED | IMAGE_GUARD_CF_FUNCTION_TABLE_PRESENT
    if lc.GuardFlags & want != want or not lc.GuardCFFunctionCount:
        return False, "GuardFlags %#x, %d functions" % (lc.GuardFlags, lc.GuardCFFunctionCount)
    check = section_of(pe, lc.GuardCFCheckFunctionPointer - base) if lc.GuardCFCheckFunctionPointer else None
    if check is None or check.IMAGE_SCN_MEM_WRITE:
        return False, "guard check pointer %#x in %s" % (lc.GuardCFCheckFunctionPointer, section_name(check))
    table = guard_function_table(pe, lc)
    outside = [rva for rva in table if not (section_of(pe, rva) and section_of(pe, rva).IMAGE_SCN_MEM_EXECUTE)]
    if outside:
        return False, "table entries outside the image's code: %s" % ", ".join("%#x" % r for r in outside)
    symbols, _ = link_map(MAP, base)
    for what, pattern in CALLED_BY_THE_SYSTEM:
        found = {a for n, a in symbols.items() if re.search(pattern, n)}
        if len(found) != 1:
            return False, "%s: %d symbols in the map" % (what, len(found))
        if found.pop() - base not in table:
            return False, "%s is not in the guard's function table" % what
    return True, ("GUARD_CF; GuardFlags %#x; %d functions in the table, all in code sections, the dialog "
                  "procedure, the Net button's procedure and the stack guard's constructor among them; "
                  "check pointer in %s (read-only)"
                  % (lc.GuardFlags, len(table), section_name(check)))


def load_config_cookie(pe, exe):
    """The load configuration's SecurityCookie is the stack protector's guard, holding /GS's
    default value in the file (so that the loader seeds it), in a writable section."""
    lc, base = load_config(pe), pe.OPTIONAL_HEADER.ImageBase
    if lc is None or not lc.SecurityCookie:
        return False, "no SecurityCookie"
    symbols, _ = link_map(MAP, base)
    guard = map_symbol(symbols, "__stack_chk_guard")
    value = struct.unpack("<I", pe.get_data(lc.SecurityCookie - base, 4))[0]
    section = section_of(pe, lc.SecurityCookie - base)
    ok = lc.SecurityCookie == guard and value == GS_DEFAULT_COOKIE and section and section.IMAGE_SCN_MEM_WRITE
    return ok, "SecurityCookie %#x (__stack_chk_guard %s) in %s, %#x in the file" % (
        lc.SecurityCookie, "%#x" % guard if guard else "not in the map", section_name(section), value)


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
    ("imports", "only system DLLs every Windows has; with clang, KnownDLLs only at load time, the "
     "rest delay-loaded", "met", lambda pe, exe: only_system_dlls(pe)),
    ("BA2015 high-entropy VA, BA2001, BA2025 CET", "64-bit only: the image is PE32",
     "not applicable",
     lambda pe, exe: pe32(pe)),
    ("BA2002/2004/2006/2007/2011/2014/2024/2026/2027", "read an MSVC PDB: none is written",
     "not applicable",
     lambda pe, exe: no_pdb(pe)),
]


# The rules that depend on the compiler.
HARDENING_BY_COMPILER = {
    "Clang": [
        ("BA2008 CFG", "GUARD_CF; GuardFlags instrumented with a function table; the functions the "
         "system calls back in it, nothing outside the code; check pointer read-only", "met",
         control_flow_guard),
        ("BA2012/BA2013 load-config cookie", "SecurityCookie is __stack_chk_guard, /GS's default "
         "value in the file (the loader seeds it), writable", "met", load_config_cookie),
    ],
    "GNU": [
        ("BA2008 CFG", "no load config claiming CFG (GCC has no CFG instrumentation)",
         "cannot be met with GCC (the second compiler; the shipped build is clang's)",
         lambda pe, exe: no_load_config(pe)),
        ("BA2012/BA2013 load-config cookie", "no load config; GCC's canary is __stack_chk_guard",
         "not applicable", lambda pe, exe: no_load_config(pe)),
    ],
}


class Hardening(unittest.TestCase):
    def test_every_rule(self):
        pe = load(EXE)
        rows = []
        self.assertIn(COMPILER, HARDENING_BY_COMPILER)
        for rule, how, verdict, check in HARDENING + HARDENING_BY_COMPILER[COMPILER]:
            passed, seen = check(pe, EXE)
            rows.append((rule, how, ("%s (%s)" % (verdict, seen)) if passed else "FAILED: " + seen))
            with self.subTest(rule):
                self.assertTrue(passed, "%s: %s" % (rule, seen))
        width = max(len(r[0]) for r in rows)
        sys.stderr.write("\n%s\n" % COMPILER + "\n".join("%-*s | %s | %s" % (width, *r) for r in rows) + "\n")


def extract(exe, out):
    with open(out, "wb") as f:
        f.write(firmware_job(exe))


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
    with open(os.path.join(os.path.dirname(os.path.abspath(EXE)), "compiler.txt")) as f:
        COMPILER = f.read().strip()
    unittest.main(argv=[sys.argv[0], "-v"])
