#!/bin/sh
# Clips whose kind is known from how ffmpeg made them, for the verdict, the
# suggested sliders, check and the select expression (tests/host/answers/verdict_test.sh):
#   make_verdict_clips.sh DIR [NAME...]
# Each NAME.y4m (all of them without names) is written beside its name and
# moved there when complete. Pictures are ffmpeg's testsrc2 (or mandelbrot for
# a second scene) panning sideways, or rows of colour for the thin split;
# "slow" pans a still picture by one pixel a picture, so that nothing else
# moves.
# ffmpeg's telecine (pattern 23) starts its group of five at frame 0, AA BB BC
# CD DD, so the frames that pair unevenly with their predecessor are those with
# n mod 5 in {2, 3, 4}: phase 2; trimming k frames from its start makes the
# phase (2 - k) mod 5.
set -eu
dir=$1
shift
if ! command -v ffmpeg >/dev/null 2>&1; then
    echo "make_verdict_clips.sh: ffmpeg is missing; ./velthane installs it" >&2
    exit 1
fi
mkdir -p "$dir"

src() {  # src SIZE RATE SPEED [FRAMES]: moving pictures, panning
    echo "testsrc2=size=$1:rate=$2,scroll=horizontal=$3,trim=end_frame=${4:-200},setpts=N/FRAME_RATE/TB"
}
still() {  # still SIZE RATE SPEED [FRAMES]: one picture panning, nothing else moves
    echo "testsrc2=size=$1:rate=$2,trim=end_frame=1,loop=loop=-1:size=1,scroll=horizontal=$3,trim=end_frame=${4:-200},setpts=N/FRAME_RATE/TB"
}
colour_rows() {  # colour_rows SIZE RATE SPEED FRAMES: colour rows moving a row and 2 SPEED px a picture
    echo "color=c=gray:s=$1:r=$2,format=yuv444p,geq=lum='128+40*sin((X+2*$3*N)/7)*cos((Y+N)/11)':cb='128+100*sin(2*PI*(Y+N)/6)':cr='128+100*cos(2*PI*(Y+N)/9+(X+2*$3*N)/40)',format=yuv420p,trim=end_frame=$4,setpts=N/FRAME_RATE/TB"
}
film=24000/1001
video=30000/1001
# The speeds are fractions of the width a frame; a slow pan moves one whole
# pixel every picture (a little more, so that rounding never skips one).
fast=0.02
slow=0.0031251
slow_hd=0.00052084

# clip NAME GRAPH: one filter graph whose output [v] is the clip.
clip() {
    ffmpeg -nostdin -v error -filter_complex "$2" -map '[v]' -pix_fmt yuv420p -fps_mode passthrough \
        -f yuv4mpegpipe -y "$dir/$1.y4m.part"
    mv "$dir/$1.y4m.part" "$dir/$1.y4m"
}

