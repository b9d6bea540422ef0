#!/usr/bin/env python3
"""Checks scripts/release: its refusals, the stand-in naming, what the zip holds, SHA256SUMS, and
that two runs from the same inputs give the same zip.

Usage: check_release.py <source dir> <scratch dir> [test names]
Each release builds flash.exe in a tree of its own under the scratch dir (never build/windows).
"""
import hashlib
import io
import os
import shutil
import subprocess
import sys
import time
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "exe"))
from check_exe import pefile  # noqa: E402  (under the system's python3 if need be)

SRC = SCRATCH = None
UEL = b"\x1b%-12345X"


def release(*args, dist, build):
    return subprocess.run([sys.executable, os.path.join(SRC, "scripts", "release"), "--dist", dist,
                           "--build-dir", build] + list(args), capture_output=True, text=True, timeout=900)


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def read(path):
    with open(path, "rb") as f:
        return f.read()


def version_data(exe, key):
    """A string of the exe's version data (StringFileInfo)."""
    pe = pefile.PE(exe, fast_load=True)
    pe.parse_data_directories([pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    for info in pe.FileInfo[0]:
        for table in getattr(info, "StringTable", []):
            if key.encode() in table.entries:
                return table.entries[key.encode()].decode()
    raise AssertionError("no %s in the exe's version data" % key)


class Refusals(unittest.TestCase):
    def setUp(self):
        self.dir = os.path.join(SCRATCH, "refusals")
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        self.dist = os.path.join(self.dir, "dist")
        self.build = os.path.join(self.dir, "build")

    def write(self, name, data):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_arguments_that_give_no_firmware_decision_are_refused_before_anything_is_built(self):
        good = self.write("good.prn", UEL + b"@PJL COMMENT x\n" + UEL)
        cases = [
            ("neither --firmware nor --stand-in", [], "--stand-in"),
            ("both", ["--stand-in", "--firmware", good], "exclude each other"),
            ("--sign without its password", ["--stand-in", "--sign", good], "go together"),
        ]
        for what, args, message in cases:
            with self.subTest(what):
                r = release(*args, dist=self.dist, build=self.build)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(message, r.stderr)
                self.assertFalse(os.path.exists(self.dist), "something was written")
                self.assertFalse(os.path.exists(self.build), "something was built")
        r = release(dist=self.dist, build=self.build)
        self.assertIn("--firmware FILE", r.stderr)

    def test_a_bad_firmware_job_stops_the_release_with_the_build_s_message(self):
        cases = [
            ("missing", os.path.join(self.dir, "nothing-here.prn"), "Firmware job not found"),
            ("empty", self.write("empty.prn", b""), "Firmware job is empty"),
            ("no UEL", self.write("plain.prn", b"@PJL COMMENT no UEL\n" * 10),
             "does not begin with the UEL sequence"),
        ]
        for what, path, message in cases:
            with self.subTest(what):
                r = release("--firmware", path, dist=self.dist, build=self.build)
                self.assertNotEqual(r.returncode, 0)
                self.assertIn(message, r.stderr)
                self.assertIn("nothing was written", r.stderr)
                self.assertFalse(os.path.exists(self.dist), "something was written")


class ReleaseChecks:
    """Two releases from the same inputs, a and b; subclasses choose the firmware."""
    args = None
    standin = None

    @classmethod
    def setUpClass(cls):
        cls.dir = os.path.join(SCRATCH, cls.__name__)
        shutil.rmtree(cls.dir, ignore_errors=True)
        os.makedirs(cls.dir)
        cls.build = os.path.join(cls.dir, "build")
        cls.prepare()
        cls.runs = {}
        for run in ("a", "b"):
            dist = os.path.join(cls.dir, "dist-" + run)
            r = release(*cls.args, dist=dist, build=cls.build)
            if r.returncode != 0:
                raise AssertionError("scripts/release %s failed:\n%s%s" % (" ".join(cls.args), r.stdout, r.stderr))
            cls.runs[run] = (dist, r.stdout)
            if run == "a":
                # Another time of day and another file time for the exe: the zip must not show either.
                time.sleep(2.1)
                later = time.time() + 3600
                os.utime(os.path.join(cls.build, "flash.exe"), (later, later))
        cls.exe = read(os.path.join(cls.build, "flash.exe"))
        cls.version = version_data(os.path.join(cls.build, "flash.exe"), "FileVersion")
        tag = "standin-" if cls.standin else ""
        cls.stem = "flash-%s-%swin32" % (cls.version, tag)
        cls.sums = "SHA256SUMS-standin" if cls.standin else "SHA256SUMS"
        dist = cls.runs["a"][0]
        cls.zip = zipfile.ZipFile(os.path.join(dist, cls.stem + ".zip"))

    @classmethod
    def prepare(cls):
        pass

    def member(self, name):
        return self.zip.read(self.stem + "/" + name)

    def test_files_are_named_after_the_version_of_the_exe_s_version_data(self):
        dist = self.runs["a"][0]
        self.assertRegex(self.version, r"^\d+\.\d+\.\d+$")
        self.assertEqual(sorted(os.listdir(dist)), sorted([self.stem + ".zip", self.stem + ".exe", self.sums]))
        text = "RELEASE-standin.txt" if self.standin else "RELEASE.txt"
        self.assertEqual(self.zip.namelist(), [self.stem + "/", self.stem + "/flash.exe",
                                               self.stem + "/README.md", self.stem + "/" + text])
        for name in os.listdir(dist) + self.zip.namelist():
            with self.subTest(name):
                if self.standin:
                    self.assertIn("standin", name)
                else:
                    self.assertNotIn("standin", name)

    def test_the_zip_holds_the_built_exe_and_the_readme_byte_for_byte(self):
        self.assertTrue(self.member("flash.exe") == self.exe, "flash.exe in the zip differs from the build's")
        self.assertTrue(read(os.path.join(self.runs["a"][0], self.stem + ".exe")) == self.exe,
                        "the exe beside the zip differs from the build's")
        self.assertEqual(self.member("README.md"), read(os.path.join(SRC, "README.md")))
        self.assertIsNone(self.zip.testzip())

    def test_the_text_states_version_firmware_and_signing(self):
        name = "RELEASE-standin.txt" if self.standin else "RELEASE.txt"
        text = self.member(name).decode("ascii")
        self.assertNotIn("\n", text.replace("\r\n", ""), "line ends must all be CRLF")
        job = self.job()
        for line in ("Tessaro Firmware Update %s" % self.version,
                     "flash.exe SHA-256: %s" % sha256(self.exe),
                     "Signed: no",
                     "Firmware size: %d bytes" % len(job),
                     "Firmware SHA-256: %s" % sha256(job)):
            self.assertIn(line, text)
        self.assertEqual("DO NOT PUBLISH" in text, self.standin)

    def test_sha256sums_checks_with_sha256sum(self):
        for run, (dist, _) in sorted(self.runs.items()):
            with self.subTest(run):
                r = subprocess.run(["sha256sum", "--strict", "-c", self.sums], cwd=dist, capture_output=True,
                                   text=True)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertEqual(r.stdout.count(": OK"), 2, r.stdout)

    def test_two_runs_give_identical_zips(self):
        a = read(os.path.join(self.runs["a"][0], self.stem + ".zip"))
        b = read(os.path.join(self.runs["b"][0], self.stem + ".zip"))
        self.assertTrue(a == b, "the two zips differ")
        for zi in zipfile.ZipFile(io.BytesIO(a)).infolist():
            self.assertEqual(zi.date_time, (1980, 1, 1, 0, 0, 0), zi.filename)


class StandIn(ReleaseChecks, unittest.TestCase):
    args = ["--stand-in"]
    standin = True

    def job(self):
        return read(os.path.join(self.build, "standin-firmware.prn"))

    def test_the_stand_in_says_so(self):
        self.assertIn("STAND-IN", self.runs["a"][1])


class Firmware(ReleaseChecks, unittest.TestCase):
    standin = False

    @classmethod
    def prepare(cls):
        cls.firmware = os.path.join(cls.dir, "job.prn")
        with open(cls.firmware, "wb") as f:
            f.write(UEL + b"@PJL COMMENT release check\r\n" * 1000 + UEL)
        cls.args = ["--firmware", cls.firmware]

    def job(self):
        return read(self.firmware)

    def test_the_exe_in_the_zip_carries_the_given_job(self):
        exe = os.path.join(self.dir, "from-zip.exe")
        out = os.path.join(self.dir, "from-zip.prn")
        with open(exe, "wb") as f:
            f.write(self.member("flash.exe"))
        subprocess.run([sys.executable, os.path.join(SRC, "tests", "exe", "check_exe.py"), "--extract", exe, out],
                       check=True, timeout=60)
        self.assertTrue(read(out) == self.job(), "the embedded job differs from the one given")


class Signed(unittest.TestCase):
    """--sign goes through the build's signing options: the published exe verifies against the
    throwaway CA that issued the certificate, and the text says it is signed."""

    def test_a_signed_release_verifies_and_says_so(self):
        import check_signing
        d = os.path.join(SCRATCH, "Signed")
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        check_signing.SCRATCH = d
        check_signing.make_pki()
        pki = check_signing.pki()
        firmware = os.path.join(d, "job.prn")
        with open(firmware, "wb") as f:
            f.write(UEL + b"@PJL COMMENT signed release check\r\n" + UEL)
        dist = os.path.join(d, "dist")
        r = release("--firmware", firmware, "--sign", os.path.join(pki, "signer.p12"),
                    "--password-file", os.path.join(pki, "password.txt"), dist=dist, build=os.path.join(d, "build"))
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertNotIn(check_signing.password(), r.stdout + r.stderr)
        stem = [n[:-4] for n in os.listdir(dist) if n.endswith(".zip")][0]
        z = zipfile.ZipFile(os.path.join(dist, stem + ".zip"))
        self.assertIn("Signed: yes", z.read(stem + "/RELEASE.txt").decode("ascii"))
        exe = os.path.join(d, "from-zip.exe")
        with open(exe, "wb") as f:
            f.write(z.read(stem + "/flash.exe"))
        v = subprocess.run(["osslsigncode", "verify", "-CAfile", os.path.join(pki, "ca.pem"), "-in", exe],
                           capture_output=True, text=True, timeout=120)
        self.assertEqual(v.returncode, 0, v.stdout + v.stderr)
        c = subprocess.run(["sha256sum", "--strict", "-c", "SHA256SUMS"], cwd=dist, capture_output=True, text=True)
        self.assertEqual(c.returncode, 0, c.stdout + c.stderr)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    SRC, SCRATCH = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[3:])
