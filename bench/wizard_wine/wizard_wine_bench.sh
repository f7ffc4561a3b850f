#!/usr/bin/env bash
# The Windows wizard under Wine in command-line mode: two ports, the 64 KiB bench image at
# 115200, against paced modem emulators reached through Wine's COM port links. Prints the time
# from the program's start-up (Wine itself loaded) to "Programming Complete" against the
# protocol minimum of the same update (docs/performance.md says how it is counted).
#
#   bench/wizard_wine/wizard_wine_bench.sh [BUILD] [WINDOWS_BUILD]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-build}")
root=$(realpath "${2:-build-windows}")
exe=$root/x86_64/bin/wizard_wine_test.exe
if [ ! -e "$exe" ]; then
  echo "wizard under Wine: not measured, no Windows wizard in $root (make windows with Qt for MinGW)"
  exit 0
fi
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; WINEPREFIX=$work/prefix wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
export WINEARCH=win64 WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The wine launcher would start the 32-bit loader first wherever wine32 is installed.
wine() { WINELOADER=/usr/lib/wine/wine64 /usr/lib/wine/wine64 "$@"; }

# The bench image: 65,536 bytes of pseudo-random data from address 0 in 32-byte records.
python3 - "$work/bench.hex" <<'PY'
import random, sys
random.seed(20240611)
data = bytes(random.randrange(256) for _ in range(65536))
with open(sys.argv[1], "w") as f:
    for at in range(0, len(data), 32):
        chunk = data[at:at + 32]
        rec = bytes([len(chunk), at >> 8 & 0xFF, at & 0xFF, 0]) + chunk
        f.write(":" + rec.hex().upper() + "%02X\n" % (-sum(rec) & 0xFF))
    f.write(":00000001FF\n")
PY
# The display first: Wine's desktop process keeps the one it starts with. Then one Wine server
# for the run, started before the COM links are made, as Wine maps COM1 to /dev/ttyS0 as it starts.
Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp >"$work/display" 2>/dev/null &
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(head -n 1 "$work/display")
wine wineboot -i >/dev/null 2>&1 || true
wineserver -w 2>/dev/null || true # wineboot's server, which would keep the next from staying
wineserver -p 60 2>/dev/null || true
wine cmd /c ver >/dev/null 2>&1 || true
"$build/bin/modemsim" --ports 1,2 --pace --dir "$work/com" --out "$work/flash" --once >/dev/null &
sim=$!
for _ in $(seq 200); do [ -e "$work/com/COM2" ] && break; sleep 0.1; done
for n in 1 2; do ln -sfn "$(readlink -f "$work/com/COM$n")" "$WINEPREFIX/dosdevices/com$n"; done

KIT_WINE_PORTS=1,2 KIT_WINE_RATE=115200 KIT_WINE_STEP_MS=10 KIT_WINE_IMAGE="Z:$work/bench.hex" \
  WINELOADER=/usr/lib/wine/wine64 timeout -k 10 300 /usr/lib/wine/wine64 "$exe" \
  --gtest_filter='*CommandLine*' >"$work/out" 2>&1 || {
  tr -d '\r' <"$work/out" >&2
  echo "wizard under Wine: the run failed" >&2
  exit 1
}
wait "$sim"
for n in 1 2; do
  tests/windows/flash_holds.py "$work/bench.hex" "$work/flash/COM$n.bin" >/dev/null ||
    { echo "wizard under Wine: COM$n's flash differs from the image" >&2; exit 1; }
done
ms=$(tr -d '\r' <"$work/out" | sed -n 's/^Programming Complete after \([0-9]*\) ms$/\1/p')
[ -n "$ms" ] || { echo "wizard under Wine: no \"Programming Complete\" seen" >&2; exit 1; }
# The protocol minimum: 15 handshake bytes at 19200, per block "ATFLP\r", "G", header, data,
# checksum and "OK\r\n" at 115200, "ATFLEND\r", and the handshake's 2.04 s of pauses.
python3 - "$ms" <<'PY'
import sys
blocks = 65536 // 4096
minimum = 15 * 10 / 19200 + (blocks * (6 + 1 + 5 + 4096 + 1 + 4) + 8) * 10 / 115200 + 2.04
measured = int(sys.argv[1]) / 1000
print(f"wizard under Wine, 2 ports, 64 KiB at 115200: {measured:.3f} s to \"Programming Complete\", "
      f"protocol minimum {minimum:.3f} s, ratio {measured / minimum:.3f} (goal <= 1.10)")
PY
