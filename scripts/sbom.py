#!/usr/bin/env python3
"""The bill of materials of a built flash.exe, as CycloneDX 1.5 JSON: the program (its supplier, the
vendor its version data names), the firmware job it embeds, every piece of code from outside the
project that the link put into it (each archive member with the source it was built from and that
source's licence), and the tools that built it.

Usage: scripts/sbom.py BUILD_DIR [OUT.json]     (scripts/release calls make_bom)
       SOURCE_DATE_EPOCH must be set: the bill's time (scripts/release sets the commit's).

What was linked comes from the build's link map (BUILD_DIR/flash.map, lld's): every input it names.
lld's map names an archive member without its archive, so the build's link command is run once
more, into a scratch folder, with lld's --verbose, which says from which archive it loaded each
member; that link must give the same map byte for byte, or nothing is written. A file outside the
source and build trees is from outside the project: `dpkg -S` names its package, dpkg-query the
version. A file no package owns stops the bill: it would name something it cannot account for.

Licences are those of the linked members, not of their packages: a package's copyright file also
covers headers, tools and libraries that are not in the exe. Each member is traced to the source
file it was built from (SOURCE_RULES says how, and why that holds), and that path is matched to
the Files paragraphs of /usr/share/doc/PACKAGE/copyright (Debian's machine-readable format; the
last paragraph that matches a file applies to it). A member that cannot be traced, or whose
paragraph cannot be told with certainty, gets no licence and a property that says why.

The same build gives the same bytes: the time is SOURCE_DATE_EPOCH's, the serial number is made
from the content.
"""
import glob
import hashlib
import json
import os
import re
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import urllib.parse
import uuid

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
MAP_HEADER = ["Address", "Size", "Align", "Out", "In", "Symbol"]
PROP = "flash:"     # this project's property names


class BomError(Exception):
    pass


def file_hashes(path):
    """CycloneDX hashes of a file: SHA-256 and SHA-512."""
    h256, h512 = hashlib.sha256(), hashlib.sha512()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h256.update(block)
            h512.update(block)
    return [{"alg": "SHA-256", "content": h256.hexdigest()}, {"alg": "SHA-512", "content": h512.hexdigest()}]


def map_inputs(path):
    """The input files named in lld's map: full paths of objects given to the link, names of
    archive members."""
    with open(path) as f:
        lines = f.read().splitlines()
    if not lines or lines[0].split() != MAP_HEADER:
        raise BomError("%s is not lld's link map" % path)
    names = set()
    for line in lines[1:]:
        m = re.match(r"^[0-9a-f]{8} [0-9a-f]{8} +\d+ {9}(\S.*):\([^()]*\)$", line)
        if m:
            names.add(m.group(1))
    if not names:
        raise BomError("%s names no linked input" % path)
    return names


def relink(tree):
    """Runs the build's link again with --verbose into a scratch folder. Returns (the inputs on
    lld's command line, full paths by file name; {(archive name, member)} loaded), after checking
    that its map is the build's."""
    link_txt = os.path.join(tree, "src", "CMakeFiles", "flash.dir", "link.txt")
    try:
        with open(link_txt) as f:
            lines = [ln for ln in f.read().splitlines() if "-Wl,-Map=" in ln]
    except OSError as e:
        raise BomError("no link command: %s" % e)
    if len(lines) != 1:
        raise BomError("%s: no single link command with -Wl,-Map=" % link_txt)
    argv = shlex.split(lines[0])
    cwd = os.path.dirname(os.path.dirname(os.path.dirname(link_txt)))   # where make runs it
    with tempfile.TemporaryDirectory() as tmp:
        out = []
        i = 0
        while i < len(argv):
            a = argv[i]
            if a == "-o":
                out += ["-o", os.path.join(tmp, "flash.exe")]
                i += 2
                continue
            if a.startswith("-Wl,-Map="):
                a = "-Wl,-Map=" + os.path.join(tmp, "flash.map")
            elif a.startswith("-Wl,--out-implib,"):
                a = "-Wl,--out-implib," + os.path.join(tmp, "libflash.dll.a")
            out.append(a)
            i += 1
        r = subprocess.run(out + ["-Wl,--verbose"], cwd=cwd, capture_output=True, text=True)
        if r.returncode != 0:
            raise BomError("the link did not run again:\n" + r.stderr[-2000:])
        with open(os.path.join(tmp, "flash.map"), "rb") as f:
            again = f.read()
    with open(os.path.join(tree, "flash.map"), "rb") as f:
        if f.read() != again:
            raise BomError("the link, run again, gives another map than %s/flash.map: "
                           "build the tree first" % tree)
    command = next((ln for ln in r.stderr.splitlines() if ln.startswith("lld-link ")), None)
    if command is None:
        raise BomError("lld said nothing of its command line")
    inputs = {}
    for arg in shlex.split(command)[1:]:
        m = re.match(r"^-(?:wholearchive|defaultlib):(.*)$", arg)
        path = m.group(1) if m else None if arg.startswith("-") else arg
        if path:
            path = os.path.normpath(os.path.join(cwd, path))
            if inputs.setdefault(os.path.basename(path), path) != path:
                raise BomError("two linked files named %s" % os.path.basename(path))
    loaded = set(re.findall(r"^ld\.lld: Loaded (.+?)\((.+?)\) for ", r.stderr, re.M))
    return inputs, loaded


