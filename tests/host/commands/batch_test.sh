#!/usr/bin/env bash
# report and check on several clips in one run, the host run as ./velthane
# runs it (tools/run-under-wine.sh): an mp4 and an mkv that ffmpeg decodes and
# a YUV4MPEG2 file give, clip by clip, the outputs and answers of one run
# each, in parallel sessions or one at a time; one line per clip in the order
# given; the worst clip's exit code; a clip that fails in the middle leaves
# the others reported; an interrupt keeps the clips done and nothing else.
# Usage: batch_test.sh HOST.exe WINEPREFIX WORKDIR
. "$(dirname "$0")/../run_test_setup.sh"

rm -rf "$work" && mkdir -p "$work/tmp"
cd "$work" || exit 1
export TMPDIR=$work/tmp
source=(-f lavfi -i testsrc2=size=96x64:rate=30 -vf telecine -frames:v 30)
ffmpeg -loglevel error "${source[@]}" -c:v libx264 -pix_fmt yuv420p pulldown.mp4 || exit 1
ffmpeg -loglevel error -f lavfi -i testsrc2=size=80x48:rate=25 -frames:v 20 -c:v ffv1 -pix_fmt yuv422p moving.mkv || exit 1
# A still picture: no frame over threshold 1, so check passes it.
ffmpeg -loglevel error -f lavfi -i color=c=gray:size=64x48:rate=25 -frames:v 12 -f yuv4mpegpipe still.y4m || exit 1
echo "not a video" >bad.mkv
clips=(pulldown.mp4 moving.mkv still.y4m)

# Each clip alone, as the reference for the batch.
mkdir alone
for clip in "${clips[@]}"; do
    stem=${clip%.*}
    "$run" "$host" report "$clip" --csv "alone/$stem.csv" --json "alone/$stem.json" --over-frames "alone/$stem.over-frames.txt" \
        >/dev/null 2>"alone/$stem.err" || { fail "report $clip alone: $(cat "alone/$stem.err")"; exit 1; }
done

# The text of a line but its time, which differs from run to run.
untimed() { sed 's/; [0-9.]* s$//' "$@"; }

# ---- one run, outputs from a pattern and a folder; parallel or one at a time.
for jobs in 1 3; do
    rm -rf out && mkdir out
    "$run" "$host" report "${clips[@]}" --jobs $jobs --csv 'out/{name}.csv' --json out/ --over-frames out/ \
        >out/stdout 2>out/stderr
    rc=$?
    [ "$rc" -eq 0 ] && [ ! -s out/stderr ] || fail "report of three clips, --jobs $jobs: exit $rc: $(cat out/stderr)"
    for clip in "${clips[@]}"; do
        stem=${clip%.*}
        for f in "$stem.csv" "$stem.json" "$stem.over-frames.txt"; do
            cmp -s "alone/$f" "out/$f" || fail "--jobs $jobs: out/$f is not what a run of $clip alone writes"
        done
    done
    # One line a clip, in the order given, each naming its clip, its frames and its verdict.
    [ "$(cut -d: -f1 out/stdout | tr '\n' ' ')" = "pulldown.mp4 moving.mkv still.y4m " ] ||
        fail "--jobs $jobs: the lines: $(cat out/stdout)"
    for clip in "${clips[@]}"; do
        stem=${clip%.*}
        line=$(grep "^$clip: " out/stdout)
        expected="$clip: $(jq -r '"\(.clip.frames) frames of \(.clip.width)x\(.clip.height); \(.verdict.kind); "' "alone/$stem.json")"
        [[ $line == "$expected"* ]] && [[ $line =~ \;\ [0-9]+\.[0-9]{2}\ s$ ]] ||
            fail "--jobs $jobs: the line of $clip: '$line', expected it to start '$expected' and end with its time"
    done
    untimed out/stdout >"lines-$jobs"
done
cmp -s lines-1 lines-3 || fail "the lines of --jobs 1 and --jobs 3: $(diff lines-1 lines-3)"
# The same clip in four sessions at once, each in a process of its own.
cp pulldown.mp4 again.mp4
"$run" "$host" report pulldown.mp4 again.mp4 still.y4m pulldown.mp4 --jobs 4 >out/stdout 2>out/stderr ||
    fail "the same clip in four sessions at once: $(cat out/stderr)"
