#!/usr/bin/env bash
# The kit's main job on built-in defaults, with nothing attached: four emulated modems updated
# in parallel from the sample image, every emulated flash checked against the image, then an
# emulated scanner read with scanlist.
set -euo pipefail

build=${1:-build}
bin=$(cd "$build/bin" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
image=$top/samples/firmware/demo-firmware.hex
ports=(1 2 3 4)
work=$(mktemp -d /tmp/kit-demo.XXXXXX)
pids=()

cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

wait_for_line() {  # file, text
    for _ in $(seq 100); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
    echo "demo: the emulator did not start; see $1" >&2
    return 1
}

say() { printf '\n== %s\n' "$*"; }

say "Starting ${#ports[@]} emulated modems (sim/modem, program modemsim) on pseudo-terminals"
mkdir -p "$work/com" "$work/flash"
"$bin/modemsim" --ports 1-${#ports[@]} --dir "$work/com" --out "$work/flash" --pace \
    >"$work/modemsim.out" 2>&1 &
pids+=($!)
wait_for_line "$work/modemsim.out" ready
echo "COM1..COM${#ports[@]} are links in $work/com (COM_PORT_DIR)"
export COM_PORT_DIR=$work/com

list=$(IFS=,; echo "${ports[*]}")
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$bin/modemburn" ]; then
    say "Updating through the wizard: modemburn -p $list -r 115200 -f $(basename "$image")"
    echo "(press Next when programming is complete, then Finish)"
    "$bin/modemburn" -p "$list" -r 115200 -f "$image" || true
else
    say "Updating with the console front end: modemburn-cli -p $list -r 115200 -f $(basename "$image")"
    "$bin/modemburn-cli" -p "$list" -r 115200 -f "$image" || true
fi

say "Checking every emulated flash against an independent conversion of the image (objcopy)"
objcopy -I ihex -O binary --gap-fill 0xff "$image" "$work/expected.bin"
size=$(stat -c %s "$work/expected.bin")
sleep 0.5  # the emulator writes COMn.bin as it takes the end command
failed=0
for n in "${ports[@]}"; do
    flash=$work/flash/COM$n.bin
    if [ -f "$flash" ] && cmp -s -n "$size" "$flash" "$work/expected.bin"; then
        echo "COM$n: flash equals the image ($size bytes)"
    else
        echo "COM$n: flash differs from the image"
        failed=1
    fi
done

say "Reading an emulated scanner (sim/scanner, program scansim) with scanlist on COM2"
mkdir -p "$work/scan"
"$bin/scansim" --link-dir "$work/scan" --com 2 >"$work/scansim.out" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -e "$work/scan/COM2" ] && break; sleep 0.1; done
echo | COM_PORT_DIR=$work/scan "$bin/scanlist" || true
echo

say "What ran, and how to run each piece by hand"
cat <<TEXT
  modemsim --ports 1-4 --dir DIR --out OUT --pace   emulated modems as DIR/COM1..COM4
  COM_PORT_DIR=DIR modemburn-cli -p 1,2,3,4 -f IMAGE.hex      console update
  COM_PORT_DIR=DIR modemburn -p 1,2,3,4 -r 115200 -f IMAGE.hex   the wizard (needs a display)
  scansim --link-dir DIR --com 2                   an emulated scanner as DIR/COM2
  COM_PORT_DIR=DIR scanlist                         read it; scanpanel is the windowed reader
  taskend                                            list processes
Programs are in $bin; the sample image is samples/firmware/demo-firmware.hex.
TEXT
exit $failed
