#!/usr/bin/env bash
# taskend.exe under Wine, run as PID 1 of a private PID namespace (unshare --pid --fork
# --mount-proc) so that nothing outside can be terminated: lists Wine's processes, then
# terminates a target of ours by name and leaves another one alone.
#
#   taskend_wine.sh WINDOWS_BIN_DIR WORK_DIR
set -euo pipefail
bin=$1
work=$2
mkdir -p "$work"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
trap 'wineserver -k 2>/dev/null || true' EXIT

# Copies of the target under names of our own; each makes its marker file once it runs.
start_target() {
  cp "$bin/taskend_target.exe" "$work/$1.exe"
  wine "$work/$1.exe" "Z:$work/$1.ready" &
  for _ in $(seq 300); do
    [ -e "$work/$1.ready" ] && return 0
    sleep 0.1
  done
  fail "$1 did not start"
}
# The walk passes over the first process of the snapshot. Wine numbers processes from the
# first one its fresh server sees, so a sentinel started first takes that place.
start_target sentinel
start_target kitvictim
victim=$!
start_target bystander
bystander=$!

wine "$bin/taskend.exe" | tr -d '\r' >"$work/list.out"
cat "$work/list.out"
[ "$(head -n 1 "$work/list.out")" = "Executable" ] || fail "the list does not start with Executable"
for name in kitvictim.exe bystander.exe; do
  grep -qix "$name" "$work/list.out" || fail "$name is not listed"
done
# Its own process is gone once the list is read: it is left out.
grep -qix taskend.exe "$work/list.out" && fail "taskend.exe lists itself"
grep -qix -E 'services.exe|winedevice.exe|plugplay.exe|svchost.exe|rpcss.exe' "$work/list.out" ||
  fail "none of Wine's service processes is listed"

wine "$bin/taskend.exe" victim | tr -d '\r' >"$work/kill.out"
echo "$(cat "$work/kill.out")"
grep -qx 'KITVICTIM.EXE Killed.' "$work/kill.out" || fail "no 'KITVICTIM.EXE Killed.'"
for _ in $(seq 100); do
  kill -0 "$victim" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$victim" 2>/dev/null && fail "the victim still runs"
kill -0 "$bystander" 2>/dev/null || fail "the bystander was terminated too"
echo "kitvictim.exe terminated, bystander.exe still running"
