#!/usr/bin/env bash
# Cross-builds the kit and its tests for Windows with MinGW-w64, 64-bit and 32-bit, each in its
# own folder under BUILD_ROOT, checks that ksl7.dll exports the plain operation names (the kit's
# own and the one from another hand the tests drop in), and packs BUILD_ROOT/kit-windows.zip.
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
  if $objdump -p "$root/$arch/bin/scanlist.exe" | grep -q 'ksl7[A-Za-z0-9]*@'; then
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
cp packaging/windows/README.txt "$stage/README.txt"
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
