#!/usr/bin/env bash
# ./velthane on a machine that cannot run 32-bit programs: in a mount namespace
# of its own, a file that is no loader lies over the 32-bit dynamic loader, so
# that no 32-bit program starts, Wine's 32-bit loader included, as under a
# kernel with ia32_emulation=off. ./velthane must then run every command on
# the 64-bit build, with the outputs the 64-bit host gives run directly.
#   without_32_bit_test.sh VELTHANE WINE_RUN_64 HOST_64 WORK_DIR
# Exits 77 (skipped) where no mount namespace can be made.
set -u
velthane=$1 wine_run=$2 host=$3 work=$4
rm -rf "$work"
mkdir -p "$work/direct" "$work/velthane"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# As root a mount namespace; otherwise one in a user namespace, as its root.
namespace=(unshare --mount)
[ "$(id -u)" -eq 0 ] || namespace=(unshare --user --map-root-user --mount)
if ! "${namespace[@]}" true 2>"$work/unshare.err"; then
    echo "no mount namespace can be made here ($(cat "$work/unshare.err")); not tried"
    exit 77
fi
printf '#!/bin/sh\nexit 1\n' >"$work/not-a-loader"
chmod +x "$work/not-a-loader"

commands=("measure" "report --gain 12 --csv table.csv --json report.json" "scan --gain 12 --threshold 40")

for command in "${commands[@]}"; do
    name=${command%% *}
    # shellcheck disable=SC2086
    (cd "$work/direct" && "$wine_run" "$host" $command >"$name.out" 2>"$name.err"; echo $? >"$name.rc")
done

# shellcheck disable=SC2016
"${namespace[@]}" bash -c '
    work=$1 velthane=$2
    shift 2
    if [ -e /lib/ld-linux.so.2 ]; then
        mount --bind "$work/not-a-loader" /lib/ld-linux.so.2 || exit 1
    fi
    if /lib/ld-linux.so.2 --version >/dev/null 2>&1 ||
       { [ -x /usr/lib/wine/wine ] && /usr/lib/wine/wine --version >/dev/null 2>&1; }; then
        echo "FAIL: 32-bit programs still run in the namespace"
        exit 1
    fi
    cd "$work/velthane" || exit 1
    for command in "$@"; do
        name=${command%% *}
        "$velthane" $command >"$name.out" 2>"$name.err"
        echo $? >"$name.rc"
    done
' sh "$work" "$velthane" "${commands[@]}" || fail "could not run ./velthane without 32-bit programs"

grep -q '縞:[0-9]' "$work/direct/measure.out" || fail "the 64-bit host printed no title"
diff -r "$work/direct" "$work/velthane" ||
    fail "./velthane without 32-bit programs gives other outputs than the 64-bit host (above)"
[ "$failures" -eq 0 ] && echo "./velthane runs the 64-bit build where 32-bit programs cannot run"
exit $((failures > 0))
