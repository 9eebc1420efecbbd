#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Takes docs/clients.png: the built program under Xvfb in server mode
accepts three clients that each send "same", then client 0 leaves: the
others' lines are marked with the numbers that reach them now (0 and 1),
client 0's line with a cross. Last, in Text mode, a client sends a block
with a zero byte in it: its line is marked as cut.

Usage: clients-screenshot.py PROGRAM OUTPUT.png
"""
import os
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from e2e import Desktop, free_port  # noqa: E402


def main():
    program, output = sys.argv[1], sys.argv[2]
    desk = Desktop(program)
    clients = []
    try:
        port = free_port()
        desk.key("Tab")
        desk.type(str(port))
        desk.key("alt+v", "alt+c")
        time.sleep(0.5)
        for _ in range(3):
            clients.append(socket.create_connection(("127.0.0.1", port), timeout=10))
            time.sleep(0.3)
        for client in clients:
            client.sendall(b"same")
            time.sleep(0.3)
        clients[0].close()
        time.sleep(0.5)
        # "T", the Text mode radio button.
        desk.tool("xdotool", "mousemove", "--window", desk.wid, "372", "16", "click", "1")
        time.sleep(0.2)
        clients[2].sendall(b"ab\x00\x01\x02" + "日本".encode())
        time.sleep(0.5)
        subprocess.run(["import", "-window", desk.wid, "png:" + output], env=desk.env, check=True,
                       timeout=15)
    finally:
        for client in clients:
            client.close()
        desk.close()


if __name__ == "__main__":
    main()
