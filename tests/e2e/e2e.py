#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""End-to-end checks of the built program in a real X window under Xvfb,
driven with real keystrokes (xdotool) against real peers on 127.0.0.1; the
log is read back through the clipboard (xclip).

Usage: e2e.py PROGRAM client|server|altgr
"""
import os
import re
import socket
import subprocess
import sys
import time

from Xlib import X, display

import children

DEADLINE = 15.0
# How long a request that may have been dropped is given before it is made again.
REQUEST_AGAIN = 0.5
COPY_AGAIN = 3.0


def wait_for(predicate, what, timeout=DEADLINE):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


class Desktop:
    """An Xvfb server, the program in it, and the tools that drive it."""

    def __init__(self, program, command=None, stderr=subprocess.DEVNULL, window_manager=False,
                 layout=None):
        """Starts `program`, through `command` (the program's argument list,
        a wrapper included) when given, its stderr going to `stderr`; with
        `window_manager`, under openbox; with `layout`, that keyboard layout.
        What was started is ended again when starting fails."""
        self.procs = []
        with children.ended_on_failure(self.close):
            self.start_display(layout, window_manager)
            self.app = self.start(command or [program], env=self.env, stderr=stderr)
            self.wid = wait_for(self.find_window, "the window")
            self.focus()

    def start_display(self, layout, window_manager):
        read_fd, write_fd = os.pipe()
        self.xvfb = self.start(["Xvfb", "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                                "-noreset", "-displayfd", str(write_fd)], pass_fds=(write_fd,))
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            self.display = ":" + pipe.readline().strip()
        self.env = dict(os.environ, DISPLAY=self.display, QT_QPA_PLATFORM="xcb")
        no_key_repeat(self.display)
        if layout:
            subprocess.run(["setxkbmap", layout], env=self.env, check=True, timeout=DEADLINE)
        if window_manager:
            self.start(["openbox", "--sm-disable"], env=self.env)
            wait_for_window_manager(self.display)

    def start(self, args, stderr=subprocess.DEVNULL, **kwargs):
        proc = children.start(args, stderr=stderr, **kwargs)
        self.procs.append(proc)
        return proc

    def tool(self, *args, stdin=None):
        return subprocess.run(args, env=self.env, input=stdin, capture_output=True,
                              timeout=DEADLINE).stdout

    def set_clipboard(self, data):
        """Puts `data` on the clipboard, and waits until it is served there:
        xclip takes the selection only once it has gone into the background,
        after the command has returned."""
        subprocess.run(["xclip", "-i", "-selection", "clipboard"], env=self.env, input=data,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=DEADLINE,
                       check=True)
        wait_for(lambda: self.tool("xclip", "-o", "-selection", "clipboard") == data,
                 "the clipboard to serve what was put there")

    def find_window(self):
        out = self.tool("xdotool", "search", "--onlyvisible", "--name", "^Vemtorix$")
        ids = out.split()
        return ids[0].decode() if ids else None

    def focus(self):
        self.tool("xdotool", "windowfocus", "--sync", self.wid)

    def type(self, text):
        self.tool("xdotool", "type", "--delay", "15", "--", text)

    def key(self, *keys):
        self.tool("xdotool", "key", "--delay", "30", "--", *keys)

    def log_text(self, tabs_back):
        """Moves the focus into the log with Shift+Tab, copies all of it and
        returns its text."""
        return copied_text(self, lambda: self.key(*["shift+Tab"] * tabs_back))

    def close(self):
        stop_processes(self.procs)


def stop_processes(procs):
    """Ends the processes, the last started first; kills any that linger."""
    children.stop(procs)


def no_key_repeat(name):
    """Turns off the repeat of held keys on the X display `name`: an xdotool
    starved between a press and its release would otherwise hold the key
    long enough for the server to repeat it."""
    x = display.Display(name)
    try:
        x.change_keyboard_control(auto_repeat_mode=X.AutoRepeatModeOff)
        x.sync()
    finally:
        x.close()


def wait_for_window_manager(name):
    """Waits until a window manager runs on the X display `name`: it owns
    the WM_S0 selection, redirects the root's map requests, and manages a
    window of our own (sets its WM_STATE). openbox drops the map requests
    that come while it is still starting, after it has taken the root: the
    window is mapped again until one is taken, so that the program's window,
    mapped later, is managed."""
    x = display.Display(name)
    try:
        root = x.screen().root
        wait_for(lambda: owns_wm_selection(x, root), "the window manager")
        probe = root.create_window(0, 0, 10, 10, 0, X.CopyFromParent)
        wm_state = x.intern_atom("WM_STATE")
        mapped_at = [0.0]

        def managed():
            if probe.get_full_property(wm_state, X.AnyPropertyType):
                return True
            if time.monotonic() - mapped_at[0] > REQUEST_AGAIN:
                probe.unmap()
                probe.map()
                x.sync()
                mapped_at[0] = time.monotonic()
            return False

        wait_for(managed, "the window manager to manage a window")
        probe.destroy()
        x.sync()
    finally:
        x.close()


def owns_wm_selection(x, root):
    """True once a window manager owns WM_S0 and has selected
    SubstructureRedirect on the root."""
    owner = x.get_selection_owner(x.intern_atom("WM_S0"))
    redirected = root.get_attributes().all_event_masks & X.SubstructureRedirectMask
    return getattr(owner, "id", owner) != X.NONE and redirected


def recv_exactly(conn, count):
    conn.settimeout(DEADLINE)
    data = b""
    while len(data) < count:
        chunk = conn.recv(count - len(data))
        if not chunk:
            break
        data += chunk
    return data


def listening_socket():
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.bind(("127.0.0.1", 0))
    sock.listen(5)
    sock.settimeout(DEADLINE)
    return sock


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def expect_lines(log, patterns):
    lines = log.split("\n")
    at = 0
    for pattern in patterns:
        while at < len(lines) and not re.fullmatch(pattern, lines[at]):
            at += 1
        if at == len(lines):
            raise AssertionError(f"no line matching {pattern!r} in order in:\n{log}")
        at += 1


def connect_client(desk):
    """Connects the window's client, from its starting state, to a peer
    listening on 127.0.0.1; returns the listening socket, the peer's end
    and the port."""
    server = listening_socket()
    port = server.getsockname()[1]
    # The focus starts in the host field with its text selected.
    desk.type("127.0.0.1")
    desk.key("Tab")
    desk.type(str(port))
    desk.key("Return")
    conn, _ = server.accept()
    return server, conn, port


def read_log(desk):
    """Clicks into the log, copies all of it and returns its text."""
    return copied_text(desk, lambda: desk.tool("xdotool", "mousemove", "--window", desk.wid,
                                               "200", "150", "click", "1"))


def copied_text(desk, focus_log):
    """Runs `focus_log`, copies all of the log and returns its text."""
    def copy():
        focus_log()
        desk.key("ctrl+a", "ctrl+c")

    return fresh_copy(desk.set_clipboard, copy, lambda: desk.tool(
        "xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"))


def fresh_copy(put, copy, paste):
    """Puts a marker on the clipboard with `put`, so that an old copy is
    never taken for the new one, runs `copy` and returns the text that
    `paste` then finds in place of the marker. A copy can miss: keys that
    land before a connection event moves the focus copy from another field.
    One that has not come after COPY_AGAIN seconds is made again."""
    marker = b"no copy yet"

    def attempt():
        put(marker)
        copy()

        def copied():
            out = paste()
            return out if out and out != marker else None

        try:
            return wait_for(copied, "the copy", timeout=COPY_AGAIN)
        except AssertionError:
            return None

    return wait_for(attempt, "the copied log").decode("utf-8")


def wait_for_log(desk, patterns):
    """Reads the log until its lines match `patterns` in order; returns it.
    Connection events move the focus; once they are in the log, it stays in
    the log."""
    deadline = time.monotonic() + DEADLINE
    while True:
        log = read_log(desk)
        try:
            expect_lines(log, patterns)
            return log
        except AssertionError:
            if time.monotonic() > deadline:
                raise


def connect_to(port):
    """A client of the program's listening port, once the port is open."""
    def attempt():
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=DEADLINE)
        except ConnectionRefusedError:
            return None
    return wait_for(attempt, f"the listening port {port}")


