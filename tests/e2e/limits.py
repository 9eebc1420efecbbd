#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The built program and the descriptor limit.

raise: started with a low soft descriptor limit (64, as a desktop session may
give it), it runs with the soft limit raised to the hard limit, so that a
server can hold thousands of clients.

crowd: held to 64 descriptors, under a window manager, a server that more
clients reach than descriptors allow: at most one error box, which is drawn
and goes with Return; the window answers keys and logs what the accepted
clients send; once they have left, a new client is accepted and served.

trickle: held to 64 descriptors, clients that arrive one at a time, each
once the one before was accepted: when one is left waiting for want of
descriptors, the error box comes, once, however many more arrive; dismissed,
and the accepted clients gone, every waiting client is accepted and what it
sent is logged.

Usage: limits.py PROGRAM raise|crowd|trickle
"""
import socket
import sys
import time

from e2e import DEADLINE, Desktop, open_server, read_log, wait_for, wait_for_log

SOFT, HARD = 64, 4096
CLIENTS = 80


def open_files_limits(pid):
    """The soft and hard "Max open files" limits of a running process."""
    with open(f"/proc/{pid}/limits") as limits:
        for line in limits:
            if line.startswith("Max open files"):
                soft, hard = line.split()[3:5]
                return int(soft), int(hard)
    raise AssertionError(f"no descriptor limit for process {pid}")


def raise_scenario(program):
    # prlimit sets the limits on itself and then becomes the program.
    desk = Desktop(program, command=["prlimit", f"--nofile={SOFT}:{HARD}", program])
    try:
        limits = open_files_limits(desk.app.pid)
        assert limits == (HARD, HARD), f"runs with soft, hard limits {limits}"
        assert desk.app.poll() is None, "the program ended"
    finally:
        desk.close()


def windows(desk):
    return desk.tool("xdotool", "search", "--onlyvisible", "--name", "^Vemtorix$").split()


def arrive(port, count):
    """`count` clients, each sending one line once connected; the connect
    completes in the listening queue whether or not the program accepts."""
    clients = []
    for n in range(count):
        client = socket.create_connection(("127.0.0.1", port), timeout=DEADLINE)
        client.sendall(f"client {n};".encode())
        clients.append(client)
    return clients


def watch_boxes(desk, seconds):
    """The most windows seen at once over `seconds`."""
    most = 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        most = max(most, len(windows(desk)))
        time.sleep(0.1)
    return most


def dismiss_box(desk):
    """Presses OK on the error box when one is open."""
    shown = windows(desk)
    assert len(shown) <= 2, f"{len(shown) - 1} error boxes at once"
    if len(shown) == 2:
        box = [w for w in shown if w.decode() != desk.wid][0]
        desk.tool("xdotool", "windowactivate", "--sync", box)
        desk.key("Return")
        wait_for(lambda: len(windows(desk)) == 1, "the error box to go")


def served_late(desk):
    dismiss_box(desk)
    try:
        wait_for_log(desk, [r"<R> late;"])
        return True
    except AssertionError:
        return False


def crowd_scenario(program):
    desk = Desktop(program, command=["prlimit", f"--nofile={SOFT}:{SOFT}", program],
                   window_manager=True)
    try:
        port = open_server(desk)
        clients = arrive(port, CLIENTS)
        most = watch_boxes(desk, 2.0)
        assert most <= 2, f"{most - 1} error boxes at once"
        dismiss_box(desk)
        assert watch_boxes(desk, 1.0) == 1, "another error box"
        log = read_log(desk)
        served = [n for n in range(CLIENTS) if f"<R> client {n};" in log]
        assert served, f"no client's line in the log:\n{log}"
        for client in clients:
            client.close()
        late = socket.create_connection(("127.0.0.1", port), timeout=DEADLINE)
        late.sendall(b"late;")
        # The clients still queued arrive at once and may fill the table
        # again: a box for that is dismissed too, one at a time.
        wait_for(lambda: served_late(desk), "the late client's line", timeout=60)
        assert desk.app.poll() is None, "the program ended"
        print(f"limits crowd: {len(served)} of {CLIENTS} clients served, "
              f"{most - 1} error box")
        late.close()
    finally:
        desk.close()


def accepted(port, client):
    """Whether the program has taken `client` from its listening queue: the
    kernel gives the program's end of the connection an inode only then."""
    wanted = (port, client.getsockname()[1])
    with open("/proc/net/tcp") as table:
        for line in table.readlines()[1:]:
            fields = line.split()
            ends = tuple(int(field.split(":")[1], 16) for field in fields[1:3])
            if ends == wanted:
                return fields[9] != "0"
    return False


def arrive_one(port, n):
    client = socket.create_connection(("127.0.0.1", port), timeout=DEADLINE)
    client.sendall(f"client {n};".encode())
    return client


def box_shown(desk):
    return len(windows(desk)) > 1


def trickle_scenario(program):
    desk = Desktop(program, command=["prlimit", f"--nofile={SOFT}:{SOFT}", program],
                   window_manager=True)
    try:
        port = open_server(desk)
        served = []
        while True:
            assert len(served) < SOFT, f"{len(served)} clients accepted"
            client = arrive_one(port, len(served))
            arrived = time.monotonic()
            wait_for(lambda: accepted(port, client) or box_shown(desk),
                     f"client {len(served)} accepted, or the error box", timeout=5)
            if not accepted(port, client):
                break
            served.append(client)
        box_after = time.monotonic() - arrived
        waiting = [client]
        for _ in range(3):
            waiting.append(arrive_one(port, len(served) + len(waiting)))
            assert watch_boxes(desk, 0.5) == 2, "the error box went, or another came"
        dismiss_box(desk)
        assert watch_boxes(desk, 1.0) == 1, "another error box"
        assert not any(accepted(port, c) for c in waiting), "accepted with no descriptor free"
        for client in served:
            client.close()
        wait_for(lambda: all(accepted(port, c) for c in waiting), "the waiting clients accepted")
        names = [f"<R> client {len(served) + k};" for k in range(len(waiting))]
        wait_for(lambda: all(name in read_log(desk) for name in names), "their lines")
        assert watch_boxes(desk, 0.5) == 1, "an error box after the clients left"
        assert desk.app.poll() is None, "the program ended"
        print(f"limits trickle: {len(served)} clients accepted, the next waited; "
              f"box after {box_after:.2f} s; {len(waiting)} waiting clients served later")
        for client in waiting:
            client.close()
    finally:
        desk.close()


def main():
    program, scenario = sys.argv[1], sys.argv[2]
    scenarios = {"raise": raise_scenario, "crowd": crowd_scenario, "trickle": trickle_scenario}
    scenarios[scenario](program)
    print(f"e2e limits {scenario}: passed")


if __name__ == "__main__":
    main()
