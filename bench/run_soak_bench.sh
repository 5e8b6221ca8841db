#!/usr/bin/env bash
# Builds the program and the soak benchmark in their own build folder and runs the soak headless:
# the real wardex with demo cameras and short segments, a line of figures every minute. Arguments
# go to soak_bench unchanged, e.g.
#   bench/run_soak_bench.sh                                   # 30 min, 4 cameras, 60 s segments
#   bench/run_soak_bench.sh --minutes 3 --segment 20 --files  # quick look
# Environment: BUILD_DIR (default build-bench beside the sources), JOBS (default 2).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
src="$(dirname "$here")"
build="${BUILD_DIR:-$src/build-bench}"
jobs="${JOBS:-2}"

for tool in cmake ffprobe; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target wardex soak_bench -j "$jobs" >/dev/null

# soak_bench gives the program a HOME, profile, runtime folder and save folder of its own below a
# temporary folder; offscreen Qt, no display.
export QT_QPA_PLATFORM=offscreen
unset DISPLAY WAYLAND_DISPLAY

"$build/soak_bench" --wardex "$build/wardex" "$@"
