#!/bin/sh
# The 64-bit build gives what the shipped 32-bit build gives, byte for byte:
# titles, stops, CSV tables, plots, JSON, frame ranges, select expressions,
# pictures, messages and exit codes, on the built-in sample clip and on clips
# of several kinds, sample formats and sizes (1080p frames are read on worker
# threads). Each build's host loads its own velthane.auf.
#   builds_agree_test.sh WINE_RUN_32 HOST_32 WINE_RUN_64 HOST_64 WORK_DIR CLIP...
# A CLIP of "sample" is the built-in one.
set -u
wine_run_32=$1 host_32=$2 wine_run_64=$3 host_64=$4 work=$5
shift 5
rm -rf "$work"
mkdir -p "$work/32" "$work/64"

# run BITS NAME ARGS...: the host's standard output, error and exit code in
# BITS/NAME.out, .err and .rc; its files in BITS/NAME/, its working directory.
run() {
    dir=$work/$1 out=$2
    if [ "$1" = 32 ]; then wine_run=$wine_run_32 host=$host_32; else wine_run=$wine_run_64 host=$host_64; fi
    shift 2
    mkdir -p "$dir/$out"
    (cd "$dir/$out" && "$wine_run" "$host" "$@" >../"$out.out" 2>../"$out.err"
     echo $? >../"$out.rc")
}

# The two builds side by side, each its clips in turn.
for bits in 32 64; do
    for clip in "$@"; do
        name=$(basename "$clip" .y4m)
        # $path unquoted below: no argument at all for the sample.
        if [ "$clip" = sample ]; then path=; else path=Z:$clip; fi
        run $bits "$name-measure" measure $path
        run $bits "$name-scan" scan $path --gain 12 --threshold 40 --dump pictures
        run $bits "$name-report" report $path --csv table.csv --svg plot.svg --json report.json \
            --frames frames.txt --select select.txt
        run $bits "$name-report-gain" report $path --gain 12 --threshold 40 --csv table.csv --json -
        run $bits "$name-check" check $path --gain 8 --threshold 20
    done &
done
wait

# Every run measured something: an empty pair of outputs would agree too.
failures=0
for out in "$work"/64/*-measure.out; do
    grep -q '縞:[0-9]' "$out" || { echo "FAIL: no title in $out"; failures=$((failures + 1)); }
done
if ! diff -r "$work/32" "$work/64"; then
    echo "FAIL: the 64-bit build's outputs differ from the 32-bit build's (above)"
    failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] && echo "the two builds agree on $# clips"
exit $((failures > 0))