def linked_files(tree):
    """{full path of each linked file: sorted linked members (empty for a plain object)}."""
    names = map_inputs(os.path.join(tree, "flash.map"))
    inputs, loaded = relink(tree)
    files = {}
    for name in sorted(names):
        if "/" in name:
            files.setdefault(os.path.normpath(name), set())
            continue
        archives = [a for a, m in loaded if m == name]
        if not archives:
            raise BomError("%s, in the link map, was loaded from no archive lld named" % name)
        for a in archives:
            if a not in inputs:
                raise BomError("archive %s is not on the link's command line" % a)
            files.setdefault(inputs[a], set()).add(name)
    # Members that place nothing the map lists (short import entries, say) were linked too.
    for a, m in loaded:
        if a in inputs:
            files.setdefault(inputs[a], set()).add(m)
    return {path: sorted(members) for path, members in files.items()}


def is_project(path, tree):
    real = os.path.realpath(path)
    return any(real == d or real.startswith(d + os.sep)
               for d in (os.path.realpath(ROOT), os.path.realpath(tree)))


def dpkg_owner(path):
    """The Debian package that installed the file (its path as given, else with links resolved)."""
    for p in dict.fromkeys([os.path.normpath(path), os.path.realpath(path)]):
        r = subprocess.run(["dpkg-query", "-S", p], capture_output=True, text=True)
        for line in r.stdout.splitlines():
            pkgs, _, owned = line.partition(": ")
            if owned == p and "diversion" not in pkgs:
                return pkgs.split(",")[0].strip().split(":")[0]
    raise BomError("no Debian package owns %s" % path)


_packages = {}


def package(name):
    """Version, architecture, homepage, source package and parsed copyright file of an installed
    Debian package."""
    if name in _packages:
        return _packages[name]
    r = subprocess.run(["dpkg-query", "-W", "-f", "${Version}\t${Architecture}\t${Homepage}\t${source:Package}", name],
                       capture_output=True, text=True)
    if r.returncode != 0:
        raise BomError("dpkg-query does not know %s" % name)
    version, arch, homepage, source = r.stdout.split("\t")
    path = "/usr/share/doc/%s/copyright" % name
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            copyright = parse_copyright(f.read(), path)
    except OSError:
        copyright = None
    info = {"name": name, "version": version, "arch": arch, "homepage": homepage, "source": source or name,
            "copyright": copyright, "copyright_file": path}
    _packages[name] = info
    return info


# --- Debian's machine-readable copyright files ----------------------------------------------------

class Stanza:
    """A Files paragraph: its patterns, its License field's first line (Debian's short names) and
    the licence text it or a stand-alone License paragraph gives."""
    def __init__(self, patterns, license, line, text):
        self.patterns, self.license, self.line, self.text = patterns, license, line, text

    def where(self, copyright, pattern):
        """Where the paragraph is, for a reader: the file, the pattern that applied, its line."""
        return "%s, Files: %s (the paragraph at line %d): %s" % (copyright.path, pattern, self.line, self.license)


class Copyright:
    def __init__(self, path, stanzas, texts):
        self.path, self.stanzas, self.texts = path, stanzas, texts


