#!/usr/bin/env bash
# Builds the Debian package from a build folder, unpacks it into a temporary root, checks its
# layout and dependencies, and runs the unpacked wardex offscreen with one demo camera until it
# has recorded a file that ffprobe reads; lintian checks the package. Also checks `cmake --install`
# into a prefix.
# Usage: test_deb.sh <build folder>
set -euo pipefail
BUILD=$(cd "${1:?build folder}" && pwd)
SRC=$(cd "$(dirname "$0")/.." && pwd)
TMP=$(mktemp -d /tmp/wardex-deb.XXXXXX)
PID=""
cleanup() {
  if [ -n "$PID" ] && kill -0 "$PID" 2>/dev/null; then kill -KILL "$PID" 2>/dev/null || true; fi
  rm -rf "$TMP"
}
trap cleanup EXIT
RUNLOG=""
fail() { echo "FAIL: $*" >&2; [ -n "$RUNLOG" ] && [ -f "$RUNLOG" ] && tail -n 30 "$RUNLOG" >&2; exit 1; }

# Runs <wardex> offscreen with one demo camera, a fresh home <home> and LANG=<lang> until it has
# recorded a file into the user's videos folder that ffprobe reads, then ends it with SIGTERM.
# Its output goes to <home>.log.
record_once() {  # <wardex> <home> <lang>
  local bin=$1 H=$2 lang=$3
  mkdir -p "$H/.config" "$H/.cache" "$H/.local/share" "$H/run"
  chmod 700 "$H/run"
  RUNLOG="$H.log"
  env -i PATH=/usr/bin:/bin HOME="$H" XDG_CONFIG_HOME="$H/.config" XDG_CACHE_HOME="$H/.cache" \
      XDG_DATA_HOME="$H/.local/share" XDG_RUNTIME_DIR="$H/run" QT_QPA_PLATFORM=offscreen \
      WARDEX_DEMO_CAMERAS=1 LANG="$lang" \
      "$bin" task >"$RUNLOG" 2>&1 &
  PID=$!
  # The default record folder keeps its name whatever the language.
  local rec="$H/Videos/监控录像" avi=""
  for _ in $(seq 1 240); do
    avi=$(find "$rec" -name '*.avi' -size +20k 2>/dev/null | head -n 1 || true)
    [ -n "$avi" ] && break
    kill -0 "$PID" 2>/dev/null || fail "wardex ended early"
    sleep 0.5
  done
  [ -n "$avi" ] || fail "no recording under $rec"
  sleep 3
  kill -TERM "$PID"
  local status=0
  wait "$PID" || status=$?
  PID=""
  [ "$status" -eq 0 ] || fail "wardex ended with status $status after SIGTERM"
  local frames
  frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$avi")
  [ "${frames:-0}" -gt 0 ] 2>/dev/null || fail "ffprobe reads no frames from $avi"
  echo "recorded $avi: $frames frames"
}

# Installing into any prefix lays the program out the Linux way.
cmake --install "$BUILD" --prefix "$TMP/stage" >/dev/null
check_layout() {  # <prefix>
  local p=$1
  [ -x "$p/bin/wardex" ] || fail "$p/bin/wardex missing"
  for f in share/wardex/help.html share/wardex/help_en.html share/wardex/TakePhoto.wav share/applications/wardex.desktop \
           share/metainfo/io.github.wardex.Wardex.metainfo.xml share/icons/hicolor/scalable/apps/wardex.svg; do
    [ -s "$p/$f" ] || fail "$p/$f missing"
  done
  for s in 16 22 24 32 48 64 128 256; do
    local png="$p/share/icons/hicolor/${s}x${s}/apps/wardex.png"
    [ -s "$png" ] || fail "$png missing"
    file "$png" | grep -q "PNG image data, $s x $s" || fail "$png is not $s x $s: $(file "$png")"
  done
  [ ! -e "$p/bin/help.html" ] || fail "resources beside the installed executable"
  desktop-file-validate "$p/share/applications/wardex.desktop" || fail "desktop entry"
  appstreamcli validate --no-net "$p/share/metainfo/io.github.wardex.Wardex.metainfo.xml" >/dev/null || fail "metainfo"
}
check_layout "$TMP/stage"
# A program in the installed bin/ finds the help page and the sound in share/wardex/.
cp "$BUILD/resource_probe" "$TMP/stage/bin/"
"$TMP/stage/bin/resource_probe" > "$TMP/probe.txt" || { cat "$TMP/probe.txt"; fail "stage resources"; }
grep -qx "help $TMP/stage/share/wardex/help.html" "$TMP/probe.txt" || { cat "$TMP/probe.txt"; fail "stage help page"; }
grep -qx "sound $TMP/stage/share/wardex/TakePhoto.wav" "$TMP/probe.txt" || { cat "$TMP/probe.txt"; fail "stage sound"; }
rm "$TMP/stage/bin/resource_probe"
# The installed program runs and records in English, its built-in translation.
record_once "$TMP/stage/bin/wardex" "$TMP/stage-home" en_US.UTF-8
grep -q "Recording\.\.\.$" "$RUNLOG" || fail "no English status line"
if grep -q "正在监控录像中" "$RUNLOG"; then fail "Chinese status line in the English run"; fi