CONNECTED = r"Connected: 127\.0\.0\.1:\d+ -> 127\.0\.0\.1:\d+"
ACCEPTED = r"Accepted: 127\.0\.0\.1:\d+"


def client_scenario(desk):
    _server, conn, port = connect_client(desk)
    wait_for_log(desk, [CONNECTED])
    desk.key("Tab", "Tab")  # from the log past the connection number to the send line
    desk.type(r"hello\r\n")
    desk.key("Return")
    assert recv_exactly(conn, 7) == b"hello\r\n"
    conn.sendall(b"world\n")
    conn.close()
    wait_for_log(desk, [
        r"Kedo software  Vemtorix ver\.0\.03",
        rf"Connected: 127\.0\.0\.1:\d+ -> 127\.0\.0\.1:{port}",
        "",
        re.escape(r"<L> hello\r\n"),
        re.escape(r"<R> world\n"),
        r"Disconnected: .*:\d+",
    ])


def open_server(desk):
    """Opens the window's listening port on a free port, and returns it."""
    port = free_port()
    desk.key("alt+v")  # server mode; the focus moves to the check box
    desk.key("shift+Tab", "shift+Tab")
    desk.type(str(port))
    desk.key("Return")
    wait_for_log(desk, [rf"ServerOpen: Port={port}"])
    return port


