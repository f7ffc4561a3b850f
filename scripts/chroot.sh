#!/usr/bin/env bash
# Clean Debian 12 chroots for the checks that must not see this machine's own packages: the
# package build with only its Build-Depends, the packages installed on a bare system, and a
# newcomer's first run. One minimal base is made with debootstrap, from the Debian mirror this
# machine's apt sources name, and kept as a tarball in the cache folder (outside the clone, so
# every clone and CI run on the machine reuses it); each use unpacks a fresh copy.
#
#   scripts/chroot.sh unpack DIR [NAME]
#       DIR becomes a fresh copy of the chroot saved as NAME, or of the base when NAME is not
#       given or not saved (exit 3 then: set it up and save it).
#   scripts/chroot.sh save DIR NAME
#       Keeps DIR as NAME; older ones of the same NAME prefix (up to the last '-') are removed.
#   scripts/chroot.sh run DIR [--bind HOST:INSIDE]... [--env NAME=VALUE]... [--apt-cache] COMMAND...
#       COMMAND inside DIR, in private mount and PID namespaces (/proc, /dev and the binds are
#       gone when it ends), with the host's DNS settings. With --apt-cache apt's downloads are
#       kept in the cache folder for the next chroot; one such run at a time (apt locks them).
#   scripts/chroot.sh remove DIR
#
# KIT_CACHE_DIR (default /var/cache/serialkit) holds chroot/ (tarballs, apt's downloads).
set -euo pipefail

cache=${KIT_CACHE_DIR:-/var/cache/serialkit}/chroot
suite=bookworm

if [ "$(id -u)" -ne 0 ]; then
    exec sudo --preserve-env=KIT_CACHE_DIR "$0" "$@"
fi

say() { printf '== %s\n' "$*" >&2; }
die() {
    echo "chroot: $*" >&2
    exit 1
}

# The first URI that this machine's apt sources give for Debian's main suite, in either format
# (deb822 .sources paragraphs or one-line .list entries); the project names no host itself.
source_uri() {  # suite
    local want=$1 f
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk -v want="$want" '
            function flush() {
                if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " want " ") && uri != "")
                    { print uri; found = 1; exit }
                types = suites = uri = ""
            }
            /^[ \t]*$/ { flush(); next }
            /^Types:/ { sub(/^Types:[ \t]*/, ""); types = $0 }
            /^Suites:/ { sub(/^Suites:[ \t]*/, ""); suites = $0 }
            /^URIs:/ { sub(/^URIs:[ \t]*/, ""); split($0, u, /[ \t]+/); uri = u[1] }
            END { if (!found) flush() }' "$f"
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        sed -E 's/\[[^]]*\]//' "$f" | awk -v want="$want" '$1 == "deb" && $3 == want { print $2 }'
    done
}

mirror() {
    local uri
    uri=$(source_uri "$suite" | head -n 1)
    [ -n "$uri" ] || die "no Debian $suite mirror in /etc/apt/sources.list{,.d}: cannot make a chroot"
    echo "${uri%/}"
}

apt_sources() {  # the chroot's sources: the machine's mirror, its updates and security suites
    local main security
    main=$(mirror)
    echo "deb $main $suite main"
    echo "deb $main $suite-updates main"
    security=$(source_uri "$suite-security" | head -n 1)
    [ -z "$security" ] || echo "deb ${security%/} $suite-security main"
}

base_tarball=$cache/$suite-base.tar.zst

