#!/usr/bin/env bash
# Instruction counts (callgrind) of the image reader and the reply matcher on fixed work, next to
# the counts recorded in docs/performance.md. Counts, unlike times, do not depend on the load of
# the machine; a change of a few per cent is a real change of the code (or of the compiler).
#   bench/instructions/instruction_counts.sh BUILD_DIR
set -euo pipefail
build=${1:-build}
driver="$build/bin/instruction_driver"
if ! command -v valgrind >/dev/null; then
    echo "Instruction counts: valgrind is not installed (apt-get install valgrind); skipped"
    exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Recorded with GCC 12 and glibc 2.36 (Debian 12), per build type, since -O2 and -O3 differ:
# 1 MiB image in 16-byte records; 1,000,000 bytes of replies.
type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
type=${type:-RelWithDebInfo}  # what the top CMakeLists.txt picks when none is given
case "$type" in
    Release) recorded_hex=34511653 recorded_matcher=57750763 ;;
    RelWithDebInfo) recorded_hex=41910565 recorded_matcher=57750722 ;;
    *) recorded_hex=0 recorded_matcher=0 ;;  # no record: counts only
esac

# Instructions executed inside the functions matching $1 (callees included) for "driver $2...".
count() {
    local function=$1
    shift
    valgrind --tool=callgrind --callgrind-out-file="$work/out" --collect-atstart=no \
        --toggle-collect="$function" "$driver" "$@" >/dev/null 2>&1
    sed -n 's/^totals: *//p' "$work/out"
}

report() {  # what, instructions, units, unit name, recorded
    awk -v what="$1" -v ir="$2" -v n="$3" -v unit="$4" -v rec="$5" 'BEGIN {
        printf "  %-32s %11d Ir  %6.2f Ir/%-9s", what, ir, ir / n, unit
        if (rec > 0) printf "  ratio to recorded %.4f   goal <= 1.01, %s", ir / rec,
            (ir / rec <= 1.01 ? "met" : "NOT MET")
        else printf "  no recorded count for this build type"
        printf "\n" }'
}

echo "Instruction counts (callgrind), ${type:-default} build"
"$driver" make-hex "$work/image.hex" 1024 >/dev/null
hex_bytes=$(stat -c %s "$work/image.hex")
report "image reader, 1 MiB image" "$(count 'upd_NextBlock*' hex "$work/image.hex")" \
    "$hex_bytes" "file byte" "$recorded_hex"
report "reply matcher, 1,000,000 bytes" "$(count 'rm_Feed*' matcher 1000000)" 1000000 \
    "byte" "$recorded_matcher"
