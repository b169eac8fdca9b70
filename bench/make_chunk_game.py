#!/usr/bin/env python3
"""Writes the chunk benchmarks' game: four data files (two of text-like
words that deflate to about a third, two of random bytes that do not
deflate), 1,000 small files of a few KiB in folders of 100, and Game.exe.
The same bytes every run (fixed seeds).

    make_chunk_game.py DIR [DATA_MIB]   (default 256 MiB per data file)
"""
import pathlib
import sys

import numpy as np

SMALL_FILES = 1000
BLOCK = 4 << 20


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


def write_data(path, size, compressible, seed):
    rng = np.random.default_rng(seed)
    vocab = vocabulary(rng)
    with open(path, "wb") as f:
        for at in range(0, size, BLOCK):
            n = min(BLOCK, size - at)
            f.write(words(rng, vocab, n) if compressible else rng.bytes(n))


def main():
    out = pathlib.Path(sys.argv[1])
    data_size = int(sys.argv[2]) << 20 if len(sys.argv) > 2 else 256 << 20
    (out / "data").mkdir(parents=True, exist_ok=True)
    for i in range(4):
        write_data(out / "data" / f"assets{i}.pak", data_size, i % 2 == 0, i)
    rng = np.random.default_rng(99)
    vocab = vocabulary(rng)
    for i in range(SMALL_FILES):
        folder = out / "small" / f"d{i // 100:02}"
        folder.mkdir(parents=True, exist_ok=True)
        size = int(rng.integers(512, 8192))
        (folder / f"f{i:04}.txt").write_bytes(words(rng, vocab, size) if i % 2 else rng.bytes(size))
    (out / "Game.exe").write_bytes(b"MZ" + rng.bytes(200_000))


if __name__ == "__main__":
    main()
