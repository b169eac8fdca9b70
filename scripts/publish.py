#!/usr/bin/env python3
"""Makes the update server's tree from a game directory and a launcher.

    scripts/publish.py --game DIR --exe Game.exe --version 2.0 \
        --launcher Tavrine.exe --launcher-version 1.0.3 --out TREE

TREE is the folder served at the launcher's base URL. It receives:
  Tavrine.exe            the launcher, as given
  version.json           {"version", "sha256", "size"} of that launcher
  game/<pack>            the game directory as a ZIP archive (deflated)
  game/manifest.json     {"version", "pack", "sha256", "size", "exe"}
Digests are lower-case hexadecimal, as the launcher compares them byte for byte.
"""
import argparse
import hashlib
import json
import os
import pathlib
import shutil
import sys
import zipfile


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def write_json(path, doc):
    path.write_text(json.dumps(doc, indent=2) + "\n", encoding="utf-8")


def make_pack(game, pack):
    """Directories first as entries of their own, files streamed in."""
    with zipfile.ZipFile(pack, "w", zipfile.ZIP_DEFLATED, allowZip64=True) as z:
        for folder, dirs, files in os.walk(game):
            dirs.sort()
            rel = pathlib.Path(folder).relative_to(game)
            if rel != pathlib.Path("."):
                z.write(folder, rel.as_posix() + "/")
            for name in sorted(files):
                z.write(os.path.join(folder, name), (rel / name).as_posix())


def check_name(name, what):
    if not name or name in (".", "..") or "/" in name or "\\" in name:
        sys.exit(f"publish: {what} must be a plain file name, got {name!r}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--game", required=True, type=pathlib.Path, help="the game directory")
    ap.add_argument("--exe", required=True, help="the game executable's name in it")
    ap.add_argument("--version", required=True, help="the game version")
    ap.add_argument("--pack", help="the pack's file name (default game-<version>.zip)")
    ap.add_argument("--launcher", required=True, type=pathlib.Path, help="the launcher executable")
    ap.add_argument("--launcher-version", required=True, help="the version built into it")
    ap.add_argument("--out", required=True, type=pathlib.Path, help="the tree to write")
    a = ap.parse_args()

    pack_name = a.pack or f"game-{a.version}.zip"
    check_name(pack_name, "--pack")
    check_name(a.exe, "--exe")
    if not (a.game / a.exe).is_file():
        sys.exit(f"publish: {a.exe} is not a file in {a.game}")

    (a.out / "game").mkdir(parents=True, exist_ok=True)
    pack = a.out / "game" / pack_name
    make_pack(a.game, pack)
    write_json(a.out / "game" / "manifest.json", {
        "version": a.version, "pack": pack_name, "sha256": digest(pack),
        "size": pack.stat().st_size, "exe": a.exe})

    exe = a.out / "Tavrine.exe"
    shutil.copyfile(a.launcher, exe)
    write_json(a.out / "version.json", {
        "version": a.launcher_version, "sha256": digest(exe), "size": exe.stat().st_size})


if __name__ == "__main__":
    main()
