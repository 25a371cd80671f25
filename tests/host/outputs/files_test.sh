#!/usr/bin/env bash
# The files a run touches, the host run as ./velthane runs it
# (tools/run-under-wine.sh): links planted where it writes are never followed,
# the shell's own names (/dev/stdout, /dev/fd/N, <(...)) and named pipes work
# as in any shell tool, Windows device names and names Wine cannot pass are
# refused before any work, runs under two Wine servers writing one path do not
# mix, the clip from standard input is not overwritten, a failing output keeps
# every earlier file as it was, and any name that Linux allows is kept byte for byte.
# Usage: files_test.sh HOST.exe WINEPREFIX WORKDIR
. "$(dirname "$0")/../run_test_setup.sh"

rm -rf "$work" && mkdir -p "$work"
cd "$work" || exit 1
# Each job in a process group of its own, with SIGINT not ignored (a
# background job of a shell without job control ignores it).
set -m
ffmpeg -loglevel error -f lavfi -i testsrc2=size=64x48:rate=30 -vf telecine -frames:v 20 \
    -f yuv4mpegpipe clip.y4m || exit 1
"$run" "$host" report clip.y4m --csv table.csv >/dev/null 2>&1 || exit 1
frames=$(wc -l <table.csv)

# ---- links planted where a run writes: each target is left as it was.
# Leftover names of each output (the old PID form and the random one), and the
# name a run of Windows PID 32 used to write through.
for case in "report clip.y4m --csv d/out.csv:.out.csv.velthane-partial-1" \
            "report clip.y4m --csv d/out.csv:.out.csv.velthane-partial-32" \
            "report clip.y4m --csv d/out.csv --svg d/plot.svg:.plot.svg.velthane-partial-0badc0de" \
            "report clip.y4m --csv d/out.csv --json d/all.json:.all.json.velthane-partial-1" \
            "scan clip.y4m --dump d:.stops.png.velthane-partial-1" \
            "scan clip.y4m --dump d:.frame-000001.png.velthane-partial-1"; do
    command=${case%:*} planted=${case##*:}
    rm -rf d && mkdir d
    echo precious >victim
    ln -s "$work/victim" "d/$planted"
    # shellcheck disable=SC2086
    "$run" "$host" $command >/dev/null 2>err || fail "$command with $planted planted: $(cat err)"
    [ "$(cat victim 2>/dev/null)" = precious ] || fail "$command followed the planted d/$planted"
    [ -L "d/$planted" ] || fail "$command removed the link d/$planted (not a leftover of its own)"
done
# A regular leftover of a killed run goes; one of another name stays.
rm -rf d && mkdir d
echo stale >d/.out.csv.velthane-partial-0123abcd
echo other >d/.out.csv.velthane-partial-notmine
"$run" "$host" report clip.y4m --csv d/out.csv >/dev/null 2>err || fail "report with a leftover: $(cat err)"
[ "$(ls -A d | tr '\n' ' ')" = ".out.csv.velthane-partial-notmine out.csv " ] ||
    fail "after a run with leftovers: $(ls -A d | tr '\n' ' ')"

# ---- the shell's names and pipes, as outputs and as inputs.
# name:how it is given:what holds the table afterwards
rm -rf d && mkdir d
mkfifo d/fifo
for case in "/dev/stdout:>d/got" "/dev/fd/1:>d/got" "-:>d/got" "/dev/stderr:2>d/got" \
            "/dev/fd/2:2>d/got" "/dev/fd/3:3>d/got" "/dev/fd/7:7>d/got" "d/fifo:(reader)" \
            "/dev/fd/3:3>d/symlinked"; do
    name=${case%%:*} how=${case#*:}
    rm -f d/got d/symlinked
    case $how in
    ">d/got") "$run" "$host" report clip.y4m --csv "$name" >d/got 2>err ;;
    "2>d/got") "$run" "$host" report clip.y4m --csv "$name" 2>d/got >/dev/null ;;
    "3>d/got") "$run" "$host" report clip.y4m --csv "$name" 3>d/got >/dev/null 2>err ;;
    "7>d/got") "$run" "$host" report clip.y4m --csv "$name" 7>d/got >/dev/null 2>err ;;
    "3>d/symlinked") ln -s got d/symlinked
                     "$run" "$host" report clip.y4m --csv "$name" 3>d/symlinked >/dev/null 2>err ;;
    "(reader)")
        # The reader comes after the run has started: the run waits for it.
        "$run" "$host" report clip.y4m --csv "$name" >/dev/null 2>err &
        sleep 1
        timeout 20 cat d/fifo >d/got
        wait $! ;;
    esac
    rc=$?
    [ "$rc" -eq 0 ] || fail "--csv $name ($how): exit $rc: $(cat err)"
    cmp -s d/got table.csv || fail "--csv $name ($how): the table did not arrive: $(head -c 200 d/got)"
    [ -L /dev/stdout ] || fail "--csv $name: /dev/stdout is no longer a link"
