#!/usr/bin/env python3
"""Builds vemtorix_VERSION_amd64.deb with scripts/package.sh in a clean build
folder and checks what a user would install: the file list and the control
fields, that apt resolves its dependencies, that the extracted program shows
its window under Xvfb, and that Debian's own checkers (desktop-file-validate,
appstreamcli, man, lintian) accept the desktop entry, the metainfo, the
manual page and the package.

Usage: check_package.py SOURCE_FOLDER VERSION
"""
import gzip
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

sys.dont_write_bytecode = True  # nothing of the run is left in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from e2e import Desktop  # noqa: E402

ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
QT_XCB_PLUGIN = "/usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqxcb.so"


def run(*args, check=True, **kwargs):
    result = subprocess.run(args, capture_output=True, text=True, **kwargs)
    if check and result.returncode != 0:
        raise AssertionError(f"{' '.join(args)} failed ({result.returncode}):\n"
                             f"{result.stdout}{result.stderr}")
    return result


def expected_files(metainfo):
    icons = [f"usr/share/icons/hicolor/{n}x{n}/apps/vemtorix.png" for n in ICON_SIZES]
    return sorted(icons + [
        "usr/bin/vemtorix",
        "usr/share/applications/vemtorix.desktop",
        "usr/share/icons/hicolor/scalable/apps/vemtorix.svg",
        "usr/share/man/man1/vemtorix.1.gz",
        "usr/share/doc/vemtorix/copyright",
        "usr/share/doc/vemtorix/changelog.gz",
        metainfo,
    ])


def check_file_list(deb):
    listing = run("dpkg-deb", "-c", deb).stdout.splitlines()
    files = sorted(line.split()[-1][2:] for line in listing if not line.startswith("d"))
    metainfo = [f for f in files if f.startswith("usr/share/metainfo/")]
    assert len(metainfo) == 1, files
    assert files == expected_files(metainfo[0]), "\n".join(files)
    modes = {line.split()[-1][2:]: line.split()[0] for line in listing}
    assert modes["usr/bin/vemtorix"] == "-rwxr-xr-x", modes
    return metainfo[0]


def font_packages(source):
    """The fonts that the build installs: the package must pull in the same."""
    out = run("bash", "-c", 'source scripts/packages.sh && printf "%s\\n" "${BUILD_PACKAGES[@]}"',
              cwd=source).stdout.split()
    fonts = [p for p in out if p.startswith("fonts-")]
    assert fonts, out
    return fonts


def check_control(deb, version, source):
    fields = dict(re.findall(r"^(\S+): (.*)$", run("dpkg-deb", "-f", deb).stdout, re.M))
    assert fields["Package"] == "vemtorix", fields
    assert fields["Version"] == version, fields
    assert fields["Architecture"] == "amd64", fields
    depends = [d.split()[0] for d in fields["Depends"].split(", ")]
    for needed in font_packages(source) + ["libqt6widgets6", "libqt6gui6", "libc6"]:
        assert needed in depends, (needed, depends)
    # Qt loads its X11 platform plugin at run time: some dependency must ship it.
    owner = run("dpkg", "-S", QT_XCB_PLUGIN).stdout.split(":")[0]
    assert owner in depends, (owner, depends)
    return depends


def check_apt_resolves(deb):
    out = run("apt-get", "install", "--simulate", deb).stdout
    assert re.search(r"^Inst vemtorix ", out, re.M), out


class CleanDesktop(Desktop):
    """Ends Xvfb and the program also when the window never shows."""

    def __init__(self, program):
        try:
            super().__init__(program)
        except BaseException:
            self.close()
            raise


def check_window(root):
    desk = CleanDesktop(os.path.join(root, "usr/bin/vemtorix"))
    try:
        assert desk.wid, "no window"
        assert desk.app.poll() is None, "the program ended"
    finally:
        desk.close()


