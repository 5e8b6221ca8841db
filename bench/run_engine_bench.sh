#!/usr/bin/env bash
# Builds the engine benchmark in its own build folder and runs it headless: the monitoring engine
# with demo cameras beside ffmpeg encoding the same frames, printed as a table. Arguments go to
# engine_bench unchanged, e.g.
#   bench/run_engine_bench.sh                                   # full set: 1,16,36 cameras x fps 8,25, 15 s, hidden, overload
#   bench/run_engine_bench.sh --cameras 1,4 --fps 8 --duration 5  # quick run
#   bench/run_engine_bench.sh --breakdown --files               # plus the CPU breakdown and every file
# Environment: BUILD_DIR (default build-bench beside the sources), JOBS (default 2).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
src="$(dirname "$here")"
build="${BUILD_DIR:-$src/build-bench}"
jobs="${JOBS:-2}"

for tool in cmake ffmpeg ffprobe; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target engine_bench -j "$jobs" >/dev/null

# Headless and away from the user's files: offscreen Qt, a temporary HOME (each measured run also
# gets its own HOME and save folder below the benchmark's temporary folder).
tmp_home="$(mktemp -d "${TMPDIR:-/tmp}/wardex-bench-home-XXXXXX")"
trap 'rm -rf "$tmp_home"' EXIT
export QT_QPA_PLATFORM=offscreen
export HOME="$tmp_home"
export XDG_CONFIG_HOME="$tmp_home/.config" XDG_CACHE_HOME="$tmp_home/.cache" XDG_DATA_HOME="$tmp_home/.local/share"
unset DISPLAY WAYLAND_DISPLAY

"$build/engine_bench" "$@"
