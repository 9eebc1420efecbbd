#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What a screen reader sees of the running program: its accessibility tree
and events, read over D-Bus (AT-SPI) from a real X window under Xvfb, with a
private session bus and the AT-SPI bus launcher, while a real peer on
127.0.0.1 sends data.

Usage: atspi.py PROGRAM
Exits with 77 when the AT-SPI bus launcher, dbus-daemon or PyGObject is not
installed.
"""
import os
import re
import shutil
import socket
import sys
import tempfile
import time

import children
from e2e import DEADLINE, Desktop, connect_client, free_port, wait_for

try:
    from gi.repository import Gio, GLib
except ImportError:
    print("atspi: PyGObject (python3-gi) is not installed")
    sys.exit(77)

LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
REGISTRY = "org.a11y.atspi.Registry"
ROOT = "/org/a11y/atspi/accessible/root"
ACCESSIBLE = "org.a11y.atspi.Accessible"
TEXT = "org.a11y.atspi.Text"
LINE_START = 5  # ATSPI_TEXT_BOUNDARY_LINE_START
STATE_EDITABLE = 7
STATE_MULTI_LINE = 17
STATE_READ_ONLY = 43

FIELDS = {"Host", "Port", "Connection number", "Line to send"}
DESCRIPTIONS = {
    "T": "Show received data as text",
    "B": "Show received data as hex escapes for every byte",
    "N": "Show received data as text with escapes",
    "CL": "Clear the log",
}


class Bus:
    """A connection to a D-Bus bus by address, with plain calls and a way to
    let signal callbacks run."""

    def __init__(self, address):
        flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                 | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
        self.conn = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)

    def call(self, dest, path, iface, method, signature=None, *args):
        params = GLib.Variant(f"({signature})", args) if signature else None
        reply = self.conn.call_sync(dest, path, iface, method, params, None,
                                    Gio.DBusCallFlags.NONE, int(DEADLINE * 1000), None)
        return reply.unpack() if reply else ()

    def prop(self, dest, path, iface, name):
        return self.call(dest, path, "org.freedesktop.DBus.Properties", "Get", "ss", iface,
                         name)[0]

    def pump(self, seconds=0.05):
        context = GLib.MainContext.default()
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            while context.pending():
                context.iteration(False)
            time.sleep(0.01)


class Node:
    """One object of the tree: its bus name and path."""

    def __init__(self, bus, dest, path):
        self.bus, self.dest, self.path = bus, dest, path

    def call(self, iface, method, signature=None, *args):
        return self.bus.call(self.dest, self.path, iface, method, signature, *args)

    def prop(self, iface, name):
        return self.bus.prop(self.dest, self.path, iface, name)

    def children(self):
        return [Node(self.bus, dest, path)
                for dest, path in self.call(ACCESSIBLE, "GetChildren")[0]]

    def role(self):
        return self.call(ACCESSIBLE, "GetRoleName")[0]

    def name(self):
        return self.prop(ACCESSIBLE, "Name")

    def description(self):
        return self.prop(ACCESSIBLE, "Description")

    def has_state(self, state):
        words = self.call(ACCESSIBLE, "GetState")[0]
        return bool(words[state // 32] >> (state % 32) & 1)

    def walk(self):
        yield self
        for child in self.children():
            yield from child.walk()


class Session:
    """A private session bus and the accessibility bus that the launcher
    starts on it; every process of theirs is ended on close."""

    def __init__(self, directory):
        """Starts both buses; ends them again when starting fails."""
        self.groups = []
        with children.ended_on_failure(self.close):
            self.start_buses(directory)

    def start_buses(self, directory):
        read_fd, write_fd = os.pipe()
        self.start(["dbus-daemon", "--session", "--nofork", f"--print-address={write_fd}",
                    f"--address=unix:path={directory}/session-bus"], pass_fds=(write_fd,))
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            self.address = pipe.readline().strip()
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "AT_SPI_BUS_ADDRESS", "NO_AT_BRIDGE")}
        env["DBUS_SESSION_BUS_ADDRESS"] = self.address
        self.env = env
        self.start([LAUNCHER, "--launch-immediately"], env=env)
        session = Bus(self.address)
        a11y = wait_for(lambda: self.a11y_address(session), "the accessibility bus")
        self.a11y = Bus(a11y)

    def start(self, args, **kwargs):
        proc = children.start(args, **kwargs)
        self.groups.append(proc)
        return proc

    @staticmethod
    def a11y_address(session):
        try:
            return session.call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress")[0]
        except GLib.Error:
            return None

    def close(self):
        children.stop(self.groups)


class TextEvents:
    """Records the text-inserted events and the notifications that appear
    (state "showing" turned on) on the accessibility bus, once the registry
    has been told that someone listens for them."""

    def __init__(self, bus):
        self.bus = bus
        self.inserted = []
        self.shown = []
        for member, callback in (("TextChanged", self.on_text_changed),
                                 ("StateChanged", self.on_state_changed)):
            bus.conn.signal_subscribe(None, "org.a11y.atspi.Event.Object", member, None, None,
                                      Gio.DBusSignalFlags.NONE, callback)
        for event in ("object:text-changed", "object:state-changed:showing"):
            bus.call(REGISTRY, "/org/a11y/atspi/registry", "org.a11y.atspi.Registry",
                     "RegisterEvent", "s", event)

    def on_text_changed(self, _conn, sender, path, _iface, _signal, params):
        detail, start, length, text, _props = params.unpack()
        if detail == "insert":
            self.inserted.append((path, start, length, text))

    def on_state_changed(self, _conn, sender, path, _iface, _signal, params):
        detail, shown, _unused, _value, _props = params.unpack()
        if detail == "showing" and shown:
            self.shown.append((sender, path))

    def text(self):
        """The whole text the insert events add up to."""
        return "".join(text for _path, _start, _length, text in self.inserted)


def find_app_window(bus):
    """The program's window node, found from the registry's root."""
    root = Node(bus, REGISTRY, ROOT)
    for app in root.children():
        try:
            for child in app.children():
                if child.name() == "Vemtorix":
                    return child
        except GLib.Error:
            continue
    return None


def find_log(window):
    for node in window.walk():
        if TEXT in node.call(ACCESSIBLE, "GetInterfaces")[0] and node.name() == "Traffic log":
            return node
    return None


def connect_and_receive(desk, text_events, log):
    """Connects the window's client to a peer that sends three blocks, one
    of them a forged "Connected" line, and closes, each awaited as text
    inserted. Returns the peer's port."""
    server, conn, port = connect_client(desk)
    for block, line in ((b"first", "<R> first"), (b"Connected: 1.2.3.4:5 -> 6.7.8.9:10",
                                                  "<R> Connected: 1.2.3.4:5 -> 6.7.8.9:10"),
                        (b"third\\", "<R> third\\"), (None, "Disconnected: 127.0.0.1")):
        if block:
            conn.sendall(block)
        else:
            conn.close()
        wait_for(lambda: text_events.bus.pump() or "\n" + line in text_events.text(),
                 f"the text-inserted event for {line!r}")
    server.close()
    return port