make_base() {
    command -v debootstrap >/dev/null ||
        die "debootstrap is missing: scripts/install-deps.sh packaging installs it"
    local dir=$cache/base.tmp m
    m=$(mirror)
    say "Making the Debian 12 base chroot with debootstrap from $m (once; cached in $base_tarball)"
    rm -rf "$dir"
    mkdir -p "$dir"
    debootstrap --variant=minbase "$suite" "$dir" "$m" >"$cache/debootstrap.log" 2>&1 ||
        { tail -n 20 "$cache/debootstrap.log" >&2; die "debootstrap failed (log: $cache/debootstrap.log)"; }
    apt_sources >"$dir/etc/apt/sources.list"
    # Nothing installed in a chroot starts a service; apt keeps its downloads (they are shared
    # between chroots through the cache folder) and asks nothing.
    printf '#!/bin/sh\nexit 101\n' >"$dir/usr/sbin/policy-rc.d"
    chmod 755 "$dir/usr/sbin/policy-rc.d"
    rm -f "$dir/etc/apt/apt.conf.d/docker-clean"
    echo 'APT::Install-Recommends "false"; APT::Get::Assume-Yes "true";' >"$dir/etc/apt/apt.conf.d/90kit"
    tar -C "$dir" --zstd -cf "$base_tarball.tmp" . && mv "$base_tarball.tmp" "$base_tarball"
    rm -rf "$dir"
}

# run DIR [--bind HOST:INSIDE]... [--env NAME=VALUE]... COMMAND...
run_in() {
    local dir=$1
    shift
    local binds=() envs=() apt_cache=false
    while [ $# -gt 0 ]; do
        case $1 in
            --apt-cache) apt_cache=true; shift ;;
            --bind) binds+=("$2"); shift 2 ;;
            --env) envs+=("$2"); shift 2 ;;
            *) break ;;
        esac
    done
    [ -x "$dir/bin/sh" ] || die "$dir is not a chroot"
    mkdir -p "$cache/apt-archives/partial"
    cp /etc/resolv.conf "$dir/etc/resolv.conf" 2>/dev/null || true
    # The paths are quoted for the shell that mounts them (printf %q), whatever they hold.
    local mounts
    mounts="mount --make-rprivate / && mount --rbind /dev $(printf %q "$dir/dev")"
    ! $apt_cache || mounts+=" && mount --bind $(printf '%q %q' "$cache/apt-archives" "$dir/var/cache/apt/archives")"
    local b
    for b in "${binds[@]}"; do
        mkdir -p "$dir/${b#*:}"
        mounts+=" && mount --bind $(printf '%q %q' "${b%%:*}" "$dir/${b#*:}")"
    done
    local lock=()
    ! $apt_cache || lock=(flock "$cache/apt-archives.lock")
    "${lock[@]}" unshare --mount --pid --fork --mount-proc="$dir/proc" -- bash -c "$mounts && exec \"\$@\"" bash \
        chroot "$dir" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        DEBIAN_FRONTEND=noninteractive "${envs[@]}" "$@"
}

unpack() {  # DIR [NAME]
    local dir=$1 name=${2:-}
    mkdir -p "$cache"
    [ -f "$base_tarball" ] || make_base
    local tarball=$base_tarball status=0
    if [ -n "$name" ]; then
        tarball=$cache/$suite-$name.tar.zst
        [ -f "$tarball" ] || { tarball=$base_tarball; status=3; }
    fi
    rm -rf --one-file-system "$dir"
    mkdir -p "$dir"
    tar -C "$dir" --zstd -xf "$tarball"
    return $status
}

save() {  # DIR NAME
    local dir=$1 name=$2
    [ -x "$dir/bin/sh" ] || die "save: $dir is not a chroot"
    local tarball=$cache/$suite-$name.tar.zst
    rm -f "$dir"/var/cache/apt/*.bin "$dir/etc/resolv.conf"
    find "$cache" -maxdepth 1 -name "$suite-${name%-*}-*.tar.zst" ! -name "$(basename "$tarball")" -delete
    tar -C "$dir" --zstd -cf "$tarball.tmp" . && mv "$tarball.tmp" "$tarball"
}

case ${1:-} in
    unpack) shift; unpack "$@" ;;
    save) shift; save "$@" ;;
    run) shift; run_in "$@" ;;
    remove)
        [ -n "${2:-}" ] && [ -x "$2/bin/sh" ] || die "remove: $2 is not a chroot"
        rm -rf --one-file-system "$2"
        ;;
    mirror) mirror ;;
    *)
        sed -n '8,18p' "$0" >&2
        exit 2
        ;;
esac
