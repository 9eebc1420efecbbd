# Package lists shared by the run and test scripts (sourced).
BUILD_PACKAGES=(g++ make cmake ninja-build pkg-config qt6-base-dev qt6-base-dev-tools
  qt6-qpa-plugins libgl-dev libxcb1-dev fonts-ipafont-gothic)
TEST_PACKAGES=(libgtest-dev libbenchmark-dev clang libclang-rt-14-dev clang-format
  xvfb xdotool xclip x11-utils socat python3 python3-xlib procps
  at-spi2-core dbus python3-gi gir1.2-glib-2.0)