def parse_copyright(text, path="copyright"):
    """A copyright file in Debian's machine-readable format (copyright-format 1.0), or None when
    it is in free text (GCC's runtime packages, for one)."""
    if not re.match(r"^Format:\s*\S*copyright-format", text):
        return None
    stanzas, texts = [], {}
    line = 1
    for para in re.split(r"\n[ \t]*\n", text):
        first = line + len(para) - len(para.lstrip("\n"))
        line += para.count("\n") + 2
        fields, name = {}, None
        for ln in para.strip("\n").split("\n"):
            m = re.match(r"^([A-Za-z][\w-]*):[ \t]*(.*)$", ln)
            if m and not ln[:1].isspace():
                name = m.group(1).lower()
                fields[name] = [m.group(2).rstrip()]
            elif name and ln[:1].isspace():
                fields[name].append(ln.strip())
        if "license" not in fields:
            continue
        short = fields["license"][0].strip()
        body = "\n".join("" if ln == "." else ln for ln in fields["license"][1:]).strip("\n")
        if "files" in fields:
            patterns = " ".join(fields["files"]).split()
            stanzas.append(Stanza(patterns, short, first, body))
        elif body:
            texts[short] = body
    for st in stanzas:
        if not st.text:
            st.text = texts.get(st.license, "")
    return Copyright(path, stanzas, texts)


def _pattern_regex(pattern):
    """A Files pattern as a regular expression: * is any run of characters, / included; ? any
    one character; a backslash quotes the next one."""
    out, i = [], 0
    while i < len(pattern):
        c = pattern[i]
        if c == "\\" and i + 1 < len(pattern):
            out.append(re.escape(pattern[i + 1]))
            i += 2
            continue
        out.append(".*" if c == "*" else "." if c == "?" else re.escape(c))
        i += 1
    return re.compile("".join(out), re.S)


def _literal_head(pattern):
    """The part of a pattern before its first wildcard, unquoted, and whether the rest is only a
    final *."""
    head, i = [], 0
    while i < len(pattern):
        c = pattern[i]
        if c == "\\" and i + 1 < len(pattern):
            head.append(pattern[i + 1])
            i += 2
            continue
        if c in "*?":
            return "".join(head), pattern[i:] == "*"
        head.append(c)
        i += 1
    return "".join(head), None


def stanza_for(copyright, source):
    """The Files paragraph that applies to a source: a path in the source tree, or "DIR/*" for
    any file in DIR (a folder whose files are not named). Returns (stanza, the pattern that
    applied, None), or (None, None, why) when none applies or which one applies depends on the
    file's name."""
    if source.endswith("/*"):
        folder = source[:-1]
        for st in reversed(copyright.stanzas):
            partly = None
            for p in st.patterns:
                head, only_star = _literal_head(p)
                if only_star and folder.startswith(head):
                    return st, p, None
                if only_star is None:
                    if head.startswith(folder):
                        partly = p
                elif head.startswith(folder) or folder.startswith(head):
                    partly = p
            if partly is not None:
                return None, None, "%s applies to some files of %s and not to others (line %d of %s)" % (
                    "Files: " + partly, folder, st.line, copyright.path)
        return None, None, "no Files paragraph of %s covers %s" % (copyright.path, source)
    for st in reversed(copyright.stanzas):
        for p in st.patterns:
            if _pattern_regex(p).fullmatch(source):
                return st, p, None
    return None, None, "no Files paragraph of %s covers %s" % (copyright.path, source)


def member_license(copyright, alternatives):
    """The Files paragraphs that give a member its licence. alternatives: the sets of source
    files it may have been built from (one set when that is known); every file of a set went into
    it. Returns (the distinct stanzas in file order, where each applied, None), or (None, None,
    why) when a file has no paragraph that certainly applies or the alternatives are given
    different licences."""
    if copyright is None:
        return None, None, "the copyright file is not in Debian's machine-readable format"
    found, wheres = [], []
    for alt in alternatives:
        stanzas = []
        for source in alt:
            st, pattern, why = stanza_for(copyright, source)
            if st is None:
                return None, None, why
            if st not in stanzas:
                stanzas.append(st)
            where = st.where(copyright, pattern)
            if where not in wheres:
                wheres.append(where)
        found.append(stanzas)
    licences = {tuple(sorted({st.license for st in stanzas})) for stanzas in found}
    if len(licences) != 1:
        return None, None, "built from one of %s, which %s gives different licences (%s)" % (
            " | ".join(" + ".join(alt) for alt in alternatives), copyright.path,
            " | ".join(" and ".join(lic) for lic in sorted(licences)))
    merged = []
    for stanzas in found:
        for st in stanzas:
            if st not in merged:
                merged.append(st)
    return sorted(merged, key=lambda st: st.line), wheres, None


