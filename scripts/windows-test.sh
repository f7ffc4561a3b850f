#!/usr/bin/env bash
# The Windows programs under Wine, 64-bit and then 32-bit, each in a private prefix of its own
# (WINEARCH win64, win32): the cross-built unit tests, then end to end against the Linux
# emulators, which Windows reaches through COM port links (dosdevices/comN -> the emulator's
# pseudo-terminal), then the scanner programs with a library from another hand. Wine gives such
# ports no modem lines and no exclusive opening; nothing here relies on either.
#
# Where the kernel does not run 32-bit programs (scripts/runs-i386.sh) the 32-bit half is skipped
# with one line, also under CI=true: nothing of the kit is missing there, the machine cannot run
# the code at all. Elsewhere, without 32-bit Wine (wine32:i386, installed by
# scripts/install-deps.sh wine32) one line says so; under CI=true that fails the run, elsewhere
# the 32-bit half is skipped.
#
#   scripts/windows-test.sh BUILD_ROOT     (the folder make windows built into)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(realpath "${1:-build-windows}")
host=$root/host/bin
fixed=ksl7/fixed
export WINEDEBUG=-all
# No .NET or browser runtimes: nothing here needs them, and their installers would ask. No menu
# entries on this machine for the shortcuts the installer makes in the prefix.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

# The 64-bit half goes around the wine launcher, which takes the 32-bit loader whenever wine32 is
# installed, even for a 64-bit prefix; on a kernel without 32-bit programs that loader cannot
# start. Its programs (wineboot, the tests' emulator, taskend's script) find these first on PATH.
wine64_bin=$root/wine64-bin
mkdir -p "$wine64_bin"
for name in wine wine-stable; do
  printf '#!/bin/sh\nWINELOADER=/usr/lib/wine/wine64 exec /usr/lib/wine/wine64 "$@"\n' \
    >"$wine64_bin/$name"
  chmod +x "$wine64_bin/$name"
done

started=$(date +%s)
step() { printf '\n---- %s: %s (%ss)\n' "$arch" "$*" "$(($(date +%s) - started))"; }
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

children=()
cleanup() {
  for pid in "${children[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [ -n "${WINEPREFIX:-}" ]; then wineserver -k 2>/dev/null || true; fi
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

# Compares a Windows program's output with Linux text, each line ended the Windows way there.
same_as_linux_text() {
  python3 -c 'import sys; sys.stdout.buffer.write(open(sys.argv[1], "rb").read().replace(b"\n", b"\r\n"))' \
    "$1" | cmp - "$2"
}

# Makes the prefix of $WINEPREFIX ($WINEARCH) and starts one server for every program of the
# lane; fails when Wine does not start.
start_wine() {
  if [ ! -e "$WINEPREFIX/system.reg" ]; then
    wineboot -i >/dev/null 2>&1 || true
    # Its server lingers a few seconds and would keep the one below from staying.
    wineserver -w 2>/dev/null || true
  fi
  # Wine's server reports on its own (an emulator's line hung up): into the run's folder.
  wineserver -p 60 >>"$run/wineserver.log" 2>&1 || true # may run already
  wine cmd /c ver 2>/dev/null | tr -d '\r' | grep .
}

# Ends the prefix's Wine server and starts it anew, with its desktop on the current DISPLAY and
# its own COM mapping done before any link is made; fails with WHY when Wine does not start.
restart_wine() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  start_wine >/dev/null || fail "Wine ($WINEARCH) $1"
}

modemburn_cli() {
  step "modemburn-cli updates two emulated modems"
  mkdir -p "$run/com" "$run/flash"
  "$host/modemsim" --dir "$run/com" --ports 3,4 --out "$run/flash" --once >"$run/modemsim.out" &
  local sim=$!
  children+=("$sim")
  wait_for "$run/com/COM4"
  link_com 3 "$run/com/COM3"
  link_com 4 "$run/com/COM4"
  local image=samples/firmware/demo-firmware.hex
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
}

