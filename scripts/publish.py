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
import base64
import collections
import concurrent.futures
import dataclasses
import functools
import hashlib
import itertools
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

try:
    import numpy as np
except ImportError:  # needed only to cut files into chunks: need_numpy() says so then
    np = None

# The DER header of a P-256 public key (SubjectPublicKeyInfo); the 65-byte
# uncompressed point follows it.
P256_KEY_HEADER = bytes.fromhex("3059301306072a8648ce3d020106082a8648ce3d030107034200")

# Each document's name, as its "document" key holds it.
DOCUMENTS = ("version.json", "game/manifest.json")

# A launcher reads no more of an index than this; a longer one would never be used.
FILE_INDEX_LIMIT = 64 << 20
LOCAL_HEADER_SIGNATURE = b"PK\x03\x04"
DESCRIPTOR_SIGNATURE = b"PK\x07\x08"
# What zipfile raises for a file it cannot read as a ZIP archive or an entry
# it cannot decode (encrypted, unknown method, corrupt data).
UNREADABLE_PACK = (OSError, EOFError, RuntimeError, NotImplementedError, UnicodeDecodeError,
                   zipfile.BadZipFile, zlib.error)
EMPTY_SHA256 = hashlib.sha256().hexdigest()

# Chunks of about 120 KiB on average (min + avg: the window hash cuts after
# min with probability 1/avg at each byte), and a threshold of about 35 such
# chunks: the README's publishing section weighs them.
DEFAULT_CHUNK_SIZES = (57344, 65536, 1 << 20)
DEFAULT_CHUNK_THRESHOLD = 4 << 20
DEFLATE_LEVEL = 6  # Info-ZIP's and zipfile's default
# Stored instead when deflate saves less than this share: such data is
# already compressed, and a stored chunk needs no inflating.
STORE_BELOW_SAVING = 0.03
# A big file whose samples save less than this is stored without deflating it all.
SAMPLES, SAMPLE_SAVING = 8, 0.01
# Sizes and offsets above this take ZIP64 fields, as zipfile writes them
# (readers that take the 32-bit fields as signed stay safe).
ZIP64_LIMIT = (1 << 31) - 1

WINDOW = 64  # bytes in a window hash
HASH_BLOCK = 1 << 17  # bytes hashed per numpy pass: its two 1 MiB arrays stay in cache
READ_BLOCK = 4 << 20
BATCH = 8 << 20  # bytes of chunks deflated per task
IN_FLIGHT = 2 * (os.cpu_count() or 1)  # deflate tasks waiting to be written, at most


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


# The chunker: content-defined cut points, the same as the launcher's.

def need_numpy():
    if np is None:
        sys.exit(f"publish: cutting files into chunks needs numpy, which {sys.executable} "
                 f"(Python {sys.version.split()[0]}) cannot import: install it for that interpreter "
                 "(Debian's package python3-numpy serves Debian's python3) or run this script "
                 "with an interpreter that has it")


@functools.cache
def gear():
    """gear[b]: the first 8 bytes of SHA-256 of the single byte b, little-endian."""
    return np.array([int.from_bytes(hashlib.sha256(bytes([b])).digest()[:8], "little")
                     for b in range(256)], dtype=np.uint64)


def window_hashes(block, h, scratch):
    """Each byte's window hash, sum over j < 64 of gear[block[i - j]] * 2^j
    mod 2^64, bytes before block[0] counting as absent: a window of 2k bytes
    is the window of its last k plus that of its first k times 2^k, so six
    doublings over whole arrays (multiplying: numpy's uint64 shift is slower)."""
    n = len(block)
    h = h[:n]
    # The indices are bytes, always in range: "wrap" skips the slower checked path.
    np.take(gear(), block, out=h, mode="wrap")
    for k in (1, 2, 4, 8, 16, 32):
        if k >= n:
            break
        np.multiply(h[:-k], np.uint64(1 << k), out=scratch[:n - k])
        np.add(h[k:], scratch[:n - k], out=h[k:])
    return h


