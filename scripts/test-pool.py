#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes a ctest folder whose tests are those of several build trees and a
few commands of their own, so that one ctest run holds them all in one pool:
a tree's tests start as soon as that tree is built, in the gaps that the
others' waits leave, and the tests that must run alone (RUN_SERIAL) still
run alone among all of them.

Usage: test-pool.py FOLDER ITEM...
  --tree TAG DIR [--exclude-label REGEX] [--after STATUS_FILE LOG]
      the tests of the build tree DIR (as ctest lists them, without those
      with a label matching REGEX), named TAG/NAME. With --after, they wait
      for the build that is to write its exit status into STATUS_FILE: the
      entry TAG/build waits for the file and fails, showing the end of LOG,
      when the status is not 0.
  --run NAME TIMEOUT COMMAND
      COMMAND (a shell command line) run in the current folder, as one
      entry that takes one processor.

Tests that run alone are put first, unless their tree waits for its build:
ctest starts one only when nothing else runs, which in a full pool is at its
end, after its longest test. (ctest gives the entry that waits for a build
the highest cost of the tests that wait for it, so that these may not have
the cost of the first: the waiting entry would start first and hold the
tests that run alone until the build is done.)
"""
import glob
import json
import os
import re
import subprocess
import sys

# Entries that run alone come first, then the longest (a fresh pool has no
# timings of its own yet).
ALONE_COST = 1000
WAIT_TIMEOUT = 3600


def quoted(value):
    """A CMake bracket argument holding `value` as it is."""
    text = ";".join(str(v) for v in value) if isinstance(value, list) else str(value)
    if isinstance(value, bool):
        text = "TRUE" if value else "FALSE"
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


def entry(name, command, properties):
    """The lines of one entry of a ctest file."""
    lines = [f"add_test({quoted(name)} {' '.join(quoted(c) for c in command)})"]
    if properties:
        pairs = " ".join(f"{key} {quoted(value)}" for key, value in properties.items())
        lines.append(f"set_tests_properties({quoted(name)} PROPERTIES {pairs})")
    return lines


def wait_entry(tag, status_file, log):
    """An entry that waits for a build's exit status and passes if it is 0."""
    script = ('until [[ -e $0 ]]; do sleep 1; done; status=$(<"$0"); '
              'if ((status != 0)); then tail -n 60 "$1"; echo "FAILED: the build (log in $1)"; fi; '
              'exit "$status"')
    command = ["bash", "-c", script, os.path.abspath(status_file), os.path.abspath(log)]
    return entry(f"{tag}/build", command, {"TIMEOUT": WAIT_TIMEOUT, "LABELS": ["build"],
                                           "FIXTURES_SETUP": [f"{tag}/build"]})


def tree_entries(tag, directory, exclude_label, after):
    """The entries of one build tree, waiting for its build with `after`."""
    lines = wait_entry(tag, *after) if after else []
    for test in tree_tests(directory, exclude_label):
        properties = renamed(tag, test.get("properties", []))
        if after:
            properties["FIXTURES_REQUIRED"] = properties.get("FIXTURES_REQUIRED", []) + [
                f"{tag}/build"]
        if properties.get("RUN_SERIAL") and not after:
            properties["COST"] = ALONE_COST
        lines += entry(f"{tag}/{test['name']}", test["command"], properties)
    return lines


def parse(arguments):
    """The items of the command line, as ("tree", tag, dir, label, after) and
    ("run", name, timeout, command)."""
    items = []
    while arguments:
        option = arguments.pop(0)
        if option == "--tree":
            items.append(["tree", arguments.pop(0), arguments.pop(0), None, None])
        elif option == "--exclude-label" and items and items[-1][0] == "tree":
            items[-1][3] = arguments.pop(0)
        elif option == "--after" and items and items[-1][0] == "tree":
            items[-1][4] = (arguments.pop(0), arguments.pop(0))
        elif option == "--run":
            items.append(["run", arguments.pop(0), arguments.pop(0), arguments.pop(0)])
        else:
            sys.exit(f"test-pool.py: unexpected {option}\n{__doc__}")
    return items


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    folder = sys.argv[1]
    lines = ["# Written by scripts/test-pool.py."]
    for item in parse(sys.argv[2:]):
        if item[0] == "tree":
            lines += tree_entries(item[1], os.path.abspath(item[2]), item[3], item[4])
        else:
            _, name, timeout, command = item
            lines += entry(name, ["bash", "-c", command],
                           {"TIMEOUT": timeout, "WORKING_DIRECTORY": os.getcwd()})
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "CTestTestfile.cmake"), "w", encoding="utf-8") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
