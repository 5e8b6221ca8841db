#!/usr/bin/env bash
# Takes the shipped screenshots, res/screenshots/main-zh.png and main-en.png: the real program
# under Xvfb (a window manager is used when one is installed: openbox), four demo cameras
# recording, each language in a private HOME with no update check. Needs a built program
# (default build/wardex) and xvfb, x11-utils and imagemagick (scripts/deps.sh tests).
# Usage: screenshots.sh [path to wardex]
set -euo pipefail
SRC=$(cd "$(dirname "$0")/.." && pwd)
WARDEX=$(realpath "${1:-$SRC/build/wardex}")
OUT="$SRC/res/screenshots"
[ -x "$WARDEX" ] || { echo "no program at $WARDEX (build it first)" >&2; exit 1; }

shoot() {  # language tag, locale, file, the title's word for recording
  local tag=$1 locale=$2 file=$3 recording=$4
  local tmp; tmp=$(mktemp -d /tmp/wardex-shots.XXXXXX)
  local display=:$((90 + RANDOM % 100))
  mkdir -p "$tmp/run" "$tmp/rec" "$tmp/.config/应用程序向导生成的本地应用程序"
  chmod 700 "$tmp/run"
  cat > "$tmp/.config/应用程序向导生成的本地应用程序/Wardex.ini" <<INI
[main]
ssdevdlg=0
savepath=$tmp/rec/
[auto]
checkupdate=0
[window]
left=40
top=40
right=880
bottom=766
INI
  Xvfb "$display" -screen 0 1024x800x24 -nolisten tcp >/dev/null 2>&1 &
  local xvfb=$!
  local wm=""
  sleep 1
  if command -v openbox >/dev/null; then
    DISPLAY=$display openbox >/dev/null 2>&1 &
    wm=$!
  fi
  env -i PATH="$PATH" HOME="$tmp" XDG_CONFIG_HOME="$tmp/.config" XDG_RUNTIME_DIR="$tmp/run" \
      DISPLAY="$display" LANG="$locale" WARDEX_DEMO_CAMERAS=4 "$WARDEX" task >"$tmp/stderr" 2>&1 &
  local pid=$!
  # Until the title says that recording runs, then a few seconds for the pictures.
  local id=""
  for _ in $(seq 1 120); do
    id=$(DISPLAY=$display xwininfo -root -tree 2>/dev/null | grep -F "Wardex - $recording" | awk '{print $1}' | head -n1 || true)
    [ -n "$id" ] && break
    sleep 1
  done
  if [ -z "$id" ]; then
    echo "$tag: the window never said it records; see $tmp/stderr" >&2
    kill "$pid" "$xvfb" ${wm:+"$wm"} 2>/dev/null || true
    return 1
  fi
  sleep 4
  DISPLAY=$display import -window "$id" -frame "$OUT/$file" 2>/dev/null || DISPLAY=$display import -window "$id" "$OUT/$file"
  kill -TERM "$pid"; wait "$pid" || true
  kill "$xvfb" ${wm:+"$wm"} 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$tmp"
  echo "$OUT/$file"
}

shoot zh zh_CN.UTF-8 main-zh.png "录像中"
shoot en en_US.UTF-8 main-en.png "Recording"
