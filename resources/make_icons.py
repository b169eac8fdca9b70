#!/usr/bin/env python3
"""Draws the launcher's icon at its six sizes and packs them into Tavrine.ico.

Usage: python3 resources/make_icons.py [OUTPUT_DIR]   (default: this folder)

Writes icon-256.png ... icon-16.png and Tavrine.ico. Python standard library
only. The build uses the committed outputs, so this runs only when the artwork
changes; the output is the same byte for byte on every run.

The design: a dark rounded tile with transparent corners carrying an amber
play triangle between two curved strokes. Every shape is a signed distance
function in pixel units; a pixel far from any edge is taken whole, and one
near an edge is supersampled 8 x 8, so edges are anti-aliased exactly. The
two smallest sizes have their own geometry, put on the pixel grid so that the
strokes stay crisp instead of smearing over two columns.
"""
import math
import pathlib
import struct
import sys
import zlib

SIZES = (256, 64, 48, 32, 24, 16)  # the order of the icon group
SUBSAMPLES = 8

TILE_TOP = (0x36, 0x3C, 0x4C)
TILE_BOTTOM = (0x1A, 0x1E, 0x27)
TILE_EDGE = (0x58, 0x60, 0x73)
AMBER_TOP = (0xFF, 0xC4, 0x38)
AMBER_BOTTOM = (0xF5, 0x98, 0x00)


# Geometry, in pixels of each size. The large sizes scale one design drawn on
# a 256 grid; 24 and 16 are laid out by hand on the pixel grid.
def scaled(size):
    k = size / 256
    # The triangle's straight edge, after rounding, falls on a pixel boundary.
    left = round(90 * k) + 8 * k
    return {
        "tile": (8 * k, 8 * k, 248 * k, 248 * k, 54 * k),
        "edge": max(1.0, 3 * k),
        "triangle": [(left, 80 * k), (left, 176 * k), (182 * k, 128 * k)],
        "round": 8 * k,
        "arc_centre": (128 * k, 128 * k),
        "arc_radius": 86 * k,
        "arc_span": math.radians(42),
        "arc_width": 18 * k,
    }


HINTED = {
    24: {
        "tile": (0.0, 0.0, 24.0, 24.0, 5.0),
        "edge": 0.0,
        "triangle": [(8.0, 6.5), (8.0, 17.5), (16.5, 12.0)],
        "round": 0.0,
        "arc_centre": (12.0, 12.0),
        "arc_radius": 8.0,
        "arc_span": math.radians(40),
        "arc_width": 2.0,
    },
    16: {
        "tile": (0.0, 0.0, 16.0, 16.0, 3.5),
        "edge": 0.0,
        "triangle": [(5.0, 3.5), (5.0, 12.5), (11.5, 8.0)],
        "round": 0.0,
        "arc_centre": (8.0, 8.0),
        "arc_radius": 5.5,
        "arc_span": math.radians(38),
        "arc_width": 1.0,
    },
}


def geometry(size):
    return HINTED.get(size) or scaled(size)


# Signed distances: negative inside, positive outside, in pixels.
def rounded_rect(x0, y0, x1, y1, r):
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - r, (y1 - y0) / 2 - r

    def sd(x, y):
        qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - r

    return sd


def triangle(points, rounding):
    def sd(x, y):
        best = math.inf
        sign = 1.0
        for i in range(3):
            (ax, ay), (bx, by) = points[i], points[i - 1]
            ex, ey = ax - bx, ay - by
            wx, wy = x - bx, y - by
            t = max(0.0, min(1.0, (wx * ex + wy * ey) / (ex * ex + ey * ey)))
            best = min(best, math.hypot(wx - ex * t, wy - ey * t))
            # Crossing count along x for the inside test.
            if (ay > y) != (by > y) and x < (bx - ax) * (y - ay) / (by - ay) + ax:
                sign = -sign
        return sign * best - rounding

    return sd


