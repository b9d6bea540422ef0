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
from harness.pe import RT_BITMAP, RT_DIALOG, RT_GROUP_ICON, RT_ICON, dialog, load, resources  # noqa: E402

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
    where = ("%%fs only at %s (the TEB's StackBase, read)" % ", ".join("%#x" % a for _, a, _ in fs)
             if fs else "no %fs access")
    return True, "NO_SEH; %d instructions, %s; no SEH helper imported" % (len(code), where)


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
    ("the entry point", r"^_WinMainCRTStartup$"),
    ("the delay-load failure hook", r"^__ZL15DelayLoadFailed"),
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
                  "procedure, the Net button's procedure, the entry point and the delay-load failure "
                  "hook among them; "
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


def seeded_before_protected(pe, exe):
    """/GS's cookie initialised before use: from the entry point to the guard's first seed
    (SeedStackGuard), no function that checks a canary (one that calls __stack_chk_fail) runs and
    returns, since its canary would be /GS's well-known default; the functions on the stack while
    the guard is seeded or mixed (the entry point and what it calls on the way to the seed), and
    the two seeding functions, check none at all. Read in address order from the entry point,
    following direct calls; a function ends where the next symbol of the map begins."""
    base = pe.OPTIONAL_HEADER.ImageBase
    symbols, text = link_map(MAP, base)
    names = symbols_by_address(MAP, base)
    fail = map_symbol(symbols, "__stack_chk_fail")
    if fail is None:
        return False, "no __stack_chk_fail in the map"
    named = lambda pattern: [a for a, ns in names.items() if any(re.search(pattern, n) for n in ns)]
    seed, mix = named(r"SeedStackGuard"), named(r"MixStackGuard")
    if len(seed) != 1 or len(mix) != 1:
        return False, "SeedStackGuard %d and MixStackGuard %d times in the map" % (len(seed), len(mix))
    seed, mix = seed[0], mix[0]
    code = objdump_lines(exe)
    index = {a: k for k, (a, _) in enumerate(code)}
    starts = sorted(a for a in names if a in index)
    who = lambda a: describe(a, names.get(a, []), text)

    def body(start):
        later = [a for a in starts if a > start]
        end = later[0] if later else code[-1][0] + 1
        return [(a, i) for a, i in code[index[start]:] if a < end]

    def protected(start):
        return any(i == "call %#x" % fail for _, i in body(start))

    done, chain, returned = set(), [], []

    def walk(start):
        """True when start reaches the seed; every function it calls before that returns."""
        for _, ins in body(start):
            m = re.match(r"^call 0x([0-9a-f]+)$", ins)
            if not m:
                continue
            callee = int(m.group(1), 16)
            if callee == seed:
                return True
            if callee == fail:
                returned.append(start)
            elif callee in index and callee not in done:
                done.add(callee)
                if walk(callee):
                    chain.append(callee)
                    return True
                returned.append(callee)
        return False

    entry = base + pe.OPTIONAL_HEADER.AddressOfEntryPoint
    if not walk(entry):
        return False, "the entry point never seeds the guard"
    early = sorted({f for f in returned if protected(f)})
    if early:
        return False, "checks a canary before the guard is seeded: %s" % ", ".join(who(f) for f in early)
    frames = [entry] + chain
    changing = [f for f in frames + [seed, mix] if protected(f)]
    if changing:
        return False, "checks a canary though the guard changes under it: %s" % ", ".join(who(f) for f in changing)
    if not any(i == "call %#x" % mix for f in frames for _, i in body(f)):
        return False, "MixStackGuard is not called on the entry point's way to the seed"
    return True, ("the entry point seeds the guard first (%d functions run before it, none checks a canary); "
                  "%s and the seeding functions check none" % (len(done - set(chain)), ", ".join(who(f) for f in frames)))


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
        ("BA2012 load-config cookie", "SecurityCookie is __stack_chk_guard, /GS's default "
         "value in the file (a loader may seed it), writable", "met", load_config_cookie),
        ("BA2013 cookie initialised", "disassembly: the entry point seeds the guard before any "
         "function that checks a canary returns (BinSkim reads this from a PDB)", "met",
         seeded_before_protected),
    ],
    "GNU": [
        ("BA2008 CFG", "no load config claiming CFG (GCC has no CFG instrumentation)",
         "cannot be met with GCC (the second compiler; the shipped build is clang's)",
         lambda pe, exe: no_load_config(pe)),
        ("BA2012 load-config cookie", "no load config; GCC's canary is __stack_chk_guard",
         "not applicable", lambda pe, exe: no_load_config(pe)),
        ("BA2013 cookie initialised", "disassembly: the entry point seeds the guard before any "
         "function that checks a canary returns", "met", seeded_before_protected),
    ],
}


