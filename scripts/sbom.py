#!/usr/bin/env python3
"""The bill of materials of a built flash.exe, as CycloneDX 1.6 JSON, and the notices file that goes
with it (THIRD-PARTY-NOTICES.txt), both from the same data: the program (its supplier and maker,
the vendor of the build's settings, with its web address or e-mail, and its licence), the firmware
job it embeds (its licence, or why none is stated), every piece of code from outside the project
that the link put into it (each archive member with the source it was built from and that source's
licence), the code its compile took from header files outside the project, and the tools that
built it, this program among them.

Usage: scripts/sbom.py [--accept-unlicensed] BUILD_DIR [OUT.json [NOTICES.txt]]
       (scripts/release calls make_release_files)
       SOURCE_DATE_EPOCH must be set: the bill's time (scripts/release sets the commit's).

What was linked comes from the build's link map (BUILD_DIR/flash.map, lld's): every input it names.
lld's map names an archive member without its archive, so the build's link command is run once
more, into a scratch folder, with lld's --verbose, which says from which archive it loaded each
member; that link must give the same map byte for byte, or nothing is written. A file outside the
source and build trees is from outside the project: `dpkg -S` names its package, dpkg-query the
version. A file no package owns stops the bill: it would name something it cannot account for.
The headers are those the compiler's dependency files (beside each of the project's linked
objects) name, outside the source and build trees.

Licences are those of the linked members and of the headers, not of their packages: a package's
copyright file also covers files that are not in the exe. Each member is traced to the source
file it was built from (SOURCE_RULES says how, and why that holds), each header from where it is
installed to where it is in its source tree (HEADER_RULES), and that path is matched to the Files
paragraphs of /usr/share/doc/PACKAGE/copyright (Debian's machine-readable format, read and
matched with python3-debian; the last paragraph that matches a file applies to it). The License
field becomes an SPDX expression, built and checked with python3-license-expression; a licence
SPDX has no id for becomes a LicenseRef- with the copyright file's text. A member or header that
cannot be traced, or whose paragraph cannot be told with certainty, gets no licence and a property
that says why. A linked member without a licence stops the bill, unless it is accepted
(--accept-unlicensed), which the bill then records.

The same build gives the same bytes: the time is SOURCE_DATE_EPOCH's, the serial number is a
version-5 UUID of the content.
"""
import glob
import hashlib
import io
import json
import os
import platform
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import textwrap
import time
import urllib.parse
import uuid

try:
    import debian.copyright
    import license_expression
except ImportError:
    # Debian's python3-debian and python3-license-expression are installed for the system's
    # python3; another python3 earlier in PATH (pyenv's, say) does not see them.
    if os.path.exists("/usr/bin/python3") and sys.executable != "/usr/bin/python3":
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    sys.exit("scripts/sbom.py needs python3-debian and python3-license-expression: scripts/deps build installs them")

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.join(ROOT, "tools"))
from binread import ar, coff, dwarf, linkmap  # noqa: E402  (the project's readers of binary formats)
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
    try:
        m = linkmap.read(path)
    except OSError as e:
        raise BomError("cannot read the link map: %s" % e)
    if m.kind != "lld":
        raise BomError("%s is not lld's link map" % path)
    names = m.inputs()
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


def dpkg_owners(paths):
    """{path: the Debian package that installed the file}, for the paths dpkg knows, in one query."""
    owners = {}
    if not paths:
        return owners
    r = subprocess.run(["dpkg-query", "-S"] + sorted(set(paths)), capture_output=True, text=True)
    wanted = set(paths)
    for line in r.stdout.splitlines():
        pkgs, _, owned = line.partition(": ")
        if owned in wanted and "diversion" not in pkgs and owned not in owners:
            owners[owned] = pkgs.split(",")[0].strip().split(":")[0]
    return owners


def dpkg_owner(path):
    """The Debian package that installed the file (its path as given, else with links resolved)."""
    for p in dict.fromkeys([os.path.normpath(path), os.path.realpath(path)]):
        owner = dpkg_owners([p]).get(p)
        if owner:
            return owner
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
    why = None
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            copyright = parse_copyright(f.read(), path)
        if copyright is None:
            why = "%s is not in Debian's machine-readable format" % path
    except OSError as e:
        copyright, why = None, "no copyright file: %s" % e
    info = {"name": name, "version": version, "arch": arch, "homepage": homepage, "source": source or name,
            "copyright": copyright, "copyright_file": path, "copyright_why": why}
    _packages[name] = info
    return info


# --- Debian's machine-readable copyright files ----------------------------------------------------

def _name_key(name):
    return " ".join(name.split()).lower()


class Stanza:
    """A Files paragraph: its patterns, its License field's first line (Debian's short names), the
    line it starts at, the text its License field gives (its own, or a stand-alone License
    paragraph's), its Copyright field, and the stand-alone licence texts of its file by name."""
    def __init__(self, patterns, license, line, text, holders="", texts=None, paragraph=None):
        self.patterns, self.license, self.line, self.text = patterns, license, line, text
        self.holders = holders
        self.texts = texts or {}
        self.paragraph = paragraph      # python3-debian's, which matches file names

    def where(self, copyright, pattern):
        """Where the paragraph is, for a reader: the file, the pattern that applied, its line."""
        return "%s, Files: %s (the paragraph at line %d): %s" % (copyright.path, pattern, self.line, self.license)

    def text_of(self, name):
        """The text the copyright file gives one licence name of this paragraph's field: the
        paragraph's own where the field is that name alone, else the stand-alone License
        paragraph of that name."""
        if _name_key(name) == _name_key(self.license) and self.text:
            return self.text
        return self.texts.get(_name_key(name), "")


class Copyright:
    def __init__(self, path, stanzas, texts):
        self.path, self.stanzas, self.texts = path, stanzas, texts


def _paragraph_lines(text):
    """The line each paragraph of a deb822 file starts at, in order (comment lines and blank lines
    are no paragraph), as python3-debian reads them."""
    starts, inside = [], False
    for number, line in enumerate(text.split("\n"), 1):
        if not line.strip():
            inside = False
        elif line.startswith("#"):
            continue
        elif not inside:
            starts.append(number)
            inside = True
    return starts


