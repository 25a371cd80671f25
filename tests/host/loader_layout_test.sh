#!/bin/sh
# Wine's 64-bit loader starts with the Linux side of its address space laid out
# the same every time, its heap far below 0x7ffe0000, the page Wine maps into
# every program (tools/wine64.sh). Where the heap lies at random, it covers
# that page about once in 5,000 starts, and Wine then ends the program before
# it runs, with exit code 1 and no word. Three starts of the desktop keeper
# (velthane-desktop, which prints "ready" and stays a second) are looked at
# while they run.
#   loader_layout_test.sh WINE_RUN KEEPER.exe WORK_DIR
set -u
wine_run=$1 keeper=$2 work=$3
rm -rf "$work" && mkdir -p "$work" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cr=$(printf '\r')
heaps= starts=
for i in 1 2 3; do
    mkfifo "$work/out$i"
    # Its pid is the program's: the runner and the loader exec one another.
    "$wine_run" "$keeper" 1 >"$work/out$i" 2>"$work/err$i" &
    pid=$!
    read -r ready <"$work/out$i"
    if [ "${ready%"$cr"}" != ready ]; then
        fail "start $i: the program did not run: $(cat "$work/err$i")"
    else
        heap=$(sed -n 's/^\([0-9a-f]*\)-\([0-9a-f]*\) .*\[heap\]$/\1 \2/p' "/proc/$pid/maps" | head -n 1)
        heaps="$heaps${heaps:+, }${heap:-none}" starts="$starts ${heap%% *}"
        # Over that page, or less than 16 MB of growth below it.
        if [ -n "$heap" ] && [ $((0x${heap% *})) -lt $((0x7fff0000)) ] &&
           [ $((0x${heap#* } + 0x1000000)) -gt $((0x7ffe0000)) ]; then
            fail "start $i: the heap ($heap) lies over 0x7ffe0000 or less than 16 MB below it"
        fi
    fi
    wait "$pid" || fail "start $i: exit $?: $(cat "$work/err$i")"
done
# Where it ends depends on what was allocated; where it starts, on the layout.
first=${starts# }
first=${first%% *}
[ "$starts" = " $first $first $first" ] || fail "the loader's heap lies at random: $heaps"
[ "$failures" -eq 0 ] && echo "the 64-bit loader's heap starts at ${first:-none} each time, clear of 0x7ffe0000"
exit $((failures > 0))