# What Windows and the system DLLs may call in the exe, and what the link may hold.
# Objects from outside the project that may stay in the link, each with the reason (member names as
# both linkers' maps give them; the project's own are *.cpp.obj and the resources).
FOREIGN_OBJECTS = [
    (r"^lib(kernel32|user32|gdi32|msvcrt|comctl32|winspool|wsock32)(s\d+|_defs\d+|h|t|_defh|_deft)\.o$",
     "import stubs: a jump through the import table and its entries; no code of their own"),
    (r"^lib32_libmingwex_a-delayimp\.o$",
     "mingw-w64's delay-load helper: lld's thunks call it directly; it calls LoadLibraryA and "
     "GetProcAddress and hands the system nothing to call back"),
    (r"^lib\w*ssp\w*-(memcpy|memmove|mempcpy|memset|strcpy|strcat|strncpy|strncat|stpcpy|gets)-chk\.o$|^(memcpy|memmove|mempcpy|memset|strcpy|strcat|strncpy|strncat|stpcpy|gets)-chk\.o$",
     "libssp's run-time buffer checks: called directly, failing through the program's own __chk_fail"),
]
PROJECT_OBJECT = re.compile(r"^[\w.-]+\.(cpp\.obj|rc\.res|res)$")
# What must never be linked: the C runtime's start-up (crt2.o and its TLS and initialiser support in
# libmingw32), libgcc and libstdc++; named here only to say so plainly when one comes back.
RUNTIME_OBJECT = re.compile(r"^(crt\w*\.o|lib32_libmingw32_a-.*|.*(eh_|unwind|new_op|del_op|tinfo|"
                            r"class_type_info|bad_alloc|_chkstk|gccmain|cygming-crtbegin|crtbegin|crtend).*)$")


def linked_objects(path):
    """The objects the link took in, by their object (member) name: from lld's map, every object
    that placed a section; from GNU ld's, every object file it loaded and every archive member it
    pulled in."""
    with open(path) as f:
        lines = f.read().splitlines()
    found = set()
    if lines and lines[0].split() == ["Address", "Size", "Align", "Out", "In", "Symbol"]:
        for line in lines[1:]:
            m = re.match(r"^[0-9a-f]{8} [0-9a-f]{8} +\d+ {9}(\S.*):\([^)]*\)$", line)
            if m:
                found.add(os.path.basename(m.group(1)))
        return found
    members = True
    for line in lines:
        if line.startswith("Discarded input sections"):
            members = False
        m = re.match(r"^(\S+)\(([^)]+)\)$", line)
        if members and m:
            found.add(m.group(2))
        m = re.match(r"^LOAD (\S+\.o(bj)?)$", line)
        if m:
            found.add(os.path.basename(m.group(1)))
    return found


def symbols_by_address(path, image_base):
    """{address: [names]} of every symbol in the map: lld's with their linker names, GNU ld's
    demangled (GNU ld lists global symbols only)."""
    with open(path) as f:
        lines = f.read().splitlines()
    out = {}
    if lines and lines[0].split() == ["Address", "Size", "Align", "Out", "In", "Symbol"]:
        for line in lines[1:]:
            m = re.match(r"^([0-9a-f]{8}) 0{8} +\d+ {17}(\S.*)$", line)
            if m:
                out.setdefault(int(m.group(1), 16) + image_base, []).append(m.group(2))
        return out
    for line in lines:
        m = re.match(r"^ {16}0x([0-9a-f]{8}) {16}(\S.*)$", line)
        if m:
            out.setdefault(int(m.group(1), 16), []).append(m.group(2))
    return out


def list_data(path, image_base):
    """(address, size, object) of every input section of lld's map, code or data."""
    with open(path) as f:
        lines = f.read().splitlines()
    out = []
    for line in lines[1:]:
        m = re.match(r"^([0-9a-f]{8}) ([0-9a-f]{8}) +\d+ {9}(\S.*):\(\S+\)$", line)
        if m:
            out.append((int(m.group(1), 16) + image_base, int(m.group(2), 16), "(%s)" % os.path.basename(m.group(3))))
    return out