scanlist_emulated() {
  step "scanlist.exe with ksl7.dll against the scanner emulator"
  mkdir -p "$run/scom"
  "$host/scansim" --link-dir "$run/scom" --seconds 120 >"$run/scansim.out" 2>&1 &
  children+=("$!")
  wait_for "$run/scom/COM2"
  link_com 2 "$run/scom/COM2"
  echo | COM_PORT_DIR="$run/scom" "$host/scanlist" >"$run/scanlist-linux.out"
  echo | wine "$win/scanlist.exe" >"$run/scanlist-windows.out"
  same_as_linux_text "$run/scanlist-linux.out" "$run/scanlist-windows.out" ||
    fail "scanlist.exe printed something else than scanlist (see $run)"
  grep -q 'Read 2 packets' "$run/scanlist-windows.out" || fail "scanlist.exe read no packets"
  tr -d '\r' <"$run/scanlist-windows.out"
  echo
}

# The library's log lines ("ksl7: ...") of a run's standard error.
library_log() {
  tr -d '\r' <"$1" | grep '^ksl7: ' || true
}

# The programs built against ksl7.h, beside a ksl7.dll from another hand (folder $2 of the build).
fixed_folder() {
  local folder=$run/$1
  mkdir -p "$folder"
  cp "$win/scanlist.exe" "$win/ksl7_fixed_caller.exe" "$root/$arch/$2/ksl7.dll" "$folder/"
  echo "$folder"
}

fixed_library() {
  step "scanlist.exe and the caller with a ksl7.dll from another hand"
  local folder
  folder=$(fixed_folder fixed fixed)
  echo | wine "$folder/scanlist.exe" >"$run/scanlist-fixed.out" 2>"$run/scanlist-fixed.err" ||
    fail "scanlist.exe with the other library failed (see $run)"
  same_as_linux_text "$fixed/scanlist.expected" "$run/scanlist-fixed.out" ||
    fail "scanlist.exe printed something else than $fixed/scanlist.expected (see $run)"
  # The 80-byte packet came whole: its length asked first, then read with that capacity.
  for call in 'ksl7GetPacket(NULL, 3, 0) = 80' 'ksl7GetPacket(buf, 3, 80) = 80'; do
    library_log "$run/scanlist-fixed.err" | grep -qxF "ksl7: $call" ||
      fail "scanlist.exe did not read the 80-byte packet whole: no $call (see $run)"
  done
  echo "scanlist.exe prints the fixed scanner as $fixed/scanlist.expected has it"
  local status=0
  wine "$folder/ksl7_fixed_caller.exe" >"$run/caller.out" 2>"$run/caller.err" || status=$?
  tr -d '\r' <"$run/caller.out"
  [ "$status" -eq 0 ] || fail "the caller found a fault (exit $status)"
  library_log "$run/caller.err" | diff -u "$fixed/caller.expected" - ||
    fail "the library logged other calls than $fixed/caller.expected"
  echo "the 21 operations reached the library with the arguments of $fixed/caller.expected," \
    "the stack pointer unmoved"
}

# 32-bit only: the same library built with the C calling convention must be caught.
wrong_convention() {
  step "the caller catches a ksl7.dll of the C calling convention"
  local folder status=0
  folder=$(fixed_folder fixed-wrong fixed-wrong)
  wine "$folder/ksl7_fixed_caller.exe" >"$run/wrong.out" 2>"$run/wrong.err" || status=$?
  tr -d '\r' <"$run/wrong.out" | grep 'moved by' || true
  [ "$status" -eq 1 ] || fail "the caller did not report the wrong convention (exit $status)"
  # Every call with arguments leaves them on the stack: 12 of the 22.
  local moved
  moved=$(grep -c 'the stack pointer moved by -' "$run/wrong.out" || true)
  [ "$moved" -eq 12 ] || fail "the caller caught $moved of the 12 calls with arguments (see $run)"
  echo "the caller caught every call with arguments (12 of 22)"
}