done
ls -A d | grep -q velthane-partial && fail "a descriptor or a pipe was written through a temporary file"
# A named pipe that no reader opens: an interrupt ends the wait.
mkdir -p tmp
TMPDIR=$work/tmp "$run" "$host" report clip.y4m --csv d/fifo >/dev/null 2>err &
runner=$!
for ((i = 0; i < 600; i++)); do ls tmp | grep -q "^velthane-ready" && break; sleep 0.05; done
kill -INT "$runner"
wait "$runner"
rc=$?
[ "$rc" -eq 130 ] && [ "$(wc -l <err)" -eq 1 ] && grep -q '^velthane-host: interrupted' err ||
    fail "a pipe with no reader, interrupted: exit $rc: $(cat err)"
# Inputs: clip name:how it is given
for case in "<(cat clip.y4m):process" "/dev/stdin:<clip.y4m" "/dev/fd/0:<clip.y4m" "-:<clip.y4m" \
            "/dev/stdin:|cat" "/dev/fd/5:5<clip.y4m"; do
    name=${case%%:*} how=${case#*:}
    rm -f got
    case $how in
    process) "$run" "$host" report <(cat clip.y4m) --csv - >got 2>err ;;
    "<clip.y4m") "$run" "$host" report "$name" --csv - <clip.y4m >got 2>err ;;
    "|cat") cat clip.y4m | "$run" "$host" report "$name" --csv - >got 2>err ;;
    "5<clip.y4m") "$run" "$host" report "$name" --csv - 5<clip.y4m >got 2>err ;;
    esac
    rc=$?
    [ "$rc" -eq 0 ] || fail "clip $name ($how): exit $rc: $(cat err)"
    cmp -s got table.csv || fail "clip $name ($how): another table: $(head -c 200 got)"