[ "$(untimed out/stdout | sed 's/^[^:]*: //' | sort -u | wc -l)" -eq 2 ] ||
    fail "the same clip in sessions at once answered otherwise: $(cat out/stdout)"
[ -z "$(ls -A tmp | grep -v '^wine-')" ] || fail "left in TMPDIR: $(ls -A tmp)"

# ---- JSON Lines: one object per clip, each the object of a run alone; a failed clip's names its error.
"$run" "$host" report pulldown.mp4 bad.mkv still.y4m --json - >out/lines 2>out/stderr
rc=$?
[ "$rc" -eq 2 ] || fail "--json - with a bad clip: exit $rc"
[ "$(wc -l <out/lines)" -eq 3 ] && jq -e . out/lines >/dev/null || fail "--json -: not three JSON lines: $(head -c 300 out/lines)"
sed -n 1p out/lines | cmp -s - alone/pulldown.json || fail "--json -: the first line is not pulldown.mp4's object"
sed -n 3p out/lines | cmp -s - alone/still.json || fail "--json -: the third line is not still.y4m's object"
[ "$(sed -n 2p out/lines | jq -r '.clip.name + " | " + .error')" = \
  "bad.mkv | bad.mkv: ffmpeg cannot decode it: Invalid data found when processing input" ] ||
    fail "--json -: the failed clip's line: $(sed -n 2p out/lines)"