taskend_by_name() {
  step "taskend.exe in a private PID namespace"
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  unshare --pid --fork --mount-proc tests/windows/taskend_wine.sh "$win" "$run/taskend"
}

# A private virtual display for the windows (and for Wine's consoles, which keep a screen to read
# back only with one); its screen is kept in $run/xvfb/Xvfb_screen0. Started once per half.
start_display() {
  if [ -s "$run/xvfb/display" ]; then
    export DISPLAY=:$(head -n 1 "$run/xvfb/display")
    return 0
  fi
  mkdir -p "$run/xvfb"
  Xvfb -displayfd 1 -screen 0 1024x768x24 -fbdir "$run/xvfb" -nolisten tcp \
    >"$run/xvfb/display" 2>"$run/xvfb/log" &
  children+=("$!")
  for _ in $(seq 200); do
    [ -s "$run/xvfb/display" ] && break
    sleep 0.1
  done
  [ -s "$run/xvfb/display" ] || fail "Xvfb did not start (see $run/xvfb/log)"
  export DISPLAY=:$(head -n 1 "$run/xvfb/display")
}

# Waits for a top-level window whose title holds TITLE, lets it paint, and keeps a picture of
# it as $shots/NAME.png.
window_shot() {
  local title=$1 name=$2 geometry=""
  for _ in $(seq 600); do
    geometry=$(xwininfo -root -children 2>/dev/null | grep -F "\"$title" |
      sed -n -E 's/.* ([0-9]+)x([0-9]+)\+-?[0-9]+\+-?[0-9]+ +\+(-?[0-9]+)\+(-?[0-9]+)$/\3 \4 \1 \2/p' |
      awk '$3 > 50 && $4 > 50' | head -n 1) || true
    [ -n "$geometry" ] && break
    sleep 0.1
  done
  [ -n "$geometry" ] || fail "no window titled $title appeared (see $run)"
  sleep 3
  # shellcheck disable=SC2086 # x y width height
  tests/windows/xvfb_shot.py "$run/xvfb/Xvfb_screen0" "$shots/$name.png" $geometry
  echo "window \"$title\" shown; picture: $shots/$name.png"
}

