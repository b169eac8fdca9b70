#!/usr/bin/env python3
"""Makes the update server's tree from a game directory and a launcher.

    scripts/publish.py --game DIR --exe Game.exe --version 2.0 \
        --launcher Tavrine.exe --launcher-version 1.0.3 --out TREE

TREE is the folder served at the launcher's base URL. It receives:
  Tavrine.exe            the launcher, as given
  version.json           {"version", "sha256", "size"} of that launcher
  game/<pack>            the game directory as a ZIP archive (deflated)
  game/<pack>.files      the pack's file index, for patch updates
  game/manifest.json     {"version", "pack", "sha256", "size", "exe",
                          "files", "files_sha256"}
Digests are lower-case hexadecimal, as the launcher compares them byte for byte.
Both documents also carry "document", their own name ("version.json",
"game/manifest.json"), and "serial", one integer for the publishing: the clock's
seconds, or one above the highest serial already in TREE when that is higher, so
that every publishing's is strictly higher than the last. A launcher built with
a publisher key refuses a document that names the other one or carries a lower
serial than one it has accepted; without a key they are ignored, and written all
the same, so that the serials go on rising when the tree is signed later.
With --no-file-index, the index and the two "files" keys are left out.

The file index is UTF-8 text, each line ending in "\n": first "tavrine-files 1",
then one line per entry of the pack, in central directory order:
  <sha256> <size> <offset> <length> <name>
the SHA-256 and size of the entry's uncompressed content, the offset of its
local header in the pack, the bytes from there to the end of its data (data
descriptor included), and its name as the pack holds it. A launcher reads at
most 64 MiB of it.

    scripts/publish.py --index-only PACK OUT

writes the file index of any ZIP archive PACK to OUT; publishers' own tools may
also import this script and call write_file_index(pack_path, index_path).

With --sign-key KEY.pem (the publisher's private key), each document also gets
its signature resource beside it, "version.json.sig" and "game/manifest.json.sig":
the base64 text of the 64-byte r||s ECDSA P-256 signature of its SHA-256.
With --authenticode-cert and --authenticode-key, the served Tavrine.exe is
signed with osslsigncode first, so version.json names the signed file. With
--timestamp-url, the signature is also timestamped by that RFC 3161 server: it
then stays valid after the certificate expires. A timestamp server that fails
fails the publishing.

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
import struct
import subprocess
import sys
import time
import zipfile
import zlib

# The DER header of a P-256 public key (SubjectPublicKeyInfo); the 65-byte
# uncompressed point follows it.
P256_KEY_HEADER = bytes.fromhex("3059301306072a8648ce3d020106082a8648ce3d030107034200")

# Each document's name, as its "document" key holds it.
DOCUMENTS = ("version.json", "game/manifest.json")

FILE_INDEX_HEADER = b"tavrine-files 1\n"
# A launcher reads no more of an index than this; a longer one would never be used.
FILE_INDEX_LIMIT = 64 << 20
LOCAL_HEADER_SIGNATURE = b"PK\x03\x04"
DESCRIPTOR_SIGNATURE = b"PK\x07\x08"
# What zipfile raises for a file it cannot read as a ZIP archive or an entry
# it cannot decode (encrypted, unknown method, corrupt data).
UNREADABLE_PACK = (OSError, EOFError, RuntimeError, NotImplementedError, UnicodeDecodeError,
                   zipfile.BadZipFile, zlib.error)


def digest(path):
    with open(path, "rb") as f:
        return hashlib.file_digest(f, "sha256").hexdigest()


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


def write_zip(game, pack):
    """Directories first as entries of their own, files streamed in."""
    with zipfile.ZipFile(pack, "w", zipfile.ZIP_DEFLATED, allowZip64=True) as z:
        for folder, dirs, files in os.walk(game):
            dirs.sort()
            rel = pathlib.Path(folder).relative_to(game)
            if rel != pathlib.Path("."):
                z.write(folder, rel.as_posix() + "/")
            for name in sorted(files):
                z.write(os.path.join(folder, name), (rel / name).as_posix())


def make_pack(game, pack, index):
    """The pack, and its file index unless index is None, each put in place
    only once both are made: a pack that cannot be indexed leaves the tree as
    it was. Returns the index's SHA-256 (None without an index)."""
    staged = pack.with_name(pack.name + ".part")
    try:
        write_zip(game, staged)
        index_digest = write_file_index(staged, index) if index else None
        staged.replace(pack)
        return index_digest
    finally:
        staged.unlink(missing_ok=True)


