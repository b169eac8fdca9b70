#!/usr/bin/env python3
"""Checks the built launcher executable: its PE headers and every resource.

Usage: check_pe.py TAVRINE_EXE [--extract DIR] [--budget BYTES]

Prints "pe: <check>: passed" or, after lines telling what was found,
"pe: <check>: failed" for each check, then "N passed, M failed". Exits 1 on
any failure. --extract writes the icons found in the executable to DIR as
icon-<size>.png (for the contact sheet). The executable's size must stay
within the budget, cmake/exe-budget.txt unless --budget gives another (to try
the check). Python standard library only.
"""
import argparse
import pathlib
import struct
import sys
import xml.etree.ElementTree as ET
import zlib

ROOT = pathlib.Path(__file__).resolve().parents[2]
RESOURCES = ROOT / "resources"
BUDGET = ROOT / "cmake" / "exe-budget.txt"
# What a player's Windows has: the executable may import from nothing else.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "shell32.dll", "advapi32.dll", "ole32.dll", "winhttp.dll",
               "bcrypt.dll", "msvcrt.dll", "gdi32.dll", "comctl32.dll", "ntdll.dll"}

RT_ICON, RT_GROUP_ICON, RT_MANIFEST = 3, 14, 24
ICON_SIZES = [256, 64, 48, 32, 24, 16]
LANG_EN_US = 1033

# IMAGE_FILE_* and IMAGE_DLLCHARACTERISTICS_* bits.
EXECUTABLE_IMAGE, LARGE_ADDRESS_AWARE, RELOCS_STRIPPED, DLL = 0x2, 0x20, 0x1, 0x2000
HIGH_ENTROPY_VA, DYNAMIC_BASE, NX_COMPAT, TERMINAL_SERVER_AWARE = 0x20, 0x40, 0x100, 0x8000
LOADER_FLAGS = HIGH_ENTROPY_VA | DYNAMIC_BASE | NX_COMPAT | TERMINAL_SERVER_AWARE


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


# --- PE reading -------------------------------------------------------------

