#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the log's benchmarks of two builds in turns and prints their figures
side by side: the median of each over the rounds, after / before, and the
spread of the rounds, so that a change can be told from the machine's noise.

    bench/compare.py BEFORE_BUILD AFTER_BUILD [--rounds 3] [--flood-mib 256]
                     [--budget-flood-mib 512] [--budget-mib 256]
                     [--as-limit-mib N] [--quick]

Each build directory must hold bench/bench_flood and bench/bench_log made
from the same benchmark sources. A round runs, for each build:
  bench_flood --mib FLOOD            every mode on random and text data, with
                                     socat (8 KiB and 1 MiB buffers) in turns;
  bench_flood budget BUDGET_FLOOD B  Bin mode past a budget of B MiB (0: the
                                     default budget; under prlimit --as when
                                     --as-limit-mib is given);
  bench_log budget                   the storage alone past a 64 MiB budget.
--quick is a smoke test: one round, 16 MiB floods, 96 MiB past 32 MiB.

The machine's load changes from minute to minute; taking turns puts both
builds under the same load. On the shared two-core machine a default run
(3 rounds of two builds, 256 MiB floods) took about 3 minutes, a round of
one build about half a minute; --quick about 15 seconds. The machine's noise
is large (rates of the same build differ by half between rounds): use 5
rounds or more where a small change matters, and read the spread column.
"""
import argparse
import re
import statistics
import subprocess
import sys
import time

MODES = r"(random|text)\s+(Normal|Text|Bin)"
INGEST = re.compile(
    r"^" + MODES + r"\s+(?P<mbps>\d+)\s+(?P<x8k>[\d.]+)x\s+(?P<x1m>[\d.]+)x\s+(?P<cpu>[\d.]+)ms\s+\d+\s+"
    r"[\d.]+ms\s+(?P<stall>[\d.]+)ms\s+(?P<paint>[\d.]+)ms\s+\d+MiB\s+\d+MiB\s+\d+\s+\S+\s+\S+\s+"
    r"(?P<rss>[\d.]+)B\s+(?P<log>[\d.]+)B\s+(?P<exact>\S+)$", re.M)
# Per ingest row: (name, group, higher is better).
INGEST_FIGURES = [
    ("MB/s", "mbps", True),
    ("x socat 8 KiB", "x8k", True),
    ("x socat 1 MiB", "x1m", True),
    ("window thread CPU ms/MiB", "cpu", False),
    ("longest stall ms", "stall", False),
    ("longest paint ms", "paint", False),
    ("peak-RSS growth per received byte", "rss", False),
    ("log memory per received byte", "log", False),
]
CEILING = re.compile(
    r"^(random|text) data, socat into /dev/null, best of \d+: default buffer \(8 KiB\) "
    r"(\d+) MB/s, -b 1048576 (\d+) MB/s; socat's CPU ([\d.]+) and ([\d.]+) ms/MiB", re.M)
FRESH = re.compile(r"^Memory newly mapped, \d+ MiB written: (\d+) MB/s with 4 KiB pages, "
                   r"(\d+) MB/s with MADV_HUGEPAGE", re.M)
# Per figure: (pattern, higher is better; None where neither is).
BUDGET = {
    "Bin budget flood: the log's budget MiB":
        (re.compile(r"in Bin mode, log budget (\d+) MiB"), None),
    "Bin past the budget: MB/s": (re.compile(r"past the budget: (\d+) MB/s"), True),
    "Bin past the budget: window CPU ms/MiB":
        (re.compile(r"window thread CPU ([\d.]+) ms per MiB"), False),
    "Bin budget flood, whole: MB/s": (re.compile(r"^  (\d+) MB/s, \d+ reads", re.M), True),
    "Bin budget flood: longest stall ms": (re.compile(r"longest stall ([\d.]+) ms"), False),
    "Bin budget flood: peak-RSS growth MiB": (re.compile(r"growth (\d+) MiB of a"), False),
    "Bin budget flood: log memory at the end MiB":
        (re.compile(r"log memory at the end (\d+) MiB"), False),
    "Bin history: received MiB still shown": (re.compile(r"history: ([\d.]+) MiB"), True),
    "Bin history: MiB shown per MiB of budget":
        (re.compile(r"\(([\d.]+) MiB per MiB of budget"), True),
}
# Lines of the budget flood that say its log is wrong, or that the flood
# never went past the budget (its history then says nothing).
BUDGET_FAULTS = re.compile(r"^.*(: NO\b|ABOVE|NOT whole|did not end|no release).*$", re.M)
STORAGE = re.compile(r"^Past a 64 MiB budget, (.*): (\d+) MB/s", re.M)


class Figures:
    """The figures of one build, a list of values (one a round) each."""

    def __init__(self):
        self.values = {}
        self.better = {}
        self.faults = []

    def add(self, name, value, higher_is_better):
        self.values.setdefault(name, []).append(value)
        self.better[name] = higher_is_better


def run(command):
    try:
        done = subprocess.run(command, capture_output=True, text=True, timeout=3600)
    except subprocess.TimeoutExpired as timeout:
        print(f"timed out: {' '.join(command)}", file=sys.stderr)
        return timeout.stdout.decode() if timeout.stdout else ""
    if done.returncode != 0:
        print(f"exit {done.returncode}: {' '.join(command)}\n{done.stderr}", file=sys.stderr)
    return done.stdout


def ingest_figures(output, figures):
    for m in FRESH.finditer(output):
        figures.add("machine: newly mapped memory written, 4 KiB pages: MB/s", float(m.group(1)),
                    True)
        figures.add("machine: the same with MADV_HUGEPAGE: MB/s", float(m.group(2)), True)
    for m in CEILING.finditer(output):
        figures.add(f"socat {m.group(1)}, 8 KiB buffer: MB/s", float(m.group(2)), True)
        figures.add(f"socat {m.group(1)}, 1 MiB buffer: MB/s", float(m.group(3)), True)
        figures.add(f"socat {m.group(1)}, 8 KiB buffer: CPU ms/MiB", float(m.group(4)), False)
        figures.add(f"socat {m.group(1)}, 1 MiB buffer: CPU ms/MiB", float(m.group(5)), False)
    rows = 0
    for m in INGEST.finditer(output):
        rows += 1
        row = f"{m.group(1)} {m.group(2)}"
        for name, group, higher in INGEST_FIGURES:
            figures.add(f"{row}: {name}", float(m.group(group)), higher)
        if m.group("exact") not in ("yes", "n/a"):
            figures.faults.append(f"{row}: exact {m.group('exact')}")
    if rows == 0:
        figures.faults.append("bench_flood printed no ingest rows")


def budget_figures(output, figures):
    for name, (pattern, higher) in BUDGET.items():
        m = pattern.search(output)
        if m:
            figures.add(name, float(m.group(1)), higher)
    figures.faults += [m.group(0).strip() for m in BUDGET_FAULTS.finditer(output)]


def storage_figures(output, figures):
    for m in STORAGE.finditer(output):
        figures.add(f"storage alone past 64 MiB, {m.group(1).split(',')[0]}: MB/s",
                    float(m.group(2)), True)


def one_round(build, args, figures):
    flood = f"{build}/bench/bench_flood"
    ingest_figures(run([flood, "--mib", str(args.flood_mib)]), figures)
    budget = [flood, "budget", str(args.budget_flood_mib), str(args.budget_mib)]
    if args.as_limit_mib:
        budget = ["prlimit", f"--as={args.as_limit_mib << 20}"] + budget
    budget_figures(run(budget), figures)
    storage_figures(run([f"{build}/bench/bench_log", "budget"]), figures)


def spread(values):
    """(max - min) / median of a figure's rounds; 0 for one round."""
    middle = statistics.median(values)
    return (max(values) - min(values)) / middle if middle else 0