done
# Descriptors that cannot serve: refused in one line before any work.
for case in "report /dev/fd/9 --csv -:/dev/fd/9: cannot open: no descriptor 9 was passed to this program" \
            "report /dev/fd/4 --csv - 4>d/w:/dev/fd/4: cannot open: descriptor 4 is open for writing only" \
            "report clip.y4m --csv /dev/fd/8:/dev/fd/8: cannot write (no descriptor 8 was passed to this program)" \
            "report clip.y4m --csv /dev/fd/3 3<table.csv:/dev/fd/3: cannot write (descriptor 3 is open for reading only)"; do
    command=${case%%:*} says=${case#*:}
    eval "\"\$run\" \"\$host\" $command >got 2>err"
    rc=$?
    [ "$rc" -eq 2 ] && [ "$(cat err)" = "velthane-host: $says" ] && [ ! -s got ] ||
        fail "$command: exit $rc: $(cat err) $(head -c 100 got)"
done

# ---- Windows device names and names Wine cannot pass: one line, nothing done.
# With a clip on a pipe that never ends, any work would hang.
rm -rf d && mkdir d
for case in "report clip.y4m --csv d/nul.csv:--csv d/nul.csv: NUL is a Windows device name" \
            "report clip.y4m --csv d/out.csv --svg COM1:--svg COM1: COM1 is a Windows device name" \
            "report clip.y4m --json Aux.json:--json Aux.json: AUX is a Windows device name" \
            "report clip.y4m --frames lpt9.txt.bak:--frames lpt9.txt.bak: LPT9 is a Windows device name" \
            "report clip.y4m --select 'CON .txt':--select CON .txt: CON is a Windows device name" \
            "report d/nul.y4m --csv d/out.csv:the clip d/nul.y4m: NUL is a Windows device name" \
            "measure COM1.y4m:the clip COM1.y4m: COM1 is a Windows device name" \
            "scan prn:the clip prn: PRN is a Windows device name" \
            "scan clip.y4m --dump d/con:--dump d/con: CON is a Windows device name" \
            $'report clip.y4m --csv d/\xff.csv:--csv d/\xef\xbf\xbd.csv: the name holds bytes that are not UTF-8'; do
    command=${case%%:*} says=${case#*:}
    eval "set -- $command"
    timeout 20 "$run" "$host" "$@" </dev/zero >out 2>err
    rc=$?
    [ "$rc" -eq 2 ] || fail "$command: exit $rc, expected 2: $(cat err)"
    [ "$(wc -l <err)" -eq 1 ] && grep -q "^velthane-host: $says" err || fail "$command said: $(cat err)"
    [ -s out ] && fail "$command printed: $(cat out)"
    [ -z "$(ls -A d)" ] || fail "$command left: $(ls -A d)"
done
# COM1 in a folder's name is no device: the file is made.
mkdir d/com1 && "$run" "$host" report clip.y4m --csv d/com1/t.csv >/dev/null 2>err && [ -f d/com1/t.csv ] ||
    fail "a folder named com1: $(cat err)"

# ---- names: written under exactly the name given.
rm -rf d && mkdir d
long244=$(printf 'n%.0s' {1..244}) long255=$(printf 'l%.0s' {1..250}).csv.
for name in 'dot.' 'two dots..' 'trailing space ' 'q"uote' 'star*' 'what?' '<angle>' 'pi|pe' \
            $'tab\there' $'new\nline' 'back\slash' "$long244" "$long255" 'caf\xc3\xa9'; do
    name=$(printf '%b' "$name")
    rm -rf d && mkdir d
    "$run" "$host" report clip.y4m --csv "d/$name" >out 2>err || fail "--csv '$name': $(cat err)"
    [ "$(find d -mindepth 1 -printf x)" = x ] && cmp -s "d/$name" table.csv ||
        fail "--csv '$name': written as $(ls -A d | od -c | head -3)"
    grep -qxF "table: d/$name" out || [[ $name == *$'\n'* ]] || fail "--csv '$name': printed $(grep table: out)"
    # And a clip of that name read.
    cp clip.y4m "d/$name"
    "$run" "$host" report "d/$name" --csv - >got 2>err && cmp -s got table.csv || fail "clip '$name': $(cat err)"
done
"$run" "$host" report clip.y4m --csv "d/$(printf 'x%.0s' {1..256})" >/dev/null 2>err
[ $? -eq 2 ] && grep -q 'cannot write (File name too long)$' err || fail "a 256-byte name: $(cat err)"

# ---- the clip from standard input, and through a descriptor, is no output.
rm -rf d && mkdir d
cp clip.y4m d/clip.y4m
for case in "- --csv d/clip.y4m" "/dev/stdin --svg d/clip.y4m" "/dev/fd/0 --json d/./clip.y4m" \
            "- --csv d/link.y4m"; do
    ln -sf clip.y4m d/link.y4m
    # shellcheck disable=SC2086
    "$run" "$host" report $case <d/clip.y4m >out 2>err
    rc=$?
    [ "$rc" -eq 2 ] && grep -q ' is the clip: it would be overwritten$' err || fail "report $case: exit $rc: $(cat err)"
    cmp -s d/clip.y4m clip.y4m || { fail "report $case changed the clip"; cp clip.y4m d/clip.y4m; }
done
"$run" "$host" report /dev/fd/4 --csv d/clip.y4m 4<d/clip.y4m >/dev/null 2>err
[ $? -eq 2 ] && cmp -s d/clip.y4m clip.y4m || fail "the clip through /dev/fd/4 as an output: $(cat err)"

# ---- a later output that fails keeps every earlier file as it was.
for failing in "--select /dev/full" "--frames d/no-such-folder/f.txt" "--select d/plot.svg/x" \
               "--select d/read-only.txt"; do
    rm -rf d && mkdir d
    for f in t.csv plot.svg all.json frames.txt; do echo "old $f" >"d/$f"; done
    [ "$failing" = "--select d/read-only.txt" ] && echo old >d/read-only.txt && chmod 444 d/read-only.txt
    # shellcheck disable=SC2086
    "$run" "$host" report clip.y4m --csv d/t.csv --svg d/plot.svg --json d/all.json --frames d/frames.txt \
        $failing >/dev/null 2>err
    rc=$?
    [ "$rc" -eq 2 ] || fail "$failing: exit $rc"
    for f in t.csv plot.svg all.json frames.txt; do
        [ "$(cat "d/$f")" = "old $f" ] || fail "$failing replaced d/$f"
    done
    [ "$(ls -A d | grep -vcx read-only.txt)" -eq 4 ] || fail "$failing left: $(ls -A d)"
done

# ---- two Wine servers (two TMPDIR values) writing one path at the same time.
# Each run reads its clip from a pipe: both have begun, each under a temporary
# name of its own, before either ends; the file is then one whole table.
rm -rf d && mkdir -p d tmp1 tmp2
ffmpeg -loglevel error -f lavfi -i testsrc2=size=64x48:rate=30 -frames:v 20 -f yuv4mpegpipe other.y4m || exit 1
"$run" "$host" report other.y4m --csv other.csv >/dev/null 2>&1 || exit 1
mkfifo d/in1 d/in2
pids=()
for i in 1 2; do
    TMPDIR=$work/tmp$i "$run" "$host" report - --csv d/same.csv <"d/in$i" >/dev/null 2>"err$i" &
    pids+=($!)
done
exec 5>d/in1 6>d/in2
head -c 10000 clip.y4m >&5
head -c 10000 other.y4m >&6
for ((i = 0; i < 600; i++)); do [ "$(ls -A d | grep -c velthane-partial)" -eq 2 ] && break; sleep 0.05; done
[ "$(ls -A d | grep -c velthane-partial)" -eq 2 ] || fail "two servers: temporary files $(ls -A d)"
# Each server has its folder in its TMPDIR.
[ "$(ls -d tmp1/wine-* tmp2/wine-* 2>/dev/null | wc -l)" -eq 2 ] || fail "two servers were not two: $(ls tmp1 tmp2)"
tail -c +10001 clip.y4m >&5
exec 5>&-
wait "${pids[0]}" || fail "two servers, the first: $(cat err1)"
tail -c +10001 other.y4m >&6
exec 6>&-
wait "${pids[1]}" || fail "two servers, the second: $(cat err2)"
cmp -s d/same.csv other.csv || fail "two servers: the file is not the last run's table: $(head -5 d/same.csv)"
[ "$(ls -A d | tr '\n' ' ')" = "in1 in2 same.csv " ] || fail "two servers left: $(ls -A d)"
[ "$(wc -l <d/same.csv)" -eq "$frames" ] || fail "two servers: $(wc -l <d/same.csv) lines"

# ---- the spool of a stream: readable by this user only.
mkfifo d/spool-in
TMPDIR=$work/tmp1 "$run" "$host" scan - <d/spool-in >/dev/null 2>err &
runner=$!
exec 5>d/spool-in
head -c 20000 clip.y4m >&5
mode=
for ((i = 0; i < 600; i++)); do
    for fd in /proc/$(pgrep -P "$runner")/fd/*; do
        case $(readlink "$fd") in "$work"/tmp1/*) mode=$(stat -L -c %a "$fd") ;; esac
    done
    [ -n "$mode" ] && break
    sleep 0.05
done
[ "$mode" = 600 ] || fail "the spool file's mode: ${mode:-none found}"
tail -c +20001 clip.y4m >&5
exec 5>&-
wait "$runner" || fail "scan -: $(cat err)"

[ "$failures" -eq 0 ] && echo "files: all passed"
exit $((failures > 0))