def parse_copyright(text, path="copyright"):
    """A copyright file in Debian's machine-readable format (copyright-format 1.0), read with
    python3-debian, or None when it is in free text (GCC's runtime packages, for one)."""
    try:
        parsed = debian.copyright.Copyright(io.StringIO(text), strict=False)
    except debian.copyright.NotMachineReadableError:
        return None
    except (debian.copyright.Error, ValueError) as e:
        raise BomError("%s cannot be read as a machine-readable copyright file: %s" % (path, e))
    paragraphs = list(parsed.all_paragraphs())
    starts = _paragraph_lines(text)
    if len(starts) != len(paragraphs):
        raise BomError("%s: %d paragraphs read, %d found" % (path, len(paragraphs), len(starts)))
    texts = {}
    for p in parsed.all_license_paragraphs():
        if p.license.text:
            texts.setdefault(_name_key(p.license.synopsis), p.license.text)
    stanzas = []
    lines = text.split("\n")
    for p, line in zip(paragraphs, starts):
        if not isinstance(p, debian.copyright.FilesParagraph):
            continue
        own = []
        for ln in lines[line - 1:]:
            if not ln.strip():
                break
            own.append(ln)
        if not any(ln.lower().startswith("files:") for ln in own):
            raise BomError("%s: the paragraph at line %d is not the Files paragraph read there" % (path, line))
        if p.license is None:
            continue
        short = p.license.synopsis.strip()
        holders = "\n".join(ln.strip() for ln in (p.copyright or "").split("\n") if ln.strip())
        stanzas.append(Stanza(list(p.files), short, line, p.license.text or texts.get(_name_key(short), ""),
                              holders, texts, p))
    return Copyright(path, stanzas, texts)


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
    file's name. A named file is matched by python3-debian's paragraphs (the last paragraph that
    matches applies); a folder is judged here, which python3-debian does not do."""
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
        if st.paragraph is not None and st.paragraph.matches(source):
            for p in st.patterns:
                if debian.copyright.globs_to_re([p]).match(source):
                    return st, p, None
    return None, None, "no Files paragraph of %s covers %s" % (copyright.path, source)


def member_license(copyright, alternatives, why_unreadable=None):
    """The Files paragraphs that give a member (or a header) its licence. alternatives: the sets
    of source files it may have been built from (one set when that is known); every file of a set
    went into it. Returns (the distinct stanzas in file order, where each applied, None), or
    (None, None, why) when a file has no paragraph that certainly applies, the alternatives are
    given different licences, or a licence the paragraphs name has no text in the file."""
    if copyright is None:
        return None, None, why_unreadable or "the copyright file is not in Debian's machine-readable format"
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
    for st in merged:
        for key, name, text in licence_terms(st):
            if key.startswith("LicenseRef-") and not text:
                return None, None, "%s names %s (%s), and the file gives it no text (the paragraph at line %d)" % (
                    copyright.path, name, key, st.line)
    return sorted(merged, key=lambda st: st.line), wheres, None


# --- Licence names as SPDX ------------------------------------------------------------------------

# Debian's short licence names (DEP-5's list; "+" is "or any later version") and their SPDX
# identifiers or expressions. Any other name becomes a LicenseRef- name: a name that merely looks
# like an SPDX identifier may be another licence (Debian's "BSD-3-clause-MinGW-w64", say).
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
    # LLVM's own name for its licence (llvm-toolchain's copyright files).
    "apache-2-llvm-exceptions": "Apache-2.0 WITH LLVM-exception",
}

# The keywords of Debian's "NAME with KEYWORDS exception" and the SPDX exception each is. An
# exception not listed makes the whole term a LicenseRef- (SPDX 2 has no reference of one's own
# for an exception).
DEBIAN_EXCEPTIONS = {
    "gcc-runtime-library-exception-3.1": "GCC-exception-3.1", "gcc-runtime-library-3.1": "GCC-exception-3.1",
    "gcc-exception-3.1": "GCC-exception-3.1",
    "llvm": "LLVM-exception", "llvm-exception": "LLVM-exception",
    "linux-syscall-note": "Linux-syscall-note",
    "classpath": "Classpath-exception-2.0", "classpath-exception-2.0": "Classpath-exception-2.0",
    "font": "Font-exception-2.0", "libtool": "Libtool-exception", "bison": "Bison-exception-2.2",
}

LICENSE_REF = re.compile(r"^LicenseRef-[A-Za-z0-9.-]+$")
_licensing = None


def licensing():
    """python3-license-expression's SPDX licensing: its index of SPDX licence and exception ids."""
    global _licensing
    if _licensing is None:
        _licensing = license_expression.get_spdx_licensing()
    return _licensing


def check_expression(expression):
    """An SPDX licence expression checked against python3-license-expression's SPDX index: every id
    is an SPDX licence (an exception only after WITH), or a LicenseRef- name, which the index does
    not know. Returns the parsed expression; raises BomError."""
    lic = licensing()
    if not expression.strip():
        raise BomError("an empty licence expression")
    try:
        info = lic.validate(expression, strict=True)
        unknown = [s for s in info.invalid_symbols if not LICENSE_REF.match(s)]
        problems = [e for e in info.errors if not e.startswith("Unknown license key(s)")]
        parsed = None if unknown or problems else lic.parse(expression, validate=False)
    except Exception as e:      # the library fails on some broken expressions ("MIT OR") with other errors
        unknown, problems = [], ["%s: %s" % (type(e).__name__, e)]
    if unknown or problems:
        raise BomError("%r is no valid SPDX licence expression: %s" % (
            expression, "; ".join(problems) or "unknown ids " + ", ".join(unknown)))
    return parsed


def expression_refs(parsed):
    return sorted({s.key for s in licensing().license_symbols(parsed, unique=True, decompose=True)
                   if s.key.startswith("LicenseRef-")})


