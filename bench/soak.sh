#!/usr/bin/env bash
# A long run of the host, watched: a million small frames through a pipe,
# 10,000 1080p frames through a pipe, and a gui scan of 100,000 frames. For
# each run, sampled every 0.2 s: the host's peak resident memory (VmHWM), its
# open descriptors at their most (the Wine process's, which hold its Windows
# handles' files and pipes), and the temporary disk at its largest (a TMPDIR
# of the run's own, deleted files still held open included). The values of
# the piped runs are checked against a report of the same frames from a file
# (for 1080p, of its first --hd-check frames, a file of all 10,000 being 31 GB).
#
#   bench/soak.sh --host EXE [OPTIONS]     with the Wine environment ./velthane sets
#                                          (the gui's prefix is WINEPREFIX-x11, as ./velthane gui has it):
#   ( . tools/wine-env.sh; WINEPREFIX=build/windows/wineprefix bench/soak.sh --host build/windows/bin/velthane-host.exe )
#
#   --small N    frames of the small (64x48) piped run (default: 1000000)
#   --hd N       frames of the 1080p piped run (default: 10000)
#   --hd-check N 1080p frames checked against a file run (default: 300)
#   --gui N      frames of the gui scan (default: 100000)
#   --cache DIR  where the clips and the runs' files go (default: build/soak)
#
# Flat memory is the figure to look at: the peak should grow by a few bytes a
# frame at most between a short run and a long one (run it with small N too).
set -euo pipefail

say() { printf 'soak: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }

script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
host_exe= small=1000000 hd=10000 hd_check=300 gui=100000 cache=$script_dir/../build/soak
while [ $# -gt 0 ]; do
    case $1 in
    --host) host_exe=${2:?}; shift 2 ;;
    --small) small=${2:?}; shift 2 ;;
    --hd) hd=${2:?}; shift 2 ;;
    --hd-check) hd_check=${2:?}; shift 2 ;;
    --gui) gui=${2:?}; shift 2 ;;
    --cache) cache=${2:?}; shift 2 ;;
    -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) die "unknown option $1 (--help lists them)" ;;
    esac
