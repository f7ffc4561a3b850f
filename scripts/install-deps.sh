#!/usr/bin/env bash
# Installs the Debian packages the kit builds and tests with, only when one is missing.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  libgtest-dev googletest
  qt6-base-dev libglib2.0-dev nlohmann-json3-dev fonts-dejavu-core dpkg-dev
  clang libclang-rt-14-dev
  srecord binutils
  util-linux procps xauth xvfb
  qemu-system-x86   # the virtual machine lane (make vmtest): guests with real serial drivers
  busybox-static    # the lane's guest userland
  cpio              # packs the lane's initramfs
  kmod              # depmod: the dependencies of the lane's kernel modules
  xz-utils          # unpacks the lane's kernel modules
  debhelper           # the Debian packages: dpkg-buildpackage with dh and its CMake support
  fakeroot            # dpkg-buildpackage builds the packages' file trees as root
  lintian             # package-check: the packages to Debian policy
  desktop-file-utils  # package-check: desktop-file-validate
  appstream           # package-check: appstreamcli validate of the metainfo
  ccache              # reused compiles between package builds
  # xprop: reads window titles back from the X server in the scanner demo's title test
  x11-utils
  libcli11-dev  # the console program's strict option parsing
  # Windows: MinGW-w64 cross compilers (-posix: std::thread) and Wine to test with
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
  wine wine64
  # The Windows tests check flash dumps against the image with a small script
  python3
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