def _ref_name(name):
    """A LicenseRef- for a Debian licence name SPDX has no id for; "+" (or any later version) is
    kept as "-or-later"."""
    name = re.sub(r"\+(?=\s|$)", " or later", " ".join(name.split()))
    return "LicenseRef-" + re.sub(r"[^A-Za-z0-9.]+", "-", name).strip("-")


def spdx_term(name):
    """One of Debian's short names as SPDX: ("id", identifier or expression) or ("ref", LicenseRef-...)."""
    spdx = DEBIAN_SPDX.get(name.strip().lower())
    if spdx:
        return "id", spdx
    return "ref", _ref_name(name)


def _term(text):
    """One licence of a field ("NAME", "NAME with KEYWORDS exception") as SPDX: (kind, SPDX,
    the Debian name whose text it has)."""
    m = re.match(r"^(\S+)\s+with\s+(.+?)(?:\s+exception)?$", text, re.I)
    if m:
        kind, base = spdx_term(m.group(1))
        exception = DEBIAN_EXCEPTIONS.get(m.group(2).strip().lower())
        if kind == "id" and " " not in base and exception:
            return "with", "%s WITH %s" % (base, exception), text
        return "ref", _ref_name(text), text
    if " " in text:
        raise ValueError(text)
    kind, spdx = spdx_term(text)
    return ("with" if " " in spdx else kind), spdx, text


def _field_terms(field):
    """A License field's first line as (SPDX expression, [(kind, SPDX, Debian name)]). Debian
    writes "A and B", "A or B", "A or B, and C": "and" binds closer than "or", unless a comma
    comes before the word, which then joins everything before it."""
    text = " ".join(field.split())
    parts = re.split(r"\s*,\s*(and|or)\s+", text, flags=re.I)
    terms = []

    def group(g):
        alternatives = []
        for alt in re.split(r"\s+or\s+", g, flags=re.I):
            names = [_term(t) for t in re.split(r"\s+and\s+", alt, flags=re.I)]
            terms.extend(names)
            joined = " AND ".join("(%s)" % t[1] if " " in t[1] else t[1] for t in names)
            alternatives.append("(%s)" % joined if len(names) > 1 else joined)
        return " OR ".join(alternatives)
    expression = group(parts[0])
    for op, g in zip(parts[1::2], parts[2::2]):
        expression = "(%s) %s (%s)" % (expression, op.upper(), group(g))
    return expression, terms


def licence_terms(stanza):
    """The licences a paragraph's field names: (SPDX key, Debian name, its text from the file)."""
    _, terms = spdx_field(stanza)
    out = []
    for kind, spdx, name in terms:
        text = stanza.text_of(name)
        if not text and kind == "with":
            text = stanza.text_of(name.split()[0])
        out.append((spdx, name, text))
    return out


def spdx_field(stanza):
    """A paragraph's License field as (SPDX expression, [(kind, SPDX, Debian name)]); a field that
    cannot be read as Debian's grammar is one LicenseRef-."""
    try:
        expression, terms = _field_terms(stanza.license)
    except ValueError:
        terms = [("ref", _ref_name(stanza.license), stanza.license)]
        expression = terms[0][1]
    return licensing().parse(expression, validate=False).render(), terms


def spdx_license(stanza):
    """A License field as SPDX: (the (kind, identifier) terms, all of which apply, or None when
    the field offers a choice or an exception) and the SPDX expression for the whole field,
    checked against python3-license-expression's SPDX index."""
    expression, terms = spdx_field(stanza)
    check_expression(expression)
    parsed = licensing().parse(expression, validate=False)
    lic = licensing()
    plain = isinstance(parsed, lic.LicenseSymbol) and not isinstance(parsed, license_expression.LicenseWithExceptionSymbol) \
        or isinstance(parsed, lic.AND) and all(type(a) is license_expression.LicenseSymbol for a in parsed.args)
    if not plain:
        return None, expression
    return [(kind, spdx) for kind, spdx, _ in terms], expression


def licenses_field(stanzas):
    """The CycloneDX licenses of code these paragraphs cover: each licence once, as an SPDX id or
    a LicenseRef- name with its text from the copyright file; one SPDX expression instead where a
    paragraph offers a choice or an exception (CycloneDX gives an expression no text)."""
    fields = [spdx_license(st) for st in stanzas]
    if any(terms is None for terms, _ in fields):
        parts = sorted({e if " " not in e else "(%s)" % e for _, e in fields})
        expression = licensing().parse(" AND ".join(parts), validate=False).render()
        return [{"expression": expression}]
    entries = {}
    for st, (terms, _) in zip(stanzas, fields):
        texts = {key: text for key, _, text in licence_terms(st)}
        for kind, ident in terms:
            lic = entries.setdefault(ident, {"id": ident} if kind == "id" else {"name": ident})
            if kind == "ref" and texts.get(ident) and "text" not in lic:
                lic["text"] = {"contentType": "text/plain", "content": texts[ident]}
    return [{"license": entries[k]} for k in sorted(entries)]


# --- From a linked member to the source it was built from -----------------------------------------

def archive_members(path, name):
    """The contents of every member of an ar archive with that name (GNU and BSD long names)."""
    try:
        return ar.member_data(path, name)
    except ar.NotAnArchive:
        raise BomError("%s is not an ar archive" % path)


def dwarf_sources(data):
    """The names of the compile units in a member's DWARF, or []."""
    try:
        return dwarf.unit_names(data)
    except dwarf.DwarfError as e:
        raise BomError("cannot read the debug information: %s" % e)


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
    sections = obj.section_names()
    if not sections or not set(sections) <= IMPORT_SECTIONS or \
            not any(n.startswith(".idata$") for n in sections):
        return None
    libs = set()
    for sym, _ in obj.external_symbols():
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
    obj = coff.read(data)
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


# Notes that a source file gives about where it comes from, which a notice of it should carry. The
# copyright file does not hold them; they were read from the source files of the version named.
SOURCE_NOTES = {
    ("mingw-w64", "mingw-w64-crt/misc/delayimp.c"): (
        "mingw-w64 10.0.0",
        "This file has no copyright assigned and is placed in the Public Domain. This file is part "
        "of the w64 mingw-runtime package. No warranty is given; refer to the file DISCLAIMER.PD "
        "within this package. This file is derived from Microsoft implementation file "
        "delayhlp.cpp, which is free for users to modify and derive."),
}


