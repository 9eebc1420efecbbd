#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes a ctest folder whose tests are those of several build trees, so
that one ctest run holds them all in one pool: a tree's tests start as soon
as what they need of that tree is built, in the gaps that the others' waits
leave, and the tests that must run alone (RUN_SERIAL) still run alone among
all of them.

Usage: test-pool.py FOLDER TREE...
  --tree TAG DIR [--exclude-label REGEX] [--after STATUS_FILE LOG [--early LABEL FILE]]
      the tests of the build tree DIR (as ctest lists them, without those
      with a label matching REGEX), named TAG/NAME. With --after, they wait
      for the build that is to write its exit status into STATUS_FILE: the
      entry TAG/build waits for the file and fails, showing the end of LOG,
      when the status is not 0. With --early, the tests with a label matching
      the regular expression LABEL wait only for FILE, which the build
      writes once they have what they need (entry TAG/early, after which
      TAG/build starts: one waiting entry runs at a time).

ctest starts a test that runs alone only when nothing else runs, which in a
full pool is at its end, after its longest test; and it starts the entries
that others wait for before all else. So the tests that run alone in trees
that wait for nothing come first: they have the highest cost, and the
waiting entries wait for them. The others start longest first where a
tree's last run timed them (a test of the same name in another tree counts):
in a fresh clone, the tests the package's build ran.
"""
import glob
import json
import os
import re
import subprocess
import sys

ALONE_COST = 1000
WAIT_TIMEOUT = 3600
# Passes once $0 exists: a mark the build leaves, or its exit status, which
# must then be 0; fails, with the end of the log $2, once the build ended
# (its status $1 exists) without leaving the mark.
WAIT_SCRIPT = ('until [[ -e $0 || -e $1 ]]; do sleep 1; done; '
               '[[ -e $0 && ($0 != "$1" || $(<"$1") == 0) ]] && exit 0; '
               'tail -n 60 "$2"; echo "FAILED: the build (log in $2)"; exit 1')


def quoted(value):
    """A CMake bracket argument holding `value` as it is."""
    if isinstance(value, bool):
        text = "TRUE" if value else "FALSE"
    else:
        text = ";".join(str(v) for v in value) if isinstance(value, list) else str(value)
    fence = "="
    while f"]{fence}]" in text:
        fence += "="
    return f"[{fence}[{text}]{fence}]"


def written_commands(directory):
    """The command of each test as CMake wrote it into the ctest files of the
    tree at `directory`: ctest lists no command for a program not built yet."""
    commands = {}
    argument = re.compile(r'"((?:[^"\\]|\\.)*)"')
    for path in glob.glob(os.path.join(directory, "**", "CTestTestfile.cmake"), recursive=True):
        with open(path, encoding="utf-8") as ctest_file:
            for line in ctest_file:
                match = re.match(r"add_test\(\[(=*)\[(.*?)\]\1\] (.*)\)$", line)
                if match:
                    commands[match.group(2)] = [re.sub(r"\\(.)", r"\1", a)
                                                for a in argument.findall(match.group(3))]
    return commands


def tree_tests(directory, exclude_label):
    """The tests of the build tree at `directory` as ctest lists them, each
    with its command."""
    command = ["ctest", "--test-dir", directory, "--show-only=json-v1"]
    if exclude_label:
        command += ["-LE", exclude_label]
    listing = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    tests = json.loads(listing)["tests"]
    if any("command" not in test for test in tests):
        written = written_commands(directory)
        for test in tests:
            test.setdefault("command", written[test["name"]])
    return tests


def renamed(tag, properties):
    """The properties of a test, with its links to other tests of its tree
    (dependencies, fixtures) renamed into the pool's names."""
    linked = ("DEPENDS", "FIXTURES_SETUP", "FIXTURES_CLEANUP", "FIXTURES_REQUIRED")
    result = {}
    for prop in properties:
        value = prop["value"]
        if prop["name"] in linked:
            value = [f"{tag}/{v}" for v in (value if isinstance(value, list) else [value])]
        result[prop["name"]] = value
    return result


def lines_of(name, command, properties):
    """The lines of one entry of a ctest file."""
    lines = [f"add_test({quoted(name)} {' '.join(quoted(c) for c in command)})"]
    if properties:
        pairs = " ".join(f"{key} {quoted(value)}" for key, value in properties.items())
        lines.append(f"set_tests_properties({quoted(name)} PROPERTIES {pairs})")
    return lines