def scan(buf, lead, at, limit, arrays):
    """For each block of buf after its first lead bytes (the end of the
    previous read, hashed again only as the window's lead-in), yields the
    position just past the block and the positions in it whose window hash
    is below limit; at is the position of buf[lead]."""
    for start in range(lead, len(buf), HASH_BLOCK):
        lo = max(start - WINDOW + 1, 0)
        hashes = window_hashes(buf[lo:start + HASH_BLOCK], *arrays)[start - lo:]
        found = np.flatnonzero(hashes < limit) + (at + start - lead)
        yield at + min(start + HASH_BLOCK, len(buf)) - lead, found


def next_end(found, scanned, start, sizes):
    """Where the chunk starting at start ends: after the first candidate
    position i with i + 1 - start >= min, or at start + max; None while the
    bytes before scanned do not decide it yet."""
    low, _, high = sizes
    i = np.searchsorted(found, start + low - 1)
    if i < len(found) and found[i] < start + high:
        return int(found[i]) + 1
    return start + high if start + high <= scanned else None


@dataclasses.dataclass
class Chunked:
    """A file's chunks (sizes and SHA-256, in order) with the SHA-256 and
    CRC-32 of all its bytes."""
    sizes: list = dataclasses.field(default_factory=list)
    digests: list = dataclasses.field(default_factory=list)
    sha256: str = ""
    crc: int = 0
    start: int = 0  # where the chunk being read starts
    piece: object = dataclasses.field(default_factory=hashlib.sha256)


def end_chunk(c, end):
    c.sizes.append(end - c.start)
    c.digests.append(c.piece.hexdigest())
    c.piece, c.start = hashlib.sha256(), end


def cut_read(c, data, tail, done, chunk_sizes, limit, arrays):
    """Takes one read of data, which starts at position done after the bytes
    tail; returns the tail the next read needs."""
    view, buf, fed = memoryview(data), tail + data, done
    for scanned, found in scan(np.frombuffer(buf, np.uint8), len(tail), done, limit, arrays):
        while (end := next_end(found, scanned, c.start, chunk_sizes)) is not None:
            c.piece.update(view[fed - done:end - done])
            fed = end
            end_chunk(c, end)
    c.piece.update(view[fed - done:])
    return buf[-(WINDOW - 1):]


def cut_and_hash(path, offset, size, chunk_sizes):
    """The chunks of the size bytes at offset in the file at path, cut by
    the window hash, read once."""
    limit = np.uint64(1 << (65 - chunk_sizes[1].bit_length()))
    arrays = (np.empty(HASH_BLOCK + WINDOW, np.uint64), np.empty(HASH_BLOCK + WINDOW, np.uint64))
    c, whole, tail, done = Chunked(), hashlib.sha256(), b"", 0
    with open(path, "rb") as f:
        f.seek(offset)
        while done < size:
            data = f.read(min(READ_BLOCK, size - done))
            if not data:
                raise EOFError(f"{path}: {size - done} bytes missing")
            whole.update(data)
            c.crc = zlib.crc32(data, c.crc)
            tail = cut_read(c, data, tail, done, chunk_sizes, limit, arrays)
            done += len(data)
    if c.start < size:
        end_chunk(c, size)
    c.sha256 = whole.hexdigest()
    return c


# The pack: a ZIP archive written here, so that each chunk of a big file
# deflates on its own.

@dataclasses.dataclass
class Entry:
    """One entry as written: its index line, its chunk lines (sha256, size,
    offset, length) and what its headers hold."""
    name: bytes
    external: int
    dos_time: int
    method: int = 0
    crc: int = 0
    size: int = 0
    compressed: int = 0
    offset: int = 0
    length: int = 0
    sha256: str = EMPTY_SHA256
    chunks: list = dataclasses.field(default_factory=list)


