#!/usr/bin/env bash
# Station throughput: SLOTS slots, each fed DEVICES devices by the modem emulator's hot-plug
# (paced lines, 100 ms to pull a device out and 100 ms to plug the next in), updated by
# modemburn-cli --station. Devices per hour against what the line and the protocol allow: one
# device's update time (its elapsed_ms alone on a quiet slot) back to back on every slot, with
# the emulator's plug gaps.
set -euo pipefail
build=${1:-build}
slots=${2:-3}
devices=${3:-5}
image=samples/firmware/demo-firmware.hex
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

# One device alone: its update time.
"$build/bin/modemsim" --ports 1 --pace --dir "$work/one" >/dev/null &
sleep 0.5
one_ms=$(COM_PORT_DIR="$work/one" "$build/bin/modemburn-cli" --json -p 1 -f "$image" |
         sed -n 's/.*"elapsed_ms":\([0-9]*\).*"event":"result".*/\1/p')
kill %1; wait %1 2>/dev/null || true

"$build/bin/modemsim" --ports "1-$slots" --pace --hotplug "$devices" --dir "$work/line" >/dev/null &
sleep 0.5
total=$((slots * devices))
start=$(date +%s%N)
COM_PORT_DIR="$work/line" "$build/bin/modemburn-cli" --station -q -p "$(seq -s, 1 "$slots")" \
    -f "$image" --log "$work/line.jsonl" >/dev/null 2>&1 &
cli=$!
lines() { if [ -f "$work/line.jsonl" ]; then wc -l <"$work/line.jsonl"; else echo 0; fi; }
while [ "$(lines)" -lt "$total" ]; do sleep 0.02; done
elapsed_ms=$((($(date +%s%N) - start) / 1000000))
kill -INT $cli; wait $cli || true
passed=$(grep -c '"result":0,' "$work/line.jsonl")

ideal_ms=$((devices * one_ms + (devices - 1) * 200))
awk -v s="$slots" -v d="$devices" -v one="$one_ms" -v got="$elapsed_ms" -v ideal="$ideal_ms" \
    -v passed="$passed" 'BEGIN {
  printf "station: %d slots x %d devices, %d passed; one update %.2f s\n", s, d, passed, one / 1000
  printf "station: %.1f s for all, %.0f devices/hour; line and protocol allow %.0f; ratio %.3f\n",
         got / 1000, s * d * 3600000 / got, s * d * 3600000 / ideal, ideal / got
}'
