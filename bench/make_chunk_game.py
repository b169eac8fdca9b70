#!/usr/bin/env python3
"""Writes the chunk benchmarks' game: four data files (two of text-like
words that deflate to about a third, two of random bytes that do not
deflate), 1,000 small files of a few KiB in folders of 100, and Game.exe.
With --edit, the next version of such a game: in each data file 16 in-place
edits of 4 KiB, 2 insertions and 2 deletions of 64 KiB, each in its own
twentieth of the file, and 10 small files changed. The same bytes every run
(fixed seeds).

    make_chunk_game.py DIR [DATA_MIB]     (default 256 MiB per data file)
    make_chunk_game.py --edit GAME DIR    (DIR: GAME with the edits)
"""
import pathlib
import shutil
import sys

import numpy as np

SMALL_FILES = 1000
BLOCK = 4 << 20
EDIT, SHIFT = 4 << 10, 64 << 10  # an in-place edit; an insertion or deletion
EDITS = ["edit"] * 16 + ["insert"] * 2 + ["delete"] * 2
CHANGED_SMALL = range(7, SMALL_FILES, SMALL_FILES // 10)


def vocabulary(rng):
    """4,096 lower-case words of 2 to 9 letters each followed by a space,
    flattened, with each word's start and length."""
    lengths = rng.integers(3, 11, 4096)
    letters = rng.integers(ord("a"), ord("z") + 1, int(lengths.sum()), dtype=np.uint8)
    starts = np.concatenate(([0], np.cumsum(lengths)[:-1]))
    letters[starts + lengths - 1] = ord(" ")
    return letters, starts, lengths


def words(rng, vocab, size):
    """size bytes of words drawn with Zipf-like frequencies, as text is, and
    with no long repeats that would make every chunk alike."""
    letters, starts, lengths = vocab
    weights = 1.0 / np.arange(1, len(lengths) + 1)
    picks = rng.choice(len(lengths), size // 4 + 16, p=weights / weights.sum())
    picks = picks[:np.searchsorted(np.cumsum(lengths[picks]), size) + 1]
    run = lengths[picks]
    ends = np.cumsum(run)
    offsets = np.arange(ends[-1]) - np.repeat(ends - run, run)
    return letters[np.repeat(starts[picks], run) + offsets][:size].tobytes()


def content(rng, vocab, size, compressible):
    return words(rng, vocab, size) if compressible else rng.bytes(size)


def write_data(path, size, compressible, seed):
    rng = np.random.default_rng(seed)
    vocab = vocabulary(rng)
    with open(path, "wb") as f:
        for at in range(0, size, BLOCK):
            f.write(content(rng, vocab, min(BLOCK, size - at), compressible))


def small_path(i):
    return pathlib.Path("small", f"d{i // 100:02}", f"f{i:04}.txt")


def write_small(rng, vocab, out, i):
    size = int(rng.integers(512, 8192))
    (out / small_path(i)).write_bytes(content(rng, vocab, size, i % 2 == 1))


def make_game(out, data_size):
    (out / "data").mkdir(parents=True, exist_ok=True)
    for i in range(4):
        write_data(out / "data" / f"assets{i}.pak", data_size, i % 2 == 0, i)
    rng = np.random.default_rng(99)
    vocab = vocabulary(rng)
    for i in range(SMALL_FILES):
        (out / small_path(i)).parent.mkdir(parents=True, exist_ok=True)
        write_small(rng, vocab, out, i)
    (out / "Game.exe").write_bytes(b"MZ" + rng.bytes(200_000))


def edit_places(rng, size):
    """(offset, kind) in file order: one edit of a random kind at a random
    place in each twentieth of the file, so that no two touch."""
    part = size // len(EDITS)
    kinds = rng.permutation(EDITS)
    return [(k * part + int(rng.integers(0, part - SHIFT)), kind) for k, kind in enumerate(kinds)]


def edit_data(src, dst, compressible, seed):
    """Copies src to dst with the edits, new bytes of the file's kind."""
    rng = np.random.default_rng(1000 + seed)
    vocab = vocabulary(np.random.default_rng(seed))  # the file's own words
    size = src.stat().st_size
    with open(src, "rb") as f, open(dst, "wb") as out:
        for at, kind in edit_places(rng, size):
            out.write(f.read(at - f.tell()))
            if kind != "delete":
                out.write(content(rng, vocab, EDIT if kind == "edit" else SHIFT, compressible))
            if kind != "insert":
                f.seek(EDIT if kind == "edit" else SHIFT, 1)
        shutil.copyfileobj(f, out, BLOCK)


def edit_game(game, out):
    shutil.copytree(game, out, ignore=shutil.ignore_patterns("*.pak"))
    for i in range(4):
        name = pathlib.Path("data", f"assets{i}.pak")
        edit_data(game / name, out / name, i % 2 == 0, i)
    rng = np.random.default_rng(199)
    vocab = vocabulary(rng)
    for i in CHANGED_SMALL:
        write_small(rng, vocab, out, i)


def main():
    if sys.argv[1] == "--edit":
        edit_game(pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3]))
        return
    data_size = int(sys.argv[2]) << 20 if len(sys.argv) > 2 else 256 << 20
    make_game(pathlib.Path(sys.argv[1]), data_size)


if __name__ == "__main__":
    main()
