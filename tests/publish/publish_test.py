#!/usr/bin/env python3
"""The publisher's side of signed releases: the key the publishing script
makes, the setting the build takes, the signatures it writes.

    publish_test.py RESULTS_DIR   (writes "publish <name>: passed|failed" lines to publish.txt)
"""
import base64
import pathlib
import shutil
import subprocess
import sys
import tempfile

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


def signatures_verify_with_openssl(tmp):
    """What --sign-key writes checks out with openssl against the printed
    public key, for both documents; publishing again unsigned removes them."""
    key, public = make_key(tmp)
    game = tmp / "game"
    game.mkdir()
    (game / "Game.exe").write_bytes(b"game")
    (tmp / "launcher").write_bytes(b"launcher")
    tree = tmp / "tree"
    args = ["python3", PUBLISH, "--game", game, "--exe", "Game.exe", "--version", "1",
            "--launcher", tmp / "launcher", "--launcher-version", "1.0.3", "--out", tree]
    p = run(*args, "--sign-key", key)
    expect(p.returncode == 0, f"publish: {p.stderr}")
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


def der_signature(raw):
    def integer(b):
        b = b.lstrip(b"\0") or b"\0"
        if b[0] & 0x80:
            b = b"\0" + b
        return bytes([2, len(b)]) + b
    body = integer(raw[:32]) + integer(raw[32:])
    return bytes([0x30, len(body)]) + body


CHECKS = [made_key_is_private_and_kept, key_setting_check, configure_refuses_a_bad_key,
          signatures_verify_with_openssl]


def main():
    results = pathlib.Path(sys.argv[1])
    results.mkdir(parents=True, exist_ok=True)
    failed = run_checks(CHECKS, "publish", results / "publish.txt",
                        lambda _: pathlib.Path(tempfile.mkdtemp(prefix="tavrine-publish-")),
                        lambda tmp: shutil.rmtree(tmp, ignore_errors=True))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
