#!/bin/sh
# The verdict, the sections and the suggested sliders end to end, on clips
# whose kind is known from how ffmpeg made them (make_verdict_clips.sh); the
# suggested sliders given back to scan and check; the select expression run
# through ffmpeg; the JSON's keys.
#   verdict_test.sh WINE_RUN HOST_EXE CLIP_DIR WORK_DIR
set -u
wine_run=$1
host=$2
clips=$3
work=$4
rm -rf "$work"
mkdir -p "$work"
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
host() { "$wine_run" "$host" "$@"; }

# The frames over in a section of each kind: every frame of a combed one,
# those with (n - phase) mod 5 < 3 of a pulldown one (< 2 for 2:3:3:2,
# pulldown/2332), none of a progressive one.
# uneven "FIRST-LAST KIND PHASE;..." prints the frames from 1 on, one a line.
uneven() {
    echo "$1" | tr ';' '\n' | while read -r range kind phase; do
        [ -n "$range" ] || continue
        first=${range%-*}
        last=${range#*-}
        [ "$first" -ge 1 ] || first=1
        n=$first
        while [ "$n" -le "$last" ]; do
            case $kind in
            combed) echo "$n" ;;
            pulldown) [ $(((n - phase + 5) % 5)) -lt 3 ] && echo "$n" ;;
            pulldown/2332) [ $(((n - phase + 5) % 5)) -lt 2 ] && echo "$n" ;;
            esac
            n=$((n + 1))
        done
    done
}

# The combed frames of a section of each kind: every frame of a combed one,
# those with (n - phase) mod 5 < 2 of a pulldown one (AB and BC of AA AB BC
# CC DD; 0 for 2:3:3:2's BC), none of a progressive one.
combed() {
    echo "$1" | tr ';' '\n' | while read -r range kind phase; do
        [ -n "$range" ] || continue
        n=${range%-*}
        while [ "$n" -le "${range#*-}" ]; do
            case $kind in
            combed) echo "$n" ;;
            pulldown) [ $(((n - phase + 5) % 5)) -lt 2 ] && echo "$n" ;;
            pulldown/2332) [ $(((n - phase + 5) % 5)) -eq 0 ] && echo "$n" ;;
            esac
            n=$((n + 1))
        done
    done
}
# The frames of runs "50-51 120", one a line.
runs() {
    for r in $1; do seq "${r%-*}" "${r#*-}"; done
}

# Frames within a frame of a section boundary or of a scene cut pair a
# frame with one of another scene: no truth there, both sides leave them out,
# but for the combed frames given as made.
# clip | kind | sections (first-last kind phase, ";" between) | frames of cuts
#      | combed frames as made (default: the sections') | uneven pairs as made (default: the sections')
cases='pulldown-tff-fast|pulldown|0-59 pulldown 2|
pulldown-tff-slow|pulldown|0-59 pulldown 2|
pulldown-bff-fast|pulldown|0-59 pulldown 2|
pulldown-phase0|pulldown|0-62 pulldown 0|
pulldown-phase4|pulldown|0-61 pulldown 4|
pulldown-thin|pulldown|0-149 pulldown 2|
pulldown-1080p-slow|pulldown|0-29 pulldown 2|
interlaced-tff|combed|0-59 combed -1|
interlaced-bff|combed|0-59 combed -1|
progressive-fast|progressive|0-59 progressive -1|
progressive-slow|progressive|0-59 progressive -1|
progressive-then-pulldown|mixed|0-39 progressive -1;40-79 pulldown 2|
cadence-break|pulldown|0-39 pulldown 2;40-79 pulldown 0|
scene-cuts|pulldown|0-59 pulldown 2|21 41
pulldown-tilt|pulldown|0-59 pulldown 2|
pulldown-half-pixel-tff|pulldown|0-59 pulldown 2|
pulldown-half-pixel-bff|pulldown|0-59 pulldown 2|
pulldown-drift|pulldown|0-59 pulldown 2|
pulldown-box|pulldown|0-59 pulldown 2|
pulldown-2332|pulldown|0-59 pulldown/2332 2|
progressive-fade-cut|progressive|0-59 progressive -1|30
interlaced-zoom|combed|0-59 combed -1|
progressive-bad-frames|progressive|0-149 progressive -1||50-51 120|50-52 120-121
cut-into-interlaced|mixed|0-39 progressive -1;40-79 combed -1|40|40-79|'

