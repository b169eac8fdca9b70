"""The file index: its lines for a pack written here, or read from the
records of any ZIP archive, and the index put in place whole."""
import concurrent.futures
import hashlib
import os
import pathlib
import struct
import sys
import zipfile
import zlib

from .chunker import Chunking, chunk_lines, cut_and_hash, need_numpy
from .zip_records import DESCRIPTOR_SIGNATURE, LOCAL_HEADER_SIGNATURE

# A launcher reads no more of an index than this; a longer one would never be used.
FILE_INDEX_LIMIT = 64 << 20
# What zipfile raises for a file it cannot read as a ZIP archive or an entry
# it cannot decode (encrypted, unknown method, corrupt data).
UNREADABLE_PACK = (OSError, EOFError, RuntimeError, NotImplementedError, UnicodeDecodeError,
                   zipfile.BadZipFile, zlib.error)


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
