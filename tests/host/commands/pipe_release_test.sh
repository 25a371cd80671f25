#!/usr/bin/env bash
# ./velthane's output read through a pipe ends with the command: no process
# of Wine's that the command started keeps the pipe open once the host has
# gone. Wine's services, which the first program after Wine's start boots,
# and a desktop's window server take the standard error of the program that
# starts them; a script reading a command's output would then wait for them
# (for minutes, the services of a server kept alive). Run with Wine cold
# (its server ended first) and warm.
#   pipe_release_test.sh VELTHANE WINEPREFIX CLIP WORK_DIR
set -u
velthane=$1 prefix=$2 clip=$3 work=$4
rm -rf "$work" && mkdir -p "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The processes but this shell and the reader holding the pipe named $1 (pipe:[INODE]).
holders() {
    local fd pid
    for fd in /proc/[0-9]*/fd/*; do
        [ "$(readlink "$fd" 2>/dev/null)" = "$1" ] || continue
        pid=${fd#/proc/}
        pid=${pid%%/*}
        [ "$pid" = "$$" ] || [ "$pid" = "$2" ] || echo "$pid"
    done | sort -u
}

for wine in cold warm; do
    [ "$wine" = cold ] && WINEPREFIX=$prefix wineserver -k 2>/dev/null && WINEPREFIX=$prefix wineserver -w
    exec {output}> >(exec cat >"$work/$wine.out")
    reader=$!
    pipe=$(readlink "/proc/$$/fd/$output")
    "$velthane" check "$clip" >&"$output" 2>&1
    rc=$?
    left=$(exec {output}>&-; holders "$pipe" "$reader")
    exec {output}>&-
    [ "$rc" -le 1 ] || fail "$wine: exit $rc: $(cat "$work/$wine.out")"
    for pid in $left; do
        fail "$wine: after the command, $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null) still holds its output"
    done
done
[ "$failures" -eq 0 ] && echo "./velthane's output ends with the command, Wine cold and warm"
exit $((failures > 0))
