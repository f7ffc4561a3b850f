#!/usr/bin/env bash
# Cross-builds the console kit and its tests for Windows with MinGW-w64, 64-bit and 32-bit, each
# in its own folder under BUILD_ROOT, checks that ksl7.dll exports the plain operation names (the
# kit's own and the one from another hand the tests drop in), and packs
# BUILD_ROOT/kit-windows.zip.
#
#   scripts/windows-build.sh BUILD_ROOT [JOBS] [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
root=${1:-build-windows}
jobs=${2:-$(nproc)}
shift $(($# < 2 ? $# : 2))

programs=(modemburn-cli.exe scanlist.exe taskend.exe ksl7.dll)

for arch in x86_64 i686; do
  echo "---- Windows $arch"
  cmake -S . -B "$root/$arch" -DCMAKE_TOOLCHAIN_FILE=cmake/windows/mingw-$arch.cmake "$@"
done
# Both with their tests: they run under 64-bit and under 32-bit Wine.
for arch in x86_64 i686; do
  cmake --build "$root/$arch" -j "$jobs"
done

# The maker's DLL exports the names as they stand in ksl7.h (no __stdcall decoration), and the
# programs must import them so.
names=$(sed -n -E 's/^KSL7_API int KSL7_CALL (ksl7[A-Za-z0-9]+)\(.*/\1/p' ksl7/ksl7.h | sort)
for arch in x86_64 i686; do
  objdump=$arch-w64-mingw32-objdump
  for dll in bin/ksl7.dll fixed/ksl7.dll; do
    exported=$($objdump -p "$root/$arch/$dll" | sed -n '/Ordinal\/Name Pointer/,/^$/p' |
      sed -n -E 's/^[[:space:]]*\[[[:space:]]*[0-9]+\] ([^[:space:]]+)$/\1/p' | sort)
    if [ "$exported" != "$names" ]; then
      echo "$dll ($arch) exports:" >&2
      diff <(echo "$names") <(echo "$exported") >&2 || true
      exit 1
    fi
  done
  if $objdump -p "$root/$arch/bin/scanlist.exe" | grep -q 'ksl7[A-Za-z0-9]*@'; then
    echo "scanlist.exe ($arch) imports decorated names" >&2
    exit 1
  fi
done
echo "ksl7.dll exports the $(echo "$names" | wc -l) operations of ksl7.h by their plain names"

stage=$root/package/kit-windows
rm -rf "$root/package" "$root/kit-windows.zip"
for arch in x86_64 i686; do
  mkdir -p "$stage/$arch"
  for p in "${programs[@]}"; do cp "$root/$arch/bin/$p" "$stage/$arch/"; done
done
cp packaging/windows/README.txt "$stage/README.txt"
sed -i 's/$/\r/' "$stage/README.txt"
cp samples/firmware/demo-firmware.hex "$stage/"
(cd "$root/package" && cmake -E tar cf ../kit-windows.zip --format=zip kit-windows)
echo "packed $root/kit-windows.zip"
