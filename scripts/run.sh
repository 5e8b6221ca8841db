#!/usr/bin/env bash
# Builds the program alone (not the tests) and runs it. Without a camera it uses demo cameras; without a display it runs offscreen
# (stop it with Ctrl+C: every recording is closed properly). Extra arguments go to wardex.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh program
if ! ls /dev/video* >/dev/null 2>&1; then
  export WARDEX_DEMO_CAMERAS="${WARDEX_DEMO_CAMERAS:-4}"
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
  echo "No display: running offscreen. The status lines below show where recordings go (视频保存文件夹) and whether recording runs (录像中 / 未录像); Ctrl+C stops."
fi
if [ $# -eq 0 ]; then set -- task; fi
exec ./build/wardex "$@"