# The windows (built when Qt for MinGW is in the machine's cache): each starts on the virtual
# display, then they are driven as a user would, against the emulators.
windows_under_wine() {
  if [ ! -e "$win/modemburn.exe" ]; then
    echo "the windows' Wine tests did not run ($arch): modemburn.exe and scanpanel.exe are not" \
      "built without Qt for MinGW in the machine's cache (make windows-qt builds it once)"
    return 0
  fi
  shots=$run/screenshots
  mkdir -p "$shots"
  start_display
  # Wine's desktop process keeps the display it was started with (none so far): anew on this one.
  restart_wine "does not start on the virtual display"
  local image=samples/firmware/demo-firmware.hex pid

  step "the windows start on a virtual display"
  wine "$win/modemburn.exe" -f "Z:$PWD/$image" >"$run/modemburn-start.out" 2>&1 &
  pid=$!
  window_shot "Ferrovane" "modemburn_$arch"
  kill "$pid" 2>/dev/null || true
  wine "$win/scanpanel.exe" >"$run/scanpanel-start.out" 2>&1 &
  pid=$!
  window_shot "Quillon" "scanpanel_$arch"
  kill "$pid" 2>/dev/null || true
  # Wine maps COM1 to /dev/ttyS0 as it starts: started before the links are made.
  restart_wine "does not start again"

  step "the wizard updates two emulated modems from the command line"
  mkdir -p "$run/wcom" "$run/wflash" "$run/widle"
  "$host/modemsim" --dir "$run/wcom" --ports 1,2 --out "$run/wflash" --once \
    >"$run/wmodemsim.out" 2>&1 &
  local sim=$!
  children+=("$sim")
  "$host/modemsim" --dir "$run/wcom" --ports 3 --out "$run/widle" >"$run/widle.out" 2>&1 &
  local idle=$!
  children+=("$idle")
  wait_for "$run/wcom/COM2"
  wait_for "$run/wcom/COM3"
  for n in 1 2 3; do link_com $n "$run/wcom/COM$n"; done
  # The same image with a blank third line: the parameters page must refuse it on Next.
  awk 'NR == 3 { print "" } { print }' "$image" >"$run/bad.hex"
  local status=0
  KIT_WINE_PORTS=1,2 KIT_WINE_IDLE_PORT=3 KIT_WINE_IMAGE="Z:$PWD/$image" \
    KIT_WINE_BAD_IMAGE="Z:$run/bad.hex" KIT_WINE_BAD_REASON="line 3: blank line" \
    KIT_WINE_SHOTS="Z:$shots" wine "$win/wizard_wine_test.exe" >"$run/wizard.out" 2>&1 ||
    status=$?
  tr -d '\r' <"$run/wizard.out" | grep -E '^(progress page|results page|message box|exit code|screenshot|\[  (PASSED|FAILED) )' || true
  [ "$status" -eq 0 ] || fail "the wizard's test under Wine failed (see $run/wizard.out)"
  wait "$sim" || fail "modemsim ended with an error"
  kill "$idle" 2>/dev/null || true
  for n in 1 2; do
    grep -q VIOLATION "$run/wflash/COM$n.log" && fail "COM$n: protocol violation, see $run/wflash"
    tests/windows/flash_holds.py "$image" "$run/wflash/COM$n.bin" || fail "COM$n: flash differs"
  done
  [ -z "$(ls -A "$run/widle")" ] || fail "the refused image reached the modem on COM3 (see $run/widle)"
  echo "flash of COM1 and COM2 equals the image; nothing reached COM3"

  step "scanpanel with ksl7.dll against the scanner emulator"
  mkdir -p "$run/pcom"
  "$host/scansim" --link-dir "$run/pcom" --com 2 --seconds 300 >"$run/pscansim.out" 2>&1 &
  children+=("$!")
  # Docked with two packets, taken out at 40 s, docked again at 45 s with two more.
  cat >"$run/redock.json" <<'JSON'
{
  "packets": [
    {"code": 4, "data": "KIT-0001", "stamp": "2024-03-05 14:30:15"},
    {"code": 2, "data": "4006381333931", "stamp": "2024-03-05 14:31:02"}
  ],
  "timeline": [
    {"at_ms": 40000, "docked": false},
    {"at_ms": 45000, "docked": true, "packets": [
      {"code": 5, "data": "AB", "stamp": "2024-03-06 08:00:00"},
      {"code": 1, "data": "Z", "stamp": "2024-03-06 08:00:01"}
    ]}
  ]
}
JSON
  "$host/scansim" --link-dir "$run/pcom" --com 3 --scenario "$run/redock.json" --seconds 300 \
    >"$run/pscansim-auto.out" 2>&1 &
  children+=("$!")
  wait_for "$run/pcom/COM2"
  wait_for "$run/pcom/COM3"
  link_com 2 "$run/pcom/COM2"
  link_com 3 "$run/pcom/COM3"
  echo | COM_PORT_DIR="$run/pcom" "$host/scanlist" --csv >"$run/scanlist.csv" ||
    fail "Linux scanlist --csv failed (see $run)"
  status=0
  KIT_WINE_SCAN_PORT=2 KIT_WINE_AUTO_PORT=3 KIT_WINE_CSV="Z:$run/scanpanel.csv" \
    KIT_WINE_SHOTS="Z:$shots" wine "$win/scanpanel_wine_test.exe" \
    -o "Z:$run/scanpanel-qtest.txt,txt" -o -,txt >"$run/scanpanel.out" 2>&1 || status=$?
  tr -d '\r' <"$run/scanpanel.out" | grep -E '^(log:|screenshot|PASS|FAIL|Totals)' || true
  [ "$status" -eq 0 ] || fail "scanpanel's test under Wine failed (see $run/scanpanel.out)"
  cmp "$run/scanlist.csv" "$run/scanpanel.csv" ||
    fail "the barcodes scanpanel saved differ from Linux scanlist --csv (see $run)"
  echo "the barcodes scanpanel saved as CSV equal Linux scanlist --csv"

  if [ "$arch" = i686 ]; then
    step "scanpanel with a ksl7.dll from another hand"
    local folder
    folder=$(fixed_folder fixed-panel fixed)
    cp "$win/scanpanel_wine_test.exe" "$folder/"
    status=0
    KIT_WINE_FIXED=1 KIT_WINE_SHOTS="Z:$shots" wine "$folder/scanpanel_wine_test.exe" \
      >"$run/scanpanel-fixed.out" 2>"$run/scanpanel-fixed.err" || status=$?
    tr -d '\r' <"$run/scanpanel-fixed.out" | grep -E '^(log:|screenshot|Totals)' || true
    [ "$status" -eq 0 ] ||
      fail "scanpanel's test with the other library failed (see $run/scanpanel-fixed.out)"
    echo "scanpanel shows the fixed scanner's four barcodes through the other library"
  fi
  echo "pictures of each step: $shots"
}

