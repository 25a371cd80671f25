#!/usr/bin/env bash
# The host's frame pipeline against ffmpeg's idet filter, which reads the same
# clips: the marginal cost per frame of report, scan and idet at 1920x1080 and
# 320x240, an H.264 file decoded by ffmpeg and piped into report, the host's
# peak memory and the temporary disk it used, each against its target.
#
#   ./velthane bench --pipeline-only [OPTIONS]     (./velthane bench runs it last)
#   bench/pipeline.sh --host EXE [OPTIONS]         with the Wine environment ./velthane sets
#
#   --trials N     interleaved trials of every run, reported as medians (default: 7)
#   --cpus LIST    pin the host, its wineserver and ffmpeg to these processors, as
#                  taskset -c LIST (default: not pinned, see below)
#   --cache DIR    where the clips are made and kept between runs (default: build/bench)
#
# The marginal cost per frame is (median t(2N) - median t(N)) / N over clips of
# N and 2N frames, so start-up (Wine's above all) cancels. Peak memory is the high-water
# mark of the host process's resident set (VmHWM of the Wine process that runs
# velthane-host.exe, read every 0.1 s while it runs; it only grows, so at most
# the last 0.1 s can be missed). Temporary disk, at its largest during the run:
# the files made under $TMPDIR that the host or its wineserver holds open
# (deleted ones too: $TMPDIR is shared with the rest of the machine), and the
# growth of the Wine prefix's temporary folder. The piped run starts with Wine
# already running; Wine's own start with no wineserver running (its services
# booting, which a user pays once after 3 s with no Wine program) is shown apart.
#
# Not pinned by default: the host is meant to read and convert frames on worker
# threads while the window thread measures, and in the piped case ffmpeg decodes
# on other processors at the same time; on one processor all that would be
# serialised and the figures would be sums of processor time rather than the
# wall time a user waits. idet gets the same machine. The kernel benchmark pins
# because it times one thread's loop and a wineserver round trip; here such
# round trips are part of what a user waits for.
set -euo pipefail

say() { printf 'pipeline: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }

script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
host_exe= trials=7 cpus= cache=$script_dir/../build/bench
while [ $# -gt 0 ]; do
    case $1 in
    --host) host_exe=${2:?--host needs a path}; shift 2 ;;
    --trials) trials=${2:?--trials needs a number}; shift 2 ;;
    --cpus) cpus=${2:?--cpus needs a list}; shift 2 ;;
    --cache) cache=${2:?--cache needs a folder}; shift 2 ;;
    -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) say "unknown option $1 (--help lists them)"; exit 2 ;;
    esac
done
[[ $trials =~ ^[1-9][0-9]*$ ]] || { say "--trials wants a whole number from 1"; exit 2; }
[ -n "$host_exe" ] || { say "--host EXE is missing; ./velthane bench --pipeline-only gives it"; exit 2; }
[ -f "$host_exe" ] || { say "no host at $host_exe"; exit 2; }
[ -n "${WINEPREFIX:-}" ] || { say "WINEPREFIX is not set; run it through ./velthane bench --pipeline-only"; exit 2; }
if [ -n "$cpus" ]; then
    taskset -c "$cpus" true 2>/dev/null || { say "--cpus $cpus: not a processor list taskset takes"; exit 2; }
    pin=(taskset -c "$cpus")
else
    pin=()
fi
# Wine's loader: WINELOADER names it for a 64-bit build.
wine=${WINELOADER:-wine}
for tool in ffmpeg "$wine" wineserver; do
    command -v "$tool" >/dev/null || die "$tool is missing; ./velthane installs it"
done

# ---- clips ------------------------------------------------------------------

# The frame counts: N and 2N of each size, and the H.264 file's length.
big=1920x1080 small=320x240
big_n=150 small_n=1200 h264_frames=600

# testsrc2 scrolling sideways in 3:2 pulldown, top field first, as the tests'
# clips: pictures at 24000/1001 woven into frames at 30000/1001.
pulldown() { echo "testsrc2=size=$1:rate=24000/1001,scroll=horizontal=0.01,telecine=first_field=top:pattern=23"; }

