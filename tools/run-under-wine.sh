#!/usr/bin/env bash
# Runs a Windows console program (velthane-host.exe) under Wine as a Unix
# command: standard input, output and the exit code pass through, and SIGINT,
# SIGTERM and SIGHUP end it as they end a shell tool.
#   run-under-wine.sh PROGRAM.exe ARGS...
# WINEPREFIX and the rest of Wine's environment come from the caller.
#
# Wine turns SIGINT into the console event Ctrl-C, which the program handles:
# it stops at the next frame boundary, removes its unfinished outputs, prints
# where it stopped and exits 130. SIGTERM and SIGHUP would kill Wine outright,
# leaving temporary files, so the program runs with them ignored and this
# script passes each on as SIGINT, then exits 143 or 129 as the signal asks.
# Before the program has installed its handler, Wine ends it on SIGINT with
# exit code 0; the file named in VELTHANE_HANDLES_INTERRUPTS tells the two apart.
set -uo pipefail

ready=$(mktemp -u "${TMPDIR:-/tmp}/velthane-ready.XXXXXX")
export VELTHANE_HANDLES_INTERRUPTS="Z:$ready"
# Without job control an asynchronous command gets /dev/null as its standard
# input unless given one: the caller's goes on explicitly.
( trap '' TERM HUP; exec env LC_ALL=ja_JP.UTF-8 wine "$@" ) <&0 &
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