make_one() {
    case $1 in
    pulldown-tff-fast) clip "$1" "$(src 320x240 $film $fast 48),telecine=first_field=top:pattern=23[v]" ;;
    pulldown-tff-slow) clip "$1" "$(still 320x240 $film $slow 48),telecine=first_field=top:pattern=23[v]" ;;
    pulldown-bff-fast) clip "$1" "$(src 320x240 $film $fast 48),telecine=first_field=bottom:pattern=23[v]" ;;
    pulldown-phase0) clip "$1" \
        "$(src 320x240 $film $fast 52),telecine=first_field=top:pattern=23,trim=start_frame=2,setpts=N/FRAME_RATE/TB[v]" ;;
    pulldown-phase4) clip "$1" \
        "$(src 320x240 $film $fast 52),telecine=first_field=top:pattern=23,trim=start_frame=3,setpts=N/FRAME_RATE/TB[v]" ;;
    # Saturated colour changing every few rows, moving down a row and across
    # 2.2 px a picture, telecined, 150 frames: the colour's vertical motion
    # lifts the even pairs, so the uneven pairs start only about 1.3 times
    # above them.
    pulldown-thin) clip "$1" "$(colour_rows 320x240 $film 1.1 120),telecine=first_field=top:pattern=23[v]" ;;
    pulldown-1080p-slow) clip "$1" "$(still 1920x1080 $film $slow_hd 24),telecine=first_field=top:pattern=23[v]" ;;
    interlaced-tff) clip "$1" "$(src 320x240 60000/1001 $fast 120),tinterlace=mode=interleave_top[v]" ;;
    interlaced-bff) clip "$1" "$(src 320x240 60000/1001 $fast 120),tinterlace=mode=interleave_bottom[v]" ;;
    progressive-fast) clip "$1" "$(src 320x240 $video $fast 60)[v]" ;;
    progressive-slow) clip "$1" "$(still 320x240 $video $slow 60)[v]" ;;
    # 40 progressive frames, then pulldown from frame 40 (phase 2 + 40 = 2 mod 5).
    progressive-then-pulldown) clip "$1" \
        "$(src 320x240 $video $fast 40)[a];$(src 320x240 $film $fast 32),telecine=first_field=top:pattern=23[b];[a][b]concat=n=2,setpts=N/FRAME_RATE/TB[v]" ;;
    # Pulldown of phase 2 for 40 frames, then from frame 40 a telecine that
    # starts two frames into its group: phase (2 - 2 + 40) mod 5 = 0.
    cadence-break) clip "$1" \
        "$(src 320x240 $film $fast 32),telecine=first_field=top:pattern=23[a];$(src 320x240 $film $fast 40),telecine=first_field=top:pattern=23,trim=start_frame=2:end_frame=42,setpts=N/FRAME_RATE/TB[b];[a][b]concat=n=2,setpts=N/FRAME_RATE/TB[v]" ;;
    # Three scenes before the pulldown, cut at pictures 17 and 33 (frames 21
    # and 41 of the pulldown): the pictures, the same mirrored, the same in
    # negative, all panning at the same speed.
    scene-cuts) clip "$1" \
        "$(src 320x240 $film $fast 17)[a];$(src 320x240 $film $fast 16),hflip[b];$(src 320x240 $film $fast 15),negate[c];[a][b][c]concat=n=3,setpts=N/FRAME_RATE/TB,telecine=first_field=top:pattern=23[v]" ;;
    # The failures of a verdict from a gap in the values alone. Scrolling 4 px
    # and 2 rows a picture: the even pairs score 0, CD twice BC and DD.
    pulldown-tilt) clip "$1" \
        "testsrc2=size=320x240:rate=$film,scroll=horizontal=0.0125:vertical=0.0083334,trim=end_frame=48,setpts=N/FRAME_RATE/TB,telecine=first_field=top:pattern=23[v]" ;;
    # A still picture panning half a pixel a picture (panned by a pixel at
    # twice the size, then scaled down), both field orders.
    pulldown-half-pixel-tff|pulldown-half-pixel-bff)
        case $1 in *tff) order=top ;; *) order=bottom ;; esac
        clip "$1" \
            "testsrc2=size=640x480:rate=$film,trim=end_frame=1,loop=loop=-1:size=1,scroll=horizontal=0.0015626,scale=320:240,trim=end_frame=48,setpts=N/FRAME_RATE/TB,telecine=first_field=$order:pattern=23[v]" ;;
    # A pan of 2 px with a drift of half a row a picture.
    pulldown-drift) clip "$1" \
        "testsrc2=size=640x480:rate=$film,trim=end_frame=1,loop=loop=-1:size=1,scroll=horizontal=0.00625:vertical=0.0020834,scale=320:240,trim=end_frame=48,setpts=N/FRAME_RATE/TB,telecine=first_field=top:pattern=23[v]" ;;
    # A still picture over which only a 24x18 box moves.
    pulldown-box) clip "$1" \
        "testsrc2=size=320x240:rate=$film,trim=end_frame=1,loop=loop=-1:size=1,trim=end_frame=48,setpts=N/FRAME_RATE/TB[bg];color=c=white:size=24x18:rate=$film[box];[bg][box]overlay=x='40+3*n':y=100:shortest=1,telecine=first_field=top:pattern=23[v]" ;;
    # 2:3:3:2 from frame 0: AA BB BC CC DD, so BC and CC pair unevenly: phase 2.
    pulldown-2332) clip "$1" "$(src 320x240 $film $fast 48),telecine=first_field=top:pattern=2332[v]" ;;
    # Progressive 30p fading in, then a cut to another scene at picture 30.
    progressive-fade-cut) clip "$1" \
        "$(src 320x240 $video $fast 30),fade=t=in:st=0:d=0.5[a];mandelbrot=size=320x240:rate=$video,trim=end_frame=30,setpts=N/FRAME_RATE/TB[b];[a][b]concat=n=2,setpts=N/FRAME_RATE/TB[v]" ;;
    # 60i of a zoom: mandelbrot zooming, a picture a field.
    interlaced-zoom) clip "$1" \
        "mandelbrot=size=320x240:rate=60000/1001,trim=end_frame=120,setpts=N/FRAME_RATE/TB,tinterlace=mode=interleave_top[v]" ;;
    # Progressive 30p with frames 50, 51 and 120 interlaced: the same
    # testsrc2 at 60p, each frame picture 2n, those three woven from pictures
    # 2n and 2n + 1 (no cut: the same pan goes on).
    progressive-bad-frames) clip "$1" \
        "$(src 320x240 60000/1001 $fast 300),split[a][b];[a]framestep=2,setpts=N/FRAME_RATE/TB[p];[b]tinterlace=mode=interleave_top,setpts=N/FRAME_RATE/TB[i];[p]select='not(between(n,50,51)+eq(n,120))'[p2];[i]select='between(n,50,51)+eq(n,120)'[i2];[p2][i2]interleave,setpts=N/FRAME_RATE/TB[v]" ;;
    # Progressive 30p for 40 frames, then a cut to mandelbrot in 60i.
    cut-into-interlaced) clip "$1" \
        "$(src 320x240 $video $fast 40)[a];mandelbrot=size=320x240:rate=60000/1001,trim=end_frame=80,setpts=N/FRAME_RATE/TB,tinterlace=mode=interleave_top[b];[a][b]concat=n=2,setpts=N/FRAME_RATE/TB[v]" ;;
    *) echo "make_verdict_clips.sh: no clip named $1" >&2; exit 1 ;;
    esac
}

if [ $# -eq 0 ]; then
    set -- pulldown-tff-fast pulldown-tff-slow pulldown-bff-fast pulldown-phase0 pulldown-phase4 \
        pulldown-thin pulldown-1080p-slow interlaced-tff interlaced-bff progressive-fast progressive-slow \
        progressive-then-pulldown cadence-break scene-cuts pulldown-tilt pulldown-half-pixel-tff \
        pulldown-half-pixel-bff pulldown-drift pulldown-box pulldown-2332 progressive-fade-cut interlaced-zoom \
        progressive-bad-frames cut-into-interlaced
fi
for name in "$@"; do make_one "$name"; done