def raw_name(info):
    """The entry's name as the pack holds it. zipfile decoded it as UTF-8 when
    flag bit 11 says so and as code page 437 otherwise, both reversible."""
    return info.orig_filename.encode("utf-8" if info.flag_bits & 0x800 else "cp437")


def has_zip64_field(extra):
    """Whether an extra field holds a ZIP64 record (header ID 1)."""
    at = 0
    while at + 4 <= len(extra):
        kind, size = struct.unpack_from("<HH", extra, at)
        if kind == 0x0001:
            return True
        at += 4 + size
    return False


def descriptor_length(f, at, info, zip64):
    """The length of the data descriptor at offset at: its signature is
    optional, and its sizes take 8 bytes when the local header has a ZIP64
    field (some writers use 8 without one). The form whose values match the
    central directory's is the one written."""
    f.seek(at)
    tail = f.read(24)
    for form in ("<IQQ", "<III") if zip64 else ("<III", "<IQQ"):
        for skip in (4, 0) if tail.startswith(DESCRIPTOR_SIGNATURE) else (0,):
            body = tail[skip:skip + struct.calcsize(form)]
            if (len(body) == struct.calcsize(form) and
                    struct.unpack(form, body) == (info.CRC, info.compress_size, info.file_size)):
                return skip + len(body)
    raise zipfile.BadZipFile(f"{info.orig_filename!r}: no data descriptor at {at} "
                             "matches the central directory")


def entry_length(f, info):
    """The bytes from the entry's local header to the end of its data. The
    local header's own name and extra lengths count: they may differ from the
    central directory's."""
    at = info.header_offset
    f.seek(at)
    head = f.read(30)
    if len(head) < 30 or not head.startswith(LOCAL_HEADER_SIGNATURE):
        raise zipfile.BadZipFile(f"{info.orig_filename!r}: no local header at {at}")
    name_length, extra_length = struct.unpack_from("<HH", head, 26)
    f.seek(name_length, os.SEEK_CUR)
    zip64 = has_zip64_field(f.read(extra_length))
    length = 30 + name_length + extra_length + info.compress_size
    if info.flag_bits & 0x08:
        length += descriptor_length(f, at + length, info, zip64)
    return length


def index_line(z, f, info):
    name = raw_name(info)
    if b"\n" in name:
        sys.exit(f"publish: the entry {info.orig_filename!r} holds a line feed: "
                 "the file index has one line per name")
    with z.open(info) as content:
        sha = hashlib.file_digest(content, "sha256").hexdigest()
    fields = f"{sha} {info.file_size} {info.header_offset} {entry_length(f, info)} "
    return fields.encode() + name + b"\n"


def file_index(pack):
    try:
        with zipfile.ZipFile(pack) as z, open(pack, "rb") as f:
            text = FILE_INDEX_HEADER + b"".join(index_line(z, f, info) for info in z.infolist())
    except UNREADABLE_PACK as e:
        sys.exit(f"publish: cannot index {pack}: {e}")
    if len(text) > FILE_INDEX_LIMIT:
        sys.exit(f"publish: the file index of {pack} would take {len(text)} bytes, more than the "
                 f"{FILE_INDEX_LIMIT >> 20} MiB a launcher reads (--no-file-index leaves it out)")
    return text


