"""A throwaway code-signing CA, made at test time (no real certificate exists anywhere in the
repository): ca.pem, signer.p12 issued by it (its password in password.txt, a wrong one in
wrong-password.txt), and other-ca.pem, all in one folder."""
import os
import secrets
import shutil
import subprocess


def openssl(pki, *args):
    r = subprocess.run(["openssl"] + list(args), cwd=pki, capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError("openssl %s: %s" % (args[0], r.stderr))


def make_ca(pki, name):
    openssl(pki, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key",
            "-out", name + ".pem", "-days", "2", "-subj", "/CN=Throwaway %s" % name,
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")


def make(pki):
    """Makes the folder pki afresh with the CA, the signer and the other CA."""
    shutil.rmtree(pki, ignore_errors=True)
    os.makedirs(pki)
    make_ca(pki, "ca")
    make_ca(pki, "other-ca")
    with open(os.path.join(pki, "signer.ext"), "w") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=codeSigning\n")
    openssl(pki, "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "signer.key", "-out", "signer.csr",
            "-subj", "/CN=Throwaway code signing")
    openssl(pki, "x509", "-req", "-in", "signer.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "signer.pem", "-days", "2", "-extfile", "signer.ext")
    # A password with a space, as people type them; written with the newline an editor leaves.
    with open(os.path.join(pki, "password.txt"), "w") as f:
        f.write("pw %s\n" % secrets.token_urlsafe(12))
    with open(os.path.join(pki, "wrong-password.txt"), "w") as f:
        f.write("not the password\n")
    openssl(pki, "pkcs12", "-export", "-inkey", "signer.key", "-in", "signer.pem", "-certfile", "ca.pem",
            "-out", "signer.p12", "-passout", "file:password.txt")


def password(pki):
    with open(os.path.join(pki, "password.txt")) as f:
        return f.read().strip()


def make_tsa(pki):
    """In the folder of make(): tsa-ca.pem, a time-stamping certificate issued by it, ts.cnf for
    `openssl ts -reply`, and ca-and-tsa-ca.pem (both CAs in one file)."""
    make_ca(pki, "tsa-ca")
    with open(os.path.join(pki, "tsa.ext"), "w") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=critical,timeStamping\n")
    openssl(pki, "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "tsa.key", "-out", "tsa.csr",
            "-subj", "/CN=Throwaway time stamping")
    openssl(pki, "x509", "-req", "-in", "tsa.csr", "-CA", "tsa-ca.pem", "-CAkey", "tsa-ca.key", "-CAcreateserial",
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