def owner_object(text, address):
    return next((os.path.basename(o).split("(")[-1].rstrip(")") for s, n, o in text if s <= address < s + n), None)


def base_relocations(pe):
    """The address of every 32-bit word the loader relocates."""
    out = []
    for block in getattr(pe, "DIRECTORY_ENTRY_BASERELOC", []):
        for e in block.entries:
            if e.type == 3:                      # IMAGE_REL_BASED_HIGHLOW
                out.append(e.rva + pe.OPTIONAL_HEADER.ImageBase)
    return out


def pointer_at(pe, va):
    return struct.unpack("<I", pe.get_data(va - pe.OPTIONAL_HEADER.ImageBase, 4))[0]


def in_code(pe, va):
    s = section_of(pe, va - pe.OPTIONAL_HEADER.ImageBase)
    return s is not None and s.IMAGE_SCN_MEM_EXECUTE


def jump_table_slots(pe, code):
    """Words that belong to a switch's jump table (jmp *TABLE(,%reg,4)): indirect jumps within a
    function, which the guard does not check. A table runs on while its words are relocated and
    point into code."""
    relocated = set(base_relocations(pe))
    slots = set()
    for _, ins in code:
        m = re.match(r"^jmp \*0x([0-9a-f]+)\(,%e\w\w,4\)$", ins)
        if m:
            a = int(m.group(1), 16)
            while a in relocated and in_code(pe, pointer_at(pe, a)):
                slots.add(a)
                a += 4
    return slots


def delay_iat_slots(pe):
    """The delay-load import table: until first called, each entry points at lld's thunk, which a
    direct call through the table reaches (an imported call: not checked by the guard)."""
    slots = set()
    for d in getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", []):
        for imp in d.imports:
            slots.add(imp.address)
    return slots


def system_callbacks(pe, exe):
    """Every address in the exe that Windows or a system DLL may call: {address: why}. The entry
    point; every TLS callback; every pointer in the image's initialiser and exit arrays (the .CRT
    section that msvcrt's _initterm walks, and the constructor and destructor lists); and every
    function whose address the code takes (a relocated pointer into code that is no jump-table
    slot and no delay-load thunk), which it may hand to the system as the dialog's procedure and
    the Net button's."""
    base = pe.OPTIONAL_HEADER.ImageBase
    found = {base + pe.OPTIONAL_HEADER.AddressOfEntryPoint: "the entry point"}
    tls = getattr(pe, "DIRECTORY_ENTRY_TLS", None)
    if tls is not None and tls.struct.AddressOfCallBacks:
        a = tls.struct.AddressOfCallBacks
        while pointer_at(pe, a):
            found.setdefault(pointer_at(pe, a), "a TLS callback")
            a += 4
    for s in pe.sections:
        if s.Name.rstrip(b"\0") == b".CRT":
            data = s.get_data()[:s.Misc_VirtualSize]
            for i in range(0, len(data) - 3, 4):
                v = struct.unpack_from("<I", data, i)[0]
                if v and in_code(pe, v):
                    found.setdefault(v, "an initialiser or exit handler (.CRT)")
    for va, size, name in list_sections(MAP, base):
        for a in range(va, va + size - 3, 4):
            v = pointer_at(pe, a)
            if v not in (0, 0xFFFFFFFF) and in_code(pe, v):
                found.setdefault(v, "an initialiser or exit handler (%s)" % name)
    skip = jump_table_slots(pe, objdump_lines(exe)) | delay_iat_slots(pe)
    for r in base_relocations(pe):
        if r in skip:
            continue
        v = pointer_at(pe, r)
        if in_code(pe, v):
            found.setdefault(v, "a function whose address the code takes")
    return found


LIST_SECTION = r"\.ctors\S*|\.dtors\S*|\.init_array\S*|\.fini_array\S*|\.CRT\$\S+|\.tls\S*"


