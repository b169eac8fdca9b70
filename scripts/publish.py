#!/usr/bin/env python3
"""Makes the update server's tree from a game directory and a launcher.

    scripts/publish.py --game DIR --exe Game.exe --version 2.0 \
        --launcher Tavrine.exe --launcher-version 1.0.3 --out TREE

TREE is the folder served at the launcher's base URL. It receives:
  Tavrine.exe            the launcher, as given
  version.json           {"version", "sha256", "size"} of that launcher
  game/<pack>            the game directory as a ZIP archive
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

The pack is an ordinary ZIP archive (ZIP64 where needed). Each file is deflated
(level 6), or stored when deflate saves less than 3 % of its size. A file of at
least --chunk-threshold bytes (default 4 MiB) is cut into content-defined chunks
(--chunk-sizes MIN AVG MAX, default 57344 65536 1048576) and deflated chunk by
chunk, the compressor flushed fully at each cut, so that each chunk's bytes
inflate on their own. The README's publishing section gives the reasons.

The file index is UTF-8 text, each line ending in "\n". Version 2 (the
default) starts with "tavrine-files 2 <min> <avg> <max>", version 1
(--index-version 1) with "tavrine-files 1"; then one line per entry of the
pack, in central directory order:
  <sha256> <size> <offset> <length> <name>
the SHA-256 and size of the entry's uncompressed content, the offset of its
local header in the pack, the bytes from there to the end of its data (data
descriptor included), and its name as the pack holds it. In version 2 each
line of a cut file is followed by its chunk lines, in order:
  + <sha256> <size> <offset> <length>
each chunk's content SHA-256 and size, and the offset and length of its
bytes in the pack. A launcher reads at most 64 MiB of an index.

    scripts/publish.py --index-only PACK OUT

writes the file index of any ZIP archive PACK to OUT, with chunk lines for its
stored entries at or above the threshold (deflated entries of other archivers
stay whole); publishers' own tools may also import this script and call
write_file_index(pack_path, index_path).

Cutting needs numpy for the interpreter that runs this script (Debian's
python3-numpy for Debian's python3).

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
import pathlib
import sys

# Run as a command, the script's folder is on sys.path already; a tool that
# loads the script by its path needs it there as well, for the package beside it.
HERE = str(pathlib.Path(__file__).resolve().parent)
if HERE not in sys.path:
    sys.path.insert(0, HERE)

from publishing.chunker import DEFAULT_CHUNK_SIZES, DEFAULT_CHUNK_THRESHOLD, Chunking  # noqa: E402
from publishing.documents import digest, next_serial, write_json  # noqa: E402
# write_file_index is this script's interface for publishers' own tools, too.
from publishing.file_index import write_file_index  # noqa: E402
from publishing.pack_writer import make_pack  # noqa: E402
from publishing.signing import copy_launcher, make_key, public_key_text, sign_document  # noqa: E402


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
    ap.add_argument("--index-version", type=int, choices=(1, 2), default=2,
                    help="the file index's version (default 2: big files in chunks; 1: whole files only)")
    ap.add_argument("--chunk-sizes", type=int, nargs=3, metavar=("MIN", "AVG", "MAX"),
                    default=DEFAULT_CHUNK_SIZES, help="chunk sizes in bytes: 64 <= MIN < AVG < MAX <= "
                    "64 MiB, AVG a power of two (default %d %d %d)" % DEFAULT_CHUNK_SIZES)
    ap.add_argument("--chunk-threshold", type=int, metavar="BYTES", default=DEFAULT_CHUNK_THRESHOLD,
                    help=f"cut files of at least this size (default {DEFAULT_CHUNK_THRESHOLD})")
    a = ap.parse_args()
    low, avg, high = a.chunk_sizes
    if not (64 <= low < avg < high <= 64 << 20 and avg & (avg - 1) == 0):
        ap.error("--chunk-sizes needs 64 <= MIN < AVG < MAX <= 67108864, AVG a power of two")
    if a.chunk_threshold < 1:
        ap.error("--chunk-threshold must be at least 1")
    a.chunking = Chunking(a.index_version, tuple(a.chunk_sizes), a.chunk_threshold)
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
        write_file_index(*a.index_only, a.chunking)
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
    index_digest = make_pack(a.game, pack, None if a.no_file_index else index, a.chunking)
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
