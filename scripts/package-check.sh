#!/usr/bin/env bash
# The kit's Debian packages checked with Debian's own tools, each in a clean Debian 12 system:
#   sbuild      builds the binary packages from the source package in a system that holds
#               build-essential and the Build-Depends only, so a missing one fails the build;
#   lintian     no errors and no warnings on the source and binary packages;
#   piuparts    installs, removes and purges the packages, and fails on any error or on a file
#               left behind or owned twice;
#   autopkgtest runs debian/tests against the packages installed, with their Depends, on a
#               bare system (one entry per check: see debian/tests/control).
#
#   scripts/package-check.sh OUT [JOBS]
#
# OUT receives the source package, the .deb files, the .changes and each tool's log. The systems
# come from tarballs made with mmdebstrap and kept in $KIT_CACHE_DIR/debian (default
# /var/cache/serialkit/debian), outside the clone, so every clone and CI run on the machine
# reuses them: a bare one for piuparts and autopkgtest, and one for sbuild with the Build-Depends
# installed, remade when they change. The build compiles through ccache, whose cache there is
# bind-mounted into sbuild's system, so a second build only compiles what changed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "${1:-build/deb-clean}" && cd "${1:-build/deb-clean}" && pwd)
jobs=${2:-$(nproc)}
cache=${KIT_CACHE_DIR:-/var/cache/serialkit}/debian
suite=bookworm
arch=$(dpkg --print-architecture)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

say() { printf '\n== %s (%ds)\n' "$*" "$SECONDS"; }
fail() {
    echo "FAILED: $*"
    exit 1
}
tail_log() {  # log, what failed
    tail -n 60 "$1"
    fail "$2 (log: $1)"
}

# The machine's own sources for the suite, when it has any (a local mirror or proxy is used
# then); mmdebstrap's default mirrors otherwise.
mirrors=()
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    if grep -qE "^[[:space:]]*deb[[:space:]]+(\[[^]]*\][[:space:]]+)?[^[:space:]]+[[:space:]]+$suite[[:space:]]|^Suites:(.*[[:space:]])?$suite([[:space:]]|\$)" "$f"; then
        mirrors+=("$f")
    fi
done