# A window program started from a console prints its help there; output redirected stays so.
parent_console() {
  step "a window program prints on the console it was started from"
  start_display
  restart_wine "does not start on the virtual display"
  wine "$win/parent_console_wine_test.exe" >"$run/parent-console.out" 2>&1 ||
    fail "a window program did not print on its parent's console (see $run/parent-console.out)"
  tr -d '\r' <"$run/parent-console.out" | grep -a -E '^\[ +(OK|PASSED) ' || true
}

# Runs a program of the prefix by name, in a new Wine console whose PATH comes from the
# prefix's registry as a new console's does on Windows.
by_name() {
  wine cmd /c "$@"
}

# The value of a registry entry (KEY, NAME) of the prefix, empty when there is none.
reg_value() {
  wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' |
    sed -n -E "s/^ +$2 +REG_[A-Z_]+ +(.*)$/\1/p" || true
}

# The folders of the prefix's system PATH, one per line, without a closing backslash.
path_folders() {
  reg_value "$environment_key" PATH | tr ';' '\n' | sed 's/\\$//'
}

uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
environment_key='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'

# The kit's entries under Apps (uninstall keys whose DisplayName is the kit's), one per line.
kit_entries() {
  wine reg query "$uninstall_key" /s 2>/dev/null | tr -d '\r' | awk '
    /^HKEY_/ { key = $0 }
    $1 == "DisplayName" && $3 == "Serial" && $4 == "kit" && NF == 4 { print key }'
}

# What an installed package must hold: MSI (its tables read on Linux) installed into DIR of the
# prefix (C:\... and its Linux path LINUX_DIR) from the files of FILES.
check_installed() {
  local msi=$1 dir=$2 linux_dir=$3 files=$4 version=$5 code f shown
  # The installer shows three fields.
  shown=$(echo "$version.0" | cut -d. -f1-3)
  for f in "$files"/* "$files"/Qt/*; do
    [ -f "$f" ] || continue
    local installed=$linux_dir/${f#"$files"/}
    [ -f "$installed" ] || fail "$installed was not installed"
    [ "$(basename "$f")" = README.txt ] || cmp -s "$f" "$installed" ||
      fail "$installed differs from the package's file"
  done
  grep -q "^Serial kit $version for Windows" "$linux_dir/README.txt" ||
    fail "the installed README.txt is not version $version's"
  code=$(msiinfo export "$msi" Property | tr -d '\r' | sed -n 's/^ProductCode\t//p')
  local key="$uninstall_key\\$code"
  [ "$(reg_value "$key" DisplayVersion)" = "$shown" ] || fail "$key: no DisplayVersion $shown"
  [ "$(reg_value "$key" Publisher)" = "The serial kit developers" ] || fail "$key: no Publisher"
  reg_value "$key" UninstallString | grep -i "msiexec.exe /X$code" >/dev/null ||
    fail "$key: no uninstall command"
  [ "$(kit_entries | wc -l)" -eq 1 ] || fail "not one entry under Apps: $(kit_entries)"
  path_folders | grep -ixF "$dir" >/dev/null ||
    fail "the system PATH does not hold $dir: $(reg_value "$environment_key" PATH)"
  echo "$version installed: the files in $dir, one entry under Apps ($code), $dir on the system PATH"
}

# The shortcuts NAMES in the all-users Start menu (or the user's, where Wine puts them there);
# with MODE absent: none of them anywhere.
check_shortcuts() {
  local mode=$1 name common user found
  shift
  common="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
  user=$(find "$WINEPREFIX/drive_c/users" -maxdepth 8 -type d -path '*/Start Menu/Programs' \
    2>/dev/null | head -n 1)
  for name in "$@"; do
    found=""
    [ -e "$common/$name.lnk" ] && found=$common
    [ -z "$found" ] && [ -n "$user" ] && [ -e "$user/$name.lnk" ] && found=$user
    if [ "$mode" = present ]; then
      [ -n "$found" ] || fail "no shortcut $name.lnk in the Start menu"
      [ "$found" = "$common" ] || echo "Wine put $name.lnk into the user's Start menu: $found"
    else
      [ -z "$found" ] || fail "$found/$name.lnk is still there"
    fi
  done
}