def traced_license(pkg, alternatives, how, props):
    """The licence of code traced to its source files (alternatives, found by how): (the
    paragraphs that license it or None, where they are, why there is none). Adds to props where
    the code was built from and how that was told."""
    if alternatives is None:
        return None, None, how
    props.append({"name": PROP + "built-from", "value": " | ".join(" + ".join(a) for a in alternatives)})
    props.append({"name": PROP + "built-from-evidence", "value": how})
    return member_license(pkg["copyright"], alternatives, pkg["copyright_why"])


def source_notes(pkg, alternatives):
    """The SOURCE_NOTES of the source files a piece may have been built from, as text."""
    out = []
    for alt in alternatives or []:
        for source in alt:
            note = SOURCE_NOTES.get((pkg["source"], source))
            if note and not any(source in n for n in out):
                out.append('%s says of itself (read from %s\'s source): "%s"' % (source, note[0], note[1]))
    return out


def member_component(pkg, path, member, bom_ref):
    """A linked archive member (member None: the linked object file itself) as a component: the
    source it was built from and the licence the copyright file gives that source, or no licence
    and why. Returns (component, the paragraphs whose licences it carries, notice entry)."""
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
    props, stanzas, alternatives = [], None, None
    if len(set(bodies)) > 1:
        why = "%s holds %d different members named %s" % (path, len(set(bodies)), member)
    else:
        alternatives, how = member_sources(pkg["source"], member or os.path.basename(path), bodies[0])
        stanzas, wheres, why = traced_license(pkg, alternatives, how, props)
    if stanzas:
        comp["licenses"] = licenses_field(stanzas)
        props.append({"name": PROP + "license-from", "value": "; ".join(wheres)})
    else:
        props.append({"name": PROP + "no-license", "value": why})
    comp["properties"] = props
    entry = {"name": comp["name"], "stanzas": stanzas or [], "why": None if stanzas else why,
             "notes": source_notes(pkg, alternatives)}
    return comp, stanzas or [], entry


# --- Code compiled in from header files -------------------------------------------------------------

def depfile_paths(path):
    """The files a Makefile-style dependency file (the compiler's -MD output) names as read."""
    with open(path) as f:
        text = f.read().replace("\\\n", " ")
    _, sep, deps = text.partition(": ")
    if not sep:
        raise BomError("%s is no dependency file" % path)
    return [re.sub(r"\\(.)", r"\1", t) for t in re.findall(r"(?:\\.|[^\s\\])+", deps)]


def project_dependency_files(tree, files):
    """The dependency files of the project's own objects that the link took in: beside each
    object (CMake gives the link the objects of flash.dir in objects.a)."""
    out = []
    for path, members in sorted(files.items()):
        if not is_project(path, tree):
            continue
        objects = [os.path.join(os.path.dirname(path), m) for m in members] if members else [path]
        for obj in objects:
            if obj.endswith(".res"):
                continue        # resources: data, no code
            dep = obj + ".d"
            if not os.path.isfile(dep):
                raise BomError("no dependency file %s beside the linked object: which headers its code "
                               "came from cannot be told" % dep)
            out.append(dep)
    if not out:
        raise BomError("no object of the project's own in the link")
    return out


# How the headers a Debian source package installs map to the files of its source tree, the paths
# its copyright file's Files patterns name. Each returns the sets of files an installed header may
# be (several where the install puts files of more than one folder in one place), or None.
def _mingw_w64_header(path):
    # mingw-w64-headers/Makefile.am installs include/*.h and crt/*.h side by side into the
    # include folder (which Debian's mingw-w64-common puts in /usr/share/mingw-w64/include),
    # crt/sys, crt/sec_api (with sys/) and include/psdk_inc, GL, KHR, gdiplus and wrl (with
    # wrappers/) into folders of those names, ddk/include/ddk into ddk, crt/sdks/_mingw_ddk.h.in
    # as sdks/_mingw_ddk.h; configure makes crt/_mingw.h from crt/_mingw.h.in, and widl makes a
    # header from the .idl of its name (which the tree also holds made).
    root = "/usr/share/mingw-w64/include/"
    if not path.startswith(root):
        return None
    rel = path[len(root):]
    head, _, rest = rel.partition("/")
    if not rest:
        folders, name = ["mingw-w64-headers/include", "mingw-w64-headers/crt"], rel
    elif head in ("sys", "sec_api", "sdks"):
        folders, name = ["mingw-w64-headers/crt/" + head], rest
    elif head in ("psdk_inc", "GL", "KHR", "gdiplus", "wrl"):
        folders, name = ["mingw-w64-headers/include/" + head], rest
    elif head == "ddk":
        folders, name = ["mingw-w64-headers/ddk/include/ddk"], rest
    else:
        return None
    alternatives = []
    for folder in folders:
        for candidate in (name, name + ".in") + ((name[:-2] + ".idl",) if name.endswith(".h") else ()):
            alternatives.append(["%s/%s" % (folder, candidate)])
    return alternatives, "mingw-w64-headers/Makefile.am installs it as include/%s" % rel


def _clang_header(path):
    # clang installs its own headers, clang/lib/Headers in llvm-project, as
    # lib/clang/VERSION/include (Debian: /usr/lib/llvm-N/lib/clang/N/include).
    m = re.match(r"^/usr/lib/llvm-\d+/lib/clang/[\d.]+/include/(.+)$", path)
    if not m:
        return None
    return [["clang/lib/Headers/" + m.group(1)]], "clang installs clang/lib/Headers/%s as %s" % (m.group(1), path)


HEADER_RULES = [(re.compile(r"^mingw-w64$"), _mingw_w64_header),
                (re.compile(r"^llvm-toolchain-\d+$"), _clang_header)]


