#!/usr/bin/env python3
"""Checks scripts/release: its refusals, the stand-in naming, what the zip holds, SHA256SUMS, and
that two runs from the same inputs give the same zip; signed releases (Signing): verified before
anything is written, timestamped by a time-stamping server made here, or stopped when it does not
answer.

Usage: check_release.py <source dir> <scratch dir> [test names]
Each release builds flash.exe in a tree of its own under the scratch dir (never build/windows).
Signing needs root: its servers and releases run in a network namespace of its own.
"""
import atexit
import calendar
import ctypes
import hashlib
import io
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import pki as throwaway  # noqa: E402
from harness.pe import pefile  # noqa: E402  (under the system's python3 if need be)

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

    def test_bad_arguments_are_refused_before_anything_is_built(self):
        good = self.write("good.prn", UEL + b"@PJL COMMENT x\n" + UEL)
        missing = os.path.join(self.dir, "no-such-ca.pem")
        cases = [
            ("neither --firmware nor --stand-in", [], "--stand-in"),
            ("both", ["--stand-in", "--firmware", good], "exclude each other"),
            ("--sign without its password", ["--stand-in", "--sign", good], "go together"),
            ("--timestamp-url without --sign", ["--stand-in", "--timestamp-url", "http://127.0.0.1:1/"],
             "--timestamp-url needs --sign"),
            ("--ca without --sign", ["--stand-in", "--ca", good], "--ca needs --sign"),
            ("--ca file missing", ["--stand-in", "--sign", good, "--password-file", good, "--ca", missing],
             "CA file not found: " + missing),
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


def der_length(data, at):
    """(length, offset of the content) of the DER element whose tag is at data[at]."""
    n = data[at + 1]
    if n < 0x80:
        return n, at + 2
    k = n & 0x7F
    return int.from_bytes(data[at + 2:at + 2 + k], "big"), at + 2 + k


TIMESTAMP_TOKEN_OID = bytes.fromhex("060a2b060104018237030301")   # 1.3.6.1.4.1.311.3.3.1


def timestamp_token(exe):
    """The RFC 3161 timestamp token in the exe's signature (an unsigned attribute of its signer), read
    from the certificate table itself; None when there is none."""
    pe = pefile.PE(exe, fast_load=True)
    table = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]]
    data = read(exe)[table.VirtualAddress:table.VirtualAddress + table.Size]
    signature = data[8:int.from_bytes(data[0:4], "little")]    # after WIN_CERTIFICATE's header
    if signature.count(TIMESTAMP_TOKEN_OID) != 1:
        assert TIMESTAMP_TOKEN_OID not in signature, "more than one timestamp"
        return None
    at = signature.index(TIMESTAMP_TOKEN_OID) + len(TIMESTAMP_TOKEN_OID)
    assert signature[at] == 0x31, "no SET of values after the timestamp attribute"
    _, token = der_length(signature, at)
    n, content = der_length(signature, token)
    return signature[token:content + n]


def openssl_time(text):
    """Seconds since the epoch of a time as OpenSSL and osslsigncode print it (Dec  2 22:21:12 2026 GMT)."""
    return calendar.timegm(time.strptime(" ".join(text.split()), "%b %d %H:%M:%S %Y GMT"))


# What the signing checks start (a network namespace, time-stamping servers), undone on every way
# out: at the end of the class, at exit, on Ctrl+C or SIGTERM.
undo = []


def undo_all():
    while undo:
        what = undo.pop()
        try:
            what()
        except Exception as e:      # one failed step must not keep the others from running
            print("cleanup: %s" % e, file=sys.stderr)


def interrupt(*_):
    raise KeyboardInterrupt     # unittest stops on it, where it would take SystemExit for a failure


atexit.register(undo_all)
NETNS = "flash-release-"


def netns_add():
    """A network namespace of this run's own with loopback up; namespaces that runs killed
    before their cleanup left behind are deleted first."""
    for line in subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout.splitlines():
        name = line.split()[0] if line.split() else ""
        pid = name[len(NETNS):]
        if name.startswith(NETNS) and pid.isdigit() and not os.path.exists("/proc/" + pid):
            subprocess.run(["ip", "netns", "delete", name])
    name = NETNS + str(os.getpid())
    subprocess.run(["ip", "netns", "add", name], check=True, capture_output=True)
    undo.append(lambda: subprocess.run(["ip", "netns", "delete", name], check=True))
    subprocess.run(["ip", "netns", "exec", name, "ip", "link", "set", "lo", "up"], check=True)
    return name


