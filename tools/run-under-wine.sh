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
#
# report and check take several clips. Then each file to decode gets a folder
# of its own under VELTHANE_DECODERS: a named pipe (its path is what the host
# is given for the clip), the file's name, ffmpeg's messages and exit status.
# ffmpeg starts only when the host opens the pipe, so no more decode at once
# than the host measures; the decoders waiting for their turn are bounded too.
set -uo pipefail

args=("$@")

# The places in args of the clips of "PROGRAM COMMAND [OPTIONS] [CLIP...]": its
# arguments that are no option nor an option's value; none with --help. jobs
# is set to --jobs's value, if given.
clips_at() {
    local i=2 places=()
    case ${args[1]:-} in measure|scan|report|check|gui) ;; *) return 1 ;; esac
    while [ "$i" -lt "${#args[@]}" ]; do
        case ${args[i]} in
        -h|--help|--help-all) return 1 ;;
        --) for ((i = i + 1; i < ${#args[@]}; i++)); do places+=("$i"); done ;;
        --jobs=*) jobs=${args[i]#--jobs=}; i=$((i + 1)) ;;
        --module|--pitch|--read-ahead|--name|--threshold|--gain|--dump|--csv|--svg|--json|--frames|--select|--over-frames|--over-select|--press|--screenshot|--jobs)
            [ "${args[i]}" = --jobs ] && jobs=${args[i + 1]:-}
            i=$((i + 2)) ;;
        -?*) i=$((i + 1)) ;;
        *) places+=("$i"); i=$((i + 1)) ;;
        esac
    done
    [ ${#places[@]} -gt 0 ] && echo "${places[*]}"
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

# ffmpeg's command for file $1, its messages to $2.
decode() {
    # Formats the host reads, ffmpeg choosing the nearest to the file's own.
    local formats=gray,yuv420p,yuv422p,yuv444p,yuvj420p,yuvj422p,yuvj444p,gray9le,gray10le,gray12le,gray16le depth
    for depth in 9 10 12 14 16; do formats+=,yuv420p${depth}le,yuv422p${depth}le,yuv444p${depth}le; done
    # "file:" keeps any name a file's.
    ffmpeg -nostdin -v error -i "file:$1" -map 0:V:0 -vf "format=pix_fmts=${formats//,/|}" \
        -f yuv4mpegpipe -strict -1 - 2>"$2"
}

decoder= decoder_dir= at= places=() jobs=
read -r -a places <<<"$(clips_at)"
[ ${#places[@]} -eq 1 ] && at=${places[0]}
if [ -n "$at" ] && decodes "$at"; then
    decoder_dir=$(mktemp -d "${TMPDIR:-/tmp}/velthane-decoder.XXXXXX") || exit 2
    decoder_dir=$(cd "$decoder_dir" && pwd) && mkfifo "$decoder_dir/frames" || exit 2
    export VELTHANE_DECODER=$decoder_dir
    # The frames' pipe stays open here until ffmpeg's exit status is written:
    # the host finds it when the stream ends.
    ( exec >"$decoder_dir/frames"
      decode "${args[at]}" "$decoder_dir/errors"
      echo $? >"$decoder_dir/status" ) </dev/null &
    decoder=$!
    has_name=no
    for arg in "${args[@]:2}"; do case $arg in --name|--name=*) has_name=yes ;; esac; done
    [ "$has_name" = yes ] || args=("${args[@]:0:2}" --name "${args[at]}" "${args[@]:2}") at=$((at + 2))
fi

# Several clips: a folder per file to decode, and one process that starts
# their decoders in turn, each waiting at its pipe until the host opens it.
# It has a process group of its own, which it and the decoders are ended by.
decoders= decoders_dir= decoded=()
if [ ${#places[@]} -gt 1 ]; then
    for p in "${places[@]}"; do decodes "$p" && decoded+=("$p"); done
fi
if [ ${#decoded[@]} -gt 0 ]; then
    decoders_dir=$(mktemp -d "${TMPDIR:-/tmp}/velthane-decoders.XXXXXX") || exit 2
    decoders_dir=$(cd "$decoders_dir" && pwd) || exit 2
    export VELTHANE_DECODERS=$decoders_dir
    files=()
    for k in "${!decoded[@]}"; do
        p=${decoded[k]} folder=$decoders_dir/$k
        mkdir "$folder" && mkfifo "$folder/frames" && printf '%s' "${args[p]}" >"$folder/name" || exit 2
        files[k]=${args[p]} args[p]=$folder/frames
    done
    # More than the host measures at once (--jobs, at most 8 by default).
    [[ $jobs =~ ^[1-9][0-9]*$ ]] || jobs=8
    bound=$((jobs + 2))
    set -m
    ( running=0
      for k in "${!files[@]}"; do
          if [ "$running" -ge "$bound" ]; then wait -n; running=$((running - 1)); fi
          ( exec >"$decoders_dir/$k/frames"
            decode "${files[k]}" "$decoders_dir/$k/errors"
            echo $? >"$decoders_dir/$k/status" ) </dev/null &
          running=$((running + 1))
      done
      wait ) &
    decoders=$!
    set +m
fi

# A name no other run takes (the program makes the file), without a program to make it.
ready=${TMPDIR:-/tmp}/velthane-ready.$BASHPID.$SRANDOM$SRANDOM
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
if [ -n "$decoders" ]; then
    kill -TERM -- "-$decoders" 2>/dev/null
    wait "$decoders"
    # What ffmpeg said of each clip it decoded whole, named.
    for k in "${!files[@]}"; do
        [ "$(cat "$decoders_dir/$k/status" 2>/dev/null)" = 0 ] || continue
        while IFS= read -r line; do printf '%s: %s\n' "${files[k]}" "$line" >&2; done <"$decoders_dir/$k/errors"
    done
    rm -rf "$decoders_dir"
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
