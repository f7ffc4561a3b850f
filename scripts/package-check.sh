#!/usr/bin/env bash
# Checks the kit's Debian packages as a distribution would: lintian with no errors and no
# warnings, desktop entries and AppStream metadata valid, every package installed side by side,
# each console program run from where it landed against the emulators, a replacement scanner
# library dropped in by name, and every package removed again without a trace.
set -euo pipefail
out=${1:-build/deb}
top=$(cd "$(dirname "$0")/.." && pwd)
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive

debs=("$out"/*.deb)
packages=()
for deb in "${debs[@]}"; do packages+=("$(dpkg-deb -f "$deb" Package)"); done
work=$(mktemp -d /tmp/package-check.XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

say() { printf '\n== %s\n' "$*"; }
fail() {
    echo "FAILED: $*"
    exit 1
}

expect_status() {  # status, command...
    local want=$1
    shift
    local got=0
    "$@" >"$work/run.out" 2>&1 </dev/null || got=$?
    if [ "$got" -ne "$want" ]; then
        cat "$work/run.out"
        fail "$* exited $got, expected $want"
    fi
    echo "ok: $* (exit $got): $(head -n 1 "$work/run.out" | tr -d '\r')"
}

expect_output() {  # text, command...: the command succeeds and prints the text
    local text=$1
    shift
    local status=0
    "$@" >"$work/run.out" 2>&1 </dev/null || status=$?
    if [ "$status" -ne 0 ]; then
        cat "$work/run.out"
        fail "$* exited $status"
    fi
    grep -qF -- "$text" "$work/run.out" || { cat "$work/run.out"; fail "$* did not print '$text'"; }
    echo "ok: $*: $text"
}

wait_for() {  # test arguments...: waits up to 10 s
    for _ in $(seq 100); do test "$@" && return 0; sleep 0.1; done
    fail "timed out waiting for $*"
}

say "lintian (errors and warnings fail)"
lintian --fail-on error,warning "$out"/*.changes
echo "lintian clean: ${packages[*]}"

say "Installing side by side: ${packages[*]}"
installed=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${packages[@]}" 2>/dev/null |
    awk '$1 ~ /^.i/ {print $2}' || true)
[ -z "$installed" ] || fail "already installed, would be removed by this check: $installed"
debpaths=()
for deb in "${debs[@]}"; do debpaths+=("$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")"); done
$sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq "${debpaths[@]}" >"$work/apt.out" 2>&1 ||
    { cat "$work/apt.out"; fail "apt-get install"; }
trap 'cleanup; $sudo dpkg --purge "${packages[@]}" >/dev/null 2>&1 || true' EXIT

say "Desktop entries and AppStream metadata as installed"
for f in /usr/share/applications/org.example.serialkit.*.desktop; do
    hints=$(desktop-file-validate "$f" 2>&1) || fail "desktop-file-validate $f: $hints"
    [ -z "$hints" ] || fail "desktop-file-validate $f: $hints"
    icon=$(sed -n 's/^Icon=//p' "$f")
    test -f "/usr/share/icons/hicolor/scalable/apps/$icon.svg" || fail "$f: no icon $icon"
    echo "ok: $f"
done
appstreamcli validate --no-net --pedantic /usr/share/metainfo/org.example.serialkit.*.metainfo.xml

say "The programs, run from where they landed"
for p in modemburn modemburn-cli scanpanel scanlist taskend modemsim scansim; do
    [ "$(command -v "$p")" = "/usr/bin/$p" ] || fail "$p is not /usr/bin/$p"
    ls /usr/share/man/man1/"$p".1.gz >/dev/null
done
# Tab completion where each shell looks for it; bash-completion loads a command's file by name.
for p in modemburn-cli scanlist taskend modemsim scansim; do
    for f in /usr/share/bash-completion/completions/"$p" /usr/share/zsh/vendor-completions/_"$p" \
        /usr/share/fish/vendor_completions.d/"$p".fish; do
        [ -f "$f" ] || fail "no completion $f"
    done
done
echo "ok: completion scripts for bash, zsh and fish"
expect_status 0 modemburn-cli --help
expect_status 2 modemburn-cli -p 1
expect_status 0 taskend one two # the usage path: nothing is terminated
expect_output Executable taskend
expect_status 0 modemsim --help
expect_status 0 scansim --help
expect_status 1 env COM_PORT_DIR=/nonexistent scanlist

# One firmware update of an emulated modem, and one read of an emulated scanner.
mkdir -p "$work/com" "$work/flash" "$work/scan"
modemsim --ports 1 --dir "$work/com" --out "$work/flash" >"$work/modemsim.out" 2>&1 &
pids+=($!)
scansim --link-dir "$work/scan" --com 2 >"$work/scansim.out" 2>&1 &
pids+=($!)
wait_for -e "$work/com/COM1"
wait_for -e "$work/scan/COM2"
image=$top/samples/firmware/demo-firmware.hex
expect_status 0 env COM_PORT_DIR="$work/com" modemburn-cli -p 1 -f "$image"
objcopy -I ihex -O binary --gap-fill 0xff "$image" "$work/expected.bin"
wait_for -e "$work/flash/COM1.bin"
cmp -s -n "$(stat -c %s "$work/expected.bin")" "$work/flash/COM1.bin" "$work/expected.bin" ||
    fail "the emulated flash differs from the image"
echo "ok: the emulated flash equals the image"
expect_output "DLL Version" env COM_PORT_DIR="$work/scan" scanlist

# A port the user may not open: the failure names the dialout group.
chmod 755 "$work"
mkdir -m 755 "$work/denied"
install -m 600 /dev/null "$work/denied/COM2"
nobody=""  # root may open anything: scanlist runs as nobody; another user loses its own rights
if [ "$(id -u)" -eq 0 ]; then
    nobody="setpriv --reuid=65534 --regid=65534 --clear-groups"
else
    chmod 0 "$work/denied/COM2"
fi
expect_status 1 env COM_PORT_DIR="$work/denied" $nobody scanlist
grep -q "COM2: permission denied; serial ports need membership of the dialout group" "$work/run.out" ||
    fail "scanlist gave no dialout hint"
echo "ok: $(tail -n 1 "$work/run.out")"

say "The scanner library: by soname from the system, replaceable by file name"
ldd /usr/bin/scanlist | grep -qE 'libksl7.so.1 => (/usr)?/lib/' || fail "scanlist does not load the installed libksl7.so.1"
! readelf -d /usr/bin/scanlist | grep -qE 'RPATH|RUNPATH' || fail "scanlist carries a run path"
cc -Wall -Werror -o "$work/version" "$top/packaging/check/version.c" -lksl7
expect_status 0 "$work/version"
mkdir "$work/dropin"
cc -Wall -Werror -shared -fPIC -Wl,-soname,libksl7.so.1 -o "$work/dropin/libksl7.so.1" \
    "$top/packaging/check/ksl7_dropin.c"
expect_output "DLL Version drop-in" env LD_LIBRARY_PATH="$work/dropin" COM_PORT_DIR=/nonexistent scanlist

say "Removing the packages"
$sudo apt-get -o DPkg::Lock::Timeout=600 purge -y -qq "${packages[@]}" >"$work/apt.out" 2>&1 ||
    { cat "$work/apt.out"; fail "apt-get purge"; }
trap cleanup EXIT
for p in modemburn modemburn-cli scanpanel scanlist taskend modemsim scansim; do
    [ ! -e "/usr/bin/$p" ] || fail "/usr/bin/$p is left after removal"
    [ ! -e "/usr/share/bash-completion/completions/$p" ] || fail "the completion of $p is left after removal"
done
left=$(ls /usr/lib/*/libksl7.so* /usr/include/ksl7.h /usr/share/applications/org.example.serialkit.* \
    /usr/share/metainfo/org.example.serialkit.* /usr/share/doc/{modemburn,scanpanel,libksl7-1,libksl7-dev,taskend,serialkit-emulators} 2>/dev/null || true)
[ -z "$left" ] || fail "left after removal: $left"
echo "package check passed: ${packages[*]}"
