#!/usr/bin/env bash
# Builds the program, the RTSP camera server and the network-camera benchmark in one build folder
# and runs the benchmark: the real program beside N ffmpeg copies of the same cameras, headless.
# Arguments go to netcam_bench unchanged, e.g.
#   bench/run_netcam_bench.sh                                  # 16 cameras: hidden, shown, detection, stall, busy loops
#   bench/run_netcam_bench.sh --cams 64 --cases hidden         # 64 cameras hidden
#   bench/run_netcam_bench.sh --cases shown+sub --ffmpeg-format avi --duration 60
# Environment: BUILD_DIR (default build beside the sources), JOBS (default 2).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
src="$(dirname "$here")"
build="${BUILD_DIR:-$src/build}"
jobs="${JOBS:-2}"

for tool in cmake ffmpeg ffprobe; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
cmake --build "$build" --target wardex rtsp_test_server netcam_bench -j "$jobs" >/dev/null

# Each run of the program gets its own HOME, XDG folders and recording folder below the
# benchmark's temporary folder; nothing here touches the user's files.
tmp_home="$(mktemp -d "${TMPDIR:-/tmp}/wardex-netcam-home-XXXXXX")"
trap 'rm -rf "$tmp_home"' EXIT
export HOME="$tmp_home" XDG_CONFIG_HOME="$tmp_home/.config" XDG_CACHE_HOME="$tmp_home/.cache"
export QT_QPA_PLATFORM=offscreen
unset DISPLAY WAYLAND_DISPLAY

WARDEX_TEST_BINARY_DIR="$build" "$build/netcam_bench" "$@"