def list_sections(path, image_base):
    """(address, size, name) of every input section the map places that holds a list of
    functions for the start-up or the exit to call: constructors, destructors, the .CRT arrays
    (initialisers, terminators, TLS callbacks)."""
    with open(path) as f:
        lines = f.read().splitlines()
    out = []
    if lines and lines[0].split() == ["Address", "Size", "Align", "Out", "In", "Symbol"]:
        for line in lines[1:]:
            m = re.match(r"^([0-9a-f]{8}) ([0-9a-f]{8}) +\d+ {9}\S.*:\((%s)\)$" % LIST_SECTION, line)
            if m:
                out.append((int(m.group(1), 16) + image_base, int(m.group(2), 16), m.group(3)))
        return out
    for line in lines:
        m = re.match(r"^ (%s)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+\S+$" % LIST_SECTION, line)
        if m and int(m.group(2), 16):
            out.append((int(m.group(2), 16), int(m.group(3), 16), m.group(1)))
    return out


def describe(address, names, text):
    return "%#x (%s%s)" % (address, owner_object(text, address) or "?", ": " + names[0] if names else "")


# The callbacks of the program, as each linker names them: (what, object, symbol pattern). GNU ld's
# map has no file-local symbols, so there the Net button's procedure is known by its object alone.
# The delay-load failure hook is the program's where it delay-loads: the clang build.
EXPECTED_CALLBACKS = [
    ("the entry point", "entry.cpp.obj", r"WinMainCRTStartup", ("Clang", "GNU")),
    ("the dialog procedure", "dialog.cpp.obj", r"DialogFunc", ("Clang", "GNU")),
    ("the Net button's procedure", "dialog.cpp.obj", r"NetButtonProc", ("Clang", "GNU")),
    ("the delay-load failure hook", "delayload.cpp.obj", r"DelayLoadFailed", ("Clang",)),
]


def guard_checked(code, k, reg, fptr):
    """Does the call through reg at code[k] come right after the guard's check of reg? The check
    takes the target in ecx and keeps every register, so the call may use ecx itself or the
    register that was copied into ecx; only pushes and the like may come between."""
    for j in range(k - 1, max(-1, k - 10), -1):
        ins = code[j][1]
        if ins == "call *%#x" % fptr:
            return reg == "%ecx" or j > 0 and code[j - 1][1] == "mov %s,%%ecx" % reg
        if ins.startswith(("call", "ret", "j")) or ins.endswith(("," + reg, ",%ecx")):
            return False
    return False


def predecessors(code):
    """{address: addresses of the instructions that may run just before it}: the one before it
    unless that one jumps away or returns, and every direct jump to it."""
    preds = {}
    for k, (a, ins) in enumerate(code):
        if k + 1 < len(code) and not ins.startswith(("jmp", "ret")):
            preds.setdefault(code[k + 1][0], []).append(a)
        m = re.match(r"^j\w+ 0x([0-9a-f]+)$", ins)
        if m:
            preds.setdefault(int(m.group(1), 16), []).append(a)
    return preds


# Instructions that compilers lay between blocks to align them and that change nothing.
PADDING = re.compile(r"^(nop\w*( .*)?|xchg %ax,%ax|int3|lea 0x0\((%e\w\w)(,%eiz,1)?\),\3|mov %(e\w\w),%\5)$")


def loaded_from(code, k, reg, preds):
    """Where reg got the value that code[k] calls through: the addresses it may have been loaded
    from (mov ADDRESS,reg) on every path that leads here, or None where some path sets it
    otherwise, reaches a call for a register that calls do not keep, or reaches the function's
    start."""
    kept = reg in ("%ebx", "%esi", "%edi", "%ebp")
    text = dict(code)
    sources, seen, todo = set(), set(), list(preds.get(code[k][0], []))
    if not todo:
        return None
    while todo:
        a = todo.pop()
        if a in seen:
            continue
        seen.add(a)
        if len(seen) > 5000:
            return None
        ins = text[a]
        if PADDING.match(ins):
            todo.extend(preds.get(a, []))     # alignment between blocks: no path starts there
            continue
        m = re.match(r"^mov 0x([0-9a-f]+),%s$" % re.escape(reg), ins)
        if m:
            sources.add(int(m.group(1), 16))
            continue
        if ins.startswith(("test ", "cmp ")):
            todo.extend(preds.get(a, []))     # they compare, and write no register
            continue
        if ins.endswith("," + reg) or ins in ("pop " + reg, "xchg " + reg) or \
                not kept and ins.startswith("call") or ins.startswith("ret"):
            return None
        more = preds.get(a, [])
        if not more:
            return None
        todo.extend(more)
    return sources


