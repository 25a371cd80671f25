#!/usr/bin/env bash
# Clips that are not YUV4MPEG2, the host run as ./velthane runs it
# (tools/run-under-wine.sh): decoded by ffmpeg in one pass, they give the
# values of the same frames read from a .y4m file and the output of the same
# stream piped in, under their own names (never a descriptor's) whatever the
# name holds; a decoder that fails, at once or part way, fails the run with
# its reason in one line and writes nothing; an interrupt or a host that ends
# first leaves no ffmpeg running and nothing in $TMPDIR.
# Usage: decode_test.sh HOST.exe WINEPREFIX WORKDIR
. "$(dirname "$0")/../run_test_setup.sh"

rm -rf "$work" && mkdir -p "$work/tmp" "$work/bin"
cd "$work" || exit 1
export TMPDIR=$work/tmp
source=(-f lavfi -i testsrc2=size=96x64:rate=30 -vf telecine -frames:v 24)
ffmpeg -loglevel error "${source[@]}" -c:v libx264 -pix_fmt yuv420p clip.mp4 || exit 1
ffmpeg -loglevel error "${source[@]}" -c:v ffv1 -pix_fmt yuv422p10le clip.mkv || exit 1
ffmpeg -loglevel error "${source[@]}" -c:v ffv1 -pix_fmt bgr0 rgb.mkv || exit 1

# Whether a run's every output names the clip name and no descriptor or pipe.
# named NAME FILES...
named() {
    local name=$1
    shift
    ! grep -q '/dev/fd\|<stdin>\|/proc/self' "$@" && grep -qF -- "$name" "$@"
}

