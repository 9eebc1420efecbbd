# SPDX-License-Identifier: MIT
"""The processes an end-to-end test starts, ended with the test however it
ends: by its own cleanup when it passes or fails, by the same cleanup when it
is sent SIGTERM or SIGHUP, and by a watchdog process when it is killed
(ctest kills a test that overruns its time with SIGKILL).

Process-wide: importing this module makes SIGTERM and SIGHUP end the test as
an exception does (its `finally` blocks run), where those signals still have
their default action.

Each child starts in a process group of its own, so that what it starts in
turn (runuser's sway, dbus-daemon's services) is ended with it. The watchdog
is started on the first child: a process that is not a descendant of the
test (ctest kills the test's whole tree), told of every group over a pipe;
when the pipe closes, the test has ended one way or another, and it ends
every group that still has a live process.
"""
import contextlib
import os
import signal
import subprocess
import sys
import time

GRACE = 5.0

_watchdog_fd = None

# Run by the watchdog, in a process of its own that left the test's tree.
_WATCHDOG = r"""
import os, sys
if os.fork():
    os._exit(0)
sys.path.insert(0, sys.argv[1])
from children import end_groups
groups, pending = set(), b""
while chunk := os.read(0, 4096):
    *lines, pending = (pending + chunk).split(b"\n")
    for line in lines:
        verb, _, group = line.partition(b" ")
        (groups.add if verb == b"+" else groups.discard)(int(group))
end_groups(groups)
"""


def _end_test(signum, _frame):
    raise SystemExit(128 + signum)


for _signum in (signal.SIGTERM, signal.SIGHUP):
    if signal.getsignal(_signum) == signal.SIG_DFL:
        signal.signal(_signum, _end_test)


def live_members(groups):
    """Process ids of the live (not zombie) processes in the process groups."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                fields = f.read().rpartition(")")[2].split()
        except OSError:
            continue
        if fields[0] != "Z" and int(fields[2]) in groups:
            found.append(int(name))
    return found


def _signal_groups(groups, signum):
    for group in groups:
        try:
            os.killpg(group, signum)
        except (ProcessLookupError, PermissionError):
            pass


def end_groups(groups, grace=GRACE):
    """Sends SIGTERM to every process group that has a live process, and
    SIGKILL to those that still have one after `grace` seconds."""
    groups = set(groups)
    if not live_members(groups):
        return
    _signal_groups(groups, signal.SIGTERM)
    end = time.monotonic() + grace
    while live_members(groups) and time.monotonic() < end:
        time.sleep(0.05)
    _signal_groups(groups, signal.SIGKILL)


def _tell_watchdog(verb, group):
    global _watchdog_fd
    if _watchdog_fd is None:
        read_fd, write_fd = os.pipe()
        here = os.path.dirname(os.path.abspath(__file__))
        launcher = subprocess.Popen([sys.executable, "-c", _WATCHDOG, here], stdin=read_fd,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                    start_new_session=True)
        os.close(read_fd)
        launcher.wait()
        _watchdog_fd = write_fd
    try:
        os.write(_watchdog_fd, f"{verb} {group}\n".encode())
    except BrokenPipeError:
        pass


def start(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kwargs):
    """Starts `args` in a process group of its own that the watchdog ends
    should the test end without stopping it."""
    proc = subprocess.Popen(args, stdout=stdout, stderr=stderr, start_new_session=True,
                            **kwargs)
    _tell_watchdog("+", proc.pid)
    return proc


@contextlib.contextmanager
def ended_on_failure(close):
    """Runs `close` when the block fails, then lets the failure go on: what
    a half-done start has started is ended."""
    try:
        yield
    except BaseException:
        close()
        raise


def stop(procs, grace=GRACE):
    """Ends the processes with their groups (when `start` started them), the
    last started first, with SIGTERM; kills what is left after `grace`
    seconds."""
    _signal_all(reversed(procs), signal.SIGTERM)
    end = time.monotonic() + grace
    for proc in procs:
        try:
            proc.wait(timeout=max(0.0, end - time.monotonic()))
        except subprocess.TimeoutExpired:
            pass
    end_groups([proc.pid for proc in procs], grace=max(0.0, end - time.monotonic()))
    _signal_all(procs, signal.SIGKILL)
    for proc in procs:
        proc.wait()
        _tell_watchdog("-", proc.pid)


def _signal_all(procs, signum):
    for proc in procs:
        _signal_groups([proc.pid], signum)
        if proc.poll() is None:
            proc.send_signal(signum)
