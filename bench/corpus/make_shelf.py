#!/usr/bin/env python3
"""Builds a shelf of clips as a user has them: photographs from Debian's
wallpaper packages panned, tilted, zoomed, held still and cut together, with
captions, a ticker and fades, as 24/25/30p, 3:2 and 2:3:3:2 pulldown, 60i and
50i of both field orders and edits of these, compressed as H.264 or MPEG-2 at
the bitrates such files have (DVD, broadcast, camera), 720x480 to 1920x1080,
eight to ten seconds each.

    make_shelf.py [--out DIR] [--jobs N] [--list] [NAME ...]

The clips are made as make_corpus.py makes its own (progressive pictures,
ffmpeg's field filters, every frame checked against the pictures its truth
names), then encoded; each NAME.truth.json is in make_corpus.py's format and
names the compressed file, which the tools read directly (report through
./velthane, which decodes it with ffmpeg). bench/accuracy.sh --corpus DIR
scores them.
"""

import os
import sys
from fractions import Fraction

import make_corpus as mc

MATE = '/usr/share/backgrounds/mate'
GNOME = '/usr/share/backgrounds/gnome'
FONT = '/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf'

FILM, VIDEO, FIELDS = mc.FILM, mc.VIDEO, mc.FIELDS
PAL, PAL_FIELDS = Fraction(25), Fraction(50)


def nature(name):
    return f'{MATE}/nature/{name}'


# ---- sources: each (size, rate, count, pix_fmt, post) -> (graph, scenes) --------

def move(path, x='0', y='0', travel=(8, 8), factor=1, overlay=''):
    """A photograph moved by the offsets x(n), y(n) (output pixels, at least
    0, at most travel), rendered at factor times the size and scaled down so
    that fractions of a pixel move; overlay, a filter chain drawn on every
    picture (a caption, a ticker)."""
    def make(size, rate, count, pix_fmt, post='', label=''):
        w, h = mc.size_of(size)
        f = factor
        pw, ph = (w + travel[0]) * f, (h + travel[1]) * f
        g = (f'movie={path},format=yuv444p,scale={pw}:{ph}:flags=bicubic,setsar=1[ph{label}];'
             f'color=c=black:s={w * f}x{h * f}:r={mc.rate_text(rate)},format=yuv444p[bg{label}];'
             f"[bg{label}][ph{label}]overlay=x='-{f}*({x})':y='-{f}*({y})':eof_action=repeat:format=yuv444")
        if f > 1:
            g += f',scale={w}:{h}:flags=area'
        g += ',setsar=1'
        if overlay:
            g += ',' + overlay
        return mc.finish(g, pix_fmt, count, post), [(0, 0)]
    return make


def zoom(path, speed=0.003):
    def make(size, rate, count, pix_fmt, post=''):
        return mc.src_zoom(path, size, rate, count, pix_fmt, speed=speed, post=post)
    return make


def cut(*parts):
    """Sources one after another, each (source, pictures): a cut at each join."""
    def make(size, rate, count, pix_fmt, post=''):
        graphs = [(s(size=size, rate=rate, count=n, pix_fmt=pix_fmt)[0], n) for s, n in parts]
        return mc.src_cut(graphs, pix_fmt, count, post)
    return make


def held(speed, still_until, moving_until):
    """An offset that stands still until picture still_until, moves speed
    pixels a picture until moving_until, then stands still again."""
    return f'{speed}*clip(n-{still_until},0,{moving_until - still_until})'


