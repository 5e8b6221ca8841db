#!/usr/bin/env bash
# Start/stop cycles of the real program ended by SIGTERM, SIGINT or SIGHUP at varied moments: during
# the start, right at a segment switch (short segments), while recording, and storms of signals
# through the exit. Each cycle checks exit status 0, no sanitizer report on stderr and that every
# AVI left plays through (ffprobe counts its packets without an error).
#
#   scripts/signal_cycles.sh [--wardex PATH] [--cycles N] [--load N] [--segment S] [--keep]
#
#   --wardex   the program to run (default build/wardex beside the sources; build-tsan/wardex for
#              the ThreadSanitizer build, see README.md)
#   --cycles   number of cycles (default 20)
#   --load     busy loops loading the CPU meanwhile (default 0)
#   --segment  segment length in seconds (WARDEX_SEGMENT_SECONDS, default 3)
#   --timeout  seconds a cycle may take to end after its signal (default 120)
#   --keep     keep the work folder (stderr, recordings of failed cycles are kept anyway)
#
# Each cycle has its own HOME, XDG folders, runtime folder and recordings below a temporary folder;
# nothing of the user's is touched. Exit status: 0 when every cycle passed.
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
src="$(dirname "$here")"
wardex="$src/build/wardex"
cycles=20
load=0
segment=3
timeout=120
keep=0
while [ $# -gt 0 ]; do
    case "$1" in
        --wardex) wardex="$2"; shift 2 ;;
        --cycles) cycles="$2"; shift 2 ;;
        --load) load="$2"; shift 2 ;;
        --segment) segment="$2"; shift 2 ;;
        --timeout) timeout="$2"; shift 2 ;;
        --keep) keep=1; shift ;;
        *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
done
for tool in ffprobe "$wardex"; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done

work="$(mktemp -d /tmp/wardex-signals.XXXXXX)"
loaders=()
cleanup() {
    for p in "${loaders[@]}"; do kill "$p" 2>/dev/null; done
    if [ "$keep" = 0 ] && [ "${failed:-0}" = 0 ]; then rm -rf "$work"; fi
}
trap cleanup EXIT
for ((k = 0; k < load; ++k)); do
    ( while :; do :; done ) &
    loaders+=($!)
done

export QT_QPA_PLATFORM=offscreen
unset DISPLAY WAYLAND_DISPLAY
export WARDEX_DEMO_CAMERAS="${WARDEX_DEMO_CAMERAS:-4}"
export WARDEX_SEGMENT_SECONDS="$segment"
# One GStreamer registry for all cycles: building it anew every start would dominate the cycle.
export GST_REGISTRY="$work/gst-registry.bin"
export TSAN_OPTIONS="${TSAN_OPTIONS:-suppressions=$src/scripts/tsan.supp second_deadlock_stack=1 history_size=7}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"

sig_names=(TERM INT HUP)
moments=(start switch recording storm)
failed=0

avi_count() { find "$1" -name '*.avi' 2>/dev/null | wc -l; }

# Waits up to $2 seconds for at least $3 AVI files below $1 with data in them.
wait_files() {
    local dir="$1" secs="$2" want="$3" n=0
    for ((n = 0; n < secs * 50; ++n)); do
        [ "$(find "$dir" -name '*.avi' -size +8k 2>/dev/null | wc -l)" -ge "$want" ] && return 0
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.02
    done
    return 1
}

