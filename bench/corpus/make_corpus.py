#!/usr/bin/env python3
"""Builds the accuracy corpus: clips whose every frame's truth follows from how
they were made, checked against their pixels.

    make_corpus.py [--out DIR] [--jobs N] [--list] [NAME ...]

Each clip is made in three steps:
  1. ffmpeg renders progressive pictures (a test source or a photograph, panned,
     zoomed, with a moving box or a ticker, grain, fades, cuts) into src-*.y4m;
  2. ffmpeg's own field filters (telecine, tinterlace, interlace, phase) turn
     each run of pictures into frames;
  3. the frames of the runs are joined, some cut out where an edit breaks the
     cadence, and written as NAME.y4m (and, for some, encoded as interlaced
     H.264, NAME.mkv, which the benchmark reads through a pipe).
For every frame the truth names the picture each of its two fields came from,
and step 2's output is checked row by row against those pictures: each luma
row, and each chroma row k of a vertically subsampled clip, must equal the row
of the picture of field k mod 2 (of the frame's own picture for progressive
frames). A clip whose pixels disagree with its truth is an error, not a clip.

NAME.truth.json holds, per frame n:
  top, bottom   [scene, picture] of each field
  combed        its own two fields show two different moments (the fields'
                pictures differ; a still repeated is not combed)
  uneven        frame n paired with frame n - 1 weaves unevenly: the two
                cross weaves (n's top with n - 1's bottom, and the other way
                round) span different time, counting a weave of two equal
                pictures as none; null for frame 0 and where a weave joins two
                scenes (a cut: no motion to compare)
and, per section of one construction, its cadence ("progressive", "3:2",
"2:3:3:2", "2:2" in phase, "2:2 shifted", "60i"), the kind a verdict should
give it ("progressive", "pulldown" or "combed"), the field order and, for
pulldown, the phase: n mod 5 of the first frame of each group of uneven frames
(three in five for 3:2, two for 2:3:3:2).
"""

import argparse
import concurrent.futures
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
from fractions import Fraction

PHOTOS = '/usr/share/backgrounds/mate/nature'
FONT = '/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf'

FILM = Fraction(24000, 1001)
VIDEO = Fraction(30000, 1001)
FIELDS = Fraction(60000, 1001)


def rate_text(r):
    return f'{r.numerator}/{r.denominator}'


# ---- sources: ffmpeg graphs of progressive pictures, output [v] -------------
# Each returns (graph, scenes): scenes is a list of (first picture, scene id).
# Every graph composes in 4:4:4 (so overlays and crops land on any row and
# column) and converts to the clip's format at its end, picture by picture.

def size_of(size):
    w, h = size.split('x')
    return int(w), int(h)


def photo(name):
    return os.path.join(PHOTOS, name)


def finish(graph, pix_fmt, count, post=''):
    post = post + ',' if post else ''
    return f'{graph},{post}format={pix_fmt},trim=end_frame={count},setpts=N/FRAME_RATE/TB[v]'


def src_testsrc(size, rate, count, pix_fmt, h=0.0, v=0.0, post=''):
    """ffmpeg's testsrc2 (itself animated) scrolled by fractions of the frame a picture."""
    g = f'testsrc2=size={size}:rate={rate_text(rate)},format=yuv444p'
    if h or v:
        g += f',scroll=horizontal={h}:vertical={v}'
    return finish(g, pix_fmt, count, post), [(0, 0)]


def src_mandelbrot(size, rate, count, pix_fmt, post=''):
    g = f'mandelbrot=size={size}:rate={rate_text(rate)},format=yuv444p'
    return finish(g, pix_fmt, count, post), [(0, 0)]


def pan_graph(label, name, size, rate, dx, dy=0.0, wobble=0.0, factor=1, x0=0, y0=0, turn=False, moving=None):
    """A photograph moved by dx, dy pixels a picture (plus a vertical wobble of
    amplitude `wobble` rows and period 2 pi wobble pictures: at most a row a picture), rendered at
    `factor` times the size and scaled down so that fractions of a pixel move; with `moving`, a
    list of [first, end) pictures, it moves only then and stands still between."""
    w, h = size_of(size)
    travel_x = int(abs(dx) * 400) + 8
    travel_y = int(abs(dy) * 400 + 2 * wobble) + 8
    pw, ph = (w + travel_x) * factor, (h + travel_y) * factor
    f = factor
    t = '+'.join(f'clip(n-{a},0,{b - a})' for a, b in moving) if moving else 'n'
    x = f'-{x0 * f}-{dx * f}*({t})'
    y = f'-{y0 * f}-{dy * f}*({t})-{wobble * f}*(1+sin(n/{max(wobble, 1.0)}))'
    turned = 'transpose=1,' if turn else ''  # its vertical edges made horizontal
    g = (f'movie={photo(name)},{turned}format=yuv444p,scale={pw}:{ph}:flags=bicubic,setsar=1[ph{label}];'
         f'color=c=black:s={w * f}x{h * f}:r={rate_text(rate)},format=yuv444p[bg{label}];'
         f'[bg{label}][ph{label}]overlay=x=\'{x}\':y=\'{y}\':eof_action=repeat:format=yuv444')
    if factor > 1:
        g += f',scale={w}:{h}:flags=area'
    return g + ',setsar=1'


def src_pan(name, size, rate, count, pix_fmt, dx, dy=0.0, wobble=0.0, factor=1, turn=False, moving=None, post=''):
    return (finish(pan_graph('', name, size, rate, dx, dy, wobble, factor, turn=turn, moving=moving), pix_fmt, count,
                   post), [(0, 0)])


