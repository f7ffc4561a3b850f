#!/usr/bin/env bash
# The Windows programs under Wine: the cross-built unit tests, then end to end against the Linux
# emulators, which Windows reaches through COM port links in a private Wine prefix
# (dosdevices/comN -> the emulator's pseudo-terminal). Wine gives such ports no modem lines and
# no exclusive opening; nothing here relies on either.
#
#   scripts/windows-test.sh BUILD_ROOT     (the folder make windows built into)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(realpath "${1:-build-windows}")
win=$root/x86_64/bin
host=$root/host/bin
run=$root/wine-run
export WINEPREFIX=$root/wineprefix WINEARCH=win64 WINEDEBUG=-all
# No .NET or browser runtimes: nothing here needs them, and their installers would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="

started=$(date +%s)
step() { printf '\n---- %s (%ss)\n' "$*" "$(($(date +%s) - started))"; }
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

children=()
cleanup() {
  for pid in "${children[@]}"; do kill "$pid" 2>/dev/null || true; done
  wineserver -k 2>/dev/null || true
}
trap cleanup EXIT

# Waits until a file exists, at most 20 seconds.
wait_for() {
  for _ in $(seq 200); do
    [ -e "$1" ] && return 0
    sleep 0.1
  done
  fail "$1 did not appear"
}

# Makes COM<n> of the Wine prefix the pseudo-terminal behind an emulator's link.
link_com() {
  ln -sfn "$(readlink -f "$2")" "$WINEPREFIX/dosdevices/com$1"
}

step "Wine prefix"
rm -rf "$run"
mkdir -p "$run"
if [ ! -e "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1 || true
fi
wineserver -p 60 2>/dev/null || true  # one server for every program of the run (may run already)
wine cmd /c ver | tr -d '\r' | grep . || fail "Wine does not start"

step "unit tests"
ctest --test-dir "$root/x86_64" --output-on-failure -j2 --timeout 300

step "modemburn-cli updates two emulated modems"
mkdir -p "$run/com" "$run/flash"
"$host/modemsim" --dir "$run/com" --ports 3,4 --out "$run/flash" --once >"$run/modemsim.out" &
sim=$!
children+=("$sim")
wait_for "$run/com/COM4"
link_com 3 "$run/com/COM3"
link_com 4 "$run/com/COM4"
image=samples/firmware/demo-firmware.hex
# The port list comes from the system's device table. Wine enters only the ports it set up at
# its start there (COM1 of the prefix), not links made later such as the emulator's.
wine "$win/modemburn-cli.exe" --list-ports | tr -d '\r' | tee "$run/ports.out"
grep -q -E '^COM[0-9]+ +\\\\\.\\COM[0-9]+ -> ' "$run/ports.out" ||
  fail "--list-ports shows no COM port of the device table"
wine "$win/modemburn-cli.exe" -p 3,4 -r 57600 -f "Z:$PWD/$image" --log "Z:$run/line.jsonl" |
  tr -d '\r' | tee "$run/cli.out"
grep -qx '2 of 2 updated successfully' "$run/cli.out" || fail "modemburn-cli did not update both"
wait "$sim" || fail "modemsim ended with an error"
# One whole record per port, with the image's digest made by the system's own SHA-256.
python3 - "$run/line.jsonl" "$(sha256sum "$image" | cut -d' ' -f1)" <<'PY' ||
import json, sys
lines = open(sys.argv[1], "rb").read().split(b"\n")
records = [json.loads(l) for l in lines if l]
assert lines[-1] == b"" and len(records) == 2, lines
assert sorted(r["port"] for r in records) == ["COM3", "COM4"], records
assert all(r["result"] == 0 and r["sha256"] == sys.argv[2] for r in records), records
PY
  fail "the log does not hold one record per port with the image's SHA-256 (see $run)"
echo "the log holds one record per port with the image's SHA-256"
for n in 3 4; do
  grep -q VIOLATION "$run/flash/COM$n.log" && fail "COM$n: protocol violation, see $run/flash"
  tests/windows/flash_holds.py "$image" "$run/flash/COM$n.bin" || fail "COM$n: flash differs"
done
echo "flash of COM3 and COM4 equals the image"

step "scanlist.exe with ksl7.dll against the scanner emulator"
mkdir -p "$run/scom"
"$host/scansim" --link-dir "$run/scom" --seconds 120 >"$run/scansim.out" 2>&1 &
children+=("$!")
wait_for "$run/scom/COM2"
link_com 2 "$run/scom/COM2"
echo | COM_PORT_DIR="$run/scom" "$host/scanlist" >"$run/scanlist-linux.out"
echo | wine "$win/scanlist.exe" >"$run/scanlist-windows.out"
# The same bytes as on Linux, each line ended the Windows way.
python3 -c 'import sys; sys.stdout.buffer.write(open(sys.argv[1], "rb").read().replace(b"\n", b"\r\n"))' \
  "$run/scanlist-linux.out" | cmp - "$run/scanlist-windows.out" ||
  fail "scanlist.exe printed something else than scanlist (see $run)"
grep -q 'Read 2 packets' "$run/scanlist-windows.out" || fail "scanlist.exe read no packets"
cat "$run/scanlist-windows.out" | tr -d '\r'

step "taskend.exe in a private PID namespace"
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
unshare --pid --fork --mount-proc tests/windows/taskend_wine.sh "$win" "$run/taskend"

step "done"
