"""Content-defined cut points, the same as the launcher's: a window hash
over numpy arrays, and each file's chunks with their SHA-256, read once."""
import dataclasses
import functools
import hashlib
import itertools
import sys
import zlib

try:
    import numpy as np
except ImportError:  # needed only to cut files into chunks: need_numpy() says so then
    np = None

# Chunks of about 120 KiB on average (min + avg: the window hash cuts after
# min with probability 1/avg at each byte), and a threshold of about 35 such
# chunks: the README's publishing section weighs them.
DEFAULT_CHUNK_SIZES = (57344, 65536, 1 << 20)
DEFAULT_CHUNK_THRESHOLD = 4 << 20

WINDOW = 64  # bytes in a window hash
HASH_BLOCK = 1 << 17  # bytes hashed per numpy pass: its two 1 MiB arrays stay in cache
READ_BLOCK = 4 << 20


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


def chunk_lines(c, start, lengths):
    offsets = itertools.accumulate(lengths, initial=start)
    return list(zip(c.digests, c.sizes, offsets, lengths))


@dataclasses.dataclass
class Chunking:
    """The index's form: its version, and for version 2 the chunk sizes
    (min, avg, max) and the size from which a file is cut."""
    version: int = 2
    sizes: tuple = DEFAULT_CHUNK_SIZES
    threshold: int = DEFAULT_CHUNK_THRESHOLD