installer() {
  local msi_arch=x64 version files msi dir linux_dir
  [ "$arch" = i686 ] && msi_arch=x86
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$root/$arch/CMakeCache.txt")
  files=$root/package/msi-$arch
  msi=$root/serialkit-$version-$msi_arch.msi
  dir='C:\Program Files\Serial kit'
  linux_dir="$WINEPREFIX/drive_c/Program Files/Serial kit"
  local windows=no
  [ -e "$files/modemburn.exe" ] && windows=yes

  step "msiexec /i installs $(basename "$msi")"
  restart_wine "does not start again"
  # An earlier run of the lane in this prefix that stopped half-way left the kit installed.
  local left
  for left in $(kit_entries | sed 's/.*\\//'); do
    echo "removing $left, left installed by an earlier run"
    wine msiexec /x "$left" /qn || true
  done
  [ -z "$(kit_entries)" ] || fail "the kit is installed already: $(kit_entries)"
  # Wine's installer leaves the separator behind when it takes the folder out of PATH, and its
  # cmd searches PATH only up to an empty entry: those of earlier runs in this prefix go.
  local clean
  clean=$(reg_value "$environment_key" PATH | tr ';' '\n' | grep -v '^$' | paste -sd ';')
  wine reg add "$environment_key" /v PATH /t REG_EXPAND_SZ /d "$clean" /f >/dev/null
  wine msiexec /i "Z:$msi" /qn /l*v "Z:$run/install.log" || fail "msiexec /i failed (see $run/install.log)"
  check_installed "$msi" "$dir" "$linux_dir" "$files" "$version"
  if [ "$windows" = yes ]; then
    check_shortcuts present "Modem Firmware Update" "Barcode Scanner Panel"
    echo "both shortcuts in the Start menu"
  else
    check_shortcuts absent "Modem Firmware Update" "Barcode Scanner Panel"
  fi

  step "the installed console programs by name, through PATH"
  mkdir -p "$run/icom" "$run/iflash"
  "$host/modemsim" --dir "$run/icom" --ports 5 --out "$run/iflash" --once >"$run/imodemsim.out" &
  local sim=$!
  children+=("$sim")
  wait_for "$run/icom/COM5"
  link_com 5 "$run/icom/COM5"
  local image=samples/firmware/demo-firmware.hex
  by_name modemburn-cli -p 5 -r 57600 -f "Z:$PWD/$image" | tr -d '\r' | tee "$run/icli.out"
  grep -qx '1 of 1 updated successfully' "$run/icli.out" || fail "the installed modemburn-cli did not update COM5"
  wait "$sim" || fail "modemsim ended with an error"
  tests/windows/flash_holds.py "$image" "$run/iflash/COM5.bin" || fail "COM5: flash differs"
  mkdir -p "$run/iscom"
  "$host/scansim" --link-dir "$run/iscom" --com 6 --seconds 120 >"$run/iscansim.out" 2>&1 &
  children+=("$!")
  wait_for "$run/iscom/COM6"
  link_com 6 "$run/iscom/COM6"
  echo | COM_PORT_DIR="$run/iscom" "$host/scanlist" --com 6 >"$run/iscanlist-linux.out"
  echo | by_name scanlist --com 6 >"$run/iscanlist.out"
  same_as_linux_text "$run/iscanlist-linux.out" "$run/iscanlist.out" ||
    fail "the installed scanlist printed something else than scanlist (see $run)"
  by_name taskend --version | tr -d '\r' | grep -x "taskend $version" >/dev/null ||
    fail "the installed taskend does not answer --version"
  echo "modemburn-cli updated COM5, scanlist read COM6 and taskend answered, each by name"
  if [ "$windows" = yes ]; then
    local p
    for p in modemburn scanpanel; do
      wine "$linux_dir/$p.exe" --version | tr -d '\r' | grep -x "$p $version" >/dev/null ||
        fail "the installed $p.exe does not answer --version"
    done
    wine "$linux_dir/modemburn.exe" '/?' | tr -d '\r' | grep '^Usage: modemburn' >/dev/null ||
      fail "modemburn.exe /? does not print the help"
    echo "the installed windows answer --version; modemburn.exe /? prints the help"
  fi

  # The newer package: the same files under the next version. Without the windows it carries
  # stand-ins for them (copies of taskend.exe), so that its shortcuts are tried here too.
  local next next_files next_msi
  next=$(echo "$version" | awk -F. '{ printf "%d.%d.%d", $1, $2, $3 + 1 }')
  next_files=$run/msi-next
  rm -rf "$next_files"
  cp -r "$files" "$next_files"
  if [ "$windows" = no ]; then
    cp "$files/taskend.exe" "$next_files/modemburn.exe"
    cp "$files/taskend.exe" "$next_files/scanpanel.exe"
  fi
  next_msi=$run/serialkit-$next-$msi_arch.msi
  # README.txt was made from the template; the next version's names itself.
  sed -i "1s/^Serial kit [^ ]* /Serial kit @VERSION@ /" "$next_files/README.txt"
  scripts/windows-msi.sh "$next_files" $msi_arch "$next" "$next_msi" >/dev/null

  step "version $next installs over $version"
  wine msiexec /i "Z:$next_msi" /qn /l*v "Z:$run/upgrade.log" ||
    fail "msiexec /i of $next failed (see $run/upgrade.log)"
  check_installed "$next_msi" "$dir" "$linux_dir" "$next_files" "$next"
  check_shortcuts present "Modem Firmware Update" "Barcode Scanner Panel"
  [ "$(path_folders | grep -cixF "$dir")" -eq 1 ] ||
    fail "the system PATH does not hold $dir once"
  echo "one entry under Apps, the files of $next, the shortcuts, $dir once on PATH"

  step "msiexec /x removes it"
  wine msiexec /x "Z:$next_msi" /qn /l*v "Z:$run/remove.log" || fail "msiexec /x failed (see $run/remove.log)"
  [ ! -e "$linux_dir" ] || fail "$linux_dir is still there: $(ls -A "$linux_dir")"
  check_shortcuts absent "Modem Firmware Update" "Barcode Scanner Panel"
  [ -z "$(kit_entries)" ] || fail "the entry under Apps is still there: $(kit_entries)"
  ! path_folders | grep -ixF "$dir" >/dev/null ||
    fail "the system PATH still holds $dir"
  echo "the folder, the shortcuts, the PATH entry and the entry under Apps are gone"
}