def server_scenario(desk):
    port = open_server(desk)
    first = connect_to(port)
    wait_for_log(desk, [ACCEPTED])
    second = socket.create_connection(("127.0.0.1", port), timeout=DEADLINE)
    wait_for_log(desk, [ACCEPTED, ACCEPTED])
    desk.key("Tab")  # from the log to the connection number field
    desk.type("$1")
    desk.key("Tab")
    desk.type(r"hi\x41\0")
    desk.key("Return")
    assert recv_exactly(second, 4) == b"hiA\x00"
    first.sendall(b"ping\x01")
    wait_for_log(desk, [re.escape(r"<R> ping\x01")])
    desk.key("alt+c")  # closes the listening port and both connections
    first.settimeout(DEADLINE)
    assert first.recv(16) == b""
    log = wait_for_log(desk, [
        rf"ServerOpen: Port={port}",
        ACCEPTED,
        ACCEPTED,
        re.escape(r"<L> hi\x41\0"),
        re.escape(r"<R> ping\x01"),
        rf"ServerClosed: Port={port}",
    ])
    assert "Disconnected" not in log, log


# Characters of a German layout typed with AltGr held as a real key.
ALTGR = {"\\": "ssharp", "@": "q", "{": "7", "}": "0", "[": "8", "]": "9", "|": "less"}


def altgr_scenario(desk):
    """With a German layout, backslash escapes and other characters typed
    with AltGr reach the send line and the peer."""
    _server, conn, _port = connect_client(desk)
    wait_for_log(desk, [CONNECTED])
    desk.key("Tab", "Tab")  # from the log past the connection number to the send line
    typed = "\\x41@{}[]|\\\\"
    desk.key(*[f"ISO_Level3_Shift+{ALTGR[c]}" if c in ALTGR else c for c in typed])
    desk.key("Return")
    assert recv_exactly(conn, 8) == b"A@{}[]|\\", "the bytes at the peer"


def main():
    program, scenario = sys.argv[1], sys.argv[2]
    desk = Desktop(program, layout="de" if scenario == "altgr" else None)
    try:
        {"client": client_scenario, "server": server_scenario,
         "altgr": altgr_scenario}[scenario](desk)
        assert desk.app.poll() is None, "the program ended"
    finally:
        desk.close()
    print(f"e2e {scenario}: passed")


if __name__ == "__main__":
    main()
