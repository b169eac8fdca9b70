"""The pack: the game directory written as a ZIP archive, each file deflated
or stored, a big file deflated chunk by chunk so that each chunk's bytes
inflate on their own."""
import collections
import concurrent.futures
import dataclasses
import hashlib
import os
import pathlib
import sys
import zlib

from .chunker import READ_BLOCK, chunk_lines, cut_and_hash, need_numpy
from .file_index import entries_index, one_line, write_index
from .zip_records import central_record, dos_time, end_records, local_header

EMPTY_SHA256 = hashlib.sha256().hexdigest()
DEFLATE_LEVEL = 6  # Info-ZIP's and zipfile's default
# Stored instead when deflate saves less than this share: such data is
# already compressed, and a stored chunk needs no inflating.
STORE_BELOW_SAVING = 0.03
# A big file whose samples save less than this is stored without deflating it all.
SAMPLES, SAMPLE_SAVING = 8, 0.01
BATCH = 8 << 20  # bytes of chunks deflated per task
IN_FLIGHT = 2 * (os.cpu_count() or 1)  # deflate tasks waiting to be written, at most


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
