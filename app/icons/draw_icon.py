#!/usr/bin/env python3
"""Draws the Vemtorix icon: a dark screen with two opposing arrows, one for
each direction of a conversation. Writes 16-colour (4-bit palette) PNGs with
a transparent background, 16 x 16 and 32 x 32."""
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


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    for size in (16, 32):
        with open(f"{out}/vemtorix-{size}.png", "wb") as f:
            f.write(png(draw(size)))
