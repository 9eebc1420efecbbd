#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What a blind user hears: the program in a real X window under Xvfb with
the real screen reader, Orca, speaking through speech-dispatcher into a null
sound device. What Orca says is read from its debug file, one
"SPEECH OUTPUT: '...'" entry per utterance.

Checked, against a real peer on 127.0.0.1: with the focus in the send line
Orca says the Connected line, a received line and the Disconnected line; in
the log, Ctrl+Right reads each word and Orca's read-attributes key tells a
peer's forged line from the program's own; a flood of 2,000 lines gives a
handful of announcements and a count, and the window keeps answering.

With "realtime", speech is played at a loudspeaker's pace into PulseAudio's
null sink, whose monitor is recorded to see when sound is made, so that
speech that piles up behind the traffic shows: a client session is heard
whole and in order, with the greeting soon after it came; floods of 2,000
lines and of 10 MiB end in a summary whose count, with the lines said, is
every line in the log, and speech ends soon after the last byte; a Bin
block is said in a few seconds; three clients sending the same text are
told apart. Each flood is sent RUNS times (1 by default).

Usage: orca.py PROGRAM [realtime [RUNS]]
Exits with 77 when Orca, speech-dispatcher, openbox, the AT-SPI bus launcher
or PyGObject is not installed.
"""
import array
import datetime
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

import children
from e2e import (DEADLINE, free_port, listening_socket, no_key_repeat, recv_exactly, wait_for,
                 wait_for_window_manager)

LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
ORCA = "/usr/bin/orca"
TOOLS = ("Xvfb", "xdotool", "dbus-daemon", "speech-dispatcher", "openbox", LAUNCHER, ORCA)
FLOOD_LINES = 2000

# Runs Orca with its debug file line-buffered (Orca never flushes it), under
# a process name of its own: Orca refuses to start while a process named
# "orca" of the same user runs, and its --replace kills them.
ORCA_LAUNCHER = r"""
import builtins, sys
debug_file = sys.argv[1]
sys.argv = ["orca"] + sys.argv[2:]
source = open("/usr/bin/orca").read()
namespace = {"__name__": "vx_orca", "__file__": "/usr/bin/orca"}
exec(compile(source, "/usr/bin/orca", "exec"), namespace)
def line_buffered(name, mode="r", *args, **kwargs):
    if name == debug_file:
        return builtins.open(name, mode, buffering=1, encoding="utf-8", errors="replace")
    return builtins.open(name, mode, *args, **kwargs)
