#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Start-up of the real program in an X window under Xvfb, two (or more)
builds in turns, on a quiet machine and on a busy one (two spinning
processes for the whole start).

Each start: the program is started; once its window is visible and a moment
has passed (--type-after, 0.5 s: a user who types at once), the keys Tab,
a port, Alt+V and Return are typed at 15 ms a key, and the benchmark
connects to that port until the program listens there: the program has
answered its keys. Measured per start:
  window    seconds from the start until the window is visible
  answer    ms from the first key typed until the port listens
  cpu@key   CPU seconds of the whole process until then, and of its main
            (UI) thread alone (ui@key)
  cpu@3s, rss@3s, fd@3s     CPU seconds, resident MiB and open descriptors
                            3 s after the start
  cpu@10s, rss@10s, fd@10s  the same 10 s after the start, once it settled
Prints the median of the rounds per program and load, each program's ratio
against the first one, and the differences in memory, descriptors and CPU
between every two.

Usage: bench_startup.py [--rounds N] [--display N] [--load quiet|busy|both]
                        [--type-after S] BEFORE AFTER [MORE ...]
    e.g. bench_startup.py ../before/build/rel/app/vemtorix build/rel/app/vemtorix
Needs Xvfb and xdotool. Without --display it lets Xvfb pick a free display.
"""
import argparse
import os
import signal
import socket
import statistics
import subprocess
import sys
import time

POLL = 0.01
DEADLINE = 30.0
COLUMNS = ["window", "answer", "cpu@key", "ui@key", "cpu@3s", "rss@3s", "fd@3s", "cpu@10s",
           "rss@10s", "fd@10s"]
FORMATS = {"window": "{:.2f}s", "answer": "{:.0f}ms", "rss@3s": "{:.1f}M", "rss@10s": "{:.1f}M",
           "fd@3s": "{:.0f}", "fd@10s": "{:.0f}"}
TICKS = os.sysconf("SC_CLK_TCK")


def wait_for(predicate, what, timeout=DEADLINE):
    """The end-to-end tests' wait, polling five times as often: what it waits
    for is timed."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(POLL)
    raise RuntimeError(f"timed out waiting for {what}")


