#!/usr/bin/env python3
"""Makes the update server's tree from a game directory and a launcher.

    scripts/publish.py --game DIR --exe Game.exe --version 2.0 \
        --launcher Tavrine.exe --launcher-version 1.0.3 --out TREE

TREE is the folder served at the launcher's base URL. It receives:
  Tavrine.exe            the launcher, as given
  version.json           {"version", "sha256", "size"} of that launcher
  game/<pack>            the game directory as a ZIP archive (deflated)
  game/manifest.json     {"version", "pack", "sha256", "size", "exe"}
Digests are lower-case hexadecimal, as the launcher compares them byte for byte.

With --sign-key KEY.pem (the publisher's private key), each document also gets
its signature resource beside it, "version.json.sig" and "game/manifest.json.sig":
the base64 text of the 64-byte r||s ECDSA P-256 signature of its SHA-256.
With --authenticode-cert and --authenticode-key, the served Tavrine.exe is
signed with osslsigncode first, so version.json names the signed file.

    scripts/publish.py --make-key KEY.pem

makes a new publisher key pair: the private key into KEY.pem (kept off the
repository and the server), the public key printed as TAVRINE_UPDATE_KEY takes it.
"""
import argparse
import base64
import hashlib
import json
import os
import pathlib
import shutil
import subprocess
import sys
import zipfile

# The DER header of a P-256 public key (SubjectPublicKeyInfo); the 65-byte
# uncompressed point follows it.
P256_KEY_HEADER = bytes.fromhex("3059301306072a8648ce3d020106082a8648ce3d030107034200")


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def write_json(path, doc):
    path.write_text(json.dumps(doc, indent=2) + "\n", encoding="utf-8")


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


def copy_launcher(launcher, exe, cert, key):
    """The launcher as served: Authenticode-signed when a certificate is given."""
    if not cert:
        shutil.copyfile(launcher, exe)
        return
    exe.unlink(missing_ok=True)
    run_tool(["osslsigncode", "sign", "-certs", str(cert), "-key", str(key), "-h", "sha256",
              "-n", "Tavrine", "-in", str(launcher), "-out", str(exe)])


def make_pack(game, pack):
    """Directories first as entries of their own, files streamed in."""
    with zipfile.ZipFile(pack, "w", zipfile.ZIP_DEFLATED, allowZip64=True) as z:
        for folder, dirs, files in os.walk(game):
            dirs.sort()
            rel = pathlib.Path(folder).relative_to(game)
            if rel != pathlib.Path("."):
                z.write(folder, rel.as_posix() + "/")
            for name in sorted(files):
                z.write(os.path.join(folder, name), (rel / name).as_posix())


def check_name(name, what):
    if not name or name in (".", "..") or "/" in name or "\\" in name:
        sys.exit(f"publish: {what} must be a plain file name, got {name!r}")


def arguments():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--make-key", type=pathlib.Path, metavar="KEY.pem",
                    help="make a publisher key pair, print its public key, and do nothing else")
    ap.add_argument("--game", type=pathlib.Path, help="the game directory")
    ap.add_argument("--exe", help="the game executable's name in it")
    ap.add_argument("--version", help="the game version")
    ap.add_argument("--pack", help="the pack's file name (default game-<version>.zip)")
    ap.add_argument("--launcher", type=pathlib.Path, help="the launcher executable")
    ap.add_argument("--launcher-version", help="the version built into it")
    ap.add_argument("--out", type=pathlib.Path, help="the tree to write")
    ap.add_argument("--sign-key", type=pathlib.Path, metavar="KEY.pem",
                    help="the publisher's private key: sign both documents")
    ap.add_argument("--authenticode-cert", type=pathlib.Path, help="code-signing certificate(s), PEM")
    ap.add_argument("--authenticode-key", type=pathlib.Path, help="that certificate's private key, PEM")
    a = ap.parse_args()
    if a.make_key:
        return a
    missing = [n for n in ("game", "exe", "version", "launcher", "launcher_version", "out")
               if getattr(a, n) is None]
    if missing:
        ap.error("required: " + ", ".join("--" + n.replace("_", "-") for n in missing))
    if bool(a.authenticode_cert) != bool(a.authenticode_key):
        ap.error("--authenticode-cert and --authenticode-key go together")
    return a


def main():
    a = arguments()
    if a.make_key:
        make_key(a.make_key)
        return

    pack_name = a.pack or f"game-{a.version}.zip"
    check_name(pack_name, "--pack")
    check_name(a.exe, "--exe")
    if not (a.game / a.exe).is_file():
        sys.exit(f"publish: {a.exe} is not a file in {a.game}")
    if a.sign_key:
        print(f"publish: signing with the key whose public text is {public_key_text(a.sign_key)}", file=sys.stderr)

    (a.out / "game").mkdir(parents=True, exist_ok=True)
    pack = a.out / "game" / pack_name
    make_pack(a.game, pack)
    write_json(a.out / "game" / "manifest.json", {
        "version": a.version, "pack": pack_name, "sha256": digest(pack),
        "size": pack.stat().st_size, "exe": a.exe})

    exe = a.out / "Tavrine.exe"
    copy_launcher(a.launcher, exe, a.authenticode_cert, a.authenticode_key)
    write_json(a.out / "version.json", {
        "version": a.launcher_version, "sha256": digest(exe), "size": exe.stat().st_size})
    for document in (a.out / "version.json", a.out / "game" / "manifest.json"):
        signature = document.with_name(document.name + ".sig")
        if a.sign_key:
            sign_document(document, a.sign_key)
        else:
            # A signature left from an earlier signed run would not match.
            signature.unlink(missing_ok=True)


if __name__ == "__main__":
    main()
