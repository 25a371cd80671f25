#!/usr/bin/env bash
# Whole commands as a user waits for them, against ffmpeg on the same files:
# ./velthane report and check on a 300-frame 720x480 clip and a 150-frame
# 1080p clip against ffmpeg -vf idet; ./velthane --version; scan --dump a
# picture against ffmpeg's PNG writer; and where the seconds before the first
# frame go. With --before, a second checkout (built, its prefix made) runs the
# same commands in the same trials, so both columns come from one run.
#
#   bench/commands.sh [--trials N] [--before CHECKOUT] [--cache DIR] [--busy N]
#
# --busy N keeps N processes spinning on the processors for the whole run, as
# other jobs on a shared machine would.
#
# Stages, each the difference of two medians of whole commands:
#   script     ./velthane --version less the host's --version run by Wine alone
#   Wine       the host's --version under Wine with its server running: Wine's
#              start and end, the host's are nil there
#   Wine cold  the same with no server running (Wine boots its services
#              again): what a command paid after 3 s without Wine
#   host       check --threshold 1 of a 2-frame clip less --version: the host's start, the
#              module, the windows, two frames, the end
#   verdict    report less check of the 2-frame clip: the verdict's session of
#              crafted pairs, the table
#   frames     check of the clip less check of the 2-frame clip
# and, apart, check of the 2-frame clip through ./velthane some seconds after
# the last command (a user typing the next one: Wine's desktop of the last
# has gone), and the same with its standard error read through a pipe, as a
# script capturing it does (it waits for every process holding the pipe).
set -euo pipefail

say() { printf 'commands: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
trials=5 before= cache=$here/build/bench busy=0
while [ $# -gt 0 ]; do
    case $1 in
    --busy) busy=${2:?--busy needs a number}; shift 2 ;;
    --trials) trials=${2:?--trials needs a number}; shift 2 ;;
    --before) before=$(cd "${2:?--before needs a checkout}" && pwd); shift 2 ;;
    --cache) cache=${2:?--cache needs a folder}; shift 2 ;;
    -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) say "unknown option $1 (--help lists them)"; exit 2 ;;
    esac
done
[[ $trials =~ ^[1-9][0-9]*$ ]] || { say "--trials wants a whole number from 1"; exit 2; }
[[ $busy =~ ^[0-9]+$ ]] || { say "--busy wants a whole number"; exit 2; }
trees=(after)
declare -A root=([after]=$here)
if [ -n "$before" ]; then
    trees=(before after)
    root[before]=$before
fi
for tree in "${trees[@]}"; do
    [ -x "${root[$tree]}/build/windows/bin/velthane-host.exe" ] && [ -f "${root[$tree]}/build/windows/wineprefix/.velthane-ready" ] ||
        die "${root[$tree]}: not built, or no Wine prefix (./velthane demo there makes both)"
done

# ---- clips ------------------------------------------------------------------

