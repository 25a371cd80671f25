#!/usr/bin/env bash
# SIGINT, SIGTERM and SIGHUP in the middle of each command, the host run as
# ./velthane runs it (tools/run-under-wine.sh): the exit code a shell tool
# gives, one line saying where it stopped, and no file left behind. SIGKILL
# leaves at most a temporary file named for what it is, which the next run
# removes. Then standard output and files on a full filesystem: exit 2 and
# "No space left on device".
# Usage: interrupt_test.sh HOST.exe WINEPREFIX WORKDIR
. "$(dirname "$0")/../run_test_setup.sh"

rm -rf "$work" && mkdir -p "$work/out"
cd "$work" || exit 1
# Long enough that a run is still going when the signal comes: about a second of work.
ffmpeg -loglevel error -f lavfi -i testsrc2=size=640x480:rate=30 -vf telecine -frames:v 1350 \
    -f yuv4mpegpipe clip.y4m || exit 1

# Each job in a process group of its own, with SIGINT not ignored (a
# background job of a shell without job control ignores it).
set -m

# Waits until file holds a line matching pattern, that is until the run is under way.
wait_for() {
    local file=$1 pattern=$2 i
    for ((i = 0; i < 600; i++)); do
        grep -q "$pattern" "$file" 2>/dev/null && return 0
        sleep 0.05
    done
    return 1
}

# signal, expected exit code, command...: the command's standard output is
# out/stdout; it must have printed a frame line before the signal.
interrupt() {
    local signal=$1 expected=$2
    shift 2
    rm -rf out && mkdir out
    "$run" "$host" "$@" >out/stdout 2>err &
    local pid=$!
    wait_for out/stdout '^frame [0-9]*:\|^[0-9]*,' || fail "$*: no frame line before the signal"
    kill -"$signal" "$pid"
    wait "$pid"
    local rc=$?
    [ "$rc" -eq "$expected" ] || fail "$* after SIG$signal: exit $rc, expected $expected: $(cat err)"
    # report may already be measuring the verdict's crafted pairs.
    grep -qx 'velthane-host: interrupted at frame [0-9]* of 1350\|velthane-host: interrupted while measuring crafted pairs for the verdict' err ||
        fail "$* after SIG$signal: no 'interrupted at frame N of 1350' line: $(cat err)"
    [ "$(wc -l <err)" -eq 1 ] || fail "$* after SIG$signal: more than one line: $(cat err)"
    # Pictures of stops are finished files under their own names; nothing else may be there.
    local left
    left=$(cd out && find . -mindepth 1 ! -path ./stdout ! -path ./pictures ! -name 'frame-[0-9][0-9][0-9][0-9][0-9][0-9].png' ! -name 'frame-[0-9][0-9][0-9][0-9][0-9][0-9]-v*.png')
    [ -z "$left" ] || fail "$* after SIG$signal left: $left"
    grep -q '^stops:' out/stdout && fail "$* after SIG$signal printed a list of stops as if done"
}

for signal in INT:130 TERM:143 HUP:129; do
    interrupt "${signal%:*}" "${signal#*:}" measure clip.y4m
    interrupt "${signal%:*}" "${signal#*:}" scan clip.y4m --dump out/pictures
    interrupt "${signal%:*}" "${signal#*:}" report clip.y4m --csv - --svg out/plot.svg
done