def arc(centre, radius, middle, span, width):
    """A stroke with round caps along the circle, middle +- span radians."""
    cx, cy = centre
    ends = [(cx + radius * math.cos(middle + s), cy + radius * math.sin(middle + s))
            for s in (-span, span)]

    def sd(x, y):
        angle = math.atan2(y - cy, x - cx) - middle
        angle = (angle + math.pi) % (2 * math.pi) - math.pi
        if abs(angle) <= span:
            d = abs(math.hypot(x - cx, y - cy) - radius)
        else:
            d = min(math.hypot(x - ex, y - ey) for ex, ey in ends)
        return d - width / 2

    return sd


def union(*shapes):
    return lambda x, y: min(s(x, y) for s in shapes)


def coverage(sd, px, py):
    """The part of pixel (px, py) inside the shape, 0 to 1."""
    d = sd(px + 0.5, py + 0.5)
    if d <= -0.75:
        return 1.0
    if d >= 0.75:
        return 0.0
    step = 1.0 / SUBSAMPLES
    inside = 0
    for j in range(SUBSAMPLES):
        for i in range(SUBSAMPLES):
            if sd(px + (i + 0.5) * step, py + (j + 0.5) * step) < 0:
                inside += 1
    return inside / (SUBSAMPLES * SUBSAMPLES)


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def over(dst, colour, alpha):
    """Source-over on premultiplied RGBA."""
    r, g, b, a = dst
    k = 1 - alpha
    return (colour[0] * alpha + r * k, colour[1] * alpha + g * k,
            colour[2] * alpha + b * k, alpha + a * k)


def render(size):
    g = geometry(size)
    tile = rounded_rect(*g["tile"])
    edge_width = g["edge"]
    inner = rounded_rect(*_inset(g["tile"], edge_width)) if edge_width else None
    emblem = union(
        triangle(g["triangle"], g["round"]),
        arc(g["arc_centre"], g["arc_radius"], math.pi, g["arc_span"], g["arc_width"]),
        arc(g["arc_centre"], g["arc_radius"], 0.0, g["arc_span"], g["arc_width"]),
    )
    rows = []
    for py in range(size):
        t = (py + 0.5) / size
        tile_colour = mix(TILE_TOP, TILE_BOTTOM, t)
        edge_colour = mix(TILE_EDGE, tile_colour, t * 0.8)
        amber = mix(AMBER_TOP, AMBER_BOTTOM, t)
        row = bytearray()
        for px in range(size):
            pixel = (0.0, 0.0, 0.0, 0.0)
            a = coverage(tile, px, py)
            if a:
                pixel = over(pixel, edge_colour if inner else tile_colour, a)
                if inner:
                    pixel = over(pixel, tile_colour, coverage(inner, px, py))
                pixel = over(pixel, amber, coverage(emblem, px, py))
            row += _straight(pixel)
        rows.append(bytes(row))
    return rows


def _inset(rect, d):
    x0, y0, x1, y1, r = rect
    return (x0 + d, y0 + d, x1 - d, y1 - d, max(r - d, 0.0))


def _straight(pixel):
    r, g, b, a = pixel
    if a <= 0:
        return bytes(4)
    return bytes(min(255, round(c / a)) for c in (r, g, b)) + bytes([round(a * 255)])


def png(size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    # 8 bits per channel, colour type 6 (RGBA), no interlace; filter 0 per row.
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    raw = b"".join(b"\x00" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    """An icon file of PNG images: 256 is stored as 0, 32 bits, one plane."""
    offset = 6 + 16 * len(images)
    directory = struct.pack("<HHH", 0, 1, len(images))
    data = b""
    for size, image in images:
        side = 0 if size == 256 else size
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32,
                                 len(image), offset + len(data))
        data += image
    return directory + data


def main():
    out = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent)
    out.mkdir(parents=True, exist_ok=True)
    images = []
    for size in SIZES:
        image = png(size, render(size))
        (out / f"icon-{size}.png").write_bytes(image)
        images.append((size, image))
    (out / "Tavrine.ico").write_bytes(ico(images))


if __name__ == "__main__":
    main()
