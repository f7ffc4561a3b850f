#!/usr/bin/env bash
# Times taskend against procps among 5000 idle processes, in one run, inside a private PID
# namespace:
#   list mode          taskend            vs  pgrep -l ''
#   search, no match   taskend NOMATCH    vs  pkill NOMATCH
# Goal: taskend at least 4 times faster in both; each line says whether it was met. The machine
# is shared, so a missed goal is reported, not failed on; the exit status is for errors only.
# Usage: taskend_bench.sh [BUILD_DIR]   (needs root for the namespace)
set -euo pipefail

processes=${TASKEND_BENCH_PROCESSES:-5000}
runs=${TASKEND_BENCH_RUNS:-5}
goal=4

if [ "${TASKEND_BENCH_IN_NAMESPACE:-}" != 1 ]; then
    build=$(cd "${1:-build}" && pwd)
    taskend="$build/bin/taskend"
    idle="$build/bin/taskend_idle_crowd"
    for program in "$taskend" "$idle"; do
        [ -x "$program" ] || { echo "taskend_bench: $program is not built" >&2; exit 1; }
    done
    if [ "$(id -u)" -ne 0 ]; then
        echo "taskend_bench: skipped, needs root for a private PID namespace" >&2
        exit 0
    fi
    # The idle processes run as a copy with a name of their own.
    work=$(mktemp -d /tmp/taskend-bench-XXXXXX)
    trap 'rm -rf "$work"' EXIT
    cp "$idle" "$work/bench-idle"
    # SIGKILL: unshare holds back SIGTERM, and its child must die with it.
    timeout -s KILL 120 unshare --pid --fork --kill-child --mount-proc \
        env TASKEND_BENCH_IN_NAMESPACE=1 TASKEND_BIN="$taskend" IDLE_BIN="$work/bench-idle" \
        bash "$0"
    exit $?
fi

# From here on only this namespace's processes exist for taskend and pkill.
[ "$$" -eq 1 ] || { echo "taskend_bench: not inside a new PID namespace" >&2; exit 1; }

ready="$(dirname "$IDLE_BIN")/ready"
"$IDLE_BIN" $((processes - 1)) "$ready" &
crowd=$!
while [ ! -e "$ready" ]; do
    kill -0 "$crowd" 2>/dev/null || { echo "taskend_bench: the idle processes did not start" >&2; exit 1; }
    sleep 0.1
done

# Median wall time in seconds of running "$@" $runs times, output discarded.
median() {
    local times=() start end
    for ((r = 0; r < runs; r++)); do
        start=$EPOCHREALTIME
        "$@" > /dev/null 2>&1 || true
        end=$EPOCHREALTIME
        times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')")
    done
    printf '%s\n' "${times[@]}" | sort -g | sed -n "$(((runs + 1) / 2))p"
}

# Sanity: both tools see the same processes (taskend leaves out itself).
listed=$(($("$TASKEND_BIN" | wc -l) - 1))
[ "$listed" -ge "$processes" ] || { echo "taskend_bench: taskend listed $listed" >&2; exit 1; }

row() {
    local label=$1 ours=$2 theirs_name=$3 theirs=$4 ratio verdict
    ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", b / a }')
    if awk -v r="$ratio" -v g="$goal" 'BEGIN { exit !(r >= g) }'; then
        verdict="met"
    else
        verdict="MISSED"
    fi
    printf '%-20s taskend %8.4f s   %-10s %8.4f s   %6.1fx faster (goal >= %dx: %s)\n' \
        "$label" "$ours" "$theirs_name" "$theirs" "$ratio" "$goal" "$verdict"
}

echo "taskend benchmark: $processes idle processes in a private PID namespace, median of $runs runs"
t_list=$(median "$TASKEND_BIN")
p_list=$(median pgrep -l '')
row "list all" "$t_list" "pgrep -l" "$p_list"
t_find=$(median "$TASKEND_BIN" NO-SUCH-PROCESS-NAME)
p_find=$(median pkill NO-SUCH-PROCESS-NAME)
row "search, none match" "$t_find" "pkill" "$p_find"
