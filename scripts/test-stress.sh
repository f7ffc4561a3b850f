#!/usr/bin/env bash
# Runs the suite built in BUILD_DIR (default build) ROUNDS times (default 5) while two busy loops
# keep the processors loaded, then lists every test that failed at least once with its count, and
# the failing cases inside it (Qt Test functions, GoogleTest cases) as the test's output named
# them. A test that fails once in a few rounds under load is a fault to find, not to re-run.
# Further arguments go to ctest (e.g. -R scanpanel to stress a subset).
#
#   scripts/test-stress.sh [BUILD_DIR [ROUNDS [ctest arguments...]]]
#
# Each round's log is kept in BUILD_DIR/stress/round-N.log. Exit status 1 when any test failed.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
rounds=${2:-5}
shift $(($# < 2 ? $# : 2))
jobs=${JOBS:-$(nproc)}
case $rounds in
  '' | *[!0-9]* | 0)
    echo "test-stress: the number of rounds must be a whole number above 0, not '$rounds'" >&2
    exit 2
    ;;
esac
if [ ! -f "$build/CTestTestfile.cmake" ]; then
  echo "test-stress: $build holds no configured build (run make build first)" >&2
  exit 2
fi
build=$(cd "$build" && pwd)
out="$build/stress"
rm -rf "$out"
mkdir -p "$out"

# The load beside the suite: two loops that never sleep, ended by their PIDs on any exit.
load_pids=()
stop_load() {
  local pid
  for pid in "${load_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${load_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_load EXIT
trap 'exit 130' INT TERM
for _ in 1 2; do
  bash -c 'while :; do :; done' &
  load_pids+=("$!")
done

# Failed test names, one line per failure per round; the cases inside them likewise.
: >"$out/failed-tests"
: >"$out/failed-cases"
start=$SECONDS
for round in $(seq 1 "$rounds"); do
  round_start=$SECONDS
  log="$out/round-$round.log"
  status=0
  (cd "$build" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs" --timeout 600 "$@") \
    >"$log" 2>&1 || status=$?
  failed="$build/Testing/Temporary/LastTestsFailed.log"
  if [ "$status" -ne 0 ] && [ -s "$failed" ]; then
    cut -d: -f2- "$failed" >>"$out/failed-tests"
    # Qt Test: "FAIL!  : Class::function(row) message"; GoogleTest: "[  FAILED  ] Suite.Case (n ms)".
    { grep -oE '^FAIL!  : [^ ]+' "$log" | sed 's/^FAIL!  : //' || true
      grep -E '^\[  FAILED  \] [^ ]+ \([0-9]+ ms\)$' "$log" | sed -E 's/^\[  FAILED  \] ([^ ]+).*/\1/' || true
    } | sort -u >>"$out/failed-cases"
  elif [ "$status" -ne 0 ]; then
    echo "(ctest itself failed, exit $status: see $log)" >>"$out/failed-tests"
  fi
  summary=$(grep -E 'tests passed, [0-9]+ tests failed out of' "$log" || echo "ctest exit $status")
  echo "test-stress: round $round of $rounds: $summary ($((SECONDS - round_start)) s)"
done

echo
echo "test-stress: $rounds rounds beside two busy loops in $(((SECONDS - start + 30) / 60)) min"
if [ ! -s "$out/failed-tests" ]; then
  echo "test-stress: no test failed"
  exit 0
fi
echo "| test | failed in rounds |"
echo "|---|---|"
sort "$out/failed-tests" | uniq -c | sort -k1,1nr -k2 | awk '{ c = $1; $1 = ""; sub(/^ /, ""); printf "| %s | %d of '"$rounds"' |\n", $0, c }'
if [ -s "$out/failed-cases" ]; then
  echo
  echo "failing cases inside them (times):"
  sort "$out/failed-cases" | uniq -c | sort -k1,1nr -k2 | awk '{ printf "  %s  %d\n", $2, $1 }'
fi
echo "logs: $out"
exit 1
