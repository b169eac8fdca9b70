#!/usr/bin/env python3
"""The publisher's side of releases: the key the publishing script makes,
the setting the build takes, the signatures it writes, and the file index of
a pack, checked against the pack's own bytes.

    publish_test.py RESULTS_DIR   (writes "publish <name>: passed|failed" lines to publish.txt)
"""
import base64
import contextlib
import hashlib
import importlib.util
import itertools
import json
import os
import pathlib
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zipfile
import zlib

REPO = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tests" / "lib"))
from verdicts import run_checks  # noqa: E402

PUBLISH = REPO / "scripts" / "publish.py"
sys.path.insert(0, str(PUBLISH.parent))
from publishing import chunker, pack_writer, zip_records  # noqa: E402
# The interpreter running these checks: publishing needs its numpy.
PYTHON = sys.executable
CHECK_KEY = REPO / "cmake" / "check_update_key.py"


def expect(cond, what):
    if not cond:
        raise AssertionError(what)


def run(*args, **kw):
    return subprocess.run([str(a) for a in args], capture_output=True, text=True, **kw)


def make_key(tmp, name="publisher.pem"):
    p = run(PYTHON, PUBLISH, "--make-key", tmp / name)
    expect(p.returncode == 0, f"--make-key: {p.stderr}")
    return tmp / name, p.stdout.strip()


def made_key_is_private_and_kept(tmp):
    key, _ = make_key(tmp)
    expect(key.stat().st_mode & 0o077 == 0, f"key file mode {oct(key.stat().st_mode)}")
    before = key.read_bytes()
    again = run(PYTHON, PUBLISH, "--make-key", key)
    expect(again.returncode != 0 and key.read_bytes() == before, "an existing key was replaced")


def key_setting_check(tmp):
    """The configure-time check accepts what --make-key prints and refuses
    every text that is not an uncompressed P-256 point."""
    _, public = make_key(tmp)
    point = bytearray(base64.b64decode(public))
    off_curve = bytearray(point)
    off_curve[-1] ^= 1
    compressed = bytes([2 + (point[-1] & 1)]) + bytes(point[1:33])
    b64 = lambda b: base64.b64encode(bytes(b)).decode()
    cases = [(public, None), (public[:-1], "not base64"), (public + " ", "not base64"),
             (b64(point[:64]), "64 bytes"), (b64(compressed), "33 bytes"),
             (b64(b"\x05" + point[1:]), "not 65 beginning with 0x04"),
             (b64(off_curve), "not on the P-256 curve"),
             (b64(b"\x04" + b"\xff" * 64), "not on the P-256 curve")]
    for text, problem in cases:
        p = run("python3", CHECK_KEY, text)
        if problem is None:
            expect(p.returncode == 0, f"{text!r} refused: {p.stdout}")
        else:
            expect(p.returncode == 1 and problem in p.stdout, f"{text!r}: {p.returncode} {p.stdout!r}")


def configure_refuses_a_bad_key(tmp):
    """A real configuration: a point off the curve stops it with the reason;
    the good key lands in the generated settings."""
    key, public = make_key(tmp)
    off_curve = public[:10] + ("A" if public[10] != "A" else "B") + public[11:]
    base = ["cmake", "-S", REPO, "-B", tmp / "build", "-G", "Ninja", "-DTAVRINE_TESTS=OFF"]
    bad = run(*base, f"-DTAVRINE_UPDATE_KEY={off_curve}")
    expect(bad.returncode != 0, "configured with a key off the curve")
    expect("TAVRINE_UPDATE_KEY must be" in bad.stderr and "not on the P-256 curve" in bad.stderr,
           f"message: {bad.stderr[-600:]}")
    good = run(*base, f"-DTAVRINE_UPDATE_KEY={public}")
    expect(good.returncode == 0, f"good key refused: {good.stderr[-600:]}")
    settings = (tmp / "build" / "generated" / "settings.cpp").read_text()
    expect(f'updateKey = "{public}"' in settings, "key not in the generated settings")


def publish_command(tmp, files):
    """The publishing command for a game of files (relative name: bytes; a
    name ending in "/" an empty folder), into tmp / "tree"."""
    game = tmp / "game"
    for name, data in {"Game.exe": b"game", **files}.items():
        (game / name).parent.mkdir(parents=True, exist_ok=True)
        if name.endswith("/"):
            (game / name).mkdir()
        else:
            (game / name).write_bytes(data)
    (tmp / "launcher").write_bytes(b"launcher")
    return [PYTHON, PUBLISH, "--game", game, "--exe", "Game.exe", "--version", "1",
            "--launcher", tmp / "launcher", "--launcher-version", "1.0.3", "--out", tmp / "tree"]