def version_needed(zip64):
    return 45 if zip64 else 20


def name_flags(name):
    return 0 if name.isascii() else 0x800  # bit 11: the name is UTF-8


def local_header(e):
    """Sizes over ZIP64_LIMIT go to a ZIP64 field, as zipfile writes them.
    The compressed size never exceeds the size (stored otherwise), so the
    size alone decides, before the data is written."""
    zip64 = e.size > ZIP64_LIMIT
    extra = struct.pack("<2H2Q", 1, 16, e.size, e.compressed) if zip64 else b""
    sizes = (0xFFFFFFFF, 0xFFFFFFFF) if zip64 else (e.compressed, e.size)
    return struct.pack("<4s5H3I2H", LOCAL_HEADER_SIGNATURE, version_needed(zip64), name_flags(e.name),
                       e.method, e.dos_time & 0xFFFF, e.dos_time >> 16, e.crc, *sizes,
                       len(e.name), len(extra)) + e.name + extra


def central_record(e):
    large_sizes, large_offset = e.size > ZIP64_LIMIT, e.offset > ZIP64_LIMIT
    values = ([e.size, e.compressed] if large_sizes else []) + ([e.offset] if large_offset else [])
    extra = struct.pack(f"<2H{len(values)}Q", 1, 8 * len(values), *values) if values else b""
    version = version_needed(bool(values))
    compressed, size = (0xFFFFFFFF, 0xFFFFFFFF) if large_sizes else (e.compressed, e.size)
    return struct.pack("<4s6H3I5H2I", b"PK\x01\x02", (3 << 8) | version, version, name_flags(e.name),
                       e.method, e.dos_time & 0xFFFF, e.dos_time >> 16, e.crc, compressed, size,
                       len(e.name), len(extra), 0, 0, 0, e.external,
                       0xFFFFFFFF if large_offset else e.offset) + e.name + extra


def end_records(count, at, size):
    """The end of central directory record, after its ZIP64 form and locator
    when a field does not fit."""
    head = b""
    if count >= 0xFFFF or at > ZIP64_LIMIT or size > ZIP64_LIMIT:
        head = (struct.pack("<4sQ2H2I4Q", b"PK\x06\x06", 44, (3 << 8) | 45, 45, 0, 0, count, count, size, at) +
                struct.pack("<4sIQI", b"PK\x06\x07", 0, at + size, 1))
        count, at, size = min(count, 0xFFFF), min(at, 0xFFFFFFFF), min(size, 0xFFFFFFFF)
    return head + struct.pack("<4s4H2IH", b"PK\x05\x06", 0, 0, count, count, size, at, 0)