namespace["open"] = line_buffered
namespace["otherOrcas"] = lambda: []
namespace["setProcessName"] = lambda name: None
sys.exit(namespace["main"]())
"""


class Speech:
    """What Orca has spoken so far, from its debug file."""

    def __init__(self, path):
        self.path = path

    def said(self):
        try:
            with open(self.path, encoding="utf-8", errors="replace") as f:
                text = f.read()
        except FileNotFoundError:
            return []
        said = []
        for entry in re.split(r"^\d\d:\d\d:\d\d\.\d+ - ", text, flags=re.MULTILINE):
            found = re.match(r"SPEECH OUTPUT: '(.*)'\s*(?:\{.*?\})?\s*$", entry, re.DOTALL)
            if found:
                said.append(found.group(1))
        return said

    def timed(self):
        """What Orca has handed to speech so far, as (time, text), the time
        on the clock of time.monotonic()."""
        text = open_text(self.path)
        now = datetime.datetime.now()
        midnight = now.replace(hour=0, minute=0, second=0, microsecond=0)
        to_monotonic = time.monotonic() - (now - midnight).total_seconds()
        timed = []
        for found in re.finditer(r"^(\d\d):(\d\d):(\d\d\.\d+) - SPEECH OUTPUT: '(.*?)'\s*(?:\{.*?\})?\s*$",
                                 text, flags=re.MULTILINE):
            hours, minutes, seconds, said = found.groups()
            moment = int(hours) * 3600 + int(minutes) * 60 + float(seconds) + to_monotonic
            timed.append((moment, said))
        return timed

    def log_after(self, said, lines=60):
        """The lines of Orca's debug file after it handed `said` to speech
        last, at most `lines` of them."""
        text = open_text(self.path).splitlines()
        marks = [n for n, line in enumerate(text) if "SPEECH OUTPUT: '" + said in line]
        return "\n".join(text[marks[-1] + 1:][:lines] if marks else text[-lines:])

    def size(self):
        try:
            return os.path.getsize(self.path)
        except FileNotFoundError:
            return 0

    def wait(self, pattern, since=0, what=None, timeout=DEADLINE):
        """Waits until an utterance after the first `since` ones matches."""
        def found():
            return next((s for s in self.said()[since:] if re.search(pattern, s)), None)
        return wait_for(found, what or f"Orca to say {pattern!r}", timeout)

    def wait_quiet(self, seconds=1.0, timeout=60):
        """Waits until the debug file has not grown for `seconds`."""
        end = time.monotonic() + timeout
        size, since = self.size(), time.monotonic()
        while time.monotonic() < end:
            time.sleep(0.1)
            now = self.size()
            if now != size:
                size, since = now, time.monotonic()
            elif time.monotonic() - since >= seconds:
                return
        raise AssertionError("Orca never fell quiet")


class World:
    """Xvfb with openbox, a private session bus with the accessibility bus,
    speech-dispatcher, Orca, and the program; every process is ended on
    close, by its process group."""

    def __init__(self, directory, program, orca=True, debug=True, realtime=False):
        """Starts everything, Orca only with `orca`, writing its debug file
        only with `debug`; with `realtime`, speech is played at a
        loudspeaker's pace into PulseAudio's null sink and recorded. What was
        started is ended again when starting fails."""
        self.procs = []
        with children.ended_on_failure(self.close):
            self.start_all(directory, program, orca, debug, realtime)

    def start_all(self, directory, program, orca, debug, realtime):
        self.dir = directory
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "AT_SPI_BUS_ADDRESS", "NO_AT_BRIDGE", "WAYLAND_DISPLAY",
                            "DBUS_SESSION_BUS_ADDRESS", "SPEECHD_ADDRESS")}
        home = os.path.join(directory, "home")
        runtime = os.path.join(directory, "run")
        for folder in (home, runtime):
            os.makedirs(folder, mode=0o700)
        env.update(HOME=home, XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=f"{home}/.config",
                   XDG_DATA_HOME=f"{home}/.local/share", XDG_CACHE_HOME=f"{home}/.cache")
        # No sound device: speech-dispatcher's default output would hang on
        # every utterance, and Orca with it.
        with open(os.path.join(home, ".asoundrc"), "w") as f:
            f.write("pcm.!default { type null }\nctl.!default { type hw card 0 }\n")
        env["DISPLAY"] = self.start_xvfb(env)
        self.env = env
        no_key_repeat(env["DISPLAY"])
        self.start(["openbox", "--sm-disable"])
        wait_for_window_manager(env["DISPLAY"])
        env["DBUS_SESSION_BUS_ADDRESS"] = self.start_session_bus()
        self.start([LAUNCHER, "--launch-immediately"])
        self.sound = None
        if realtime:
            self.start_pulse()
            self.sound = Sound(self)
        self.start_speech("pulse" if realtime else "alsa")
        self.debug = os.path.join(directory, "orca-debug.txt")
        self.speech = Speech(self.debug)
        if orca:
            self.start_orca(debug)
        self.app = self.start([program], env=dict(env, QT_QPA_PLATFORM="xcb",
                                                  QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1"))
        self.wid = wait_for(self.find_window, "the window")
        self.tool("xdotool", "windowactivate", "--sync", self.wid)

    def start(self, args, env=None, stdout=subprocess.DEVNULL, **kwargs):
        proc = children.start(args, env=env or self.env, stdout=stdout, **kwargs)
        self.procs.append(proc)
        return proc

    def start_xvfb(self, env):
        read_fd, write_fd = os.pipe()
        self.env = env
        self.start(["Xvfb", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset",
                    "-displayfd", str(write_fd)], pass_fds=(write_fd,))
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            return ":" + pipe.readline().strip()

    def start_session_bus(self):
        read_fd, write_fd = os.pipe()
        self.start(["dbus-daemon", "--session", "--nofork", f"--print-address={write_fd}",
                    f"--address=unix:path={self.dir}/session-bus"], pass_fds=(write_fd,))
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            return pipe.readline().strip()

    def start_pulse(self):
        """A private PulseAudio whose default sink is a null sink: it plays
        sound at a loudspeaker's pace, so speech queues as it would for a
        listener."""
        config = os.path.join(self.dir, "pulse.pa")
        with open(config, "w") as f:
            f.write("load-module module-native-protocol-unix\n"
                    "load-module module-null-sink sink_name=nul\n"
                    "set-default-sink nul\n")
        self.start(["pulseaudio", "-n", "-F", config, "--daemonize=no", "--exit-idle-time=-1",
                    "--log-target=stderr"])
        native = os.path.join(self.env["XDG_RUNTIME_DIR"], "pulse", "native")
        wait_for(lambda: os.path.exists(native), "PulseAudio's socket")

    def start_speech(self, output):
        """speech-dispatcher with a private copy of its configuration that
        speaks through `output`: ALSA (the null device) or PulseAudio. The
        copy is the user's configuration of this test's home, and forbids
        starting another: a client that loses the connection while the test
        ends would otherwise start a dispatcher that outlives the test."""
        config = os.path.join(self.env["XDG_CONFIG_HOME"], "speech-dispatcher")
        shutil.copytree("/etc/speech-dispatcher", config, symlinks=True)
        conf = os.path.join(config, "speechd.conf")
        with open(conf) as f:
            lines = [line for line in f
                     if not re.match(r"\s*(AudioOutputMethod|DisableAutoSpawn)\b", line)]
        with open(conf, "w") as f:
            f.writelines(lines + [f'AudioOutputMethod "{output}"\n', "DisableAutoSpawn\n"])
        self.start(["speech-dispatcher", "-s", "-t", "0", "-C", config])
        socket_path = os.path.join(self.env["XDG_RUNTIME_DIR"], "speech-dispatcher",
                                   "speechd.sock")
        wait_for(lambda: os.path.exists(socket_path), "speech-dispatcher's socket")

    def start_orca(self, debug):
        prefs = os.path.join(self.dir, "orca-prefs")
        os.makedirs(prefs)
        options = ["--debug", f"--debug-file={self.debug}"] if debug else []
        self.orca = self.start(["/usr/bin/python3", "-c", ORCA_LAUNCHER, self.debug, *options,
                                "--user-prefs", prefs, "--disable", "braille", "--disable",
                                "braille-monitor", "--disable", "main-window", "--disable",
                                "splash-window"], env=dict(self.env, GTK_A11Y="none"))
        if debug:
            wait_for(lambda: "Starting ATSPI registry" in open_text(self.debug),
                     "Orca to start", timeout=60)
        else:
            # Without its debug file, Orca is ready once it has told the
            # accessibility registry which events it listens for.
            wait_for(lambda: "Object:TextChanged:Insert" in self.registered_events(),
                     "Orca to start", timeout=60)

    def a11y_bus(self):
        """The accessibility bus, or None while it is not up yet."""
        from atspi import Bus, Session
        if not getattr(self, "_a11y", None):
            address = Session.a11y_address(Bus(self.env["DBUS_SESSION_BUS_ADDRESS"]))
            self._a11y = Bus(address) if address else None
        return self._a11y

    def registered_events(self):
        bus = self.a11y_bus()
        if not bus:
            return []
        events = bus.call("org.a11y.atspi.Registry", "/org/a11y/atspi/registry",
                          "org.a11y.atspi.Registry", "GetRegisteredEvents")[0]
        return [event for _name, event in events]

    def tool(self, *args):
        return subprocess.run(args, env=self.env, capture_output=True, timeout=DEADLINE).stdout

    def find_window(self):
        ids = self.tool("xdotool", "search", "--onlyvisible", "--name", "^Vemtorix$").split()
        return ids[0].decode() if ids else None

    def key(self, *keys):
        self.tool("xdotool", "key", "--delay", "60", "--", *keys)

    def type(self, text):
        self.tool("xdotool", "type", "--delay", "30", "--", text)

    def close(self):
        children.stop(self.procs)


class Sound:
    """When sound is made: the null sink's monitor recorded by parec, the
    loudest sample of every 10 ms. Times are counted in samples from the
    first 10 ms read, so a busy machine that reads late does not move them."""

    RATE = 8000
    FRAME = RATE // 100
    LOUD = 300  # of 32767; the monitor of a null sink is exactly 0 in silence

    def __init__(self, world):
        self.loud = []
        self.peaks = []
        self.start = None
        self.proc = world.start(["parec", "-d", "nul.monitor", "--raw", "--format=s16le",
                                 f"--rate={self.RATE}", "--channels=1", "--latency-msec=20"],
                                stdout=subprocess.PIPE)
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()
        wait_for(lambda: self.start is not None, "the sound recording to start")

    def read(self):
        size = 2 * self.FRAME
        while True:
            frame = self.proc.stdout.read(size)
            if len(frame) < size:
                return
            if self.start is None:
                self.start = time.monotonic() - 0.01
            samples = array.array("h", frame)
            self.peaks.append(max(max(samples), -min(samples)))
            self.loud.append(self.peaks[-1] >= self.LOUD)

    def time_of(self, frame):
        return self.start + frame / 100

    def frame_of(self, moment):
        return max(0, int((moment - self.start) * 100))

    def now(self):
        """The time up to which sound has been read."""
        return self.time_of(len(self.loud))

    def first_sound(self, since):
        """The time the first sound at or after `since` starts, or None."""
        loud = self.loud
        for frame in range(self.frame_of(since), len(loud)):
            if loud[frame]:
                return self.time_of(frame)
        return None

    def last_sound(self):
        loud = self.loud
        for frame in range(len(loud) - 1, -1, -1):
            if loud[frame]:
                return self.time_of(frame + 1)
        return None

    def pieces(self, since, gap=0.25):
        """Sound after `since` as (start, end) pieces split by `gap` of silence."""
        pieces, start, quiet = [], None, 0
        loud = list(self.loud)
        for frame in range(self.frame_of(since), len(loud)):
            if loud[frame]:
                if start is None:
                    start = frame
                quiet = 0
            elif start is not None:
                quiet += 1
                if quiet >= gap * 100:
                    pieces.append((self.time_of(start), self.time_of(frame - quiet + 1)))
                    start = None
        if start is not None:
            pieces.append((self.time_of(start), self.time_of(len(loud) - quiet)))
        return pieces

    def wait_silent(self, seconds=2.0, timeout=120):
        """Waits until no sound has been made for `seconds`; returns when
        the last sound ended."""
        def silent():
            last = self.last_sound()
            return self.now() - (last or self.start) >= seconds
        wait_for(silent, "speech to end", timeout)
        return self.last_sound()


def open_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def connect(world):
    """Connects the client to a listening peer; Orca must say the Connected
    line while the focus is in the send line."""
    server = listening_socket()
    port = server.getsockname()[1]
    spoken = len(world.speech.said())
    world.type("127.0.0.1")
    world.key("Tab")
    world.type(str(port))
    world.key("Return")
    conn, _ = server.accept()
    world.speech.wait(rf"Connected to 127\.0\.0\.1 port {port}", spoken)
    world.speech.wait(r"Line to send", spoken, "the focus in the send line")
    return server, conn, port


def receive(world, conn, data, pattern):
    spoken = len(world.speech.said())
    conn.sendall(data)
    world.speech.wait(pattern, spoken)


def read_attributes(world):
    """Presses Orca's read-attributes key (Orca+F) and returns what it said."""
    world.speech.wait_quiet(0.8)
    spoken = len(world.speech.said())
    world.key("Insert+f")
    world.speech.wait(r"color", spoken, "Orca to read the attributes")
    world.speech.wait_quiet(0.8)
    return [s for s in world.speech.said()[spoken:] if "color" in s]


