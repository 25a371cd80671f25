#!/usr/bin/env bash
# Creates PREFIX, a Wine prefix whose windows go to an X display (the
# default graphics driver), unless it is there already. Wine draws the windows'
# captions itself, so they show on a screen with no window manager (Xvfb) as on
# any other; and it gets Wine's Marlett font, which this Wine does not load from
# its own data directory, or the caption buttons would show the letters that
# stand for their symbols.
# Usage: make-x11-prefix.sh PREFIX; takes WINEDEBUG, LC_ALL and the like from the
# environment, and WINELOADER and WINEARCH for a 64-bit prefix (32-bit without them).
set -eu
prefix=$1
[ -f "$prefix/.velthane-ready" ] && exit 0
echo "velthane: creating the Wine prefix for windows on a display in $prefix" >&2
rm -rf "$prefix"
mkdir -p "$(dirname "$prefix")"
export WINEPREFIX=$prefix WINEARCH=${WINEARCH:-win32}
unset DISPLAY  # nothing to show while it is set up
"${WINELOADER:-wine}" wineboot -i >/dev/null 2>&1
"${WINELOADER:-wine}" reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1
cp /usr/share/wine/fonts/marlett.ttf "$prefix/drive_c/windows/Fonts/"
wineserver -w
touch "$prefix/.velthane-ready"