def dos_time(mtime):
    """The MS-DOS date and time (date in the high half) of a modification
    time, kept inside the years the format holds."""
    y, mo, d, h, mi, s = time.localtime(mtime)[:6]
    if y < 1980:
        y, mo, d, h, mi, s = 1980, 1, 1, 0, 0, 0
    elif y > 2107:
        y, mo, d, h, mi, s = 2107, 12, 31, 23, 59, 58
    return ((y - 1980) << 25 | mo << 21 | d << 16) | (h << 11 | mi << 5 | s // 2)


def game_entries(game):
    """(path, entry, size) of each directory and file of the game, in the
    pack's order: each directory's own entry, then its files, then its
    subdirectories. Names are checked before anything is written."""
    found = []
    for folder, dirs, files in os.walk(game):
        dirs.sort()
        rel = pathlib.Path(folder).relative_to(game)
        paths = ([(folder, rel.as_posix() + "/")] if rel != pathlib.Path(".") else []) + \
                [(os.path.join(folder, n), (rel / n).as_posix()) for n in sorted(files)]
        for path, name in paths:
            try:
                raw = one_line(name.encode("utf-8"))
            except UnicodeEncodeError:
                sys.exit(f"publish: the name {name!r} is not UTF-8")
            st = os.stat(path)
            external = (st.st_mode & 0xFFFF) << 16 | (0x10 if name.endswith("/") else 0)
            found.append((path, Entry(raw, external, dos_time(st.st_mtime)), st.st_size))
    return found


def deflated(data, finish):
    c = zlib.compressobj(DEFLATE_LEVEL, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush(zlib.Z_FINISH if finish else zlib.Z_FULL_FLUSH)


def worth_deflating(compressed, size):
    return size > 0 and compressed <= size * (1 - STORE_BELOW_SAVING)


def write_whole(out, e, path):
    """A directory or a file below the threshold, read at once."""
    data = b"" if e.name.endswith(b"/") else pathlib.Path(path).read_bytes()
    packed = deflated(data, True)
    e.method, body = (8, packed) if worth_deflating(len(packed), len(data)) else (0, data)
    e.crc, e.size, e.compressed, e.sha256 = zlib.crc32(data), len(data), len(body), hashlib.sha256(data).hexdigest()
    out.write(local_header(e) + body)


def samples_incompressible(path, size):
    """Whether SAMPLES pieces spread evenly over a big file, an eighth of it
    at most and a MiB each at most, deflate by less than SAMPLE_SAVING
    together: such a file (already compressed) is stored without deflating
    it all first, which would take as long as deflating compressible data."""
    packed = taken = 0
    with open(path, "rb") as f:
        for i in range(SAMPLES):
            f.seek(size * i // SAMPLES)
            data = f.read(min(size // (8 * SAMPLES), 1 << 20))
            packed, taken = packed + len(deflated(data, True)), taken + len(data)
    return packed > taken * (1 - SAMPLE_SAVING)


def chunk_batches(f, sizes):
    """The chunks' bytes read from f, in batches of about BATCH bytes, with
    the index of each batch's first chunk."""
    first, batch, taken = 0, [], 0
    for i, size in enumerate(sizes):
        batch.append(f.read(size))
        taken += size
        if taken >= BATCH or i == len(sizes) - 1:
            yield first, batch
            first, batch, taken = i + 1, [], 0


def deflate_batch(pieces, finish_last):
    return [deflated(p, finish_last and i == len(pieces) - 1) for i, p in enumerate(pieces)]


def write_deflated_chunks(out, path, c, pool):
    """Deflates each chunk on its own (so its bytes inflate alone, and the
    entry stays one deflate stream), on the pool's threads, written in order.
    Returns the compressed lengths."""
    lengths, pending, crc = [], collections.deque(), 0
    with open(path, "rb") as f:
        for first, batch in chunk_batches(f, c.sizes):
            for piece in batch:
                crc = zlib.crc32(piece, crc)
            finish = first + len(batch) == len(c.sizes)
            pending.append(pool.submit(deflate_batch, batch, finish))
            while len(pending) > IN_FLIGHT or (finish and pending):
                for packed in pending.popleft().result():
                    out.write(packed)
                    lengths.append(len(packed))
    check_unchanged(path, crc, c)
    return lengths


def check_unchanged(path, crc, c):
    """The bytes packed are those cut and hashed before."""
    if crc != c.crc:
        sys.exit(f"publish: {path} changed while it was being packed")


def write_stored_chunks(out, path, c):
    crc = 0
    with open(path, "rb") as f:
        while data := f.read(READ_BLOCK):
            crc = zlib.crc32(data, crc)
            out.write(data)
    check_unchanged(path, crc, c)
    return c.sizes


def write_chunked(out, e, path, c, pool):
    """A file at or above the threshold: deflated chunk by chunk, or stored
    when that saves too little; the local header is written again once the
    compressed size is known."""
    e.crc, e.size, e.sha256, e.method = c.crc, sum(c.sizes), c.sha256, 8
    out.write(local_header(e))
    start = out.tell()
    lengths = None if samples_incompressible(path, e.size) else write_deflated_chunks(out, path, c, pool)
    if lengths is None or not worth_deflating(sum(lengths), e.size):
        out.seek(start)
        e.method, lengths = 0, write_stored_chunks(out, path, c)
        out.truncate()
    e.compressed = out.tell() - start
    out.seek(e.offset)
    out.write(local_header(e))
    out.seek(0, os.SEEK_END)
    e.chunks = chunk_lines(c, start, lengths)


def chunk_lines(c, start, lengths):
    offsets = itertools.accumulate(lengths, initial=start)
    return list(zip(c.digests, c.sizes, offsets, lengths))


def write_pack(game, pack, chunking):
    """Writes the game as a ZIP archive; returns its entries. Files at or
    above the threshold are cut on the pool's threads ahead of their turn."""
    planned = game_entries(game)
    pool = concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 1)
    try:
        cuts = {path: pool.submit(cut_and_hash, path, 0, size, chunking.sizes)
                for path, e, size in planned if is_chunked(e.name, size, chunking)}
        with open(pack, "wb") as out:
            for path, e, _ in planned:
                e.offset = out.tell()
                if path in cuts:
                    write_chunked(out, e, path, cuts[path].result(), pool)
                else:
                    write_whole(out, e, path)
                e.length = out.tell() - e.offset
            directory = b"".join(central_record(e) for _, e, _ in planned)
            out.write(directory + end_records(len(planned), out.tell(), len(directory)))
    finally:
        pool.shutdown(cancel_futures=True)
    return [e for _, e, _ in planned]


def is_chunked(name, size, chunking):
    return not name.endswith(b"/") and size >= chunking.threshold


# The file index.

@dataclasses.dataclass
class Chunking:
    """The index's form: its version, and for version 2 the chunk sizes
    (min, avg, max) and the size from which a file is cut."""
    version: int = 2
    sizes: tuple = DEFAULT_CHUNK_SIZES
    threshold: int = DEFAULT_CHUNK_THRESHOLD


def index_header(chunking):
    if chunking.version == 1:
        return b"tavrine-files 1\n"
    return ("tavrine-files 2 %d %d %d\n" % chunking.sizes).encode()


def one_line(name):
    if b"\n" in name:
        sys.exit(f"publish: the entry {name!r} holds a line feed: the file index has one line per name")
    return name


def entry_lines(sha, size, offset, length, name, chunks):
    """An entry line, then a chunk line for each (sha256, size, offset, length)."""
    line = f"{sha} {size} {offset} {length} ".encode() + one_line(name) + b"\n"
    return line + b"".join(f"+ {d} {s} {o} {n}\n".encode() for d, s, o, n in chunks)


def index_text(pack, chunking, lines):
    text = index_header(chunking) + b"".join(lines)
    if len(text) > FILE_INDEX_LIMIT:
        sys.exit(f"publish: the file index of {pack} would take {len(text)} bytes, more than the "
                 f"{FILE_INDEX_LIMIT >> 20} MiB a launcher reads (--no-file-index leaves it out)")
    return text


def entries_index(pack, entries, chunking):
    """The index of a pack written here, from what was written."""
    return index_text(pack, chunking, [
        entry_lines(e.sha256, e.size, e.offset, e.length, e.name, e.chunks if chunking.version >= 2 else [])
        for e in entries])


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


def local_fields(f, info):
    """The local header's name length and extra field: they may differ from
    the central directory's."""
    f.seek(info.header_offset)
    head = f.read(30)
    if len(head) < 30 or not head.startswith(LOCAL_HEADER_SIGNATURE):
        raise zipfile.BadZipFile(f"{info.orig_filename!r}: no local header at {info.header_offset}")
    name_length, extra_length = struct.unpack_from("<HH", head, 26)
    f.seek(name_length, os.SEEK_CUR)
    return name_length, f.read(extra_length)


def data_start(f, info):
    name_length, extra = local_fields(f, info)
    return info.header_offset + 30 + name_length + len(extra)


def entry_length(f, info):
    """The bytes from the entry's local header to the end of its data, data
    descriptor included."""
    name_length, extra = local_fields(f, info)
    length = 30 + name_length + len(extra) + info.compress_size
    if info.flag_bits & 0x08:
        length += descriptor_length(f, info.header_offset + length, info, has_zip64_field(extra))
    return length


def cuttable(info, chunking):
    """Stored data is the content itself, so its chunks are ranges of it; a
    deflated entry of another archiver has no full flushes at the cut points."""
    return (chunking.version >= 2 and info.compress_type == zipfile.ZIP_STORED and not info.is_dir() and
            not info.flag_bits & 0x01 and info.compress_size == info.file_size >= chunking.threshold)


def index_line(z, f, info, cut):
    """The entry line, and the chunk lines when cut gives (data start, the
    future of its chunks)."""
    if cut is None:
        with z.open(info) as content:
            sha, chunks = hashlib.file_digest(content, "sha256").hexdigest(), []
    else:
        start, c = cut[0], cut[1].result()
        if c.crc != info.CRC:
            raise zipfile.BadZipFile(f"Bad CRC-32 for file {info.orig_filename!r}")
        sha, chunks = c.sha256, chunk_lines(c, start, c.sizes)
    return entry_lines(sha, info.file_size, info.header_offset, entry_length(f, info), raw_name(info), chunks)


def file_index(pack, chunking):
    """The index of any ZIP archive: stored entries at or above the threshold
    are cut on a pool's threads while the others are hashed."""
    pool = concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 1)
    try:
        with zipfile.ZipFile(pack) as z, open(pack, "rb") as f:
            infos = z.infolist()
            cuts = {}
            for i, info in enumerate(infos):
                if cuttable(info, chunking):
                    start = data_start(f, info)
                    cuts[i] = (start, pool.submit(cut_and_hash, pack, start, info.file_size, chunking.sizes))
            lines = [index_line(z, f, info, cuts.get(i)) for i, info in enumerate(infos)]
    except UNREADABLE_PACK as e:
        sys.exit(f"publish: cannot index {pack}: {e}")
    finally:
        pool.shutdown(cancel_futures=True)
    return index_text(pack, chunking, lines)


def write_index(index_path, text):
    """Puts the index in place whole; returns its SHA-256."""
    index_path = pathlib.Path(index_path)
    staged = index_path.with_name(index_path.name + ".part")
    staged.write_bytes(text)
    staged.replace(index_path)
    return hashlib.sha256(text).hexdigest()


def write_file_index(pack_path, index_path, chunking=None):
    """Writes the file index of any ZIP archive (version 2 with the default
    chunk sizes and threshold unless chunking says otherwise); returns the
    index's SHA-256. A pack that cannot be indexed (a name holding a line
    feed, an entry that cannot be read) ends the program with a
    "publish: ..." message (SystemExit) and leaves index_path as it was."""
    chunking = chunking or Chunking()
    if chunking.version >= 2:
        need_numpy()
    return write_index(index_path, file_index(pack_path, chunking))


def make_pack(game, pack, index, chunking):
    """The pack, and its file index unless index is None, each put in place
    only once both are made: a pack that cannot be indexed leaves the tree as
    it was. Returns the index's SHA-256 (None without an index)."""
    need_numpy()
    staged = pack.with_name(pack.name + ".part")
    try:
        entries = write_pack(game, staged, chunking)
        index_digest = write_index(index, entries_index(pack, entries, chunking)) if index else None
        staged.replace(pack)
        return index_digest
    except (OSError, EOFError) as e:
        sys.exit(f"publish: cannot pack {game}: {e}")
    finally:
        staged.unlink(missing_ok=True)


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