# Debian's short licence names (DEP-5's list; "+" is "or any later version") and their SPDX
# identifiers. Any other name becomes a LicenseRef- name: a name that merely looks like an SPDX
# identifier may be another licence (Debian's "BSD-3-clause-MinGW-w64", say).
DEBIAN_SPDX = {
    "expat": "MIT",
    "gpl-1": "GPL-1.0-only", "gpl-1+": "GPL-1.0-or-later",
    "gpl-2": "GPL-2.0-only", "gpl-2+": "GPL-2.0-or-later",
    "gpl-3": "GPL-3.0-only", "gpl-3+": "GPL-3.0-or-later",
    "lgpl-2": "LGPL-2.0-only", "lgpl-2+": "LGPL-2.0-or-later",
    "lgpl-2.1": "LGPL-2.1-only", "lgpl-2.1+": "LGPL-2.1-or-later",
    "lgpl-3": "LGPL-3.0-only", "lgpl-3+": "LGPL-3.0-or-later",
    "agpl-3": "AGPL-3.0-only", "agpl-3+": "AGPL-3.0-or-later",
    "gfdl-1.3": "GFDL-1.3-only", "gfdl-1.3+": "GFDL-1.3-or-later",
    "apache-2.0": "Apache-2.0", "artistic-2.0": "Artistic-2.0",
    "bsd-2-clause": "BSD-2-Clause", "bsd-3-clause": "BSD-3-Clause", "bsd-4-clause": "BSD-4-Clause",
    "cc0-1.0": "CC0-1.0", "isc": "ISC", "mit": "MIT", "mpl-1.1": "MPL-1.1", "mpl-2.0": "MPL-2.0",
    "zlib": "Zlib", "zpl-2.1": "ZPL-2.1", "zpl-2.0": "ZPL-2.0", "bsl-1.0": "BSL-1.0",
}


def spdx_term(name):
    """One of Debian's short names as SPDX: ("id", identifier) or ("ref", LicenseRef-...)."""
    spdx = DEBIAN_SPDX.get(name.strip().lower())
    if spdx:
        return "id", spdx
    return "ref", "LicenseRef-" + re.sub(r"[^A-Za-z0-9.-]+", "-", name.strip()).strip("-")


def spdx_license(stanza):
    """A License field as SPDX: (the (kind, identifier) terms, all of which apply, or None when
    the field offers a choice) and an SPDX expression for the whole field. Debian writes "A and
    B", "A or B", "A, and B"; a field that mixes the two becomes one LicenseRef-, since no
    precedence between them is written down."""
    field = re.sub(r"\s+", " ", stanza.license.replace(",", " ")).strip()
    terms, ops = [], []
    for w in field.split(" "):
        if w.lower() in ("and", "or"):
            ops.append(w.upper())
        else:
            terms.append(spdx_term(w))
    if len(ops) != len(terms) - 1 or len(set(ops)) > 1:
        terms, ops = [spdx_term(field)], []
    expression = (" %s " % ops[0]).join(t[1] for t in terms) if ops else terms[0][1]
    return (None if "OR" in ops else terms), expression


def licenses_field(stanzas):
    """The CycloneDX licenses of code these paragraphs cover: each licence once, as an SPDX id or
    a LicenseRef- name with its text from the copyright file; one SPDX expression instead where
    a paragraph offers a choice."""
    fields = [spdx_license(st) for st in stanzas]
    if any(terms is None for terms, _ in fields):
        parts = sorted({e if " " not in e else "(%s)" % e for _, e in fields})
        return [{"expression": " AND ".join(parts)}]
    entries = {}
    for st, (terms, _) in zip(stanzas, fields):
        for kind, ident in terms:
            lic = entries.setdefault(ident, {"id": ident} if kind == "id" else {"name": ident})
            if kind == "ref" and st.text and "text" not in lic:
                lic["text"] = {"contentType": "text/plain", "content": st.text}
    return [{"license": entries[k]} for k in sorted(entries)]


# --- From a linked member to the source it was built from -----------------------------------------

