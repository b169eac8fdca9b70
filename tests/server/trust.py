#!/usr/bin/python3
"""Adds one CA certificate to the system trust store, or removes it again,
making the same entries update-ca-certificates makes for a local certificate
(the file under the local CA folder, its .pem link and hash link, and its
text in the bundle), for that one certificate only: a full rebuild starts
hundreds of processes and takes minutes on a loaded machine. A later full
run of update-ca-certificates rebuilds the same state from the local folder.

usage: trust.py add|remove CERT.crt"""

import fcntl
import os
import subprocess
import sys

LOCAL_DIR = "/usr/local/share/ca-certificates"
CERTS_DIR = "/etc/ssl/certs"
BUNDLE = os.path.join(CERTS_DIR, "ca-certificates.crt")
LOCK = "/tmp/tavrine-test-ca.lock"


def write_bundle(text):
    tmp = "%s.tavrine-%d" % (BUNDLE, os.getpid())
    with open(tmp, "w") as f:
        f.write(text)
    os.chmod(tmp, 0o644)
    os.replace(tmp, BUNDLE)


def read_bundle():
    with open(BUNDLE) as f:
        return f.read()


def hash_links(pem_name):
    return [n for n in os.listdir(CERTS_DIR)
            if os.path.islink(os.path.join(CERTS_DIR, n))
            and os.readlink(os.path.join(CERTS_DIR, n)) == pem_name]


def add(cert, name, text):
    local = os.path.join(LOCAL_DIR, name + ".crt")
    with open(local, "w") as f:
        f.write(text)
    pem_name = name + ".pem"
    os.symlink(local, os.path.join(CERTS_DIR, pem_name))
    digest = subprocess.run(["openssl", "x509", "-subject_hash", "-noout", "-in", cert],
                            check=True, capture_output=True, text=True).stdout.strip()
    n = 0
    while os.path.lexists(os.path.join(CERTS_DIR, "%s.%d" % (digest, n))):
        n += 1
    os.symlink(pem_name, os.path.join(CERTS_DIR, "%s.%d" % (digest, n)))
    write_bundle(read_bundle() + text)


def remove(name, text):
    pem_name = name + ".pem"
    for link in hash_links(pem_name) + [pem_name]:
        if os.path.lexists(os.path.join(CERTS_DIR, link)):
            os.unlink(os.path.join(CERTS_DIR, link))
    local = os.path.join(LOCAL_DIR, name + ".crt")
    if os.path.exists(local):
        os.unlink(local)
    bundle = read_bundle()
    if text in bundle:
        write_bundle(bundle.replace(text, "", 1))


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("add", "remove"):
        sys.exit(__doc__)
    cert = sys.argv[2]
    name = os.path.basename(cert)[:-len(".crt")]
    with open(cert) as f:
        text = f.read()
    if not text.endswith("\n"):
        text += "\n"
    with open(LOCK, "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if sys.argv[1] == "add":
            add(cert, name, text)
        else:
            remove(name, text)


if __name__ == "__main__":
    main()
