#!/usr/bin/env bash
# How long a newcomer waits: from `git clone` to the demo's first finished update, on a clean
# Debian 12 system that holds what a new development machine of this kind holds (compilers,
# CMake, GoogleTest and the libraries listed below), with nothing of this machine's own. Each
# run is a fresh chroot (scripts/chroot.sh) that clones the current commit and runs `make demo`
# as the README says; apt downloads afresh, as a new machine does. The compiler cache is the
# user's default one (~/.cache/ccache), kept in the cache folder between runs: "cold" empties it
# first, "warm" keeps what the run before left.
#
#   scripts/measure-first-run.sh [cold|warm]...      default: cold warm
#
# Prints each run's output with the seconds since the clone started, then one line of figures
# per run. The machine's load (uptime) is printed with them: the figures mean little without it.
set -euo pipefail
top=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
cache=${KIT_CACHE_DIR:-/var/cache/serialkit}
ccache_dir=$cache/first-run-ccache
chroot=$top/scripts/chroot.sh

# What a new machine of this kind has, of what the kit's base lane would otherwise install: the
# image's compilers and tools, and the libraries it holds that Qt and the X tools use.
machine_packages=(
  build-essential g++ cmake make git ca-certificates pkg-config googletest libgtest-dev
  libgmock-dev libbenchmark-dev libssl-dev python3 python3-dev procps util-linux x11-utils xauth
  xz-utils zstd fonts-dejavu-core binutils dpkg-dev libglib2.0-bin clang-format clang-tidy
  fontconfig libavahi-client3 libcups2 libdbus-1-3 libegl-mesa0 libegl1 libffi-dev libgbm1
  libgl-dev libglx-dev libgraphite2-3 libharfbuzz0b libjpeg62-turbo libopengl-dev libopengl0
  libpixman-1-0 libunwind8 libwayland-client0 libwayland-server0 libx11-dev libxcb-image0
  libxcb-render-util0 libxcb-util1 libxcb-xkb1 libxkbcommon-x11-0 shared-mime-info uuid-dev
)
machine=newmachine-$(echo "${machine_packages[*]}" | sha256sum | cut -c1-12)

work=$(mktemp -d /var/tmp/first-run.XXXXXX)
trap '"$chroot" remove "$work/root" 2>/dev/null || true; rm -rf "$work"' EXIT
git -C "$top" bundle create "$work/kit.bundle" HEAD 2>/dev/null

declare -a results=()
measure() {  # cold|warm
    local mode=$1 status=0
    "$chroot" unpack "$work/root" "$machine" || status=$?
    if [ "$status" -eq 3 ]; then
        echo "== Setting up the new machine's packages (once; cached as $machine)"
        "$chroot" run "$work/root" --apt-cache sh -c "apt-get update -qq && apt-get install -qq ${machine_packages[*]} >/dev/null"
        "$chroot" save "$work/root" "$machine"
    elif [ "$status" -ne 0 ]; then
        exit "$status"
    fi
    [ "$mode" = warm ] || rm -rf "$ccache_dir"
    mkdir -p "$ccache_dir"

    echo "== $mode compiler cache; load: $(uptime | sed 's/.*load average: //')"
    local log=$work/$mode.log t0=$SECONDS
    "$chroot" run "$work/root" --bind "$work:/src" --bind "$ccache_dir:/root/.cache/ccache" \
        bash -c 'cd /root && git clone -q /src/kit.bundle serialkit && cd serialkit && make demo &&
                 echo "processor time of the clone, install, build and demo (user, system):" && times' 2>&1 |
        while IFS= read -r line; do printf '%5d %s\n' $((SECONDS - t0)) "$line"; done | tee "$log"
    local load
    load=$(uptime | sed 's/.*load average: //')
    at() { awk -v pat="$1" 'index($0, pat) { print $1; exit }' "$log"; }
    local deps configure build demo update
    deps=$(at "Base (build, demo, tests)")
    configure=$(at "The CXX compiler identification")
    build=$(at "Building the programs and emulators only")
    demo=$(at "== Starting")
    update=$(at "updated successfully")
    [ -n "$update" ] || { echo "FAILED: no finished update in the $mode run"; exit 1; }
    results+=("$mode: first finished update after ${update}s (clone ${deps}s, install to ${configure}s, configure to ${build}s, build to ${demo}s, demo to ${update}s); load at the end: $load")
}

modes=("$@")
[ ${#modes[@]} -gt 0 ] || modes=(cold warm)
for mode in "${modes[@]}"; do
    case $mode in
        cold | warm) measure "$mode" ;;
        *) echo "usage: $0 [cold|warm]..." >&2; exit 2 ;;
    esac
done
printf '\n'
printf '%s\n' "${results[@]}"
