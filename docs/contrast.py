#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Contrast figures (WCAG ratios) measured on the screenshots under docs/:
the focus ring on Connect and on Send against the button around it, the
frames of the host and port fields and the unchecked indicators against the
window. Pixels are read with ImageMagick.

Usage: contrast.py DOCS_DIR   (screenshots.py runs it after taking them)
"""
import os
import subprocess
import sys

SHOTS = [("screenshot.png", 1), ("screenshot-scale2.png", 2), ("screenshot-dark.png", 1),
         ("screenshot-dark-scale2.png", 2)]


def pixels(path, x, y, width, height):
    """The colours of a rectangle, row by row, as (r, g, b) of 0..255."""
    out = subprocess.run(["convert", path, "-crop", f"{width}x{height}+{x}+{y}", "-depth", "8",
                          "rgb:-"], capture_output=True, check=True).stdout
    return [tuple(out[i:i + 3]) for i in range(0, len(out), 3)]


def luminance(rgb):
    def linear(c):
        c /= 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (linear(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def ratio(a, b):
    la, lb = luminance(a), luminance(b)
    return (max(la, lb) + 0.05) / (min(la, lb) + 0.05)


def strongest(path, rect, ground, scale):
    x, y, w, h = (v * scale for v in rect)
    return max(ratio(p, ground) for p in pixels(path, x, y, w, h))


def report(docs, name, scale):
    """Prints the figures of one screenshot and its two focus shots."""
    shot = os.path.join(docs, name)
    window = pixels(shot, 2 * scale, 2 * scale, 1, 1)[0]
    figures = []
    for button, rect, focused, other in (
            ("Connect", (225, 5, 75, 20), "focus-connect", "focus-send"),
            ("Send", (442, 280, 50, 20), "focus-send", "focus-connect")):
        bx, by, _w, bh = rect
        ring = (bx + 2, by + bh // 2)
        with_focus = os.path.join(docs, name.replace("screenshot", focused))
        without = os.path.join(docs, name.replace("screenshot", other))
        inside = pixels(without, ring[0] * scale, ring[1] * scale, 1, 1)[0]
        ink = pixels(with_focus, ring[0] * scale, ring[1] * scale, 1, 1)[0]
        figures.append(f"focus ring on {button} {ratio(ink, inside):.2f}")
    for field, rect in (("host frame", (40, 5, 1, 20)), ("port frame", (180, 5, 1, 20))):
        figures.append(f"{field} {strongest(shot, rect, window, scale):.2f}")
    before = os.path.join(docs, name.replace("screenshot", "focus-connect"))
    for box, rect in (("check box", (310, 10, 10, 10)), ("radio T", (365, 10, 10, 10)),
                      ("radio B", (395, 10, 10, 10))):
        figures.append(f"{box} {strongest(before, rect, window, scale):.2f}")
    print(f"{name}: " + ", ".join(figures))


def main():
    for name, scale in SHOTS:
        report(sys.argv[1], name, scale)


if __name__ == "__main__":
    main()