def header_sources(source_package, path):
    for pattern, rule in HEADER_RULES:
        if pattern.match(source_package):
            found = rule(path)
            if found is None:
                return None, "%s is not where Debian source package %s installs the headers its rule knows" % (
                    path, source_package)
            return found
    return None, "no rule maps the installed headers of Debian source package %s to its source files" % source_package


def header_components(tree, files, osr):
    """The code the compile took from header files outside the project, as one component per
    Debian package, a file component per header, each with the licence its paragraph gives, or
    none and why. Returns (components, notice pieces)."""
    headers = {}
    for dep in project_dependency_files(tree, files):
        for included in depfile_paths(dep):
            if is_project(included, tree):
                continue
            headers.setdefault(os.path.realpath(included), set()).add(os.path.normpath(included))
    by_package = {}
    owners = dpkg_owners(list(headers))
    for real in sorted(headers):
        by_package.setdefault(owners.get(real) or dpkg_owner(real), []).append(real)
    comps, pieces = [], []
    for name in sorted(by_package):
        pkg = package(name)
        ref = "headers:" + name
        comp = {"type": "library", "bom-ref": ref, "name": name}
        comp.update(package_fields(pkg, None, osr))
        comp["description"] = "code compiled into flash.exe from this package's header files"
        stanzas, subs, entries = [], [], []
        for real in by_package[name]:
            sub = {"type": "file", "bom-ref": "header:" + real, "name": real, "hashes": file_hashes(real)}
            props = [{"name": PROP + "path", "value": real}]
            for as_included in sorted(headers[real] - {real}):
                props.append({"name": PROP + "included-as", "value": as_included})
            given, alternatives = None, None
            if pkg["copyright"] is None:
                why = pkg["copyright_why"]
            else:
                alternatives, how = header_sources(pkg["source"], real)
                given, wheres, why = traced_license(pkg, alternatives, how, props)
            if given:
                sub["licenses"] = licenses_field(given)
                props.append({"name": PROP + "license-from", "value": "; ".join(wheres)})
                stanzas += [st for st in given if st not in stanzas]
            else:
                props.append({"name": PROP + "no-license", "value": why})
            sub["properties"] = props
            subs.append(sub)
            entries.append({"name": real, "stanzas": given or [], "why": None if given else why,
                            "notes": source_notes(pkg, alternatives)})
        if stanzas:
            comp["licenses"] = licenses_field(sorted(stanzas, key=lambda st: st.line))
        comp["components"] = subs
        order = ["type", "bom-ref", "supplier", "name", "version", "description", "licenses", "purl",
                 "externalReferences", "properties", "components"]
        comps.append({k: comp[k] for k in order if k in comp})
        pieces.append({"title": "headers of %s" % name, "package": pkg, "entries": entries})
    return comps, pieces


def purl(pkg, osr):
    """The package URL of an installed Debian package: pkg:deb/debian/NAME@VERSION?arch=...&distro=..."""
    q = lambda s: urllib.parse.quote(s, safe=".-_~")
    distro = "&distro=%s-%s" % (osr.get("ID", "debian"), osr["VERSION_ID"]) if "VERSION_ID" in osr else ""
    return "pkg:deb/%s/%s@%s?arch=%s%s" % (q(osr.get("ID", "debian")), q(pkg["name"]), q(pkg["version"]),
                                           q(pkg["arch"]), distro)


def os_release():
    """/etc/os-release (or /usr/lib/os-release), as the standard library reads it; {} when there is none."""
    try:
        return platform.freedesktop_os_release()
    except OSError:
        return {}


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
    fields["properties"] = [{"name": PROP + "debian-package", "value": pkg["name"]}]
    if path:
        fields["properties"].append({"name": PROP + "path", "value": path})
    fields["properties"].append({"name": PROP + "copyright-file", "value": pkg["copyright_file"]})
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


def generator():
    """This program as the tool that made the bill: scripts/sbom.py at the commit checked out
    (marked when the file differs from it)."""
    def git(*args):
        return subprocess.run(["git", "-C", ROOT] + list(args), capture_output=True, text=True)
    r = git("rev-parse", "HEAD")
    comp = {"type": "application", "bom-ref": "tool:scripts/sbom.py", "name": "scripts/sbom.py",
            "description": "the generator of this bill of materials, this project's own"}
    if r.returncode != 0:
        comp["version"] = "unknown"
        comp["properties"] = [{"name": PROP + "no-commit", "value": "not run from a git checkout: "
                               + (r.stderr.strip() or "git rev-parse HEAD failed")}]
        return comp
    commit = r.stdout.strip()
    changed = git("status", "--porcelain", "--", "scripts/sbom.py").stdout.strip()
    comp["version"] = commit + ("+modified" if changed else "")
    comp["properties"] = [{"name": PROP + "commit", "value": commit}]
    if changed:
        comp["properties"].append({"name": PROP + "modified", "value": "scripts/sbom.py differs from that commit"})
    return comp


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


# --- The vendor's settings -----------------------------------------------------------------------

VENDOR_KEYS = ("company", "contact", "license", "license_file", "firmware_license", "firmware_license_file",
               "placeholders")
EMAIL = re.compile(r"^[^@\s<>\"]+@[^@\s<>\"]+\.[A-Za-z0-9-]+$")
URL = re.compile(r"^https?://[^\s/?#\"<>]+[^\s\"<>]*$")
PLACEHOLDER_LICENSE_TEXT = (
    "PLACEHOLDER: no licence was given for flash.exe (FLASH_LICENSE, scripts/release --license). "
    "A build without the vendor's settings carries this in their place; it is not to be published.")


def read_vendor(tree):
    """The vendor's settings as the build tree has them (BUILD_DIR/vendor.txt, written by
    src/CMakeLists.txt): company, contact, licence of the exe and of the firmware job, and which of
    them are placeholders."""
    path = os.path.join(tree, "vendor.txt")
    try:
        with open(path, encoding="utf-8") as f:
            values = dict(line.rstrip("\n").partition("=")[::2] for line in f if "=" in line)
    except OSError as e:
        raise BomError("no vendor settings: %s (configure the build tree again)" % e)
    missing = [k for k in VENDOR_KEYS if k not in values]
    if missing:
        raise BomError("%s lacks %s: configure the build tree again" % (path, ", ".join(missing)))
    values["placeholders"] = values["placeholders"].split()
    return values


