#!/bin/sh
# Makes a Windows icon (.ico) of an SVG icon: the sizes Explorer, the taskbar and the Start menu
# ask for, the largest kept as PNG as Windows expects it.
#
#   packaging/windows/make-icon.sh ICON.svg OUT.ico
set -eu
svg=$1
ico=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
for size in 16 20 24 32 40 48 64 256; do
  rsvg-convert -w $size -h $size -o "$dir/$size.png" "$svg"
done
icotool -c -o "$ico.tmp" "$dir/16.png" "$dir/20.png" "$dir/24.png" "$dir/32.png" \
  "$dir/40.png" "$dir/48.png" "$dir/64.png" -r "$dir/256.png"
mv "$ico.tmp" "$ico"