def die_with_parent():
    # A time-stamping server must not outlive this check, even when the check is killed outright.
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)   # PR_SET_PDEATHSIG


def make_tsa(pki):
    """tsa-ca.pem, a time-stamping certificate issued by it, and ts.cnf for `openssl ts -reply`."""
    run = lambda *a: subprocess.run(["openssl"] + list(a), cwd=pki, check=True, capture_output=True)
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "tsa-ca.key", "-out", "tsa-ca.pem",
        "-days", "2", "-subj", "/CN=Throwaway TSA CA", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    with open(os.path.join(pki, "tsa.ext"), "w") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=critical,timeStamping\n")
    run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "tsa.key", "-out", "tsa.csr",
        "-subj", "/CN=Throwaway time stamping")
    run("x509", "-req", "-in", "tsa.csr", "-CA", "tsa-ca.pem", "-CAkey", "tsa-ca.key", "-CAcreateserial",
        "-out", "tsa.pem", "-days", "2", "-extfile", "tsa.ext")
    with open(os.path.join(pki, "tsa-serial"), "w") as f:
        f.write("01\n")
    with open(os.path.join(pki, "ts.cnf"), "w") as f:
        f.write("[ tsa ]\ndefault_tsa = throwaway\n[ throwaway ]\n"
                "serial = {0}/tsa-serial\nsigner_cert = {0}/tsa.pem\nsigner_key = {0}/tsa.key\n"
                "certs = {0}/tsa-ca.pem\nsigner_digest = sha256\ndefault_policy = 1.3.6.1.4.1.55555.1\n"
                "digests = sha256, sha384, sha512\naccuracy = secs:1\nordering = no\ntsa_name = no\n"
                "ess_cert_id_chain = no\ness_cert_id_alg = sha256\n".format(pki))
    with open(os.path.join(pki, "ca-and-tsa-ca.pem"), "w") as f:
        for name in ("ca.pem", "tsa-ca.pem"):
            with open(os.path.join(pki, name)) as c:
                f.write(c.read())