def check_contact(contact, what="FLASH_CONTACT"):
    """The CycloneDX fields of a vendor's contact: an http(s) address or an e-mail address."""
    if URL.match(contact):
        return {"url": [contact]}
    if EMAIL.match(contact):
        return {"contact": [{"email": contact}]}
    raise BomError("%s is %r: neither a web address (https://...) nor an e-mail address" % (what, contact))


def given_licence(expression, text_file, what):
    """A licence the vendor gives (an SPDX expression; a LicenseRef- in it needs its text, from
    text_file) as (CycloneDX licenses, {LicenseRef-: text})."""
    parsed = check_expression(expression)
    refs = expression_refs(parsed)
    texts = {}
    if text_file:
        if len(refs) != 1:
            raise BomError("%s (%s) names %d LicenseRef- licences: its text file (%s_FILE) goes with exactly one"
                           % (what, expression, len(refs), what))
        try:
            with open(text_file, encoding="utf-8") as f:
                texts[refs[0]] = f.read().strip("\n")
        except (OSError, UnicodeDecodeError) as e:
            raise BomError("the text of %s (%s_FILE): %s" % (refs[0], what, e))
        if not texts[refs[0]].strip():
            raise BomError("the text of %s (%s_FILE, %s) is empty" % (refs[0], what, text_file))
    elif refs:
        raise BomError("%s (%s) names %s, whose text is nowhere: give it in a file (%s_FILE)"
                       % (what, expression, ", ".join(refs), what))
    if type(parsed) is license_expression.LicenseSymbol:
        key = parsed.key
        if key in texts:
            return [{"license": {"name": key, "text": {"contentType": "text/plain", "content": texts[key]}}}], texts
        return [{"license": {"id": key}}], texts
    return [{"expression": parsed.render()}], texts


def vendor_settings(tree):
    """The vendor's settings checked: (vendor dict, organisational entity, exe licences, exe
    LicenseRef- texts, firmware licences or None, firmware LicenseRef- texts)."""
    vendor = read_vendor(tree)
    entity = {"name": vendor["company"]}
    entity.update(check_contact(vendor["contact"]))
    if "FLASH_LICENSE" in vendor["placeholders"]:
        key = vendor["license"]
        exe_texts = {key: PLACEHOLDER_LICENSE_TEXT}
        exe_licences = [{"license": {"name": key, "text": {"contentType": "text/plain",
                                                            "content": PLACEHOLDER_LICENSE_TEXT}}}]
    else:
        exe_licences, exe_texts = given_licence(vendor["license"], vendor["license_file"], "FLASH_LICENSE")
    fw_licences, fw_texts = None, {}
    if vendor["firmware_license"]:
        fw_licences, fw_texts = given_licence(vendor["firmware_license"], vendor["firmware_license_file"],
                                              "FIRMWARE_LICENSE")
    return vendor, entity, exe_licences, exe_texts, fw_licences, fw_texts


# --- The notices file ------------------------------------------------------------------------------

COMMON_LICENSES = re.compile(r"/usr/share/common-licenses/([A-Za-z0-9.+_-]+)")


def _wrap(text, indent):
    return textwrap.wrap(text, 100, initial_indent=indent, subsequent_indent=indent,
                         break_long_words=False, break_on_hyphens=False) or [indent.rstrip()]


def licence_texts(stanzas, copyright_path):
    """{SPDX key: text} of the licences these paragraphs name, with the text of a file in
    /usr/share/common-licenses that a text refers to."""
    out = {}
    for st in stanzas:
        for key, name, text in licence_terms(st):
            full = text
            for common in sorted(set(COMMON_LICENSES.findall(text or ""))):
                path = "/usr/share/common-licenses/" + common
                if os.path.isfile(path):
                    with open(path, encoding="utf-8", errors="replace") as f:
                        full += "\n\n--- %s, to which the text above refers ---\n\n%s" % (path, f.read().strip("\n"))
            out[key] = (full, name, copyright_path)
    return out


