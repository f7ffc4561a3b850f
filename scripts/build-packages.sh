#!/usr/bin/env bash
# Builds the kit's Debian packages with dpkg-buildpackage from a copy of the source tree in the
# given folder, so the working tree gets no build products. The copy's CMake build folder stays
# between runs, and ccache is used when installed: a second build only compiles what changed.
# The test suite is not run here (DEB_BUILD_OPTIONS=nocheck): `make test` runs it.
set -euo pipefail
out=$(mkdir -p "${1:-build/deb}" && cd "${1:-build/deb}" && pwd)
jobs=${2:-$(nproc)}
src=$out/serialkit
top=$(git rev-parse --show-toplevel)

mkdir -p "$src"
find "$src" -mindepth 1 -maxdepth 1 ! -name 'obj-*' -exec rm -rf {} +
rm -f "$out"/*.deb "$out"/*.ddeb "$out"/*.changes "$out"/*.buildinfo
# Tracked and new files as they are in the working tree; tar keeps their times, so the kept
# build folder sees only real changes.
(cd "$top" && git ls-files -z --cached --others --exclude-standard |
    tar --null --ignore-failed-read -T - -cf -) | tar -xf - -C "$src"

if command -v ccache >/dev/null; then
    CCACHE_DIR=${CCACHE_DIR:-$(ccache -k cache_dir)}
    export CCACHE_DIR
fi
export DEB_BUILD_OPTIONS="nocheck ${DEB_BUILD_OPTIONS:-}"
cd "$src"
dpkg-buildpackage -b -us -uc --no-pre-clean -j"$jobs"
ls -1 "$out"/*.deb