# The package.
(cd "$BUILD" && cpack -G DEB -B "$TMP/pkg" >"$TMP/cpack.log" 2>&1) || { cat "$TMP/cpack.log"; fail "cpack"; }
DEB=$(ls "$TMP"/pkg/wardex_*.deb)
[ -f "$DEB" ] || fail "no .deb built"
DEPENDS=$(dpkg-deb -f "$DEB" Depends)
echo "Depends: $DEPENDS"
for d in libqt6widgets6 libqt6network6 libopencv-videoio libopencv-objdetect libsqlite3 libavformat libasound2 libcurl gstreamer1.0-plugins-base gstreamer1.0-plugins-good opencv-data; do
  grep -q "$d" <<<"$DEPENDS" || fail "Depends lacks $d"
done
[ "$(dpkg-deb -f "$DEB" Architecture)" = "$(dpkg --print-architecture)" ] || fail "architecture"
grep -Eq 'fonts-wqy-microhei|fonts-noto-cjk' <<<"$DEPENDS" || fail "Depends lacks a CJK font"
# It is a Debian package: lintian finds no error, and none of the faults it once had (its
# warnings are shown).
lintian --tag-display-limit 0 "$DEB" >"$TMP/lintian.txt" 2>&1 || true
cat "$TMP/lintian.txt"
if grep -E '^E: ' "$TMP/lintian.txt"; then fail "lintian errors"; fi
for tag in extended-description-is-empty no-changelog no-copyright-file no-manual-page; do
  if grep -q " $tag" "$TMP/lintian.txt"; then fail "lintian: $tag"; fi
done
# The listing is taken whole first: grep -q ends at its first match, and with pipefail the writer
# it leaves behind (killed by SIGPIPE) would count as a failure.
CONTENTS=$(dpkg-deb -c "$DEB")
grep -q './usr/share/man/man1/wardex.1.gz' <<<"$CONTENTS" || fail "no manual page in the package"
ROOT="$TMP/root"
dpkg-deb -x "$DEB" "$ROOT"
check_layout "$ROOT/usr"
if grep -E '_test$|rtsp_test_server|_bench$|resource_probe|\.a$' <<<"$CONTENTS"; then fail "test or build files packed"; fi
cp "$BUILD/resource_probe" "$ROOT/usr/bin/"
"$ROOT/usr/bin/resource_probe" > "$TMP/probe.txt" || { cat "$TMP/probe.txt"; fail "package resources"; }
grep -qx "help $ROOT/usr/share/wardex/help.html" "$TMP/probe.txt" || { cat "$TMP/probe.txt"; fail "package help page"; }
rm "$ROOT/usr/bin/resource_probe"

# The unpacked program records one demo camera into the user's videos folder.
record_once "$ROOT/usr/bin/wardex" "$TMP/home" C.UTF-8
[ ! -e "$ROOT/usr/bin/监控录像" ] || fail "a recording folder was made beside the installed executable"
echo "PASS"
