#!/bin/sh
# Builds the ZIP reader's fuzz target with clang and runs it.
# Usage: tests/fuzz/run.sh [libFuzzer options...]   e.g. -max_total_time=60
# The build and the corpus go to build/fuzz (ZIP_FUZZ_DIR overrides).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${ZIP_FUZZ_DIR:-$root/build/fuzz}
mkdir -p "$out/corpus" "$out/seeds" "$out/crashes"

clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    -I"$root" "$root/tests/fuzz/zip_fuzz.cpp" "$root/tests/fuzz/memory_files.cpp" \
    "$root/platform/zip.cpp" "$root/platform/zip_entry.cpp" -lz -o "$out/zip_fuzz"

# Seeds: small archives of each shape the reader knows.
python3 - "$out/seeds" <<'PY'
import io, struct, sys, zipfile

class Unseekable(io.RawIOBase):
    """A sink without tell(), so zipfile writes data descriptors."""
    def __init__(self): self.buf = bytearray()
    def writable(self): return True
    def write(self, b): self.buf += b; return len(b)

def archive(name, build, sink=None):
    target = sink if sink is not None else io.BytesIO()
    with zipfile.ZipFile(target, "w") as z:
        build(z)
    data = bytes(target.buf) if sink is not None else target.getvalue()
    open(f"{sys.argv[1]}/{name}.zip", "wb").write(data)

def mixed(z):
    z.writestr("dir/", b"")
    z.writestr(zipfile.ZipInfo("dir/stored.txt"), b"hello " * 20)
    z.writestr("dir/deflated.txt", b"abc" * 300, compress_type=zipfile.ZIP_DEFLATED)

def zip64(z):
    with z.open("big.bin", "w", force_zip64=True) as f:
        f.write(b"x" * 1000)
    z.writestr("small.txt", b"tiny", compress_type=zipfile.ZIP_DEFLATED)

def streamed(z):
    with z.open("s.txt", "w") as f:
        f.write(b"streamed " * 50)

def with_zip64_end(data):
    """The same archive with ZIP64 end records before its end record."""
    end = data.rindex(b"PK\x05\x06")
    count, size, offset = struct.unpack("<HII", data[end + 10:end + 20])
    record = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, count, count, size, offset)
    locator = struct.pack("<IIQI", 0x07064B50, 0, end, 1)
    return data[:end] + record + locator + data[end:]

archive("mixed", mixed)
mixed_bytes = open(f"{sys.argv[1]}/mixed.zip", "rb").read()
open(f"{sys.argv[1]}/zip64-end.zip", "wb").write(with_zip64_end(mixed_bytes))
archive("zip64", zip64)
archive("empty", lambda z: None)
archive("descriptor", streamed, Unseekable())
PY

cd "$out"
./zip_fuzz -artifact_prefix=crashes/ -max_len=65536 -rss_limit_mb=2048 -timeout=20 "$@" corpus seeds