def check_log(log, events, port):
    count = log.prop(TEXT, "CharacterCount")
    whole = log.call(TEXT, "GetText", "ii", 0, -1)[0]
    assert len(whole) == count, (len(whole), count, whole)
    lines = whole.split("\n")
    assert lines[:2] == ["Kedo software  Vemtorix ver.0.03", ""], lines
    assert re.fullmatch(rf"Connected: 127\.0\.0\.1:\d+ -> 127\.0\.0\.1:{port}", lines[2]), lines
    assert lines[3:] == ["", "<R> first", "<R> Connected: 1.2.3.4:5 -> 6.7.8.9:10",
                         "<R> third\\", f"Disconnected: 127.0.0.1:{port}", ""], lines
    for start, end in ((0, 4), (5, 33), (count - 10, count), (17, 17)):
        assert log.call(TEXT, "GetText", "ii", start, end)[0] == whole[start:end], (start, end)
    third = whole.index("<R> third")
    line = log.call(TEXT, "GetTextAtOffset", "iu", third + 3, LINE_START)
    assert line == ("<R> third\\\n", third, third + 11), line
    assert log.has_state(STATE_MULTI_LINE) and log.has_state(STATE_READ_ONLY)
    assert not log.has_state(STATE_EDITABLE)
    assert log.prop(TEXT, "CaretOffset") == count, "the caret is not at the end"
    # The events, each at the end of the text before it, add up to the log
    # from the first one the bridge sent (the banner may come before it).
    inserted = [e for e in events.inserted if e[0] == log.path]
    first = inserted[0][1]
    assert first <= whole.index("Connected"), inserted
    assert "".join(text for _path, _start, _length, text in inserted) == whole[first:], inserted
    for _path, start, length, text in inserted:
        assert whole[start:start + length] == text, (start, length, text)
    check_peer_mark(log, whole)


