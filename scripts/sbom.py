#!/usr/bin/env python3
"""The bill of materials of a built flash.exe, as CycloneDX 1.5 JSON: the program, the firmware job
it embeds, every piece of code from outside the project that the link put into it (each with its
Debian package, version and, where the package states it, licence), and the tools that built it.

Usage: scripts/sbom.py BUILD_DIR [OUT.json]     (scripts/release calls make_bom)

What was linked comes from the build's link map (BUILD_DIR/flash.map, lld's): every input it names.
lld's map names an archive member without its archive, so the build's link command is run once
more, into a scratch folder, with lld's --verbose, which says from which archive it loaded each
member; that link must give the same map byte for byte, or nothing is written. A file outside the
source and build trees is from outside the project: `dpkg -S` names its package, dpkg-query the
version, and /usr/share/doc/PACKAGE/copyright, where it is in Debian's machine-readable format, the
licences. A file no package owns stops the bill: it would name something it cannot account for.

The same build gives the same bytes: no time, a serial number made from the content.
"""
import glob
import hashlib
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import urllib.parse
import uuid

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
MAP_HEADER = ["Address", "Size", "Align", "Out", "In", "Symbol"]
PROP = "flash:"     # this project's property names


class BomError(Exception):
    pass


def sha256_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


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
    """Version, architecture, homepage and licences of an installed Debian package."""
    if name in _packages:
        return _packages[name]
    r = subprocess.run(["dpkg-query", "-W", "-f", "${Version}\t${Architecture}\t${Homepage}", name],
                       capture_output=True, text=True)
    if r.returncode != 0:
        raise BomError("dpkg-query does not know %s" % name)
    version, arch, homepage = r.stdout.split("\t")
    info = {"name": name, "version": version, "arch": arch, "homepage": homepage,
            "licenses": licenses("/usr/share/doc/%s/copyright" % name)}
    _packages[name] = info
    return info


def licenses(copyright_file):
    """The licence short names of a copyright file in Debian's machine-readable format (the
    License fields of its Files paragraphs), sorted; None when the file is not in that format."""
    try:
        with open(copyright_file, encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError:
        return None
    if not re.match(r"^Format:\s*\S*copyright-format", text):
        return None
    names = set()
    for para in re.split(r"\n\s*\n", text):
        if re.search(r"^Files:", para, re.M):
            m = re.search(r"^License:[ \t]*(\S[^\n]*)", para, re.M)
            if m:
                names.add(m.group(1).strip())
    return sorted(names)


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


def package_fields(pkg, path):
    """The fields a component from a Debian package carries."""
    osr = os_release()
    fields = {"version": pkg["version"], "purl": purl(pkg, osr)}
    if pkg["licenses"]:
        fields["licenses"] = [{"license": {"name": n}} for n in pkg["licenses"]]
    refs = [{"type": "distribution", "url": "https://packages.debian.org/%s/%s" % (
        osr.get("VERSION_CODENAME", "stable"), pkg["name"])}]
    if pkg["homepage"]:
        refs.append({"type": "website", "url": pkg["homepage"]})
    fields["externalReferences"] = refs
    props = [{"name": PROP + "debian-package", "value": pkg["name"]},
             {"name": PROP + "path", "value": path}]
    if not pkg["licenses"]:
        props.append({"name": PROP + "license-statement",
                      "value": "/usr/share/doc/%s/copyright (not in Debian's machine-readable format)" % pkg["name"]})
    fields["properties"] = props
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


def make_bom(tree, exe, version, firmware_file, firmware_size, firmware_sha256, standin):
    """The bill of materials as bytes (UTF-8 JSON, LF line ends)."""
    tree = os.path.abspath(tree)
    exe_ref = "flash.exe"
    job_ref = "firmware-job"
    components = [{
        "type": "firmware",
        "bom-ref": job_ref,
        "name": os.path.basename(firmware_file),
        "description": ("The harmless stand-in job: the printer prints nothing and changes nothing."
                        if standin else "The printer firmware job the program sends, embedded in its resources."),
        "hashes": [{"alg": "SHA-256", "content": firmware_sha256}],
        "properties": [{"name": PROP + "size-bytes", "value": str(firmware_size)},
                       {"name": PROP + "embedded-as", "value": "RCDATA resource of flash.exe"}],
    }]
    for path, members in sorted(linked_files(tree).items()):
        if is_project(path, tree):
            continue
        pkg = package(dpkg_owner(path))
        comp = {"type": "library", "bom-ref": "file:" + path, "name": os.path.basename(path)}
        comp.update(package_fields(pkg, path))
        comp["hashes"] = [{"alg": "SHA-256", "content": sha256_file(path)}]
        if members:
            comp["components"] = [{"type": "library", "bom-ref": "file:%s(%s)" % (path, m), "name": m,
                                   "description": "archive member linked into flash.exe"} for m in members]
        # The order fields read in: identity, then the rest.
        order = ["type", "bom-ref", "name", "version", "hashes", "licenses", "purl", "externalReferences",
                 "properties", "components"]
        components.append({k: comp[k] for k in order if k in comp})
    tool_components = []
    for role, path in tools(tree):
        pkg = package(dpkg_owner(path))
        comp = {"type": "application", "bom-ref": "tool:" + path, "name": os.path.basename(path)}
        comp.update(package_fields(pkg, path))
        comp["description"] = role
        tool_components.append(comp)
    bom = {
        "bomFormat": "CycloneDX",
        "specVersion": "1.5",
        "serialNumber": None,
        "version": 1,
        "metadata": {
            "tools": {"components": tool_components},
            "component": {
                "type": "application",
                "bom-ref": exe_ref,
                "name": "flash",
                "version": version,
                "description": "Tessaro Firmware Update %s (flash.exe, 32-bit Windows)%s" % (
                    version, ": STAND-IN BUILD - DO NOT PUBLISH" if standin else ""),
                "hashes": [{"alg": "SHA-256", "content": sha256_file(exe)}],
                "properties": [{"name": PROP + "file", "value": "flash.exe"}],
            },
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
