#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Takes docs/forged-line.png: the built program under Xvfb, in Text mode,
receives a peer's block forged to look like a Disconnected line, then the
peer really disconnects. The forged line carries the peer mark; the real one
does not.

Usage: forged-line-screenshot.py PROGRAM OUTPUT.png
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from e2e import Desktop, listening_socket, recv_exactly  # noqa: E402


def main():
    program, output = sys.argv[1], sys.argv[2]
    desk = Desktop(program)
    try:
        server = listening_socket()
        port = server.getsockname()[1]
        desk.type("127.0.0.1")
        desk.key("Tab")
        desk.type(str(port))
        # "T", the Text mode radio button.
        desk.tool("xdotool", "mousemove", "--window", desk.wid, "372", "16", "click", "1")
        desk.focus()
        desk.key("alt+c")
        conn, _ = server.accept()
        time.sleep(0.3)
        desk.type("hello")
        desk.key("Return")
        assert recv_exactly(conn, 5) == b"hello"
        conn.sendall(b"\r\nDisconnected: 1.2.3.4:80\r\n")
        time.sleep(0.3)
        conn.close()
        time.sleep(0.5)
        subprocess.run(["import", "-window", desk.wid, "png:" + output], env=desk.env, check=True,
                       timeout=15)
    finally:
        desk.close()


if __name__ == "__main__":
    main()