def signatures_verify_with_openssl(tmp):
    """What --sign-key writes checks out with openssl against the printed
    public key, for both documents, the manifest holding the file index's
    digest; publishing again unsigned removes them."""
    key, public = make_key(tmp)
    tree = tmp / "tree"
    args = publish_command(tmp, {})
    p = run(*args, "--sign-key", key)
    expect(p.returncode == 0, f"publish: {p.stderr}")
    manifest = json.loads((tree / "game" / "manifest.json").read_text())
    expect(manifest.get("files_sha256") == sha256(tree / "game" / manifest["files"]),
           f"signed manifest without the index digest: {manifest}")
    spki = bytes.fromhex("3059301306072a8648ce3d020106082a8648ce3d030107034200") + base64.b64decode(public)
    (tmp / "public.der").write_bytes(spki)
    for doc in (tree / "version.json", tree / "game" / "manifest.json"):
        raw = base64.b64decode(doc.with_name(doc.name + ".sig").read_text().strip(), validate=True)
        expect(len(raw) == 64, f"{doc.name}.sig: {len(raw)} bytes")
        (tmp / "sig.der").write_bytes(der_signature(raw))
        v = run("openssl", "dgst", "-sha256", "-verify", tmp / "public.der", "-keyform", "DER",
                "-signature", tmp / "sig.der", doc)
        expect(v.returncode == 0, f"{doc.name}: {v.stdout} {v.stderr}")
    p = run(*args)
    expect(p.returncode == 0 and not list(tree.rglob("*.sig")), "signatures left after an unsigned run")


def stamps(tree):
    docs = {name: json.loads((tree / name).read_text()) for name in ("version.json", "game/manifest.json")}
    return {name: (doc.get("document"), doc.get("serial")) for name, doc in docs.items()}


def serials_rise_at_each_publishing(tmp):
    """Each document names itself; one serial per publishing, from the clock
    and strictly above the one already in the tree, even one ahead of the
    clock; a serial that is no integer stops publishing before the tree changes."""
    tree = tmp / "tree"
    args = publish_command(tmp, {})
    started = int(time.time())
    serials = []
    for _ in range(2):
        p = run(*args)
        expect(p.returncode == 0, f"publish: {p.stderr}")
        got = stamps(tree)
        serial = got["version.json"][1]
        expect(type(serial) is int and serial >= started, f"serial {serial!r}, clock {started}")
        expect(got == {name: (name, serial) for name in got}, f"stamps {got}")
        serials.append(serial)
    ahead = serials[1] + 100000
    (tree / "game" / "manifest.json").write_text(json.dumps({"serial": ahead}))
    expect(run(*args).returncode == 0, "publishing over a serial ahead of the clock failed")
    serials.append(stamps(tree)["version.json"][1])
    expect(serials[0] < serials[1] < serials[2] == ahead + 1, f"serials {serials}")
    (tree / "version.json").write_text(json.dumps({"serial": True}))
    before = {f: f.read_bytes() for f in tree.rglob("*") if f.is_file()}
    p = run(*args)
    expect(p.returncode != 0 and "not an integer" in p.stderr, f"a boolean serial: {p.returncode} {p.stderr}")
    expect(before == {f: f.read_bytes() for f in tree.rglob("*") if f.is_file()}, "tree changed")


def der_signature(raw):
    def integer(b):
        b = b.lstrip(b"\0") or b"\0"
        if b[0] & 0x80:
            b = b"\0" + b
        return bytes([2, len(b)]) + b
    body = integer(raw[:32]) + integer(raw[32:])
    return bytes([0x30, len(body)]) + body


