#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the log's benchmarks of two builds in turns and prints their figures
side by side: the median of each over the rounds, and after / before.

    bench/compare.py BEFORE_BUILD AFTER_BUILD [--rounds 3] [--flood-mib 384]
                     [--budget-mib 256]

Each build directory must hold bench/bench_flood and bench/bench_log made
from the same benchmark sources. The machine's load changes from minute to
minute; taking turns puts both builds under the same load.
"""
import argparse
import re
import statistics
import subprocess
import sys

INGEST = re.compile(
    r"^(random|text)\s+(Normal|Text|Bin)\s+(\d+)\s+[\d.]+%\s+\d+\s+([\d.]+)ms\s+([\d.]+)ms\s+"
    r"([\d.]+)ms\s+\d+MiB\s+(\d+)MiB\s+\d+\s+(\S+)\s+(\S+)\s+([\d.]+)B\s+([\d.]+)B", re.M)
BUDGET = {
    "Bin flood past the budget, MB/s": (re.compile(r"past the budget: (\d+) MB/s"), True),
    "Bin flood past the budget, window CPU ms/MiB":
        (re.compile(r"window thread CPU ([\d.]+) ms per MiB"), False),
    "Bin flood, whole, MB/s": (re.compile(r"^  (\d+) MB/s, \d+ reads", re.M), True),
    "Bin flood, longest stall ms": (re.compile(r"longest stall ([\d.]+) ms"), False),
    "Bin flood, log memory at the end MiB": (re.compile(r"log memory at the end (\d+) MiB"), False),
}
STORAGE = re.compile(r"^Past a 64 MiB budget, (.*): (\d+) MB/s", re.M)


def run(command):
    done = subprocess.run(command, capture_output=True, text=True, timeout=1800)
    return done.stdout


def ingest_figures(output, figures):
    for m in INGEST.finditer(output):
        row = f"{m.group(1)} {m.group(2)}"
        figures.setdefault(f"{row}: MB/s", []).append(float(m.group(3)))
        figures.setdefault(f"{row}: longest stall ms", []).append(float(m.group(5)))
        figures.setdefault(f"{row}: longest paint ms", []).append(float(m.group(6)))
        figures.setdefault(f"{row}: RSS growth per received byte", []).append(float(m.group(10)))
        figures.setdefault(f"{row}: log memory per received byte", []).append(float(m.group(11)))


def budget_figures(output, figures):
    for name, (pattern, _) in BUDGET.items():
        m = pattern.search(output)
        if m:
            figures.setdefault(name, []).append(float(m.group(1)))


def storage_figures(output, figures):
    for m in STORAGE.finditer(output):
        figures.setdefault(f"storage alone past the budget, {m.group(1)}, MB/s", []).append(
            float(m.group(2)))


def one_round(build, args, figures):
    ingest_figures(run([f"{build}/bench/bench_flood"]), figures)
    budget_figures(run([f"{build}/bench/bench_flood", "budget", str(args.flood_mib),
                        str(args.budget_mib)]), figures)
    storage_figures(run([f"{build}/bench/bench_log", "budget"]), figures)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--flood-mib", type=int, default=384)
    parser.add_argument("--budget-mib", type=int, default=256)
    args = parser.parse_args()
    before, after = {}, {}
    for r in range(args.rounds):
        order = [(args.before, before), (args.after, after)]
        if r % 2:
            order.reverse()
        for build, figures in order:
            print(f"round {r + 1}: {build}", file=sys.stderr, flush=True)
            one_round(build, args, figures)
    print(f"Median of {args.rounds} rounds, builds taking turns; budget flood: "
          f"{args.flood_mib} MiB in Bin mode at a {args.budget_mib} MiB budget")
    print(f"{'figure':<58} {'before':>9} {'after':>9} {'after/before':>12}")
    for name in before:
        if name not in after:
            continue
        b = statistics.median(before[name])
        a = statistics.median(after[name])
        ratio = f"{a / b:.2f}" if b else "-"
        print(f"{name:<58} {b:9.2f} {a:9.2f} {ratio:>12}")


if __name__ == "__main__":
    main()
