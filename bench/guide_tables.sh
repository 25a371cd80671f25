#!/usr/bin/env bash
# The editor guide's tables (docs/editor-guide.md), measured: makes ffmpeg clips of known kind at
# several frame sizes, pan speeds and contrasts, runs `velthane-host report`
# on each (through ./velthane, which builds what is missing) and prints
# Markdown tables of what the plug-in's values were and what report suggests.
#   bench/guide_tables.sh [WORK_DIR]     (default: build/guide-tables)
# Every clip is a still picture of ffmpeg's testsrc2 panning sideways at a
# whole number of pixels a picture (nothing else moves), 40 pictures:
# progressive as they are (at 30000/1001), in 3:2 pulldown by telecine (from
# 24000/1001; ffmpeg puts the frames that pair unevenly at n mod 5 = 2, 3, 4),
# and interlaced by tinterlace (from 60000/1001, every frame uneven).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=${1:-$root/build/guide-tables}
mkdir -p "$work"
for tool in ffmpeg jq; do
    command -v "$tool" >/dev/null || { echo "guide_tables.sh: $tool is missing; ./velthane installs it" >&2; exit 1; }
done

# clip NAME SIZE PIXELS_A_PICTURE KIND CONTRAST
clip() {
    local name=$1 size=$2 speed=$3 kind=$4 contrast=$5 width=${2%x*} rate filters
    case $kind in
    progressive) rate=30000/1001 filters="" ;;
    pulldown) rate=24000/1001 filters=",telecine=first_field=top:pattern=23" ;;
    interlaced) rate=60000/1001 filters=",tinterlace=mode=interleave_top" ;;
    esac
    local pictures=40
    [ "$kind" = interlaced ] && pictures=80
    # A little over the whole number, so that rounding never skips a pixel.
    local fraction
    fraction=$(awk -v p="$speed" -v w="$width" 'BEGIN { printf "%.8f", (p + 0.0001) / w }')
    [ -s "$work/$name.y4m" ] && return
    ffmpeg -nostdin -v error -f lavfi \
        -i "testsrc2=size=$size:rate=$rate,trim=end_frame=1,loop=loop=-1:size=1,eq=contrast=$contrast,scroll=horizontal=$fraction,trim=end_frame=$pictures,setpts=N/FRAME_RATE/TB$filters" \
        -pix_fmt yuv420p -f yuv4mpegpipe -y "$work/$name.y4m.part"
    mv "$work/$name.y4m.part" "$work/$name.y4m"
}

# measure NAME KIND: one JSON line of facts about the clip's values at gain 12
# and at gain 0, what report suggests, and how fixed thresholds fare.
measure() {
    local name=$1 kind=$2
    "$root/velthane" report "$work/$name.y4m" --gain 12 --csv "$work/$name.csv" --json "$work/$name.json" \
        >/dev/null 2>"$work/$name.err" || { cat "$work/$name.err" >&2; exit 1; }
    jq -c --arg kind "$kind" '
        def uneven($n): if $kind == "interlaced" then true elif $kind == "pulldown" then ($n % 5) >= 2 else false end;
        def range(a): if (a | length) == 0 then null else [(a | min), (a | max)] end;
        [.values | to_entries[] | select(.value != null) | {n: .key, v: .value, u: uneven(.key)}] as $f
        | ($f | map(select(.u) | .v)) as $hi | ($f | map(select(.u | not) | .v)) as $lo
        | def g0: map(. / 4096 | floor);
          def wrong($t): [($lo | g0 | map(select(. > $t)) | length), ($hi | g0 | map(select(. <= $t)) | length)];
        {verdict: .verdict.kind, suggested: .suggested,
         even12: range($lo), uneven12: range($hi), even0: range($lo | g0), uneven0: range($hi | g0),
         counts: [($lo | length), ($hi | length)],
         at5: wrong(5), at16: wrong(16), at128: wrong(128)}' "$work/$name.json"
}

fmt_range() {  # a [min, max] pair as "min–max", or "—"
    jq -r 'if . == null then "—" elif .[0] == .[1] then "\(.[0])" else "\(.[0])–\(.[1])" end' <<<"$1"
}

echo "### What the value depends on"
echo
echo "The value of each frame against its predecessor, at gain 0 and at gain 12 (each gain step doubles"
echo "it), for frames that pair evenly (the fields of one moment) and unevenly (fields a picture apart),"
echo "with report's verdict and suggested sliders:"
echo
echo "| clip | pan | even pairs, gain 0 | uneven pairs, gain 0 | even, gain 12 | uneven, gain 12 | verdict | suggested |"
echo "|---|---|---|---|---|---|---|---|"
rows=()
for size in 320x240 1280x720 1920x1080; do
    for speed in 1 4 16; do
        for kind in progressive pulldown interlaced; do
            rows+=("$size $speed $kind 1")
        done
    done
done
for kind in progressive pulldown; do rows+=("1920x1080 4 $kind 0.3"); done
fixed=()
for row in "${rows[@]}"; do
    read -r size speed kind contrast <<<"$row"
    name="$kind-$size-$speed-c$contrast"
    clip "$name" "$size" "$speed" "$kind" "$contrast"
    facts=$(measure "$name" "$kind")
    label="$size $kind"
    [ "$contrast" = 1 ] || label="$label, contrast $contrast"
    suggested=$(jq -r 'if .suggested.found then "gain \(.suggested.gain), threshold \(.suggested.threshold)" else "none" end' <<<"$facts")
    printf '| %s | %s px | %s | %s | %s | %s | %s | %s |\n' "$label" "$speed" \
        "$(fmt_range "$(jq -c .even0 <<<"$facts")")" "$(fmt_range "$(jq -c .uneven0 <<<"$facts")")" \
        "$(fmt_range "$(jq -c .even12 <<<"$facts")")" "$(fmt_range "$(jq -c .uneven12 <<<"$facts")")" \
        "$(jq -r .verdict <<<"$facts")" "$suggested"
    fixed+=("$label|$speed|$(jq -r '"\(.counts[0]) / \(.counts[1])|\(.at5[0]) / \(.at5[1])|\(.at16[0]) / \(.at16[1])|\(.at128[0]) / \(.at128[1])"' <<<"$facts")")
done
echo
echo "### Why no single threshold fits"
echo
echo "At gain 0, the even pairs a scan stops at wrongly / the uneven pairs it misses, for three fixed"
echo "thresholds, against the clip's even / uneven frames after frame 0:"
echo
echo "| clip | pan | frames even / uneven | threshold 5 | threshold 16 | threshold 128 |"
echo "|---|---|---|---|---|---|"
for line in "${fixed[@]}"; do
    IFS='|' read -r label speed counts t5 t16 t128 <<<"$line"
    printf '| %s | %s px | %s | %s | %s | %s |\n' "$label" "$speed" "$counts" "$t5" "$t16" "$t128"
done
