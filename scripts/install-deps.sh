#!/usr/bin/env bash
# Installs the Debian packages the kit builds and tests with, only when one is missing.
#
#   scripts/install-deps.sh [windows]    (windows: also 32-bit Wine, for the Windows lane)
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
  # the completion test: Tab completion run in each shell the packages ship scripts for
  bash-completion zsh fish
  libcli11-dev  # the console program's strict option parsing
  libssl-dev  # SHA-256 of the run's image (libcrypto)
  # Windows: MinGW-w64 cross compilers (-posix: std::thread) and Wine to test with
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
  wine wine64
  # The Windows tests check flash dumps against the image with a small script
  python3
)

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
apt_install() {
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
    --no-install-recommends "$@"
}

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  apt_install "${missing[@]}"
fi

# 32-bit Wine for the 32-bit Windows programs, asked for by the Windows lane only: it is a
# package of the i386 architecture, and adding that architecture upgrades some installed 64-bit
# libraries to the point release of their i386 twins, which no other lane should bring about.
# Where it cannot be had, one line says so; CI fails then, elsewhere the lane skips its 32-bit half.
wine32_unavailable() {
  echo "32-bit Wine (wine32:i386) cannot be installed here: $1"
  [ "${CI:-}" = true ] && exit 1
  exit 0
}
install_wine32() {
  installed wine32:i386 && return 0
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "Windows lane: adding the i386 architecture for 32-bit Wine (dpkg --add-architecture i386)"
    $sudo dpkg --add-architecture i386 || wine32_unavailable "dpkg --add-architecture i386 failed"
  fi
  $sudo apt-get update -qq || wine32_unavailable "apt-get update failed"
  local plan upgrades
  plan=$(apt-get install -s --no-install-recommends wine32:i386 2>&1) ||
    wine32_unavailable "$(echo "$plan" | grep '^E:' | head -n 1)"
  # Simulated: "Inst NAME [OLD] (NEW ...)" is an upgrade of an installed package.
  upgrades=$(echo "$plan" | sed -n -E 's/^Inst ([^ ]+) \[([^]]+)\] \(([^ ]+) .*/  \1 \2 -> \3/p')
  if [ -n "$upgrades" ]; then
    echo "Installing wine32:i386 upgrades these installed packages:"
    echo "$upgrades"
  fi
  echo "Installing: wine32:i386 ($(echo "$plan" | grep -c '^Inst ') packages)"
  apt_install wine32:i386 || wine32_unavailable "apt-get install wine32:i386 failed"
}

case "${1:-}" in
  "") ;;
  windows) install_wine32 ;;
  *)
    echo "usage: $0 [windows]" >&2
    exit 2
    ;;
esac
