#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Takes the screenshots under docs/ of the real program in a real X window
under Xvfb, during a real conversation with a small peer on 127.0.0.1: at
scale 1 and 2, with the default palette and with a dark desktop palette
(KDE's colour settings, which Qt reads from kdeglobals). Besides the
conversation, each takes the keyboard focus on Connect (before connecting)
and on Send (after it), as focus-connect*.png and focus-send*.png, and
prints the contrast figures of the focus ring and of the outlines.

Usage: screenshots.py PROGRAM OUTPUT_DIR   (docs/make-screenshots.sh runs it)
"""
import os
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from e2e import Desktop, recv_exactly  # noqa: E402

import contrast  # noqa: E402

PORT = 58953  # five digits, to show that the port field holds them

# KDE's colour settings of a dark theme: background and text of each group.
DARK_COLOURS = "".join(
    f"[Colors:{group}]\nBackgroundNormal={back}\nForegroundNormal={fore}\n"
    for group, back, fore in [("Window", "49,54,59", "239,240,241"),
                              ("View", "27,30,32", "239,240,241"),
                              ("Button", "49,54,59", "239,240,241"),
                              ("Selection", "61,174,233", "252,252,252"),
                              ("Tooltip", "49,54,59", "239,240,241")])

SHOTS = [  # file, scale, dark
    ("screenshot.png", 1, False),
    ("screenshot-scale2.png", 2, False),
    ("screenshot-dark.png", 1, True),
    ("screenshot-dark-scale2.png", 2, True),
]


def listen():
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    port = PORT
    while True:
        try:
            sock.bind(("127.0.0.1", port))
            break
        except OSError:
            port += 1
    sock.listen(1)
    sock.settimeout(15)
    return sock, port


def converse(desk):
    """Connects to a peer, sends a line with escapes and shows the peer's
    replies in Normal and in Text mode."""
    server, port = listen()
    desk.key("Tab")
    desk.type(str(port))
    desk.key("Return")
    conn, _ = server.accept()
    time.sleep(0.4)  # the connect event moves the focus to the send line
    desk.type(r"GET /docs\\readme.txt HTTP/1.0\r\n\r\n")
    desk.key("Return")
    sent = b"GET /docs\\readme.txt HTTP/1.0\r\n\r\n"
    assert recv_exactly(conn, len(sent)) == sent
    conn.sendall(b"HTTP/1.0 200 OK\r\nPath: C:\\docs\\readme.txt\r\n")
    time.sleep(0.3)
    desk.key("shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "Left", "Left")  # Text mode
    conn.sendall("C:\\docs\\price.txt: ¥100\r\n".encode())
    time.sleep(0.3)
    desk.key("Tab", "Tab", "Tab", "Tab")  # back to the send line
    desk.type(r"\x41\\ ok")
    time.sleep(0.3)
    return server, conn


def grab(desk, out):
    png = desk.tool("import", "-window", desk.wid, "png:-")
    with open(out, "wb") as f:
        f.write(png)


def shoot(program, out, scale, dark):
    with tempfile.TemporaryDirectory() as config:
        env = {"QT_SCALE_FACTOR": str(scale)}
        if dark:
            with open(os.path.join(config, "kdeglobals"), "w") as f:
                f.write(DARK_COLOURS)
            env.update(XDG_CONFIG_HOME=config, XDG_CURRENT_DESKTOP="KDE",
                       KDE_SESSION_VERSION="5", KDE_FULL_SESSION="true")
        saved = dict(os.environ)
        os.environ.update(env)
        try:
            desk = Desktop(program)
        finally:
            os.environ.clear()
            os.environ.update(saved)
        outdir, name = os.path.split(out)
        try:
            desk.key("Tab", "Tab")  # host, port, Connect
            time.sleep(0.3)
            grab(desk, os.path.join(outdir, name.replace("screenshot", "focus-connect")))
            desk.key("shift+Tab", "shift+Tab")
            server, conn = converse(desk)
            grab(desk, out)
            desk.key("Tab")  # from the send line to Send
            time.sleep(0.3)
            grab(desk, os.path.join(outdir, name.replace("screenshot", "focus-send")))
            conn.close()
            server.close()
        finally:
            desk.close()


def main():
    program, outdir = sys.argv[1], sys.argv[2]
    for name, scale, dark in SHOTS:
        shoot(program, os.path.join(outdir, name), scale, dark)
        print(f"wrote {os.path.join(outdir, name)} and its focus-connect, focus-send")
    for name, scale, dark in SHOTS:
        contrast.report(outdir, name, scale)


if __name__ == "__main__":
    main()