def caption(text, size):
    fs = max(18, mc.size_of(size)[1] // 16)
    return (f"drawtext=fontfile={FONT}:text='{text}':fontsize={fs}:fontcolor=white:"
            f"box=1:boxcolor=black@0.6:boxborderw=8:x=(w-tw)/2:y=h-th-{fs}")


def ticker(text, size, speed):
    fs = max(18, mc.size_of(size)[1] // 14)
    return (f"drawtext=fontfile={FONT}:text='{text}':fontsize={fs}:fontcolor=yellow:"
            f"box=1:boxcolor=0x202040@0.8:boxborderw=6:x='w-{speed}*n':y=h-th-{fs // 2}")


# ---- runs: a source through a cadence --------------------------------------------

def film(src, size, pictures, cadence='3:2', order='tff', trim=0, post=''):
    """24p pictures in 30 frames a second by a pulldown."""
    return mc.runs_of(src(size=size, rate=FILM, count=pictures, pix_fmt='yuv420p', post=post), FILM, pictures,
                      cadence, order, trim=trim)


def fields(src, size, frames, order='tff', rate=FIELDS):
    """Interlaced: a picture for every field, two fields a frame."""
    return mc.runs_of(src(size=size, rate=rate, count=2 * frames, pix_fmt='yuv420p'), rate, 2 * frames, '60i', order)


def frames_of(src, size, frames, rate=VIDEO, cadence='progressive'):
    """Progressive: a picture a frame (cadence '2:2': the same, for a file
    encoded as interlaced)."""
    return mc.runs_of(src(size=size, rate=rate, count=frames, pix_fmt='yuv420p'), rate, frames, cadence)


# ---- encodings ----------------------------------------------------------------

def h264(ext, rate, order=None):
    """libx264 at an average bitrate; interlaced (field order given) or not."""
    o = ['-c:v', 'libx264', '-preset', 'veryfast', '-b:v', rate, '-maxrate', rate, '-bufsize', rate, '-g', '60']
    if order:
        o += ['-flags', '+ildct+ilme', '-x264-params', f'{order}=1']
    return ext, o


def mpeg2(ext, rate, order=None):
    """mpeg2video at a DVD's or a broadcast's bitrate; interlaced or not."""
    o = ['-c:v', 'mpeg2video', '-b:v', rate, '-maxrate', rate, '-bufsize', rate, '-g', '15', '-bf', '2']
    if order:
        o += ['-flags', '+ildct+ilme', '-top', '1' if order == 'tff' else '0']
    return ext, o


def clips():
    c = []

    def add(name, size, what, runs, encode, **kw):
        c.append(dict(name=name, size=size, pix_fmt='yuv420p', what=what, runs=runs, encode=encode, **kw))

    dvd, pal, hd, fhd = '720x480', '720x576', '1280x720', '1920x1080'

    # Progressive
    add('garden-still-pan-30p-dvd', dvd, '30p: a photo still for 2 s, panning 2 px a frame, still again, H.264 3 Mb/s',
        [frames_of(move(nature('Garden.jpg'), x=held(2, 60, 240), travel=(400, 8)), dvd, 300)],
        h264('mp4', '3M'))
    add('wood-pan-25p-pal', pal, '25p: a photo panning 1.5 px and tilting, H.264 3 Mb/s',
        [frames_of(move(nature('Wood.jpg'), x='1.5*n', y='0.4*n', travel=(380, 110), factor=2), pal, 250, rate=PAL)],
        h264('mp4', '3M'))
    add('aqua-25p-as-50i-pal', pal, '25p encoded as interlaced MPEG-2 (2:2), a photo panning 3 px, 6 Mb/s',
        [frames_of(move(nature('Aqua.jpg'), x='3*n', travel=(760, 8)), pal, 250, rate=PAL, cadence='2:2')],
        mpeg2('mpg', '6M', 'tff'))
    add('meadow-zoom-cut-24p-hd', hd, '24p: a photo zooming, a cut to a pan, H.264 5 Mb/s',
        [frames_of(cut((zoom(nature('GreenMeadow.jpg'), speed=0.004), 100),
                       (move(nature('LadyBird.jpg'), x='2*n', travel=(300, 8)), 140)), hd, 240, rate=FILM)],
        h264('mp4', '5M'))
    add('licorice-fast-30p-hd', hd, '30p: a busy picture panning 12 px a frame, H.264 6 Mb/s',
        [frames_of(move(f'{GNOME}/licorice-l.webp', x='12*n', travel=(3000, 8)), hd, 240)],
        h264('mkv', '6M'))
    add('flower-creep-30p-dvd', dvd, '30p: a photo creeping 0.25 px a frame, H.264 2 Mb/s',
        [frames_of(move(nature('FreshFlower.jpg'), x='0.25*n', travel=(80, 8), factor=4), dvd, 300)],
        h264('mp4', '2M'))
    add('truchet-zoom-24p-fhd', fhd, '24p: a smooth, nearly flat picture zooming, H.264 8 Mb/s',
        [frames_of(zoom(f'{GNOME}/truchet-l.webp', speed=0.002), fhd, 192, rate=FILM)],
        h264('mp4', '8M'))

    # 3:2 and 2:3:3:2 pulldown
    add('meadow-32-tff-cut-dvd', dvd, '3:2 top first: a slow pan, a cut to a fast one, MPEG-2 6 Mb/s (a DVD)',
        [film(cut((move(nature('GreenMeadow.jpg'), x='0.5*n', travel=(70, 8), factor=2), 110),
                  (move(nature('Storm.jpg'), x='3*n', travel=(400, 8)), 130)), dvd, 240)],
        mpeg2('mpg', '6M', 'tff'))
    add('ladybird-32-bff-zoom-dvd', dvd, '3:2 bottom first: a photo zooming, interlaced H.264 3 Mb/s',
        [film(zoom(nature('LadyBird.jpg'), speed=0.003), dvd, 240, order='bff')],
        h264('mkv', '3M', 'bff'))
    add('wings-2332-dvd', dvd, '2:3:3:2: a photo panning 2 px a picture, H.264 4 Mb/s coded progressive',
        [film(move(nature('TwoWings.jpg'), x='2*n', travel=(500, 8)), dvd, 240, cadence='2:3:3:2')],
        h264('mp4', '4M'))
    add('dune-32-caption-dvd', dvd, '3:2: a photo panning 1 px under a caption, H.264 3 Mb/s',
        [film(move(nature('Dune.jpg'), x='n', travel=(250, 8),
                   overlay=caption('Dunes at dawn', dvd)), dvd, 240, trim=2)],
        h264('mp4', '3M', 'tff'))
    add('elephants-32-still-dvd', dvd, '3:2: a painting still, panning 1.5 px, still again, MPEG-2 5 Mb/s',
        [film(move(f'{MATE}/abstract/Elephants.jpg', x=held(1.5, 50, 170), travel=(190, 8)), dvd, 240)],
        mpeg2('mpg', '5M', 'tff'))
    add('garden-32-lowrate-dvd', dvd, '3:2: a photo panning 1 px, H.264 at 1.2 Mb/s coded progressive',
        [film(move(nature('Garden.jpg'), x='n', travel=(250, 8)), dvd, 240, trim=1)],
        h264('mp4', '1200k'))
    add('woodstripes-32-hd', hd, '3:2: vertical stripes panning 2 px a picture, interlaced H.264 5 Mb/s',
        [film(move(f'{GNOME}/wood-l.webp', x='2*n', travel=(420, 8)), hd, 192)],
        h264('mkv', '5M', 'tff'))
    add('aqua-32-fade-fhd', fhd, '3:2: a photo panning 1 px a picture and fading out, interlaced H.264 10 Mb/s',
        [film(move(nature('Aqua.jpg'), x='n', travel=(200, 8)), fhd, 192, trim=3, post='fade=t=out:s=150:n=42')],
        h264('mkv', '10M', 'tff'))
    add('flow-32-fhd', fhd, '3:2: a nearly flat abstract picture panning 1 px, H.264 8 Mb/s coded progressive',
        [film(move(f'{MATE}/abstract/Flow.png', x='n', y='0.3*n', travel=(200, 60), factor=2), fhd, 192)],
        h264('mp4', '8M'))

    add('arc-32-flat-dvd', dvd, '3:2: a nearly flat abstract picture panning 6 px and bobbing, interlaced H.264 '
        '3 Mb/s', [film(move(f'{MATE}/abstract/Arc-Colors-Transparent-Wallpaper.png', x='6.25*n',
                             y='20*(1+sin(n/24))', travel=(1510, 48)), dvd, 192)],
        h264('mp4', '3M', 'tff'))

    # Interlaced
    add('rain-60i-tff-cuts-dvd', dvd, '60i top first: three photos cut together, 2 to 4 px a field, MPEG-2 8 Mb/s',
        [fields(cut((move(nature('RainDrops.jpg'), x='2*n', travel=(420, 8)), 200),
                    (move(nature('YellowFlower.jpg'), x='4*n', travel=(820, 8)), 200),
                    (move(nature('Blinds.jpg'), y='n', travel=(8, 220)), 200)), dvd, 300)],
        mpeg2('mpg', '8M', 'tff'))
    add('storm-60i-bff-tilt-dvd', dvd, '60i bottom first: a photo tilting 0.5 rows a field, interlaced H.264 4 Mb/s',
        [fields(move(nature('Storm.jpg'), y='0.5*n', travel=(8, 320), factor=2), dvd, 300, order='bff')],
        h264('mp4', '4M', 'bff'))
    add('wings-60i-slow-dvd', dvd, '60i top first: a photo panning 0.5 px a field, H.264 3 Mb/s',
        [fields(move(nature('TwoWings.jpg'), x='0.5*n', travel=(310, 8), factor=2), dvd, 300)],
        h264('mkv', '3M', 'tff'))
    add('blinds-60i-ticker-dvd', dvd, '60i top first: a ticker over a photo panning 1 px a field, MPEG-2 in TS',
        [fields(move(nature('Blinds.jpg'), x='n', travel=(610, 8),
                     overlay=ticker('news at six - weather - sport - traffic', dvd, 3)), dvd, 300)],
        mpeg2('ts', '7M', 'tff'))
    add('garden-50i-tff-pal', pal, '50i top first: a photo panning, a cut to a zoom, MPEG-2 8 Mb/s',
        [fields(cut((move(nature('Garden.jpg'), x='1.5*n', travel=(400, 8)), 250),
                    (zoom(nature('Wood.jpg'), speed=0.002), 250)), pal, 250, rate=PAL_FIELDS)],
        mpeg2('mpg', '8M', 'tff'))
    add('flower-50i-bff-pal', pal, '50i bottom first: a photo panning 2 px a field (a DV camera), H.264 5 Mb/s',
        [fields(move(nature('YellowFlower.jpg'), x='2*n', travel=(1010, 8)), pal, 250, order='bff',
                rate=PAL_FIELDS)],
        h264('mkv', '5M', 'bff'))
    add('elephants-60i-tff-fhd', fhd, '1080i60 top first: a painting panning 2 px a field, H.264 15 Mb/s in TS',
        [fields(move(f'{MATE}/abstract/Elephants_3840x2160.jpg', x='2*n', travel=(980, 8)), fhd, 240)],
        h264('ts', '15M', 'tff'))
    add('storm-50i-caption-fhd', fhd, '1080i50 top first: a photo panning 1 px a field under a caption, H.264 12 Mb/s',
        [fields(move(nature('Storm.jpg'), x='n', travel=(410, 8), overlay=caption('Storm over the bay', fhd)),
                fhd, 200, rate=PAL_FIELDS)],
        h264('m2ts', '12M', 'tff'))
    add('gulp-60i-bff-zoom-fhd', fhd, '1080i60 bottom first: an abstract picture zooming, MPEG-2 20 Mb/s',
        [fields(zoom(f'{MATE}/abstract/Gulp.png', speed=0.0015), fhd, 200, order='bff')],
        mpeg2('mpg', '20M', 'bff'))

    # Still passages in the middle
    add('storm-32-midstill-dvd', dvd, '3:2: a photo panning 2 px, still for 3 s, panning again, H.264 3 Mb/s',
        [film(move(nature('Storm.jpg'), x=f"{held(2, 0, 70)}+{held(2, 142, 240)}", travel=(350, 8)), dvd, 240)],
        h264('mp4', '3M', 'tff'))
    add('rain-50i-midstill-pal', pal, '50i top first: a photo panning 1 px a field, still for 3 s, panning again, '
        'MPEG-2 8 Mb/s',
        [fields(move(nature('RainDrops.jpg'), x=f"{held(1, 0, 150)}+{held(1, 300, 500)}", travel=(360, 8)), pal, 250,
                rate=PAL_FIELDS)],
        mpeg2('mpg', '8M', 'tff'))
    add('ladybird-30p-midstill-hd', hd, '30p: a photo panning 3 px, still for 3 s, panning again, H.264 4 Mb/s',
        [frames_of(move(nature('LadyBird.jpg'), x=f"{held(3, 0, 80)}+{held(3, 170, 240)}", travel=(460, 8)), hd, 240)],
        h264('mp4', '4M'))

    # Mixed
    add('flower-32-into-60i-dvd', dvd, '60i, then 3:2 edited in (a cut), then 60i again, MPEG-2 7 Mb/s',
        [fields(move(nature('FreshFlower.jpg'), x='1.5*n', travel=(310, 8)), dvd, 100),
         film(move(nature('LadyBird.jpg'), x='2*n', travel=(220, 8)), dvd, 96, trim=2),
         fields(move(nature('RainDrops.jpg'), x='1.5*n', travel=(320, 8)), dvd, 100)],
        mpeg2('mpg', '7M', 'tff'))
    add('aqua-30p-60i-insert-dvd', dvd, '30p with a 3 s 60i insert (a cut each way), H.264 4 Mb/s',
        [frames_of(move(nature('Aqua.jpg'), x='2*n', travel=(250, 8)), dvd, 110),
         fields(move(nature('Dune.jpg'), x='n', travel=(200, 8)), dvd, 90),
         frames_of(move(nature('Aqua.jpg'), x='2*n', travel=(250, 8)), dvd, 100)],
        h264('mp4', '4M', 'tff'))
    add('mixed-32-60i-fhd', fhd, '1080: 3:2, then 60i, then 3:2 of another phase, cuts between, H.264 12 Mb/s',
        [film(move(nature('Garden.jpg'), x='2*n', travel=(200, 8)), fhd, 80),
         fields(move(nature('TwoWings.jpg'), x='1.5*n', travel=(260, 8)), fhd, 80),
         film(move(nature('YellowFlower.jpg'), x='2*n', travel=(200, 8)), fhd, 80, trim=1)],
        h264('mkv', '12M', 'tff'))
    return c


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    return mc.make_clips('make_shelf.py', __doc__.split('\n')[0], os.path.join(here, '..', '..', 'build', 'shelf'),
                         3, clips(), lambda c: f'{c["name"]:28} {c["size"]:>9} {c["encode"][0]:5} {c["what"]}',
                         [(MATE, 'mate-backgrounds'), (GNOME, 'gnome-backgrounds')])


if __name__ == '__main__':
    sys.exit(main())