clips=$cache/clips
mkdir -p "$clips"
# make_clip FILE ARGS: written beside its name, then moved there, so that an
# interrupted run leaves no clip that looks complete.
make_clip() {
    local file=$1; shift
    [ -f "$file" ] && return 0
    say "making $(basename "$file")"
    ffmpeg -nostdin -v error -y "$@" "$file.part" || die "ffmpeg could not make $file"
    mv "$file.part" "$file"
}
clip() { echo "$clips/telecine-$1-$2.y4m"; }
for size_and_frames in "$big $big_n" "$big $((2 * big_n))" "$small $small_n" "$small $((2 * small_n))"; do
    set -- $size_and_frames
    make_clip "$(clip "$1" "$2")" -f lavfi -i "$(pulldown "$1")" -frames:v "$2" -pix_fmt yuv420p \
        -f yuv4mpegpipe
done
h264=$clips/telecine-$big-$h264_frames.mp4
make_clip "$h264" -f lavfi -i "$(pulldown "$big")" -frames:v "$h264_frames" -pix_fmt yuv420p \
    -c:v libx264 -preset veryfast -crf 18 -f mp4

# ---- running and watching ---------------------------------------------------

work=$cache/run
rm -rf "$work"
mkdir -p "$work"
pidfile=$work/host.pid stopfile=$work/stop watchfile=$work/watch log=$work/output.log
# However this script ends, a watcher still sampling ends too. An interrupt
# ends the benchmark even when the program it reached exits as if done.
trap 'touch "$stopfile" 2>/dev/null || true' EXIT
trap 'say interrupted; exit 130' INT TERM

# End a running wineserver of this prefix (./velthane keeps one for minutes),
# so that the first program below starts one with this run's affinity; it
# then tells where the prefix keeps its temporary folder.
wineserver -k 2>/dev/null || true
wineserver -w
wine_temp=$("${pin[@]}" "$wine" cmd /c echo %TEMP% | tr -d '\r')
wine_temp=$(realpath "$("$wine" winepath -u "$wine_temp")")
tmp=$(realpath "${TMPDIR:-/tmp}")
# The wineserver of this prefix works in TMPDIR/wine-*/server-DEV-INODE, DEV
# and INODE those of the prefix in hexadecimal.
read -r prefix_dev prefix_inode < <(stat -c '%d %i' "$WINEPREFIX")
server_dir=$(printf 'server-%x-%x' "$prefix_dev" "$prefix_inode")

# host ARGS: velthane-host ARGS under Wine, the Wine process's id in $pidfile
# (the process keeps it through Wine's loader to the program).
host() {
    bash -c 'echo $$ >"$0" && exec "$@"' "$pidfile" "${pin[@]}" "$wine" "$host_exe" "$@"
}

# The process id of this prefix's wineserver, if one runs.
prefix_server() {
    local p
    for p in $(pgrep -x wineserver32; pgrep -x wineserver64; pgrep -x wineserver); do
        [[ $(readlink "/proc/$p/cwd" 2>/dev/null) == */$server_dir ]] && { echo "$p"; return 0; }
    done
    return 0
}

# Bytes and files in the prefix's temporary folder.
wine_temp_usage() {
    find "$wine_temp" -type f -printf '%s\n' 2>/dev/null | awk '{ s += $1; n++ } END { print s + 0, n + 0 }'
}

