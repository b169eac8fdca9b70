#!/usr/bin/env python3
"""Where the bytes of Tavrine.exe go: the largest contributors to its code and
data, by object file (our sources) or library member, read from the linker's
map that the Windows build writes beside the executable.

    scripts/exe_size.py [MAP] [--top N]    (default build/windows/Tavrine.map, 25)

Prints one line per contributor, largest first: its bytes in the image's
loaded sections (code, read-only data, data, unwind tables), then the totals by
origin (our code, the C++ library, zlib, the C runtime, the rest), and last,
for scripts to read, "size exe B code C" with the file's size when the
executable sits beside the map. Section garbage collection is already applied
in the map: what it lists is what the image holds.
"""
import argparse
import collections
import pathlib
import re
import sys

# The output sections that take room in the file (.bss takes none).
COUNTED = (".text", ".rdata", ".data", ".pdata", ".xdata", ".tls", ".CRT")
INPUT = re.compile(r"^ (\S+)?\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$")
OUTPUT = re.compile(r"^(\.\S+)\s+0x[0-9a-f]+\s+0x[0-9a-f]+")


def contributions(lines):
    """Bytes per input file in the counted output sections of a GNU ld map."""
    sizes = collections.Counter()
    section, pending = None, False
    for line in lines:
        out = OUTPUT.match(line)
        if out or (line and not line[0].isspace()):
            section = out.group(1) if out else None
            continue
        if section not in COUNTED:
            continue
        # A long input section name stands alone; its figures follow on the next line.
        if re.fullmatch(r" \S+", line.rstrip("\n")):
            pending = True
            continue
        m = INPUT.match(line)
        if m and (m.group(1) or pending) and int(m.group(2), 16):
            sizes[m.group(4).strip()] += int(m.group(3), 16)
        pending = False
    return sizes


def short_name(path):
    """The object's name as a reader looks for it: our source, or library(member)."""
    path = re.sub(r"^.*CMakeFiles/[^/]+\.dir/", "", path)
    return re.sub(r"^.*/(lib[^/(]+\.a)\(", r"\1(", path)


ORIGINS = (("libtavrine_core.a(", "our code"), ("libstdc++", "C++ library"), ("libz.a", "zlib"),
           ("libgcc", "compiler runtime"), ("libpthread", "threads"), ("libmingw", "C runtime"),
           ("libmsvcrt", "C runtime"), ("crt", "C runtime"), ("lib", "Windows import stubs"))


def origin(name):
    for prefix, label in ORIGINS:
        if name.startswith(prefix):
            return label
    return "our code"  # the entry point's own object


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("map", nargs="?", default="build/windows/Tavrine.map")
    parser.add_argument("--top", type=int, default=25)
    args = parser.parse_args()
    path = pathlib.Path(args.map)
    try:
        sizes = contributions(path.read_text(errors="replace").splitlines())
    except OSError as e:
        sys.exit(f"exe_size: {e}")
    if not sizes:
        sys.exit(f"exe_size: {path}: no sections found (not a GNU ld map?)")
    named = collections.Counter()
    for file, size in sizes.items():
        named[short_name(file)] += size
    for name, size in named.most_common(args.top):
        print(f"{size:>9,}  {name}")
    by_origin = collections.Counter()
    for name, size in named.items():
        by_origin[origin(name)] += size
    print("by origin: " + ", ".join(f"{label} {size:,}" for label, size in by_origin.most_common()))
    exe = path.with_suffix(".exe")
    exe_size = exe.stat().st_size if exe.exists() else 0
    print(f"size exe {exe_size} code {sum(named.values())}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