def sha256(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


INDEX_LINE = re.compile(rb"([0-9a-f]{64}) (0|[1-9][0-9]*) (0|[1-9][0-9]*) (0|[1-9][0-9]*) (.*)")
CHUNK_LINE = re.compile(rb"\+ ([0-9a-f]{64}) ([1-9][0-9]*) (0|[1-9][0-9]*) ([1-9][0-9]*)")
# The launcher's chunker as a command: each chunk's end, one a line.
CUT_POINTS = REPO / "build" / "native" / "tests" / "cut_points"


def central_directory_start(data):
    end = data.rfind(b"PK\x05\x06")
    return struct.unpack_from("<I", data, end + 16)[0]


def decode_record(record, stored_size):
    """The content of one entry's bytes (local header, data, descriptor) and
    what follows its data. The size of stored data comes from the central
    directory, as a data descriptor leaves the local header's at zero."""
    method, = struct.unpack_from("<H", record, 8)
    n, m = struct.unpack_from("<HH", record, 26)
    data = record[30 + n + m:]
    if method == 0:
        return data[:stored_size], data[stored_size:]
    expect(method == 8, f"method {method}")
    inflate = zlib.decompressobj(-15)
    content = inflate.decompress(data)
    expect(inflate.eof, "deflated data cut short")
    return content, inflate.unused_data


def check_record(record, name, info):
    """One entry's bytes as the index gives them: a local header of that
    name, data of that content, then nothing but its data descriptor when
    flag bit 3 announces one."""
    expect(record.startswith(b"PK\x03\x04"), "no local header at the offset")
    n, = struct.unpack_from("<H", record, 26)
    expect(record[30:30 + n] == name, f"local header names {record[30:30 + n]!r}, index {name!r}")
    content, rest = decode_record(record, info.compress_size)
    if not struct.unpack_from("<H", record, 6)[0] & 0x08:
        expect(rest == b"", f"{name!r}: {len(rest)} bytes after the data")
        return content
    descriptor = rest[4:] if rest.startswith(b"PK\x07\x08") else rest
    expect(len(descriptor) in (12, 20), f"{name!r}: descriptor of {len(descriptor)} bytes")
    form = "<III" if len(descriptor) == 12 else "<IQQ"
    compressed = len(record) - len(rest) - 30 - n - struct.unpack_from("<H", record, 28)[0]
    expect(struct.unpack(form, descriptor) == (zlib.crc32(content), compressed, len(content)),
           f"{name!r}: descriptor does not match the data")
    return content


def parse_index(index):
    """The chunk sizes of a version 2 index (None for version 1) and its
    entries: each entry line's match with its chunk lines' (sha256, size,
    offset, length)."""
    lines = index.read_bytes().split(b"\n")
    expect(lines[-1] == b"", "the index does not end with a line feed")
    v2 = re.fullmatch(rb"tavrine-files 2 ([1-9][0-9]*) ([1-9][0-9]*) ([1-9][0-9]*)", lines[0])
    expect(v2 or lines[0] == b"tavrine-files 1", f"header {lines[0]!r}")
    entries = []
    for line in lines[1:-1]:
        chunk, entry = CHUNK_LINE.fullmatch(line), INDEX_LINE.fullmatch(line)
        expect(chunk or entry, f"malformed line {line!r}")
        if chunk:
            expect(v2 and entries and not entries[-1][0][5].endswith(b"/"), f"chunk line out of place: {line!r}")
            entries[-1][1].append((chunk[1].decode(), *map(int, chunk.groups()[1:])))
        else:
            entries.append((entry, []))
    return (tuple(map(int, v2.groups())) if v2 else None), entries


def launcher_cuts(content, sizes, scratch):
    """The chunk ends the launcher's chunker finds in content."""
    expect(CUT_POINTS.exists(), f"{CUT_POINTS} is missing: build the native preset's cut_points")
    scratch.write_bytes(content)
    p = run(CUT_POINTS, *sizes, scratch)
    expect(p.returncode == 0, f"cut_points: {p.stderr}")
    return [int(n) for n in p.stdout.split()]


def inflated_alone(stored, last):
    inflate = zlib.decompressobj(-15)
    content = inflate.decompress(stored)
    expect(inflate.eof == last and not inflate.unused_data, "a chunk's deflate data does not stand alone")
    return content


def check_chunks(data, info, content, chunks, sizes, scratch):
    """Chunk lines against the entry's bytes: one after the other from the
    first byte of its data to the last, each inflating alone (or taken as it
    is when stored) to content of its size and digest, cut where the
    launcher's chunker cuts."""
    n, m = struct.unpack_from("<HH", data, info.header_offset + 26)
    at, done = info.header_offset + 30 + n + m, 0
    for i, (sha, size, offset, length) in enumerate(chunks):
        expect(offset == at, f"{info.filename}: chunk {i} at {offset}, not {at}")
        stored = data[offset:offset + length]
        if info.compress_type == zipfile.ZIP_STORED:
            expect(length == size, f"{info.filename}: stored chunk {i} of {length} bytes for {size}")
        as_is = length == size and hashlib.sha256(stored).hexdigest() == sha
        piece = stored if as_is else inflated_alone(stored, i == len(chunks) - 1)
        expect(piece == content[done:done + size] and hashlib.sha256(piece).hexdigest() == sha,
               f"{info.filename}: chunk {i} is not the content's bytes {done} to {done + size}")
        at, done = at + length, done + size
    expect(done == len(content) and at == info.header_offset + 30 + n + m + info.compress_size,
           f"{info.filename}: the chunks do not cover the data")
    ends = list(itertools.accumulate(size for _, size, _, _ in chunks))
    expect(ends == launcher_cuts(content, sizes, scratch), f"{info.filename}: not the launcher's cut")


def check_index(pack, index):
    """Every line of the index against the pack's bytes: one entry line per
    central directory entry in its order, each slice ending where the next
    record (or the central directory) starts, its content of the given size
    and digest; then its chunk lines. Returns each name's chunk lines."""
    data = pack.read_bytes()
    sizes, entries = parse_index(index)
    infos = zipfile.ZipFile(pack).infolist()
    expect(len(entries) == len(infos), f"{len(entries)} entry lines for {len(infos)} entries")
    starts = sorted(int(p[3]) for p, _ in entries) + [central_directory_start(data)]
    expect(data[starts[-1]:].startswith(b"PK\x01\x02"), "no central directory where it says")
    for (p, chunks), info in zip(entries, infos):
        offset, length = int(p[3]), int(p[4])
        expect(offset == info.header_offset, f"{p[5]!r} at {offset}, not {info.header_offset}")
        expect(offset + length == starts[starts.index(offset) + 1], f"{p[5]!r}: not up to the next record")
        content = check_record(data[offset:offset + length], p[5], info)
        expect((int(p[2]), p[1].decode()) == (len(content), hashlib.sha256(content).hexdigest()),
               f"{p[5]!r}: size or digest")
        if chunks:
            check_chunks(data, info, content, chunks, sizes, pack.with_name("content.tmp"))
    return {p[5]: chunks for p, chunks in entries}


def words(size, seed=1):
    """Text-like bytes that deflate to about a third."""
    rng = random.Random(seed)
    vocabulary = [bytes(rng.choices(b"abcdefghijklmnopqrstuvwxyz", k=rng.randint(2, 9))) for _ in range(3000)]
    return b" ".join(rng.choices(vocabulary, k=size // 5))[:size]


def saving(share, size, seed=2):
    """Random bytes in which runs of zeros make up about share of the size,
    spread evenly (every few dozen KiB): deflate saves about that share."""
    rng, out, run = random.Random(seed), bytearray(), 1024
    while len(out) < size:
        out += rng.randbytes(int(run / share) - run) + bytes(run)
    return bytes(out[:size])


def check_readers(pack, game, scratch):
    """Info-ZIP's unzip -t, bsdtar's extraction and zipfile read the pack as
    the game's files."""
    p = run("unzip", "-tq", pack)
    expect(p.returncode == 0, f"unzip -t: {p.stdout} {p.stderr}")
    scratch.mkdir()
    p = run("bsdtar", "-xf", pack, "-C", scratch)
    expect(p.returncode == 0, f"bsdtar: {p.stderr}")
    files = {f.relative_to(game): f.read_bytes() for f in game.rglob("*") if f.is_file()}
    expect(files == {f.relative_to(scratch): f.read_bytes() for f in scratch.rglob("*") if f.is_file()},
           "bsdtar's extraction differs from the game")
    with zipfile.ZipFile(pack) as z:
        read = {pathlib.Path(i.filename): z.read(i) for i in z.infolist() if not i.is_dir()}
    expect(read == files, "zipfile reads other files than the game's")


def published_index_matches_the_pack(tmp):
    """By default the tree holds the pack's index, version 2, named and
    digested in the manifest: files from the threshold on are in chunks,
    stored or deflated, and unzip, bsdtar and zipfile read the pack as the
    game; --no-file-index leaves out keys and file."""
    threshold = 4 << 20
    args = publish_command(tmp, {"data/é.txt": "é\n".encode(), "data/text.txt": b"words " * 5000,
                                 "data/sub/noise.bin": os.urandom(200_000), "data/sub/empty": b"",
                                 "empty/": b"", "data/noise.pak": os.urandom(threshold),
                                 "data/words.pak": words(5 << 20), "data/under.pak": words(threshold - 1)})
    p = run(*args)
    expect(p.returncode == 0, f"publish: {p.stderr}")
    game = tmp / "tree" / "game"
    manifest = json.loads((game / "manifest.json").read_text())
    expect(manifest.get("files") == "game-1.zip.files", f"manifest: {manifest}")
    expect(manifest.get("files_sha256") == sha256(game / manifest["files"]), "not the index's digest")
    expect(parse_index(game / "game-1.zip.files")[0] == (57344, 65536, 1 << 20), "not the default chunk sizes")
    chunked = {name for name, chunks in check_index(game / "game-1.zip", game / "game-1.zip.files").items()
               if chunks}
    expect(chunked == {b"data/noise.pak", b"data/words.pak"}, f"in chunks: {chunked}")
    methods = {i.filename: i.compress_type for i in zipfile.ZipFile(game / "game-1.zip").infolist()}
    expect((methods["data/noise.pak"], methods["data/words.pak"]) == (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED),
           f"methods {methods}")
    check_readers(game / "game-1.zip", tmp / "game", tmp / "extracted")
    p = run(*args, "--no-file-index")
    manifest = json.loads((game / "manifest.json").read_text())
    expect(p.returncode == 0 and "files" not in manifest and "files_sha256" not in manifest,
           f"keys with --no-file-index: {manifest} {p.stderr}")
    expect(not (game / "game-1.zip.files").exists(), "index left with --no-file-index")


def stored_when_deflate_saves_little(tmp):
    """Deflated when that saves 3 % or more, stored otherwise, below the
    threshold and from it on, whether the samples of a big file already show
    it or only deflating it all does; a big file whose first half is random
    still deflates for its second."""
    cases = {"small-1.5.bin": (saving(0.015, 1 << 20), zipfile.ZIP_STORED),
             "small-6.bin": (saving(0.06, 1 << 20), zipfile.ZIP_DEFLATED),
             "big-0.bin": (os.urandom(5 << 20), zipfile.ZIP_STORED),
             "big-2.bin": (saving(0.02, 5 << 20), zipfile.ZIP_STORED),
             "big-6.bin": (saving(0.06, 5 << 20), zipfile.ZIP_DEFLATED),
             "big-half.bin": (os.urandom(3 << 20) + words(3 << 20), zipfile.ZIP_DEFLATED)}
    p = run(*publish_command(tmp, {name: data for name, (data, _) in cases.items()}))
    expect(p.returncode == 0, f"publish: {p.stderr}")
    pack = tmp / "tree" / "game" / "game-1.zip"
    methods = {i.filename: i.compress_type for i in zipfile.ZipFile(pack).infolist()}
    wrong = {name: methods[name] for name, (_, method) in cases.items() if methods[name] != method}
    expect(not wrong, f"wrong methods: {wrong}")
    chunked = {name for name, chunks in check_index(pack, pack.with_name("game-1.zip.files")).items() if chunks}
    expect(chunked == {n.encode() for n in cases if n.startswith("big")}, f"in chunks: {chunked}")


def chunker_test_vector(tmp):
    """The chunker's published test vector and gear table entries."""
    data = b"".join(hashlib.sha256(k.to_bytes(4, "little")).digest() for k in range(131072))
    expect(hashlib.sha256(data).hexdigest() ==
           "582160ff9d9d8a193186d521503c7c2773bcef85de4d701cd92aa5b892f61812", "not the vector's input")
    (tmp / "vector").write_bytes(data)
    c = chunker.cut_and_hash(tmp / "vector", 0, len(data), (65536, 262144, 1048576))
    ends = list(itertools.accumulate(c.sizes))
    expect(len(ends) == 20 and ends[:5] == [79416, 162384, 280883, 735930, 1017057], f"ends {ends}")
    expect(hashlib.sha256("".join(f"{e}\n" for e in ends).encode()).hexdigest() ==
           "85a0e5a29a671d0340830c286c362b861d1b4f18117988f725053e7042c21b41", f"ends {ends}")
    starts = [0] + ends[:-1]
    expect(c.digests == [hashlib.sha256(data[a:b]).hexdigest() for a, b in zip(starts, ends)] and
           c.sha256 == hashlib.sha256(data).hexdigest(), "chunk or file digests")
    gear = chunker.gear()
    expect((int(gear[0]), int(gear[255])) == (0x987ab3ff9c0b346e, 0xd04019aae60a10a8), "gear table")


def cuts_equal_the_launchers(tmp):
    """The publisher's cut points are the launcher's: empty input, shorter
    than min, exactly max, zero runs (which never cut), random data over
    many reads and hash blocks, and many cuts at max or one byte short of
    it; where the definition alone says where the cuts fall, the table says
    it too. Inputs up to a MiB are cut a second time in reads and hash
    blocks of a few bytes, where every block's window lead-in counts."""
    small, default = (4096, 16384, 65536), chunker.DEFAULT_CHUNK_SIZES
    cases = [("empty", b"", small, []),
             ("shorter than min", os.urandom(1000), small, [1000]),
             ("exactly max, zeros", bytes(65536), small, [65536]),
             ("exactly max, random", os.urandom(65536), small, None),
             ("zero run", bytes(3 << 20), default, [1 << 20, 2 << 20, 3 << 20]),
             ("random around a zero run", os.urandom(1 << 20) + bytes(5 << 20) + os.urandom(1 << 20), default, None),
             ("random, over reads", os.urandom(9 << 20), default, None),
             ("random, max close to min", os.urandom(1 << 20), (64, 128, 256), None)]
    for name, data, sizes, expected in cases:
        (tmp / "input").write_bytes(data)
        wanted = launcher_cuts(data, sizes, tmp / "copy")
        expect(expected is None or wanted == expected, f"{name}: {wanted} where {expected} was due")
        for blocks in ((chunker.HASH_BLOCK, chunker.READ_BLOCK), (97, 1000))[:1 + (len(data) <= 1 << 20)]:
            with patched(chunker, HASH_BLOCK=blocks[0], READ_BLOCK=blocks[1]):
                ends = list(itertools.accumulate(chunker.cut_and_hash(tmp / "input", 0, len(data), sizes).sizes))
            expect(ends == wanted, f"{name}, blocks {blocks}: {ends[:8]}...")


def index_only_cuts_stored_entries(tmp):
    """--index-only over Info-ZIP's packs: chunk lines for the stored entries
    from the threshold on, with the chunk sizes asked for, their data
    descriptor (when streamed) outside every chunk; deflated big entries and
    small stored ones stay whole; --index-version 1 gives the same entry
    lines without chunk lines."""
    src = tmp / "src" / "d"
    src.mkdir(parents=True)
    (src / "noise.pak").write_bytes(os.urandom(1_500_000))
    (src / "words.dat").write_bytes(words(1_500_000))
    (src / "small.pak").write_bytes(os.urandom(100_000))
    p = subprocess.run("zip -q -r -n .pak files.zip d && zip -q -0 - - <d/noise.pak >piped.zip",
                       shell=True, cwd=tmp / "src", capture_output=True)
    expect(p.returncode == 0, f"zip: {p.stderr}")
    options = ["--chunk-sizes", "4096", "16384", "65536", "--chunk-threshold", "1000000"]
    for pack, big in ((tmp / "src" / "files.zip", b"d/noise.pak"), (tmp / "src" / "piped.zip", b"-")):
        p = run(PYTHON, PUBLISH, "--index-only", pack, tmp / "v2.files", *options)
        expect(p.returncode == 0, f"{pack.name}: {p.stderr}")
        expect(parse_index(tmp / "v2.files")[0] == (4096, 16384, 65536), f"{pack.name}: header")
        chunked = {name for name, chunks in check_index(pack, tmp / "v2.files").items() if chunks}
        expect(chunked == {big}, f"{pack.name}: in chunks {chunked}")
        p = run(PYTHON, PUBLISH, "--index-only", pack, tmp / "v1.files", "--index-version", "1", *options)
        expect(p.returncode == 0, f"{pack.name}, version 1: {p.stderr}")
        v2_lines = [line for line in (tmp / "v2.files").read_bytes().split(b"\n")[1:] if not line.startswith(b"+")]
        expect((tmp / "v1.files").read_bytes().split(b"\n") == [b"tavrine-files 1"] + v2_lines,
               f"{pack.name}: version 1 differs from version 2's entry lines")


def zip64_records(tmp):
    """With the ZIP64 limit lowered, every size and offset above it takes
    ZIP64 fields and the central directory a ZIP64 end: the readers still
    read the pack as the game, and the index still matches it."""
    game = tmp / "game"
    (game / "sub").mkdir(parents=True)
    for name, data in {"a.bin": os.urandom(300_000), "sub/b.txt": words(300_000), "c": b"c" * 2000,
                       "sub/d": b"small"}.items():
        (game / name).write_bytes(data)
    pack, index = tmp / "pack.zip", tmp / "pack.files"
    with patched(zip_records, ZIP64_LIMIT=1000):
        pack_writer.make_pack(game, pack, index, chunker.Chunking(2, (4096, 16384, 65536), 100_000))
    data = pack.read_bytes()
    expect(b"PK\x06\x06" in data and b"PK\x06\x07" in data, "no ZIP64 end of central directory")
    infos = zipfile.ZipFile(pack).infolist()
    large = [i for i in infos if i.file_size > 1000 or i.header_offset > 1000]
    expect(len(large) == 5 and all(i.extra[:2] == b"\x01\x00" for i in large),
           f"ZIP64 fields: {[(i.filename, i.extra[:4]) for i in infos]}")
    chunked = {name for name, chunks in check_index(pack, index).items() if chunks}
    expect(chunked == {b"a.bin", b"sub/b.txt"}, f"in chunks: {chunked}")
    check_readers(pack, game, tmp / "extracted")


def numpy_is_named_when_missing(tmp):
    """Without numpy, publishing stops before writing anything and says what
    is missing; making a key needs no numpy."""
    hide = ("import runpy, sys; sys.modules['numpy'] = None; sys.argv = sys.argv[1:]; "
            "runpy.run_path(sys.argv[0], run_name='__main__')")
    p = run(PYTHON, "-c", hide, *publish_command(tmp, {})[1:])
    expect(p.returncode != 0 and p.stderr.startswith("publish: ") and "numpy" in p.stderr,
           f"{p.returncode} {p.stderr[-400:]}")
    expect(not (tmp / "tree" / "game" / "game-1.zip").exists(), "a pack was written")
    p = run(PYTHON, "-c", hide, PUBLISH, "--make-key", tmp / "key.pem")
    expect(p.returncode == 0 and (tmp / "key.pem").exists(), f"--make-key without numpy: {p.stderr}")


def chunk_options_refused(tmp):
    """Chunk sizes outside 64 <= min < avg < max <= 64 MiB, an avg that is
    no power of two or a threshold below 1 stop the script with the rule."""
    (tmp / "pack.zip").write_bytes(b"")
    cases = [("63", "128", "256"), ("128", "128", "256"), ("64", "96", "256"), ("64", "128", "128"),
             ("64", "128", str((64 << 20) + 1))]
    for sizes in cases:
        p = run(PYTHON, PUBLISH, "--index-only", tmp / "pack.zip", tmp / "out", "--chunk-sizes", *sizes)
        expect(p.returncode == 2 and "64 <= MIN < AVG < MAX <= 67108864" in p.stderr, f"{sizes}: {p.stderr}")
    p = run(PYTHON, PUBLISH, "--index-only", tmp / "pack.zip", tmp / "out", "--chunk-threshold", "0")
    expect(p.returncode == 2 and "--chunk-threshold" in p.stderr, f"threshold 0: {p.stderr}")
    expect(not (tmp / "out").exists(), "an index was written")


def info_zip_piped(tmp, pack):
    """Info-ZIP writing to a pipe: data descriptors with signatures, folder
    entries, local extra fields longer than the central ones, and a name
    byte that is not UTF-8."""
    folder = tmp / "src" / "d"
    (folder / "sub").mkdir(parents=True)
    (folder / "sub" / "noise.bin").write_bytes(os.urandom(100_000))
    (folder / "text.txt").write_bytes(b"words " * 2000)
    (folder / "sub" / "empty").write_bytes(b"")
    (folder / os.fsdecode(b"caf\xe9.txt")).write_bytes(b"latin-1 name")
    p = subprocess.run("find d | zip -q - -@", shell=True, cwd=tmp / "src", capture_output=True)
    expect(p.returncode == 0, f"zip: {p.stderr}")
    pack.write_bytes(p.stdout)


def info_zip_from_standard_input(tmp, pack):
    """Info-ZIP reading standard input: a ZIP64 local header whose data
    descriptor has 8-byte sizes, where the central directory has no ZIP64 field."""
    p = subprocess.run(["zip", "-q", "-", "-"], input=b"from a pipe\n" * 100, capture_output=True)
    expect(p.returncode == 0, f"zip: {p.stderr}")
    pack.write_bytes(p.stdout)


def descriptors_without_signature(tmp, pack):
    """Stored entries as a streaming writer may leave them: sizes only in
    data descriptors that carry no signature."""
    local, central = b"", b""
    for name, data in {b"dir/": b"", b"dir/a.txt": b"stored bytes", b"b.bin": bytes(range(256))}.items():
        crc = zlib.crc32(data)
        central += struct.pack("<4s6H3I5H2I", b"PK\x01\x02", 20, 20, 8, 0, 0, 0x21, crc, len(data),
                               len(data), len(name), 0, 0, 0, 0, 0, len(local)) + name
        local += struct.pack("<4s5H3I2H", b"PK\x03\x04", 20, 8, 0, 0, 0x21, 0, 0, 0, len(name), 0) + name
        local += data + struct.pack("<3I", crc, len(data), len(data))
    end = struct.pack("<4s4H2IH", b"PK\x05\x06", 0, 0, 3, 3, len(central), len(local), 0)
    pack.write_bytes(local + central + end)


@contextlib.contextmanager
def patched(module, **values):
    """The module's constants set to values while the block runs, as they were after it."""
    before = {name: getattr(module, name) for name in values}
    for name, value in values.items():
        setattr(module, name, value)
    try:
        yield
    finally:
        for name, value in before.items():
            setattr(module, name, value)


def publish_module():
    """The script loaded by its path, as publishers' own tools load it."""
    spec = importlib.util.spec_from_file_location("publish", PUBLISH)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def index_of_packs_from_other_tools(tmp):
    """--index-only and write_file_index give the same, right index of packs
    that publish.py does not make, names as the packs hold them."""
    module = publish_module()
    cases = [(info_zip_piped, {b"d/", b"d/sub/", b"d/sub/noise.bin", b"d/sub/empty", b"d/text.txt",
                               b"d/caf\xe9.txt"}),
             (info_zip_from_standard_input, {b"-"}),
             (descriptors_without_signature, {b"dir/", b"dir/a.txt", b"b.bin"})]
    for make, names in cases:
        pack = tmp / f"{make.__name__}.zip"
        make(tmp, pack)
        expect(any(i.flag_bits & 0x08 for i in zipfile.ZipFile(pack).infolist()),
               f"{make.__name__}: the fixture has no data descriptor")
        p = run(PYTHON, PUBLISH, "--index-only", pack, tmp / "cli.files")
        expect(p.returncode == 0, f"{make.__name__}: {p.stderr}")
        indexed = check_index(pack, tmp / "cli.files")
        expect(set(indexed) == names, f"{make.__name__}: names {indexed}")
        returned = module.write_file_index(pack, tmp / "function.files")
        expect((tmp / "function.files").read_bytes() == (tmp / "cli.files").read_bytes(),
               f"{make.__name__}: the function and the command differ")
        expect(returned == sha256(tmp / "function.files"), f"{make.__name__}: returned digest {returned}")


def zip_of(pack, files):
    with zipfile.ZipFile(pack, "w") as z:
        for name, data in files.items():
            z.writestr(name, data)


def encrypted_zip(pack):
    p = subprocess.run(["zip", "-q", "-P", "password", "-", "-"], input=b"secret", capture_output=True)
    expect(p.returncode == 0, f"zip: {p.stderr}")
    pack.write_bytes(p.stdout)


def index_over_64_mib(pack):
    """Names near the 65,535 bytes a ZIP name can take make it quickly."""
    zip_of(pack, {f"{i:05}".ljust(65_000, "x"): b"" for i in range((64 << 20) // 65_000 + 1)})


def corrupt_stored_big_entry(pack):
    """A stored entry at the threshold, one bit of its data flipped: cut, not read through zipfile."""
    big = pack.with_name("big.bin")
    big.write_bytes(os.urandom(4 << 20))
    p = run("zip", "-q", "-0", "-j", pack, big)
    big.unlink()
    expect(p.returncode == 0, f"zip: {p.stderr}")
    data = bytearray(pack.read_bytes())
    data[1000] ^= 1
    pack.write_bytes(data)


def packs_that_cannot_be_indexed(tmp):
    """Refused with a reason, the output left as it was: a name that cannot
    be one line, data that cannot be read (whole or in chunks), an index
    longer than a launcher reads."""
    cases = [
        ("name with a line feed", lambda pack: zip_of(pack, {"ok": b"1", "two\nlines": b"2"}), "line feed"),
        ("not a ZIP archive", lambda pack: pack.write_bytes(b"PK\x03\x04 not really"), "cannot index"),
        ("encrypted entry", encrypted_zip, "encrypted"),
        ("index over 64 MiB", index_over_64_mib, "64 MiB"),
        ("corrupt stored entry in chunks", corrupt_stored_big_entry, "CRC-32"),
    ]
    for what, make, reason in cases:
        pack, out = tmp / "pack.zip", tmp / "pack.files"
        make(pack)
        out.write_bytes(b"earlier index")
        p = run(PYTHON, PUBLISH, "--index-only", pack, out)
        expect(p.returncode != 0 and p.stderr.startswith("publish: ") and reason in p.stderr,
               f"{what}: {p.returncode} {p.stderr[:300]!r}")
        left = sorted(os.listdir(tmp))
        expect(out.read_bytes() == b"earlier index" and left == ["pack.files", "pack.zip"],
               f"{what}: output touched: {left}")
        pack.unlink()


def refused_pack_leaves_the_tree(tmp):
    """A game file named with a line feed, or one that cannot be read (a
    dangling link), stops publishing with a reason before anything of the
    earlier publication in the tree changes."""
    args = publish_command(tmp, {"data/a.txt": b"a"})
    expect(run(*args).returncode == 0, "first publication failed")
    before = {f: f.read_bytes() for f in (tmp / "tree").rglob("*") if f.is_file()}
    cases = [("two\nlines.txt", lambda f: f.write_bytes(b"b"), "line feed"),
             ("dangling", lambda f: f.symlink_to(tmp / "nowhere"), "cannot pack")]
    for name, make, reason in cases:
        make(tmp / "game" / "data" / name)
        p = run(*args)
        expect(p.returncode != 0 and p.stderr.startswith("publish: ") and reason in p.stderr, f"{name!r}: {p.stderr}")
        after = {f: f.read_bytes() for f in (tmp / "tree").rglob("*") if f.is_file()}
        changed = sorted(str(f) for f in {*before, *after} if before.get(f) != after.get(f))
        expect(not changed, f"{name!r}: tree changed: {changed}")
        (tmp / "game" / "data" / name).unlink()


CHECKS = [made_key_is_private_and_kept, key_setting_check, configure_refuses_a_bad_key,
          signatures_verify_with_openssl, serials_rise_at_each_publishing, published_index_matches_the_pack,
          stored_when_deflate_saves_little, chunker_test_vector, cuts_equal_the_launchers,
          index_only_cuts_stored_entries, zip64_records, numpy_is_named_when_missing, chunk_options_refused,
          index_of_packs_from_other_tools, packs_that_cannot_be_indexed, refused_pack_leaves_the_tree]


def main():
    results = pathlib.Path(sys.argv[1])
    results.mkdir(parents=True, exist_ok=True)
    failed = run_checks(CHECKS, "publish", results / "publish.txt",
                        lambda _: pathlib.Path(tempfile.mkdtemp(prefix="tavrine-publish-")),
                        lambda tmp: shutil.rmtree(tmp, ignore_errors=True))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
