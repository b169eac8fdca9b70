#!/usr/bin/env python3
"""Writes a benchmark game pack: a ZIP archive of deflated entries, half of
them incompressible (random bytes), half text-like (compressing about 2:1).

    make_pack.py OUT.zip MEBIBYTES

MEBIBYTES is the least size of the archive itself."""
import os
import random
import sys
import zipfile

ENTRY = 8 << 20


def vocabulary(rng: random.Random) -> list:
    return [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
            for _ in range(4096)]


def text_entry(rng: random.Random, words: list) -> bytes:
    # Words drawn at random from a vocabulary: text that deflate halves.
    out = bytearray()
    while len(out) < ENTRY:
        out += b" ".join(rng.choices(words, k=512)) + b"\n"
    return bytes(out[:ENTRY])


def main() -> None:
    out, least = sys.argv[1], int(sys.argv[2]) << 20
    rng = random.Random(1)
    words = vocabulary(rng)
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as pack:
        i = 0
        while os.path.getsize(out) < least or i % 2:
            if i % 2:
                pack.writestr(f"project/data/text{i:04}.txt", text_entry(rng, words))
            else:
                pack.writestr(f"project/data/blob{i:04}.bin", os.urandom(ENTRY))
            i += 1
            pack.fp.flush()
    print(f"{out}: {i} entries, {os.path.getsize(out)} bytes")


if __name__ == "__main__":
    main()