def read_words(world):
    """From the start of the line "<R> 220 ready\\r\\n", Ctrl+Right five
    times, one press at a time as a user would: each word is spoken."""
    words = []
    world.tool("xdotool", "keydown", "ctrl")
    try:
        for _ in range(5):
            world.speech.wait_quiet(0.5)
            spoken = len(world.speech.said())
            world.key("Right")
            words.append(world.speech.wait(r"^(?!(left |right )?control\s*$)", spoken,
                                           "Orca to read a word").strip())
    finally:
        world.tool("xdotool", "keyup", "ctrl")
    assert words == ["<", "R", ">", "220", "ready"], words


def check_log_by_ear(world):
    """In the log: the peer's forged line and the program's own line differ
    in what Orca+F says; Ctrl+Right reads every word of a received line."""
    world.key("shift+Tab", "shift+Tab")
    world.speech.wait(r"Traffic log", what="the focus in the log")
    world.key("Home")  # the forged line
    forged = read_attributes(world)
    # Above it: the empty line of the block's CR LF, "<R> 220 ready\r\n", the
    # empty line after the connection, and "Connected: ...", the program's own.
    world.key("Up", "Up", "Up", "Up")
    own = read_attributes(world)
    assert forged and own and forged != own, (forged, own)
    world.key("Down", "Down", "Home")
    read_words(world)
    world.key("Tab", "Tab")
    world.speech.wait(r"Line to send", what="the focus back in the send line")