def wait_entry(name, ready, status_file, log):
    """An entry that passes once the build leaves `ready`, and fails once it
    ended without."""
    command = ["bash", "-c", WAIT_SCRIPT] + [os.path.abspath(p) for p in (ready, status_file, log)]
    return [name, command, {"TIMEOUT": WAIT_TIMEOUT, "LABELS": ["build"],
                            "FIXTURES_SETUP": [name], "WAITS": True}]


def tree_entries(tag, directory, exclude_label, after, early):
    """The entries of one build tree: [name, command, properties]."""
    entries = []
    if after:
        entries.append(wait_entry(f"{tag}/build", after[0], *after))
        if early:
            # One waiting entry at a time: the build's after the early one.
            entries.append(wait_entry(f"{tag}/early", early[1], *after))
            entries[-2][2]["DEPENDS"] = [f"{tag}/early"]
    for test in tree_tests(directory, exclude_label):
        properties = renamed(tag, test.get("properties", []))
        if after:
            labels = properties.get("LABELS", [])
            is_early = early and any(re.fullmatch(early[0], label) for label in labels)
            stage = "early" if is_early else "build"
            properties["FIXTURES_REQUIRED"] = properties.get("FIXTURES_REQUIRED", []) + [
                f"{tag}/{stage}"]
        elif properties.get("RUN_SERIAL"):
            properties["COST"] = ALONE_COST
            properties["ALONE_FIRST"] = True
        entries.append([f"{tag}/{test['name']}", test["command"], properties])
    return entries


def costs_of(directory):
    """The times of the tests that ctest ran in the tree at `directory`, by
    name, as its cost data holds them."""
    costs = {}
    path = os.path.join(directory, "Testing", "Temporary", "CTestCostData.txt")
    if os.path.exists(path):
        with open(path, encoding="utf-8") as data:
            for line in data:
                fields = line.split()
                if fields == ["---"]:
                    break
                if len(fields) == 3:
                    costs[fields[0]] = float(fields[2])
    return costs


def write_costs(folder, entries, trees):
    """Cost data for the pool's first run: each entry without a cost of its
    own gets the time its test took in any of the trees."""
    path = os.path.join(folder, "Testing", "Temporary", "CTestCostData.txt")
    if os.path.exists(path):
        return
    known = {}
    for directory in trees:
        for name, cost in costs_of(directory).items():
            known[name] = max(cost, known.get(name, 0.0))
    lines = []
    for name, _, properties in entries:
        test = name.split("/", 1)[1]
        if "COST" not in properties and test in known:
            lines.append(f"{name} 1 {known[test]}")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as out:
        out.write("\n".join(lines + ["---"]) + "\n")


def parse(arguments):
    """The trees of the command line, as [tag, dir, label, after, early]."""
    items = []
    while arguments:
        option = arguments.pop(0)
        if option == "--tree":
            items.append([arguments.pop(0), arguments.pop(0), None, None, None])
        elif option == "--exclude-label" and items:
            items[-1][2] = arguments.pop(0)
        elif option == "--after" and items:
            items[-1][3] = (arguments.pop(0), arguments.pop(0))
        elif option == "--early" and items and items[-1][3]:
            items[-1][4] = (arguments.pop(0), arguments.pop(0))
        else:
            sys.exit(f"test-pool.py: unexpected {option}\n{__doc__}")
    return items


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    folder = sys.argv[1]
    entries = []
    trees = parse(sys.argv[2:])
    for tag, directory, *options in trees:
        entries += tree_entries(tag, os.path.abspath(directory), *options)
    alone = [name for name, _, properties in entries if properties.pop("ALONE_FIRST", False)]
    lines = ["# Written by scripts/test-pool.py."]
    for name, command, properties in entries:
        if properties.pop("WAITS", False) and alone:
            properties["DEPENDS"] = properties.get("DEPENDS", []) + alone
        lines += lines_of(name, command, properties)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "CTestTestfile.cmake"), "w", encoding="utf-8") as out:
        out.write("\n".join(lines) + "\n")
    write_costs(folder, entries, [directory for _, directory, *_ in trees])


if __name__ == "__main__":
    main()