# The tables of the installer package of ARCH, read on Linux (both architectures, whether
# their half runs here or not): the files, the shortcuts exactly when the windows are in it,
# the upgrade, the PATH entry through the standard actions, and no custom action.
package_tables() {
  local arch=$1 msi_arch=x64 version msi shortcuts tables windows=no
  [ "$arch" = i686 ] && msi_arch=x86
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$root/$arch/CMakeCache.txt")
  msi=$root/serialkit-$version-$msi_arch.msi
  [ -e "$root/package/msi-$arch/modemburn.exe" ] && windows=yes
  step "the tables of $(basename "$msi")"
  tables=$(msiinfo tables "$msi" | tr '\n' ' ')
  for t in File Component Shortcut Upgrade Environment InstallExecuteSequence; do
    [[ " $tables" == *" $t "* ]] || fail "$msi has no $t table"
  done
  msiinfo export "$msi" File | grep $'\tmodemburn-cli.exe\t' >/dev/null || fail "$msi holds no modemburn-cli.exe"
  msiinfo export "$msi" Environment | tr -d '\r' |
    grep -xF "$(printf 'KitPath\t=-*PATH\t[~];[INSTALLDIR]\tModemburnCli')" >/dev/null ||
    fail "$msi does not add its folder to the system PATH"
  for a in WriteEnvironmentStrings RemoveEnvironmentStrings RemoveExistingProducts; do
    msiinfo export "$msi" InstallExecuteSequence | grep "^$a"$'\t' >/dev/null || fail "$msi does not run $a"
  done
  [ -z "$(msiinfo export "$msi" CustomAction | tail -n +4)" ] || fail "$msi has custom actions"
  msiinfo export "$msi" Upgrade | grep 'WIX_UPGRADE_DETECTED' >/dev/null || fail "$msi upgrades nothing"
  shortcuts=$(msiinfo export "$msi" Shortcut | tail -n +4 | wc -l)
  if [ "$windows" = yes ] && [ "$shortcuts" -ne 2 ]; then
    fail "$msi has $shortcuts shortcuts, not 2"
  elif [ "$windows" = no ] && [ "$shortcuts" -ne 0 ]; then
    fail "$msi has shortcuts without the windows"
  fi
  echo "File, Shortcut ($shortcuts), Upgrade and Environment as expected; no custom action"
}

