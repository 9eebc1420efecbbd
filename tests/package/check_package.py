#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks the Debian packages that scripts/package.sh builds with
dpkg-buildpackage in PACKAGE_FOLDER (building them there first unless they
were built from the same source files) and what a user would install: the
file list and the control fields, that debhelper stripped the program into
the -dbgsym package and compressed the manual page and changelogs, the
licence, that apt resolves the dependencies, that the extracted program
shows its window under Xvfb and holds a conversation on a headless Wayland
compositor, and that Debian's own checkers (desktop-file-validate,
appstreamcli, man, lintian) accept the desktop entry, the metainfo, the
manual page and the packages.

Usage: check_package.py SOURCE_FOLDER VERSION PACKAGE_FOLDER
"""
import gzip
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree

sys.dont_write_bytecode = True  # nothing of the run is left in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from e2e import Desktop  # noqa: E402
import wayland  # noqa: E402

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
        "usr/share/doc/vemtorix/changelog.Debian.gz",
        "usr/share/lintian/overrides/vemtorix",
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


def control_fields(deb):
    return dict(re.findall(r"^(\S+): (.*)$", run("dpkg-deb", "-f", deb).stdout, re.M))


def check_control(deb, version, source):
    fields = control_fields(deb)
    assert fields["Package"] == "vemtorix", fields
    assert fields["Version"] == version, fields
    assert fields["Architecture"] == "amd64", fields
    assert "qt6-wayland" in fields["Recommends"].split(", "), fields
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


def read_gzip(path):
    with gzip.open(path, "rt") as f:
        return f.read()


def check_changelogs(root, version, debian_version, source):
    docs = os.path.join(root, "usr/share/doc/vemtorix")
    assert read_gzip(os.path.join(docs, "changelog.gz")).startswith(f"vemtorix ({version}) ")
    debian = read_gzip(os.path.join(docs, "changelog.Debian.gz"))
    assert debian.startswith(f"vemtorix ({debian_version}) "), debian[:100]
    with open(os.path.join(source, "packaging/release-notes.txt")) as f:
        for note in f.read().split("\n"):
            assert f"  * {note}\n" in debian or not note, note


def check_debhelper(root, deb, dbgsym, debian_version):
    """dh_strip moved the debugging symbols into the -dbgsym package; dh_compress
    compressed the manual page and the changelogs (checked by the file list)."""
    program = run("file", "-b", os.path.join(root, "usr/bin/vemtorix")).stdout
    assert ", stripped" in program, program
    build_id = re.search(r"BuildID\[sha1\]=([0-9a-f]+)", program).group(1)
    fields = control_fields(dbgsym)
    assert fields["Package"] == "vemtorix-dbgsym", fields
    assert fields["Depends"] == f"vemtorix (= {debian_version})", fields
    listing = run("dpkg-deb", "-c", dbgsym).stdout
    debug = f"./usr/lib/debug/.build-id/{build_id[:2]}/{build_id[2:]}.debug"
    assert debug in listing, (debug, listing)


def dep5(text):
    """The paragraphs of a machine-readable copyright file, as dicts."""
    paragraphs = []
    for block in text.strip().split("\n\n"):
        fields = {}
        for name, value in re.findall(r"^(\S+):[ ]?(.*(?:\n[ \t].*)*)", block, re.M):
            fields[name] = value
        paragraphs.append(fields)
    return paragraphs


def words(text):
    return " ".join(text.replace("\n .\n", "\n\n").split())


def check_licence(root, source, metainfo):
    with open(os.path.join(source, "LICENSE")) as f:
        licence = f.read()
    assert licence.startswith("MIT License\n"), licence[:80]
    assert re.search(r"^Copyright \(c\) \d{4} Vemtorix developers$", licence, re.M), licence
    with open(os.path.join(source, "debian/copyright")) as f:
        copyright_text = f.read()
    with open(os.path.join(root, "usr/share/doc/vemtorix/copyright")) as f:
        assert f.read() == copyright_text
    header, *paragraphs = dep5(copyright_text)
    assert header["Format"] == "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
    files = {p["Files"]: p for p in paragraphs if "Files" in p}
    assert files["*"]["License"] == "MIT", files
    assert files["*"]["Copyright"].endswith("Vemtorix developers"), files
    texts = {p["License"].split("\n")[0]: p["License"] for p in paragraphs if "Files" not in p}
    terms = licence[licence.index("Permission is hereby granted"):]
    assert words(texts["MIT"]).endswith(words(terms)), texts["MIT"]
    component = ElementTree.parse(os.path.join(root, metainfo)).getroot()
    assert component.findtext("project_license") == "MIT"
    assert component.findtext("metadata_license") == "FSFAP"
    return header


def check_placeholders(deb, root, metainfo, copyright_header, source):
    """The homepage and the maintainer's address come from debian/control:
    the metainfo, its id, the changelog and the copyright file agree."""
    fields = control_fields(deb)
    homepage, maintainer = fields["Homepage"], fields["Maintainer"]
    component = ElementTree.parse(os.path.join(root, metainfo)).getroot()
    assert component.find("url[@type='homepage']").text == homepage
    assert component.find("screenshots/screenshot/image").text.startswith(homepage + "/")
    domain = re.match(r"https?://([^/]+)", homepage).group(1)
    assert component.findtext("id") == ".".join(reversed(domain.split("."))) + ".vemtorix"
    assert copyright_header["Upstream-Contact"] == maintainer, copyright_header
    assert copyright_header["Source"] == homepage, copyright_header
    trailer = run("dpkg-parsechangelog", "-l", os.path.join(source, "debian/changelog"),
                  "-S", "Maintainer").stdout.strip()
    assert trailer == maintainer, (trailer, maintainer)
    upstream = read_gzip(os.path.join(root, "usr/share/doc/vemtorix/changelog.gz"))
    assert f" -- {maintainer}  " in upstream, upstream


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


def start_lintian(changes):
    """Lintian takes a while: it runs beside the other checks."""
    return subprocess.Popen(["lintian", "--pedantic", "-I", "--fail-on", "error,warning,pedantic",
                             changes], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def check_lintian(lintian):
    """Errors, warnings and the pedantic tags fail; infos are printed."""
    out = lintian.communicate(timeout=300)[0]
    print(out)
    assert lintian.returncode == 0 and not re.search(r"^[EWP]: ", out, re.M), out


def check_wayland(root, work):
    """The extracted program holds a short conversation on headless sway."""
    workdir = os.path.join(work, "wayland")
    os.mkdir(workdir)
    wayland.run(os.path.join(root, "usr/bin/vemtorix"), workdir)


def main():
    source, version, packages = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
    started = time.monotonic()
    debian_version = run("dpkg-parsechangelog", "-l", os.path.join(source, "debian/changelog"),
                         "-S", "Version").stdout.strip()
    assert debian_version.rsplit("-", 1)[0] == version, (debian_version, version)
    work = tempfile.mkdtemp(prefix="vx-package-")
    os.chmod(work, 0o755)  # the Wayland check runs the program as another user
    lintian = None
    try:
        out = os.path.join(work, "out")
        run(os.path.join(source, "scripts/package.sh"), "--if-changed", packages, out)
        deb = os.path.join(out, f"vemtorix_{debian_version}_amd64.deb")
        dbgsym = os.path.join(out, f"vemtorix-dbgsym_{debian_version}_amd64.deb")
        assert sorted(os.listdir(out)) == sorted(map(os.path.basename, [deb, dbgsym]))
        lintian = start_lintian(os.path.join(packages, f"vemtorix_{debian_version}_amd64.changes"))
        metainfo = check_file_list(deb)
        print("Depends:", ", ".join(check_control(deb, debian_version, source)))
        check_apt_resolves(deb)
        root = os.path.join(work, "root")
        run("dpkg", "-x", deb, root)
        check_debhelper(root, deb, dbgsym, debian_version)
        header = check_licence(root, source, metainfo)
        check_placeholders(deb, root, metainfo, header, source)
        check_window(root)
        check_wayland(root, work)
        check_desktop_entry(root)
        check_metainfo(root, metainfo, version)
        check_manual(root, version)
        check_changelogs(root, version, debian_version, source)
        check_icons(root, source)
        check_lintian(lintian)
    finally:
        if lintian and lintian.poll() is None:
            lintian.kill()
            lintian.wait()
        shutil.rmtree(work, ignore_errors=True)
    print(f"package: passed in {time.monotonic() - started:.1f} s")


if __name__ == "__main__":
    main()