echo "$cases" | while IFS='|' read -r name kind sections cuts made_combed made_uneven; do
    clip=$clips/$name.y4m
    json=$work/$name.json
    if ! host report "$clip" --csv "$work/$name.csv" --json "$json" >"$work/$name.out" 2>"$work/$name.err"; then
        fail "$name: report failed: $(cat "$work/$name.err")"
        continue
    fi
    # The verdict's lines go to standard error when the table goes to standard output.
    host report "$clip" 2>"$work/$name.table-err" >/dev/null
    grep -q "^verdict: $kind" "$work/$name.table-err" || fail "$name: report CLIP gives no verdict on standard error"
    got_kind=$(jq -r .verdict.kind "$json")
    [ "$got_kind" = "$kind" ] || fail "$name: verdict $got_kind, made as $kind"
    grep -q "^verdict: $kind" "$work/$name.out" || fail "$name: the summary does not say $kind"
    # Each section of the same kind and phase, its first frame within two of the truth.
    got=$(jq -r '.verdict.sections[] | "\(.first)-\(.last) \(.kind)\(if .cadence == "2:3:3:2" then "/2332" else "" end) \(.phase // -1)"' "$json" | paste -sd';')
    expected_count=$(echo "$sections" | tr ';' '\n' | wc -l)
    got_count=$(echo "$got" | tr ';' '\n' | wc -l)
    if [ "$got_count" -ne "$expected_count" ]; then
        fail "$name: sections $got, made as $sections"
    else
        i=1
        while [ "$i" -le "$expected_count" ]; do
            e=$(echo "$sections" | cut -d';' -f$i)
            g=$(echo "$got" | cut -d';' -f$i)
            e_first=${e%%-*} g_first=${g%%-*}
            d=$((e_first - g_first))
            [ "${e#* }" = "${g#* }" ] && [ "$d" -le 2 ] && [ "$d" -ge -2 ] ||
                fail "$name: section $g, made as $e"
            i=$((i + 1))
        done
    fi

    # The suggested sliders, given to scan, stop at exactly the frames over
    # and at the clip's end, marked as such when only that.
    found=$(jq -r .suggested.found "$json")
    if [ "$found" != true ]; then
        fail "$name: no suggestion: $(jq -r .verdict.why "$json")"
        continue
    fi
    gain=$(jq -r .suggested.gain "$json")
    threshold=$(jq -r .suggested.threshold "$json")
    frames=$(jq -r .clip.frames "$json")
    sliders="--threshold $threshold"
    [ "$gain" -eq 0 ] || sliders="$sliders --gain $gain"
    exempt=$(for b in $(echo "$sections" | tr ';' '\n' | sed 1d | cut -d- -f1) $cuts; do
        echo $((b - 1)) "$b" $((b + 1))
    done | tr ' ' '\n')
    keep() { awk -v drop="$(echo $exempt)" 'BEGIN { n = split(drop, d, " "); for (i = 1; i <= n; ++i) out[d[i]] = 1 } !($1 in out)'; }
    last=$((frames - 1))
    # The combed frames, as made.
    if [ -n "$made_combed" ]; then
        want_combed=$(runs "$made_combed" | paste -sd' ')
        got_combed=$(jq -r '.combed[]' "$json" | paste -sd' ')
    else
        want_combed=$(combed "$sections" | keep | paste -sd' ')
        got_combed=$(jq -r '.combed[]' "$json" | keep | paste -sd' ')
    fi
    [ "$got_combed" = "$want_combed" ] || fail "$name: combed frames $got_combed; made as $want_combed"
    # check without sliders: 1 with combed frames, their runs in its line; 0 without.
    host check "$clip" >"$work/$name.combed-check" 2>&1
    code=$?
    if [ -n "$want_combed" ]; then expected_code=1; else expected_code=0; fi
    [ "$code" -eq "$expected_code" ] || fail "$name: check exits $code: $(cat "$work/$name.combed-check")"
    if [ -n "$made_uneven" ]; then want=$(runs "$made_uneven" | paste -sd' '); else want=$(uneven "$sections" | keep | paste -sd' '); fi
    any_uneven=$want
    if echo "$want" | tr ' ' '\n' | grep -qx "$last"; then end=""; else want="$want $last"; end=" (end)"; fi
    want=$(echo "$want" | sed 's/^ //')
    # shellcheck disable=SC2086
    scan_out=$(host scan "$clip" $sliders) || fail "$name: scan $sliders failed"
    stops=$(echo "$scan_out" | sed -n 's/^stops: //p')
    stops_kept=$(echo "$stops" | sed 's/ (end)$//' | tr ' ' '\n' | keep | paste -sd' ')
    [ "$stops_kept$( echo "$stops" | grep -o ' (end)$')" = "$want$end" ] ||
        fail "$name: scan $sliders stops at $stops; made to stop at $want$end"

    # check with the same sliders: 1 and the ranges when any frame is over, else 0.
    # shellcheck disable=SC2086
    host check "$clip" $sliders >"$work/$name.check" 2>&1
    code=$?
    if [ -z "$any_uneven" ]; then expected_code=0; else expected_code=1; fi
    [ "$code" -eq "$expected_code" ] || fail "$name: check $sliders exits $code: $(cat "$work/$name.check")"