def flood(world, conn):
    """2,000 lines as fast as the peer can: a handful of announcements and
    one count of the lines not read; then the window still answers."""
    world.speech.wait_quiet(1.0)
    spoken = len(world.speech.said())
    for n in range(FLOOD_LINES):
        conn.sendall(b"line %d of the flood" % n)
        time.sleep(0.0005)
    # Each announcement holds the next for as long as it takes to say.
    world.speech.wait(r"more lines?\.?$", spoken, "the count of lines not read", timeout=90)
    world.speech.wait_quiet(1.5)
    heard = world.speech.said()[spoken:]
    lines = [s for s in heard if "of the flood" in s]
    # Orca drops a notification that a newer one of the same object replaces
    # before it got to it, as it may when the program is slow (a sanitizer
    # build): the count is always said, the lines read before it may not be.
    assert len(lines) <= 8, heard
    counts = [s for s in heard if re.search(r"[\d,]+ more lines?\.?$", s)]
    assert counts, heard
    world.type("ping")
    world.key("Return")
    assert recv_exactly(conn, 4) == b"ping", "the window did not send after the flood"



# Speech played in real time ------------------------------------------------

ROLE = "notification "
SUMMARY = re.compile(r"^([\d,]+) more lines?(?: from .*)?$")


def announced(world, since):
    """The announcements Orca handed to speech after the first `since`
    utterances, as (time, words)."""
    timed = world.speech.timed()[since:]
    return [(moment, said[len(ROLE):].rstrip(".")) for moment, said in timed
            if said.startswith(ROLE)]


