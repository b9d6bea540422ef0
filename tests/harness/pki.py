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
