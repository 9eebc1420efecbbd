#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The built program started with a low soft descriptor limit (64, as a
desktop session may give it) runs with the soft limit raised to the hard
limit, so that a server can hold thousands of clients.

Usage: limits.py PROGRAM
"""
import sys

from e2e import Desktop

SOFT, HARD = 64, 4096


def open_files_limits(pid):
    """The soft and hard "Max open files" limits of a running process."""
    with open(f"/proc/{pid}/limits") as limits:
        for line in limits:
            if line.startswith("Max open files"):
                soft, hard = line.split()[3:5]
                return int(soft), int(hard)
    raise AssertionError(f"no descriptor limit for process {pid}")


def main():
    program = sys.argv[1]
    # prlimit sets the limits on itself and then becomes the program.
    desk = Desktop(program, command=["prlimit", f"--nofile={SOFT}:{HARD}", program])
    try:
        limits = open_files_limits(desk.app.pid)
        assert limits == (HARD, HARD), f"runs with soft, hard limits {limits}"
        assert desk.app.poll() is None, "the program ended"
    finally:
        desk.close()
    print("e2e limits: passed")


if __name__ == "__main__":
    main()