def onset(world, handed):
    """When the utterance Orca handed to speech at `handed` starts to sound:
    the first piece of sound after it, or the one after the piece that was
    playing then."""
    pieces = world.sound.pieces(handed - 0.05, gap=0.2)
    if pieces and pieces[0][0] <= handed < pieces[0][1] - 0.05 and len(pieces) > 1:
        return pieces[1][0]
    return pieces[0][0] if pieces else None


def settle(world, silence=1.0):
    """Waits until Orca has said everything and no sound is made, and
    returns when the sound ended: the sound of what Orca handed over last
    may start a while after it. It is a pause between steps, not a check:
    when that sound never comes (a few times in a hundred runs on a loaded
    machine, for a reason not known yet), it says so, with what Orca logged
    after handing it over, and goes on once all is silent."""
    world.speech.wait_quiet(0.8)
    timed = world.speech.timed()
    handed, said = timed[-1] if timed else (0, "")
    try:
        wait_for(lambda: (world.sound.last_sound() or 0) > handed, "the last speech to sound",
                 timeout=30)
    except AssertionError as error:
        print(f"orca: {error}: {said!r} handed at {handed:.2f}, "
              f"sound read up to {world.sound.now():.2f}, the last at "
              f"{world.sound.last_sound() or 0:.2f}; Orca's log after it:\n"
              + world.speech.log_after(said), flush=True)
    return world.sound.wait_silent(silence)


def log_entries(world):
    """How many received lines the log holds, read through the accessibility bus."""
    from atspi import TEXT, find_app_window, find_log
    log = find_log(wait_for(lambda: find_app_window(world.a11y_bus()), "the window on the bus"))
    count = log.prop(TEXT, "CharacterCount")
    text = log.call(TEXT, "GetText", "ii", 0, count)[0]
    return len(re.findall(r"^<R> ", text, flags=re.MULTILINE))