def notices_text(version, vendor, exe_licences, exe_texts, fw_licences, fw_texts, standin, pieces, bill_name):
    """THIRD-PARTY-NOTICES.txt: for each piece of code from outside the project in flash.exe, its
    component and members, the copyright lines of the paragraph that licenses them and the
    licence's name; then each licence's text once. CRLF line ends, for Notepad."""
    def licence_names(field):
        return " AND ".join(e["expression"] if "expression" in e else e["license"].get("id") or e["license"]["name"]
                            for e in field)
    lines = ["Third-party notices: Tessaro Firmware Update %s (flash.exe)" % version, ""]
    if standin:
        lines += ["STAND-IN BUILD - DO NOT PUBLISH.", ""]
    lines += _wrap("flash.exe is published by %s (%s) under %s." % (
        vendor["company"], vendor["contact"], licence_names(exe_licences)), "")
    if vendor["placeholders"]:
        lines += _wrap("PLACEHOLDERS: %s %s not set for this build; the values above stand in for them, "
                       "and it is not to be published." % (
                           ", ".join(vendor["placeholders"]), "is" if len(vendor["placeholders"]) == 1 else "are"), "")
    if fw_licences:
        lines += _wrap("The firmware job it carries is given under %s." % licence_names(fw_licences), "")
    else:
        lines += _wrap("No licence was given for the firmware job it carries.", "")
    lines += [""]
    lines += _wrap("Code from outside this program went into flash.exe: members of libraries that the link "
                   "took in, and code the compiler took from header files. Each piece is listed below with "
                   "the copyright lines of the paragraph of its Debian package's copyright file that "
                   "licenses it, and that licence's name; the full text of each licence follows once, at "
                   "the end. %s, the bill of materials, lists the same piece by piece." % bill_name, "")
    texts = {}
    for key, text in sorted(exe_texts.items()) + sorted(fw_texts.items()):
        texts.setdefault(key, []).append((text, "the vendor's"))
    sections = [("1. Linked into flash.exe", [p for p in pieces if p["kind"] == "linked"]),
                ("2. Compiled into flash.exe from header files", [p for p in pieces if p["kind"] == "headers"])]
    for title, group in sections:
        lines += ["", "", title, "=" * len(title)]
        for piece in group:
            pkg = piece["package"]
            lines += [""] + _wrap(piece["title"], "")
            lines += _wrap("Debian package %s %s (source package %s); its copyright file: %s" % (
                pkg["name"], pkg["version"], pkg["source"], pkg["copyright_file"]), "  ")
            groups = {}
            for entry in piece["entries"]:
                key = tuple(id(st) for st in entry["stanzas"]) if entry["stanzas"] else ("why", entry["why"])
                groups.setdefault(key, []).append(entry)
            for key, entries in groups.items():
                names = [e["name"] for e in entries]
                lines += [""] + _wrap(("%s: " % ("Member" if len(names) == 1 else "Members")
                                       if piece["kind"] == "linked" else
                                       ("Header: " if len(names) == 1 else "Headers: ")) + ", ".join(names), "  ")
                if key[0] == "why":
                    lines += _wrap("No licence can be stated: %s" % entries[0]["why"], "    ")
                else:
                    stanzas = entries[0]["stanzas"]
                    for st in stanzas:
                        lines += ["    Copyright:"] + ["      " + h for h in (st.holders or "(none given)").split("\n")]
                    lines += _wrap("Licence: %s" % licence_names(licenses_field(stanzas)), "    ")
                    for k, (text, name, where) in licence_texts(stanzas, pkg["copyright_file"]).items():
                        texts.setdefault(k, [])
                        if text and all(t != text for t, _ in texts[k]):
                            texts[k].append((text, "%s, License: %s" % (where, name)))
                for e in entries:
                    for note in e["notes"]:
                        lines += _wrap("Note: " + note, "    ")
    title = "3. Licence texts"
    lines += ["", "", title, "=" * len(title)]
    for key in sorted(texts):
        for text, where in texts[key]:
            lines += ["", "-" * 100, key + ("" if where == "the vendor's" else "   (the text %s gives)" % where),
                      "-" * 100, ""]
            lines += text.split("\n")
        if not texts[key]:
            lines += ["", "-" * 100, key, "-" * 100, "",
                      "The copyright file gives no text; the licence is the one SPDX names %s: "
                      "https://spdx.org/licenses/%s.html" % (key, key.split(" WITH ")[0])]
    body = "\r\n".join(ln.rstrip() for ln in lines) + "\r\n"
    data = body.encode("utf-8")
    # A UTF-8 mark where the text is not plain ASCII, so that any Notepad reads it as UTF-8.
    return data if data.isascii() else b"\xef\xbb\xbf" + data


# --- The bill ---------------------------------------------------------------------------------------

NOTICES_NAME = "THIRD-PARTY-NOTICES.txt"


def refs_of(components):
    for c in components:
        yield c["bom-ref"]
        for r in refs_of(c.get("components", [])):
            yield r