def verdict(name, b, a, noise, before):
    """Says "worse" where after moved the wrong way by more than the noise (at least
    5 %); nothing for a single round, whose noise is not known."""
    if not b or len(before.values[name]) < 2 or before.better[name] is None:
        return ""
    change = a / b - 1
    worse = -change if before.better[name] else change
    return "worse" if worse > max(noise, 0.05) else ""


def number(value):
    """Nine places, with three decimals for figures below 10 (ratios, bytes a byte)."""
    return f"{value:9.3f}" if abs(value) < 10 else f"{value:9.1f}"


def print_table(args, before, after, seconds):
    budget = f"{args.budget_mib} MiB" if args.budget_mib else "the default"
    limit = f", under prlimit --as={args.as_limit_mib} MiB" if args.as_limit_mib else ""
    print(f"Median of {args.rounds} round(s), builds taking turns; ingest floods of "
          f"{args.flood_mib} MiB; budget flood: {args.budget_flood_mib} MiB in Bin mode at "
          f"{budget} budget{limit}")
    print("spread: the larger of the two builds' (max - min) / median over the rounds; "
          "worse: after moved the wrong way by more than that spread (and 5 %)")
    names = [name for name in before.values if name in after.values]
    width = max([len("figure")] + [len(name) for name in names])
    print(f"{'figure':<{width}} {'before':>9} {'after':>9} {'after/before':>12} {'spread':>7}")
    for name in names:
        b = statistics.median(before.values[name])
        a = statistics.median(after.values[name])
        noise = max(spread(before.values[name]), spread(after.values[name]))
        ratio = f"{a / b:.2f}" if b else "-"
        flag = verdict(name, b, a, noise, before)
        print(f"{name:<{width}} {number(b)} {number(a)} {ratio:>12} {100 * noise:6.0f}% {flag}")
    for label, figures in (("before", before), ("after", after)):
        for fault in sorted(set(figures.faults)):
            print(f"{label}: {fault}")
    print(f"compare.py took {seconds / 60:.1f} minutes")


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--flood-mib", type=int, default=256,
                        help="size of each ingest flood (bench_flood --mib)")
    parser.add_argument("--budget-flood-mib", type=int, default=512,
                        help="size of the Bin flood past the budget")
    parser.add_argument("--budget-mib", type=int, default=256,
                        help="the log's budget in that flood; 0 for the default budget")
    parser.add_argument("--as-limit-mib", type=int, default=0,
                        help="run the budget flood under prlimit --as of this many MiB")
    parser.add_argument("--quick", action="store_true",
                        help="smoke test: one round, 16 MiB floods, 96 MiB past 32 MiB")
    args = parser.parse_args()
    if args.quick:
        args.rounds, args.flood_mib, args.budget_flood_mib, args.budget_mib = 1, 16, 96, 32
    return args


def main():
    args = parse_arguments()
    start = time.monotonic()
    before, after = Figures(), Figures()
    for r in range(args.rounds):
        order = [(args.before, before), (args.after, after)]
        if r % 2:
            order.reverse()
        for build, figures in order:
            print(f"round {r + 1}: {build}", file=sys.stderr, flush=True)
            one_round(build, args, figures)
    print_table(args, before, after, time.monotonic() - start)


if __name__ == "__main__":
    main()
