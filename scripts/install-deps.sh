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
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