# Streams, the host signalled while it waits for the next frame. The writer
# sends 32 frames of clip.y4m and part of the next (the host holds at most
# about twenty unmeasured: four as read, eight read ahead and those being
# converted, so once they are all written it measures), then:
# "ends" a second later, as a program writing into the pipe ends on the same
# Ctrl-C, so the frames measured are not the whole clip and the run is
# interrupted, not done; "stays silent" does not end, and the run must end all the same
# while the writer lives. The frames are read ahead on workers, or with
# --read-ahead 0 on the window thread, which then waits in the stream's read.
ffmpeg -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=30 -frames:v 8 -f yuv4mpegpipe big.y4m || exit 1
for case in "ends:clip.y4m:measure -" "ends:clip.y4m:report - --csv - --svg out/plot.svg" \
            "stays silent:clip.y4m:measure -" "stays silent:clip.y4m:report - --csv - --svg out/plot.svg" \
            "stays silent:clip.y4m:measure - --read-ahead 0" "stays silent:big.y4m:report - --csv out/t.csv"; do
    IFS=: read -r writer_then clip command <<<"$case"
    what="$command from a writer that $writer_then"
    rm -rf out && mkdir out
    rm -f written stream && mkfifo stream
    # A job of its own, so that waiting for the host does not wait for it.
    if [ "$writer_then" = ends ]; then
        { head -c 15000000 "$clip"; echo >written; exec sleep 1; } >stream &
    else
        { head -c 15000000 "$clip"; echo >written; exec sleep 60; } >stream &
    fi
    writer=$!
    # shellcheck disable=SC2086
    "$run" "$host" $command <stream >out/stdout 2>err &
    pid=$!
    wait_for written '' || fail "$what: the frames were not all taken"
    kill -INT "$pid"
    wait "$pid"
    rc=$?
    [ "$rc" -eq 130 ] || fail "$what, after SIGINT: exit $rc, expected 130: $(cat err)"
    # The frames read so far are no total: the line must not read as complete.
    # A table on standard output may still be going out when the signal lands
    # (a loaded machine decides): its write says so, and that is true as well.
    line='interrupted after frame [0-9]* of a stream'
    [[ $command == *"--csv -"* ]] && line="($line|interrupted while writing standard output)"
    grep -qxE "velthane-host: $line" err ||
        fail "$what, after SIGINT: no 'interrupted after frame N of a stream' line: $(cat err)"
    # measure prints a line a frame as it goes: the last one is the frame named.
    if [ "${command%% *}" = measure ]; then
        last=$(sed -n 's/^frame \([0-9]*\):.*/\1/p' out/stdout | tail -n 1)
        grep -qx "velthane-host: interrupted after frame $last of a stream" err ||
            fail "$what, after SIGINT: the last frame printed was $last, the line says: $(cat err)"
    fi
    left=$(ls -A out | grep -vx stdout)
    [ -z "$left" ] || fail "$what, after SIGINT, left: $left"
    if [ "$writer_then" != ends ]; then
        kill -0 "$writer" 2>/dev/null || fail "$what: the run waited for the writer to end"
        kill "$writer" 2>/dev/null
    fi
    wait "$writer" 2>/dev/null
done

# Waits only an interrupt ends: a writer that ignores SIGINT and sends
# nothing (more), a reader that ignores it and reads nothing. The host alone
# is signalled; it must end within seconds (the other side lives on), with
# exit 130, the line given and no file left. "ends on it" is the other case:
# the writer dies of the same SIGINT (both in one process group), so the
# stream's end comes a moment before the interrupt reaches the host, and the
# run is interrupted all the same, the old table kept. A 32x32 clip of 20,000
# frames gives a table larger than a pipe holds.
ffmpeg -loglevel error -f lavfi -i testsrc2=size=32x32:rate=30 -frames:v 20000 -f yuv4mpegpipe tiny.y4m || exit 1
ffmpeg -loglevel error -f lavfi -i testsrc2=size=160x120:rate=30 -frames:v 10 -f yuv4mpegpipe small.y4m || exit 1
frame_line='interrupted at frame [0-9]* of [0-9]*'
# Where the signal may land either while frames are measured or once they are
# all measured and the output is written (a loaded machine decides which),
# either line is true; the exit code and the kept table are what must not vary.
frame_or_output_line="($frame_line|interrupted while writing standard output)"
# No total: the stream's end is not known. On a loaded machine the signal may
# land before frame 0 is measured, which the host says as such.
stream_line='interrupted (after frame [0-9]*|at frame 0) of a stream'
stream_or_output_line="($stream_line|interrupted while writing standard output)"
while IFS='|' read -r what writer command reader line; do
    rm -rf out written && mkdir out && echo old >out/a.csv
    rm -f in.fifo out.fifo && mkfifo in.fifo out.fifo
    { trap '' INT; eval "$reader"; } <out.fifo &
    r=$!
    w=
    if [ "$writer" = "ends on it" ]; then
        # shellcheck disable=SC2086
        { { head -c 100000 small.y4m; echo >written; exec sleep 60; } | "$run" "$host" $command >out.fifo 2>err; } &
        h=$!
        wait_for written ''
        sleep 1
        kill -INT -- -"$h"
    else
        { trap '' INT; eval "$writer"; } >in.fifo &
        w=$!
        # shellcheck disable=SC2086
        "$run" "$host" $command <in.fifo >out.fifo 2>err &
        h=$!
        # The host is under way: its clip opened or a frame line written.
        sleep 2
        kill -INT "$h"
    fi
    for ((i = 0; i < 200; i++)); do kill -0 "$h" 2>/dev/null || break; sleep 0.05; done
    if kill -0 "$h" 2>/dev/null; then
        fail "$what: still running 10 s after SIGINT"
        kill -KILL -- -"$h" 2>/dev/null
    fi
    wait "$h"
    rc=$?
    [ "$rc" -eq 130 ] || fail "$what: exit $rc after SIGINT, expected 130: $(cat err)"
    grep -qxE "velthane-host: $line" err || fail "$what: said '$(cat err)', expected '$line'"
    { [ "$(ls -A out)" = a.csv ] && [ "$(cat out/a.csv)" = old ]; } ||
        fail "$what: left $(ls -A out | tr '\n' ' '), a.csv: $(head -c 80 out/a.csv)"
    kill -KILL "$r" $w 2>/dev/null
    wait "$r" $w 2>/dev/null