# ---- decoded as the same frames in a .y4m file, named by their own names.
# file to decode:its frames as a .y4m, as ffmpeg's pipe gives them (rgb as 4:4:4):names it goes by
for case in "clip.mp4::clip.mp4|sp ace.mp4|colon:in it.mp4|concat:clip.mp4|quote'\"\$(x)\\.mp4|ü.mp4|y4m-named.y4m" \
            "clip.mkv::clip.mkv|-dash.mkv" \
            "rgb.mkv:-pix_fmt yuv444p:rgb.mkv"; do
    file=${case%%:*} rest=${case#*:}
    format=${rest%%:*} names=${rest#*:}
    # shellcheck disable=SC2086
    ffmpeg -loglevel error -i "$file" $format -f yuv4mpegpipe -strict -1 ref.y4m -y || exit 1
    "$run" "$host" report ref.y4m --csv ref.csv >/dev/null 2>&1 || exit 1
    IFS='|' read -r -a aliases <<<"$names"
    for name in "${aliases[@]}"; do
        [ "$name" = "$file" ] || cp -- "$file" "$name"
        clip=(-- "$name")  # last, so that a name beginning with - is the clip
        rm -rf out piped && mkdir out piped
        "$run" "$host" report --csv out/t.csv --json out/j.json --svg out/p.svg "${clip[@]}" >out/stdout 2>out/err
        rc=$?
        [ "$rc" -eq 0 ] && [ ! -s out/err ] || { fail "report '$name': exit $rc: $(cat out/err)"; continue; }
        cmp -s out/t.csv ref.csv || fail "report '$name': other values than the .y4m file's: $(diff ref.csv out/t.csv | head -5)"
        [ "$(jq -r .clip.name out/j.json)" = "$name" ] || fail "report '$name': JSON named $(jq .clip.name out/j.json)"
        named "$name" out/stdout out/p.svg || fail "report '$name' named otherwise: $(head -2 out/stdout)"
        # The whole output as the README's pipe gives it, given the name.
        cat ref.y4m | "$run" "$host" report - --name "$name" --csv piped/t.csv --json piped/j.json \
            --svg piped/p.svg >piped/stdout 2>&1
        sed -i 's|piped/|out/|' piped/stdout
        for f in stdout j.json p.svg; do
            cmp -s piped/$f out/$f || fail "report '$name': not the pipe's $f: $(diff piped/$f out/$f | head -4)"
        done
        # Every other command that takes a clip, as on the .y4m file under that name.
        for command in measure check scan; do
            "$run" "$host" $command "${clip[@]}" >out/stdout 2>out/err
            rc=$?
            cat ref.y4m | "$run" "$host" $command - --name "$name" >out/expected 2>/dev/null
            expected=${PIPESTATUS[1]}
            [ "$rc" -eq "$expected" ] && cmp -s out/stdout out/expected && [ ! -s out/err ] ||
                fail "$command '$name': exit $rc (expected $expected): $(diff out/expected out/stdout | head -4) $(cat out/err)"
            named "$name" out/stdout || fail "$command '$name' named otherwise: $(head -1 out/stdout)"
        done
        [ "$name" = "$file" ] || rm -f -- "$name"
    done
done
# A YUV4MPEG2 file of any name is read as it is: no ffmpeg in the way.
mkdir -p nofmpeg && printf '#!/bin/sh\necho "ffmpeg ran" >&2; exit 1\n' >nofmpeg/ffmpeg && chmod +x nofmpeg/ffmpeg
cp ref.y4m y4m-named.mkv
PATH=$work/nofmpeg:$PATH "$run" "$host" report y4m-named.mkv --csv out/t.csv >/dev/null 2>out/err &&
    cmp -s out/t.csv ref.csv || fail "a YUV4MPEG2 file named .mkv: $(cat out/err)"

# ---- the runner finds the clip among the options: it knows every option that takes a value.
# Options with a value in each command's help, and those the runner skips with theirs.
for command in measure scan report check gui; do
    "$run" "$host" $command --help | sed -n 's/^  \(-h,\)\{0,1\}\(--[a-z-]*\) [A-Z].*/\2/p'
done | sort -u >out/with-values
grep -o -- '--module|--pitch.*)$' "$tools/run-under-wine.sh" | tr -d ')' | tr '|' '\n' | sort -u >out/skipped
cmp -s out/with-values out/skipped ||
    fail "options with a value, in the help and in the runner: $(diff out/with-values out/skipped | grep '^[<>]')"

# ---- a name the user gives stays; an output naming the decoded file is refused.
"$run" "$host" report clip.mp4 --name "Take 1" --json - --csv /dev/null >out/stdout 2>out/err &&
    [ "$(jq -r .clip.name out/stdout)" = "Take 1" ] || fail "--name Take 1: $(cat out/err) $(head -c 200 out/stdout)"
cp clip.mp4 keep.mp4
"$run" "$host" report keep.mp4 --csv keep.mp4 >out/stdout 2>out/err
rc=$?
[ "$rc" -eq 2 ] && [ "$(cat out/err)" = "velthane-host: --csv keep.mp4 is the clip: it would be overwritten" ] &&
    cmp -s keep.mp4 clip.mp4 || fail "--csv naming the decoded file: exit $rc: $(cat out/err)"

# ---- a decoder that fails: its reason, one line, exit 2, no output written.
# A stand-in ffmpeg that writes the first bytes of ref.y4m (its header and
# whole frames, or a frame cut short) and then fails as ffmpeg does.
ffmpeg -loglevel error -i clip.mkv -f yuv4mpegpipe -strict -1 ref.y4m -y || exit 1
header=$(head -1 ref.y4m | wc -c)
frame_bytes=$((96 * 64 * 2 * 2 + 6))  # FRAME and 4:2:2 samples of two bytes
cat >bin/ffmpeg <<EOF
#!/bin/sh
head -c "\$FAKE_BYTES" "$work/ref.y4m"
echo "[h264 @ 0x5581e1f2c0c0] \$FAKE_SAYS" >&2
echo "Conversion failed!" >&2
exit 1
EOF
chmod +x bin/ffmpeg
# what the stand-in writes:what it says:the line expected
for case in "0:No decoder for this stream:clip.mkv: ffmpeg cannot decode it: No decoder for this stream" \
            "$((header + 3 * frame_bytes)):error at frame 3:clip.mkv: ffmpeg cannot decode it: error at frame 3" \
            "$((header + 3 * frame_bytes + 100)):cut in frame 3:clip.mkv: ffmpeg cannot decode it: cut in frame 3" \
            "20:cut in the header:clip.mkv: ffmpeg cannot decode it: cut in the header"; do
    bytes=${case%%:*} rest=${case#*:}
    says=${rest%%:*} expected=${rest#*:}
    for command in report check measure scan; do
        rm -rf out && mkdir out
        FAKE_BYTES=$bytes FAKE_SAYS=$says PATH=$work/bin:$PATH \
            "$run" "$host" $command clip.mkv $([ $command = report ] && echo --csv out/t.csv --json out/j.json) \
            >out/stdout 2>out/err
        rc=$?
        [ "$rc" -eq 2 ] && [ "$(cat out/err)" = "velthane-host: $expected" ] ||
            fail "$command, ffmpeg failing after $bytes bytes: exit $rc: $(cat out/err)"
        [ -z "$(ls -A out | grep -v '^std\|^err$')" ] || fail "$command, ffmpeg failing after $bytes bytes, wrote $(ls -A out)"
    done
done
# Real ffmpeg on a file it cannot read, and on a file with no picture.
echo "not a video" >bad.mkv
ffmpeg -loglevel error -f lavfi -i sine -t 1 sound.mka || exit 1
for case in "bad.mkv:Invalid data found when processing input" "sound.mka:Stream map '0:V:0' matches no streams."; do
    name=${case%%:*} says=${case#*:}
    "$run" "$host" report "$name" --csv out/t.csv >out/stdout 2>out/err
    rc=$?
    [ "$rc" -eq 2 ] && [ "$(cat out/err)" = "velthane-host: $name: ffmpeg cannot decode it: $says" ] && [ ! -e out/t.csv ] ||
        fail "report $name: exit $rc: $(cat out/err)"
done

# ---- an interrupt, and a host that ends before the clip: ffmpeg ends too.
ffmpeg -loglevel error -f lavfi -i testsrc2=size=1280x720:rate=30 -frames:v 900 -c:v libx264 -preset ultrafast \
    long.mp4 || exit 1
# ffmpeg decoding the file, as a child of one of the runner's children.
decoding() { for child in $(pgrep -P "$1"); do pgrep -P "$child" -x ffmpeg; done; }
set -m
"$run" "$host" report long.mp4 >out/stdout 2>out/err &
runner=$!
# Under way: a value on standard output.
for ((i = 0; i < 600; i++)); do grep -q '^[0-9]*,' out/stdout && break; sleep 0.05; done
ffmpeg_pid=$(decoding "$runner")
[ -n "$ffmpeg_pid" ] || fail "no ffmpeg seen decoding long.mp4"
kill -INT "$runner"
wait "$runner"
rc=$?
[ "$rc" -eq 130 ] && grep -qx 'velthane-host: interrupted after frame [0-9]* of a stream' out/err && [ "$(wc -l <out/err)" -eq 1 ] ||
    fail "report long.mp4 interrupted: exit $rc: $(cat out/err)"
[ -n "$ffmpeg_pid" ] && kill -0 "$ffmpeg_pid" 2>/dev/null && fail "ffmpeg still runs after the interrupt"
# The host refuses its output at once, long before ffmpeg is done.
"$run" "$host" report long.mp4 --csv no-such-folder/t.csv >/dev/null 2>out/err
rc=$?
[ "$rc" -eq 2 ] && [ "$(cat out/err)" = "velthane-host: no-such-folder/t.csv: cannot write (No such file or directory)" ] ||
    fail "an output refused: exit $rc: $(cat out/err)"
[ -z "$(ls -A tmp | grep -v "^wine-")" ] || fail "left in TMPDIR: $(ls -A tmp)"  # but the Wine server's folder

[ "$failures" -eq 0 ] && echo "decoded clips: all passed"
exit $((failures > 0))
