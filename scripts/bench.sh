#!/usr/bin/env bash
# Runs the kit's benchmarks against the build in BUILD_DIR (default build). Benchmarks are
# programs, not tests; each prints its own figures. One line per benchmark below.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

"$build/bin/hex_reader_bench"
bench/taskend/taskend_bench.sh "$build"

# Updates against paced modem emulators: line efficiency (1 MiB at 115200) and 255 ports at once.
"$build/bin/line_rate_bench"
# The image check of the sample image against its update at 115200.
"$build/bin/image_check_bench"
"$build/bin/many_ports_bench"
# What low-latency mode of a USB-serial adapter is worth, through a stand-in adapter.
"$build/bin/adapter_latency_bench"
# Instruction counts of the image reader and the reply matcher (callgrind).
bench/instructions/instruction_counts.sh "$build"
# The wizard at its 40-port limit, end to end on the offscreen platform.
QT_QPA_PLATFORM=offscreen "$build/bin/wizard_ports_bench" 2> >(grep -v -e XDG_RUNTIME_DIR -e propagateSizeHints >&2)
# The Windows wizard under Wine, two ports at 115200 (when make windows built it).
bench/wizard_wine/wizard_wine_bench.sh "$build" "${WIN_BUILD:-build-windows}"
# Station mode: slots fed by the emulator's hot-plug, devices per hour against the line's limit.
bench/station/station_bench.sh "$build"