# ---- a clip that fails in the middle: its one line on standard error, the others reported, exit 2.
# clip in the middle:the line on standard error
for case in "bad.mkv:bad.mkv: ffmpeg cannot decode it: Invalid data found when processing input" \
            "missing.y4m:missing.y4m: cannot open: No such file or directory" \
            "tmp:tmp: is a directory, not a clip"; do
    middle=${case%%:*} expected=${case#*:}
    rm -rf out && mkdir out
    "$run" "$host" report pulldown.mp4 "$middle" still.y4m --csv out/ >out/stdout 2>out/stderr
    rc=$?
    [ "$rc" -eq 2 ] && [ "$(cat out/stderr)" = "velthane-host: $expected" ] ||
        fail "report with $middle in the middle: exit $rc: $(cat out/stderr)"
    [ "$(cut -d: -f1 out/stdout | tr '\n' ' ')" = "pulldown.mp4 still.y4m " ] ||
        fail "report with $middle in the middle: the lines: $(cat out/stdout)"
    cmp -s alone/still.csv out/still.csv && cmp -s alone/pulldown.csv out/pulldown.csv ||
        fail "report with $middle in the middle: the others' tables"
    [ "$(ls out | grep -v '^std' | tr '\n' ' ')" = "pulldown.csv still.csv " ] ||
        fail "report with $middle in the middle wrote $(ls out)"
done

# ---- check: the worst clip's exit code (0 none combed or over, 1 some, 2 trouble).
# clips:options:exit code
for case in "still.y4m still.y4m::0" "still.y4m pulldown.mp4::1" \
            "still.y4m still.y4m:--threshold 1 --gain 12:0" "still.y4m pulldown.mp4:--threshold 1 --gain 12:1" \
            "pulldown.mp4 moving.mkv:--threshold 256:0" "pulldown.mp4 bad.mkv still.y4m:--threshold 1:2" \
            "bad.mkv still.y4m:--jobs 1:2"; do
    list=${case%%:*} rest=${case#*:}
    options=${rest%%:*} expected=${rest#*:}
    read -r -a these <<<"$list"
    # shellcheck disable=SC2086
    "$run" "$host" check "${these[@]}" $options >out/stdout 2>out/stderr
    rc=$?
    [ "$rc" -eq "$expected" ] || fail "check $list $options: exit $rc, expected $expected: $(cat out/stderr)"
    good=$(printf '%s\n' "${these[@]}" | grep -vc bad.mkv)
    [ "$(wc -l <out/stdout)" -eq "$good" ] || fail "check $list $options: $(cat out/stdout)"
done

# ---- refused before any work: one line, exit 2, nothing written.
mkdir -p dir1 && cp still.y4m dir1/
# arguments:the line
for case in "still.y4m dir1/still.y4m --csv out/:--csv out/still.csv is named for two clips, still.y4m and dir1/still.y4m; give each clip its own (a pattern with {name}, or a folder)" \
            "still.y4m moving.mkv --svg -:--svg -: the clips of a batch cannot share standard output; give a pattern such as 'out/{name}.svg' or a folder" \
            "still.y4m moving.mkv --csv {name}.y4m:--csv still.y4m is an input of the batch: it would be overwritten" \
            "still.y4m moving.mkv --csv out/{name} --json out/{name}:--csv and --json name the same file, out/still" \
            "still.y4m moving.mkv --csv no-such/{name}.csv:no-such: cannot write in the directory (No such file or directory)" \
            "still.y4m - moving.mkv:standard input (-) can only be a clip alone: the clips of a batch are measured in sessions of their own, which cannot read it" \
            "still.y4m moving.mkv --name x:--name names one clip; the clips of a batch are named by their files"; do
    read -r -a arguments <<<"${case%%:*}"
    expected=${case#*:}
    rm -rf out && mkdir out
    "$run" "$host" report "${arguments[@]}" >out/stdout 2>out/stderr </dev/null
    rc=$?
    [ "$rc" -eq 2 ] && [ "$(cat out/stderr)" = "velthane-host: $expected" ] && [ ! -s out/stdout ] &&
        [ "$(ls out)" = "$(printf 'stderr\nstdout')" ] || fail "report ${case%%:*}: exit $rc: $(cat out/stderr)"
done
cmp -s still.y4m dir1/still.y4m || fail "an input was written"

# ---- with one clip, a pattern names its outputs as in a batch; everything else as before.
rm -rf out && mkdir out
"$run" "$host" report pulldown.mp4 --csv 'out/{name}.csv' --json out/ >out/stdout 2>out/stderr &&
    cmp -s alone/pulldown.csv out/pulldown.csv && cmp -s alone/pulldown.json out/pulldown.json &&
    grep -qx 'table: out/pulldown.csv' out/stdout || fail "one clip with patterns: $(cat out/stderr out/stdout)"

# ---- a named pipe whose writer ends without a byte is an empty clip, not a wait for ever
# (a decoder that fails at once leaves its pipe so, as bad.mkv's above).
mkfifo silent
( exec 3>silent; exec 3>&- ) &
"$run" "$host" report silent --csv /dev/null >out/stdout 2>out/stderr
rc=$?
wait
[ "$rc" -eq 2 ] && [ "$(cat out/stderr)" = "velthane-host: silent: empty input" ] ||
    fail "a named pipe whose writer wrote nothing: exit $rc: $(cat out/stderr)"

# ---- an interrupt: the clips done keep their outputs, the others leave none; no ffmpeg left.
ffmpeg -loglevel error -f lavfi -i testsrc2=size=1280x720:rate=30 -frames:v 900 -c:v libx264 -preset ultrafast \
    long-a.mp4 || exit 1
cp long-a.mp4 long-b.mp4
rm -rf out && mkdir out
set -m
"$run" "$host" report still.y4m long-a.mp4 long-b.mp4 --jobs 2 --csv out/ >out/stdout 2>out/stderr &
runner=$!
set +m
# Under way: still.y4m done, and a long clip being measured.
for ((i = 0; i < 600; i++)); do [ -s out/stdout ] && break; sleep 0.05; done
kill -INT "$runner"
wait "$runner"
rc=$?
[ "$rc" -eq 130 ] && [ "$(cat out/stderr)" = "velthane-host: interrupted with 1 of 3 clips done (their outputs are kept)" ] ||
    fail "an interrupted batch: exit $rc: $(cat out/stderr)"
[ "$(ls -A out | grep -v '^std')" = still.csv ] && cmp -s alone/still.csv out/still.csv ||
    fail "an interrupted batch left $(ls -A out)"
pgrep -f "ffmpeg -nostdin -v error -i file:long-[ab].mp4" >/dev/null && fail "ffmpeg still runs after the interrupt"
[ -z "$(ls -A tmp | grep -v '^wine-')" ] || fail "left in TMPDIR: $(ls -A tmp)"

[ "$failures" -eq 0 ] && echo "batches: all passed"
exit $((failures > 0))
