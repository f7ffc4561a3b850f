#!/usr/bin/env bash
# How long a newcomer waits: from `git clone` to the demo's first finished update, on a clean
# Debian 12 system that holds what a new development machine of this kind holds (compilers,
# CMake, GoogleTest and the libraries listed below), with nothing of this machine's own. Each
# run is a fresh system made by mmdebstrap, in whose last step (a hook) the current commit is
# cloned and `make demo` run as the README says; apt downloads afresh, as a new machine does, and
# the system is discarded after. The compiler cache is the user's default one
# (~/.cache/ccache), kept in the cache folder between runs: "cold" empties it first, "warm" keeps
# what the run before left.
#
#   scripts/measure-first-run.sh [cold|warm]...      default: cold warm
#
# Kept because none of Debian's tools measures this; mmdebstrap makes and discards the systems.
#
# Prints each run's output with the seconds since the clone started, then one line of figures
# per run. The machine's load (uptime) is printed with them: the figures mean little without it.
set -euo pipefail
top=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
cache=${KIT_CACHE_DIR:-/var/cache/serialkit}
ccache_dir=$cache/first-run-ccache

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

work=$(mktemp -d /var/tmp/first-run.XXXXXX)
trap 'rm -rf "$work"' EXIT
git -C "$top" bundle create "$work/kit.bundle" HEAD 2>/dev/null

declare -a results=()
measure() {  # cold|warm
    local mode=$1
    [ "$mode" = warm ] || rm -rf "$ccache_dir"
    mkdir -p "$ccache_dir"

    # The run, in mmdebstrap's last hook: in a private PID namespace, so that nothing it started
    # outlives it, with each line stamped with the seconds since the clone started.
    local log=$work/$mode.log
    cat >"$work/run-hook" <<HOOK
#!/usr/bin/env bash
set -o pipefail
echo "== $mode compiler cache; load: \$(uptime | sed 's/.*load average: //')"
t0=\$SECONDS
unshare --pid --fork --kill-child chroot "\$1" /usr/bin/env -i HOME=/root LANG=C.UTF-8 \\
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \\
    bash -c 'cd /root && git clone -q /root/kit.bundle serialkit && cd serialkit && make demo &&
             echo "processor time of the clone, install, build and demo (user, system):" && times' 2>&1 |
    while IFS= read -r line; do printf '%5d %s\\n' \$((SECONDS - t0)) "\$line"; done | tee "$log"
HOOK
    chmod +x "$work/run-hook"
    echo "== Making the new machine with mmdebstrap (${#machine_packages[@]} packages besides minbase)"
    mmdebstrap --quiet --variant=minbase --include="$(IFS=,; echo "${machine_packages[*]}")" \
        --customize-hook="copy-in $work/kit.bundle /root" \
        --customize-hook='mkdir -p "$1/root/.cache/ccache"' \
        --customize-hook="sync-in $ccache_dir /root/.cache/ccache" \
        --customize-hook="$work/run-hook" \
        --customize-hook="sync-out /root/.cache/ccache $ccache_dir" \
        bookworm /dev/null || echo "mmdebstrap ended with exit $? in the $mode run"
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