def archive_members(path, name):
    """The contents of every member of an ar archive with that name (GNU and BSD long names)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"!<arch>\n":
        raise BomError("%s is not an ar archive" % path)
    found, longnames, at = [], b"", 8
    while at + 60 <= len(data):
        head = data[at:at + 60]
        raw, size = head[:16].decode("latin-1").rstrip(), int(head[48:58].decode())
        body = data[at + 60:at + 60 + size]
        member = None
        if raw == "//":
            longnames = body
        elif raw.startswith("/") and raw[1:].isdigit():
            start = int(raw[1:])
            member = longnames[start:longnames.index(b"/\n", start)].decode("latin-1")
        elif raw.startswith("#1/"):
            n = int(raw[3:])
            member, body = body[:n].rstrip(b"\0").decode("latin-1"), body[n:]
        elif raw not in ("/", "/SYM64/", "__.SYMDEF", "__.SYMDEF SORTED"):
            member = raw[:-1] if raw.endswith("/") else raw
        if member == name:
            found.append(body)
        at += 60 + size + (size & 1)
    return found


def coff_object(data):
    """Section names and (symbol name, defined) of the external symbols of a COFF object, or None
    when the bytes are no COFF object (an LLVM short import entry, say)."""
    if len(data) < 20:
        return None
    machine, nsect, _, symptr, nsym, optsize, _ = struct.unpack_from("<HHIIIHH", data, 0)
    if machine not in (0x14C, 0x8664, 0x1C4, 0xAA64) or symptr + 18 * nsym > len(data):
        return None
    strtab = data[symptr + 18 * nsym:]

    def name_of(raw):
        if raw[:4] == b"\0\0\0\0":
            off = struct.unpack("<I", raw[4:8])[0]
            return strtab[off:strtab.index(b"\0", off)].decode("latin-1")
        return raw.rstrip(b"\0").decode("latin-1")

    sections = []
    for i in range(nsect):
        raw = data[20 + optsize + 40 * i:20 + optsize + 40 * i + 8]
        n = raw.rstrip(b"\0").decode("latin-1")
        if n.startswith("/") and n[1:].isdigit():
            off = int(n[1:])
            n = strtab[off:strtab.index(b"\0", off)].decode("latin-1")
        sections.append(n)
    symbols, i = [], 0
    while i < nsym:
        at = symptr + 18 * i
        raw = data[at:at + 8]
        _, secnum, _, storage, naux = struct.unpack_from("<IhHBB", data, at + 8)
        if storage == 2:            # IMAGE_SYM_CLASS_EXTERNAL
            symbols.append((name_of(raw), secnum != 0))
        i += 1 + naux
    return {"sections": sections, "symbols": symbols}


def dwarf_sources(data):
    """The names of the compile units in a member's DWARF (llvm-dwarfdump), or []."""
    with tempfile.NamedTemporaryFile(suffix=".o") as f:
        f.write(data)
        f.flush()
        r = subprocess.run([dwarfdump(), "--debug-info", "-r", "0", f.name], capture_output=True, text=True)
    if r.returncode != 0:
        raise BomError("llvm-dwarfdump failed: %s" % r.stderr.strip()[-300:])
    names = []
    for unit in r.stdout.split("DW_TAG_compile_unit")[1:]:
        unit = re.split(r"\bDW_TAG_", unit)[0]
        m = re.search(r'^\s*DW_AT_name\s+\("(.*)"\)\s*$', unit, re.M)
        names.append(m.group(1) if m else None)
    return names


def dwarfdump():
    for prog in ("llvm-dwarfdump-19", "llvm-dwarfdump"):
        if shutil.which(prog):
            return prog
    raise BomError("llvm-dwarfdump is not found (llvm-19, scripts/deps build)")


IMPORT_SECTIONS = {".text", ".data", ".bss", ".idata$2", ".idata$4", ".idata$5", ".idata$6", ".idata$7"}

# How the members of a Debian source package's archives are traced to the files of its source
# tree (the paths its copyright file's Files patterns name), and why each way holds.
SOURCE_RULES = {
    "mingw-w64": {
        # Compiled members: Debian builds mingw-w64 with -g and maps its build path away, so a
        # compile unit's DW_AT_name is the file's path from the top of the source tree
        # ("./mingw-w64-crt/misc/delayimp.c"). A name outside these top folders (an absolute
        # path, a file generated in the build tree) is not a path the copyright file describes.
        "tops": ("mingw-w64-crt", "mingw-w64-libraries"),
        # Import stubs: mingw-w64-crt's Makefile runs dlltool --temp-prefix $(basename $@ .a)
        # --output-lib $@ on a module-definition file, by its rules
        #   lib32/lib%.a: lib32/%.def      lib32/lib%.a: lib-common/%.def
        #   lib32/lib%_def.a: lib32/%.def  lib32/lib%_def.a: lib-common/%.def
        # (lib64/ alike), where a .def may itself be made from %.def.in with the macros of
        # def-include/. dlltool names the members PREFIXh.o (head), PREFIXt.o (tail) and
        # PREFIXsNNNNN.o (one per function), and every one of them defines or refers to the
        # head's symbol _head_<output path, with / and . as _>: __head_lib32_libgdi32_a is
        # lib32/libgdi32.a. The stub's code and data are made by dlltool from the .def file's
        # entries; the .def is the one source file of the package it comes from.
        "crt": "mingw-w64-crt",
    },
}


