#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A 64 MiB flood into the real program in an X window under Xvfb, with the
accessibility bus up, three ways: no assistive tool, a plain AT-SPI listener
that asks for the role of every event's object (as screen readers do), and
Orca itself (speaking into a null sound device). Prints, per program and
way, the time from the first byte sent until the window has read all and
closed the connection, the rate, and the peak memory of the accessibility
bus daemon; then the ratios against the run without a tool.

Usage: bench_screenreader.py PROGRAM [PROGRAM ...]
    e.g. bench_screenreader.py build/rel/app/vemtorix ../base/build/rel/app/vemtorix
Needs what tests/e2e/orca.py needs (Xvfb, openbox, Orca, speech-dispatcher).

Measured on a shared 2-core machine (noisy), medians of five floods in two
runs: with Orca the flood took 0.74-1.19 times as long as without (the log's
text events sent once a frame, cut at 4,096 characters) and the bus daemon
peaked at 4.8 MiB; with one event per append carrying all its text it took
1.76-2.15 times as long and the bus daemon grew to 211-242 MiB.
"""
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from e2e import listening_socket, wait_for  # noqa: E402
from atspi import Bus, Session  # noqa: E402
from orca import World  # noqa: E402

FLOOD = 64 << 20
LINE = b"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-\r\n"
CHUNK = LINE * (65536 // len(LINE))
WAYS = ("none", "listener", "orca")
FLOODS = 5  # per program and way, in one session; the median is reported

LISTENER = r"""
import sys
from gi.repository import Gio, GLib
flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
         | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
bus = Gio.DBusConnection.new_for_address_sync(sys.argv[1], flags, None, None)
def on_event(conn, sender, path, iface, member, params):
    try:
        conn.call_sync(sender, path, "org.a11y.atspi.Accessible", "GetRole", None, None,
                       Gio.DBusCallFlags.NONE, 5000, None)
    except GLib.Error:
        pass
bus.signal_subscribe(None, "org.a11y.atspi.Event.Object", None, None, None,
                     Gio.DBusSignalFlags.NONE, on_event)
for event in ("object:text-changed:insert", "object:text-changed:delete",
              "object:text-caret-moved", "object:state-changed:showing",
              "object:property-change:accessible-description", "object:children-changed",
              "window:activate", "focus:"):
    bus.call_sync("org.a11y.atspi.Registry", "/org/a11y/atspi/registry",
                  "org.a11y.atspi.Registry", "RegisterEvent", GLib.Variant("(s)", (event,)),
                  None, Gio.DBusCallFlags.NONE, 5000, None)
GLib.MainLoop().run()
"""


def rss_mib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024
    except FileNotFoundError:
        pass
    return 0.0


def a11y_bus_daemon():
    """The pid of the dbus-daemon that serves the accessibility bus of the
    newest bus launcher of ours."""
    for pid in sorted((int(p) for p in os.listdir("/proc") if p.isdigit()), reverse=True):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                cmd = f.read().split(b"\0")
        except OSError:
            continue
        if cmd and cmd[0].endswith(b"dbus-daemon") and any(b"accessibility" in a for a in cmd):
            return pid
    return None


class Peak(threading.Thread):
    """Samples a process's resident memory every 50 ms."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.peak, self.running = pid, 0.0, True
        self.start()

    def run(self):
        while self.running:
            self.peak = max(self.peak, rss_mib(self.pid))
            time.sleep(0.05)

    def stop(self):
        self.running = False
        self.join()
        return self.peak


def flood(world):
    """Connects the window to a peer, floods it and returns the seconds until
    the window has read everything and closed its end."""
    server = listening_socket()
    world.key("alt+s")  # the host field, its text selected
    world.type("127.0.0.1")
    world.key("Tab")
    world.type(str(server.getsockname()[1]))
    world.key("Return")
    conn, _ = server.accept()
    time.sleep(1.5)  # the Connected announcement and the focus change settle
    start = time.monotonic()
    sent = 0
    while sent < FLOOD:
        conn.sendall(CHUNK)
        sent += len(CHUNK)
    conn.shutdown(socket.SHUT_WR)
    conn.settimeout(600)
    while conn.recv(65536):
        pass
    elapsed = time.monotonic() - start
    conn.close()
    server.close()
    return elapsed


def run(program, way):
    with tempfile.TemporaryDirectory() as directory:
        world = World(directory, program, orca=(way == "orca"), debug=False)
        try:
            if way == "listener":
                address = Session.a11y_address(Bus(world.env["DBUS_SESSION_BUS_ADDRESS"]))
                world.start(["/usr/bin/python3", "-c", LISTENER, address])
                wait_for(lambda: "Object:TextChanged:Insert" in world.registered_events(),
                         "the listener")
            bus = Peak(a11y_bus_daemon())
            times = sorted(flood(world) for _ in range(FLOODS))
            peak = bus.stop()
            assert world.app.poll() is None, "the program ended"
            return times[len(times) // 2], times[0], peak
        finally:
            world.close()


def main():
    programs = sys.argv[1:]
    results = {}
    for program in programs:
        for way in WAYS:
            seconds, best, peak = run(program, way)
            results[program, way] = (seconds, peak)
            print(f"{program}: {way:8} median {seconds:6.2f} s (best {best:5.2f})  "
                  f"{FLOOD / seconds / 2**20:6.1f} MiB/s  bus peak {peak:6.1f} MiB", flush=True)
    for program in programs:
        base = results[program, "none"][0]
        for way in WAYS[1:]:
            print(f"{program}: time with {way} / without: {results[program, way][0] / base:.2f}")
    if len(programs) > 1:
        for way in WAYS:
            print(f"time {way}: {programs[0]} / {programs[1]}: "
                  f"{results[programs[0], way][0] / results[programs[1], way][0]:.2f}")


if __name__ == "__main__":
    main()