done 2>&1 | tee "$work/failures"
failures=$(grep -c '^FAIL' "$work/failures")

# The JSON holds every key, values one a frame, stops marking the clip's end.
json=$work/progressive-fast.json
jq -e '(.clip.frames - 1) as $last | .settings.threshold as $threshold | (.clip | has("name") and has("width") and has("height") and has("frames"))
    and (.settings | has("threshold") and has("gain") and has("send_events"))
    and (.values | length) == .clip.frames and .values[0] == null
    and (.over | type) == "array" and (.over_ranges | type) == "array"
    and (.combed | type) == "array" and (.combed_ranges | type) == "array"
    and (.stops | last | .frame == $last and .end == (.value <= $threshold))
    and (.verdict | has("kind") and has("sections"))
    and (.suggested | has("gain") and has("threshold") and has("low") and has("high"))' "$json" >/dev/null ||
    { echo "FAIL: the JSON lacks a key: $(head -c 400 "$json")" >&2; failures=$((failures + 1)); }
# The same answer from a pipe, read once as it comes, as from the file: the
# crafted pairs are measured as the frames go by. And the field order of
# combed and pulldown clips as ffmpeg made them, with pulldown's repeated
# fields as idet counts them: in 3:2, one top and one bottom of every five.
# clip | field order of its sections ("" for progressive) | repeated top and bottom fields
for c in 'pulldown-tff-fast|tff|12' 'pulldown-bff-fast|bff|12' 'interlaced-tff|tff|0' 'interlaced-bff|bff|0' \
    'progressive-fast||0'; do
    IFS='|' read -r name order repeated <<EOF_CASE