# tarball NAME KEY MMDEBSTRAP-OPTIONS...: the path of the cached tarball NAME-KEY, made first if
# missing; older ones of the same NAME are removed once it is made. Kept here because each tool
# takes a tarball but none makes one, or knows when the Build-Depends have changed.
tarball() {
    local name=$1 key=$2
    shift 2
    local path=$cache/$suite-$name-$key.tar.${TARBALL_EXT:-zst}
    if [ ! -f "$path" ]; then
        say "Making $(basename "$path") with mmdebstrap (once; kept in $cache)" >&2
        mkdir -p "$cache"
        local tmp=$cache/$suite-$name-$key.tmp.tar.${path##*.tar.}
        mmdebstrap --quiet "$@" "$suite" "$tmp" "${mirrors[@]}" >"$out/mmdebstrap-$name.log" 2>&1 ||
            { rm -f "$tmp"; tail_log "$out/mmdebstrap-$name.log" "mmdebstrap ($name)" >&2; }
        mv "$tmp" "$path"
        find "$cache" -maxdepth 1 -name "$suite-$name-*.tar.*" ! -name "$(basename "$path")" -delete
    fi
    echo "$path"
}

# sbuild builds from a source package: made from the tracked and new files, as they are.
say "Source package"
rm -rf "$out/src" "$out/autopkgtest" "$out"/*.deb "$out"/*.changes "$out"/*.buildinfo "$out"/*.log
mkdir -p "$out/src"
version=$(cd "$top" && dpkg-parsechangelog -S Version)
tree=$out/src/serialkit-$version
mkdir -p "$tree"
(cd "$top" && git ls-files -z --cached --others --exclude-standard |
    tar --null --ignore-failed-read -T - -cf -) | tar -xf - -C "$tree"
(cd "$out/src" && dpkg-source -b "serialkit-$version" >/dev/null)
dsc=$out/src/serialkit_$version.dsc
echo "$dsc"

# The bare system: minbase, as small as apt allows. piuparts unpacks gzip only.
base=$(TARBALL_EXT=gz tarball base 1 --variant=minbase)
# The build system: buildd (build-essential) with the Build-Depends and ccache; named by a hash
# of what goes into it, so a changed Build-Depends makes a new one from scratch.
build_key=$( (sed -n -E '/^Build-Depends(-Arch|-Indep)?:/,/^[^ ]/p' "$dsc"; echo "buildd ccache nocheck") |
    sha256sum | cut -c1-12)
build=$(tarball build "$build_key" --variant=buildd --include=ccache \
    --customize-hook="copy-in $(printf %q "$dsc") /tmp" \
    --customize-hook="chroot \"\$1\" apt-get build-dep -qq --no-install-recommends -P nocheck /tmp/$(basename "$dsc")" \
    --customize-hook='rm -f "$1"/tmp/*.dsc')

say "sbuild: the binary packages from the source package, in unshare mode (log: $out/sbuild.log)"
# sbuild maps its system's users onto the building user's subordinate IDs, none of which owns
# the cache outside: it is open to every user, as the files ccache writes into it.
ccache_dir=$cache/ccache
mkdir -p "$ccache_dir"
chmod 1777 "$ccache_dir"
# This side's ccache calls make folders too: with the same umask, or the build could not write
# there; folders an earlier run made closed are opened again.
export CCACHE_UMASK=000
find "$ccache_dir" -mindepth 1 -maxdepth 3 \( -type d ! -perm -0777 -exec chmod a+rwx {} + \) \
  -o \( -type f -name stats ! -perm -0666 -exec chmod a+rw {} + \)
cat >"$out/sbuild.conf" <<CONF
\$unshare_bind_mounts = [ { directory => '$ccache_dir', mountpoint => '/var/cache/ccache' } ];
\$build_environment = { CCACHE_DIR => '/var/cache/ccache', CCACHE_UMASK => '000',
    CCACHE_BASEDIR => '/build', CCACHE_NOHASHDIR => 'true', CCACHE_MAXSIZE => '2G' };
\$build_path = '/build/serialkit';
1;
CONF
CCACHE_DIR=$ccache_dir ccache -z >/dev/null
(cd "$out" && SBUILD_CONFIG=$out/sbuild.conf DEB_BUILD_OPTIONS="nocheck parallel=$jobs" \
    sbuild --chroot-mode=unshare --chroot="$build" --dist="$(cd "$top" && dpkg-parsechangelog -S Distribution)" \
    --arch="$arch" \
    --profiles=nocheck --no-run-lintian --no-run-piuparts --no-run-autopkgtest \
    --nolog "$dsc" >"$out/sbuild.log" 2>&1) || tail_log "$out/sbuild.log" "sbuild"
debs=("$out"/*.deb)
[ -f "${debs[0]}" ] || fail "sbuild made no packages"
printf '%s\n' "${debs[@]}"
CCACHE_DIR=$ccache_dir ccache -s | grep -E '^ *(Hits|Misses):' | sed 's/^ */compiles (ccache) /' || true

# The three checks run whatever the one before found, so that one run names every fault.
failed=()

say "lintian (errors and warnings fail)"
if lintian --fail-on error,warning "$out"/*.changes "$dsc"; then
    echo "lintian clean"
else
    failed+=(lintian)
fi

say "piuparts: install, remove and purge on a bare system (log: $out/piuparts.log)"
if $sudo piuparts --basetgz="$base" --distribution="$suite" --keep-sources-list --no-upgrade-test \
    --log-file="$out/piuparts.log" "${debs[@]}" >/dev/null 2>&1; then
    tail -n 1 "$out/piuparts.log"
else
    awk '/ (ERROR|FAIL): /, /^$/' "$out/piuparts.log" | grep -v ' DEBUG: ' | head -n 40 || true
    failed+=(piuparts)
fi

say "autopkgtest: debian/tests against the packages installed on a bare system (log: $out/autopkgtest.log)"
# The bare system has no package lists: --apt-upgrade fetches them first. apt's downloads are
# kept for the next run: every run installs the same Depends.
# apt's half-done downloads are made anew: another user of the folder (the VM lane's Debian
# system) may have left them to a user this system does not map, whom apt here may not write as.
rm -rf "$cache/apt-archives/partial"
mkdir -p "$cache/apt-archives/partial"
status=0
autopkgtest --apt-upgrade --output-dir="$out/autopkgtest" --summary-file="$out/autopkgtest.summary" \
    "${debs[@]}" "$tree" -- unshare --release="$suite" --arch="$arch" --tarball="$base" \
    --bind "$cache/apt-archives" /var/cache/apt/archives >"$out/autopkgtest.log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
    # Each failed entry's own output, then the summary.
    for name in $(awk '$2 != "PASS" { print $1 }' "$out/autopkgtest.summary" 2>/dev/null); do
        echo "-- $name:"
        tail -n 15 "$out/autopkgtest/$name-stdout" "$out/autopkgtest/$name-stderr" 2>/dev/null || true
    done
    [ -s "$out/autopkgtest.summary" ] || tail -n 30 "$out/autopkgtest.log"
    failed+=("autopkgtest (exit $status)")
fi
cat "$out/autopkgtest.summary" 2>/dev/null || true

[ ${#failed[@]} -eq 0 ] || fail "$(IFS=,; echo "${failed[*]}" | sed 's/,/, /g') (logs in $out)"
echo "package check passed after ${SECONDS}s"