def import_stub_sources(member, obj, crt):
    """For a member that dlltool made from a module-definition file: (the sets of files it may
    have come from, the evidence). None when the member is not one."""
    if not obj["sections"] or not set(obj["sections"]) <= IMPORT_SECTIONS or \
            not any(n.startswith(".idata$") for n in obj["sections"]):
        return None
    libs = set()
    for sym, _ in obj["symbols"]:
        m = re.match(r"^_?_head_(\w+)$", sym) or re.match(r"^_?_(lib(?:32|64)_\w+)_iname$", sym)
        if m:
            libs.add(m.group(1))
    if len(libs) != 1:
        return None
    lib = libs.pop()
    m = re.match(r"^(lib32|lib64)_(lib(\w+))_a$", lib)
    if not m:
        return None
    folder, prefix, stem = m.groups()
    if not re.match(r"^%s(h|t|s\d+)\.o$" % re.escape(prefix), member):
        return None
    names = [stem] + ([stem[:-4]] if stem.endswith("_def") else [])
    alternatives = []
    for name in names:
        for d in (folder, "lib-common"):
            base = "%s/%s/%s.def" % (crt, d, name)
            alternatives.append([base])
            alternatives.append([base + ".in", "%s/def-include/*" % crt])
    return alternatives, "an import stub that dlltool made for %s/%s.a (symbol _head_%s)" % (folder, prefix, lib)


def member_sources(source_package, member, data):
    """The source files a linked member was built from: (alternatives, evidence), where
    alternatives are the sets of files it may have come from (one set when it is known), or
    (None, why) when it cannot be told."""
    rule = SOURCE_RULES.get(source_package)
    if rule is None:
        return None, "no rule traces the members of Debian source package %s to its files" % source_package
    obj = coff_object(data)
    if obj is None:
        return None, "not a COFF object"
    stub = import_stub_sources(member, obj, rule["crt"])
    if stub:
        return stub
    names = dwarf_sources(data)
    if not names:
        return None, "neither an import stub of dlltool's nor an object whose debug information names its source"
    paths = []
    for n in names:
        path = os.path.normpath(n) if n else None
        if not path or os.path.isabs(path) or path.split(os.sep)[0] not in rule["tops"]:
            return None, "its debug information names %s, which is not a file of the source tree" % n
        if path not in paths:
            paths.append(path)
    return [paths], "DWARF compile unit name%s %s" % ("s" if len(names) > 1 else "", ", ".join(names))


def member_component(pkg, path, member, bom_ref):
    """A linked archive member (member None: the linked object file itself) as a component: the
    source it was built from and the licence the copyright file gives that source, or no licence
    and why. Returns (component, the paragraphs whose licences it carries)."""
    if member is None:
        with open(path, "rb") as f:
            bodies = [f.read()]
        comp = {"type": "library", "bom-ref": bom_ref, "name": os.path.basename(path),
                "description": "object file linked into flash.exe"}
    else:
        bodies = archive_members(path, member)
        comp = {"type": "library", "bom-ref": bom_ref, "name": member,
                "description": "archive member linked into flash.exe"}
    if not bodies:
        raise BomError("%s holds no member %s" % (path, member))
    props, stanzas = [], None
    if len(set(bodies)) > 1:
        why = "%s holds %d different members named %s" % (path, len(set(bodies)), member)
    else:
        alternatives, how = member_sources(pkg["source"], member or os.path.basename(path), bodies[0])
        if alternatives is None:
            why = how
        else:
            props.append({"name": PROP + "built-from", "value": " | ".join(" + ".join(a) for a in alternatives)})
            props.append({"name": PROP + "built-from-evidence", "value": how})
            stanzas, wheres, why = member_license(pkg["copyright"], alternatives)
    if stanzas:
        comp["licenses"] = licenses_field(stanzas)
        props.append({"name": PROP + "license-from", "value": "; ".join(wheres)})
    else:
        props.append({"name": PROP + "no-license", "value": why})
    comp["properties"] = props
    return comp, stanzas or []


def os_release():
    values = {}
    try:
        with open("/etc/os-release") as f:
            for line in f:
                k, _, v = line.strip().partition("=")
                values[k] = v.strip('"')
    except OSError:
        pass
    return values