# Waits until the program catches SIGTERM (/proc/PID/status, SigCgt). Before that the dynamic
# loader is still mapping the libraries and a signal has its default action: nothing of the
# program runs yet that could act on it (up to half a second on a loaded machine).
wait_handlers() {
    local n mask
    for ((n = 0; n < timeout * 100; ++n)); do
        mask=$(awk '/^SigCgt:/ {print $2}' "/proc/$pid/status" 2>/dev/null) || return 1
        [ -n "$mask" ] || return 1
        (( (16#$mask >> 14) & 1 )) && return 0
        sleep 0.01
    done
    return 1
}

for ((i = 1; i <= cycles; ++i)); do
    sig="${sig_names[$(( (i - 1) % 3 ))]}"
    moment="${moments[$(( (i - 1) / 3 % 4 ))]}"
    c="$work/c$i"
    mkdir -p "$c/home/.config/应用程序向导生成的本地应用程序" "$c/run" "$c/rec"
    chmod 700 "$c/run"
    cat > "$c/home/.config/应用程序向导生成的本地应用程序/Wardex.ini" <<EOF
[main]
ssdevdlg=0
savepath=$c/rec/
rinterval=1
[online]
update=http://127.0.0.1:9/url/Wardex.xml
update2=http://127.0.0.1:9/url/Wardex.xml
help=http://127.0.0.1:9/help/wardex.html
EOF
    HOME="$c/home" XDG_CONFIG_HOME="$c/home/.config" XDG_CACHE_HOME="$c/home/.cache" \
        XDG_DATA_HOME="$c/home/.local/share" XDG_VIDEOS_DIR="$c/home/Videos" XDG_RUNTIME_DIR="$c/run" \
        env --default-signal "$wardex" > "$c/stdout" 2> "$c/stderr" &
    pid=$!
    note=""
    case "$moment" in
        start)
            # Anywhere from the program's first instructions to the first frames.
            wait_handlers
            sleep "0.$(printf '%03d' $((RANDOM % 1000)))"
            ;;
        switch)
            # The moment the next segment's files appear: the old ones are being finalised.
            if wait_files "$c/rec" $((timeout / 2)) "$WARDEX_DEMO_CAMERAS"; then
                first=$(avi_count "$c/rec")
                for ((n = 0; n < timeout * 50; ++n)); do
                    [ "$(avi_count "$c/rec")" -gt "$first" ] && break
                    kill -0 "$pid" 2>/dev/null || break
                    sleep 0.02
                done
                sleep "0.0$((RANDOM % 10))"
            else
                note=" (no files before the signal)"
            fi
            ;;
        recording)
            wait_files "$c/rec" $((timeout / 2)) "$WARDEX_DEMO_CAMERAS" || note=" (no files before the signal)"
            sleep "$((RANDOM % 3)).$((RANDOM % 10))"
            ;;
        storm) wait_handlers; sleep "$((RANDOM % 4)).$((RANDOM % 10))" ;;
    esac
    kill -s "$sig" "$pid" 2>/dev/null
    ended=0
    for ((n = 0; n < timeout * 20; ++n)); do
        if ! kill -0 "$pid" 2>/dev/null; then ended=1; break; fi
        if [ "$moment" = storm ]; then kill -s "${sig_names[$((n % 3))]}" "$pid" 2>/dev/null; fi
        sleep 0.05
    done
    if [ "$ended" = 0 ]; then
        kill -9 "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        status="hang"
    else
        wait "$pid"
        status=$?
    fi
    problems=""
    [ "$status" = 0 ] || problems+=" status=$status"
    if grep -q "WARNING: ThreadSanitizer\|ERROR: AddressSanitizer\|runtime error:" "$c/stderr"; then
        problems+=" sanitizer-report"
    fi
    files=0
    while IFS= read -r -d '' f; do
        files=$((files + 1))
        if ! out=$(ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets \
                   -of csv=p=0 "$f" 2>&1) || [ -z "$out" ] || ! [[ "$out" =~ ^[0-9]+$ ]]; then
            problems+=" unplayable:${f#"$c"/rec/}"
        fi
    done < <(find "$c/rec" -name '*.avi' -print0)
    if [ -n "$problems" ]; then
        failed=$((failed + 1))
        echo "cycle $i SIG$sig at $moment$note: FAIL$problems ($files files; kept in $c)"
    else
        echo "cycle $i SIG$sig at $moment$note: ok ($files files)"
        rm -rf "$c"
    fi
done
echo "cycles: $cycles, failed: $failed, load loops: $load, segment: ${segment}s, program: $wardex"
[ "$failed" = 0 ]