class Image:
    def __init__(self, data):
        self.data = data
        expect(data[:2] == b"MZ", "no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        expect(data[pe:pe + 4] == b"PE\0\0", "no PE signature")
        (self.machine, sections, _, self.symbol_table, self.symbol_count, optional_size,
         self.characteristics) = struct.unpack_from("<HHIIIHH", data, pe + 4)
        self.optional = pe + 24
        self.magic = struct.unpack_from("<H", data, self.optional)[0]
        expect(self.magic == 0x20B, f"optional header magic {self.magic:#x}, not PE32+ (0x20b)")
        o = self.optional
        (self.os_version, self.image_version, self.subsystem_version) = (
            struct.unpack_from("<HH", data, o + 40), struct.unpack_from("<HH", data, o + 44),
            struct.unpack_from("<HH", data, o + 48))
        self.subsystem, self.dll_characteristics = struct.unpack_from("<HH", data, o + 68)
        count = struct.unpack_from("<I", data, o + 108)[0]
        self.directories = [struct.unpack_from("<II", data, o + 112 + 8 * i) for i in range(count)]
        table = self.optional + optional_size
        self.sections = []
        for i in range(sections):
            name, vsize, rva, raw_size, raw = struct.unpack_from("<8sIIII", data, table + 40 * i)
            self.sections.append((self.long_name(name.rstrip(b"\0")), rva, max(vsize, raw_size), raw, raw_size))

    def long_name(self, name):
        """A name longer than 8 bytes stands in the string table after the symbols, as "/offset"."""
        if not name.startswith(b"/") or not self.symbol_table:
            return name
        strings = self.symbol_table + 18 * self.symbol_count
        start = strings + int(name[1:])
        return self.data[start:self.data.index(b"\0", start)]

    def offset(self, rva):
        for _, start, size, raw, raw_size in self.sections:
            if start <= rva < start + size:
                expect(rva - start < raw_size, f"RVA {rva:#x} lies in uninitialised data")
                return raw + rva - start
        raise Failure(f"RVA {rva:#x} is in no section")

    def bytes_at(self, rva, size):
        start = self.offset(rva)
        return self.data[start:start + size]


def imported_dlls(image):
    """The DLL names of the import directory, lower-cased."""
    rva, size = image.directories[1] if len(image.directories) > 1 else (0, 0)
    expect(rva and size, "no import directory")
    names, at = [], image.offset(rva)
    while True:
        name_rva = struct.unpack_from("<I", image.data, at + 12)[0]
        if not name_rva:
            return names
        start = image.offset(name_rva)
        names.append(image.data[start:image.data.index(b"\0", start)].decode("ascii").lower())
        at += 20


def check_imports(image):
    others = sorted(set(imported_dlls(image)) - SYSTEM_DLLS)
    expect(not others, f"imports from {', '.join(others)}, not part of Windows")


def check_budget(size, budget):
    expect(size <= budget, f"Tavrine.exe is {size:,} bytes, over its budget of {budget:,} bytes "
                           f"({BUDGET.relative_to(ROOT)}); make it smaller, or raise the budget in a change of its own")


def resource_tree(image):
    """{type: {name: {language: bytes}}}; a named (string) entry fails."""
    rva, size = image.directories[2] if len(image.directories) > 2 else (0, 0)
    expect(rva and size, "no resource directory")
    base = image.offset(rva)

    def entries(offset, level):
        named, numbered = struct.unpack_from("<HH", image.data, base + offset + 12)
        expect(named == 0, f"{named} named entries at the {level} level; only numbers are expected")
        for i in range(numbered):
            ident, target = struct.unpack_from("<II", image.data, base + offset + 16 + 8 * i)
            yield ident, target

    def leaf(target):
        expect(not target & 0x80000000, "a language entry points at a directory")
        data_rva, data_size = struct.unpack_from("<II", image.data, base + target)
        return image.bytes_at(data_rva, data_size)

    tree = {}
    for kind, kind_dir in entries(0, "type"):
        expect(kind_dir & 0x80000000, f"type {kind} is not a directory")
        tree[kind] = {}
        for name, name_dir in entries(kind_dir & 0x7FFFFFFF, "name"):
            expect(name_dir & 0x80000000, f"resource {kind}/{name} is not a directory")
            tree[kind][name] = {lang: leaf(t) for lang, t in entries(name_dir & 0x7FFFFFFF, "language")}
    return tree


# --- PNG reading ------------------------------------------------------------

def png_chunks(data):
    expect(data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG")
    at = 8
    while at < len(data):
        length, kind = struct.unpack_from(">I4s", data, at)
        body = data[at + 8:at + 8 + length]
        crc = struct.unpack_from(">I", data, at + 8 + length)[0]
        expect(zlib.crc32(kind + body) == crc, f"bad CRC in chunk {kind!r}")
        yield kind, body
        at += 12 + length


def png_alpha(data):
    """(width, height, bit depth, colour type, interlace, alpha rows)."""
    chunks = list(png_chunks(data))
    expect(chunks and chunks[0][0] == b"IHDR", "IHDR is not the first chunk")
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunks[0][1])
    if (depth, colour, interlace) != (8, 6, 0):
        return width, height, depth, colour, interlace, None
    raw = zlib.decompress(b"".join(body for kind, body in chunks if kind == b"IDAT"))
    stride = width * 4
    expect(len(raw) == height * (stride + 1), "pixel data of the wrong length")
    rows, previous = [], bytearray(stride)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        row = unfilter(line[0], bytearray(line[1:]), previous)
        rows.append(bytes(row[3::4]))
        previous = row
    return width, height, depth, colour, interlace, rows


def unfilter(kind, row, previous):
    expect(kind <= 4, f"unknown PNG filter {kind}")
    for i in range(len(row)):
        left = row[i - 4] if i >= 4 else 0
        up = previous[i]
        corner = previous[i - 4] if i >= 4 else 0
        if kind == 1:
            row[i] = (row[i] + left) & 255
        elif kind == 2:
            row[i] = (row[i] + up) & 255
        elif kind == 3:
            row[i] = (row[i] + (left + up) // 2) & 255
        elif kind == 4:
            p = left + up - corner
            pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
            predictor = left if pa <= pb and pa <= pc else up if pb <= pc else corner
            row[i] = (row[i] + predictor) & 255
    return row


# --- The checks -------------------------------------------------------------

def check_format(image):
    expect(image.machine == 0x8664, f"machine {image.machine:#x}, not AMD64 (0x8664)")


def check_characteristics(image):
    c = image.characteristics
    expect(c & EXECUTABLE_IMAGE and c & LARGE_ADDRESS_AWARE,
           f"characteristics {c:#x} lack executable image (0x2) or large-address-aware (0x20)")
    expect(not c & (RELOCS_STRIPPED | DLL), f"characteristics {c:#x} mark relocations stripped or a DLL")


def check_subsystem(image):
    expect(image.subsystem == 2, f"subsystem {image.subsystem}, not Windows GUI (2)")


def check_loader_flags(image):
    flags = image.dll_characteristics
    expect(flags == LOADER_FLAGS, f"DLL characteristics {flags:#06x}; expected exactly {LOADER_FLAGS:#06x} "
           "(high-entropy VA, dynamic base, NX-compatible, terminal-server aware)")
    relocations = image.directories[5] if len(image.directories) > 5 else (0, 0)
    expect(relocations[1] > 0, "no base relocations, so the image cannot move despite dynamic base")


def check_no_debug_information(image):
    debug = [name.decode(errors="replace") for name, *_ in image.sections
             if name.startswith((b".debug", b".zdebug", b"/"))]
    expect(not debug, f"debug sections {debug}")
    expect(not image.symbol_table and not image.symbol_count,
           f"a symbol table of {image.symbol_count} symbols at {image.symbol_table:#x}")


def check_versions(image):
    expect(image.os_version == (6, 1), "operating-system version %d.%d, not 6.1" % image.os_version)
    expect(image.subsystem_version == (6, 1), "subsystem version %d.%d, not 6.1" % image.subsystem_version)


def check_resource_kinds(tree):
    expect(sorted(tree) == [RT_ICON, RT_GROUP_ICON, RT_MANIFEST],
           f"resource types {sorted(tree)}; expected exactly [3, 14, 24]")
    for kind, names in tree.items():
        for name, languages in names.items():
            expect(list(languages) == [LANG_EN_US], f"resource {kind}/{name} in languages {list(languages)}")


def only(tree, kind, name):
    names = tree.get(kind, {})
    expect(list(names) == [name], f"type {kind} holds names {list(names)}; expected only {name}")
    return names[name][LANG_EN_US]


def check_manifest_bytes(tree):
    found = only(tree, RT_MANIFEST, 1)
    wanted = (RESOURCES / "app.manifest").read_bytes()
    expect(found == wanted, f"manifest of {len(found)} bytes differs from resources/app.manifest "
           f"({len(wanted)} bytes)")


ASM1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM3 = "{urn:schemas-microsoft-com:asm.v3}"
WS2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
MANIFEST = (ASM1 + "assembly", {"manifestVersion": "1.0"}, "", [
    (ASM1 + "assemblyIdentity", {"version": "26.1.0.0", "processorArchitecture": "amd64",
                                 "name": "Tavrine", "type": "win32"}, "", []),
    (ASM1 + "description", {}, "Tavrine", []),
    (ASM3 + "trustInfo", {}, "", [
        (ASM3 + "security", {}, "", [
            (ASM3 + "requestedPrivileges", {}, "", [
                (ASM3 + "requestedExecutionLevel", {"level": "asInvoker", "uiAccess": "false"}, "", [])])])]),
    (ASM3 + "application", {}, "", [
        (ASM3 + "windowsSettings", {}, "", [(WS2005 + "dpiAware", {}, "true", [])])]),
])


def shape(element):
    text = (element.text or "").strip()
    return (element.tag, dict(element.attrib), text, [shape(child) for child in element])


def check_manifest_content(_tree):
    data = (RESOURCES / "app.manifest").read_bytes()
    declaration = b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
    expect(data.startswith(declaration), "the manifest does not begin with " + declaration.decode())
    found = shape(ET.fromstring(data))
    expect(found == MANIFEST, f"manifest elements differ:\n  found    {found}\n  expected {MANIFEST}")


def check_icon_group(tree):
    group = only(tree, RT_GROUP_ICON, 1)
    reserved, kind, count = struct.unpack_from("<HHH", group, 0)
    expect((reserved, kind, count) == (0, 1, 6), f"group header {(reserved, kind, count)}, not (0, 1, 6)")
    expect(len(group) == 6 + 14 * count, f"group of {len(group)} bytes for {count} entries")
    icons = tree.get(RT_ICON, {})
    expect(sorted(icons) == list(range(1, 7)), f"icon ids {sorted(icons)}; expected 1 to 6")
    for i, size in enumerate(ICON_SIZES):
        w, h, colours, res, planes, bits, length, ident = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        side = 0 if size == 256 else size
        expect((w, h, colours, res, planes, bits, ident) == (side, side, 0, 0, 1, 32, i + 1),
               f"entry {i + 1}: width {w}, height {h}, colours {colours}, reserved {res}, planes {planes}, "
               f"bits {bits}, id {ident}; expected {side}, {side}, 0, 0, 1, 32, {i + 1}")
        expect(length == len(icons[ident][LANG_EN_US]),
               f"entry {i + 1} gives {length} bytes, icon {ident} holds {len(icons[ident][LANG_EN_US])}")


def check_icon_images(tree):
    icons = tree.get(RT_ICON, {})
    for ident, size in enumerate(ICON_SIZES, start=1):
        expect(ident in icons, f"icon {ident} missing")
        data = icons[ident][LANG_EN_US]
        width, height, depth, colour, interlace, alpha = png_alpha(data)
        expect((width, height, depth, colour, interlace) == (size, size, 8, 6, 0),
               f"icon {ident}: {width}x{height}, depth {depth}, colour type {colour}, interlace {interlace}; "
               f"expected {size}x{size}, 8, 6 (RGBA), 0")
        # The design: a tile with transparent corners, opaque in the middle.
        expect(alpha[0][0] == 0 and alpha[-1][-1] == 0, f"icon {ident}: a corner is not transparent")
        expect(alpha[size // 2][size // 2] == 255, f"icon {ident}: the middle is not opaque")
        committed = (RESOURCES / f"icon-{size}.png").read_bytes()
        expect(data == committed, f"icon {ident} differs from resources/icon-{size}.png")


def extract_icons(tree, directory):
    directory.mkdir(parents=True, exist_ok=True)
    for ident, size in enumerate(ICON_SIZES, start=1):
        data = tree.get(RT_ICON, {}).get(ident, {}).get(LANG_EN_US)
        if data:
            (directory / f"icon-{size}.png").write_bytes(data)


def run(name, check, subject, tally):
    try:
        check(subject)
        print(f"pe: {name}: passed")
        tally[0] += 1
    except (Failure, struct.error, zlib.error, ET.ParseError, KeyError, IndexError, TypeError) as e:
        print(f"  {e}")
        print(f"pe: {name}: failed")
        tally[1] += 1


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("exe")
    parser.add_argument("--extract", type=pathlib.Path)
    parser.add_argument("--budget", type=int)
    args = parser.parse_args()
    budget = args.budget if args.budget is not None else int(BUDGET.read_text().split()[0])
    tally = [0, 0]
    try:
        image = Image(pathlib.Path(args.exe).read_bytes())
    except (OSError, Failure, struct.error) as e:
        print(f"  {args.exe}: {e}")
        print("pe: read the executable: failed")
        print("0 passed, 1 failed")
        return 1
    for name, check in [("PE32+ for AMD64", check_format),
                        ("executable, large-address-aware", check_characteristics),
                        ("GUI subsystem", check_subsystem),
                        ("loader flags", check_loader_flags),
                        ("versions 6.1", check_versions),
                        ("no debug sections or symbols", check_no_debug_information),
                        ("imports only from Windows' own libraries", check_imports)]:
        run(name, check, image, tally)
    run(f"size {len(image.data):,} bytes within the budget of {budget:,}",
        lambda img: check_budget(len(img.data), budget), image, tally)
    tree = {}
    run("resource directory", lambda img: tree.update(resource_tree(img)), image, tally)
    for name, check in [("three resource types in language 1033", check_resource_kinds),
                        ("manifest bytes", check_manifest_bytes),
                        ("manifest content", check_manifest_content),
                        ("icon group", check_icon_group),
                        ("icon images", check_icon_images)]:
        run(name, check, tree, tally)
    if args.extract:
        extract_icons(tree, args.extract)
    print(f"{tally[0]} passed, {tally[1]} failed")
    return 1 if tally[1] else 0


if __name__ == "__main__":
    sys.exit(main())
