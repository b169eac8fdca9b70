#!/usr/bin/env python3
"""The least a patch from one version to the next must fetch, by their file
indexes: the stored bytes of the new version's chunks that the old version's
file of the same name lacks, and the whole records of the changed files
without chunks (a content the old version holds anywhere is not fetched).
Each content is counted once. Prints the bytes.

    changed_chunks.py OLD_INDEX NEW_INDEX
"""
import sys


def read_index(path):
    """{name: (sha256, record length, {chunk sha256: stored length})}, files only."""
    entries, chunks = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f.readlines()[1:]:
            if line.startswith("+ "):
                _, sha, _, _, length = line.split()
                chunks[sha] = int(length)
                continue
            sha, _, _, length, name = line.rstrip("\n").split(" ", 4)
            chunks = {}
            if not name.endswith("/"):
                entries[name] = (sha, int(length), chunks)
    return entries


def main():
    old, new = (read_index(p) for p in sys.argv[1:3])
    on_disk = {sha for sha, _, _ in old.values()}
    counted, total = set(), 0
    for name, (sha, length, chunks) in new.items():
        if sha in on_disk or sha in counted:
            continue
        counted.add(sha)
        if not chunks:
            total += length
            continue
        lacked = old[name][2] if name in old else {}
        for c, stored in chunks.items():
            if c not in lacked and c not in counted:
                counted.add(c)
                total += stored
    print(total)


if __name__ == "__main__":
    main()
