#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Started where no window can be opened, the program prints one line that
says so and ends with exit status 1 (not Qt's abort and its lines).

The cases with a Wayland session need Qt's Wayland platform plugin
(qt6-wayland, which the test command installs): where it is missing, the
other cases still run and the test ends with status 77 (skipped), saying so.

Usage: nodisplay.py PROGRAM
"""
import glob
import os
import re
import subprocess
import sys
import tempfile

PREFIX = "vemtorix: no display to open the window on: "
DISPLAY_VARIABLES = ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE",
                     "QT_QPA_PLATFORMTHEME")


def free_x_display():
    number = 99
    while os.path.exists(f"/tmp/.X{number}-lock") or os.path.exists(f"/tmp/.X11-unix/X{number}"):
        number += 1
    return f":{number}"


SKIPPED = 77
WAYLAND_PLUGIN = "qt6/plugins/platforms/libqwayland-generic.so"


def have_wayland_plugin():
    return bool(glob.glob(f"/usr/lib/*/{WAYLAND_PLUGIN}") + glob.glob(f"/usr/lib/{WAYLAND_PLUGIN}"))


def cases(runtime_dir):
    """(name, environment, a pattern the reason must match, needs Qt's Wayland plugin)"""
    return [
        ("nothing to open a window on", {}, r"neither DISPLAY nor WAYLAND_DISPLAY is set", False),
        ("an X display that does not exist", {"DISPLAY": free_x_display()},
         r"could not connect to display :\d+", False),
        ("a Wayland session whose compositor is gone",
         {"XDG_SESSION_TYPE": "wayland", "WAYLAND_DISPLAY": "wayland-gone",
          "XDG_RUNTIME_DIR": runtime_dir}, r"wl_display", True),
        ("Wayland asked for, no compositor",
         {"QT_QPA_PLATFORM": "wayland", "WAYLAND_DISPLAY": "wayland-gone",
          "XDG_RUNTIME_DIR": runtime_dir}, r"wl_display", True),
        # Stands for a platform plugin that is not installed, as qt6-wayland may not be.
        ("a platform plugin that is not installed",
         {"QT_QPA_PLATFORM": "notinstalled", "WAYLAND_DISPLAY": "wayland-gone"},
         r'Qt platform plugin "notinstalled"', False),
    ]


def check(program, name, extra, reason):
    env = {k: v for k, v in os.environ.items() if k not in DISPLAY_VARIABLES}
    env.update(extra)
    result = subprocess.run([program], env=env, capture_output=True, text=True, timeout=30)
    lines = result.stderr.splitlines()
    assert result.returncode == 1, f"{name}: exit status {result.returncode}, stderr:\n{result.stderr}"
    assert len(lines) == 1 and lines[0].startswith(PREFIX), f"{name}: stderr:\n{result.stderr}"
    assert re.search(reason, lines[0][len(PREFIX):]), f"{name}: {lines[0]!r}"
    assert result.stdout == "", f"{name}: stdout {result.stdout!r}"
    print(f"{name}: {lines[0]}")


def main():
    program = sys.argv[1]
    wayland = have_wayland_plugin()
    skipped = []
    with tempfile.TemporaryDirectory() as runtime_dir:
        os.chmod(runtime_dir, 0o700)
        for name, extra, reason, needs_wayland in cases(runtime_dir):
            if needs_wayland and not wayland:
                skipped.append(name)
            else:
                check(program, name, extra, reason)
    if skipped:
        print(f"nodisplay: skipped, as Qt's Wayland platform plugin ({WAYLAND_PLUGIN}, package "
              f"qt6-wayland) is missing: {'; '.join(skipped)}")
        sys.exit(SKIPPED)
    print("nodisplay: passed")


if __name__ == "__main__":
    main()
