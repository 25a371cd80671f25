#!/usr/bin/env bash
# ./velthane's help for the window commands needs no X display: gui --help
# gives gui's options, screenshot --help its own usage and gui's options, and
# neither starts a window or writes a file.
# Usage: help_test.sh VELTHANE_SCRIPT WORK_DIR
set -u
velthane=$1 work=$2
rm -rf "$work" && mkdir -p "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for args in "gui --help" "gui clip.y4m --press down -h" "screenshot --help" "screenshot $work/shot.png --help"; do
    # shellcheck disable=SC2086
    out=$(cd "$work" && env -u DISPLAY "$velthane" $args 2>&1)
    rc=$?
    [ "$rc" -eq 0 ] || fail "$args: exit $rc: $out"
    grep -q '^Usage: velthane-host gui \[OPTIONS\]' <<<"$out" || fail "$args: no gui usage line: $out"
    grep -q -- '--press KEY' <<<"$out" || fail "$args: gui's options are not listed: $out"
    grep -q 'Z steps from the whole frame to 1:1, 2x and 4x' <<<"$out" || fail "$args: the zoom steps are not said: $out"
    grep -q 'needs an X display' <<<"$out" && fail "$args: asked for a display: $out"
    case $args in
    screenshot*)
        [ "$(head -n 1 <<<"$out")" = "usage: ./velthane screenshot FILE [GUI OPTIONS]" ] ||
            fail "$args: does not start with its usage: $out"
        grep -q '^  ./velthane demo' <<<"$out" && fail "$args: printed the script's overview: $out" ;;
    esac
done
[ -z "$(ls -A "$work")" ] || fail "help wrote files: $(ls -A "$work")"
[ "$failures" -eq 0 ] && echo "all help texts without a display"
exit $((failures > 0))