def client_session(world, figures):
    """Connect; a greeting 0.2 s later; commands answered 0.3 s after they
    are sent, one answer in three blocks 0.1 s apart. Every answer is heard,
    in order, and the greeting soon after it came."""
    server = listening_socket()
    port = server.getsockname()[1]
    world.type("127.0.0.1")
    world.key("Tab")
    world.type(str(port))
    settle(world)
    since = len(world.speech.said())
    world.key("Return")
    conn, _ = server.accept()
    time.sleep(0.2)  # the peer's own pace
    conn.sendall(b"220 ready\r\n")
    arrived = time.monotonic()
    world.speech.wait(r"220 ready", since)
    settle(world)
    handed = next(moment for moment, words in announced(world, since) if "220 ready" in words)
    start = onset(world, handed)
    figures["greeting handed to speech (s after it came)"] = handed - arrived
    figures["greeting sounds (s after it came)"] = start - arrived
    assert start - handed <= 3.0, f"the greeting waited {start - handed:.1f} s behind other speech"
    commands = [("USER anna", [b"331 password please\r\n"]),
                ("LIST", [b"150 here it comes\r\n", b"file-a.txt\r\n", b"226 done\r\n"]),
                ("QUIT", [b"221 bye\r\n"])]
    for command, answer in commands:
        settle(world)
        since = len(world.speech.said())
        world.type(command)
        world.key("Return")
        assert recv_exactly(conn, len(command)) == command.encode()
        time.sleep(0.3)  # the peer's own pace
        for n, block in enumerate(answer):
            if n:
                time.sleep(0.1)
            conn.sendall(block)
        texts = [block.decode().strip() for block in answer]
        world.speech.wait(re.escape(texts[-1]), since, f"the answer to {command}")
        settle(world)
        heard = ". ".join(words for _moment, words in announced(world, since))
        places = [heard.find(text) for text in texts]
        assert -1 not in places and places == sorted(places), (command, heard)
    return server, conn


def send_lines(conn, lines):
    """Sends each line on its own, with a moment between, so that the window
    reads most of them as blocks of their own."""
    for line in lines:
        conn.sendall(line)
        time.sleep(0.0005)


def timed_flood(world, conn, send, name, figures):
    """Floods the window with what `send` sends: the summary is heard, its
    count is exactly the lines not announced, and speech ends soon after the
    last byte; the window still answers."""
    settle(world)
    before = log_entries(world)
    since = len(world.speech.said())
    sender = threading.Thread(target=send, args=(conn,))
    sender.start()
    sender.join()
    last_byte = time.monotonic()
    world.speech.wait(r"more lines?", since, "the summary of the flood", timeout=120)
    ended = settle(world, 2.5)
    entries = log_entries(world) - before
    words = [w for _moment, w in announced(world, since)]
    told = sum(len(w.split(". ")) for w in words if not SUMMARY.match(w))
    summed = sum(int(SUMMARY.match(w).group(1).replace(",", "")) for w in words if SUMMARY.match(w))
    figures[f"{name}: lines in the log"] = entries
    figures[f"{name}: announcements"] = len(words)
    figures[f"{name}: speech ends (s after the last byte)"] = ended - last_byte
    assert told + summed == entries, (told, summed, entries, words)
    assert ended - last_byte <= 10.0, f"speech went on {ended - last_byte:.1f} s after the flood"
    world.type("ping")
    world.key("Return")
    assert recv_exactly(conn, 4) == b"ping", "the window did not send after the flood"


def click(world, x, y):
    """Clicks at a place in the window, as a mouse user would."""
    world.tool("xdotool", "mousemove", "--window", world.wid, str(x), str(y), "click", "1")


def bin_block(world, conn, figures):
    """In Bin mode a 36-byte block is heard in a few seconds, with its size."""
    since = len(world.speech.said())
    click(world, 402, 16)  # the "B" radio button
    # Orca, still busy with a flood's events, may not present the focus
    # change; that is not what is tested here, and "36 bytes" below is said
    # only in Bin mode. When it does, it ends with the button's description,
    # which must have sounded before the block comes: heard without a pause
    # before "36 bytes", it would be timed as part of it.
    from atspi import DESCRIPTIONS
    try:
        world.speech.wait(re.escape(DESCRIPTIONS["B"]), since, "the B button", timeout=20)
    except AssertionError:
        pass
    settle(world)
    since = len(world.speech.said())
    block = b"GET /index.html HTTP/1.0\r\n\x00\x01\x02\x03\x7f\x80\xff\xfe\x1b\x07"
    assert len(block) == 36
    conn.sendall(block)
    arrived = time.monotonic()
    world.speech.wait(r"36 bytes", since)
    ended = settle(world, 1.5)
    handed = next(m for m, w in announced(world, since) if "36 bytes" in w)
    figures["bin block: speech ends (s after it came)"] = ended - arrived
    figures["bin block: said in (s)"] = ended - onset(world, handed)
    assert ended - onset(world, handed) <= 5.0, "the Bin block took too long to say"
    click(world, 432, 16)  # back to "N"
    settle(world)


