#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The program on a headless Wayland compositor (sway), with Qt's Wayland
platform: it starts at its size, holds a short conversation with a real peer
on 127.0.0.1, the log is copied to the clipboard and read back (wl-paste),
a port that is not a number opens the error box, and closing the main window
while the box is open ends the program with exit status 0.

sway refuses to run as root: as root, sway and every client run as the user
nobody. Keys come from wtype; a wtype that only sleeps holds a virtual
keyboard for the whole run, so that the seat keeps its keyboard between keys.
Keys do not repeat: a wtype starved between a press and its release would
otherwise hold the key long enough for the program to repeat it.

Usage: wayland.py PROGRAM
Exit status 77 means sway, wtype or wl-clipboard is missing (skipped).
"""
import json
import os
import pwd
import re
import shutil
import subprocess
import sys
import tempfile

import children
from e2e import (DEADLINE, expect_lines, fresh_copy, listening_socket, recv_exactly,
                 stop_processes, wait_for)

SKIPPED = 77
USER = "nobody"
BANNER = r"Kedo software  Vemtorix ver\.0\.03"
CONNECTED = r"Connected: 127\.0\.0\.1:\d+ -> 127\.0\.0\.1:{port}"
SANITIZER_REPORT = re.compile(r"Sanitizer|runtime error")
# From the host field (Alt+S) in the window's Tab sequence.
TABS_TO_LOG, TABS_TO_SEND_LINE = 6, 8
SWAY_CONFIG = """xwayland disable
output HEADLESS-1 resolution 1280x800 scale 1
for_window [app_id=".*"] floating enable
input type:keyboard repeat_rate 0
"""


class Sway:
    """A headless sway of its own, and the tools that drive it."""

    def __init__(self, workdir):
        """Starts sway and the virtual keyboard; ends them again when
        starting fails."""
        self.procs = []
        with children.ended_on_failure(self.close):
            self.start_compositor(workdir)

    def start_compositor(self, workdir):
        self.runtime = os.path.join(workdir, "runtime")
        os.mkdir(self.runtime, 0o700)
        self.as_root = os.geteuid() == 0
        if self.as_root:
            user = pwd.getpwnam(USER)
            os.chown(self.runtime, user.pw_uid, user.pw_gid)
            os.chmod(workdir, 0o755)
        config = os.path.join(workdir, "sway.conf")
        with open(config, "w") as f:
            f.write(SWAY_CONFIG)
        os.chmod(config, 0o644)
        self.env = {"PATH": "/usr/bin:/bin", "HOME": self.runtime, "XDG_RUNTIME_DIR": self.runtime,
                    "LANG": "C.UTF-8"}
        self.sway_log = os.path.join(workdir, "sway.log")
        with open(self.sway_log, "wb") as log:
            self.start(["sway", "-c", config], stderr=log,
                       extra={"WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman",
                              "WLR_LIBINPUT_NO_DEVICES": "1"})
        self.env["WAYLAND_DISPLAY"] = wait_for(lambda: self.socket("wayland-"), "sway's socket")
        self.env["SWAYSOCK"] = os.path.join(self.runtime,
                                            wait_for(lambda: self.socket("sway-ipc."), "sway's IPC"))
        self.start(["wtype", "-s", str(3600 * 1000)])
        wait_for(lambda: self.capabilities() & 2, "the virtual keyboard")

    def socket(self, prefix):
        names = [n for n in os.listdir(self.runtime)
                 if n.startswith(prefix) and not n.endswith(".lock")]
        return names[0] if names else None

    def command(self, args, extra=None):
        """`args` as the compositor's user, with its environment and `extra`."""
        env = [f"{k}={v}" for k, v in {**self.env, **(extra or {})}.items()]
        prefix = ["runuser", "-u", USER, "--"] if self.as_root else []
        return prefix + ["env", "-i"] + env + list(args)

    def start(self, args, stderr=subprocess.DEVNULL, extra=None):
        proc = children.start(self.command(args, extra), stderr=stderr)
        self.procs.append(proc)
        return proc

    def tool(self, *args):
        return subprocess.run(self.command(args), capture_output=True, timeout=DEADLINE,
                              check=True).stdout

    def set_clipboard(self, data):
        """Puts `data` on the clipboard, and waits until it is offered there:
        wl-copy offers it from the background, possibly only after it has
        returned, and would then replace a copy made meanwhile."""
        subprocess.run(self.command(["wl-copy"]), input=data, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=DEADLINE, check=True)
        wait_for(lambda: self.pasted() == data, "the clipboard to offer what was put there")

    def pasted(self):
        """What the clipboard holds; None when it holds nothing."""
        result = subprocess.run(self.command(["wl-paste", "--no-newline"]), capture_output=True,
                                timeout=DEADLINE)
        return result.stdout if result.returncode == 0 else None

    def capabilities(self):
        return json.loads(self.tool("swaymsg", "-r", "-t", "get_seats"))[0]["capabilities"]

    def views(self):
        """The program's windows, in the order they were mapped."""
        found = []

        def walk(node):
            if node.get("app_id") == "vemtorix":
                found.append(node)
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)

        walk(json.loads(self.tool("swaymsg", "-r", "-t", "get_tree")))
        return sorted(found, key=lambda node: node["id"])

    def type(self, text):
        self.tool("wtype", text)

    def key(self, *names):
        """Named keys, each as "Name" or "modifier+Name"."""
        args = []
        for name in names:
            modifier, _, key = name.rpartition("+")
            args += ["-M", modifier, "-k", key, "-m", modifier] if modifier else ["-k", key]
        self.tool("wtype", *args)

    def chord(self, modifier, *letters):
        self.tool("wtype", "-M", modifier, *letters, "-m", modifier)

    def close(self):
        stop_processes(self.procs)


