#!/usr/bin/env bash
# The kit's main job on built-in defaults; grows with the kit.
set -euo pipefail
build=${1:-build}
echo "Built programs are in $build/bin."
ls "$build/bin"