pulldown() { echo "testsrc2=size=$1:rate=24000/1001,scroll=horizontal=0.01,telecine=first_field=top:pattern=23"; }
clips=$cache/clips
mkdir -p "$clips"
make_clip() {  # FILE SIZE FRAMES: written beside its name, then moved there
    [ -f "$1" ] && return 0
    say "making $(basename "$1")"
    ffmpeg -nostdin -v error -y -f lavfi -i "$(pulldown "$2")" -frames:v "$3" -pix_fmt yuv420p \
        -f yuv4mpegpipe "$1.part" || die "ffmpeg could not make $1"
    mv "$1.part" "$1"
}
sd=$clips/telecine-720x480-300.y4m hd=$clips/telecine-1920x1080-150.y4m tiny=$clips/telecine-720x480-2.y4m
make_clip "$sd" 720x480 300
make_clip "$hd" 1920x1080 150
make_clip "$tiny" 720x480 2
work=$cache/commands
rm -rf "$work"
mkdir -p "$work"
spinners=()
stop_spinning() { [ ${#spinners[@]} -eq 0 ] || kill "${spinners[@]}" 2>/dev/null || true; }
trap stop_spinning EXIT
trap 'say interrupted; exit 130' INT TERM
for ((i = 0; i < busy; i++)); do
    bash -c 'while :; do :; done' &
    spinners+=("$!")
done

# ---- running ------------------------------------------------------------------

declare -A times
. "$here/bench/figures.sh"
velthane() { "${root[$tree]}/velthane" "$@"; }
# The host under Wine alone, with the environment ./velthane gives it.
wine_host() {
    ( export WINEPREFIX=${root[$tree]}/build/windows/wineprefix
      . "${root[$tree]}/tools/wine-env.sh"
      exec env LC_ALL=ja_JP.UTF-8 wine "${root[$tree]}/build/windows/bin/velthane-host.exe" "$@" )
}
server_down() {
    ( export WINEPREFIX=${root[$tree]}/build/windows/wineprefix
      wineserver -k 2>/dev/null || true
      wineserver -w )
}
idet() { ffmpeg -nostdin -v error -i "$1" -vf idet -f null -; }
# COMMAND... with its standard output and error read through one pipe.
piped() { "$@" 2>&1 | cat; }
# ffmpeg writing the first N frames of a clip as PNG files, and only decoding them.
ffmpeg_png() { rm -rf "$work/ffmpeg-png"; mkdir "$work/ffmpeg-png"; ffmpeg -nostdin -v error -i "$1" -frames:v "$2" "$work/ffmpeg-png/%06d.png"; }
ffmpeg_null() { ffmpeg -nostdin -v error -i "$1" -frames:v "$2" -f null -; }
dump() { rm -rf "$work/dump"; velthane scan "$1" --dump "$work/dump"; }

say "uptime at the start: $(uptime)"
cat "$sd" "$hd" "$tiny" >/dev/null  # into the page cache
for tree in "${trees[@]}"; do velthane --version >/dev/null; done  # built, Wine up
for ((trial = 1; trial <= trials; trial++)); do
    say "trial $trial of $trials (load $(cut -d' ' -f1 /proc/loadavg))"
    for tree in "${trees[@]}"; do
        for clip in sd hd; do
            time_run "$tree report $clip" velthane report "${!clip}" --csv "$work/table.csv"
            time_run "$tree check $clip" velthane check "${!clip}"
            time_run "idet $clip" idet "${!clip}"
        done
        time_run "$tree version" velthane --version
        time_run "$tree wine" wine_host --version
        time_run "$tree host" wine_host check --threshold 1 "$tiny"
        time_run "$tree verdict" wine_host report "$tiny"
        time_run "$tree check tiny" wine_host check --threshold 1 "$tiny"
        time_run "$tree check sd direct" wine_host check --threshold 1 "$sd"
        # A user typing the next command some seconds later.
        sleep 4
        time_run "$tree version after a pause" velthane --version
        sleep 4
        time_run "$tree check tiny after a pause" velthane check --threshold 1 "$tiny"
        sleep 4
        time_run "$tree check tiny after a pause, piped" piped velthane check --threshold 1 "$tiny"
    done
done
# Wine from cold, and the pictures, once the rest is measured.
for ((trial = 1; trial <= trials; trial++)); do
    for tree in "${trees[@]}"; do
        server_down
        time_run "$tree wine cold" wine_host --version
        for clip in sd hd; do
            time_run "$tree scan $clip" velthane scan "${!clip}"
            time_run "$tree dump $clip" dump "${!clip}"
            pictures=$(find "$work/dump" -name 'frame-*.png' | wc -l)
            times["$tree pictures $clip"]=$pictures
            time_run "ffmpeg png $clip" ffmpeg_png "${!clip}" "$pictures"
            time_run "ffmpeg null $clip" ffmpeg_null "${!clip}" "$pictures"
        done
    done
done
say "uptime at the end: $(uptime)"

# ---- the figures --------------------------------------------------------------


echo
echo "Whole commands, medians of $trials interleaved trials, $(nproc) processors"
echo "($(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')), 1-minute load at the end $(cut -d' ' -f1 /proc/loadavg)$([ "$busy" -eq 0 ] || echo ", $busy processes spinning")"
[ -n "$before" ] && echo "before: $(git -C "$before" describe --always --dirty 2>/dev/null || echo "$before"); after: $(git -C "$here" describe --always --dirty 2>/dev/null || echo "$here")"
echo
header=$(printf '%-40s %10s' "" "idet s")
for tree in "${trees[@]}"; do header+=$(printf ' %10s %8s' "$tree s" "x idet"); done
echo "$header"
for clip in sd hd; do
    for command in report check; do
        case $clip in sd) what="300 frames 720x480" ;; hd) what="150 frames 1920x1080" ;; esac
        row=$(printf '%-40s %10.3f' "./velthane $command, $what" "$(m "idet $clip")")
        for tree in "${trees[@]}"; do
            row+=$(printf ' %10.3f %8.2f' "$(m "$tree $command $clip")" "$(calc %.4f "$(m "$tree $command $clip") / $(m "idet $clip")")")
        done
        echo "$row"
    done
done
echo
printf '%-58s' "seconds"; for tree in "${trees[@]}"; do printf ' %10s' "$tree"; done; echo
stage() {  # TEXT KEY [KEY LESS]
    printf '%-58s' "$1"
    for tree in "${trees[@]}"; do
        if [ $# -eq 3 ]; then printf ' %10.3f' "$(calc %.6f "$(m "$tree $2") - $(m "$tree $3")")"
        else printf ' %10.3f' "$(m "$tree $2")"; fi
    done
    echo
}
stage "./velthane --version, Wine running" version
stage "./velthane --version 4 s after the last command" "version after a pause"
stage "./velthane check, 2 frames, 4 s after the last command" "check tiny after a pause"
stage "  the same, its output and errors read through a pipe" "check tiny after a pause, piped"
stage "  the script (./velthane less Wine and the host)" version wine
stage "  Wine's start and end, its server running" wine
stage "  Wine's start and end, no server running" "wine cold"
stage "  the host's start and end, 2 frames (check less Wine)" host wine
stage "  the verdict's session (report less check, 2 frames)" verdict "check tiny"
stage "  300 frames 720x480 (check less check of 2 frames)" "check sd direct" "check tiny"
echo
echo "scan --dump, a picture (the dump less the same scan, by the pictures written), against"
echo "ffmpeg writing as many frames as PNG files less only decoding them:"
printf '%-40s %10s' "" "ffmpeg ms"; for tree in "${trees[@]}"; do printf ' %10s %8s' "$tree ms" "x ffmpeg"; done; echo
for clip in sd hd; do
    case $clip in sd) what="720x480" ;; hd) what="1920x1080" ;; esac
    n=${times["after pictures $clip"]}
    ff=$(calc %.4f "($(m "ffmpeg png $clip") - $(m "ffmpeg null $clip")) * 1000 / $n")
    row=$(printf '%-40s %10.2f' "$what, $n pictures" "$ff")
    for tree in "${trees[@]}"; do
        mine=$(calc %.4f "($(m "$tree dump $clip") - $(m "$tree scan $clip")) * 1000 / ${times["$tree pictures $clip"]}")
        row+=$(printf ' %10.2f %8.2f' "$mine" "$(calc %.4f "$mine / $ff")")
    done
    echo "$row"
done
echo
echo "targets (after):"
target() { printf '  %-56s %-10s %s\n' "$1" "$2" "$([ "$3" = 1 ] && echo met || echo 'not met')"; }
for clip in sd hd; do
    limit=2.0
    [ "$clip" = hd ] && limit=1.5
    for command in report check; do
        r=$(calc %.2f "$(m "after $command $clip") / $(m "idet $clip")")
        target "$command, $clip: at most ${limit}x idet's whole command" "${r}x" "$(calc %d "$r <= $limit")"
    done
done
v=$(m "after version")
target "./velthane --version, Wine warm: under 0.3 s" "$(calc %.3f "$v") s" "$(calc %d "$v < 0.3")"
for clip in sd hd; do
    n=${times["after pictures $clip"]}
    r=$(calc %.2f "(($(m "after dump $clip") - $(m "after scan $clip")) / ${times["after pictures $clip"]}) / (($(m "ffmpeg png $clip") - $(m "ffmpeg null $clip")) / $n)")
    target "--dump, $clip: at most 1.5x ffmpeg a picture" "${r}x" "$(calc %d "$r <= 1.5")"
done