class Callbacks(unittest.TestCase):
    """Control Flow Guard, checked where Wine cannot: on a Windows that enforces it (the clang
    build sets GUARD_CF), a call from the system or a CFG-built DLL into the exe ends the process
    unless the target is in the guard's table."""

    @classmethod
    def setUpClass(cls):
        cls.pe = load(EXE)
        cls.base = cls.pe.OPTIONAL_HEADER.ImageBase
        cls.callbacks = system_callbacks(cls.pe, EXE)
        cls.names = symbols_by_address(MAP, cls.base)
        cls.text = link_map(MAP, cls.base)[1]

    def test_link_holds_no_runtime_start_up_and_names_every_foreign_object(self):
        objects = linked_objects(MAP)
        self.assertTrue({"dialog.cpp.obj", "entry.cpp.obj"} <= objects, sorted(objects))
        runtime = sorted(o for o in objects if RUNTIME_OBJECT.match(o))
        self.assertEqual(runtime, [], "C runtime start-up, libgcc or libstdc++ objects in the link")
        unnamed = sorted(o for o in objects if not PROJECT_OBJECT.match(o)
                         and not any(re.match(p, o) for p, _ in FOREIGN_OBJECTS))
        self.assertEqual(unnamed, [], "objects from outside the project with no reason to stay")

    def test_fortify_source_adds_no_run_time_check(self):
        """_FORTIFY_SOURCE=2 is on, and today every size it would check is known when compiling:
        no run-time buffer check of libssp (memcpy_chk and the like) is linked, as the README's
        Hardening table says. A new one is no fault, but the sentence must then change."""
        checks = sorted(o for o in linked_objects(MAP) if re.search(r"-chk\.o$", o))
        self.assertEqual(checks, [], "run-time buffer checks linked: say so in the README's Hardening table")

    def test_no_tls_callbacks_initialisers_or_exit_handlers(self):
        """Nothing that the loader or msvcrt would call besides the entry point: no TLS directory,
        no initialiser or exit arrays."""
        self.assertIsNone(getattr(self.pe, "DIRECTORY_ENTRY_TLS", None), "TLS directory")
        kinds = sorted({why for why in self.callbacks.values()
                        if why not in ("the entry point", "a function whose address the code takes")})
        self.assertEqual(kinds, [])

    def test_every_address_the_system_may_call_is_a_valid_call_target(self):
        lc = load_config(self.pe)
        got = {a: self.names.get(a, []) for a in self.callbacks}
        if COMPILER == "Clang":
            table = {self.base + r for r in guard_function_table(self.pe, lc)}
            missing = [describe(a, n, self.text) + " " + self.callbacks[a] for a, n in sorted(got.items())
                       if a not in table]
            self.assertEqual(missing, [], "called by the system but not in the guard's table")
        # Both builds: exactly the program's own callbacks, so that a new one is seen here first.
        unexpected = dict(got)
        for what, obj, pattern, compilers in EXPECTED_CALLBACKS:
            if COMPILER not in compilers:
                continue
            mine = [a for a in unexpected if owner_object(self.text, a) == obj]
            hits = [a for a in mine if any(re.search(pattern, x) for x in unexpected[a])]
            if not hits and COMPILER == "GNU":
                hits = [a for a in mine if not unexpected[a]]
            with self.subTest(what):
                self.assertEqual(len(hits), 1, "%s: %s" % (what, [describe(a, got[a], self.text) for a in hits]))
            for a in hits[:1]:
                del unexpected[a]
        if COMPILER == "Clang":
            # The guard's own pass-through check: its address is data of the load configuration.
            check = pointer_at(self.pe, load_config(self.pe).GuardCFCheckFunctionPointer)
            unexpected.pop(check, None)
        self.assertEqual([describe(a, n, self.text) for a, n in sorted(unexpected.items())], [],
                         "addresses the system may call that the program does not hand it")
        if COMPILER == "Clang":
            # And the table holds nothing more: those callbacks and the pass-through check, whose
            # address is the check pointer's value in the file. (clang lists every function it
            # sees address-taken, aliases included: constructor aliases once put CProgressBar's
            # constructor and destructor there.)
            extra = table - set(self.callbacks) - {check}
            self.assertEqual([describe(a, self.names.get(a, []), self.text) for a in sorted(extra)], [],
                             "in the guard's table, but nothing hands them to the system")

    def test_indirect_calls_go_through_the_guard_check(self):
        """clang -mguard=cf makes every indirect call that is no import call first call the check
        through __guard_check_icall_fptr, with the target in ecx. Linked with --guard-cf but
        compiled without -mguard=cf, lld still claims instrumented code and writes a table, but
        no call is checked: this fails then."""
        if COMPILER != "Clang":
            self.assertIsNone(load_config(self.pe), "GCC has no CFG: nothing may claim it")
            return
        lc = load_config(self.pe)
        fptr = lc.GuardCFCheckFunctionPointer
        iat = {imp.address for d in getattr(self.pe, "DIRECTORY_ENTRY_IMPORT", []) for imp in d.imports}
        imported = iat | delay_iat_slots(self.pe)
        code = objdump_lines(EXE)
        preds = predecessors(code)
        checked, unchecked = [], []
        for k, (a, ins) in enumerate(code):
            obj = owner_object(self.text, a) or ""
            if not PROJECT_OBJECT.match(obj):
                continue
            m = re.match(r"^call \*(0x[0-9a-f]+|%e\w\w)$", ins)
            if not m:
                continue
            target = m.group(1)
            if target.startswith("0x"):
                if int(target, 16) == fptr:
                    checked.append(obj)
                elif int(target, 16) not in imported:
                    unchecked.append("%#x: %s (%s)" % (a, ins, obj))
                continue
            # A register call: an import if the register was last loaded from the import tables;
            # otherwise the check must come just before it, given that register in ecx.
            guarded = guard_checked(code, k, target, fptr)
            sources = None if guarded else loaded_from(code, k, target, preds)
            if not guarded and not (sources and sources <= imported):
                unchecked.append("%#x: %s (%s)" % (a, ins, obj))
        self.assertTrue(checked, "no call through __guard_check_icall_fptr")
        self.assertEqual(unchecked, [], "indirect calls that skip the guard check")
        # The program's own indirect calls: SetDefaultDllDirectories and RtlGenRandom, looked up by name.
        self.assertLessEqual({"dllsearch.cpp.obj", "sysrandom.cpp.obj"}, set(checked))

    def test_guard_check_until_the_loader_sets_it_is_a_lone_ret(self):
        """The instrumented caller expects every register kept across the check: the pass-through
        check that the pointer holds in the file is one ret."""
        if COMPILER != "Clang":
            self.skipTest("%s emits no guard checks: the exe has no load configuration to hold a check pointer "
                          "(the control flow guard test holds that)" % COMPILER)
        target = pointer_at(self.pe, load_config(self.pe).GuardCFCheckFunctionPointer)
        code = objdump_lines(EXE)
        at = [i for a, i in code if a == target]
        self.assertEqual(at, ["ret"], "the check at %#x" % target)

    def test_no_writable_function_pointer_is_called_unchecked(self):
        """A call through a pointer that the process can overwrite, with no guard check before
        it, is where Control Flow Guard does not reach. In the whole image (the program's code,
        the import stubs, lld's delay-load thunks and the delay-load helper) every indirect call
        or jump that the guard does not check reads its target from read-only data (import
        table, jump tables, the delay-load helper's hooks), with one exception the README states:
        the delay-load import table of comctl32, winspool.drv and wsock32, which the helper
        writes at each DLL's first call and which stays writable, as in any mingw-family exe."""
        if COMPILER != "Clang":
            self.skipTest("GCC has no Control Flow Guard and claims none; GNU ld's import table "
                          "lies in a writable .idata")
        base = self.base
        fptr = load_config(self.pe).GuardCFCheckFunctionPointer
        delay = delay_iat_slots(self.pe)
        symbols = link_map(MAP, base)[0]
        helper = map_symbol(symbols, "__delayLoadHelper2@8", "__delayLoadHelper2")
        self.assertIsNotNone(helper, "no delay-load helper in the map")

        def writable(va):
            sec = section_of(self.pe, va - base)
            return sec is None or bool(sec.IMAGE_SCN_MEM_WRITE)

        code = objdump_lines(EXE)
        preds = predecessors(code)
        bad, through_delay_table, helper_answers = [], 0, 0
        for k, (a, ins) in enumerate(code):
            m = re.match(r"^(call|jmp) \*(.+)$", ins)
            if not m:
                continue
            target = m.group(2)
            where = "%#x: %s (%s)" % (a, ins, owner_object(self.text, a) or "lld's thunks")
            absolute = re.match(r"^0x([0-9a-f]+)(\(,%e\w\w,4\))?$", target)
            if absolute:
                va = int(absolute.group(1), 16)
                if va == fptr:
                    continue
                if va in delay:
                    through_delay_table += 1
                elif writable(va):
                    bad.append(where)
                continue
            if not re.match(r"^%e\w\w$", target):
                bad.append(where + ": target not read from a fixed address")
                continue
            if guard_checked(code, k, target, fptr):
                continue
            # lld's delay-load thunk jumps to what the helper returns: the address GetProcAddress
            # gave, which the helper has also written to the delay-load table.
            before = [i for _, i in code[max(0, k - 3):k]]
            if ins == "jmp *%eax" and before == ["call %#x" % helper, "pop %edx", "pop %ecx"]:
                helper_answers += 1
                continue
            sources = loaded_from(code, k, target, preds)
            if not sources:
                bad.append(where + ": target not read from a fixed address")
            elif any(writable(v) and v not in delay for v in sources):
                bad.append(where + ": read from %s" % ", ".join("%#x" % v for v in sorted(sources)))
        self.assertEqual(bad, [], "indirect calls through writable pointers with no guard check")
        # The table is not declared protected either: GuardFlags claims no read-only delay-load
        # import table (0x1000) nor one in a section of its own (0x2000).
        self.assertEqual(load_config(self.pe).GuardFlags & 0x3000, 0, "GuardFlags claims a protected delay-load table")
        # What the README says of the exception holds: calls and thunks go through that table.
        self.assertGreater(through_delay_table, 0)
        self.assertEqual(helper_answers, len(getattr(self.pe, "DIRECTORY_ENTRY_DELAY_IMPORT", [])))

    def test_delay_load_hooks_are_the_programs_and_read_only(self):
        """The helper calls its two hooks without the guard's check: the program's own const
        pointers, in read-only data, the failure hook pointing at its box; libmingwex's writable
        copies are not linked."""
        if COMPILER != "Clang":
            self.skipTest("only the clang build delay-loads; the GCC build imports all its DLLs "
                          "at load time and links no delay-load helper")
        symbols = link_map(MAP, self.base)[0]
        hooks = {}
        for name in ("__pfnDliNotifyHook2", "__pfnDliFailureHook2"):
            va = map_symbol(symbols, name)
            with self.subTest(name):
                self.assertIsNotNone(va, "not in the map")
                section = section_of(self.pe, va - self.base)
                self.assertFalse(section is None or section.IMAGE_SCN_MEM_WRITE,
                                 "%s at %#x lies in %s" % (name, va, section_name(section)))
                self.assertEqual(owner_object(list_data(MAP, self.base), va), "delayload.cpp.obj")
                hooks[name] = pointer_at(self.pe, va)
        self.assertEqual(hooks.get("__pfnDliNotifyHook2"), 0, "no notification hook")
        failure = hooks.get("__pfnDliFailureHook2")
        self.assertTrue(any("DelayLoadFailed" in n for n in self.names.get(failure, [])),
                        "the failure hook points at %s" % describe(failure or 0, self.names.get(failure, []),
                                                                     self.text))

    def test_nothing_protected_returns_before_the_guard_is_seeded(self):
        """From the entry point to the guard's first seed, no function that checks a canary
        runs and returns; the functions on the stack while the guard changes check none."""
        ok, seen = seeded_before_protected(self.pe, EXE)
        self.assertTrue(ok, seen)

    def test_imports_of_the_exe_come_from_system32_only(self):
        """DependentLoadFlags: Windows 10 1607 and later load the exe's own imports with
        LOAD_LIBRARY_SEARCH_SYSTEM32."""
        lc = load_config(self.pe)
        if COMPILER != "Clang":
            self.assertIsNone(lc)
            return
        # pefile calls the field by its old name, Reserved1.
        self.assertEqual(getattr(lc, "DependentLoadFlags", getattr(lc, "Reserved1", None)), 0x800)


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


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    EXE = sys.argv[1]
    with open(os.path.join(os.path.dirname(os.path.abspath(EXE)), "embedded-firmware.txt")) as f:
        FIRMWARE = f.read().strip()
    MAP = os.path.join(os.path.dirname(os.path.abspath(EXE)), "flash.map")
    with open(os.path.join(os.path.dirname(os.path.abspath(EXE)), "compiler.txt")) as f:
        COMPILER = f.read().strip()
    unittest.main(argv=[sys.argv[0], "-v"])
