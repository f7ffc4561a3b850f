#!/usr/bin/env bash
# Cross-builds the kit and its tests for Windows with MinGW-w64, 64-bit and 32-bit, each in its
# own folder under BUILD_ROOT, checks that ksl7.dll exports the plain operation names (the kit's
# own and the one from another hand the tests drop in) and that every program carries its
# resources, packs BUILD_ROOT/kit-windows.zip and makes an installer package per architecture
# beside it (BUILD_ROOT/serialkit-VERSION-x64.msi and -x86.msi, scripts/windows-msi.sh).
# The windows (modemburn.exe, scanpanel.exe) are built for an architecture whose Qt for MinGW is
# in the cache (scripts/qt-mingw.sh, make windows-qt); without it the console kit is built alone.
#
#   scripts/windows-build.sh BUILD_ROOT [JOBS] [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
root=${1:-build-windows}
jobs=${2:-$(nproc)}
shift $(($# < 2 ? $# : 2))

programs=(modemburn-cli.exe scanlist.exe taskend.exe ksl7.dll)
windows=(modemburn.exe scanpanel.exe)

declare -A qt
without_qt=()
for arch in x86_64 i686; do
  echo "---- Windows $arch"
  toolchain=$PWD/cmake/windows/mingw-$arch.cmake
  args=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
  if qt[$arch]=$(scripts/qt-mingw.sh --path $arch); then
    # Qt's own toolchain file finds the static Qt, then loads the kit's.
    args=(-DCMAKE_TOOLCHAIN_FILE="${qt[$arch]}/lib/cmake/Qt6/qt.toolchain.cmake"
      -DQT_CHAINLOAD_TOOLCHAIN_FILE="$toolchain")
  else
    qt[$arch]=""
    without_qt+=("$arch")
  fi
  # A folder configured with another toolchain file would keep it: it starts anew.
  cache_file=$root/$arch/CMakeCache.txt
  if [ -e "$cache_file" ] && ! grep -qxF "CMAKE_TOOLCHAIN_FILE:UNINITIALIZED=${args[0]#*=}" \
    "$cache_file" && ! grep -qxF "CMAKE_TOOLCHAIN_FILE:FILEPATH=${args[0]#*=}" "$cache_file"; then
    rm -rf "${root:?}/$arch"
  fi
  cmake -S . -B "$root/$arch" "${args[@]}" "$@"
done
if [ ${#without_qt[@]} -gt 0 ]; then
  echo "modemburn.exe and scanpanel.exe not built for ${without_qt[*]}: no Qt for MinGW in" \
    "${QT_MINGW_CACHE:-/var/cache/serialkit/qt-mingw} (make windows-qt builds it once)"
fi
# Both with their tests: they run under 64-bit and under 32-bit Wine.
for arch in x86_64 i686; do
  cmake --build "$root/$arch" -j "$jobs"
done

# The maker's DLL exports the names as they stand in ksl7.h (no __stdcall decoration), and the
# programs must import them so.
names=$(sed -n -E 's/^KSL7_API int KSL7_CALL (ksl7[A-Za-z0-9]+)\(.*/\1/p' ksl7/ksl7.h | sort)
# Fails unless the DLL (ARCH) exports exactly those names.
check_exports() {
  local dll=$1 arch=$2 exported
  exported=$("$arch"-w64-mingw32-objdump -p "$dll" | sed -n '/Ordinal\/Name Pointer/,/^$/p' |
    sed -n -E 's/^[[:space:]]*\[[[:space:]]*[0-9]+\] ([^[:space:]]+)$/\1/p' | sort)
  if [ "$exported" != "$names" ]; then
    echo "$dll ($arch) exports:" >&2
    diff <(echo "$names") <(echo "$exported") >&2 || true
    exit 1
  fi
}
for arch in x86_64 i686; do
  objdump=$arch-w64-mingw32-objdump
  for dll in bin/ksl7.dll fixed/ksl7.dll; do check_exports "$root/$arch/$dll" $arch; done
  if $objdump -p "$root/$arch/bin/scanlist.exe" | grep 'ksl7[A-Za-z0-9]*@' >/dev/null; then
    echo "scanlist.exe ($arch) imports decorated names" >&2
    exit 1
  fi
done
echo "ksl7.dll exports the $(echo "$names" | wc -l) operations of ksl7.h by their plain names"

# The windows link Qt and the MinGW runtimes in: beside ksl7.dll they need only what Windows has.
for arch in x86_64 i686; do
  [ -n "${qt[$arch]}" ] || continue
  for p in "${windows[@]}"; do
    imports=$($arch-w64-mingw32-objdump -p "$root/$arch/bin/$p" |
      sed -n -E 's/^[[:space:]]*DLL Name: (.*)$/\1/p' | tr 'A-Z' 'a-z' | sort -u)
    foreign=$(echo "$imports" | grep -i -E '^(qt6|lib|mingw|ksl7_)' || true)
    if [ -n "$foreign" ]; then
      echo "$p ($arch) needs DLLs Windows does not have: $foreign" >&2
      exit 1
    fi
  done
  echo "modemburn.exe and scanpanel.exe ($arch) import system DLLs only, and ksl7.dll"
done

# Every program carries its version (Explorer's Properties, an inventory); the windows also their
# icon and their manifest (per-monitor DPI awareness). Resource types: 16 version, 14 icon group,
# 24 manifest.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$root/x86_64/CMakeCache.txt")
numbers=$(echo "$version.0.0.0" | cut -d. -f1-4)
check_resources() {
  local file=$1 arch=$2 window=$3 types strings_found want
  types=$($arch-w64-mingw32-objdump -p "$file" |
    sed -n -E 's/^[0-9a-f]+   Entry: ID: 0x0*([0-9a-f]+), Value: .*/\1/p' | tr '\n' ' ')
  want="10"
  [ "$window" = yes ] && want="10 e 18"
  for t in $want; do
    [[ " $types" == *" $t "* ]] || {
      echo "$file ($arch) lacks its resource of type 0x$t (it has: $types)" >&2
      exit 1
    }
  done
  # The version texts are UTF-16: each name followed by its value.
  strings_found=$($arch-w64-mingw32-strings -el "$file" | tr '\n' '|')
  for field in FileVersion ProductVersion; do
    [[ "$strings_found" == *"|$field|$numbers|"* ]] || {
      echo "$file ($arch): $field is not $numbers" >&2
      exit 1
    }
  done
  [[ "$strings_found" == *"|OriginalFilename|$(basename "$file")|"* ]] || {
    echo "$file ($arch): OriginalFilename is not $(basename "$file")" >&2
    exit 1
  }
  # grep reads to the end (no -q): an early exit would end strings by SIGPIPE, which pipefail
  # takes for a missing manifest.
  if [ "$window" = yes ] && ! $arch-w64-mingw32-strings "$file" | grep 'PerMonitorV2' >/dev/null; then
    echo "$file ($arch): its manifest does not declare per-monitor DPI awareness" >&2
    exit 1
  fi
}
for arch in x86_64 i686; do
  for p in "${programs[@]}"; do check_resources "$root/$arch/bin/$p" $arch no; done
  if [ -n "${qt[$arch]}" ]; then
    for p in "${windows[@]}"; do check_resources "$root/$arch/bin/$p" $arch yes; done
  fi
done
if [ -n "${qt[x86_64]}${qt[i686]}" ]; then
  echo "every program carries version $numbers; the windows also their icon and manifest"
else
  echo "every program carries version $numbers"
fi

# Writes a README.txt from packaging/windows/README.txt: the programs that NAMES lists described,
# HOLDS (what the zip or the folder holds) and HOW (how to run, install or remove) put in.
write_readme() {
  local out=$1 names=$2 holds=$3 how=$4 qt_note=""
  if [[ " $names " == *" modemburn.exe "* ]]; then
    qt_note=" modemburn.exe and scanpanel.exe contain Qt, linked
statically: Qt\\SOURCE.txt says where its source comes from and how to relink, with Qt's
license texts beside it."
  fi
  python3 - packaging/windows/README.txt "$out" "$names" "$holds" "$how" "$qt_note" <<'PY'
import re, sys
template, out, names, holds, how, qt_note = sys.argv[1:]
keep = set(names.split())
lines, skip = [], False
for line in open(template).read().split("\n"):
    block = re.match(r"^  ([\w-]+\.(?:exe|dll)) ", line)
    if block:
        skip = block.group(1) not in keep
    elif not line.startswith("   "):
        skip = False
    if not skip:
        lines.append(line)
text = "\n".join(lines)
text = text.replace("@HOLDS@", holds).replace("@HOW@", how).replace("@QT_NOTE@", qt_note)
open(out, "w").write(text)
PY
}

# Comma-separated, for the README.
listing() {
  local IFS=,
  echo "$*" | sed 's/,/, /g'
}

stage=$root/package/kit-windows
rm -rf "$root/package" "$root/kit-windows.zip"
for arch in x86_64 i686; do
  mkdir -p "$stage/$arch"
  for p in "${programs[@]}"; do cp "$root/$arch/bin/$p" "$stage/$arch/"; done
  if [ -n "${qt[$arch]}" ]; then
    for p in "${windows[@]}"; do cp "$root/$arch/bin/$p" "$stage/$arch/"; done
  fi
  # Without their debugging sections, which no Windows user reads: a third of the size. The
  # DLL keeps what it exports.
  $arch-w64-mingw32-strip --strip-unneeded "$stage/$arch"/*
  check_exports "$stage/$arch/ksl7.dll" $arch
done
declare -A held
all_names=""
for arch in x86_64 i686; do
  held[$arch]=$(cd "$stage/$arch" && ls modemburn.exe scanpanel.exe 2>/dev/null || true)
  held[$arch]="${programs[*]} ${held[$arch]//$'\n'/ }"
  all_names+=" ${held[$arch]}"
done
qt_line=""
[ -n "${qt[x86_64]}${qt[i686]}" ] && qt_line=$'\n  Qt\\                Qt\'s license texts and where its source comes from'
# shellcheck disable=SC2086 # word lists
write_readme "$stage/README.txt" "$all_names" "This zip holds:

  x86_64\\            for 64-bit Windows: $(listing ${held[x86_64]})
  i686\\              for 32-bit Windows: $(listing ${held[i686]})
  demo-firmware.hex  a sample image
  LICENSE.txt        the kit's license$qt_line" \
  "No installation: copy the folder that fits your Windows and run the programs from a
command prompt. To install the kit instead (the console programs on the system PATH, the
windows in the Start menu, one entry under Apps to remove it), run the installer package
serialkit-@VERSION@-x64.msi (64-bit Windows) or serialkit-@VERSION@-x86.msi (32-bit) that comes
with this zip."
sed -i "s/@VERSION@/$version/g" "$stage/README.txt"
cp LICENSE "$stage/LICENSE.txt"
# Qt is linked into the windows statically: its license texts and where its source and the
# kit's patches to it come from travel with them, so that a user can relink.
qt_any=${qt[x86_64]:-${qt[i686]}}
if [ -n "$qt_any" ]; then
  mkdir -p "$stage/Qt"
  cp "$qt_any"/licenses/*.txt "$stage/Qt/"
  cp "$qt_any/licenses/debian-copyright" "$stage/Qt/COPYRIGHT.txt"
  mkdir -p "$stage/Qt/patches"
  cp cmake/windows/qt-patches/*.patch "$stage/Qt/patches/"
  sed -e "s|@QT_BUILD@|$(sed -n 's/^configure //p' "$qt_any/BUILDINFO")|" \
    -e "s|@QT_DEBIAN@|$(sed -n 's/^qt6-base \([^ ]*\) .*/\1/p' "$qt_any/BUILDINFO")|" \
    packaging/windows/QT-SOURCE.txt >"$stage/Qt/SOURCE.txt"
fi
find "$stage" -maxdepth 2 -name '*.txt' -exec sed -i 's/\r\?$/\r/' {} +
cp samples/firmware/demo-firmware.hex "$stage/"
(cd "$root/package" && cmake -E tar cf ../kit-windows.zip --format=zip kit-windows)
echo "packed $root/kit-windows.zip"

# An installer package per architecture, from the same files as the zip.
rm -f "$root"/serialkit-*.msi
for arch in x86_64 i686; do
  msi_arch=x64
  [ $arch = i686 ] && msi_arch=x86
  files=$root/package/msi-$arch
  mkdir -p "$files"
  cp "$stage/$arch"/* "$stage/LICENSE.txt" "$stage/demo-firmware.hex" "$files/"
  [ -d "$stage/Qt" ] && [ -n "${qt[$arch]}" ] && cp -r "$stage/Qt" "$files/"
  path_note="The folder is on the system PATH: modemburn-cli, scanlist and taskend run by name
from any command prompt opened after the installation."
  [[ " ${held[$arch]} " == *" modemburn.exe "* ]] && path_note+="
The Start menu holds Modem Firmware Update (modemburn.exe) and Barcode Scanner Panel
(scanpanel.exe)."
  # shellcheck disable=SC2086 # a word list
  write_readme "$files/README.txt" "${held[$arch]}" "Installed in this folder: $(listing ${held[$arch]}),
demo-firmware.hex (a sample image) and LICENSE.txt.
$path_note" \
    "To remove the kit: Settings > Apps (or Control Panel > Programs and Features), Serial kit,
Uninstall; on many machines at once: msiexec /x serialkit-@VERSION@-$msi_arch.msi /qn"
  sed -i 's/\r\?$/\r/' "$files"/*.txt
  scripts/windows-msi.sh "$files" $msi_arch "$version" "$root/serialkit-$version-$msi_arch.msi"
  msiinfo tables "$root/serialkit-$version-$msi_arch.msi" >/dev/null
done
echo "made $(cd "$root" && ls serialkit-*.msi | tr '\n' ' ')"
