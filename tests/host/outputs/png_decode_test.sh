#!/bin/sh
# The pictures of `scan --dump`, read back by ffmpeg with every check on (zlib's,
# and each chunk's CRC): each decodes, and shows its frame as ffmpeg converts
# it to RGB, within one step of rounding a channel. The clip is noisy and
# combed, 4:4:4 so that no chroma is interpolated, and every frame a stop.
#   png_decode_test.sh WINE_RUN HOST_EXE WORK_DIR
set -u
wine_run=$1
host=$2
work=$3
rm -rf "$work"
mkdir -p "$work"
clip=$work/noisy.y4m
ffmpeg -nostdin -v error -f lavfi \
    -i "testsrc2=size=352x288:rate=24000/1001,noise=alls=30:allf=t,telecine=first_field=top:pattern=23" \
    -frames:v 10 -pix_fmt yuv444p -f yuv4mpegpipe "$clip" || { echo "FAIL: ffmpeg made no clip"; exit 1; }
"$wine_run" "$host" scan "$clip" --threshold 0 --dump "$work/pictures" >"$work/scan.txt" ||
    { echo "FAIL: scan --dump failed"; cat "$work/scan.txt"; exit 1; }

failures=0 checked=0
for picture in "$work"/pictures/frame-*.png; do
    name=${picture##*/}
    n=$(echo "$name" | sed 's/^frame-0*\([0-9][0-9]*\).*/\1/')
    if ! ffmpeg -nostdin -v error -err_detect crccheck+explode -i "$picture" -f rawvideo -pix_fmt rgb24 - \
        >"$work/decoded.rgb" 2>"$work/decode.err" || [ -s "$work/decode.err" ]; then
        echo "FAIL: $name does not decode: $(head -n 3 "$work/decode.err")"
        failures=$((failures + 1))
        continue
    fi
    ffmpeg -nostdin -v error -i "$clip" -frames:v 1 -f rawvideo -pix_fmt rgb24 \
        -vf "select=eq(n\\,$n),scale=in_color_matrix=bt601:in_range=tv:out_range=pc:flags=accurate_rnd+full_chroma_int+bitexact" \
        - >"$work/frame.rgb"
    # cmp -l: the offset and both bytes in octal, for every byte that differs.
    worst=$(cmp -l "$work/decoded.rgb" "$work/frame.rgb" 2>"$work/cmp.err" | awk '
        function octal(s,  v, i) { v = 0; for (i = 1; i <= length(s); i++) v = v * 8 + substr(s, i, 1); return v }
        { d = octal($2) - octal($3); if (d < 0) d = -d; if (d > worst) worst = d }
        END { print worst + 0 }')
    if [ -s "$work/cmp.err" ] || [ "$worst" -gt 1 ]; then
        echo "FAIL: $name is not frame $n: channels differ by up to $worst $(cat "$work/cmp.err")"
        failures=$((failures + 1))
    fi
    checked=$((checked + 1))
done
[ "$checked" -eq 10 ] || { echo "FAIL: $checked pictures of frames, not 10"; failures=$((failures + 1)); }
ffmpeg -nostdin -v error -err_detect crccheck+explode -i "$work/pictures/stops.png" -f null - 2>"$work/decode.err"
[ -s "$work/decode.err" ] && { echo "FAIL: the contact sheet does not decode: $(head -n 3 "$work/decode.err")"; failures=$((failures + 1)); }
[ "$failures" -eq 0 ] && echo "$checked pictures and the contact sheet decoded as their frames"
[ "$failures" -eq 0 ]
