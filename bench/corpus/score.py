#!/usr/bin/env python3
"""Scores report, idet and fieldmatch on the corpus from what bench/accuracy.sh
left in its output folder, and prints the table.

    score.py --corpus DIR --out DIR [NAME ...]

Each tool is scored, frame by frame, on what it is meant to find:
  combed    report's combed frames (the JSON's "combed": the frames whose own
            fields show two moments, as its verdict decides; a clip without a
            verdict names none) against the frames whose own fields show two
            moments (truth `combed`), as idet and fieldmatch are; a report
            from before that list scores the frames over its suggested sliders.
  report    the frames a scan at its suggested sliders stops at (value over the
            threshold at the suggested gain, from the gain-12 values it
            printed: value at gain g = gain-12 value >> (12 - g)) against the
            frames that pair unevenly with their predecessor (truth `uneven`;
            frame 0 and pairs across a cut are left out). A clip with no
            suggestion is a decline and is not scanned.
  idet      frames it calls tff or bff (lavfi.idet.single.current_frame,
            and .multiple. for its multi-frame decision) against the frames
            whose own fields show two moments (truth `combed`).
  fieldmatch  frames whose comb count for the match of the frame's own fields
            (c in its combdbg=pcn log) is over combpel (80, its default)
            against `combed`.
Pooled figures add up the true and false stops of every clip of a set.
"oracle" is the best F1 any single cut of report's gain-12 values reaches,
and "ratio" the lowest uneven pair's value over the highest even one's (above
1: some threshold parts them): what the measurement allows, whatever the
verdict makes of it.

A verdict is wrong when it is neither "undecided" nor the truth's kind, or
when the section that covers most of a truth section's frames has another
kind, or, for a 3:2 section, another phase.
"""

import argparse
import json
import os
import re
import statistics
import sys

FIELDMATCH_COMBPEL = 80


class Count:
    def __init__(self):
        self.tp = self.fp = self.fn = 0

    def add(self, predicted, truth):
        for p, t in zip(predicted, truth):
            if t is None:
                continue
            self.tp += p and t
            self.fp += p and not t
            self.fn += t and not p
        return self

    def __iadd__(self, other):
        self.tp += other.tp
        self.fp += other.fp
        self.fn += other.fn
        return self

    def precision(self):
        return self.tp / (self.tp + self.fp) if self.tp + self.fp else 1.0

    def recall(self):
        return self.tp / (self.tp + self.fn) if self.tp + self.fn else 1.0

    def f1(self):
        d = 2 * self.tp + self.fp + self.fn
        return 2 * self.tp / d if d else 1.0