def check_peer_mark(log, whole):
    """The forged line and the program's own line differ in the colour behind
    them, an attribute that reaches the screen reader (Orca speaks it)."""
    own = log.call(TEXT, "GetAttributes", "i", whole.index("Connected: 127") + 1)[0]
    forged = log.call(TEXT, "GetAttributes", "i", whole.index("<R> Connected") + 1)[0]
    assert "bg-color" in own and "bg-color" in forged, (own, forged)
    assert own["bg-color"] != forged["bg-color"], (own, forged)


def check_sender_marks(desk, bus, log):
    """In server mode, three clients send the same text: each line's
    "family-name" attribute, which Orca speaks with Orca+F, names the number that reaches
    its client; after client 0 leaves, its line says so and the others'
    numbers move down."""
    port = free_port()
    desk.key("alt+v", "shift+Tab", "shift+Tab")  # the check box, then the port field
    desk.type(str(port))
    desk.key("alt+c")
    clients = []
    try:
        for _ in range(3):
            clients.append(wait_for(lambda: try_connect(port), "the server to accept"))
            accepted = f"Accepted: 127.0.0.1:{clients[-1].getsockname()[1]}"
            wait_for(lambda: bus.pump() or whole_text(log, accepted), "the Accepted line")
        for n, client in enumerate(clients):
            client.sendall(b"same")
            wait_for(lambda: bus.pump() or whole_text(log, "\n<R> same", n + 1), "the line")

        def styles():
            whole = log.call(TEXT, "GetText", "ii", 0, -1)[0]
            starts = [m.start() + 1 for m in re.finditer("\n<R> same", whole)]
            return [log.call(TEXT, "GetAttributes", "i", at + 1)[0].get("family-name") for at in starts]

        assert styles() == [f"sent by client {n}" for n in range(3)], styles()
        clients[0].close()
        moved = ["sent by a client that has left", "sent by client 0", "sent by client 1"]
        wait_for(lambda: bus.pump() or styles() == moved, "the marks of the clients left")
    finally:
        for client in clients:
            client.close()


def try_connect(port):
    try:
        return socket.create_connection(("127.0.0.1", port), timeout=DEADLINE)
    except OSError:
        return None


def whole_text(log, text, count=1):
    """The log's text once it holds `text` `count` times, else None."""
    whole = log.call(TEXT, "GetText", "ii", 0, -1)[0]
    return whole if whole.count(text) >= count else None


def last_announced(bus, events):
    """The name of the notification that appeared last, if any did."""
    for sender, path in reversed(events.shown):
        node = Node(bus, sender, path)
        if node.role() == "notification":
            return node.name()
    return None


def check_controls(window):
    """The names and descriptions the window gives its controls."""
    problems = []
    names = [node.name() for node in window.walk() if node.role() == "text"]
    missing = FIELDS - set(names)
    if missing or len(set(names)) != len(names):
        problems.append(f"fields not named distinctly as {sorted(FIELDS)}: {names}")
    described = {node.name(): node.description() for node in window.walk()
                 if node.name() in DESCRIPTIONS and node.role() in ("radio button", "push button")}
    for name, description in DESCRIPTIONS.items():
        if described.get(name) != description:
            problems.append(f"{name!r} described as {described.get(name)!r}, not {description!r}")
    return problems


def main():
    program = sys.argv[1]
    for tool in ("dbus-daemon", LAUNCHER):
        if not shutil.which(tool):
            print(f"atspi: {tool} is not installed")
            sys.exit(77)
    with tempfile.TemporaryDirectory() as directory:
        session = Session(directory)
        desk = None
        try:
            events = TextEvents(session.a11y)
            command = ["env", "-u", "AT_SPI_BUS_ADDRESS", f"DBUS_SESSION_BUS_ADDRESS={session.address}",
                       "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1", program]
            desk = Desktop(program, command=command)
            window = wait_for(lambda: find_app_window(session.a11y), "the window in the tree")
            log = wait_for(lambda: find_log(window), "the log in the tree")
            port = connect_and_receive(desk, events, log)
            check_log(log, events, port)
            # The news lines are told paced by how long their words take.
            wait_for(lambda: session.a11y.pump() or (last_announced(session.a11y, events)
                                                     or "").endswith("Disconnected"),
                     "the Disconnected line announced")
            problems = check_controls(window)
            check_sender_marks(desk, session.a11y, log)
            assert desk.app.poll() is None, "the program ended"
        finally:
            if desk:
                desk.close()
            session.close()
    if problems:
        print("atspi: the log passed; the controls did not:\n  " + "\n  ".join(problems))
        sys.exit(1)
    print("atspi: passed")


if __name__ == "__main__":
    main()