done
for n in "$small" "$hd" "$hd_check" "$gui"; do [[ $n =~ ^[1-9][0-9]*$ ]] || die "frame counts are whole numbers from 1"; done
[ -f "$host_exe" ] || die "no host at '$host_exe' (--host EXE)"
[ -n "${WINEPREFIX:-}" ] || die "WINEPREFIX is not set"
run=$script_dir/../tools/run-under-wine.sh
with_display=$script_dir/../tools/with-display.sh
mkdir -p "$cache"
work=$(mktemp -d "$cache/run-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tmp"

# Samples the Wine process running velthane-host.exe until it ends: prints
# "peak_kB most_descriptors most_temporary_bytes".
watch() {
    set +e +o pipefail  # a process that ends while it is read is no failure
    local peak=0 fds=0 tmp=0 pid v n bytes held
    while :; do
        # Wine's loader names the process after the program once it runs it.
        pid=
        for p in $(pgrep -f "velthane-host\.exe .*$1"); do
            [[ $(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null) == *velthane-host.exe* ]] &&
                [[ $(head -c 200 "/proc/$p/cmdline" 2>/dev/null | tr '\0' '\n' | head -n 1) == *velthane-host.exe ]] && pid=$p
        done
        if [ -n "$pid" ]; then
            v=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status" 2>/dev/null)
            [ "${v:-0}" -gt "$peak" ] && peak=$v
            n=$(ls "/proc/$pid/fd" 2>/dev/null | wc -l)
            [ "$n" -gt "$fds" ] && fds=$n
        fi
        # What TMPDIR holds, and what the host holds open there after deleting it.
        bytes=$(du -sb "$work/tmp" 2>/dev/null | cut -f1)
        held=0
        [ -n "$pid" ] && held=$(find -L "/proc/$pid/fd" -maxdepth 1 -type f -printf '%l %s\n' 2>/dev/null |
                                awk -v dir="$work/tmp" 'index($0, dir) && / \(deleted\) / { s += $NF } END { print s + 0 }')
        bytes=$((${bytes:-0} + ${held:-0}))
        [ "$bytes" -gt "$tmp" ] && tmp=$bytes
        [ -e "$work/done" ] && break
        sleep 0.2
    done
    echo "$peak $fds $tmp"
}

# watched NAME COMMAND...: runs COMMAND with TMPDIR of its own, prints its figures.
watched() {
    local name=$1 start status=0 figures
    shift
    rm -f "$work/done"
    watch "$work" >"$work/figures" &
    local watcher=$!
    start=$EPOCHREALTIME
    TMPDIR=$work/tmp "$@" >"$work/$name.out" 2>"$work/$name.err" || status=$?
    touch "$work/done"
    wait "$watcher"
    read -r peak fds tmp <"$work/figures"
    [ "$status" -eq 0 ] || { tail -n 5 "$work/$name.err" >&2; die "$name failed (exit $status)"; }
    printf '%-34s %8.1f s  peak RSS %6.1f MB  descriptors %4d  temporary disk %8.1f MB\n' "$name" \
        "$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }')" \
        "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')" "$fds" "$(awk -v b="$tmp" 'BEGIN { print b / 1048576 }')"
}

# The same table from a pipe as from a file: the piped run's first rows.
same_values() {  # PIPED_CSV FILE_CSV
    local rows
    rows=$(wc -l <"$2")
    cmp -s <(head -n "$rows" "$1") "$2" || die "the piped table differs from the file's ($1, $2)"
}

small_clip() { ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=64x48:rate=30" -vf telecine -frames:v "$1" -f yuv4mpegpipe -; }
hd_clip() { ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=1920x1080:rate=30" -vf telecine -frames:v "$1" -f yuv4mpegpipe -; }

say "a million small frames: $small frames of 64x48 through a pipe, then from a file"
small_clip "$small" >"$work/small.y4m"
watched "small, piped ($small frames)" bash -c 'cat "$4" | "$1" "$2" report - --csv "$3"' _ "$run" "$host_exe" \
    "$work/small-piped.csv" "$work/small.y4m"
watched "small, file ($small frames)" "$run" "$host_exe" report "$work/small.y4m" --csv "$work/small-file.csv"
same_values "$work/small-piped.csv" "$work/small-file.csv"
rm -f "$work/small.y4m"

say "1080p: $hd frames through a pipe, the first $hd_check checked against a file"
watched "1080p, piped ($hd frames)" bash -c 'ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1920x1080:rate=30 -vf telecine -frames:v "$1" -f yuv4mpegpipe - | "$2" "$3" report - --csv "$4"' \
    _ "$hd" "$run" "$host_exe" "$work/hd-piped.csv"
hd_clip "$hd_check" >"$work/hd.y4m"
"$run" "$host_exe" report "$work/hd.y4m" --csv "$work/hd-file.csv" >/dev/null 2>&1 || die "the 1080p file run failed"
same_values "$work/hd-piped.csv" "$work/hd-file.csv"
rm -f "$work/hd.y4m"

say "gui: a scan of $gui frames (64x48) on a screen of its own, the threshold above every value"
small_clip "$gui" >"$work/gui.y4m"
# The gui needs Wine's X11 driver: the prefix ./velthane gui uses, made beside WINEPREFIX.
gui_prefix=${WINEPREFIX%/}-x11
WINEPREFIX=$gui_prefix env LC_ALL=ja_JP.UTF-8 "$script_dir/../tools/make-x11-prefix.sh" "$gui_prefix" >/dev/null
watched "gui scan ($gui frames)" env WINEPREFIX="$gui_prefix" "$with_display" env LC_ALL=ja_JP.UTF-8 "${WINELOADER:-wine}" "$host_exe" \
    gui "$work/gui.y4m" --threshold 256 --press down --screenshot "$work/gui.png"
grep -q "frame $((gui - 1))" "$work/gui scan ($gui frames).out" ||
    say "note: the gui's status does not name frame $((gui - 1)); its output: $(head -c 300 "$work/gui scan ($gui frames).out")"
