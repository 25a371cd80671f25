#!/bin/sh
# Real clips for the tests, made by ffmpeg into DIR (never kept in the
# repository): 50 pictures of ffmpeg's testsrc2 scrolling sideways at
# 24000/1001 frames a second, as they are (progressive.y4m, 50 frames) and in
# 3:2 pulldown by ffmpeg's telecine filter, top field first (telecine.y4m, 62
# frames at 30000/1001), the pulldown clip also in other sample formats
# (telecine-FORMAT.y4m).
#   make_clips.sh DIR
set -eu
dir=$1
if ! command -v ffmpeg >/dev/null 2>&1; then
    echo "make_clips.sh: ffmpeg is missing; ./velthane installs it" >&2
    exit 1
fi
mkdir -p "$dir"
pictures="testsrc2=size=320x240:rate=24000/1001,scroll=horizontal=0.02,trim=end_frame=50"
pulldown="$pictures,telecine=first_field=top:pattern=23"

# make NAME FILTERS PIXEL_FORMAT: written beside its name, then moved there, so
# that an interrupted run leaves no clip that looks complete.
make() {
    ffmpeg -nostdin -v error -f lavfi -i "$2" -pix_fmt "$3" -strict -1 -f yuv4mpegpipe \
        -y "$dir/$1.y4m.part"
    mv "$dir/$1.y4m.part" "$dir/$1.y4m"
}

make progressive "$pictures" yuv420p
make telecine "$pulldown" yuv420p
for format in yuv422p yuv444p yuv420p10le yuv422p10le yuv444p12le; do
    make "telecine-$format" "$pulldown" "$format"
done
