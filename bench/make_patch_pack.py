#!/usr/bin/env python3
"""Writes the next version of a benchmark pack, for the patch benchmark: the
same entries in the same order, COUNT of its files (drawn over the whole
pack, the same ones each time) with new content of the same size and kind, the rest as they were;
then NEW's file index beside it (NEW.files, as the publishing script writes
it). Prints the changed records' bytes in NEW.

    make_patch_pack.py OLD.zip NEW.zip COUNT
"""
import pathlib
import random
import sys
import zipfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "scripts"))
from publish import write_file_index  # noqa: E402


def spread(names, count):
    """count of names drawn at random, so that both kinds of file of the
    benchmark packs change; a fixed seed, so that each run changes the same."""
    if not 0 < count <= len(names):
        sys.exit(f"make_patch_pack: cannot change {count} of {len(names)} files")
    return set(random.Random(count).sample(names, count))


def write_version(old, new, count):
    with zipfile.ZipFile(old) as src, \
            zipfile.ZipFile(new, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as out:
        changed = spread([i.filename for i in src.infolist() if not i.is_dir()], count)
        for info in src.infolist():
            data = src.read(info)
            if info.filename in changed:
                # Reversed: new bytes that compress as the old ones did. The
                # name first: the packs repeat some contents, and two changed
                # files of one content would be fetched once.
                data = (info.filename.encode() + data[::-1])[:len(data)]
            out.writestr(info.filename, data)
    return changed


def main():
    old, new, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    changed = write_version(old, new, count)
    write_file_index(new, new + ".files")
    with open(new + ".files", encoding="utf-8") as index:
        lengths = [int(line.split(" ", 4)[3]) for line in index.readlines()[1:]
                   if line.rstrip("\n").split(" ", 4)[4] in changed]
    if len(lengths) != len(changed):
        sys.exit(f"make_patch_pack: {len(changed)} files changed, {len(lengths)} found in the index")
    print(sum(lengths))


if __name__ == "__main__":
    main()