def src_colour_rows(size, rate, count, pix_fmt, post=''):
    """Saturated colour changing every few rows, over fainter luma, moving down a
    row and across two pixels a picture: strong vertical colour detail."""
    g = (f'color=c=gray:s={size}:r={rate_text(rate)},format=yuv444p,'
         f"geq=lum='128+40*sin((X+2*N)/7)*cos((Y+N)/11)':"
         f"cb='128+100*sin(2*PI*(Y+N)/6)':cr='128+100*cos(2*PI*(Y+N)/9+(X+2*N)/40)'")
    return finish(g, pix_fmt, count, post), [(0, 0)]


def src_zoom(name, size, rate, count, pix_fmt, speed=0.004, post=''):
    """A photograph zoomed into its centre, a little more each picture."""
    w, h = size_of(size)
    g = (f'movie={photo(name)},format=yuv444p,scale={2 * w}:{2 * h}:flags=bicubic,setsar=1,'
         f'loop=loop=-1:size=1,'
         f"zoompan=z='1+{speed}*on':x='iw/2-iw/zoom/2':y='ih/2-ih/zoom/2':d=1:s={size}:fps={rate_text(rate)}")
    return finish(g, pix_fmt, count, post), [(0, 0)]


def src_box(name, box_name, size, rate, count, pix_fmt, post=''):
    """A still photograph with a 60x45 piece of another one moving over it."""
    w, h = size_of(size)
    g = (f'{pan_graph("s", name, size, rate, 0, 0)}[still];'
         f'movie={photo(box_name)},format=yuv444p,scale=480:300,crop=60:45:200:120,setsar=1[box];'
         f"[still][box]overlay=x='{w // 8}+3*n':y='{h // 3}+8*sin(n/9)':eof_action=repeat:format=yuv444")
    return finish(g, pix_fmt, count, post), [(0, 0)]