done <<CASES
the header from a silent writer|exec sleep 60|report - --csv out/a.csv|cat >/dev/null|interrupted while reading standard input
the first frame from a writer gone silent|head -c 10000 small.y4m; exec sleep 60|measure -|cat >/dev/null|interrupted while reading standard input
the copy of a stream from a writer gone silent|head -c 100000 small.y4m; exec sleep 60|scan -|cat >/dev/null|interrupted while reading standard input
report writing the table to a pipe no one reads|exec sleep 60|report tiny.y4m --csv - --svg out/a.csv|exec sleep 60|$frame_or_output_line
measure writing to a pipe no one reads|exec sleep 60|measure tiny.y4m|exec sleep 60|$frame_line
report from a writer that ends on the same SIGINT|ends on it|report - --csv out/a.csv|cat >/dev/null|$stream_or_output_line
check from a writer that ends on the same SIGINT|ends on it|check -|cat >/dev/null|$stream_or_output_line
CASES

# A named pipe opened before its writer waits for it, and reads the whole clip.
rm -f in.fifo && mkfifo in.fifo
"$run" "$host" check in.fifo >stdout 2>err &
h=$!
sleep 2
cat small.y4m >in.fifo
wait "$h"
grep -q '^in.fifo: 10 frames of 160x120' stdout || fail "check of a named pipe opened before its writer: $(cat stdout err)"

# A signal to ./velthane alone (kill PID, a service manager's stop) reaches
# the host, and ./velthane ends as the host does: a scan of a stream from a
# writer gone silent, so that it is sure to be running. (The first run makes
# sure that nothing is left to build, which the signal would interrupt.)
velthane=$(cd "$(dirname "$0")/../../.." && pwd)/velthane
"$velthane" check small.y4m >/dev/null 2>&1
for signal in TERM:143 HUP:129 INT:130; do
    rm -f in.fifo written && mkfifo in.fifo
    { head -c 100000 small.y4m; echo >written; exec sleep 60; } >in.fifo &
    w=$!
    "$velthane" scan - <in.fifo >stdout 2>err &
    h=$!
    wait_for written '' || fail "./velthane scan -: the stream was not read"
    kill -"${signal%:*}" "$h"
    for ((i = 0; i < 200; i++)); do kill -0 "$h" 2>/dev/null || break; sleep 0.05; done
    kill -0 "$h" 2>/dev/null && fail "./velthane after SIG${signal%:*}: still running after 10 s"
    wait "$h"
    rc=$?
    [ "$rc" -eq "${signal#*:}" ] || fail "./velthane after SIG${signal%:*}: exit $rc: $(cat err)"
    grep -qx 'velthane-host: interrupted while reading standard input' err ||
        fail "./velthane after SIG${signal%:*} said: $(cat err)"
    kill "$w" 2>/dev/null
    wait "$w" 2>/dev/null
