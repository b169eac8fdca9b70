#!/usr/bin/env python3
"""The publisher's side of releases: the key the publishing script makes,
the setting the build takes, the signatures it writes, and the file index of
a pack, checked against the pack's own bytes.

    publish_test.py RESULTS_DIR   (writes "publish <name>: passed|failed" lines to publish.txt)
"""
import base64
import hashlib
import importlib.util
import json
import os
import pathlib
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
CHECK_KEY = REPO / "cmake" / "check_update_key.py"


def expect(cond, what):
    if not cond:
        raise AssertionError(what)


def run(*args, **kw):
    return subprocess.run([str(a) for a in args], capture_output=True, text=True, **kw)


def make_key(tmp, name="publisher.pem"):
    p = run("python3", PUBLISH, "--make-key", tmp / name)
    expect(p.returncode == 0, f"--make-key: {p.stderr}")
    return tmp / name, p.stdout.strip()


def made_key_is_private_and_kept(tmp):
    key, _ = make_key(tmp)
    expect(key.stat().st_mode & 0o077 == 0, f"key file mode {oct(key.stat().st_mode)}")
    before = key.read_bytes()
    again = run("python3", PUBLISH, "--make-key", key)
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
    return ["python3", PUBLISH, "--game", game, "--exe", "Game.exe", "--version", "1",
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


def check_index(pack, index):
    """Every line of the index against the pack's bytes: one per central
    directory entry in its order, each slice ending where the next record
    (or the central directory) starts, its content of the given size and
    digest."""
    data = pack.read_bytes()
    lines = index.read_bytes().split(b"\n")
    expect(lines[0] == b"tavrine-files 1" and lines[-1] == b"", f"index {lines[:1]} ... {lines[-1:]}")
    parsed = [INDEX_LINE.fullmatch(line) for line in lines[1:-1]]
    expect(all(parsed), f"malformed lines: {[l for l, p in zip(lines[1:-1], parsed) if not p]}")
    infos = zipfile.ZipFile(pack).infolist()
    expect(len(parsed) == len(infos), f"{len(parsed)} lines for {len(infos)} entries")
    starts = sorted(int(p[3]) for p in parsed) + [central_directory_start(data)]
    expect(data[starts[-1]:].startswith(b"PK\x01\x02"), "no central directory where it says")
    for p, info in zip(parsed, infos):
        offset, length = int(p[3]), int(p[4])
        expect(offset == info.header_offset, f"{p[5]!r} at {offset}, not {info.header_offset}")
        expect(offset + length == starts[starts.index(offset) + 1], f"{p[5]!r}: not up to the next record")
        content = check_record(data[offset:offset + length], p[5], info)
        expect((int(p[2]), p[1].decode()) == (len(content), hashlib.sha256(content).hexdigest()),
               f"{p[5]!r}: size or digest")
    return [p[5] for p in parsed]


def published_index_matches_the_pack(tmp):
    """By default the tree holds the pack's index, named and digested in the
    manifest; --no-file-index leaves out keys and file."""
    args = publish_command(tmp, {"data/é.txt": "é\n".encode(), "data/text.txt": b"words " * 5000,
                                 "data/sub/noise.bin": os.urandom(200_000), "data/sub/empty": b"",
                                 "empty/": b""})
    p = run(*args)
    expect(p.returncode == 0, f"publish: {p.stderr}")
    game = tmp / "tree" / "game"
    manifest = json.loads((game / "manifest.json").read_text())
    expect(manifest.get("files") == "game-1.zip.files", f"manifest: {manifest}")
    expect(manifest.get("files_sha256") == sha256(game / manifest["files"]), "not the index's digest")
    names = check_index(game / "game-1.zip", game / "game-1.zip.files")
    expect(set(names) == {b"Game.exe", b"data/", "data/é.txt".encode(), b"data/text.txt", b"data/sub/",
                          b"data/sub/noise.bin", b"data/sub/empty", b"empty/"}, f"names {names}")
    p = run(*args, "--no-file-index")
    manifest = json.loads((game / "manifest.json").read_text())
    expect(p.returncode == 0 and "files" not in manifest and "files_sha256" not in manifest,
           f"keys with --no-file-index: {manifest} {p.stderr}")
    expect(not (game / "game-1.zip.files").exists(), "index left with --no-file-index")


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


def publish_module():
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
        p = run("python3", PUBLISH, "--index-only", pack, tmp / "cli.files")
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


def packs_that_cannot_be_indexed(tmp):
    """Refused with a reason, the output left as it was: a name that cannot
    be one line, data that cannot be read, an index longer than a launcher
    reads."""
    cases = [
        ("name with a line feed", lambda pack: zip_of(pack, {"ok": b"1", "two\nlines": b"2"}), "line feed"),
        ("not a ZIP archive", lambda pack: pack.write_bytes(b"PK\x03\x04 not really"), "cannot index"),
        ("encrypted entry", encrypted_zip, "encrypted"),
        ("index over 64 MiB", index_over_64_mib, "64 MiB"),
    ]
    for what, make, reason in cases:
        pack, out = tmp / "pack.zip", tmp / "pack.files"
        make(pack)
        out.write_bytes(b"earlier index")
        p = run("python3", PUBLISH, "--index-only", pack, out)
        expect(p.returncode != 0 and p.stderr.startswith("publish: ") and reason in p.stderr,
               f"{what}: {p.returncode} {p.stderr[:300]!r}")
        left = sorted(os.listdir(tmp))
        expect(out.read_bytes() == b"earlier index" and left == ["pack.files", "pack.zip"],
               f"{what}: output touched: {left}")
        pack.unlink()


def refused_pack_leaves_the_tree(tmp):
    """A game file named with a line feed stops publishing before anything
    of the earlier publication in the tree changes."""
    args = publish_command(tmp, {"data/a.txt": b"a"})
    expect(run(*args).returncode == 0, "first publication failed")
    before = {f: f.read_bytes() for f in (tmp / "tree").rglob("*") if f.is_file()}
    (tmp / "game" / "data" / "two\nlines.txt").write_bytes(b"b")
    p = run(*args)
    expect(p.returncode != 0 and p.stderr.startswith("publish: ") and "line feed" in p.stderr, p.stderr)
    after = {f: f.read_bytes() for f in (tmp / "tree").rglob("*") if f.is_file()}
    changed = sorted(str(f) for f in {*before, *after} if before.get(f) != after.get(f))
    expect(not changed, f"tree changed: {changed}")


CHECKS = [made_key_is_private_and_kept, key_setting_check, configure_refuses_a_bad_key,
          signatures_verify_with_openssl, serials_rise_at_each_publishing, published_index_matches_the_pack,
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