$c
EOF_CASE
    json=$work/$name.json
    if ! host report - --csv "$work/$name.pipe.csv" --json "$work/$name.pipe.json" <"$clips/$name.y4m" >/dev/null 2>&1; then
        fail "$name: report from a pipe failed"
        continue
    fi
    answer() { jq -S '{values, verdict, suggested, references}' "$1"; }
    [ "$(answer "$json")" = "$(answer "$work/$name.pipe.json")" ] ||
        fail "$name: from a pipe: $(jq -c .verdict.sections "$work/$name.pipe.json"); from the file: $(jq -c .verdict.sections "$json")"
    got=$(jq -r '[.verdict.sections[] | .field_order // ""] | unique | join(",")' "$json")
    [ "$got" = "$order" ] || fail "$name: field order $got, made as $order"
    got=$(jq -r '.verdict.repeated_fields | "\(.top) \(.bottom)"' "$json")
    [ "$got" = "$repeated $repeated" ] || fail "$name: repeated top and bottom fields $got, made as $repeated each"
done
# A thin margin is said in the summary exactly where the JSON has it; the
# expected wrong stops are those of the scan against the verdict's labels.
for name in pulldown-thin pulldown-tff-fast scene-cuts progressive-slow; do
    json=$work/$name.json
    # The values at gain 12, from which those at every gain follow.
    host report "$clips/$name.y4m" --gain 12 --csv "$work/$name.fine.csv" --json "$work/$name.fine.json" >/dev/null 2>&1 ||
        { echo "FAIL: $name: report --gain 12 failed" >&2; failures=$((failures + 1)); continue; }
    if jq -e '.suggested.thin' "$json" >/dev/null; then thin=1; else thin=0; fi
    if grep -q '^suggested: .*a thin margin' "$work/$name.out"; then said=1; else said=0; fi
    [ "$thin" = "$said" ] ||
        { echo "FAIL: $name: thin $thin in the JSON, $said in the summary: $(grep '^suggested' "$work/$name.out")" >&2; failures=$((failures + 1)); }
    jq -e '.suggested as $s | [range(1; .clip.frames) as $n | select(.verdict.labels[$n] != null)
            | {over: (((.values[$n] // 0) | . / pow(2; 12 - $s.gain) | floor) > $s.threshold), label: .verdict.labels[$n]}] as $f
        | ([$f[] | select(.over and (.label | not))] | length) == $s.wrong_stops
          and ([$f[] | select((.over | not) and .label)] | length) == $s.missed' "$work/$name.fine.json" >/dev/null ||
        { echo "FAIL: $name: the expected wrong stops and misses are not the scan's against the labels" >&2; failures=$((failures + 1)); }
done
# Standard output: the JSON alone, which parses.
host report "$clips/pulldown-tff-fast.y4m" --csv "$work/t.csv" --json - 2>/dev/null | jq -e '.verdict.kind == "pulldown"' >/dev/null ||
    { echo "FAIL: --json - does not give the JSON alone" >&2; failures=$((failures + 1)); }

# --threshold auto and --gain auto: the suggested sliders in the same run, the
# values at the suggested gain; auto for the threshold at a gain given.
clip=$clips/pulldown-tff-fast.y4m
for sliders in "--threshold auto" "--gain auto" "--threshold auto --gain 5"; do
    # shellcheck disable=SC2086
    host report "$clip" $sliders --csv "$work/a.csv" --json "$work/a.json" >/dev/null 2>&1 ||
        { echo "FAIL: report $sliders failed" >&2; failures=$((failures + 1)); continue; }
    jq -e --slurpfile fine "$work/pulldown-tff-fast.fine.json" '.settings.gain as $g | .settings.suggested
        and (.settings.threshold | type) == "number" and (.over | length) == 36
        and ([.values[] | if . == null then -1 else . end]
             == [$fine[0].values[] | if . == null then -1 else (. / pow(2; 12 - $g) | floor) end])' \
        "$work/a.json" >/dev/null ||
        { echo "FAIL: report $sliders: not the suggested sliders: $(jq -c .settings "$work/a.json")" >&2; failures=$((failures + 1)); }
done
[ "$(jq .settings.gain "$work/a.json")" = 5 ] || { echo "FAIL: --threshold auto --gain 5 does not keep gain 5" >&2; failures=$((failures + 1)); }
host check "$clip" --gain auto --threshold 3 >/dev/null 2>&1
[ $? -eq 2 ] || { echo "FAIL: --gain auto with a threshold is not refused" >&2; failures=$((failures + 1)); }

# The select expression run through ffmpeg picks exactly the frames of
# --over-frames (compared by each frame's checksum), at the default sliders
# and at others; --frames and --select do the same for the combed frames.
for sliders in "" "--threshold 20" "--threshold 256" combed; do
    clip=$clips/pulldown-tff-fast.y4m
    if [ "$sliders" = combed ]; then
        sliders="" frames_option=--frames select_option=--select
    else
        frames_option=--over-frames select_option=--over-select
    fi
    # shellcheck disable=SC2086
    host report "$clip" $sliders --csv "$work/s.csv" --json "$work/s.json" $frames_option "$work/s.frames" \
        $select_option "$work/s.select" >/dev/null 2>&1 ||
        { echo "FAIL: report $sliders --select failed" >&2; failures=$((failures + 1)); continue; }
    ffmpeg -nostdin -v error -i "$clip" -f framemd5 - | grep -v '^#' | awk -F, '{print $NF}' >"$work/all.md5"
    ffmpeg -nostdin -v error -i "$clip" -vf "select=$(cat "$work/s.select")" -fps_mode passthrough -f framemd5 - |
        grep -v '^#' | awk -F, '{print $NF}' >"$work/selected.md5"
    tr '-' ' ' <"$work/s.frames" | while read -r first last; do
        sed -n "$((first + 1)),$((last + 1))p" "$work/all.md5"
    done >"$work/expected.md5"
    cmp -s "$work/selected.md5" "$work/expected.md5" ||
        { echo "FAIL: select ($sliders) picked $(wc -l <"$work/selected.md5") frames, not the $(wc -l <"$work/expected.md5") over" >&2; failures=$((failures + 1)); }
    # The frames file is the runs of the CSV's frames over the threshold, or of the JSON's combed frames.
    t=$(echo "$sliders" | sed -n 's/--threshold //p')
    if [ "$frames_option" = --frames ]; then
        jq -r '.combed[]' "$work/s.json"
    else
        awk -F, -v t="${t:-1}" 'NR > 1 && $2 != "" && $2 + 0 > t { print $1 }' "$work/s.csv"
    fi | awk 'NR == 1 { f = l = $1; next } $1 == l + 1 { l = $1; next } { print f "-" l; f = l = $1 } END { if (NR) print f "-" l }' |
        cmp -s - "$work/s.frames" || { echo "FAIL: $frames_option ($sliders) is not its frames' runs" >&2; failures=$((failures + 1)); }
done

# The plot is well-formed XML and, where rsvg-convert is installed, renders.
host report "$clips/scene-cuts.y4m" --csv "$work/p.csv" --svg "$work/p.svg" >/dev/null 2>&1 ||
    { echo "FAIL: report --svg failed" >&2; failures=$((failures + 1)); }
xmllint --noout "$work/p.svg" || { echo "FAIL: the plot is not well-formed" >&2; failures=$((failures + 1)); }
if command -v rsvg-convert >/dev/null 2>&1; then
    rsvg-convert "$work/p.svg" -o "$work/p.png" && [ -s "$work/p.png" ] ||
        { echo "FAIL: the plot does not render" >&2; failures=$((failures + 1)); }
fi

# check: trouble is 2 (bad usage, an unreadable clip), like cmp and diff.
for args in "check $work/no-such-clip.y4m" "check --threshold 300" "check --bogus"; do
    # shellcheck disable=SC2086
    host $args >/dev/null 2>&1
    code=$?
    [ "$code" -eq 2 ] || { echo "FAIL: $args exits $code, not 2" >&2; failures=$((failures + 1)); }
done

if [ "$failures" -ne 0 ]; then
    echo "$failures failures" >&2
    exit 1
fi
echo "all verdicts, suggestions, stops, checks and selections as made"