done

# The window session and the benchmark print nothing until they end: the
# signal comes once the host says (in the runner's file, in TMPDIR here) that
# it handles interrupts. The session closes its window and says where it was:
# at its first frame, or still reading the clip before it (on a busy machine
# the signal can come first); the benchmark, which writes no file, ends at once.
mkdir -p tmp
for case in "gui clip.y4m:interrupted \(at frame 0 of 1350\|while reading clip.y4m\)" \
            "bench --scan-only --scan-frames 1000000:interrupted"; do
    rm -f tmp/*
    TMPDIR=$work/tmp "$run" "$host" ${case%%:*} >stdout 2>err &
    pid=$!
    for ((i = 0; i < 600; i++)); do ls tmp | grep -q "^velthane-ready" && break; sleep 0.05; done
    kill -INT "$pid"
    wait "$pid"
    rc=$?
    [ "$rc" -eq 130 ] || fail "${case%%:*} after SIGINT: exit $rc: $(cat err)"
    grep -qx "velthane-host: ${case#*:}" err || fail "${case%%:*} after SIGINT said: $(cat err)"
done

# SIGKILL to Wine itself: nothing can clean up, so at most the temporary
# file is left, named for the output; the next run writing it removes it.
rm -rf out && mkdir out
"$run" "$host" report clip.y4m --csv out/table.csv --svg out/plot.svg >stdout 2>err &
runner=$!
# The temporary files are made before the first frame; the run is under way once they are there.
for ((i = 0; i < 600; i++)); do [ "$(ls -A out | grep -c velthane-partial)" -eq 2 ] && break; sleep 0.05; done
# The runner's one child is Wine running the host (each step execs the next).
kill -KILL "$(pgrep -P "$runner")"
wait "$runner"
left=$(ls -A out | grep -vx '\.table\.csv\.velthane-partial-[0-9a-f]*\|\.plot\.svg\.velthane-partial-[0-9a-f]*')
[ -z "$left" ] || fail "SIGKILL left something not named as a temporary file: $left"
"$run" "$host" report --csv out/table.csv --svg out/plot.svg >/dev/null 2>err || fail "report after SIGKILL: $(cat err)"
[ "$(ls -A out | tr '\n' ' ')" = "plot.svg table.csv " ] || fail "the next run left: $(ls -A out)"

# A full filesystem: a tmpfs of a few KB (as root; otherwise in a user namespace).
full_disk() {
    mkdir -p full
    mount -t tmpfs -o size=16k tmpfs full || return 1
    head -c 16384 /dev/zero >full/fill 2>/dev/null
    local status=0 rc command out
    # command:its standard output
    for command in measure:full/stdout scan:full/stdout report:full/stdout \
                   "report --csv full/t.csv:/dev/null" "scan --dump full/pictures:/dev/null"; do
        out=${command##*:}
        command=${command%:*}
        # shellcheck disable=SC2086
        "$run" "$host" $command >"$out" 2>err
        rc=$?
        [ "$rc" -eq 2 ] || { echo "FAIL: $command on a full disk: exit $rc" >&2; status=1; }
        grep -q 'cannot write (No space left on device)$' err ||
            { echo "FAIL: $command on a full disk said: $(cat err)" >&2; status=1; }
    done
    ls -A full | grep -q velthane-partial && { echo "FAIL: a temporary file was left on the full disk" >&2; status=1; }
    umount full || { echo "FAIL: the full filesystem could not be unmounted" >&2; status=1; }
    return $status
}
if [ "$(id -u)" -eq 0 ]; then
    full_disk || failures=$((failures + 1))
else
    export -f full_disk
    export run host
    unshare --user --map-root-user --mount bash -c full_disk || failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] && echo "interrupts and full disks: all passed"
exit $((failures > 0))