def make_release_files(tree, exe, version, firmware_file, firmware_size, firmware_sha256, standin,
                       accept_unlicensed=False, notices_name=NOTICES_NAME):
    """The bill of materials (UTF-8 JSON, LF line ends) and the notices file (CRLF), as bytes,
    from the same data. A linked member whose licence cannot be stated stops both, unless
    accept_unlicensed, which the bill then records."""
    tree = os.path.abspath(tree)
    exe_ref = "flash.exe"
    job_ref = "firmware-job"
    vendor, entity, exe_licences, exe_texts, fw_licences, fw_texts = vendor_settings(tree)
    company = version_value(tree, "CompanyName")
    if company != vendor["company"]:
        raise BomError("the exe's version data names %r as its vendor, the build's settings %r: build the tree "
                       "again" % (company, vendor["company"]))
    timestamp = bom_time()
    job_hashes = file_hashes(firmware_file)
    if job_hashes[0]["content"] != firmware_sha256:
        raise BomError("%s is not the job the build embedded (its SHA-256 is another)" % firmware_file)
    firmware = {
        "type": "firmware",
        "bom-ref": job_ref,
        "supplier": entity,
        "name": os.path.basename(firmware_file),
        "description": ("The harmless stand-in job: the printer prints nothing and changes nothing."
                        if standin else "The printer firmware job the program sends, embedded in its resources."),
        "hashes": job_hashes,
    }
    props = [{"name": PROP + "size-bytes", "value": str(firmware_size)},
             {"name": PROP + "embedded-as", "value": "RCDATA resource of flash.exe"}]
    if fw_licences:
        firmware["licenses"] = fw_licences
    else:
        props.append({"name": PROP + "no-license", "value": (
            "no licence was given for it: the stand-in job is made by this project's build "
            "(cmake/make-firmware.cmake) for test releases, which are not published" if standin else
            "no licence was given for it: whoever embeds the job states its licence "
            "(scripts/release --firmware-license, FIRMWARE_LICENSE), and none was given for this release")})
    firmware["properties"] = props
    components = [firmware]
    osr = os_release()
    files = linked_files(tree)
    pieces, unlicensed = [], []
    for path, members in sorted(files.items()):
        if is_project(path, tree):
            continue
        pkg = package(dpkg_owner(path))
        ref = "file:" + path
        comp = {"type": "library", "bom-ref": ref, "name": os.path.basename(path)}
        comp.update(package_fields(pkg, path, osr))
        comp["hashes"] = file_hashes(path)
        # The licences are those of the linked members' sources; an object file given to the
        # link whole is its own member.
        stanzas, entries = [], []
        if members:
            comp["components"] = []
            for m in members:
                sub, given, entry = member_component(pkg, path, m, "%s(%s)" % (ref, m))
                comp["components"].append(sub)
                stanzas += [st for st in given if st not in stanzas]
                entries.append(entry)
                if entry["why"]:
                    unlicensed.append("%s(%s): %s" % (path, m, entry["why"]))
        else:
            sub, stanzas, entry = member_component(pkg, path, None, ref)
            comp["properties"] += sub["properties"]
            entries.append(entry)
            if entry["why"]:
                unlicensed.append("%s: %s" % (path, entry["why"]))
        if stanzas:
            comp["licenses"] = licenses_field(sorted(stanzas, key=lambda st: st.line))
        # The order fields read in: identity, then the rest.
        order = ["type", "bom-ref", "supplier", "name", "version", "hashes", "licenses", "purl",
                 "externalReferences", "properties", "components"]
        components.append({k: comp[k] for k in order if k in comp})
        pieces.append({"kind": "linked", "title": path, "package": pkg, "entries": entries})
    if unlicensed and not accept_unlicensed:
        raise BomError("flash.exe would hold code whose licence cannot be stated:\n  %s\n"
                       "  Accept it with --accept-unlicensed (the bill then records it), or leave it out of the link."
                       % "\n  ".join(unlicensed))
    header_comps, header_pieces = header_components(tree, files, osr)
    components += header_comps
    pieces += [dict(p, kind="headers") for p in header_pieces]

    notices = notices_text(version, vendor, exe_licences, exe_texts, fw_licences, fw_texts, standin, pieces,
                           "flash.cdx.json")
    tool_components = [generator()]
    for role, path in tools(tree):
        pkg = package(dpkg_owner(path))
        comp = {"type": "application", "bom-ref": "tool:" + path, "name": os.path.basename(path)}
        comp.update(package_fields(pkg, path, osr))
        comp["description"] = role
        tool_components.append(comp)
    main = {
        "type": "application",
        "bom-ref": exe_ref,
        "supplier": entity,
        "manufacturer": entity,
        "name": "flash",
        "version": version,
        "description": "Tessaro Firmware Update %s (flash.exe, 32-bit Windows)%s" % (
            version, ": STAND-IN BUILD - DO NOT PUBLISH" if standin else ""),
        "hashes": file_hashes(exe),
        "licenses": exe_licences,
        "externalReferences": [{
            "type": "license", "url": notices_name,
            "comment": "the copyright notices and licence texts of the code from outside the project in "
                       "flash.exe, beside it in the release",
            "hashes": [{"alg": "SHA-256", "content": hashlib.sha256(notices).hexdigest()}]}],
        "properties": [{"name": PROP + "file", "value": "flash.exe"},
                       {"name": PROP + "notices-file", "value": notices_name}],
    }
    metadata_props = []
    if vendor["placeholders"]:
        metadata_props.append({"name": PROP + "placeholders", "value": (
            "%s not set: the supplier, its contact and the exe's licence hold values marked as placeholders; "
            "not to be published" % ", ".join(vendor["placeholders"]))})
    if unlicensed:
        metadata_props.append({"name": PROP + "accepted-without-license", "value": (
            "published with linked code whose licence cannot be stated, accepted by the vendor "
            "(--accept-unlicensed): " + "; ".join(unlicensed))})
    top = [c["bom-ref"] for c in components]
    every = [exe_ref] + list(refs_of(components)) + list(refs_of(tool_components))
    dependencies = [{"ref": exe_ref, "dependsOn": top}] + [{"ref": r, "dependsOn": []} for r in every[1:]]
    bom = {
        "bomFormat": "CycloneDX",
        "specVersion": "1.6",
        "serialNumber": None,
        "version": 1,
        "metadata": {
            "timestamp": timestamp,
            "lifecycles": [{"phase": "build"}],
            "tools": {"components": tool_components},
            "manufacturer": entity,
            "authors": [dict({"name": entity["name"]}, **(entity["contact"][0] if "contact" in entity else {}))],
            "component": main,
            "supplier": entity,
        },
        "components": components,
        "dependencies": dependencies,
        "compositions": [
            # Everything the link put into the exe and every header its compile read is listed.
            {"aggregate": "complete", "assemblies": [exe_ref] + [c["bom-ref"] for c in components[1:]],
             "dependencies": [exe_ref]},
            # The firmware job is the vendor's: what it is made of, this bill cannot tell.
            {"aggregate": "unknown", "assemblies": [job_ref]},
        ],
    }
    if metadata_props:
        bom["metadata"]["properties"] = metadata_props
    # The serial number: a version-5 UUID of the content, so that the same bill has the same number.
    bom["serialNumber"] = uuid.uuid5(uuid.NAMESPACE_URL, "flash.cdx.json:" + json.dumps(bom, sort_keys=True)).urn
    return (json.dumps(bom, indent=2, ensure_ascii=False) + "\n").encode("utf-8"), notices


def make_bom(tree, exe, version, firmware_file, firmware_size, firmware_sha256, standin, accept_unlicensed=False):
    """The bill of materials as bytes (UTF-8 JSON, LF line ends)."""
    return make_release_files(tree, exe, version, firmware_file, firmware_size, firmware_sha256, standin,
                              accept_unlicensed)[0]


def main():
    args = [a for a in sys.argv[1:] if a != "--accept-unlicensed"]
    if len(args) not in (1, 2, 3):
        sys.exit(__doc__)
    tree = os.path.abspath(args[0])
    info = {}
    with open(os.path.join(tree, "release-info.txt")) as f:
        for line in f:
            k, _, v = line.rstrip("\n").partition("=")
            info[k] = v
    try:
        bom, notices = make_release_files(tree, os.path.join(tree, "flash.exe"), info["version"],
                                          info["firmware_file"], info["firmware_size"], info["firmware_sha256"],
                                          info.get("firmware_standin") == "yes",
                                          "--accept-unlicensed" in sys.argv[1:])
    except BomError as e:
        sys.exit("scripts/sbom.py: %s" % e)
    if len(args) >= 2:
        with open(args[1], "wb") as f:
            f.write(bom)
    else:
        sys.stdout.buffer.write(bom)
    if len(args) == 3:
        with open(args[2], "wb") as f:
            f.write(notices)


if __name__ == "__main__":
    main()