class Signing(unittest.TestCase):
    """--sign, --timestamp-url and --ca, with a throwaway CA and a time-stamping server made here.
    The servers listen on loopback in a network namespace of this check's own, and the releases
    that reach them run there too. All releases share one build tree: each relinks and signs."""

    @classmethod
    def setUpClass(cls):
        signal.signal(signal.SIGTERM, interrupt)
        cls.addClassCleanup(undo_all)
        cls.dir = os.path.join(SCRATCH, "Signing")
        shutil.rmtree(cls.dir, ignore_errors=True)
        os.makedirs(cls.dir)
        cls.pki = os.path.join(cls.dir, "pki")
        throwaway.make(cls.pki)
        cls.password = throwaway.password(cls.pki)
        make_tsa(cls.pki)
        cls.firmware = os.path.join(cls.dir, "job.prn")
        with open(cls.firmware, "wb") as f:
            f.write(UEL + b"@PJL COMMENT signed release check\r\n" + UEL)
        cls.build = os.path.join(cls.dir, "build")
        cls.ns = netns_add()
        cls.url, cls.folder = {}, {}
        for mode in ("answer", "close", "silent"):
            folder = os.path.join(cls.dir, "tsa-" + mode)
            os.makedirs(folder)
            server = subprocess.Popen(["ip", "netns", "exec", cls.ns, sys.executable,
                                       os.path.join(SRC, "tests", "release", "tsa.py"), mode,
                                       os.path.join(cls.pki, "ts.cnf"), folder],
                                      stdout=subprocess.PIPE, text=True, preexec_fn=die_with_parent)
            undo.append(lambda server=server: (server.kill(), server.wait(), server.stdout.close()))
            port = server.stdout.readline().strip()
            if not port.isdigit():
                raise AssertionError("the %s time-stamping server did not start" % mode)
            cls.url[mode] = "http://127.0.0.1:%s/" % port
            cls.folder[mode] = folder
        # Nothing else listens in the namespace, on any port.
        cls.url["nothing"] = "http://127.0.0.1:1/"

    def key(self, name):
        return os.path.join(self.pki, name)

    def release(self, name, *args, build=None, env=None):
        """A signed release of the test job into its own dist folder, in the namespace; (run, dist)."""
        dist = os.path.join(self.dir, "dist-" + name)
        build = build or self.build
        # Signed afresh each time, even where the settings are those of the release before.
        if os.path.exists(os.path.join(build, "flash.exe")):
            os.remove(os.path.join(build, "flash.exe"))
        argv = ["ip", "netns", "exec", self.ns, sys.executable, os.path.join(SRC, "scripts", "release"),
                "--dist", dist, "--build-dir", build, "--firmware", self.firmware,
                "--sign", self.key("signer.p12"), "--password-file", self.key("password.txt")] + list(args)
        r = subprocess.run(argv, capture_output=True, text=True, timeout=600, env=env)
        self.assertNotIn(self.password, r.stdout + r.stderr)
        return r, dist

    def published(self, dist):
        """(exe from the zip, RELEASE.txt) of a release; the exe beside the zip is the same."""
        stem = [n[:-4] for n in os.listdir(dist) if n.endswith(".zip")][0]
        z = zipfile.ZipFile(os.path.join(dist, stem + ".zip"))
        exe = os.path.join(dist, "from-zip.exe")
        with open(exe, "wb") as f:
            f.write(z.read(stem + "/flash.exe"))
        self.assertTrue(read(exe) == read(os.path.join(dist, stem + ".exe")))
        c = subprocess.run(["sha256sum", "--strict", "-c", "SHA256SUMS"], cwd=dist, capture_output=True, text=True)
        self.assertEqual(c.returncode, 0, c.stdout + c.stderr)
        return exe, z.read(stem + "/RELEASE.txt").decode("ascii")

    def verify(self, exe, ca):
        v = subprocess.run(["osslsigncode", "verify", "-CAfile", self.key(ca), "-TSA-CAfile", self.key(ca),
                            "-in", exe], capture_output=True, text=True, timeout=120)
        self.assertEqual(v.returncode, 0, v.stdout + v.stderr)
        self.assertIn("Signature verification: ok", v.stdout)
        return v.stdout

    def assertNothingWritten(self, r, dist, message):
        self.assertNotEqual(r.returncode, 0, r.stdout)
        last = " ".join(r.stderr.splitlines()[-3:])
        self.assertIn(message, last)
        self.assertIn("Nothing was written", last)
        self.assertFalse(os.path.exists(dist), "something was written")

    def test_a_release_without_a_timestamp_warns_verifies_and_says_so(self):
        r, dist = self.release("plain", "--ca", self.key("ca.pem"))
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        expiry = subprocess.run(["openssl", "x509", "-enddate", "-noout", "-in", self.key("signer.pem")],
                                capture_output=True, text=True, check=True).stdout.strip().split("=", 1)[1]
        warning = " ".join(r.stderr.split())
        self.assertIn("warning: the signature is not timestamped, so it stops being valid when the signing "
                      "certificate expires (%s)" % expiry, warning)
        self.assertIn("signed, not timestamped", r.stdout)
        exe, text = self.published(dist)
        self.assertIsNone(timestamp_token(exe))
        self.verify(exe, "ca.pem")
        self.assertIn("\r\nSigned: yes (Authenticode)\r\nTimestamp: none - the signature stops being valid when "
                      "the certificate expires (%s)\r\n" % expiry, text)

    def test_a_timestamped_release_verifies_and_its_timestamp_reads_back(self):
        replies = set(os.listdir(self.folder["answer"]))
        began = time.time()
        r, dist = self.release("timestamped", "--timestamp-url", self.url["answer"],
                               "--ca", self.key("ca-and-tsa-ca.pem"))
        ended = time.time()
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertNotIn("warning", r.stderr)
        exe, text = self.published(dist)
        shown = self.verify(exe, "ca-and-tsa-ca.pem")
        self.assertIn("Timestamp Server Signature verification: ok", shown)
        # The token in the exe is, byte for byte, the one this check's server gave.
        new = sorted(set(os.listdir(self.folder["answer"])) - replies - {"requests"})
        self.assertEqual(len(new), 1, new)
        given = os.path.join(self.dir, "given-token.der")
        subprocess.run(["openssl", "ts", "-reply", "-in", os.path.join(self.folder["answer"], new[0]),
                        "-token_out", "-out", given], check=True, capture_output=True)
        token = timestamp_token(exe)
        self.assertIsNotNone(token, "the published exe carries no timestamp")
        self.assertTrue(token == read(given), "the exe's timestamp token is not the one the server gave")
        # Its time, read from the token: the time of this release, and what RELEASE.txt says.
        with open(os.path.join(self.dir, "token.der"), "wb") as f:
            f.write(token)
        info = subprocess.run(["openssl", "ts", "-reply", "-token_in", "-in", os.path.join(self.dir, "token.der"),
                               "-token_out", "-text"], capture_output=True, text=True, check=True).stdout
        self.assertIn("Policy OID: 1.3.6.1.4.1.55555.1", info)
        stamped = openssl_time(re.search(r"^Time stamp: (.*)$", info, re.M).group(1))
        self.assertTrue(int(began) - 1 <= stamped <= ended + 1, (began, stamped, ended))
        said = re.search(r"\r\nTimestamp: (.*) \(RFC 3161\)\r\n", text)
        self.assertIsNotNone(said, text)
        self.assertEqual(openssl_time(said.group(1)), stamped)
        self.assertIn("signed, timestamped", r.stdout)

    def test_a_time_stamping_server_that_does_not_answer_stops_the_release(self):
        # what, server, its last words, whether the server saw the request
        cases = [
            ("nothing listening", "nothing", "the time-stamping server gave none", False),
            ("closes the connection", "close", "the time-stamping server gave none", True),
            ("takes the request and never answers", "silent", "the time-stamping server did not answer within 30 s", True),
        ]
        for what, server, message, reached in cases:
            with self.subTest(what):
                r, dist = self.release(server, "--timestamp-url", self.url[server])
                self.assertNothingWritten(r, dist, "signing failed: no timestamp from %s: %s" % (self.url[server], message))
                self.assertFalse(os.path.exists(os.path.join(self.build, "flash.exe")), "an unstamped exe was left")
                if reached:
                    with open(os.path.join(self.folder[server], "requests")) as f:
                        self.assertIn(server, f.read().split())

    def test_a_signature_the_ca_file_cannot_vouch_for_stops_the_release(self):
        # what, arguments, message
        cases = [
            ("certificate from another CA", ["--ca", self.key("other-ca.pem")],
             "its certificate chain does not verify against " + self.key("other-ca.pem")),
            ("timestamp from a server the CA file does not hold", ["--ca", self.key("ca.pem"),
                                                                   "--timestamp-url", self.url["answer"]],
             "its timestamp does not verify against " + self.key("ca.pem")),
        ]
        for n, (what, args, message) in enumerate(cases):
            with self.subTest(what):
                r, dist = self.release("ca-%d" % n, *args)
                self.assertNothingWritten(r, dist, "the signed exe does not verify: " + message)

    def test_an_exe_that_does_not_match_its_signed_digest_is_not_released(self):
        # A signing tool that changes a byte of the image after signing it: only the release's own
        # check of the digest (no --ca) can stop that exe.
        bin_dir = os.path.join(self.dir, "bin")
        os.makedirs(bin_dir, exist_ok=True)
        tool = os.path.join(bin_dir, "osslsigncode")
        with open(tool, "w") as f:
            f.write("#!%s\nimport subprocess, sys\n"
                    "r = subprocess.run([%r] + sys.argv[1:])\n"
                    "if r.returncode == 0 and sys.argv[1] == 'sign':\n"
                    "    with open(sys.argv[sys.argv.index('-out') + 1], 'r+b') as f:\n"
                    "        middle = f.seek(0, 2) // 2\n"
                    "        f.seek(middle); b = f.read(1); f.seek(middle); f.write(bytes([b[0] ^ 1]))\n"
                    "sys.exit(r.returncode)\n" % (sys.executable, shutil.which("osslsigncode")))
        os.chmod(tool, 0o755)
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"])
        # A tree of its own, whose configure step finds this tool.
        r, dist = self.release("changed", build=os.path.join(self.dir, "build-changed"), env=env)
        self.assertNothingWritten(r, dist, "the signed exe does not verify: the signed digest")
        self.assertIn("is not the file's", r.stderr)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    SRC, SCRATCH = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[3:])
