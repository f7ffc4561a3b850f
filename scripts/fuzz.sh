#!/usr/bin/env bash
# Runs every fuzzer built in BUILD_DIR (default build-fuzz) that has a committed seed corpus in
# fuzz/<part>/corpus/<fuzzer name>/, each for FUZZ_SECONDS (default 30). Inputs the fuzzer finds
# go to a scratch folder, so the committed corpus stays small; a crash leaves its input in
# BUILD_DIR/fuzz-artifacts/ and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-fuzz}
seconds=${FUZZ_SECONDS:-30}
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

status=0
ran=0
for corpus in fuzz/*/corpus/*/; do
  [ -d "$corpus" ] || continue
  name=$(basename "$corpus")
  fuzzer="$build/bin/$name"
  if [ ! -x "$fuzzer" ]; then
    echo "fuzz: $name has a corpus but no program at $fuzzer" >&2
    status=1
    continue
  fi
  echo "fuzz: $name for ${seconds}s"
  mkdir -p "$scratch/$name"
  if ! "$fuzzer" "$scratch/$name" "$corpus" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/$name-" \
      >"$scratch/$name.log" 2>&1; then
    tail -n 60 "$scratch/$name.log" >&2
    echo "fuzz: $name FAILED (input in $artifacts)" >&2
    status=1
  else
    grep -E '^stat::(number_of_executed_units|new_units_added):' "$scratch/$name.log" | sed "s/^/fuzz: $name /" || true
  fi
  ran=$((ran + 1))
done
echo "fuzz: $ran fuzzers run"
exit $status
