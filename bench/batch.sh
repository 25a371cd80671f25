#!/usr/bin/env bash
# A shelf of videos: twenty 10-second clips (720x480, 29.97 frames a second,
# H.264 in mp4, telecined) in one ./velthane report run, against ffmpeg -vf
# idet run twenty times, one file after another; and, for scale, the same run
# one session at a time (--jobs 1), as many ./velthane runs at once as the
# batch has sessions, each a share of the clips, and ./velthane report run
# twenty times.
# Whole wall times, interleaved trials, medians.
#
#   bench/batch.sh [--trials N] [--clips N] [--cache DIR]
set -euo pipefail

say() { printf 'batch: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
trials=3 count=20 cache=$here/build/bench
while [ $# -gt 0 ]; do
    case $1 in
    --trials) trials=${2:?--trials needs a number}; shift 2 ;;
    --clips) count=${2:?--clips needs a number}; shift 2 ;;
    --cache) cache=${2:?--cache needs a folder}; shift 2 ;;
    -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) say "unknown option $1 (--help lists them)"; exit 2 ;;
    esac
done
[[ $trials =~ ^[1-9][0-9]*$ ]] || die "--trials wants a whole number from 1"
[[ $count =~ ^[1-9][0-9]*$ ]] || die "--clips wants a whole number from 1"
[ -x "$here/build/windows/bin/velthane-host.exe" ] && [ -f "$here/build/windows/wineprefix/.velthane-ready" ] ||
    die "$here: not built, or no Wine prefix (./velthane demo makes both)"

# Each clip its own motion, so that no two are the same file.
clips=$cache/shelf
mkdir -p "$clips"
files=()
for ((i = 1; i <= count; i++)); do
    file=$clips/clip-$i.mp4
    files+=("$file")
    [ -f "$file" ] && continue
    speed=$(awk -v i="$i" 'BEGIN { printf "%.4f", 0.002 * i }')
    ffmpeg -nostdin -v error -y -f lavfi \
        -i "testsrc2=size=720x480:rate=30000/1001,scroll=horizontal=$speed,telecine=first_field=top:pattern=23" \
        -frames:v 300 -c:v libx264 -preset fast -pix_fmt yuv420p "$file.part.mp4" || die "ffmpeg could not make $file"
    mv "$file.part.mp4" "$file"
done
work=$cache/batch
rm -rf "$work" && mkdir -p "$work"
trap 'say interrupted; exit 130' INT TERM

declare -A times
. "$here/bench/figures.sh"
velthane() { "$here/velthane" "$@"; }
idet_each() { local f; for f in "${files[@]}"; do ffmpeg -nostdin -v error -i "$f" -vf idet -f null -; done; }
# The sessions a batch runs at once by default: half the processors, at most 8.
parallel=$(( $(nproc) / 2 )); [ "$parallel" -gt 8 ] && parallel=8; [ "$parallel" -ge 1 ] || parallel=1
share=$(( (count + parallel - 1) / parallel ))
hosts() { printf '%s\0' "${files[@]}" | xargs -0 -P "$parallel" -n "$share" "$here/velthane" report --jobs 1; }
report_each() { local f; for f in "${files[@]}"; do velthane report "$f" --csv /dev/null; done; }

say "uptime at the start: $(uptime)"
cat "${files[@]}" >/dev/null  # into the page cache
velthane --version >/dev/null  # built, Wine up
for ((trial = 1; trial <= trials; trial++)); do
    say "trial $trial of $trials (load $(cut -d' ' -f1 /proc/loadavg))"
    time_run idet idet_each
    time_run batch velthane report "${files[@]}"
    time_run "batch jobs 1" velthane report "${files[@]}" --jobs 1
    time_run hosts hosts
    time_run each report_each
done
say "uptime at the end: $(uptime)"


echo
echo "$count clips of 300 frames 720x480 (H.264), whole wall time, medians of $trials interleaved trials,"
echo "$(nproc) processors ($(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')), 1-minute load at the end $(cut -d' ' -f1 /proc/loadavg)"
echo
printf '%-58s %10s %8s   %s\n' "" "seconds" "x idet" "each trial"
row() {
    printf '%-58s %10.3f %8.2f  ' "$1" "$(m "$2")" "$(calc %.4f "$(m "$2") / $(m idet)")"
    printf ' %.2f' ${times[$2]}
    echo
}
row "ffmpeg -vf idet, run $count times" idet
row "./velthane report, $count clips in one run ($parallel at once)" batch
row "./velthane report, $count clips in one run, --jobs 1" "batch jobs 1"
row "./velthane report, $parallel hosts at once, $share clips each, --jobs 1" hosts
row "./velthane report, run $count times" each
echo
r=$(calc %.2f "$(m batch) / $(m idet)")
printf 'target: %d clips in one run at most 1.5x idet run %d times: %sx, %s\n' "$count" "$count" "$r" \
    "$([ "$(calc %d "$r <= 1.5")" = 1 ] && echo met || echo 'not met')"