def cpu_seconds(pid):
    """User and system CPU seconds of the process, its ended threads included."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rpartition(")")[2].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def thread_cpu_seconds(pid, tid):
    """CPU seconds of one thread, to the nanosecond (its scheduler's count)."""
    with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
        return int(f.read().split()[0]) / 1e9


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def listens(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


class Display:
    """An Xvfb server for the whole benchmark."""

    def __init__(self, number):
        args = ["Xvfb", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"]
        quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
        if number is None:
            read_fd, write_fd = os.pipe()
            self.proc = subprocess.Popen(args + ["-displayfd", str(write_fd)],
                                         pass_fds=(write_fd,), **quiet)
            os.close(write_fd)
            with os.fdopen(read_fd) as pipe:
                self.name = ":" + pipe.readline().strip()
        else:
            self.name = f":{number}"
            self.proc = subprocess.Popen(args + [self.name], **quiet)
        self.env = dict(os.environ, DISPLAY=self.name, QT_QPA_PLATFORM="xcb")
        try:
            wait_for(lambda: self.tool("xdotool", "getdisplaygeometry") is not None, "Xvfb")
        except BaseException:
            self.close()
            raise

    def tool(self, *args):
        done = subprocess.run(args, env=self.env, capture_output=True, timeout=DEADLINE)
        return done.stdout if done.returncode == 0 else None

    def visible_window(self):
        out = self.tool("xdotool", "search", "--onlyvisible", "--name", "^Vemtorix$")
        return out.split()[0].decode() if out and out.split() else None

    def close(self):
        self.proc.terminate()
        self.proc.wait()


def start_once(display, program, type_after):
    """One start of the program: the figures of COLUMNS."""
    figures = {}
    started = time.monotonic()
    app = subprocess.Popen([program], env=display.env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        wid = wait_for(display.visible_window, "the window")
        figures["window"] = time.monotonic() - started
        display.tool("xdotool", "windowfocus", "--sync", wid)
        time.sleep(max(0.0, type_after - (time.monotonic() - started - figures["window"])))
        port = free_port()
        keys = ["Tab", *str(port), "alt+v", "Return"]
        typed = time.monotonic()
        display.tool("xdotool", "key", "--delay", "15", "--", *keys)
        wait_for(lambda: listens(port), "the program to listen")
        figures["answer"] = (time.monotonic() - typed) * 1000
        figures["cpu@key"] = cpu_seconds(app.pid)
        figures["ui@key"] = thread_cpu_seconds(app.pid, app.pid)
        for at in (3, 10):
            time.sleep(max(0.0, started + at - time.monotonic()))
            figures[f"cpu@{at}s"] = cpu_seconds(app.pid)
            figures[f"rss@{at}s"] = rss_mib(app.pid)
            figures[f"fd@{at}s"] = descriptors(app.pid)
    finally:
        os.killpg(app.pid, signal.SIGTERM)
        try:
            app.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(app.pid, signal.SIGKILL)
            app.wait()
    return figures


def busy_cores(load):
    """Two spinning processes for the busy machine, none for the quiet one."""
    if load != "busy":
        return []
    return [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(2)]


def cell(column, value):
    return FORMATS.get(column, "{:.3f}s").format(value)


def print_table(load, programs, medians):
    print(f"\n{load} machine: medians")
    print(f"{'program':<40} " + " ".join(f"{c:>8}" for c in COLUMNS))
    for program in programs:
        row = medians[program]
        print(f"{program[-40:]:<40} " + " ".join(f"{cell(c, row[c]):>8}" for c in COLUMNS))
    first = medians[programs[0]]
    for program in programs[1:]:
        row = medians[program]
        ratios = [f"{row[c] / first[c]:.2f}" if first[c] else "-" for c in COLUMNS]
        print(f"{'ratio ' + program[-34:]:<40} " + " ".join(f"{r:>8}" for r in ratios))
    for i, program in enumerate(programs):
        for earlier in programs[:i]:
            row, base = medians[program], medians[earlier]
            print(f"{program[-30:]} - {earlier[-30:]}: RSS "
                  f"{row['rss@10s'] - base['rss@10s']:+.1f} MiB, descriptors "
                  f"{row['fd@10s'] - base['fd@10s']:+.0f} after 10 s; CPU until the keys "
                  f"were answered {row['cpu@key'] - base['cpu@key']:+.3f} s")


def run_load(display, programs, load, rounds, type_after):
    samples = {program: [] for program in programs}
    spinners = busy_cores(load)
    try:
        for round_ in range(rounds):
            for program in programs:
                figures = start_once(display, program, type_after)
                samples[program].append(figures)
                print(f"{load} round {round_ + 1} {program}: "
                      + " ".join(f"{c} {cell(c, figures[c])}" for c in COLUMNS), flush=True)
    finally:
        for spinner in spinners:
            spinner.kill()
            spinner.wait()
    medians = {p: {c: statistics.median(s[c] for s in samples[p]) for c in COLUMNS}
               for p in programs}
    print_table(load, programs, medians)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--display", type=int)
    parser.add_argument("--load", choices=["quiet", "busy", "both"], default="both")
    parser.add_argument("--type-after", type=float, default=0.5)
    parser.add_argument("programs", nargs="+")
    args = parser.parse_args()
    programs = [os.path.abspath(p) for p in args.programs]
    display = Display(args.display)
    try:
        loads = ["quiet", "busy"] if args.load == "both" else [args.load]
        print(f"Start-up of {len(programs)} builds in turns, {args.rounds} rounds, keys typed "
              f"{args.type_after} s after the window appears, on display {display.name}")
        for load in loads:
            run_load(display, programs, load, args.rounds, args.type_after)
    finally:
        display.close()


if __name__ == "__main__":
    sys.exit(main())
