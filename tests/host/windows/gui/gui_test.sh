#!/usr/bin/env bash
# `velthane-host gui` on a real X display (Xvfb, Wine's X11 driver): the
# program takes a screenshot of its windows once they have painted, and
# screenshot_check compares it with the frame's own pixels, the plug-in's
# title and the report of where the program put each part. Once as it starts,
# at frame 0, and once after pressing Down, which scans to frame 2, the sample
# clip's first combed frame. Then an 8K clip made by ffmpeg, scanned to its end.
# Usage: gui_test.sh HOST_EXE CHECK_EXE PREFIX WORK_DIR
set -u
tools=$(cd "$(dirname "$0")/../../../../tools" && pwd)
if [ "${1:-}" != --on-display ]; then
    host=$1 check=$2 prefix=$3 work=$4
    export WINEPREFIX=$prefix LC_ALL=ja_JP.UTF-8
    . "$tools/wine-env.sh"
    "$tools/make-x11-prefix.sh" "$prefix" || exit 1
    exec "$tools/with-display.sh" "$0" --on-display "$host" "$check" "$work"
fi
host=$2 check=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
failures=0

# scenario NAME FRAME [GUI OPTION...]: the screenshot after the options should show FRAME.
scenario() {
    local name=$1 frame=$2
    shift 2
    echo "== gui $* (expecting frame $frame)"
    local rc=0
    timeout 120 "${WINELOADER:-wine}" "$host" gui "$@" --screenshot "$work/$name.png" >"$work/$name.txt" 2>"$work/$name.err" || rc=$?
    cat "$work/$name.txt" "$work/$name.err"
    if [ "$rc" -ne 0 ]; then
        echo "FAIL: velthane-host gui $* exited with $rc"
        failures=$((failures + 1))
        return
    fi
    "${WINELOADER:-wine}" "$check" "$work/$name.txt" "$work/$name.png" "$frame" || failures=$((failures + 1))
}

scenario start 0
scenario down 2 --press down

# An 8K clip (7680x4320, 4:2:0) shows and scans as well: its three
# progressive frames measure 0, so Down scans to the last one.
echo "== gui of a 7680x4320 clip --press down (expecting frame 2)"
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=7680x4320:rate=30 -frames:v 3 -pix_fmt yuv420p \
    -f yuv4mpegpipe -y "$work/8k.y4m" || failures=$((failures + 1))
rc=0
timeout 300 "${WINELOADER:-wine}" "$host" gui "$work/8k.y4m" --press down --screenshot "$work/8k.png" >"$work/8k.txt" 2>"$work/8k.err" || rc=$?
cat "$work/8k.txt" "$work/8k.err"
if [ "$rc" -ne 0 ] || ! grep -q '^frame: 2$' "$work/8k.txt" || ! grep -q '^title: Quillmere 縞:[0-9]' "$work/8k.txt"; then
    echo "FAIL: velthane-host gui of the 8K clip exited with $rc or did not stop at frame 2"
    failures=$((failures + 1))
fi
rm -f "$work/8k.y4m"
exit $((failures > 0))