def check_desktop_entry(root):
    entry = os.path.join(root, "usr/share/applications/vemtorix.desktop")
    out = run("desktop-file-validate", entry)
    assert not out.stdout.strip() and not out.stderr.strip(), out.stdout + out.stderr
    text = open(entry).read()
    main = {"AudioVideo", "Audio", "Video", "Development", "Education", "Game", "Graphics",
            "Network", "Office", "Science", "Settings", "System", "Utility"}
    categories = re.search(r"^Categories=(.*)$", text, re.M).group(1).strip(";").split(";")
    assert len(main.intersection(categories)) == 1, categories
    keywords = re.search(r"^Keywords=(.*)$", text, re.M).group(1).split(";")
    for word in ("TCP", "socket", "client", "server", "network", "hex"):
        assert word in keywords, keywords


def check_metainfo(root, path, version):
    run("appstreamcli", "validate", "--no-net", os.path.join(root, path))
    component = ElementTree.parse(os.path.join(root, path)).getroot()
    assert path == f"usr/share/metainfo/{component.findtext('id')}.metainfo.xml", path
    assert component.find("launchable").text == "vemtorix.desktop"
    assert component.find("screenshots/screenshot/image").text.endswith("/docs/screenshot.png")
    assert component.find("releases/release").get("version") == version


def check_manual(root, version):
    page = os.path.join(root, "usr/share/man/man1/vemtorix.1.gz")
    out = run("man", "--warnings", "-l", page, env=dict(os.environ, MANWIDTH="80"))
    assert not out.stderr.strip(), out.stderr
    text = re.sub(r".\x08", "", out.stdout)
    assert text.startswith("VEMTORIX(1)"), text[:200]
    assert f"Vemtorix {version}" in text, text[-200:]
    for section in ("THE WINDOW", "MODES", "SENDING", "DISPLAY MODES", "KEYS", "THE LOG"):
        assert re.search(rf"^{section}$", text, re.M), section
    for line in ("Kedo software  Vemtorix ver.0.03", "ServerOpen: Port=", "ServerClosed: Port=",
                 "Connected: ", "Accepted: ", "Disconnected: ", "Error ", "<L> ", "<R> ", "Released: "):
        assert line in text, line


def check_changelog(root, version):
    with gzip.open(os.path.join(root, "usr/share/doc/vemtorix/changelog.gz"), "rt") as f:
        assert f.readline().startswith(f"vemtorix ({version}) ")


def check_icons(root, source):
    for size in ICON_SIZES:
        with open(os.path.join(root, f"usr/share/icons/hicolor/{size}x{size}/apps/vemtorix.png"),
                  "rb") as f:
            header = f.read(24)
        assert header[:8] == b"\x89PNG\r\n\x1a\n", size
        assert struct.unpack(">II", header[16:24]) == (size, size), size
    svg = ElementTree.parse(os.path.join(root, "usr/share/icons/hicolor/scalable/apps/vemtorix.svg"))
    assert svg.getroot().get("viewBox") == "0 0 16 16"
    # The committed icons are exactly what the drawing script makes.
    icons = os.path.join(source, "app/icons")
    with tempfile.TemporaryDirectory() as fresh:
        run(sys.executable, os.path.join(icons, "draw_icon.py"), fresh)
        for folder, _, names in os.walk(fresh):
            for name in names:
                made = os.path.join(folder, name)
                committed = os.path.join(icons, os.path.relpath(made, fresh))
                assert open(made, "rb").read() == open(committed, "rb").read(), committed


def check_lintian(deb):
    out = run("lintian", "--fail-on", "error", deb, check=False)
    print(out.stdout + out.stderr)
    assert out.returncode == 0 and not re.search(r"^E: ", out.stdout, re.M), out.stdout


def main():
    source, version = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="vx-package-")
    try:
        run(os.path.join(source, "scripts/package.sh"), os.path.join(work, "build"),
            os.path.join(work, "out"))
        deb = os.path.join(work, "out", f"vemtorix_{version}_amd64.deb")
        assert os.listdir(os.path.join(work, "out")) == [os.path.basename(deb)]
        metainfo = check_file_list(deb)
        print("Depends:", ", ".join(check_control(deb, version, source)))
        check_apt_resolves(deb)
        root = os.path.join(work, "root")
        run("dpkg", "-x", deb, root)
        check_window(root)
        check_desktop_entry(root)
        check_metainfo(root, metainfo, version)
        check_manual(root, version)
        check_changelog(root, version)
        check_icons(root, source)
        check_lintian(deb)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("package: passed")


if __name__ == "__main__":
    main()