def write_file_index(pack_path, index_path):
    """Writes the file index of any ZIP archive; returns the index's SHA-256.
    A pack that cannot be indexed (a name holding a line feed, an entry that
    cannot be read) ends the program with a "publish: ..." message (SystemExit)
    and leaves index_path as it was."""
    index_path = pathlib.Path(index_path)
    text = file_index(pack_path)
    staged = index_path.with_name(index_path.name + ".part")
    staged.write_bytes(text)
    staged.replace(index_path)
    return hashlib.sha256(text).hexdigest()


def next_serial(out):
    """The serial of this publishing: the clock's seconds, raised above the
    serial of each document already in the tree."""
    serial = int(time.time())
    for name in DOCUMENTS:
        path = out / name
        if not path.exists():
            continue
        try:
            published = json.loads(path.read_text(encoding="utf-8")).get("serial", 0)
        except (OSError, ValueError, AttributeError) as e:
            sys.exit(f"publish: cannot read the serial of {path}: {e}")
        # bool is an int to Python, not to the launcher.
        if type(published) is not int:
            sys.exit(f"publish: the serial of {path} is not an integer: {published!r}")
        serial = max(serial, published + 1)
    if serial >= 1 << 63:
        sys.exit("publish: the next serial would not fit in 64 bits")
    return serial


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
    ap.add_argument("--timestamp-url", metavar="URL",
                    help="an RFC 3161 timestamp server: timestamp the Authenticode signature")
    ap.add_argument("--no-file-index", action="store_true",
                    help="publish no file index: players always download the whole pack")
    ap.add_argument("--index-only", type=pathlib.Path, nargs=2, metavar=("PACK", "OUT"),
                    help="write the file index of the ZIP archive PACK to OUT, and do nothing else")
    a = ap.parse_args()
    if a.make_key or a.index_only:
        return a
    missing = [n for n in ("game", "exe", "version", "launcher", "launcher_version", "out")
               if getattr(a, n) is None]
    if missing:
        ap.error("required: " + ", ".join("--" + n.replace("_", "-") for n in missing))
    if bool(a.authenticode_cert) != bool(a.authenticode_key):
        ap.error("--authenticode-cert and --authenticode-key go together")
    if a.timestamp_url and not a.authenticode_cert:
        ap.error("--timestamp-url needs --authenticode-cert and --authenticode-key")
    return a


def main():
    a = arguments()
    if a.make_key:
        make_key(a.make_key)
        return
    if a.index_only:
        write_file_index(*a.index_only)
        return

    pack_name = a.pack or f"game-{a.version}.zip"
    check_name(pack_name, "--pack")
    check_name(a.exe, "--exe")
    if not (a.game / a.exe).is_file():
        sys.exit(f"publish: {a.exe} is not a file in {a.game}")
    if a.sign_key:
        print(f"publish: signing with the key whose public text is {public_key_text(a.sign_key)}", file=sys.stderr)

    # Before anything is written: a tree whose serial cannot be read is left as it was.
    serial = next_serial(a.out)
    (a.out / "game").mkdir(parents=True, exist_ok=True)
    pack = a.out / "game" / pack_name
    index = pack.with_name(pack_name + ".files")
    index_digest = make_pack(a.game, pack, None if a.no_file_index else index)
    manifest = {"document": "game/manifest.json", "serial": serial,
                "version": a.version, "pack": pack_name, "sha256": digest(pack),
                "size": pack.stat().st_size, "exe": a.exe}
    if index_digest:
        # Before signing: the signature then covers every file through this digest.
        manifest.update(files=index.name, files_sha256=index_digest)
    else:
        # An index left from an earlier run would describe another pack.
        index.unlink(missing_ok=True)
    write_json(a.out / "game" / "manifest.json", manifest)

    exe = a.out / "Tavrine.exe"
    copy_launcher(a.launcher, exe, a.authenticode_cert, a.authenticode_key, a.timestamp_url)
    write_json(a.out / "version.json", {
        "document": "version.json", "serial": serial,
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
