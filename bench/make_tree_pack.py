#!/usr/bin/env python3
"""Writes an extraction benchmark pack.

    make_tree_pack.py OUT.zip large [FILES]   about 1 GiB in 3,000 files, half
                                              of them incompressible, half text-like
    make_tree_pack.py OUT.zip small [FILES]   20,000 files of about 4 KiB
    make_tree_pack.py OUT.zip many [FILES]    500,000 files of 1 KiB: a game of
                                              many entries, its index tens of MB

FILES sets another number of files of the same size.
"""
import os
import random
import sys
import zipfile


def text(rng, n):
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
             for _ in range(2048)]
    chunk = b" ".join(rng.choices(words, k=20000)) + b"\n"
    return (chunk * (n // len(chunk) + 1))[:n]


def main():
    out, kind = sys.argv[1], sys.argv[2]
    rng = random.Random(7)
    count, size = {"large": (3000, 350 * 1024), "small": (20000, 4096), "many": (500000, 1024)}[kind]
    if len(sys.argv) > 3:
        count = int(sys.argv[3])
    sample = text(rng, size)
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        for i in range(count):
            folder = f"data/d{i // 100:03}/"
            if i % 100 == 0:
                z.writestr(folder, b"")
            data = os.urandom(size) if i % 2 else sample[i % 97:] + sample[:i % 97]
            z.writestr(f"{folder}f{i:05}.bin", data)


if __name__ == "__main__":
    main()
