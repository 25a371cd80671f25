#!/usr/bin/env bash
# How right report is on clips whose truth is known, beside ffmpeg's idet and
# fieldmatch on the same frames: per clip the truth's kind, report's verdict
# and sections, its combed frames, idet's and fieldmatch's per-frame F1 (all
# three against the frames whose own fields show two moments), the scan at
# report's suggested sliders against the frames pairing unevenly, then pooled
# totals, the confident wrong verdicts, the declines and the whole commands'
# wall times.
#
#   bench/accuracy.sh [--shelf] [--corpus DIR] [--out DIR] [--velthane PATH] [--rebuild] [NAME ...]
#
#   --shelf        the shelf of compressed clips (bench/corpus/make_shelf.py)
#                  instead of the corpus: --corpus build/shelf, --out
#                  build/accuracy-shelf, made by make_shelf.py
#   --corpus DIR   the clips and their truth (default: build/corpus; made by
#                  bench/corpus/make_corpus.py when missing, or with --rebuild)
#   --out DIR      every tool's raw output per clip (default: build/accuracy)
#   --velthane PATH  the velthane script whose report is scored (default: this
#                  checkout's), to compare another checkout's on the same corpus
#   NAME ...       only these clips
#
# The clips run one after another, each tool alone on the machine, so that the
# wall times compare; ./velthane rebuilds the host before each command, so
# leave its sources alone while this runs. The corpus's clips made as H.264 (NAME.mkv,
# "piped" in their truth) reach report through a pipe from ffmpeg; every other
# file, a .y4m or a compressed file of bench/corpus/make_shelf.py's shelf, is
# given to report as it is (./velthane decodes it with ffmpeg); idet and
# fieldmatch read each file directly. What each tool is scored on is in bench/corpus/score.py.
set -euo pipefail

say() { printf 'accuracy: %s\n' "$*" >&2; }

script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$script_dir/.." && pwd)
corpus=$root/build/corpus out=$root/build/accuracy velthane=$root/velthane rebuild=0 names=() maker=make_corpus.py
while [ $# -gt 0 ]; do
    case $1 in
    --shelf) corpus=$root/build/shelf out=$root/build/accuracy-shelf maker=make_shelf.py; shift ;;
    --corpus) corpus=${2:?--corpus needs a folder}; shift 2 ;;
    --out) out=${2:?--out needs a folder}; shift 2 ;;
    --velthane) velthane=${2:?--velthane needs a path}; shift 2 ;;
    --rebuild) rebuild=1; shift ;;
    -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;;
    -*) say "unknown option $1 (--help lists them)"; exit 2 ;;
    *) names+=("$1"); shift ;;
    esac
done
for tool in ffmpeg python3; do
    command -v "$tool" >/dev/null || { say "$tool is missing"; exit 2; }
done

if [ "$rebuild" = 1 ] || ! compgen -G "$corpus/*.truth.json" >/dev/null; then
    say "making the corpus in $corpus"
    python3 "$script_dir/corpus/$maker" --out "$corpus" "${names[@]}"
fi
if [ ${#names[@]} -eq 0 ]; then
    for t in "$corpus"/*.truth.json; do names+=("$(basename "$t" .truth.json)"); done
fi
mkdir -p "$out"

# Builds the host and starts Wine outside any timing: each report then starts
# with Wine running, as it is while someone works through a shelf of clips
# (Wine's own start, once, is bench/pipeline.sh's business).
"$velthane" measure >/dev/null

now() { date +%s.%N; }
# timed FILE COMMAND...: runs it, its wall time in seconds into FILE.
timed() {
    local file=$1 start status=0
    shift
    start=$(now)
    "$@" || status=$?
    echo "$start $(now)" | awk '{ printf "%.3f\n", $2 - $1 }' >"$file"
    return $status
}

report_clip() {  # report_clip CLIP OUTPREFIX
    "$velthane" report "$1" --gain 12 --csv "$2.csv" --json "$2.json" >"$2.report.txt" 2>&1
}
report_piped() {
    ffmpeg -nostdin -v error -i "$1" -f yuv4mpegpipe - |
        "$velthane" report - --gain 12 --csv "$2.csv" --json "$2.json" >"$2.report.txt" 2>&1
}
idet() {
    ffmpeg -nostdin -v error -i "$1" -vf idet,metadata=mode=print:file="$2.idet.txt" -f null -
}
# combmatch=none keeps the frames as they are; combdbg=pcn logs each frame's
# comb counts for the p, c and n matches, of which c is the frame's own fields;
# "repeat" keeps ffmpeg from folding equal lines into "Last message repeated".
fieldmatch() {
    ffmpeg -nostdin -v repeat+info -hide_banner -nostats -i "$1" -vf fieldmatch=combmatch=none:combdbg=pcn -f null - \
        2>"$2.fieldmatch.txt"
}

for name in "${names[@]}"; do
    truth=$corpus/$name.truth.json
    [ -f "$truth" ] || { say "no clip $name in $corpus"; exit 2; }
    read -r file piped < <(python3 -c 'import json, sys; t = json.load(open(sys.argv[1])); print(t["file"], t["piped"])' "$truth")
    clip=$corpus/$file
    o=$out/$name
    rm -f "$o".*
    say "$name"
    if [ "$piped" = True ]; then
        timed "$o.report.time" report_piped "$clip" "$o" || echo "exit $?" >"$o.report.failed"
    else
        timed "$o.report.time" report_clip "$clip" "$o" || echo "exit $?" >"$o.report.failed"
    fi
    timed "$o.idet.time" idet "$clip" "$o" || echo "exit $?" >"$o.idet.failed"
    timed "$o.fieldmatch.time" fieldmatch "$clip" "$o" || echo "exit $?" >"$o.fieldmatch.failed"
done

python3 "$script_dir/corpus/score.py" --corpus "$corpus" --out "$out" "${names[@]}"
