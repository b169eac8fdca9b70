#!/bin/sh
# Builds one fuzz target with clang and runs it: "zip" (the ZIP reader),
# "documents" (the version and manifest reader) or "index" (the pack's file
# index reader).
# Usage: tests/fuzz/run.sh zip|documents|index [libFuzzer options...]
#        e.g. tests/fuzz/run.sh documents -max_total_time=60
# The build and the corpus go to build/fuzz/TARGET (TAVRINE_FUZZ_DIR overrides
# build/fuzz).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
target=${1:-}
case "$target" in
    zip | documents | index) shift ;;
    *) echo "usage: $0 zip|documents|index [libFuzzer options...]" >&2; exit 2 ;;
esac
out=${TAVRINE_FUZZ_DIR:-$root/build/fuzz}/$target
mkdir -p "$out/corpus" "$out/seeds" "$out/crashes"

build() {  # build SOURCES... [LIBS...]: the target's binary with the sanitizers
    clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
        -I"$root" "$@" -o "$out/${target}_fuzz"
}

# Seeds: small documents, valid and broken, and the keys the reader knows.
fuzz_documents() {
    build "$root/tests/fuzz/documents_fuzz.cpp" "$root/update/documents.cpp"
    cd "$out/seeds"
    printf '{"version": "1.0.3", "sha256": "%064d", "size": 123}\n' 0 >version.json
    printf '{"Version":"2.0","PACK":"game-2.0.zip","sha256":"%064d","Size":9,"exe":"Game.exe","notes":{"a":[1,2.5,null,true]}}' 0 >manifest.json
    printf 'null trailing' >null.json
    printf ' {"pack":"a\\u002fb","size":-9223372036854775808,"exe":"\\ud83d\\ude00"} {}' >escapes.json
    printf '{"size":9223372036854775808,"version":1e3}' >wrong-types.json
    printf '{"version":"1",' >cut.json
    cd "$out"
    exec ./documents_fuzz -artifact_prefix=crashes/ -max_len=8192 -timeout=20 \
        -dict="$root/tests/fuzz/documents.dict" "$@" corpus seeds
}

# Seeds: the pack's size in two bytes, then an index, valid or broken.
fuzz_index() {
    build "$root/tests/fuzz/file_index_fuzz.cpp" "$root/tests/fuzz/memory_files.cpp" "$root/install/file_index.cpp" \
        "$root/install/chunker.cpp" "$root/platform/sha256.cpp"
    cd "$out/seeds"
    local sha empty
    sha=$(printf '%064d' 7)
    empty=e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855
    { printf '\004\000tavrine-files 1\n'; printf '%s 5 0 40 a b.txt\n%s 0 40 32 d/\n' "$sha" "$empty"; } >two.txt
    { printf '\004\000tavrine-files 1\n'; printf '%s 05 0 40 a\r\n' "$sha"; } >broken.txt
    printf '\000\000tavrine-files 1\n' >empty.txt
    # Version 2: a stored entry in two chunks, a deflated one after an extra
    # field, a whole record and a directory; then chunks with a gap.
    { printf '\010\000tavrine-files 2 64 256 1024\n'
      printf '%s 300 0 340 s.bin\n+ %s 100 35 100\n+ %s 200 135 200\n' "$sha" "$sha" "$sha"
      printf '%s 900 340 400 d.bin\n+ %s 600 379 200\n+ %s 300 579 150\n' "$sha" "$sha" "$sha"
      printf '%s 5 740 40 w\n%s 0 780 32 d/\n' "$sha" "$empty"; } >chunks.txt
    { printf '\004\000tavrine-files 2 64 256 1024\n'
      printf '%s 300 0 340 s.bin\n+ %s 100 35 100\n+ %s 200 136 200\n' "$sha" "$sha" "$sha"; } >gap.txt
    cd "$out"
    exec ./index_fuzz -artifact_prefix=crashes/ -max_len=4096 -timeout=20 \
        -dict="$root/tests/fuzz/file_index.dict" "$@" corpus seeds
}

fuzz_zip() {
    build "$root/tests/fuzz/zip_fuzz.cpp" "$root/tests/fuzz/memory_files.cpp" \
        "$root/platform/zip.cpp" "$root/platform/zip_entry.cpp" -lz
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
    exec ./zip_fuzz -artifact_prefix=crashes/ -max_len=65536 -rss_limit_mb=2048 -timeout=20 "$@" corpus seeds
}

"fuzz_$target" "$@"
