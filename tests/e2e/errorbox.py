#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The error box in a real X window under Xvfb with no window manager: once
OK is pressed, the main window has the keyboard again and the field that had
it before the error takes the next keys. Without a window manager nobody else
hands the focus back, so the program must.

Usage: errorbox.py PROGRAM
"""
import subprocess
import sys

from e2e import DEADLINE, Desktop, wait_for


def visible_windows(desk):
    return desk.tool("xdotool", "search", "--onlyvisible", "--name", "^Vemtorix$").split()


def field_text(desk):
    """Selects all of the focused field and copies it; returns the copy, or
    None when nothing was copied (the keys went nowhere)."""
    marker = b"no copy yet"
    subprocess.run(["xclip", "-i", "-selection", "clipboard"], env=desk.env, input=marker,
                   timeout=DEADLINE)
    desk.key("ctrl+a", "ctrl+c")

    def copied():
        out = desk.tool("xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING")
        return out if out and out != marker else None

    try:
        return wait_for(copied, "the copied field", timeout=3.0).decode("utf-8")
    except AssertionError:
        return None


def main():
    desk = Desktop(sys.argv[1])
    try:
        desk.key("Tab")  # from the host field to the port field
        desk.type("12x")
        desk.key("Return")  # Connect: the port is not a number
        wait_for(lambda: len(visible_windows(desk)) == 2, "the error box")
        box = next(w for w in visible_windows(desk) if w.decode() != desk.wid)
        desk.tool("xdotool", "windowfocus", "--sync", box)
        desk.key("Return")  # OK
        wait_for(lambda: len(visible_windows(desk)) == 1, "the error box to close")
        wait_for(lambda: desk.tool("xdotool", "getwindowfocus").strip().decode() == desk.wid,
                 "the keyboard back in the window", timeout=5.0)
        desk.type("4321")
        text = field_text(desk)
        assert text == "4321", f"the port field holds {text!r} after typing 4321"
        assert desk.app.poll() is None, "the program ended"
    finally:
        desk.close()
    print("e2e error box focus: passed")


if __name__ == "__main__":
    main()
