# SPDX-License-Identifier: MIT
# Package lists shared by the run and test scripts (sourced).
# fonts-vlgothic: the window's and the log's fonts (a backslash is drawn as a
# backslash); fonts-ipafont-gothic serves as their fallback.
BUILD_PACKAGES=(g++ make cmake ninja-build pkg-config qt6-base-dev qt6-base-dev-tools
  qt6-qpa-plugins libgl-dev libxcb1-dev libfontconfig-dev fonts-vlgothic fonts-ipafont-gothic)
# fonts-dejavu-core: the reference the window tests compare ASCII glyphs with.
# orca, speech-dispatcher and its espeak-ng module, openbox: the screen reader
# test (tests/e2e/orca.py); pulseaudio and its tools play and record its
# speech in real time. lld links the tests (scripts/test.sh).
TEST_PACKAGES=(libgtest-dev libbenchmark-dev clang libclang-rt-14-dev clang-format lld
  xvfb xdotool xclip x11-utils socat python3 python3-xlib procps fonts-dejavu-core
  at-spi2-core dbus python3-gi gir1.2-glib-2.0 x11-xkb-utils xkb-data
  orca speech-dispatcher speech-dispatcher-espeak-ng openbox pulseaudio pulseaudio-utils)
# Building the Debian package, and checking it.
PACKAGE_PACKAGES=(dpkg-dev file)
PACKAGE_TEST_PACKAGES=(lintian desktop-file-utils appstream man-db)
# docs/make-screenshots.sh
DOCS_PACKAGES=(xvfb xdotool x11-utils imagemagick python3)
# dpkg-buildpackage checks for build-essential; debian/rules runs debhelper.
PACKAGE_PACKAGES+=(build-essential debhelper)
# The window on a headless Wayland compositor (tests/e2e/wayland.py).
TEST_PACKAGES+=(sway wtype wl-clipboard qt6-wayland)
# The benchmarks (README): Google Benchmark, and socat as bench_flood's ceiling.
BENCH_PACKAGES=(libbenchmark-dev socat procps)
