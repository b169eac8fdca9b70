#!/usr/bin/env python3
"""Checks that an installed game directory holds exactly a pack's content:
every file named in the pack's file index with its SHA-256, the index's
directories, nothing else, and "installed.txt" holding VERSION. Exits
non-zero naming the first difference, so that a benchmark never times a
failed update.

    check_tree.py GAME_DIR INDEX VERSION
"""
import hashlib
import os
import pathlib
import sys


def expected(index):
    """The files' digests and the directories that a pack's index names."""
    files, dirs = {}, set()
    with open(index, encoding="utf-8") as f:
        for line in f.readlines()[1:]:
            if line.startswith("+ "):  # a chunk line of the entry above
                continue
            sha, _, _, _, name = line.rstrip("\n").split(" ", 4)
            if name.endswith("/"):
                dirs.add(name.rstrip("/"))
            else:
                files[name] = sha
            dirs.update(str(p) for p in pathlib.PurePosixPath(name).parents if str(p) != ".")
    return files, dirs


def found(game):
    files, dirs = {}, set()
    for folder, subdirs, names in os.walk(game):
        rel = pathlib.Path(folder).relative_to(game)
        dirs.update((rel / d).as_posix() for d in subdirs)
        for name in names:
            with open(os.path.join(folder, name), "rb") as f:
                files[(rel / name).as_posix()] = hashlib.file_digest(f, "sha256").hexdigest()
    return files, dirs


def main():
    game, index, version = sys.argv[1:4]
    want_files, want_dirs = expected(index)
    got_files, got_dirs = found(game)
    got_files.pop("installed.txt", None)
    problems = [f"missing {n}" for n in sorted(want_files.keys() - got_files.keys())]
    problems += [f"unexpected {n}" for n in sorted(got_files.keys() - want_files.keys())]
    problems += [f"wrong content {n}" for n in sorted(want_files.keys() & got_files.keys())
                 if want_files[n] != got_files[n]]
    problems += [f"directory missing {d}" for d in sorted(want_dirs - got_dirs)]
    problems += [f"unexpected directory {d}" for d in sorted(got_dirs - want_dirs)]
    marker = pathlib.Path(game, "installed.txt")
    if not marker.is_file() or marker.read_text().strip() != version:
        problems.append(f"installed.txt does not hold {version}")
    if problems:
        sys.exit(f"check_tree: {game} is not version {version}: {len(problems)} differences, "
                 f"first {problems[0]}")


if __name__ == "__main__":
    main()