def read_json(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def read_idet(path, frames):
    single, multi = [False] * frames, [False] * frames
    try:
        with open(path) as f:
            n = -1
            for line in f:
                if line.startswith('frame:'):
                    n = int(line.split()[0][6:])
                elif 0 <= n < frames and '=' in line:
                    key, value = line.strip().split('=', 1)
                    if key == 'lavfi.idet.single.current_frame':
                        single[n] = value in ('tff', 'bff')
                    elif key == 'lavfi.idet.multiple.current_frame':
                        multi[n] = value in ('tff', 'bff')
    except OSError:
        return None, None
    return single, multi


def read_fieldmatch(path, frames):
    try:
        with open(path) as f:
            combs = [int(m.group(1)) for m in re.finditer(r'COMBS:\s*-?\d+\s+(-?\d+)', f.read())]
    except OSError:
        return None
    if len(combs) != frames:
        return None
    return [c > FIELDMATCH_COMBPEL for c in combs]


def oracle(values, truth):
    """Best F1 of one cut of the values, and the uneven-over-even ratio."""
    scored = [(v, t) for v, t in zip(values, truth) if t is not None and v is not None]
    positives = sum(t for _, t in scored)
    if not scored:
        return None, None
    even = [v for v, t in scored if not t]
    uneven = [v for v, t in scored if t]
    ratio = None
    if even and uneven:
        ratio = float('inf') if max(even) == 0 else min(uneven) / max(even)
    best = 1.0 if positives == 0 else 0.0
    scored.sort(key=lambda vt: -vt[0])
    tp = fp = 0
    i = 0
    while i < len(scored):
        v = scored[i][0]
        while i < len(scored) and scored[i][0] == v:
            tp += scored[i][1]
            fp += not scored[i][1]
            i += 1
        fn = positives - tp
        best = max(best, 2 * tp / (2 * tp + fp + fn))
    return best, ratio


def section_text(sections, truth=False):
    out = []
    for s in sections:
        if truth:
            extra = s['cadence'] + (f' {s["field_order"]}' if s['field_order'] else '')
            extra += f' phase {s["phase"]}' if s['phase'] is not None else ''
        else:
            extra = s['kind'] + (f' phase {s["phase"]}' if s.get('phase') is not None else '')
        out.append(f'{s["first"]}-{s["last"]} {extra}')
    return ', '.join(out)


def verdict_wrong(truth, verdict):
    kind = verdict['kind']
    if kind == 'undecided':
        return False
    if kind != truth['kind']:
        return True
    for t in truth['sections']:
        best, best_overlap = None, 0
        for s in verdict.get('sections', []):
            overlap = min(t['last'], s['last']) - max(t['first'], s['first']) + 1
            if overlap > best_overlap:
                best, best_overlap = s, overlap
        if best is None or best['kind'] != t['kind']:
            return True
        if t['cadence'] == '3:2' and best.get('phase') != t['phase']:
            return True
    return False


def fmt(x, digits=2):
    if x is None:
        return '-'
    if x == float('inf'):
        return 'inf'
    return f'{x:.{digits}f}'


def read_time(path):
    try:
        with open(path) as f:
            return float(f.read())
    except (OSError, ValueError):
        return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--corpus', required=True)
    ap.add_argument('--out', required=True)
    ap.add_argument('names', nargs='*')
    a = ap.parse_args()
    names = a.names or sorted(f[:-len('.truth.json')] for f in os.listdir(a.corpus) if f.endswith('.truth.json'))

    tools = ('combed', 'report', 'idet1', 'idetM', 'fieldmatch')
    pooled = {s: {t: Count() for t in tools} for s in ('photo', 'ffmpeg', 'all')}
    wrong, declined, unsuggested, failures = [], [], [], []
    times = {'report': [], 'idet': [], 'fieldmatch': []}
    rows = []
    head = (f'{"clip":30} {"set":6} {"size":9} {"truth":17} {"verdict":22} {"":8} {"gain/thr":>8} '
            f'{"P":>5} {"R":>5} {"F1":>5} {"oracle":>6} {"ratio":>7} {"comb":>5} {"idet1":>5} {"idetM":>5} {"fm":>5} '
            f'{"t rep":>6} {"t idet":>6} {"t fm":>6}')
    print(head)
    print('-' * len(head))
    for name in names:
        truth = read_json(os.path.join(a.corpus, f'{name}.truth.json'))
        if truth is None:
            print(f'score.py: no truth for {name}', file=sys.stderr)
            return 2
        o = os.path.join(a.out, name)
        frames = truth['frames']
        n = len(frames)
        uneven = [f['uneven'] for f in frames]
        combed = [f['combed'] for f in frames]
        sets = (truth['source'], 'all')
        row = {'clip': name, 'set': truth['source'], 'size': f'{truth["width"]}x{truth["height"]}',
               'truth_kind': truth['kind'], 'pix_fmt': truth['pix_fmt'], 'piped': truth['piped']}
        truth_kind = truth['kind'] + (f' {truth["sections"][0]["phase"]}'
                                      if truth['kind'] == 'pulldown' and len(truth['sections']) == 1 else '')
        if any(s['cadence'] == '2:3:3:2' for s in truth['sections']):
            truth_kind += ' 2332'

        report = read_json(f'{o}.json')
        verdict_text, mark, slider_text, p, cf = 'failed', '', '-', None, None
        oracle_f1 = ratio = None
        if report is None or os.path.exists(f'{o}.report.failed'):
            failures.append(f'{name}: report')
        else:
            v12 = report['values'][:n]
            if len(report['values']) != n:
                failures.append(f'{name}: report read {len(report["values"])} frames of {n}')
            verdict = report['verdict']
            sections = verdict.get('sections') or []
            verdict_text = verdict['kind'] + (f' {sections[0]["phase"]}' if verdict['kind'] == 'pulldown'
                                              and len(sections) == 1 else '')
            if verdict['kind'] == 'undecided':
                declined.append(name)
                mark = 'declined'
            elif verdict_wrong(truth, verdict):
                wrong.append(name)
                mark = 'WRONG'
            oracle_f1, ratio = oracle(v12, uneven)
            s = report['suggested']
            row.update(verdict=verdict, suggested=s, oracle=oracle_f1, ratio=ratio)
            if s['found']:
                g, t = s['gain'], s['threshold']
                slider_text = f'{g}/{t}' + ('*' if s['thin'] else '')
                over = [v is not None and (v >> (12 - g)) > t for v in v12]
                p = Count().add(over, uneven)
                for k in sets:
                    pooled[k]['report'] += p
                row['scan'] = {'tp': p.tp, 'fp': p.fp, 'fn': p.fn}
            else:
                unsuggested.append(name)
            # The combed frames; before report named them, the frames over its suggested sliders.
            if 'combed' in report:
                named = set(report['combed'] or [])
                predicted = [i in named for i in range(n)]
            elif s['found']:
                predicted = [v is not None and (v >> (12 - s['gain'])) > s['threshold'] for v in v12]
            else:
                predicted = [False] * n
            cf = Count().add(predicted, combed)
            for k in sets:
                pooled[k]['combed'] += cf
            row['combed'] = {'tp': cf.tp, 'fp': cf.fp, 'fn': cf.fn}
            row['report_text'] = open(f'{o}.report.txt', errors='replace').read()
        single, multi = read_idet(f'{o}.idet.txt', n)
        idet1 = idetM = fm = None
        if single is None or os.path.exists(f'{o}.idet.failed'):
            failures.append(f'{name}: idet')
        else:
            idet1, idetM = Count().add(single, combed), Count().add(multi, combed)
            for k in sets:
                pooled[k]['idet1'] += idet1
                pooled[k]['idetM'] += idetM
        fmatch = read_fieldmatch(f'{o}.fieldmatch.txt', n)
        if fmatch is None or os.path.exists(f'{o}.fieldmatch.failed'):
            failures.append(f'{name}: fieldmatch')
        else:
            fm = Count().add(fmatch, combed)
            for k in sets:
                pooled[k]['fieldmatch'] += fm
        t = {k: read_time(f'{o}.{k}.time') for k in times}
        for k, v in t.items():
            if v is not None:
                times[k].append(v)
        row.update(idet1=idet1 and idet1.f1(), idetM=idetM and idetM.f1(), fieldmatch=fm and fm.f1(), times=t)
        rows.append(row)
        print(f'{name:30} {truth["source"]:6} {row["size"]:9} {truth_kind:17} {verdict_text:22} {mark:8} '
              f'{slider_text:>8} {fmt(p and p.precision()):>5} {fmt(p and p.recall()):>5} {fmt(p and p.f1()):>5} '
              f'{fmt(oracle_f1):>6} {fmt(ratio):>7} {fmt(cf and cf.f1()):>5} {fmt(idet1 and idet1.f1()):>5} '
              f'{fmt(idetM and idetM.f1()):>5} '
              f'{fmt(fm and fm.f1()):>5} {fmt(t["report"], 1):>6} {fmt(t["idet"], 1):>6} '
              f'{fmt(t["fieldmatch"], 1):>6}')
        print(f'{"":4}truth: {section_text(truth["sections"], truth=True)}')
        if report is not None:
            print(f'{"":4}report: {section_text(report["verdict"].get("sections") or [])}'
                  + (f'; scan {p.tp} right, {p.fp} wrong stops, {p.fn} missed' if p else '')
                  + (f'; combed {cf.tp} right, {cf.fp} wrong, {cf.fn} missed' if cf else ''))

    print()
    print('pooled, frame by frame (combed frames: every clip, against the frames whose own fields show two')
    print('moments, as idet and fieldmatch; the scan: clips with a suggestion, against the frames pairing unevenly)')
    print(f'{"":28} {"photographs":>20} {"ffmpeg sources":>20} {"all":>20}')
    print(f'{"":28} ' + ' '.join(f'{"P":>6}{"R":>7}{"F1":>7}' for _ in range(3)))
    label = {'combed': 'report, combed frames', 'report': 'scan at suggested, uneven', 'idet1': 'idet, single-frame',
             'idetM': 'idet, multi-frame', 'fieldmatch': 'fieldmatch (c over combpel)'}
    for tool in ('combed', 'idet1', 'idetM', 'fieldmatch', 'report'):
        cells = []
        for s in ('photo', 'ffmpeg', 'all'):
            c = pooled[s][tool]
            cells.append(f'{c.precision():6.3f}{c.recall():7.3f}{c.f1():7.3f}')
        print(f'{label[tool]:28} ' + ' '.join(cells))
    print()
    print(f'clips: {len(rows)}; confident wrong verdicts: {len(wrong)}' + (f' ({", ".join(wrong)})' if wrong else ''))
    print(f'declined (undecided): {len(declined)}' + (f' ({", ".join(declined)})' if declined else ''))
    print(f'no suggested sliders: {len(unsuggested)}' + (f' ({", ".join(unsuggested)})' if unsuggested else ''))
    below = []
    for r in rows:
        if not r.get('combed'):
            continue
        c = Count()
        c.tp, c.fp, c.fn = r['combed']['tp'], r['combed']['fp'], r['combed']['fn']
        peers = [x for x in (r['idet1'], r['idetM'], r['fieldmatch']) if x is not None]
        if peers and c.f1() < max(peers):
            below.append(f'{r["clip"]} ({c.f1():.2f} < {max(peers):.2f})')
    print(f'combed frames below the better peer\'s F1: {len(below)}' + (f' ({", ".join(below)})' if below else ''))
    print()
    print('wall time of the whole command, seconds (report through ./velthane, under Wine; piped clips include')
    print('ffmpeg decoding into the pipe):')
    for k in times:
        v = times[k]
        if v:
            print(f'  {k:10} total {sum(v):7.1f}   median a clip {statistics.median(v):5.2f}')
    for f in failures:
        print(f'failed: {f}')
    with open(os.path.join(a.out, 'summary.json'), 'w') as f:
        json.dump({'clips': rows, 'wrong': wrong, 'declined': declined, 'unsuggested': unsuggested,
                   'pooled': {s: {t: {'tp': c.tp, 'fp': c.fp, 'fn': c.fn, 'f1': c.f1()} for t, c in d.items()}
                              for s, d in pooled.items()}},
                  f, indent=1, default=str)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