def copied(sway, copy):
    """Puts a marker on the clipboard, runs `copy` and returns the text that
    replaced the marker."""
    return fresh_copy(sway.set_clipboard, copy, sway.pasted)


def read_log(sway):
    def copy():
        sway.chord("alt", "s")
        sway.key(*["Tab"] * TABS_TO_LOG)
        sway.chord("ctrl", "a", "c")

    return copied(sway, copy)


def wait_for_log(sway, patterns):
    """Copies the log until its lines match `patterns` in order."""
    def matches():
        log = read_log(sway)
        try:
            expect_lines(log, patterns)
            return log
        except AssertionError:
            return None

    return wait_for(matches, f"log lines {patterns}")


def conversation(sway):
    """Connects to a peer, sends a line, receives one; returns the peer's end."""
    listener = listening_socket()
    port = listener.getsockname()[1]
    sway.type("127.0.0.1")  # the focus starts in the host field, its text selected
    sway.key("Tab")
    sway.type(str(port))
    sway.key("Return")
    conn, _ = listener.accept()
    listener.close()
    connected = CONNECTED.format(port=port)
    wait_for_log(sway, [BANNER, connected])
    sway.chord("alt", "s")
    sway.key(*["Tab"] * TABS_TO_SEND_LINE)
    sway.type(r"hello\r\n")
    sway.key("Return")
    assert recv_exactly(conn, 7) == b"hello\r\n"
    conn.sendall(b"world\n")
    log = wait_for_log(sway, [BANNER, connected, "", re.escape(r"<L> hello\r\n"),
                              re.escape(r"<R> world\n")])
    print(log)
    return conn


def open_error_box(sway):
    """Server mode with a port that is not a number: Connect opens the error box."""
    sway.chord("alt", "v")  # server mode; the focus moves to the check box
    sway.key("shift+Tab", "shift+Tab")
    sway.type("12x")
    sway.chord("alt", "c")
    wait_for(lambda: len(sway.views()) == 2, "the error box")
    box = sway.views()[1]
    assert box["name"] == "Vemtorix", box
    assert box["focused"], box


def closed_by_program(peer):
    peer.settimeout(DEADLINE)
    try:
        while peer.recv(65536):
            pass
    except ConnectionResetError:
        pass
    return True


def run(program, workdir):
    sway = Sway(workdir)
    if sway.as_root:
        # The user nobody may not reach the build folder (under /root, say).
        program = shutil.copy(program, os.path.join(workdir, "vemtorix"))
        os.chmod(program, 0o755)
    try:
        stderr_path = os.path.join(workdir, "stderr")
        sanitizers = {k: v for k, v in os.environ.items() if k.endswith("SAN_OPTIONS")}
        # Qt 6.4's Wayland plugin keeps the clipboard's data source (its
        # wl_proxy and the QMimeData handed to QClipboard) to the end of the
        # process. The same copies are checked for leaks under X11.
        if "ASAN_OPTIONS" in sanitizers:
            sanitizers["ASAN_OPTIONS"] += ":detect_leaks=0"
        with open(stderr_path, "wb") as stderr:
            app = sway.start([program], stderr=stderr,
                             extra={"QT_QPA_PLATFORM": "wayland", **sanitizers})
        main = wait_for(lambda: sway.views(), "the window")[0]
        assert main["name"] == "Vemtorix", main
        size = (main["window_rect"]["width"], main["window_rect"]["height"])
        assert size == (492, 300), size
        peer = conversation(sway)
        open_error_box(sway)
        sway.tool("swaymsg", f"[con_id={main['id']}] kill")
        try:
            status = app.wait(timeout=5)
        except subprocess.TimeoutExpired:
            raise AssertionError("the program still runs 5 s after its window was closed")
        with open(stderr_path, errors="replace") as f:
            errors = f.read()
        assert not SANITIZER_REPORT.search(errors), f"the sanitizers reported:\n{errors}"
        assert status == 0, f"exit status {status}; stderr:\n{errors}"
        assert closed_by_program(peer)
    except BaseException:
        with open(sway.sway_log, errors="replace") as f:
            print("sway's log (end):\n" + "".join(f.readlines()[-20:]))
        raise
    finally:
        sway.close()


def main():
    program = os.path.abspath(sys.argv[1])
    missing = [t for t in ("sway", "swaymsg", "wtype", "wl-copy", "wl-paste")
               if not shutil.which(t)]
    if missing:
        print("wayland: skipped: missing " + ", ".join(missing))
        sys.exit(SKIPPED)
    with tempfile.TemporaryDirectory() as workdir:
        run(program, workdir)
    print("wayland: passed")


if __name__ == "__main__":
    main()
