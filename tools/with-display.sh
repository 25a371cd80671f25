#!/usr/bin/env bash
# Runs COMMAND with DISPLAY set to an X screen of its own (Xvfb, 1280x800 at 24
# bits, on the first free display number), then stops the server once Wine is
# done with it: Wine's processes for WINEPREFIX, when it is set, keep their
# connections until that prefix's wineserver ends.
# Usage: with-display.sh COMMAND [ARG...]; exits with COMMAND's status.
set -u
dir=$(mktemp -d)
xvfb=
stop() {
    if [ -n "$xvfb" ]; then
        [ -n "${WINEPREFIX:-}" ] && timeout 60 wineserver -w
        # Only a server still running is stopped: the id of one that has
        # ended may be another process's by now.
        if jobs -rp | grep -qx "$xvfb"; then
            kill "$xvfb" 2>/dev/null
        elif [ -n "${number:-}" ]; then
            echo "with-display.sh: the X server of display :$number ended before the command did:" >&2
            cat "$dir/xvfb.log" >&2
        fi
        wait "$xvfb" 2>/dev/null
    fi
    rm -rf "$dir"
}
trap stop EXIT

# Xvfb writes the display number to descriptor 3 once it accepts clients; the
# read ends at that line, or at once if the server exits without writing it.
mkfifo "$dir/ready"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$dir/ready" >"$dir/xvfb.log" 2>&1 &
xvfb=$!
if ! read -r -t 30 number <"$dir/ready"; then
    echo "with-display.sh: Xvfb did not start:" >&2
    cat "$dir/xvfb.log" >&2
    exit 1
fi
DISPLAY=:$number "$@"
