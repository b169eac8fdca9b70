"""The ZIP records the pack writer puts around each entry's data: local
header, central directory record and end records, ZIP64 where needed."""
import struct
import time

LOCAL_HEADER_SIGNATURE = b"PK\x03\x04"
DESCRIPTOR_SIGNATURE = b"PK\x07\x08"
# Sizes and offsets above this take ZIP64 fields, as zipfile writes them
# (readers that take the 32-bit fields as signed stay safe).
ZIP64_LIMIT = (1 << 31) - 1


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
