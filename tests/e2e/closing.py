#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Closing the built program's main window as the close box does (a
WM_DELETE_WINDOW client message) while things are open: the program must end
at once with exit status 0 and close every connection, and, when it is built
with the sanitizers, they must report nothing.

A peer that was sent more than it has read gets every byte and then an
orderly end, or a reset, never an orderly end after part of them, also when
SIGTERM, SIGINT (Ctrl+C in its terminal) or SIGHUP (its terminal closed)
ends the program.

Usage: closing.py PROGRAM connections|box|box-openbox|lookup|backlog|backlog-after|
                         backlog-term|backlog-int|backlog-hup|backlog-reader
Exit status 77 means the scenario cannot be set up on this machine (skipped).
"""
import os
import re
import select
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

from Xlib import X, Xatom, display, protocol

from e2e import (ACCEPTED, CONNECTED, DEADLINE, Desktop, connect_to, free_port, listening_socket,
                 wait_for, wait_for_log)

SKIPPED = 77
EXIT_DEADLINE = 5.0
SANITIZER_REPORT = re.compile(r"Sanitizer|runtime error")


class Skip(Exception):
    pass


def close_window(desk, nudge=True):
    """Sends the main window the close request of a window manager's close box
    and returns the program's exit status, or None when it still runs after
    EXIT_DEADLINE. Qt's X11 support counts a close request as user input;
    one that comes in while Qt takes only other events is kept back until
    the next event arrives, which on an idle display may be never. So while
    the program runs, with `nudge`, a property of the window that the program
    does not look at is changed now and then: one close request, and events
    a desktop would bring anyway."""
    x = display.Display(desk.display)
    try:
        window = x.create_resource_object("window", int(desk.wid))
        message = protocol.event.ClientMessage(
            window=window, client_type=x.intern_atom("WM_PROTOCOLS"),
            data=(32, [x.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
        window.send_event(message, event_mask=X.NoEventMask)
        x.flush()
        nudge_atom = x.intern_atom("_VEMTORIX_TEST_NUDGE")
        deadline = time.monotonic() + EXIT_DEADLINE
        while time.monotonic() < deadline:
            try:
                return desk.app.wait(timeout=0.2)
            except subprocess.TimeoutExpired:
                if nudge:
                    window.change_property(nudge_atom, Xatom.STRING, 8, b"x")
                    x.flush()
        return None
    finally:
        x.close()


def wait_for_box(desk):
    """Waits until the error box is open: a second visible window with the title."""
    def windows():
        return desk.tool("xdotool", "search", "--onlyvisible", "--name", "^Vemtorix$").split()
    wait_for(lambda: len(windows()) == 2, "the error box")


def type_into(desk, tabs_back, text):
    """Toggles the mode with its accelerator, which also puts the focus on the
    check box, then types `text` into the field `tabs_back` Shift+Tabs before it."""
    desk.key("alt+v")
    desk.key(*["shift+Tab"] * tabs_back)
    desk.type(text)


PORT_FIELD, HOST_FIELD = 2, 3


def connect_client(desk, receive_buffer=0):
    """Fresh window, client mode: connects to a new listener; returns the peer's
    end, with a receive buffer of `receive_buffer` bytes when given."""
    listener = listening_socket()
    if receive_buffer:
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    desk.type("127.0.0.1")
    desk.key("Tab")
    desk.type(str(listener.getsockname()[1]))
    desk.key("Return")
    conn, _ = listener.accept()
    listener.close()
    wait_for_log(desk, [CONNECTED])
    return conn


def open_server(desk, clients):
    """Client mode: switches to server mode, opens a port and connects
    `clients` peers to it; returns them once the program has accepted them."""
    port = free_port()
    type_into(desk, PORT_FIELD, str(port))
    desk.key("alt+c")
    peers = [connect_to(port) for _ in range(clients)]
    wait_for_log(desk, [rf"ServerOpen: Port={port}"] + [ACCEPTED] * clients)
    return peers


def connections_scenario(desk, _):
    """A client connection and a listening port with two accepted clients."""
    return [connect_client(desk)] + open_server(desk, 2)


def box_scenario(desk, _):
    """A client connection and an open error box (a server port that is not a number)."""
    peers = [connect_client(desk)]
    type_into(desk, PORT_FIELD, "12x")
    desk.key("alt+c")
    wait_for_box(desk)
    return peers


LINE, SENDS = b"0123456789" * 3000, 160  # 4.8 MB: the system takes up to 4 MB
SENDS_A_CALL = 20


def backlog_scenario(desk, _):
    """A client connection to a peer that reads nothing, after more was sent
    than the system's buffers hold: the rest waits in the program's queue, and
    closing the window waits for it only a short while."""
    conn = connect_client(desk, receive_buffer=4096)
    desk.key("Tab", "Tab")  # from the log past the connection number to the send line
    desk.set_clipboard(LINE)
    # A call for each few sends: each has DEADLINE to finish, also on a busy machine.
    for _ in range(0, SENDS, SENDS_A_CALL):
        desk.tool("xdotool", "key", "--delay", "5", "--", *["ctrl+v", "Return"] * SENDS_A_CALL)
    # Keys are taken in order: once a server opened by later keys listens,
    # every line has been sent (reading the log would take the clipboard).
    port = free_port()
    type_into(desk, PORT_FIELD, str(port))
    desk.key("alt+c")
    return [conn, connect_to(port)]


def lookup_scenario(desk, dns):
    """A listening port with an accepted client, a lookup that never ends, and
    an open error box (a client port that is not a number)."""
    peers = open_server(desk, 1)
    type_into(desk, HOST_FIELD, "lookup.pending.test")
    desk.key("Tab")
    desk.type("9")
    desk.key("alt+c")
    dns.wait_for_query()
    desk.key("ctrl+a")  # the Connect key leaves the focus in the port field
    desk.type("12x")
    desk.key("alt+c")
    wait_for_box(desk)
    return peers


class SilentDns:
    """A name server on 127.0.0.1:53 that takes queries and never answers, and
    a command prefix that runs the program in a mount namespace of its own
    whose /etc/resolv.conf points there, so that its lookups stay pending."""

    def __init__(self, workdir):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            self.sock.bind(("127.0.0.1", 53))
        except OSError as e:
            raise Skip(f"cannot listen on UDP 127.0.0.1:53: {e}") from e
        resolv = os.path.join(workdir, "resolv.conf")
        with open(resolv, "w") as f:
            f.write("nameserver 127.0.0.1\noptions timeout:30 attempts:5\n")
        nsswitch = os.path.join(workdir, "nsswitch.conf")
        with open(nsswitch, "w") as f:
            f.write("hosts: dns\n")
        script = 'mount --bind "$1" /etc/resolv.conf && mount --bind "$2" /etc/nsswitch.conf && ' \
                 'shift 2 && exec "$@"'
        self.prefix = ["unshare", "--mount", "--", "sh", "-c", script, "sh", resolv, nsswitch]
        probe = subprocess.run(self.prefix + ["true"], capture_output=True, timeout=DEADLINE)
        if probe.returncode != 0:
            raise Skip("cannot make a mount namespace with its own resolv.conf here: "
                       + probe.stderr.decode(errors="replace").strip())

    def wait_for_query(self):
        readable, _, _ = select.select([self.sock], [], [], DEADLINE)
        assert readable, "the program made no name lookup"
        self.sock.recvfrom(512)

    def close(self):
        self.sock.close()


class Delivery:
    """Reads a connection to its end on a thread of its own, from when
    `start` is called; with `after`, from when `after()` has returned, at
    `rate` bytes a second at most."""

    def __init__(self, peer, after=None, rate=None):
        self.peer, self.data, self.end = peer, bytearray(), None
        self.after, self.rate = after, rate
        self.thread = threading.Thread(target=self.read, daemon=True)

    def read(self):
        if self.after:
            self.after()
        self.peer.settimeout(DEADLINE)
        started = time.monotonic()
        try:
            while chunk := self.peer.recv(65536):
                self.data += chunk
                if self.rate:  # the reader's pace, not a wait for an event
                    time.sleep(max(0.0, len(self.data) / self.rate
                                   - (time.monotonic() - started)))
            self.end = "orderly"
        except ConnectionResetError:
            self.end = "reset"
        except TimeoutError:
            self.end = "none"
        self.took = time.monotonic() - started

    def start(self):
        self.thread.start()

    def result(self):
        self.thread.join()
        return self.end, bytes(self.data)


class WindowGone:
    """Tells when the main window has been unmapped or destroyed, as closing
    it does just before the program hands its connections' backlogs over and
    waits for them; watched from its creation on, on an X connection of its
    own."""

    def __init__(self, desk):
        self.x = display.Display(desk.display)
        self.window = self.x.create_resource_object("window", int(desk.wid))
        self.window.change_attributes(event_mask=X.StructureNotifyMask)
        self.x.sync()

    def __call__(self):
        """Waits for the window to go, DEADLINE at most."""
        try:
            end = time.monotonic() + DEADLINE
            while time.monotonic() < end:
                while self.x.pending_events():
                    event = self.x.next_event()
                    if event.type in (X.UnmapNotify, X.DestroyNotify) and \
                            event.window.id == self.window.id:
                        return
                select.select([self.x.fileno()], [], [], max(0.0, end - time.monotonic()))
        finally:
            self.x.close()


# A reader that takes what is left at the close about a second after the
# window has gone: slow enough that the program must wait for it, well
# inside the program's bound for that wait.
SLOW_READER = len(LINE) * SENDS  # bytes a second


def check_delivery(delivery, whole):
    """The peer got every line the log shows as sent and then an orderly end
    or, when `whole` is False, possibly part of them and then a reset; never
    an orderly end after a part."""
    end, data = delivery.result()
    expected = LINE * SENDS
    assert expected.startswith(data), "the peer got bytes that were not sent"
    if end == "orderly":
        assert len(data) == len(expected), \
            f"an orderly end after {len(data)} of {len(expected)} bytes"
    else:
        assert end == "reset" and not whole, f"{end} after {len(data)} of {len(expected)} bytes"
    return f"{end} after {len(data)} of {len(expected)} bytes, read in {delivery.took:.2f} s"


# The signal that each variant ends the program with.
SIGNALS = {"term": signal.SIGTERM, "int": signal.SIGINT, "hup": signal.SIGHUP}


def terminate(desk, signum):
    """Sends the program `signum`; its exit status, or None when it still runs
    after EXIT_DEADLINE."""
    desk.app.send_signal(signum)
    try:
        return desk.app.wait(timeout=EXIT_DEADLINE)
    except subprocess.TimeoutExpired:
        return None


def closed_by_program(peer):
    """True when the program's end of the connection is closed, once what
    it sent has been read."""
    peer.settimeout(DEADLINE)
    try:
        while peer.recv(65536):
            pass
        return True
    except ConnectionResetError:
        return True
    except TimeoutError:
        return False


def run(program, scenario, workdir):
    dns = SilentDns(workdir) if scenario == "lookup" else None
    prefix = dns.prefix if dns else []
    if scenario.endswith(("-int", "-hup")):
        # Under nohup, or as a background job of a script, the test would pass
        # the program SIGHUP or SIGINT ignored, and the program keeps them so.
        prefix = ["env", "--default-signal=HUP,INT"]
    stderr_path = os.path.join(workdir, "stderr")
    with open(stderr_path, "wb") as stderr:
        desk = Desktop(program, command=prefix + [program], stderr=stderr)
    try:
        scenarios = {"connections": connections_scenario, "box": box_scenario,
                     "lookup": lookup_scenario, "backlog": backlog_scenario}
        # backlog-term, -int and -hup end the program with that signal;
        # backlog-reader reads from the close on, backlog-after once the
        # program has ended.
        kind, _, variant = scenario.partition("-")
        peers = scenarios[kind](desk, dns)
        delivery = None
        if variant == "reader":
            delivery = Delivery(peers[0], after=WindowGone(desk), rate=SLOW_READER)
        elif variant:
            delivery = Delivery(peers[0])
        assert desk.app.poll() is None, "the program ended before the close"
        closed_at = time.monotonic()
        if variant == "reader":
            delivery.start()
        status = terminate(desk, SIGNALS[variant]) if variant in SIGNALS else close_window(desk)
        took = time.monotonic() - closed_at
        assert status is not None, f"the program still runs {EXIT_DEADLINE} s after the close"
        with open(stderr_path, errors="replace") as f:
            errors = f.read()
        assert not SANITIZER_REPORT.search(errors), f"the sanitizers reported:\n{errors}"
        assert status == 0, f"exit status {status}; stderr:\n{errors}"
        if delivery:
            if variant != "reader":
                delivery.start()
            print(f"closing {scenario}: the peer saw "
                  + check_delivery(delivery, whole=variant == "reader"))
            peers = peers[1:]
        for peer in peers:
            assert closed_by_program(peer), "a connection was left open"
        print(f"closing {scenario}: exit status 0 after {took:.2f} s")
    finally:
        desk.close()
        if dns:
            dns.close()


def box_under_openbox(program, rounds=6):
    """Under openbox, one close request sent as soon as the error box shows,
    and nothing after it, ends the program, round after round."""
    for n in range(rounds):
        desk = Desktop(program, window_manager=True)
        try:
            type_into(desk, PORT_FIELD, "12x")
            desk.key("alt+c")
            wait_for_box(desk)
            status = close_window(desk, nudge=False)
            assert status == 0, f"round {n}: exit status {status} after one close request"
        finally:
            desk.close()


def main():
    program, scenario = sys.argv[1], sys.argv[2]
    if scenario == "box-openbox":
        box_under_openbox(program)
        print(f"closing {scenario}: passed")
        return
    with tempfile.TemporaryDirectory() as workdir:
        try:
            run(program, scenario, workdir)
        except Skip as e:
            print(f"closing {scenario}: skipped: {e}")
            sys.exit(SKIPPED)
    print(f"closing {scenario}: passed")


if __name__ == "__main__":
    main()