def purl(pkg, osr):
    """The package URL of an installed Debian package: pkg:deb/debian/NAME@VERSION?arch=...&distro=..."""
    q = lambda s: urllib.parse.quote(s, safe=".-_~")
    distro = "&distro=%s-%s" % (osr.get("ID", "debian"), osr["VERSION_ID"]) if "VERSION_ID" in osr else ""
    return "pkg:deb/%s/%s@%s?arch=%s%s" % (q(osr.get("ID", "debian")), q(pkg["name"]), q(pkg["version"]),
                                           q(pkg["arch"]), distro)


def package_fields(pkg, path, osr):
    """The fields a component from a Debian package carries (no licence: that is its members')."""
    fields = {"supplier": {"name": osr.get("NAME", "Debian")}}
    if osr.get("HOME_URL"):
        fields["supplier"]["url"] = [osr["HOME_URL"]]
    fields.update({"version": pkg["version"], "purl": purl(pkg, osr)})
    refs = [{"type": "distribution", "url": "https://packages.debian.org/%s/%s" % (
        osr.get("VERSION_CODENAME", "stable"), pkg["name"])}]
    if pkg["homepage"]:
        refs.append({"type": "website", "url": pkg["homepage"]})
    fields["externalReferences"] = refs
    fields["properties"] = [{"name": PROP + "debian-package", "value": pkg["name"]},
                            {"name": PROP + "path", "value": path},
                            {"name": PROP + "copyright-file", "value": pkg["copyright_file"]}]
    return fields


def cmake_value(tree, name):
    """A variable of the build tree: from its cache, else from CMake's compiler files."""
    with open(os.path.join(tree, "CMakeCache.txt")) as f:
        m = re.search(r"^%s(?::\w+)?=(.*)$" % re.escape(name), f.read(), re.M)
    if m and m.group(1):
        return m.group(1)
    for path in sorted(glob.glob(os.path.join(tree, "CMakeFiles", "*", "CMake*Compiler.cmake"))):
        with open(path) as f:
            m = re.search(r'^set\(%s "(.*)"\)$' % re.escape(name), f.read(), re.M)
        if m and m.group(1):
            return m.group(1)
    return None


def tools(tree):
    """(role, program path) of each tool that made the exe."""
    cxx = cmake_value(tree, "CMAKE_CXX_COMPILER")
    rc = cmake_value(tree, "CMAKE_RC_COMPILER")
    flags = cmake_value(tree, "CMAKE_EXE_LINKER_FLAGS") or ""
    lld = re.search(r"-fuse-ld=(\S+)", flags)
    out = [("C++ compiler", cxx)]
    # The linker the compiler driver runs: the one -fuse-ld names, where it finds it.
    prog = "ld." + lld.group(1) if lld else "ld"
    target = cmake_value(tree, "CMAKE_CXX_COMPILER_TARGET")
    r = subprocess.run([cxx] + (["--target=" + target] if target else []) + ["-print-prog-name=" + prog],
                       capture_output=True, text=True)
    out.append(("linker", r.stdout.strip()))
    out.append(("resource compiler", rc))
    dlltool = cmake_value(tree, "FLASH_DLLTOOL")
    if dlltool and os.path.isdir(os.path.join(tree, "delayload")):
        out.append(("import library tool (the delay-loaded DLLs' import libraries)", dlltool))
    found = []
    for role, prog in out:
        path = shutil.which(prog) if prog else None
        if not path:
            raise BomError("the %s of the build (%s) is not found" % (role, prog))
        found.append((role, path))
    return found


def version_value(tree, key):
    """A string of the exe's version data, from the resource script the build compiled into it
    (BUILD_DIR/generated/firmware.rc, written by cmake/firmware-rc.cmake)."""
    path = os.path.join(tree, "generated", "firmware.rc")
    try:
        with open(path, encoding="utf-8") as f:
            m = re.search(r'^\s*VALUE "%s", "([^"]*)"\s*$' % re.escape(key), f.read(), re.M)
    except OSError as e:
        raise BomError("no version data: %s" % e)
    if not m or not m.group(1):
        raise BomError("%s gives the version data no %s" % (path, key))
    return m.group(1)


def bom_time():
    """The bill's time: SOURCE_DATE_EPOCH (the commit's time, set by scripts/release), so that
    the same commit gives the same bytes."""
    value = os.environ.get("SOURCE_DATE_EPOCH", "")
    if not re.match(r"^\d+$", value):
        raise BomError("SOURCE_DATE_EPOCH is %s: give the time of the commit built, in seconds since "
                       "1970 (git log -1 --format=%%ct)" % (repr(value) if value else "not set"))
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(int(value)))


