#!/usr/bin/env bash
# The host's PNG pictures against ffmpeg's PNG encoder on the same frames, a
# picture each, at 720x480 and 1920x1080: png_bench (the host's PictureWriter
# on frames already in memory, as `scan --dump` writes them, and each stage
# alone on one thread) against ffmpeg writing the frames as PNG files less
# ffmpeg only decoding them. Trials interleaved; medians.
#
#   bench/pictures.sh [--trials N] [--frames N] [--cache DIR] [--before PNG_BENCH_EXE]
#
# With --before, another build's png_bench runs in the same trials, so both
# rows come from one run.
set -euo pipefail

say() { printf 'pictures: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
trials=5 frames=60 cache=$here/build/bench before=
while [ $# -gt 0 ]; do
    case $1 in
    --trials) trials=${2:?--trials needs a number}; shift 2 ;;
    --frames) frames=${2:?--frames needs a number}; shift 2 ;;
    --cache) cache=${2:?--cache needs a folder}; shift 2 ;;
    --before) before=$(realpath "${2:?--before needs a png_bench.exe}"); shift 2 ;;
    -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) say "unknown option $1 (--help lists them)"; exit 2 ;;
    esac
done
[[ $trials =~ ^[1-9][0-9]*$ && $frames =~ ^[1-9][0-9]*$ ]] || { say "--trials and --frames want whole numbers from 1"; exit 2; }
bench=$here/build/windows/bin/png_bench.exe
prefix=$here/build/windows/wineprefix
[ -x "$bench" ] && [ -f "$prefix/.velthane-ready" ] || die "not built, or no Wine prefix (./velthane demo, then cmake --build --preset windows)"

# The clips bench/commands.sh makes: telecined test pictures scrolling.
clips=$cache/clips
mkdir -p "$clips"
make_clip() {  # FILE SIZE FRAMES
    [ -f "$1" ] && return 0
    say "making $(basename "$1")"
    ffmpeg -nostdin -v error -y -f lavfi \
        -i "testsrc2=size=$2:rate=24000/1001,scroll=horizontal=0.01,telecine=first_field=top:pattern=23" \
        -frames:v "$3" -pix_fmt yuv420p -f yuv4mpegpipe "$1.part" || die "ffmpeg could not make $1"
    mv "$1.part" "$1"
}
sd=$clips/telecine-720x480-300.y4m hd=$clips/telecine-1920x1080-150.y4m
make_clip "$sd" 720x480 300
make_clip "$hd" 1920x1080 150
work=$cache/pictures
rm -rf "$work"
mkdir -p "$work/host" "$work/ffmpeg"
trap 'say interrupted; exit 130' INT TERM

export WINEPREFIX=$prefix
. "$here/tools/wine-env.sh"
declare -A times
wall() {  # KEY COMMAND...: the command's wall time joins times[KEY]
    local key=$1 start; shift
    start=$EPOCHREALTIME
    "$@" >/dev/null 2>"$work/err.txt" || { cat "$work/err.txt" >&2; die "failed: $*"; }
    times[$key]+=" $(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.6f", b - a }')"
}
ffmpeg_png() { rm -f "$work"/ffmpeg/*.png; ffmpeg -nostdin -v error -i "$1" -threads "$2" -frames:v "$frames" -f image2 "$work/ffmpeg/%d.png"; }
ffmpeg_null() { ffmpeg -nostdin -v error -i "$1" -threads "$2" -frames:v "$frames" -f null -; }

declare -A exe=([host]=$bench)
builds=host
[ -n "$before" ] && { exe[before]=$before; builds="before host"; }

say "uptime at the start: $(uptime)"
cat "$sd" "$hd" >/dev/null
wine "$bench" "$sd" "Z:$work/host" 1 1 >/dev/null  # Wine up
for ((trial = 1; trial <= trials; trial++)); do
    say "trial $trial of $trials (load $(cut -d' ' -f1 /proc/loadavg))"
    for clip in sd hd; do
        for tree in $builds; do
            wine "${exe[$tree]}" "${!clip}" "Z:$work/host" "$frames" 1 >"$work/host.txt" || die "${exe[$tree]} failed"
            while read -r key value; do times["$tree $key $clip"]+=" $value"; done < <(sed 1d "$work/host.txt" | tr -d "\r")
        done
        for threads in 0 1; do
            wall "ffmpeg png $threads $clip" ffmpeg_png "${!clip}" "$threads"
            wall "ffmpeg null $threads $clip" ffmpeg_null "${!clip}" "$threads"
        done
        times["bytes ffmpeg $clip"]=$(cat "$work"/ffmpeg/*.png | wc -c)
    done
done
say "uptime at the end: $(uptime)"

. "$here/bench/figures.sh"

echo
echo "PNG pictures, ms a picture, medians of $trials interleaved trials of $frames frames,"
echo "$(nproc) processors ($(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')), 1-minute load at the end $(cut -d' ' -f1 /proc/loadavg)"
echo "ffmpeg: writing the PNG files less only decoding; host: png_bench's PictureWriter"
echo
printf '%-18s %10s %10s %8s %12s %12s %8s %8s %8s %8s %8s\n' "" "ffmpeg" "host" "x ffmpeg" "ffmpeg 1 thr" "host 1 thr" "x ffmpeg" \
    "rgb" "encode" "file" "size"
for clip in sd hd; do
  for tree in $builds; do
    case $clip in sd) what=720x480 ;; hd) what=1920x1080 ;; esac
    what+=" $tree"
    ff=$(calc %.4f "($(m "ffmpeg png 0 $clip") - $(m "ffmpeg null 0 $clip")) * 1000 / $frames")
    ff1=$(calc %.4f "($(m "ffmpeg png 1 $clip") - $(m "ffmpeg null 1 $clip")) * 1000 / $frames")
    host=$(m "$tree writer $clip") host1=$(m "$tree 1-thread $clip")
    printf '%-18s %10.2f %10.2f %8.2f %12.2f %12.2f %8.2f %8.2f %8.2f %8.2f %8.2f\n' "$what" "$ff" "$host" \
        "$(calc %.4f "$host / $ff")" "$ff1" "$host1" "$(calc %.4f "$host1 / $ff1")" \
        "$(m "$tree rgb $clip")" "$(m "$tree encode $clip")" "$(m "$tree file $clip")" \
        "$(calc %.4f "$(m "$tree bytes $clip") / (${times["bytes ffmpeg $clip"]} / $frames)")"
  done
done
echo "(size: the host's bytes a picture over ffmpeg's)"
echo
for clip in sd hd; do
    r=$(calc %.2f "$(m "host writer $clip") / (($(m "ffmpeg png 0 $clip") - $(m "ffmpeg null 0 $clip")) * 1000 / $frames)")
    printf '  target %s: at most 1.5x ffmpeg a picture: %sx, %s\n' "$clip" "$r" "$(calc %d "$r <= 1.5" | sed 's/1/met/;s/0/not met/')"
done