def src_ticker(name, size, rate, count, pix_fmt, speed=4, post=''):
    """A still photograph with a line of text running across its bottom."""
    w, h = size_of(size)
    fs = max(16, h // 14)
    text = 'velthane corpus ticker - markets steady - rain later - trains on time'
    g = (f'{pan_graph("t", name, size, rate, 0, 0)},'
         f"drawtext=fontfile={FONT}:text='{text}':fontsize={fs}:fontcolor=white:"
         f"box=1:boxcolor=black@0.7:x='w-{speed}*n':y='h-th-{fs // 2}'")
    return finish(g, pix_fmt, count, post), [(0, 0)]


def src_cut(parts, pix_fmt, count, post=''):
    """Several graphs (each with output [v]) one after another: a cut at each join."""
    graphs, labels, scenes, at = [], [], [], 0
    for i, (graph, length) in enumerate(parts):
        # Each part's labels made its own, its output [v] becoming [v_i].
        graphs.append(re.sub(r'\[(\w+)\]', lambda m: f'[{m.group(1)}_{i}]', graph))
        labels.append(f'[v_{i}]')
        scenes.append((at, i))
        at += length
    g = ';'.join(graphs) + ';' + ''.join(labels) + f'concat=n={len(parts)}:v=1:a=0'
    return finish(g, pix_fmt, count, post), scenes


# ---- field filters and their frames -------------------------------------------
# Each filter's model: the pictures (indices into the run's pictures) of every
# output frame's top and bottom field. The pixel check proves the model.

def telecine_model(pattern, count, order):
    fields = []
    for i in range(count):
        fields += [i] * int(pattern[i % len(pattern)])
    frames = []
    for j in range(len(fields) // 2):
        first, second = fields[2 * j], fields[2 * j + 1]
        frames.append((first, second) if order == 'tff' else (second, first))
    return frames


def cadence_filter(cadence, order, count):
    """(ffmpeg filter or None, frames as (top picture, bottom picture))."""
    if cadence in ('progressive', '2:2'):
        return None, [(i, i) for i in range(count)]
    if cadence in ('3:2', '2:3:3:2'):
        pattern = '23' if cadence == '3:2' else '2332'
        ff = 'top' if order == 'tff' else 'bottom'
        return f'telecine=first_field={ff}:pattern={pattern}', telecine_model(pattern, count, order)
    if cadence == '60i':
        # Pictures 2k and 2k + 1 make frame k, the first in time in the first field.
        mode = 'interleave_top' if order == 'tff' else 'interleave_bottom'
        frames = [((2 * k, 2 * k + 1) if order == 'tff' else (2 * k + 1, 2 * k)) for k in range(count // 2)]
        return f'tinterlace=mode={mode}', frames
    if cadence == '60i-interlace':
        frames = [((2 * k, 2 * k + 1) if order == 'tff' else (2 * k + 1, 2 * k)) for k in range(count // 2)]
        return f'interlace=scan={order}:lowpass=off', frames
    if cadence == '2:2 shifted':
        # Every frame's second field from the next picture: phase=t delays the bottom field
        # (top first: bottom from the picture before), phase=b the top.
        if order == 'tff':
            return 'phase=mode=t', [(i, max(i - 1, 0)) for i in range(count)]
        return 'phase=mode=b', [(max(i - 1, 0), i) for i in range(count)]
    raise ValueError(cadence)


# ---- YUV4MPEG2 --------------------------------------------------------------

class Y4M:
    def __init__(self, path):
        self.path = path
        with open(path, 'rb') as f:
            self.header = f.readline()
            self.data_at = f.tell()
        tags = self.header.split()[1:]
        self.width = self.height = 0
        self.colour = b'420jpeg'
        for t in tags:
            if t[:1] == b'W':
                self.width = int(t[1:])
            elif t[:1] == b'H':
                self.height = int(t[1:])
            elif t[:1] == b'C':
                self.colour = t[1:]
        c = self.colour.decode()
        self.wide = re.search(r'(p|mono)\d+$', c) is not None
        self.bytes = 2 if self.wide else 1
        if c.startswith('mono'):
            self.planes = [(self.width, self.height)]
            self.shift_y = 0
        else:
            sx = 1 if c[:3] in ('420', '422') else 0
            sy = 1 if c[:3] == '420' else 0
            self.shift_y = sy
            cw, ch = -(-self.width >> sx), -(-self.height >> sy)
            self.planes = [(self.width, self.height), (cw, ch), (cw, ch)]
        self.frame_bytes = sum(w * h for w, h in self.planes) * self.bytes

    def frames(self):
        with open(self.path, 'rb') as f:
            f.seek(self.data_at)
            while True:
                line = f.readline()
                if not line:
                    return
                if not line.startswith(b'FRAME'):
                    raise ValueError(f'{self.path}: no FRAME marker')
                data = f.read(self.frame_bytes)
                if len(data) != self.frame_bytes:
                    raise ValueError(f'{self.path}: a frame cut short')
                yield data

    def rows(self, data):
        """The frame as a list of planes, each a list of rows (bytes)."""
        planes, at = [], 0
        for w, h in self.planes:
            stride = w * self.bytes
            planes.append([data[at + r * stride: at + (r + 1) * stride] for r in range(h)])
            at += stride * h
        return planes


def weave(pictures, top, bottom):
    """A frame's planes from two pictures' planes: row r of every plane from the
    top picture when r is even, the bottom one when odd."""
    out = []
    for pt, pb in zip(pictures[top], pictures[bottom]):
        out.append(b''.join(pt[r] if r % 2 == 0 else pb[r] for r in range(len(pt))))
    return b''.join(out)


# ---- building -----------------------------------------------------------------

def run(cmd):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    if r.returncode != 0:
        raise RuntimeError(f'{" ".join(cmd)}\n{r.stderr.decode(errors="replace")[-2000:]}')


def ffmpeg_graph(graph, out):
    run(['ffmpeg', '-nostdin', '-v', 'error', '-filter_complex', graph, '-map', '[v]',
         '-fps_mode', 'passthrough', '-f', 'yuv4mpegpipe', '-strict', '-1', '-y', out])


def ffmpeg_filter(src, filt, out):
    run(['ffmpeg', '-nostdin', '-v', 'error', '-i', src, '-vf', filt, '-fps_mode', 'passthrough',
         '-f', 'yuv4mpegpipe', '-strict', '-1', '-y', out])


def build_run(work, clip, index, seg):
    """Renders one run's pictures and frames; returns its frames' truth and bytes."""
    cadence, order = seg['cadence'], seg.get('order', 'tff')
    rate = seg['rate']
    src = os.path.join(work, f'src-{index}.y4m')
    ffmpeg_graph(seg['graph'], src)
    s = Y4M(src)
    pictures = [s.rows(d) for d in s.frames()]
    if len(pictures) < seg['count']:
        raise RuntimeError(f'{clip["name"]}: run {index} rendered {len(pictures)} pictures of {seg["count"]}')
    digests = [hashlib.sha1(b''.join(b''.join(p) for p in pic)).digest() for pic in pictures]
    filt, model = cadence_filter(cadence, order, len(pictures))
    if filt:
        out = os.path.join(work, f'run-{index}.y4m')
        ffmpeg_filter(src, filt, out)
        t = Y4M(out)
        frames = list(t.frames())
    else:
        t, frames = s, list(s.frames())
    # The filter may keep or drop a last incomplete group; the model covers what it made.
    if len(frames) > len(model):
        raise RuntimeError(f'{clip["name"]}: run {index}: {len(frames)} frames, the model has {len(model)}')
    model = model[:len(frames)]
    for j, (data, (top, bottom)) in enumerate(zip(frames, model)):
        if data != weave(pictures, top, bottom):
            planes = t.rows(data)
            bad = [p for p in range(len(planes))
                   if b''.join(planes[p]) != b''.join(pictures[top][p][r] if r % 2 == 0 else pictures[bottom][p][r]
                                                       for r in range(len(planes[p])))]
            raise RuntimeError(f'{clip["name"]}: run {index} ({filt}) frame {j}: planes {bad} are not fields '
                               f'of pictures {top} (top) and {bottom} (bottom)')
    scenes = seg['scenes']

    def scene_of(p):
        return max(sid for first, sid in scenes if first <= p) + 100 * index

    trim = seg.get('trim', 0)
    keep = frames[trim:trim + seg['frames']] if 'frames' in seg else frames[trim:]
    kept_model = model[trim:trim + len(keep)]
    if 'frames' in seg and len(keep) < seg['frames']:
        raise RuntimeError(f'{clip["name"]}: run {index} made {len(keep)} frames of {seg["frames"]}')
    picture_time = Fraction(1, 1) / rate
    truth = []
    for top, bottom in kept_model:
        truth.append({'top': [scene_of(top), top], 'bottom': [scene_of(bottom), bottom],
                      't_top': top * picture_time, 't_bottom': bottom * picture_time,
                      'd_top': digests[top], 'd_bottom': digests[bottom]})
    return truth, keep, t.header


def span(a_time, a_scene, a_digest, b_time, b_scene, b_digest):
    """The time a weave of two fields spans: 0 for equal pictures, None across scenes."""
    if a_digest == b_digest:
        return Fraction(0)
    if a_scene != b_scene:
        return None
    return abs(a_time - b_time)


def label(frames):
    """combed and uneven for every frame (see the top of this file)."""
    out = []
    for n, f in enumerate(frames):
        combed = f['d_top'] != f['d_bottom']
        uneven = None
        if n > 0:
            p = frames[n - 1]
            s1 = span(f['t_top'], f['top'][0], f['d_top'], p['t_bottom'], p['bottom'][0], p['d_bottom'])
            s2 = span(p['t_top'], p['top'][0], p['d_top'], f['t_bottom'], f['bottom'][0], f['d_bottom'])
            if s1 is not None and s2 is not None:
                uneven = s1 != s2
        out.append({'n': n, 'top': f['top'], 'bottom': f['bottom'], 'combed': combed, 'uneven': uneven})
    return out


def nominal_uneven(frames, n):
    """Frame n's pairing by time alone, as if every picture differed: the cadence."""
    f, p = frames[n], frames[n - 1]
    return abs(f['t_top'] - p['t_bottom']) != abs(p['t_top'] - f['t_bottom'])


KIND = {'progressive': 'progressive', '2:2': 'progressive', '3:2': 'pulldown', '2:3:3:2': 'pulldown',
        '2:2 shifted': 'combed', '60i': 'combed', '60i-interlace': 'combed'}


def phase_of(frames, first, last, cadence):
    """n mod 5 of the first frame of each group of uneven frames, from the timing."""
    group = 3 if cadence == '3:2' else 2
    best, best_score = None, -1
    for r in range(5):
        want = {(r + i) % 5 for i in range(group)}
        score = sum((n % 5 in want) == nominal_uneven(frames, n) for n in range(max(first, 1), last + 1)
                    if frames[n]['top'][0] == frames[n - 1]['top'][0])
        if score > best_score:
            best, best_score = r, score
    return best


def build(clip, out_dir):
    name = clip['name']
    work = os.path.join(out_dir, f'.work-{name}')
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    frames, data, header, runs = [], [], None, []
    for i, seg in enumerate(clip['runs']):
        truth, keep, h = build_run(work, clip, i, seg)
        if header is None:
            header = h
        runs.append((len(frames), len(frames) + len(truth) - 1, seg))
        frames += truth
        data += keep
    # Edits: frames cut out of the joined runs.
    cut = set()
    for a, b in clip.get('drop', []):
        cut.update(range(a, b + 1))
    sections = []
    kept_index = []
    for first, last, seg in runs:
        idx = [n for n in range(first, last + 1) if n not in cut]
        # A cut inside a run splits it into sections of their own phase.
        pieces, piece = [], []
        for n in idx:
            if piece and n != piece[-1] + 1:
                pieces.append(piece)
                piece = []
            piece.append(n)
        if piece:
            pieces.append(piece)
        for piece in pieces:
            sections.append((piece, seg))
        kept_index += idx
    old_to_new = {old: new for new, old in enumerate(kept_index)}
    frames = [frames[n] for n in kept_index]
    data = [data[n] for n in kept_index]
    labels = label(frames)
    truth_sections = []
    for piece, seg in sections:
        first, last = old_to_new[piece[0]], old_to_new[piece[-1]]
        cadence = seg['cadence']
        s = {'first': first, 'last': last, 'cadence': cadence.replace('60i-interlace', '60i'),
             'kind': KIND[cadence], 'field_order': seg.get('order', 'tff') if cadence != 'progressive' else None,
             'phase': phase_of(frames, first, last, cadence) if KIND[cadence] == 'pulldown' else None}
        truth_sections.append(s)
    kinds = {s['kind'] for s in truth_sections}
    kind = kinds.pop() if len(kinds) == 1 else 'mixed'
    y4m = os.path.join(out_dir, f'{name}.y4m')
    with open(y4m + '.part', 'wb') as f:
        f.write(header)
        for d in data:
            f.write(b'FRAME\n')
            f.write(d)
    os.replace(y4m + '.part', y4m)
    clip_file = f'{name}.y4m'
    if clip.get('h264'):
        order = clip['runs'][0].get('order', 'tff')
        mkv = os.path.join(out_dir, f'{name}.mkv')
        run(['ffmpeg', '-nostdin', '-v', 'error', '-i', y4m, '-c:v', 'libx264', '-preset', 'fast', '-crf', '18',
             '-flags', '+ildct+ilme', '-x264-params', f'{order}=1', '-y', mkv + '.part.mkv'])
        os.replace(mkv + '.part.mkv', mkv)
        os.remove(y4m)
        clip_file = f'{name}.mkv'
    elif clip.get('encode'):
        # A compressed file as a user has it: (extension, ffmpeg's output options).
        ext, options = clip['encode']
        encoded = os.path.join(out_dir, f'{name}.{ext}')
        run(['ffmpeg', '-nostdin', '-v', 'error', '-i', y4m, *options, '-y', f'{encoded}.part.{ext}'])
        os.replace(f'{encoded}.part.{ext}', encoded)
        os.remove(y4m)
        clip_file = f'{name}.{ext}'
    w, h = size_of(clip['size'])
    truth = {'name': name, 'file': clip_file, 'piped': bool(clip.get('h264')), 'width': w, 'height': h,
             'pix_fmt': clip['pix_fmt'], 'what': clip['what'], 'kind': kind,
             'source': 'photo' if any('movie=' in r['graph'] for r in clip['runs']) else 'ffmpeg',
             'sections': truth_sections, 'frames': labels}
    with open(os.path.join(out_dir, f'{name}.truth.json.part'), 'w') as f:
        json.dump(truth, f, indent=None, separators=(',', ':'))
    os.replace(os.path.join(out_dir, f'{name}.truth.json.part'), os.path.join(out_dir, f'{name}.truth.json'))
    shutil.rmtree(work)
    return name, len(labels), kind


# ---- the clips ----------------------------------------------------------------

def runs_of(graph_scenes, rate, count, cadence, order='tff', **kw):
    graph, scenes = graph_scenes
    return dict(graph=graph, scenes=scenes, rate=rate, count=count, cadence=cadence, order=order, **kw)


def clips():
    c = []

    def add(name, size, pix_fmt, what, runs, **kw):
        c.append(dict(name=name, size=size, pix_fmt=pix_fmt, what=what, runs=runs, **kw))

    def pulldown_run(src, size, pix_fmt, count, order='tff', trim=0, cadence='3:2', post='', **src_kw):
        return runs_of(src(size=size, rate=FILM, count=count, pix_fmt=pix_fmt, post=post, **src_kw), FILM, count,
                       cadence, order, trim=trim)

    def interlaced_run(src, size, pix_fmt, count, order='tff', cadence='60i', post='', **src_kw):
        return runs_of(src(size=size, rate=FIELDS, count=2 * count, pix_fmt=pix_fmt, post=post, **src_kw), FIELDS,
                       2 * count, cadence, order)

    def progressive_run(src, size, pix_fmt, count, rate=VIDEO, cadence='progressive', order='tff', post='',
                        **src_kw):
        return runs_of(src(size=size, rate=rate, count=count, pix_fmt=pix_fmt, post=post, **src_kw), rate, count,
                       cadence, order)

    def pan(name, **kw):
        return lambda size, rate, count, pix_fmt, post='': src_pan(name, size, rate, count, pix_fmt, post=post, **kw)

    def zoom(name, **kw):
        return lambda size, rate, count, pix_fmt, post='': src_zoom(name, size, rate, count, pix_fmt, post=post, **kw)

    def box(name, other):
        return lambda size, rate, count, pix_fmt, post='': src_box(name, other, size, rate, count, pix_fmt, post=post)

    def ticker(name, **kw):
        return lambda size, rate, count, pix_fmt, post='': src_ticker(name, size, rate, count, pix_fmt, post=post, **kw)

    def colour_rows():
        return lambda size, rate, count, pix_fmt, post='': src_colour_rows(size, rate, count, pix_fmt, post=post)

    def testsrc(**kw):
        return lambda size, rate, count, pix_fmt, post='': src_testsrc(size, rate, count, pix_fmt, post=post, **kw)

    def mandel():
        return lambda size, rate, count, pix_fmt, post='': src_mandelbrot(size, rate, count, pix_fmt, post=post)

    def cut(*parts):
        """Sources one after another; each (source, pictures)."""
        def make(size, rate, count, pix_fmt, post=''):
            graphs = [(s(size=size, rate=rate, count=n, pix_fmt=pix_fmt)[0], n) for s, n in parts]
            return src_cut(graphs, pix_fmt, count, post)
        return make

    q, v, hd, fhd = '320x240', '720x480', '1280x720', '1920x1080'
    grain = 'noise=alls=10:allf=t'

    # ffmpeg's sources
    add('tsrc-32-tff-qvga', q, 'yuv420p', 'testsrc2 scrolling 2 px a frame, 3:2 top first',
        [pulldown_run(testsrc(h=0.00625), q, 'yuv420p', 96)])
    add('tsrc-32-bff-qvga', q, 'yuv420p', 'testsrc2 scrolling 2 px a frame, 3:2 bottom first',
        [pulldown_run(testsrc(h=0.00625), q, 'yuv420p', 96, order='bff')])
    add('tsrc-32-tilt-qvga', q, 'yuv420p', 'testsrc2 scrolling 4 px and 2 rows a frame, 3:2',
        [pulldown_run(testsrc(h=0.0125, v=0.00834), q, 'yuv420p', 96)])
    add('tsrc-32-phase1-qvga', q, 'yuv420p', 'testsrc2 as it comes, 3:2 trimmed by one frame',
        [pulldown_run(testsrc(), q, 'yuv420p', 100, trim=1)])
    add('mandel-60i-tff-qvga', q, 'yuv420p', 'mandelbrot zooming, 60i top first',
        [interlaced_run(mandel(), q, 'yuv420p', 90)])
    add('mandel-prog-30p-vga', v, 'yuv420p', 'mandelbrot zooming, progressive 30p',
        [progressive_run(mandel(), v, 'yuv420p', 60)])
    add('tsrc-60i-bff-hd', hd, 'yuv420p', 'testsrc2 scrolling, 60i bottom first (interlace filter)',
        [interlaced_run(testsrc(h=0.003), hd, 'yuv420p', 50, order='bff', cadence='60i-interlace')])
    add('tsrc-2332-qvga', q, 'yuv420p', 'testsrc2 scrolling 2 px a frame, 2:3:3:2',
        [pulldown_run(testsrc(h=0.00625), q, 'yuv420p', 96, cadence='2:3:3:2')])
    add('tsrc-cut-32-qvga', q, 'yuv420p', 'testsrc2 then mandelbrot, a cut in 3:2',
        [pulldown_run(cut((testsrc(h=0.00625), 41), (mandel(), 60)), q, 'yuv420p', 96)])

    # Photographs: pans of every speed
    add('aqua-pan025-32-vga', v, 'yuv420p', 'photo panning 0.25 px a frame, 3:2',
        [pulldown_run(pan('Aqua.jpg', dx=0.25, factor=4), v, 'yuv420p', 72)])
    add('garden-pan05-32-bff-qvga', q, 'yuv420p', 'photo panning 0.5 px a frame, 3:2 bottom first',
        [pulldown_run(pan('Garden.jpg', dx=0.5, factor=2), q, 'yuv420p', 96, order='bff')])
    add('garden-pan05-32-tff-qvga', q, 'yuv420p', 'photo panning 0.5 px a frame, 3:2 top first',
        [pulldown_run(pan('Garden.jpg', dx=0.5, factor=2), q, 'yuv420p', 96)])
    add('flower-pan2-32-vga', v, 'yuv420p', 'saturated photo panning 2 px a frame, 3:2 phase 2',
        [pulldown_run(pan('YellowFlower.jpg', dx=2), v, 'yuv420p', 72)])
    add('flower-pan2-32-vga-422', v, 'yuv422p', 'the same pan in 4:2:2',
        [pulldown_run(pan('YellowFlower.jpg', dx=2), v, 'yuv422p', 72)])
    add('flower-pan2-32-vga-444', v, 'yuv444p', 'the same pan in 4:4:4',
        [pulldown_run(pan('YellowFlower.jpg', dx=2), v, 'yuv444p', 72)])
    add('flower-pan2-32-vga-gray', v, 'gray', 'the same pan, luma only',
        [pulldown_run(pan('YellowFlower.jpg', dx=2), v, 'gray', 72)])
    add('ladybird-pan4-32-phase4-hd', hd, 'yuv420p', 'photo panning 4 px a frame, 3:2 trimmed to phase 4',
        [pulldown_run(pan('LadyBird.jpg', dx=4), hd, 'yuv420p', 56, trim=3)])
    add('garden-pan1-32-bff-phase3-vga', v, 'yuv420p', 'photo panning 1 px a frame, 3:2 bottom first, '
        'trimmed to phase 3', [pulldown_run(pan('Garden.jpg', dx=1), v, 'yuv420p', 76, order='bff', trim=4)])
    add('wings-pan2-drift-32-vga', v, 'yuv420p', 'photo panning 2 px with a drift of up to a row a frame, 3:2',
        [pulldown_run(pan('TwoWings.jpg', dx=2, wobble=6.0), v, 'yuv420p', 72)])
    add('wings-pan2-drift-prog-vga', v, 'yuv420p', 'the same drift, progressive 30p',
        [progressive_run(pan('TwoWings.jpg', dx=2, wobble=6.0), v, 'yuv420p', 60)])
    add('wings-pan2-drift-60i-vga', v, 'yuv420p', 'the same drift, 60i top first',
        [interlaced_run(pan('TwoWings.jpg', dx=1, wobble=3.0), v, 'yuv420p', 60)])
    add('wings-pan2-drift-32-fhd', fhd, 'yuv420p', 'photo panning 2 px with a drift, 3:2 at 1080',
        [pulldown_run(pan('TwoWings.jpg', dx=2, wobble=6.0), fhd, 'yuv420p', 36)])
    add('storm-tilt-32-hd', hd, 'yuv420p', 'photo tilting 0.75 rows a frame, 3:2',
        [pulldown_run(pan('Storm.jpg', dx=0, dy=0.75, factor=4), hd, 'yuv420p', 48)])
    add('aqua-pan05-32-fhd', fhd, 'yuv420p', 'photo panning 0.5 px a frame, 3:2 at 1080',
        [pulldown_run(pan('Aqua.jpg', dx=0.5, factor=2), fhd, 'yuv420p', 36)])
    add('rain-pan4-prog-fhd', fhd, 'yuv420p', 'photo panning 4 px a frame, progressive 24p',
        [progressive_run(pan('RainDrops.jpg', dx=4), fhd, 'yuv420p', 40, rate=FILM)])
    add('rain-pan4-60i-bff-fhd', fhd, 'yuv420p', 'photo panning 2 px a field, 60i bottom first',
        [interlaced_run(pan('RainDrops.jpg', dx=2), fhd, 'yuv420p', 36, order='bff')])

    # Zooms
    add('flower-zoom-2332-vga', v, 'yuv420p', 'saturated photo zooming, 2:3:3:2',
        [pulldown_run(zoom('FreshFlower.jpg'), v, 'yuv420p', 72, cadence='2:3:3:2')])
    add('meadow-zoom-60i-fhd', fhd, 'yuv420p', 'photo zooming, 60i top first',
        [interlaced_run(zoom('GreenMeadow.jpg', speed=0.002), fhd, 'yuv420p', 36)])
    add('meadow-zoom-32-hd-10bit', hd, 'yuv420p10le', 'photo zooming, 3:2, 10-bit 4:2:0',
        [pulldown_run(zoom('GreenMeadow.jpg', speed=0.003), hd, 'yuv420p10le', 48)])
    add('wood-zoom-prog-qvga', q, 'yuv420p', 'photo zooming, progressive 30p',
        [progressive_run(zoom('Wood.jpg', speed=0.006), q, 'yuv420p', 90)])

    # Small things moving over a still
    add('dune-box-32-vga', v, 'yuv420p', 'a still photo with a 60x45 box moving, 3:2',
        [pulldown_run(box('Dune.jpg', 'LadyBird.jpg'), v, 'yuv420p', 72)])
    add('dune-box-60i-vga', v, 'yuv420p', 'a still photo with a 60x45 box moving, 60i top first',
        [interlaced_run(box('Dune.jpg', 'LadyBird.jpg'), v, 'yuv420p', 60)])
    add('blinds-ticker-32-hd', hd, 'yuv420p', 'a ticker over a still photo, 3:2',
        [pulldown_run(ticker('Blinds.jpg', speed=4), hd, 'yuv420p', 48)])
    add('blinds-ticker-60i-bff-qvga', q, 'yuv420p', 'a ticker over a still photo, 60i bottom first',
        [interlaced_run(ticker('Blinds.jpg', speed=2), q, 'yuv420p', 90, order='bff')])

    # Grain, fades, cuts, edits
    add('garden-grain-32-vga', v, 'yuv420p', 'a grainy photo panning 1 px a frame, 3:2',
        [pulldown_run(pan('Garden.jpg', dx=1), v, 'yuv420p', 72, post=grain)])
    add('storm-dark-32-qvga', q, 'yuv420p', 'a dark low-contrast photo panning 1 px a frame, 3:2',
        [pulldown_run(pan('Storm.jpg', dx=1), q, 'yuv420p', 96, post='eq=brightness=-0.25:contrast=0.4')])
    add('aqua-fade-cut-prog-vga', v, 'yuv420p', 'progressive 24p: a fade-in, a pan, a cut to another photo',
        [progressive_run(cut((pan('Aqua.jpg', dx=1), 30), (pan('Wood.jpg', dx=1), 30)), v, 'yuv420p', 60, rate=FILM,
                         post='fade=t=in:s=0:n=12')])
    add('ladybird-fade-32-qvga', q, 'yuv420p', 'a photo panning 1 px and fading out, 3:2',
        [pulldown_run(pan('LadyBird.jpg', dx=1), q, 'yuv420p', 96, post='fade=t=out:s=60:n=30')])
    add('flower-edit-32-vga', v, 'yuv420p', 'a 3:2 pan with frames cut out twice, breaking the cadence',
        [pulldown_run(pan('YellowFlower.jpg', dx=1.5), v, 'yuv420p', 96)], drop=[(37, 38), (71, 71)])
    add('tsrc-splice-32-qvga', q, 'yuv420p', 'two 3:2 runs of other phases spliced with a cut',
        [pulldown_run(testsrc(h=0.00625), q, 'yuv420p', 48),
         pulldown_run(mandel(), q, 'yuv420p', 52, trim=2)])
    add('grain-cut-60i-hd', hd, 'yuv420p', 'grainy 60i top first with a cut',
        [interlaced_run(cut((pan('Wood.jpg', dx=1.5), 40), (pan('Garden.jpg', dx=1.5), 60)), hd, 'yuv420p', 50,
                        post=grain)])

    # 2:2
    add('aqua-22-vga', v, 'yuv420p', 'photo panning 2 px a frame, 2:2 in phase (progressive frames)',
        [progressive_run(pan('Aqua.jpg', dx=2), v, 'yuv420p', 60, cadence='2:2')])
    add('aqua-22-shifted-vga', v, 'yuv420p', 'the same, 2:2 shifted by one field',
        [progressive_run(pan('Aqua.jpg', dx=2), v, 'yuv420p', 60, cadence='2:2 shifted')])
    add('tsrc-22-shifted-bff-qvga', q, 'yuv420p', 'testsrc2 scrolling, 2:2 shifted, bottom first',
        [progressive_run(testsrc(h=0.00625), q, 'yuv420p', 60, cadence='2:2 shifted', order='bff')])

    # Mixed
    add('mixed-prog-32-60i-vga', v, 'yuv420p', 'progressive 30p, then 3:2, then 60i',
        [progressive_run(pan('Garden.jpg', dx=2), v, 'yuv420p', 40),
         pulldown_run(pan('LadyBird.jpg', dx=2), v, 'yuv420p', 40),
         interlaced_run(pan('TwoWings.jpg', dx=1), v, 'yuv420p', 40)])
    add('mixed-32-60i-qvga', q, 'yuv420p', '3:2 followed by 60i on saturated photos',
        [pulldown_run(pan('YellowFlower.jpg', dx=1), q, 'yuv420p', 64),
         interlaced_run(pan('FreshFlower.jpg', dx=1), q, 'yuv420p', 50)])
    add('mixed-prog-combed-burst-hd', hd, 'yuv422p', 'progressive 30p with a burst of 12 60i frames, 4:2:2',
        [progressive_run(pan('Wood.jpg', dx=2), hd, 'yuv422p', 30),
         interlaced_run(pan('Wood.jpg', dx=1), hd, 'yuv422p', 12),
         progressive_run(pan('Garden.jpg', dx=2), hd, 'yuv422p', 30)])

    # Strong vertical colour detail, progressive and telecined
    add('colour-rows-prog-vga', v, 'yuv420p', 'colour changing every few rows, moving, progressive 30p',
        [progressive_run(colour_rows(), v, 'yuv420p', 60)])
    add('colour-rows-32-vga', v, 'yuv420p', 'colour changing every few rows, moving, 3:2',
        [pulldown_run(colour_rows(), v, 'yuv420p', 72)])
    add('flower-turned-tilt-prog-hd', hd, 'yuv420p', 'a saturated photo turned on its side, tilting a row a frame, '
        'progressive 30p', [progressive_run(pan('YellowFlower.jpg', dx=0, dy=1, turn=True), hd, 'yuv420p', 50)])
    add('ladybird-turned-prog-qvga', q, 'yuv420p', 'a red and black photo turned on its side, panning 2 px '
        'and drifting, progressive 30p',
        [progressive_run(pan('LadyBird.jpg', dx=2, wobble=6.0, turn=True), q, 'yuv420p', 90)])

    # Still passages between motion, compressed as a user's files are (a
    # still's crafted pairs score by its coding where its own pairs are near 0),
    # given to report as files
    add('wood-still-32-mpeg2-vga', v, 'yuv420p', '3:2: a photo panning 1.5 px, still for 2 s, panning again, '
        'interlaced MPEG-2 5 Mb/s',
        [pulldown_run(pan('Wood.jpg', dx=1.5, moving=[(0, 40), (88, 140)]), v, 'yuv420p', 140)],
        encode=('mpg', ['-c:v', 'mpeg2video', '-b:v', '5M', '-maxrate', '5M', '-bufsize', '5M', '-g', '15',
                        '-flags', '+ildct+ilme', '-top', '1']))
    add('wings-still-60i-h264-vga', v, 'yuv420p', '60i top first: a photo panning 1 px a field, still for 2 s, '
        'panning again, interlaced H.264 3 Mb/s',
        [interlaced_run(pan('TwoWings.jpg', dx=1, moving=[(0, 80), (200, 300)]), v, 'yuv420p', 150)],
        encode=('mkv', ['-c:v', 'libx264', '-preset', 'veryfast', '-b:v', '3M', '-maxrate', '3M', '-bufsize', '3M',
                        '-flags', '+ildct+ilme', '-x264-params', 'tff=1']))
    add('garden-still-prog-h264-vga', v, 'yuv420p', '30p: a photo still for 1 s, panning 2 px, still for 2 s, '
        'H.264 2 Mb/s',
        [progressive_run(pan('Garden.jpg', dx=2, moving=[(30, 90)]), v, 'yuv420p', 150)],
        encode=('mp4', ['-c:v', 'libx264', '-preset', 'veryfast', '-b:v', '2M', '-maxrate', '2M', '-bufsize', '2M']))

    # Interlaced H.264, read through a pipe
    add('flower-60i-h264-vga', v, 'yuv420p', 'a photo panning, 60i top first, interlaced H.264',
        [interlaced_run(pan('YellowFlower.jpg', dx=1), v, 'yuv420p', 60)], h264=True)
    add('flower-32-h264-vga', v, 'yuv420p', 'the 2 px pan in 3:2, interlaced H.264',
        [pulldown_run(pan('YellowFlower.jpg', dx=2), v, 'yuv420p', 72)], h264=True)
    return c


def make_clips(program, description, out, most_jobs, all_clips, list_line, pictures):
    """What make_corpus.py and make_shelf.py do with their clips: the command
    line (--out, --jobs, --list, NAME...), the checks before any work (ffmpeg,
    the picture folders, each with the packages that bring it), then the clips
    named (all when none is) built in parallel, a line for each. The exit code."""
    ap = argparse.ArgumentParser(prog=program, description=description)
    ap.add_argument('--out', default=out)
    ap.add_argument('--jobs', type=int, default=max(1, min(most_jobs, (os.cpu_count() or 2) // 2)))
    ap.add_argument('--list', action='store_true', help='list the clips and what they show')
    ap.add_argument('names', nargs='*')
    a = ap.parse_args()
    if a.list:
        for c in all_clips:
            print(list_line(c))
        return 0
    chosen = [c for c in all_clips if not a.names or c['name'] in a.names]
    unknown = set(a.names) - {c['name'] for c in all_clips}
    if unknown:
        print(f'{program}: no clip named {", ".join(sorted(unknown))}', file=sys.stderr)
        return 2
    if not shutil.which('ffmpeg'):
        print(f'{program}: ffmpeg is missing; ./velthane installs it', file=sys.stderr)
        return 2
    for folder, packages in pictures:
        if not os.path.isdir(folder):
            print(f'{program}: the pictures ({folder}) are missing; ./velthane installs {packages}',
                  file=sys.stderr)
            return 2
    os.makedirs(a.out, exist_ok=True)
    failed = 0
    with concurrent.futures.ProcessPoolExecutor(a.jobs) as pool:
        jobs = {pool.submit(build, c, a.out): c['name'] for c in chosen}
        for job in concurrent.futures.as_completed(jobs):
            try:
                name, frames, kind = job.result()
                print(f'{name}: {frames} frames, {kind}', flush=True)
            except Exception as e:  # one line per failed clip, then the others go on
                failed += 1
                print(f'{program}: {jobs[job]}: {e}', file=sys.stderr, flush=True)
    if failed:
        print(f'{program}: {failed} of {len(chosen)} clips failed', file=sys.stderr)
        return 1
    return 0


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    return make_clips('make_corpus.py', __doc__.split('\n')[0], os.path.join(here, '..', '..', 'build', 'corpus'),
                      6, clips(), lambda c: f'{c["name"]:32} {c["size"]:>9} {c["pix_fmt"]:12} {c["what"]}',
                      [(PHOTOS, 'mate-backgrounds')])


if __name__ == '__main__':
    sys.exit(main())
