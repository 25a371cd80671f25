#!/usr/bin/env bash
# Runs a Windows console program (velthane-host.exe) under Wine as a Unix
# command: standard input, output and the exit code pass through, and SIGINT,
# SIGTERM and SIGHUP end it as they end a shell tool.
#   run-under-wine.sh PROGRAM.exe ARGS...
# WINEPREFIX and the rest of Wine's environment come from the caller; WINELOADER
# names Wine's loader where `wine` is not the one (a 64-bit build).
#
# Wine turns SIGINT into the console event Ctrl-C, which the program handles:
# it stops at the next frame boundary, removes its unfinished outputs, prints
# where it stopped and exits 130. SIGTERM and SIGHUP would kill Wine outright,
# leaving temporary files, so the program runs with them ignored and this
# script passes each on as SIGINT, then exits 143 or 129 as the signal asks.
# Before the program has installed its handler, Wine ends it on SIGINT with
# exit code 0; the file named in VELTHANE_HANDLES_INTERRUPTS tells the two apart.
#
# velthane-host reads YUV4MPEG2. The clip of a command that takes one (measure,
# scan, report, check, gui), when it is a file of anything else, is decoded by
# ffmpeg on the way in: the host reads ffmpeg's output from a descriptor, names
# the clip after the file (--name), and at the stream's end learns from
# VELTHANE_DECODER whether ffmpeg finished (a failed decoder is a failed run,
# not a short clip). Once the host has ended, so has ffmpeg.
set -uo pipefail

args=("$@")

# The place in args of the clip of "PROGRAM COMMAND [OPTIONS] [CLIP]": its first
# argument that is no option nor an option's value; none with --help.
clip_at() {
    local i=2
    case ${args[1]:-} in measure|scan|report|check|gui) ;; *) return 1 ;; esac
    while [ "$i" -lt "${#args[@]}" ]; do
        case ${args[i]} in
        -h|--help|--help-all) return 1 ;;
        --) [ $((i + 1)) -lt "${#args[@]}" ] && echo $((i + 1)) && return 0; return 1 ;;
        --module|--pitch|--read-ahead|--name|--threshold|--gain|--dump|--csv|--svg|--json|--frames|--select|--over-frames|--over-select|--press|--screenshot)
            i=$((i + 2)) ;;
        -?*) i=$((i + 1)) ;;
        *) echo "$i"; return 0 ;;
        esac
    done
    return 1
}

# Whether the clip at args[$1] is a file for ffmpeg: a regular file (not a
# descriptor or a pipe, which reading would consume) that is not YUV4MPEG2.
decodes() {
    local clip=${args[$1]} magic
    case $clip in -|/dev/stdin|/dev/fd/*|/proc/self/fd/*) return 1 ;; esac
    [ -f "$clip" ] && [ -r "$clip" ] || return 1
    magic=$(head -c 9 -- "$clip" | tr -d '\0')
    [ "$magic" != YUV4MPEG2 ]
}

decoder= decoder_dir= at=
if at=$(clip_at) && decodes "$at"; then
    decoder_dir=$(mktemp -d "${TMPDIR:-/tmp}/velthane-decoder.XXXXXX") || exit 2
    decoder_dir=$(cd "$decoder_dir" && pwd) && mkfifo "$decoder_dir/frames" || exit 2
    export VELTHANE_DECODER=$decoder_dir
    # Formats the host reads, ffmpeg choosing the nearest to the file's own.
    formats=gray,yuv420p,yuv422p,yuv444p,yuvj420p,yuvj422p,yuvj444p,gray9le,gray10le,gray12le,gray16le
    for depth in 9 10 12 14 16; do formats+=,yuv420p${depth}le,yuv422p${depth}le,yuv444p${depth}le; done
    # The frames' pipe stays open here until ffmpeg's exit status is written:
    # the host finds it when the stream ends. "file:" keeps any name a file's.
    ( exec >"$decoder_dir/frames"
      ffmpeg -nostdin -v error -i "file:${args[at]}" -map 0:V:0 -vf "format=pix_fmts=${formats//,/|}" \
          -f yuv4mpegpipe -strict -1 - 2>"$decoder_dir/errors"
      echo $? >"$decoder_dir/status" ) </dev/null &
    decoder=$!
    has_name=no
    for arg in "${args[@]:2}"; do case $arg in --name|--name=*) has_name=yes ;; esac; done
    [ "$has_name" = yes ] || args=("${args[@]:0:2}" --name "${args[at]}" "${args[@]:2}") at=$((at + 2))
fi

ready=$(mktemp -u "${TMPDIR:-/tmp}/velthane-ready.XXXXXX")
export VELTHANE_HANDLES_INTERRUPTS="Z:$ready"
# Without job control an asynchronous command gets /dev/null as its standard
# input unless given one: the caller's goes on explicitly. The decoded clip is
# a descriptor of the program's own, which this script never holds: once the
# program has gone, ffmpeg's next write fails.
( trap '' TERM HUP
  if [ -n "$decoder" ]; then exec {clip}<"$decoder_dir/frames"; args[at]=/dev/fd/$clip; fi
  exec env LC_ALL=ja_JP.UTF-8 "${WINELOADER:-wine}" "${args[@]}" ) <&0 &
pid=$!
signal=
forward() { signal=$1; kill -INT "$pid" 2>/dev/null; }
trap 'forward INT' INT
trap 'forward TERM' TERM
trap 'forward HUP' HUP
# wait returns early for each trapped signal: until the program is gone (a
# program that ended but was not waited for is still there), wait again.
while :; do
    wait "$pid"
    status=$?
    kill -0 "$pid" 2>/dev/null || break
done
trap - INT TERM HUP
if [ -n "$decoder" ]; then
    pkill -TERM -P "$decoder" 2>/dev/null  # ffmpeg, if the program ended before the clip did
    wait "$decoder"
    # What ffmpeg said of a clip it decoded whole (the host gave any failure).
    [ "$(cat "$decoder_dir/status" 2>/dev/null)" = 0 ] && cat "$decoder_dir/errors" >&2
    rm -rf "$decoder_dir"
fi
handled=no
[ -e "$ready" ] && handled=yes
rm -f "$ready"
case $signal in
'') exit "$status" ;;
INT) code=130 ;;
HUP) code=129 ;;
TERM) code=143 ;;
esac
# The program stopped for the signal, or died of it before it could handle it.
if [ "$status" -eq 130 ] || { [ "$handled" = no ] && [ "$status" -eq 0 ]; }; then
    exit "$code"
fi
exit "$status"