def three_clients(world, figures):
    """Server mode, three clients send the same text at once: each is heard
    with the number that the send line addresses it by."""
    port = free_port()
    world.key("alt+v")  # server mode; the focus moves to the check box
    world.key("shift+Tab", "shift+Tab")
    world.type(str(port))
    since = len(world.speech.said())
    world.key("Return")
    world.speech.wait(rf"Server open on port {port}", since)
    clients = []
    for n in range(3):
        clients.append(socket.create_connection(("127.0.0.1", port), timeout=DEADLINE))
        world.speech.wait(rf"Client {n} connected", since)
    settle(world)
    since = len(world.speech.said())
    for client in clients:
        client.sendall(b"same\r\n")
    world.speech.wait(r"Client 2: same", since)
    settle(world)
    heard = ". ".join(words for _moment, words in announced(world, since))
    for n in range(3):
        assert f"Client {n}: same" in heard, heard
    figures["three clients heard as"] = heard
    for client in clients:
        client.close()


def realtime(program, runs):
    """The real-time scenarios, each flood `runs` times."""
    figures = {}
    with tempfile.TemporaryDirectory() as directory:
        world = World(directory, program, realtime=True)
        try:
            server, conn = client_session(world, figures)
            lines = [b"line %d of the flood\r\n" % n for n in range(FLOOD_LINES)]
            for run in range(runs):
                timed_flood(world, conn, lambda c: send_lines(c, lines), f"2,000 lines, run {run + 1}",
                      figures)
            line = b"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-\r\n"
            mebibytes = line * ((10 << 20) // len(line))
            for run in range(runs):
                timed_flood(world, conn, lambda c: c.sendall(mebibytes), f"10 MiB, run {run + 1}",
                      figures)
            bin_block(world, conn, figures)
            conn.close()
            server.close()
            world.speech.wait(r"Disconnected")
            three_clients(world, figures)
            assert world.app.poll() is None, "the program ended"
        except BaseException:
            print("orca: what Orca said:\n  " + "\n  ".join(world.speech.said()[-60:]))
            if os.environ.get("VX_ORCA_DEBUG_COPY"):
                shutil.copy(world.debug, os.environ["VX_ORCA_DEBUG_COPY"])
            raise
        finally:
            for name, value in figures.items():
                print(f"orca: {name}: {value:.2f}" if isinstance(value, float)
                      else f"orca: {name}: {value}")
            world.close()
    print("orca: passed")


def main():
    program = sys.argv[1]
    realtime_wanted = sys.argv[2:3] == ["realtime"]
    missing = [tool for tool in TOOLS if not shutil.which(tool)]
    try:
        import gi  # noqa: F401  Orca's own dependency
    except ImportError:
        missing.append("python3-gi")
    if realtime_wanted:
        missing += [tool for tool in ("pulseaudio", "parec") if not shutil.which(tool)]
    if missing:
        print(f"orca: not installed: {', '.join(missing)}")
        sys.exit(77)
    if realtime_wanted:
        realtime(program, int(sys.argv[3]) if len(sys.argv) > 3 else 1)
        return
    with tempfile.TemporaryDirectory() as directory:
        world = World(directory, program)
        try:
            server, conn, port = connect(world)
            receive(world, conn, b"220 ready\r\n", r"220 ready")
            receive(world, conn, b"Connected: 10.0.0.1:80 -> 10.0.0.2:81",
                    r"Connected: 10\.0\.0\.1:80")
            check_log_by_ear(world)
            flood(world, conn)
            spoken = len(world.speech.said())
            conn.close()
            world.speech.wait(r"Disconnected", spoken)
            server.close()
            assert world.app.poll() is None, "the program ended"
        except BaseException:
            print("orca: what Orca said:\n  " + "\n  ".join(world.speech.said()[-80:]))
            if os.environ.get("VX_ORCA_DEBUG_COPY"):
                shutil.copy(world.debug, os.environ["VX_ORCA_DEBUG_COPY"])
            raise
        finally:
            world.close()
    print("orca: passed")


if __name__ == "__main__":
    main()
