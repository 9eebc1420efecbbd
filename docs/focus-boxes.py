#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Takes docs/focus-check*.png and docs/focus-radio*.png: the real program in
a real X window under Xvfb with the keyboard focus on the "Ser&ver" check
box and on the checked radio button "N", in the light palette, KDE's dark
one (Breeze Dark) and GTK's Adwaita:dark, at scale 1 and 2. The dark
palettes are given as KDE colour settings, which Qt reads from kdeglobals.
Prints the contrast of each focus ring, and of the host field's frame with
and without the focus, against the window.

Usage: focus-boxes.py PROGRAM OUTPUT_DIR   (docs/make-screenshots.sh runs it)
"""
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from e2e import Desktop  # noqa: E402

import contrast  # noqa: E402


def kde_colours(window, view, text, selection):
    """KDE's colour settings: background and text of each group."""
    groups = [("Window", window, text), ("View", view, text), ("Button", window, text),
              ("Selection", selection, "255,255,255"), ("Tooltip", window, text)]
    return "".join(f"[Colors:{group}]\nBackgroundNormal={back}\nForegroundNormal={fore}\n"
                   for group, back, fore in groups)


PALETTES = {  # suffix: kdeglobals, or None for Qt's own light palette
    "": None,
    "-dark": kde_colours("49,54,59", "27,30,32", "239,240,241", "61,174,233"),
    "-adwaita-dark": kde_colours("53,53,53", "45,45,45", "238,238,236", "21,83,158"),
}

# The controls, as rectangles of the window at scale 1, and the Tab presses
# from the host field that reach them.
BOXES = {"check": ((310, 10, 55, 12), 3), "radio": ((425, 10, 30, 12), 4)}
HOST = (40, 5, 140, 20)


def grab(desk, out):
    png = desk.tool("import", "-window", desk.wid, "png:-")
    with open(out, "wb") as f:
        f.write(png)


def start(program, config, colours, scale):
    env = {"QT_SCALE_FACTOR": str(scale)}
    if colours:
        with open(os.path.join(config, "kdeglobals"), "w") as f:
            f.write(colours)
        env.update(XDG_CONFIG_HOME=config, XDG_CURRENT_DESKTOP="KDE", KDE_SESSION_VERSION="5",
                   KDE_FULL_SESSION="true")
    saved = dict(os.environ)
    os.environ.update(env)
    try:
        return Desktop(program)
    finally:
        os.environ.clear()
        os.environ.update(saved)


def changed_contrast(with_focus, without, rect, scale, ground):
    """The strongest contrast against the ground of the pixels in a
    rectangle that the focus changed."""
    x, y, w, h = (v * scale for v in rect)
    a = contrast.pixels(with_focus, x, y, w, h)
    b = contrast.pixels(without, x, y, w, h)
    return max([contrast.ratio(p, ground) for p, q in zip(a, b) if p != q] or [1.0])


def shoot(program, outdir, suffix, colours, scale):
    """Takes the focus shots of one palette and scale; returns the figures."""
    tail = suffix + ("-scale2" if scale == 2 else "") + ".png"
    with tempfile.TemporaryDirectory() as config:
        desk = start(program, config, colours, scale)
        try:
            time.sleep(0.5)
            grab(desk, os.path.join(config, "host.png"))
            desk.key("Tab")
            time.sleep(0.3)
            grab(desk, os.path.join(config, "port.png"))
            desk.key("shift+Tab")
            for name, (_rect, tabs) in BOXES.items():
                desk.key(*["Tab"] * tabs)
                time.sleep(0.3)
                grab(desk, os.path.join(outdir, f"focus-{name}{tail}"))
                desk.key(*["shift+Tab"] * tabs)
        finally:
            desk.close()
        host, port = os.path.join(config, "host.png"), os.path.join(config, "port.png")
        ground = contrast.pixels(port, 2 * scale, 2 * scale, 1, 1)[0]
        figures = [f"{name} ring {changed_contrast(os.path.join(outdir, f'focus-{name}{tail}'), port, rect, scale, ground):.2f}"
                   for name, (rect, _tabs) in BOXES.items()]
        edge = (HOST[0], HOST[1], 1, HOST[3])
        figures.append(f"host frame focused {contrast.strongest(host, edge, ground, scale):.2f}")
        figures.append(f"host frame unfocused {contrast.strongest(port, edge, ground, scale):.2f}")
        return f"focus{tail}: " + ", ".join(figures)


def main():
    program, outdir = sys.argv[1], sys.argv[2]
    for suffix, colours in PALETTES.items():
        for scale in (1, 2):
            print(shoot(program, outdir, suffix, colours, scale))


if __name__ == "__main__":
    main()