def make_bom(tree, exe, version, firmware_file, firmware_size, firmware_sha256, standin):
    """The bill of materials as bytes (UTF-8 JSON, LF line ends)."""
    tree = os.path.abspath(tree)
    exe_ref = "flash.exe"
    job_ref = "firmware-job"
    vendor = {"name": version_value(tree, "CompanyName")}
    timestamp = bom_time()
    job_hashes = file_hashes(firmware_file)
    if job_hashes[0]["content"] != firmware_sha256:
        raise BomError("%s is not the job the build embedded (its SHA-256 is another)" % firmware_file)
    components = [{
        "type": "firmware",
        "bom-ref": job_ref,
        "supplier": vendor,
        "name": os.path.basename(firmware_file),
        "description": ("The harmless stand-in job: the printer prints nothing and changes nothing."
                        if standin else "The printer firmware job the program sends, embedded in its resources."),
        "hashes": job_hashes,
        "properties": [{"name": PROP + "size-bytes", "value": str(firmware_size)},
                       {"name": PROP + "embedded-as", "value": "RCDATA resource of flash.exe"}],
    }]
    osr = os_release()
    for path, members in sorted(linked_files(tree).items()):
        if is_project(path, tree):
            continue
        pkg = package(dpkg_owner(path))
        ref = "file:" + path
        comp = {"type": "library", "bom-ref": ref, "name": os.path.basename(path)}
        comp.update(package_fields(pkg, path, osr))
        comp["hashes"] = file_hashes(path)
        # The licences are those of the linked members' sources; an object file given to the
        # link whole is its own member.
        stanzas = []
        if members:
            comp["components"] = []
            for m in members:
                sub, given = member_component(pkg, path, m, "%s(%s)" % (ref, m))
                comp["components"].append(sub)
                stanzas += [st for st in given if st not in stanzas]
        else:
            sub, stanzas = member_component(pkg, path, None, ref)
            comp["properties"] += sub["properties"]
        if stanzas:
            comp["licenses"] = licenses_field(sorted(stanzas, key=lambda st: st.line))
        # The order fields read in: identity, then the rest.
        order = ["type", "bom-ref", "supplier", "name", "version", "hashes", "licenses", "purl",
                 "externalReferences", "properties", "components"]
        components.append({k: comp[k] for k in order if k in comp})
    tool_components = []
    for role, path in tools(tree):
        pkg = package(dpkg_owner(path))
        comp = {"type": "application", "bom-ref": "tool:" + path, "name": os.path.basename(path)}
        comp.update(package_fields(pkg, path, osr))
        comp["description"] = role
        tool_components.append(comp)
    bom = {
        "bomFormat": "CycloneDX",
        "specVersion": "1.5",
        "serialNumber": None,
        "version": 1,
        "metadata": {
            "timestamp": timestamp,
            "lifecycles": [{"phase": "build"}],
            "tools": {"components": tool_components},
            "authors": [vendor],
            "component": {
                "type": "application",
                "bom-ref": exe_ref,
                "supplier": vendor,
                "name": "flash",
                "version": version,
                "description": "Tessaro Firmware Update %s (flash.exe, 32-bit Windows)%s" % (
                    version, ": STAND-IN BUILD - DO NOT PUBLISH" if standin else ""),
                "hashes": file_hashes(exe),
                "properties": [{"name": PROP + "file", "value": "flash.exe"}],
            },
            "supplier": vendor,
        },
        "components": components,
        "dependencies": [{"ref": exe_ref, "dependsOn": [c["bom-ref"] for c in components]}],
    }
    # The serial number is the content's own: the same bill, the same number.
    bom["serialNumber"] = "urn:uuid:" + str(uuid.UUID(hashlib.sha256(
        json.dumps(bom, sort_keys=True).encode()).hexdigest()[:32], version=5))
    return (json.dumps(bom, indent=2, ensure_ascii=False) + "\n").encode("utf-8")


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    tree = os.path.abspath(sys.argv[1])
    info = {}
    with open(os.path.join(tree, "release-info.txt")) as f:
        for line in f:
            k, _, v = line.rstrip("\n").partition("=")
            info[k] = v
    try:
        data = make_bom(tree, os.path.join(tree, "flash.exe"), info["version"], info["firmware_file"],
                        info["firmware_size"], info["firmware_sha256"], info.get("firmware_standin") == "yes")
    except BomError as e:
        sys.exit("scripts/sbom.py: %s" % e)
    if len(sys.argv) == 3:
        with open(sys.argv[2], "wb") as f:
            f.write(data)
    else:
        sys.stdout.buffer.write(data)


if __name__ == "__main__":
    main()