# Bytes and files under TMPDIR that the host or its wineserver hold open
# (deleted ones too), made since the run started (second START), leaving out
# Wine's own server folders. TMPDIR is shared with everything else on the
# machine, so only what the host holds counts; a file whose birth time the file
# system does not keep counts whenever it was made.
tmpdir_usage() {  # START PID...
    local start=$1 dirs=() p
    shift
    for p in "$@"; do [ -n "$p" ] && dirs+=("/proc/$p/fd"); done
    [ ${#dirs[@]} -eq 0 ] && { echo 0 0; return 0; }
    find "${dirs[@]}" -mindepth 1 -maxdepth 1 -lname "$tmp/*" ! -lname "$tmp/wine-*" \
        ! -lname "$tmp/.wine-*" -print 2>/dev/null | xargs -r stat -L -c '%F|%W|%d:%i|%s' 2>/dev/null |
        awk -F '|' -v start="$start" '$1 ~ /^regular/ && ($2 == "-" || $2 == 0 || $2 >= start) && !seen[$3]++ {
            s += $4; n++ } END { print s + 0, n + 0 }'
}

# Samples the host every 0.1 s until $stopfile appears, then writes to
# $watchfile: peak resident kB, the largest growth of temporary bytes and files
# in TMPDIR and in the prefix's temporary folder, and when they last grew (a
# time as $EPOCHREALTIME, - if never).
watch_host() {  # START BYTES FILES: the run's start (s), the prefix's temporary folder before it
    local start=$1 base_bytes=$2 base_files=$3 pid= server= peak=0 key value rest argv0
    local tmp_bytes=0 tmp_files=0 wt_bytes=0 wt_files=0 bytes files grown=-
    while [ ! -e "$stopfile" ] && kill -0 $$ 2>/dev/null; do
        [ -z "$pid" ] && [ -s "$pidfile" ] && pid=$(<"$pidfile")
        [ -z "$server" ] && [ -n "$pid" ] && server=$(prefix_server)
        # Wine's loader gives the process the program's path as its name once it
        # runs it; until then the process is a shell or Wine's loader.
        argv0=
        [ -n "$pid" ] && read -r -d '' argv0 2>/dev/null <"/proc/$pid/cmdline" || true
        if [[ $argv0 == *velthane-host* ]]; then
            while read -r key value rest; do
                [ "$key" = VmHWM: ] && { [ "$value" -gt "$peak" ] && peak=$value; break; }
            done 2>/dev/null <"/proc/$pid/status" || true
        fi
        read -r bytes files < <(tmpdir_usage "$start" "$pid" "$server")
        [ "$bytes" -gt "$tmp_bytes" ] && tmp_bytes=$bytes grown=$EPOCHREALTIME
        [ "$files" -gt "$tmp_files" ] && tmp_files=$files
        read -r bytes files < <(wine_temp_usage)
        [ $((bytes - base_bytes)) -gt "$wt_bytes" ] && wt_bytes=$((bytes - base_bytes)) grown=$EPOCHREALTIME
        [ $((files - base_files)) -gt "$wt_files" ] && wt_files=$((files - base_files))
        sleep 0.1
    done
    echo "$peak $tmp_bytes $tmp_files $wt_bytes $wt_files $grown" >"$watchfile"
}

# timed KIND COMMAND...: runs COMMAND (a function or program) with its output in
# $log and sets elapsed (seconds); for KIND host, also watched: peak_kb,
# tmp_bytes, tmp_files, wt_bytes, wt_files, and grew_for, the seconds from the
# start until the temporary disk stopped growing (empty if it never grew). A
# failure ends the benchmark.
timed() {
    local kind=$1 watcher= start end status=0 grown; shift
    rm -f "$pidfile" "$stopfile" "$watchfile" "$work/out.csv"
    if [ "$kind" = host ]; then
        watch_host "$EPOCHSECONDS" $(wine_temp_usage) &
        watcher=$!
    fi
    start=$EPOCHREALTIME
    "$@" >"$log" 2>&1 || status=$?
    end=$EPOCHREALTIME
    if [ -n "$watcher" ]; then
        touch "$stopfile"
        wait "$watcher"
        read -r peak_kb tmp_bytes tmp_files wt_bytes wt_files grown <"$watchfile"
        grew_for=
        [ "$grown" = - ] || grew_for=$(awk -v a="$start" -v b="$grown" 'BEGIN { printf "%.3f", b - a }')
    fi
    if [ "$status" -ne 0 ]; then
        tail -n 20 "$log" >&2
        die "failed (exit $status): $*"
    fi
    elapsed=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
}

# Checks that a run did the whole job, so that a fast figure is never a broken run.
check_report() {  # FRAMES: the table has a header and one line per frame
    local lines
    [ -f "$work/out.csv" ] || die "report wrote no table; its output is in $log"
    lines=$(wc -l <"$work/out.csv")
    [ "$lines" -eq $(($1 + 1)) ] || die "report wrote $lines lines for $1 frames; its output is in $log"
}
check_scan() {  # FRAMES: the scans went on to the last frame, which the output names
    grep -qE "(^|[^0-9])$(($1 - 1))([^0-9]|\$)" "$log" ||
        die "scan did not reach frame $(($1 - 1)); its output is in $log"
}

idet_file() { "${pin[@]}" ffmpeg -nostdin -v error -i "$1" -vf idet -f null -; }
pipe_alone() { "${pin[@]}" ffmpeg -nostdin -v error -i "$h264" -f yuv4mpegpipe - | cat >/dev/null; }
wine_start() { "${pin[@]}" "$wine" "$host_exe" --version >/dev/null; }
piped_report() {
    "${pin[@]}" ffmpeg -nostdin -v error -i "$h264" -f yuv4mpegpipe - | host report - --csv "$work/out.csv"
}

# ---- the runs -----------------------------------------------------------------

# Every run's time by what it ran, and in $work/times.tsv (trial, run, seconds,
# peak resident kB for the host's runs) for a closer look afterwards.
declare -A times
printf 'trial\trun\tseconds\tpeak_kb\n' >"$work/times.tsv"
record() {  # KEY: the last run's
    times[$1]+=" $elapsed"
    printf '%s\t%s\t%s\t%s\n' "$trial" "$1" "$elapsed" "$([[ $1 == idet* || $1 == pipe || $1 == wine* ]] || echo "$peak_kb")" \
        >>"$work/times.tsv"
}
load() { cut -d' ' -f1 /proc/loadavg; }
loads=()
# The largest figures of the runs of KEY: peak resident kB, and temporary
# files and bytes in TMPDIR ("tmp") and in the prefix's folder ("wine").
declare -A peak tmp_files_of tmp_bytes_of wine_files_of wine_bytes_of
note_peak() {  # KEY
    peak[$1]=${peak[$1]:-0}
    [ "${peak[$1]}" -lt "$peak_kb" ] && peak[$1]=$peak_kb
    [ "${tmp_files_of[$1]:-0}" -lt "$tmp_files" ] && tmp_files_of[$1]=$tmp_files
    [ "${tmp_bytes_of[$1]:-0}" -lt "$tmp_bytes" ] && tmp_bytes_of[$1]=$tmp_bytes
    [ "${wine_files_of[$1]:-0}" -lt "$wt_files" ] && wine_files_of[$1]=$wt_files
    [ "${wine_bytes_of[$1]:-0}" -lt "$wt_bytes" ] && wine_bytes_of[$1]=$wt_bytes
    return 0
}
# "N files, B bytes in TMPDIR, ... in the Wine prefix" for KEY, or "none".
temporary_of() {  # KEY
    local parts=()
    [ "${tmp_files_of[$1]:-0}" -gt 0 ] &&
        parts+=("$(files "${tmp_files_of[$1]}"), $(bytes "${tmp_bytes_of[$1]:-0}") in $tmp")
    [ "${wine_files_of[$1]:-0}" -gt 0 ] || [ "${wine_bytes_of[$1]:-0}" -gt 0 ] &&
        parts+=("$(files "${wine_files_of[$1]:-0}"), $(bytes "${wine_bytes_of[$1]:-0}") in the Wine prefix's $(basename "$wine_temp")")
    if [ ${#parts[@]} -eq 0 ]; then echo none; else local IFS=';'; echo "${parts[*]}" | sed 's/;/; /g'; fi
}
files() { [ "$1" -eq 1 ] && echo "1 file" || echo "$1 files"; }

say "uptime at the start: $(uptime)"
say "reading the clips once, so that every trial finds them in the page cache"
cat "$clips"/*.y4m "$h264" >/dev/null
# The whole help first: grep -q ending early would fail the pipe.
report_help=$("${pin[@]}" "$wine" "$host_exe" report --help 2>&1)
timings=no
grep -q -- --timings <<<"$report_help" && timings=yes
timed host host report "$(clip $small $small_n)" --csv "$work/out.csv"  # Wine's first start
for ((trial = 1; trial <= trials; trial++)); do
    say "trial $trial of $trials (load $(load))"
    loads+=("$(load)")
    for size in $big $small; do
        n=$big_n
        [ "$size" = "$small" ] && n=$small_n
        for frames in $n $((2 * n)); do
            file=$(clip "$size" "$frames")
            timed host host report "$file" --csv "$work/out.csv"
            check_report "$frames"
            record "report $size $frames"
            note_peak "report $size"
            timed host host scan "$file" --threshold 256
            check_scan "$frames"
            record "scan $size $frames"
            note_peak "scan $size"
            timed ffmpeg idet_file "$file"
            record "idet $size $frames"
        done
    done
    timed ffmpeg pipe_alone
    record pipe
    timed ffmpeg idet_file "$h264"
    record "idet h264"
    # The two ffmpeg runs may have outlasted the wineserver's 3 s of idling, so
    # Wine is started first: the piped figure is the host's, Wine's own start
    # with no wineserver running is timed apart below.
    wine_start
    timed host piped_report
    check_report "$h264_frames"
    record piped
    [ -z "$grew_for" ] || times[spooled]+=" $grew_for"
    note_peak piped
    wineserver -w
    timed ffmpeg wine_start
    record "wine cold"
    timed ffmpeg wine_start
    record "wine warm"
done
loads+=("$(load)")

# Per-stage figures: the host's own (report --timings), or what another run shows.
stages=()
add_stages() {  # TITLE: the lines of the last run's output, but the list of stops
    stages+=("$1")
    while IFS= read -r line; do stages+=("    $line"); done < <(grep -v '^stops at' "$log")
}
if [ "$timings" = yes ]; then
    for size in $big $small; do
        n=$big_n
        [ "$size" = "$small" ] && n=$small_n
        timed host host report "$(clip "$size" $((2 * n)))" --csv "$work/out.csv" --timings
        add_stages "report $(basename "$(clip "$size" $((2 * n)))") --timings:"
    done
    piped_timings() {
        "${pin[@]}" ffmpeg -nostdin -v error -i "$h264" -f yuv4mpegpipe - |
            host report - --csv "$work/out.csv" --timings
    }
    timed host piped_timings
    add_stages "ffmpeg -i $(basename "$h264") -f yuv4mpegpipe - | report - --timings:"
else
    timed host host bench --scan-only --scan-frames $((2 * big_n))
    scan_ns=$(awk '$1 == "scan" && $3 == "ns/frame" { print $2 }' "$log")
    metric_ns=$(awk '$1 == "metric" && $2 == "only" { print $3 }' "$log")
fi
loads+=("$(load)")
say "uptime at the end: $(uptime)"

# ---- the figures -------------------------------------------------------------

. "$script_dir/figures.sh"
# Marginal ms a frame of COMMAND at SIZE from its N and 2N medians.
per_frame() {  # COMMAND SIZE N
    local a b
    a=$(median "${times["$1 $2 $3"]}") b=$(median "${times["$1 $2 $(($3 * 2))"]}")
    calc %.4f "($b - $a) * 1000 / $3"
}
# kB as MB, or "not measured" where the host process was never seen running.
megabytes() { [ "${1:-0}" -gt 0 ] && calc '%.0f MB' "$1 * 1024 / 1e6" || echo "not measured"; }
bytes() { calc %s "$1 >= 1e9 ? sprintf(\"%.2f GB\", $1 / 1e9) : sprintf(\"%.1f MB\", $1 / 1e6)"; }

declare -A ms ratio
for size in $big $small; do
    n=$big_n
    [ "$size" = "$small" ] && n=$small_n
    for command in report scan idet; do ms["$command $size"]=$(per_frame "$command" "$size" "$n"); done
    # A marginal cost that is not above zero (2N frames took no longer than N)
    # is noise, not a figure: its ratios are "-" and their targets unmeasured.
    for command in report scan idet; do
        if [ "$(calc %d "${ms["$command $size"]} > 0 && ${ms["idet $size"]} > 0")" = 1 ]; then
            ratio["$command $size"]=$(calc %.2f "${ms["$command $size"]} / ${ms["idet $size"]}")
        else
            ratio["$command $size"]=-
        fi
    done
done
pipe=$(median "${times[pipe]}") idet_h264=$(median "${times["idet h264"]}") piped=$(median "${times[piped]}")
low=$(printf '%s\n' "${loads[@]}" | sort -g | head -n1) high=$(printf '%s\n' "${loads[@]}" | sort -g | tail -n1)

echo
echo "The host's frame pipeline against ffmpeg's idet: medians of $trials interleaved trials,"
echo "$([ -n "$cpus" ] && echo "on processors $cpus" || echo "not pinned"), $(nproc) processors, 1-minute load $low to $high during the run"
echo "($(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')); every run's time is in $work/times.tsv."
echo
printf '%-30s %-30s %-30s\n' "marginal cost per frame" "$big ($big_n, $((2 * big_n)) frames)" \
    "$small ($small_n, $((2 * small_n)) frames)"
printf '%-30s %9s %7s %13s %9s %7s %13s\n' "" ms/frame "x idet" "peak RSS" ms/frame "x idet" "peak RSS"
for command in report scan idet; do
    case $command in
    report) label="report CLIP --csv F" ;;
    scan) label="scan CLIP --threshold 256" ;;
    idet) label="ffmpeg -i CLIP -vf idet" ;;
    esac
    row=$(printf '%-30s' "$label")
    for size in $big $small; do
        rss=
        [ "$command" != idet ] && rss=$(megabytes "${peak["$command $size"]}")
        row+=$(printf ' %9.3f %7s %13s' "${ms["$command $size"]}" "${ratio["$command $size"]}" "$rss")
    done
    echo "$row"
done
echo
echo "median wall times, N and 2N frames:"
for command in report scan idet; do
    row=$(printf '  %-8s' "$command")
    for size in $big $small; do
        n=$big_n
        [ "$size" = "$small" ] && n=$small_n
        row+=$(printf '  %s: %.3f s, %.3f s' "$size" "$(median "${times["$command $size $n"]}")" \
            "$(median "${times["$command $size $((2 * n))"]}")")
    done
    echo "$row"
done
echo
echo "piped H.264, $big, $h264_frames frames ($(basename "$h264")):"
printf '%-68s %8s %7s %7s\n' "" "wall s" "x pipe" "x idet"
for row in "pipe|ffmpeg -i F -f yuv4mpegpipe - | cat >/dev/null" "idet_h264|ffmpeg -i F -vf idet -f null -" \
    "piped|ffmpeg -i F -f yuv4mpegpipe - | velthane-host report - --csv F"; do
    name=${row%%|*}
    value=${!name}
    printf '%-68s %8.2f %7.2f %7.2f\n' "${row#*|}" "$value" "$(calc %.4f "$value / $pipe")" \
        "$(calc %.4f "$value / $idet_h264")"
done
echo "host peak RSS $(megabytes "${peak[piped]}"); temporary disk at its largest: $(temporary_of piped)"
printf 'with Wine already running, as above; velthane-host --version takes %.2f s with no wineserver running\n' \
    "$(median "${times["wine cold"]}")"
printf '(Wine starting its own services, once after 3 s with no Wine program) and %.2f s with one\n' \
    "$(median "${times["wine warm"]}")"
[ -z "${times[spooled]:-}" ] ||
    printf 'the temporary disk grew until %.2f s into the run (median)\n' "$(median "${times[spooled]}")"
echo
echo "per-stage timings:"
if [ "$timings" = yes ]; then
    printf '  %s\n' "${stages[@]}"
else
    echo "  the host has no report --timings; read and convert cannot be timed apart from the rest"
    echo "  (no path of the host reads frames without measuring them): not available."
    echo "  measure alone, $big: $(calc %.3f "$scan_ns / 1e6") ms a frame for a scan through velthane.auf on" \
        "frames held in memory, $(calc %.3f "$metric_ns / 1e6") ms of it the metric (velthane-host bench --scan-only)."
fi

# The targets, each with its figure.
echo
echo "targets:"
target() {  # TEXT FIGURE MET: 1, 0, or - for a figure the run could not measure
    local verdict='not met'
    case $3 in
    1) verdict=met ;;
    -) verdict='not measured: the runs of 2N frames took no longer than those of N (a noisy machine)' ;;
    esac
    printf '  %-52s %-28s %s\n' "$1" "$2" "$verdict"
}
for size in $big $small; do
    limit=1.5
    [ "$size" = "$small" ] && limit=2.0
    for command in report scan; do
        r=${ratio["$command $size"]}
        if [ "$r" = - ]; then
            target "$command at $size: at most ${limit}x idet a frame" - -
        else
            target "$command at $size: at most ${limit}x idet a frame" "${r}x" "$(calc %d "$r <= $limit")"
        fi
    done
done
piped_ratio=$(calc %.2f "$piped / $pipe")
target "piped H.264: at most 1.25x the pipe alone" "${piped_ratio}x" "$(calc %d "$piped_ratio <= 1.25")"
most=0 most_key=
for key in "${!peak[@]}"; do [ "${peak[$key]}" -gt "$most" ] && most=${peak[$key]} most_key=$key; done
target "host peak RSS: at most 400 MB" "$(megabytes "$most") ($most_key)" "$(calc %d "$most > 0 && $most * 1024 <= 400e6")"
made=()
for key in "${!peak[@]}"; do
    [ "$(temporary_of "$key")" = none ] || made+=("$key: $(temporary_of "$key")")
done
if [ ${#made[@]} -eq 0 ]; then
    target "no temporary file" "none in any run" 1
else
    target "no temporary file" "$(files ${#made[@]} | sed 's/file/command/')" 0
    printf '    %s\n' "${made[@]}" | sort
fi
