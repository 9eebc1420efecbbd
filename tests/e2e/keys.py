#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Keys act in the order they were typed, in a real X window under Xvfb,
with both cores kept busy by two spinning processes for the whole run.

typed:   text, Alt+D, more text and Enter at 15 ms a key, eight rounds: the
         peer gets each line whole and the log shows each as typed.
startup: twenty starts; as soon as the window is visible, Tab, a port, Alt+V
         and Enter at 15 ms a key: the listening port opens every time.

Usage: keys.py PROGRAM typed|startup
"""
import re
import subprocess
import sys

from e2e import (CONNECTED, Desktop, connect_client, connect_to, free_port, recv_exactly,
                 stop_processes, wait_for_log)

ROUNDS = 20


def keys(desk, *steps):
    """Presses the keys in one xdotool call, 15 ms apart: a step is a key
    name ("alt+d", "Return") or a text of letters and digits ("abc1"), typed
    a key at a time. (xdotool's type takes every argument after it, so no key
    can follow it in the same call.)"""
    names = []
    for step in steps:
        names += [step] if "+" in step or len(step) > 1 and step[0].isupper() else list(step)
    desk.tool("xdotool", "key", "--delay", "15", "--", *names)


def typed_scenario(program):
    desk = Desktop(program)
    try:
        _server, conn, _port = connect_client(desk)
        wait_for_log(desk, [CONNECTED])
        desk.key("Tab", "Tab")  # from the log past the connection number to the send line
        for i in range(8):
            keys(desk, f"abc{i}", "alt+d", f"xyz{i}", "Return")
            got = recv_exactly(conn, 8)
            assert got == f"abc{i}xyz{i}".encode(), f"round {i}: the peer got {got!r}"
        sent = [re.escape(f"<L> {line}{i}") for i in range(8) for line in ("abc", "xyz")]
        log = wait_for_log(desk, sent)
        lines = [line for line in log.split("\n") if line.startswith("<L> ")]
        assert lines == [f"<L> {line}{i}" for i in range(8) for line in ("abc", "xyz")], log
        assert desk.app.poll() is None, "the program ended"
    finally:
        desk.close()
    print("keys typed: 8 of 8 rounds as typed")


def startup_scenario(program):
    opened = 0
    for round_ in range(ROUNDS):
        desk = Desktop(program)
        try:
            port = free_port()
            keys(desk, "Tab", str(port), "alt+v", "Return")
            connect_to(port).close()
            opened += 1
        except AssertionError as error:
            print(f"round {round_}: {error}")
        finally:
            desk.close()
    print(f"keys startup: the server opened {opened} of {ROUNDS}")
    assert opened == ROUNDS


def main():
    program, scenario = sys.argv[1], sys.argv[2]
    busy = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(2)]
    try:
        {"typed": typed_scenario, "startup": startup_scenario}[scenario](program)
    finally:
        stop_processes(busy)
    print(f"e2e keys {scenario}: passed")


if __name__ == "__main__":
    main()
