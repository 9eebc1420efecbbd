#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Draws the Vemtorix icon: a dark screen with two opposing arrows, one for
each direction of a conversation.

Writes, into the folder given (the current one by default):
- vemtorix-16.png and vemtorix-32.png, the window's own 16-colour (4-bit
  palette) icons with a transparent background, drawn pixel by pixel;
- vemtorix.svg, the same design as vector shapes on a 16 x 16 grid;
- hicolor/vemtorix-N.png for the desktop's icon theme at the sizes between
  and above those two, the vector shapes rendered at N x N with 8-bit alpha.
  Straight edges are snapped to whole pixels so that every size stays crisp;
  only the arrow heads' slopes are anti-aliased. At 16 and 32 the theme
  takes the pixel-drawn icons, which are crisper than any rendering.
The output depends on nothing but this file: running it again gives the
same bytes.
"""
import math
import os
import struct
import sys
import zlib

PALETTE = [
    (0, 0, 0),        # 0 transparent
    (20, 28, 48),     # 1 frame, dark navy
    (36, 52, 88),     # 2 screen
    (60, 200, 90),    # 3 arrow out, green
    (240, 160, 40),   # 4 arrow in, orange
    (200, 210, 230),  # 5 highlight
]
PALETTE += [(0, 0, 0)] * (16 - len(PALETTE))


def draw(size):
    s = size / 16.0
    px = [[0] * size for _ in range(size)]

    def rect(x0, y0, x1, y1, c):
        for y in range(int(y0 * s), int(y1 * s)):
            for x in range(int(x0 * s), int(x1 * s)):
                px[y][x] = c

    rect(1, 2, 15, 14, 1)
    rect(2, 3, 14, 13, 2)
    rect(2, 3, 14, 4, 5) if size >= 32 else None
    # Arrow to the right, upper half.
    rect(4, 5, 10, 7, 3)
    for i in range(4):
        rect(10 + i * 0.5, 4 + i * 0.5, 10.5 + i * 0.5, 8 - i * 0.5, 3)
    # Arrow to the left, lower half.
    rect(6, 9, 12, 11, 4)
    for i in range(4):
        rect(6 - (i + 1) * 0.5, 8 + i * 0.5, 6 - i * 0.5, 12 - i * 0.5, 4)
    return px


def png(px):
    """Encodes rows of palette indices as a 4-bit palette PNG."""
    size = len(px)
    raw = b""
    for row in px:
        raw += b"\x00" + bytes((row[i] << 4) | row[i + 1] for i in range(0, size, 2))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 4, 3, 0, 0, 0)
    plte = b"".join(bytes(c) for c in PALETTE)
    trns = bytes([0] + [255] * 15)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"PLTE", plte) +
            chunk(b"tRNS", trns) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


# The design as vector shapes, in units of the 16 x 16 grid of draw().
FRAME = ((1, 2), (15, 14))
SCREEN = ((2, 3), (14, 13))
HIGHLIGHT = ((2, 3), (14, 4))
# Arrows: tail x, head base x, tip x, shaft top and bottom y, head overhang.
ARROW_OUT = (4, 10, 12, 5, 7, 1)
ARROW_IN = (12, 6, 4, 9, 11, 1)
RENDERED_SIZES = (22, 24, 48, 64, 128, 256)
SUBSCANLINES = 16


def hex_colour(index):
    return "#%02x%02x%02x" % PALETTE[index]


def rect_points(box):
    (x0, y0), (x1, y1) = box
    return [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]


def arrow_points(arrow, snap):
    """The arrow's outline. The tip sits half-way between the snapped shaft
    edges, so the head stays symmetric about the shaft at every size."""
    tail, base, tip, top, bottom, over = arrow
    tail, base, tip, top, bottom, over = (snap(v) for v in (tail, base, tip, top, bottom, over))
    middle = (top + bottom) / 2
    return [(tail, top), (base, top), (base, top - over), (tip, middle),
            (base, bottom + over), (base, bottom), (tail, bottom)]


def shapes(snap, highlight):
    """(palette index, outline) in painting order; `snap` maps a design
    coordinate to the output's."""
    boxes = [(1, FRAME), (2, SCREEN)] + ([(5, HIGHLIGHT)] if highlight else [])
    out = [(c, [(snap(x), snap(y)) for x, y in rect_points(b)]) for c, b in boxes]
    return out + [(3, arrow_points(ARROW_OUT, snap)), (4, arrow_points(ARROW_IN, snap))]


def svg():
    def point(p):
        return "%g,%g" % p

    lines = ['<?xml version="1.0" encoding="UTF-8"?>',
             '<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" '
             'viewBox="0 0 16 16">']
    for colour, outline in shapes(lambda v: v, highlight=True):
        lines.append('  <polygon points="%s" fill="%s"/>' %
                     (" ".join(point(p) for p in outline), hex_colour(colour)))
    lines.append("</svg>")
    return "\n".join(lines) + "\n"


def spans(outline, y):
    """The x intervals of the polygon's inside on the horizontal line y."""
    xs = []
    for (x0, y0), (x1, y1) in zip(outline, outline[1:] + outline[:1]):
        if (y0 <= y < y1) or (y1 <= y < y0):
            xs.append(x0 + (y - y0) * (x1 - x0) / (y1 - y0))
    xs.sort()
    return zip(xs[0::2], xs[1::2])


def coverage(outline, size):
    """The share of each pixel inside the polygon: exact across, sampled on
    SUBSCANLINES lines per pixel down."""
    cover = [[0.0] * size for _ in range(size)]
    for row in range(size):
        for k in range(SUBSCANLINES):
            for left, right in spans(outline, row + (k + 0.5) / SUBSCANLINES):
                for col in range(max(0, math.floor(left)), min(size, math.ceil(right))):
                    part = min(right, col + 1) - max(left, col)
                    cover[row][col] += part / SUBSCANLINES
    return cover


def render(size):
    """The vector shapes at size x size, as rows of (r, g, b, a) in 0..1."""
    scale = size / 16

    def snap(v):
        return math.floor(v * scale + 0.5)

    image = [[(0.0, 0.0, 0.0, 0.0)] * size for _ in range(size)]
    for colour, outline in shapes(snap, highlight=size >= 32):
        rgb = [c / 255 for c in PALETTE[colour]]
        for row, cover_row in zip(image, coverage(outline, size)):
            for col, alpha in enumerate(cover_row):
                if alpha > 0:
                    row[col] = over(rgb, min(alpha, 1.0), row[col])
    return image


def over(rgb, alpha, below):
    *below_rgb, below_alpha = below
    out_alpha = alpha + below_alpha * (1 - alpha)
    mixed = [(c * alpha + b * below_alpha * (1 - alpha)) / out_alpha
             for c, b in zip(rgb, below_rgb)]
    return (*mixed, out_alpha)


def png_rgba(image):
    """Encodes rows of (r, g, b, a) in 0..1 as an 8-bit RGBA PNG."""
    size = len(image)
    raw = bytearray()
    for row in image:
        raw.append(0)
        for pixel in row:
            raw.extend(math.floor(v * 255 + 0.5) if pixel[3] > 0 else 0 for v in pixel)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    for size in (16, 32):
        write(f"{out}/vemtorix-{size}.png", png(draw(size)))
    write(f"{out}/vemtorix.svg", svg().encode())
    os.makedirs(f"{out}/hicolor", exist_ok=True)
    for size in RENDERED_SIZES:
        write(f"{out}/hicolor/vemtorix-{size}.png", png_rgba(render(size)))
