#!/usr/bin/env bash
# The kit's Debian packages on clean Debian 12 systems (scripts/chroot.sh), so that what a
# package needs is proven rather than found on this machine by chance.
#
#   scripts/package-chroot.sh build OUT [JOBS]
#       Makes the source package from the tree (tracked and new files) and builds the binary
#       packages from it with dpkg-buildpackage in a chroot that holds build-essential and the
#       Build-Depends only (apt-get build-dep on the source package), so that a missing
#       Build-Depends fails the build. The test suite is not run (`make test` runs it). The chroot
#       with its Build-Depends is cached, keyed by them; besides them it holds ccache, whose
#       cache is shared with the host's builds, so that a second build only compiles what
#       changed. OUT receives the source package, the .deb files and the .changes.
#   scripts/package-chroot.sh install OUT
#       Installs the packages of OUT in a second clean chroot with apt, which pulls their
#       Depends, and runs them there: each program that has one, its --version, and scanlist
#       against the scanner emulator. A missing runtime dependency fails here.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
chroot=$top/scripts/chroot.sh
mode=${1:-}
out=$(mkdir -p "${2:-build/deb-clean}" && cd "${2:-build/deb-clean}" && pwd)
jobs=${3:-$(nproc)}

# The programs that answer --version (exit 0, their version on the first line), the windows
# without a display.
version_programs=(modemburn modemburn-cli scanpanel scanlist taskend modemsim scansim)
# The scanner programs and the emulator they are run against.
scan_programs=(scanlist scansim)

say() { printf '\n== %s (%ds)\n' "$*" "$SECONDS"; }
fail() {
    echo "FAILED: $*"
    exit 1
}
work=$(mktemp -d /var/tmp/package-chroot.XXXXXX)
trap '"$chroot" remove "$work/root" 2>/dev/null || true; rm -rf "$work"' EXIT

build_packages() {
    local version src=$out/src
    version=$(cd "$top" && dpkg-parsechangelog -S Version)
    say "Source package serialkit $version"
    rm -rf "$src" "$out"/*.deb "$out"/*.changes "$out"/*.buildinfo "$out"/*.dsc "$out"/*.tar.*
    mkdir -p "$src/serialkit-$version"
    (cd "$top" && git ls-files -z --cached --others --exclude-standard |
        tar --null --ignore-failed-read -T - -cf -) | tar -xf - -C "$src/serialkit-$version"
    (cd "$src" && dpkg-source -b "serialkit-$version" >/dev/null && rm -rf "serialkit-$version")
    local dsc=serialkit_$version.dsc
    cp "$src/$dsc" "$src"/serialkit_"$version".tar.* "$out/"
    echo "$out/$dsc"

    # The chroot with the Build-Depends, cached under a name that changes with them.
    local key status=0
    key=$(sed -n -E '/^Build-Depends(-Arch|-Indep)?:/p' "$src/$dsc" | sha256sum | cut -c1-12)
    "$chroot" unpack "$work/root" "builddeps-$key" || status=$?
    if [ "$status" -eq 3 ]; then
        say "Installing build-essential, the Build-Depends and ccache in a clean chroot (cached as builddeps-$key)"
        "$chroot" run "$work/root" --apt-cache --bind "$src:/build" sh -c \
            "apt-get update -qq && apt-get install -qq build-essential ccache >/dev/null &&
             apt-get build-dep -qq -P nocheck /build/$dsc >/dev/null" ||
            fail "the Build-Depends could not be installed"
        "$chroot" save "$work/root" "builddeps-$key"
    elif [ "$status" -ne 0 ]; then
        exit "$status"
    fi

    say "Building the binary packages in the chroot (log: $out/build.log)"
    local ccache_dir=${CCACHE_DIR:-$(ccache -k cache_dir 2>/dev/null || echo "$HOME/.cache/ccache")}
    mkdir -p "$ccache_dir"
    "$chroot" run "$work/root" --bind "$src:/build" --bind "$ccache_dir:/var/cache/ccache" \
        --env DEB_BUILD_OPTIONS=nocheck --env CCACHE_DIR=/var/cache/ccache \
        --env CCACHE_BASEDIR=/build/tree --env CCACHE_NOHASHDIR=true \
        sh -c "cd /build && dpkg-source -x $dsc tree >/dev/null && cd tree &&
               dpkg-buildpackage -b --build-profiles=nocheck -us -uc -j$jobs" >"$out/build.log" 2>&1 ||
        { tail -n 40 "$out/build.log"; fail "the package build in the clean chroot (log: $out/build.log)"; }
    mv "$src"/*.deb "$src"/*.changes "$src"/*.buildinfo "$out/"
    rm -rf "$src"
    ls -1 "$out"/*.deb
    echo "built in the clean chroot after ${SECONDS}s"
}

install_packages() {
    local debs=("$out"/*.deb)
    [ -f "${debs[0]}" ] || fail "no packages in $out: build them first"
    "$chroot" unpack "$work/root"
    mkdir -p "$work/root/var/tmp/debs"
    cp "${debs[@]}" "$work/root/var/tmp/debs/"
    local upstream
    upstream=$(cd "$top" && dpkg-parsechangelog -S Version)
    upstream=${upstream%%-*}
    cat >"$work/root/var/tmp/check.sh" <<SCRIPT
set -eu
say() { printf '\n== %s\n' "\$*"; }
fail() { echo "FAILED: \$*"; exit 1; }
say "Installing the packages in a clean chroot; apt pulls their Depends"
apt-get update -qq
apt-get install -qq /var/tmp/debs/*.deb >/var/tmp/apt.log 2>&1 || { cat /var/tmp/apt.log; fail "apt-get install"; }
grep -c '^Setting up' /var/tmp/apt.log | sed 's/$/ packages set up/'

say "Each program's --version"
for p in ${version_programs[*]}; do
    out=\$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "\$p" --version </dev/null 2>&1) || fail "\$p --version: \$out"
    echo "\$out" | head -n 1 | grep -qF "$upstream" || fail "\$p --version does not name $upstream: \$out"
    echo "ok: \$p --version: \$(echo "\$out" | head -n 1)"
done

say "scanlist against the scanner emulator"
for p in ${scan_programs[*]}; do [ "\$(command -v "\$p")" = "/usr/bin/\$p" ] || fail "\$p is not installed"; done
mkdir -p /tmp/scan
scansim --link-dir /tmp/scan --com 2 >/tmp/scansim.out 2>&1 &
sim=\$!
for _ in \$(seq 100); do [ -e /tmp/scan/COM2 ] && break; sleep 0.1; done
[ -e /tmp/scan/COM2 ] || { cat /tmp/scansim.out; fail "scansim did not start"; }
status=0
COM_PORT_DIR=/tmp/scan scanlist </dev/null >/tmp/scanlist.out 2>&1 || status=\$?
kill \$sim 2>/dev/null || true
[ "\$status" -eq 0 ] || { cat /tmp/scanlist.out; fail "scanlist exited \$status"; }
grep -q "DLL Version" /tmp/scanlist.out || { cat /tmp/scanlist.out; fail "scanlist printed no DLL Version"; }
echo "ok: scanlist: \$(grep -c . /tmp/scanlist.out) lines, \$(head -n 1 /tmp/scanlist.out)"
echo "clean install passed"
SCRIPT
    "$chroot" run "$work/root" --apt-cache sh /var/tmp/check.sh
    echo "installed and run in a clean chroot after ${SECONDS}s"
}

case $mode in
    build) build_packages ;;
    install) install_packages ;;
    *)
        echo "usage: $0 build|install OUT [JOBS]" >&2
        exit 2
        ;;
esac
