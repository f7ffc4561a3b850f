#!/usr/bin/env bash
# Runs a command as on a machine whose kernel refuses 32-bit programs, to try the Windows lane
# there: in a private mount namespace (we are root), every installed 32-bit loader (the system's
# ld-linux.so.2, 32-bit Wine's loader and preloader) is covered by a copy whose ELF header names
# a machine no kernel runs, so starting any of them fails with "Exec format error" as there.
# KIT_RUNS_I386=no tells the kit's probe, whose own program would still run.
#
#   tests/windows/without-i386.sh COMMAND [ARGUMENTS...]
#   e.g. tests/windows/without-i386.sh env CI=true make windows-test
set -euo pipefail
[ $# -gt 0 ] || {
  echo "usage: $0 COMMAND [ARGUMENTS...]" >&2
  exit 2
}
if [ "${KIT_WITHOUT_I386_INSIDE:-}" != yes ]; then
  exec unshare --mount --propagation private env KIT_WITHOUT_I386_INSIDE=yes "$0" "$@"
fi

covers=$(mktemp -d)
# The 32-bit x86 ELF files among the loaders (machine 3 at byte 18 of the header).
for file in /usr/lib/i386-linux-gnu/ld-linux.so.2 /usr/lib/wine/*; do
  [ -f "$file" ] || continue
  python3 - "$file" <<'PY' || continue
import sys
head = open(sys.argv[1], "rb").read(20)
sys.exit(0 if head[:4] == b"\x7fELF" and head[4] == 1 and head[18:20] == b"\x03\x00" else 1)
PY
  cover=$covers/$(basename "$file")
  cp "$file" "$cover"
  printf '\xff\xff' | dd of="$cover" bs=1 seek=18 conv=notrunc status=none
  mount --bind "$cover" "$file"
  echo "without-i386: $file cannot start here"
done
export KIT_RUNS_I386=no
exec "$@"
