"""Publisher keys, the documents' signatures (by openssl) and the served
launcher's Authenticode signature (by osslsigncode)."""
import base64
import os
import shutil
import subprocess
import sys

# The DER header of a P-256 public key (SubjectPublicKeyInfo); the 65-byte
# uncompressed point follows it.
P256_KEY_HEADER = bytes.fromhex("3059301306072a8648ce3d020106082a8648ce3d030107034200")


def run_tool(args, data=None):
    p = subprocess.run(args, input=data, capture_output=True)
    if p.returncode != 0:
        sys.exit(f"publish: {' '.join(map(str, args[:2]))} failed: {p.stderr.decode(errors='replace').strip()}")
    return p.stdout


def public_key_text(key):
    """The base64 text of the uncompressed public point of a P-256 private key file."""
    der = run_tool(["openssl", "pkey", "-in", str(key), "-pubout", "-outform", "DER"])
    if not der.startswith(P256_KEY_HEADER) or len(der) != len(P256_KEY_HEADER) + 65:
        sys.exit(f"publish: {key} is not a P-256 key")
    return base64.b64encode(der[len(P256_KEY_HEADER):]).decode()


def make_key(path):
    """A new P-256 key pair: the private key written (owner-only) to path, which
    must not exist yet; the public key printed."""
    pem = run_tool(["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"])
    try:
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    except FileExistsError:
        sys.exit(f"publish: {path} exists already; a key is made once and kept")
    with os.fdopen(fd, "wb") as f:
        f.write(pem)
    print(public_key_text(path))


def der_integers(der):
    """r and s of a DER ECDSA signature, SEQUENCE { INTEGER r, INTEGER s }
    (short lengths: P-256 signatures stay below 128 bytes)."""
    if len(der) < 2 or der[0] != 0x30 or der[1] != len(der) - 2:
        sys.exit("publish: unexpected signature form from openssl")
    values, at = [], 2
    for _ in range(2):
        if der[at] != 0x02:
            sys.exit("publish: unexpected signature form from openssl")
        n = der[at + 1]
        values.append(int.from_bytes(der[at + 2:at + 2 + n], "big"))
        at += 2 + n
    return values


def sign_document(path, key):
    """Writes path + ".sig": base64 of r||s over the SHA-256 of the file's bytes."""
    der = run_tool(["openssl", "dgst", "-sha256", "-sign", str(key)], data=path.read_bytes())
    r, s = der_integers(der)
    raw = r.to_bytes(32, "big") + s.to_bytes(32, "big")
    path.with_name(path.name + ".sig").write_text(base64.b64encode(raw).decode() + "\n")


def copy_launcher(launcher, exe, cert, key, timestamp_url):
    """The launcher as served: Authenticode-signed when a certificate is given,
    and timestamped when a timestamp server is given too."""
    if not cert:
        shutil.copyfile(launcher, exe)
        return
    exe.unlink(missing_ok=True)
    stamping = ["-ts", timestamp_url] if timestamp_url else []
    run_tool(["osslsigncode", "sign", "-certs", str(cert), "-key", str(key), "-h", "sha256",
              "-n", "Tavrine", *stamping, "-in", str(launcher), "-out", str(exe)])