# One architecture's half: ARCH (the build folder) and WINEARCH.
lane() {
  arch=$1
  export WINEARCH=$2 WINEPREFIX=$root/wineprefix-$1
  win=$root/$arch/bin
  run=$root/wine-run/$arch
  rm -rf "$run"
  mkdir -p "$run"
  step "Wine prefix ($WINEARCH)"
  start_wine || fail "Wine ($WINEARCH) does not start"
  step "unit tests"
  ctest --test-dir "$root/$arch" --output-on-failure -j2 --timeout 300
  modemburn_cli
  scanlist_emulated
  fixed_library
  [ "$arch" = i686 ] && wrong_convention
  taskend_by_name
  installer
  parent_console
  windows_under_wine
  wineserver -k 2>/dev/null || true
}

# Whether 32-bit Wine runs here: a win32 prefix starts and runs a program.
wine32_runs() {
  WINEARCH=win32 WINEPREFIX=$root/wineprefix-i686 run=$root/wine-run start_wine >/dev/null 2>&1
}

package_tables x86_64
package_tables i686
arch=x86_64
PATH=$wine64_bin:$PATH lane x86_64 win64
arch=i686
probe=0
why=$(scripts/runs-i386.sh 2>&1) || probe=$?
if [ "$probe" -eq 1 ]; then
  echo "32-bit half skipped (scripts/runs-i386.sh): $why"
elif [ "$probe" -ne 0 ]; then
  # No answer from the probe is a fault of the set-up, not a machine without 32-bit programs.
  fail "scripts/runs-i386.sh cannot tell whether 32-bit programs run here: $why"
elif wine32_runs; then
  lane i686 win32
elif [ "${CI:-}" = true ]; then
  fail "32-bit Wine does not run here (wine32:i386, scripts/install-deps.sh wine32): the 32-bit half cannot run"
else
  echo "32-bit Wine does not run here (wine32:i386, scripts/install-deps.sh wine32): the 32-bit half is skipped"
fi
arch=all
step "done"
