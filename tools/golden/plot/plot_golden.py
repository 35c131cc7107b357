#!/usr/bin/env python3
"""Reference scenes of the plot build, computed in double precision from the layout, training, stroke
and mark rules, independently of the library. Each output file holds the plot specification on its
first line and then one triangle a line: three corners in canvas pixels and the colour.

Text rasters come from plot_text.cpp beside this script (FreeType and HarfBuzz called directly),
compiled on each run with the system's C++ compiler.

Every scene is also rasterised here into tests/mac/plot/pipeline/golden/<name>.png, and a few also with
one sample at the pixel centre into <name>.single.png: corners in single-precision clip space, snapped
to 1/256 pixel, the top-left fill rule at the four standard sample positions, source-over blending in
float on stored bytes, and the mean of the samples. <name>.kvon holds the specification and then the
pixels where a sample's value lay within float rounding of half a step.

    python3 tools/golden/plot/plot_golden.py      # rewrites the *.golden files and the pictures
"""

import math
import os
import shutil
import struct
import subprocess
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

AXIS = (0.14, 0.16, 0.18, 1.0)
GRID = (0.86, 0.88, 0.90, 1.0)
BLUE = (47 / 255, 107 / 255, 1.0, 1.0)


TEXT = (0.08, 0.10, 0.12, 1.0)
# The three stops of the default gradient.
STOPS = [(48 / 255, 86 / 255, 211 / 255, 1.0), (34 / 255, 164 / 255, 139 / 255, 1.0),
         (238 / 255, 108 / 255, 77 / 255, 1.0)]


def f32(v):
    return struct.unpack('f', struct.pack('f', v))[0]


class TextRasters:
    """Runs the compiled plot_text helper; one request per (size, line), cached."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix='plot_golden')
        exe = os.path.join(self.dir, 'plot_text')
        flags = subprocess.run(['pkg-config', '--cflags', '--libs', 'freetype2', 'harfbuzz', 'fontconfig'],
                               check=True, capture_output=True, text=True).stdout.split()
        subprocess.run(['c++', '-std=c++20', '-O1', os.path.join(HERE, 'plot_text.cpp'), '-o', exe, *flags],
                       check=True)
        self.proc = subprocess.Popen([exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.cache = {}

    def get(self, text, size):
        key = (text, size)
        if key not in self.cache:
            self.proc.stdin.write('%.9g\t%s\n' % (size, text))
            self.proc.stdin.flush()
            f = self.proc.stdout.readline().split()
            w, h = int(f[5]), int(f[6])
            self.cache[key] = {'width': float(f[1]), 'rw': w, 'rh': h, 'offsetX': float(f[7]),
                               'coverage': [int(b) for b in f[8:8 + w * h]]}
        return self.cache[key]

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()
        shutil.rmtree(self.dir)


RASTERS = None


def line_height(size):
    return math.ceil(f32(f32(max(f32(10 * f32(size)), 6.0)) * f32(1.28)))


def text_width(text, size):
    return max([math.ceil(RASTERS.get(line, size)['width']) if line else 0 for line in text.split('\n')])


def draw_text(out, text, x, y, size, color):
    """Lines top to bottom from (x, y); every pixel of coverage >= 9 a square of two triangles."""
    top = y
    for line in text.split('\n'):
        r = RASTERS.get(line, size)
        for i in range(r['rh']):
            for j in range(r['rw']):
                b = r['coverage'][i * r['rw'] + j]
                if b >= 9:
                    rect(out, x + r['offsetX'] + j, top + i, x + r['offsetX'] + j + 1, top + i + 1,
                         (*color[:3], color[3] * b / 255))
        top += line_height(size)


def draw_text_at(out, text, xc, yc, size, angle, color):
    """A label centred on (xc, yc): upright on its width and line height, else its raster turned."""
    if not text:
        return
    a = math.fmod(abs(angle), 360)
    r = RASTERS.get(text, size)
    if a < 0.01 or abs(a - 360) < 0.01 or r['rw'] == 0:
        draw_text(out, text, xc - text_width(text, size) / 2, yc - line_height(size) / 2, size, color)
        return
    t = angle * math.pi / 180
    c, s = math.cos(t), math.sin(t)
    rw, rh = r['rw'], r['rh']

    def at(u, v):
        return (xc + u * c - v * s, yc + u * s + v * c)

    for i in range(rh):
        for j in range(rw):
            b = r['coverage'][i * rw + j]
            if b >= 9:
                ul, ur, vt, vb = j - rw / 2, j + 1 - rw / 2, i - rh / 2, i + 1 - rh / 2
                col = (*color[:3], color[3] * b / 255)
                out.append((at(ul, vt), at(ur, vt), at(ur, vb), col))
                out.append((at(ul, vt), at(ur, vb), at(ul, vb), col))


def stroke(out, p, q, hw, color):
    """Two-point stroke: square caps reaching hw past each end, corners at +-hw along the normal."""
    dx, dy = q[0] - p[0], q[1] - p[1]
    length = math.hypot(dx, dy)
    d = (1.0, 0.0) if length <= 0.0001 else (dx / length, dy / length)
    m = (-d[1], d[0])
    a = (p[0] - d[0] * hw, p[1] - d[1] * hw)
    b = (q[0] + d[0] * hw, q[1] + d[1] * hw)
    la, ra = (a[0] + m[0] * hw, a[1] + m[1] * hw), (a[0] - m[0] * hw, a[1] - m[1] * hw)
    lb, rb = (b[0] + m[0] * hw, b[1] + m[1] * hw), (b[0] - m[0] * hw, b[1] - m[1] * hw)
    out.append((la, lb, rb, color))
    out.append((la, rb, ra, color))


def polyline(out, pts, color):
    """Points (x, y, hw): square caps, mitred joins limited to 4 half widths."""
    eps = 0.0001

    def direction(a, b):
        dx, dy = b[0] - a[0], b[1] - a[1]
        n = math.hypot(dx, dy)
        return (1.0, 0.0) if n <= eps else (dx / n, dy / n)

    corners = []
    for i, p in enumerate(pts):
        hw = p[2]
        if i == 0 or i == len(pts) - 1:
            d = direction(pts[0], pts[1]) if i == 0 else direction(pts[-2], pts[-1])
            sign = -1 if i == 0 else 1
            anchor = (p[0] + sign * d[0] * hw, p[1] + sign * d[1] * hw)
            m, o = (-d[1], d[0]), hw
        else:
            din, dout = direction(pts[i - 1], p), direction(p, pts[i + 1])
            nin, nout = (-din[1], din[0]), (-dout[1], dout[0])
            sx, sy = nin[0] + nout[0], nin[1] + nout[1]
            n = math.hypot(sx, sy)
            m = nout if n <= eps else (sx / n, sy / n)
            o = min(hw / max(m[0] * nout[0] + m[1] * nout[1], 0.25), 4 * hw)
            anchor = (p[0], p[1])
        corners.append(((anchor[0] + m[0] * o, anchor[1] + m[1] * o), (anchor[0] - m[0] * o, anchor[1] - m[1] * o)))
    for (la, ra), (lb, rb) in zip(corners, corners[1:]):
        out.append((la, lb, rb, color))
        out.append((la, rb, ra, color))


def styled_segment(out, line_type, p, q, width, color):
    """Solid: one stroke; dashed: 9 on, 5 off; dotted: max(w, 2) on every max(w, 2) + max(1.8 w, 4)."""
    h = max(width, 1) / 2
    if line_type == 0:
        stroke(out, p, q, h, color)
        return
    length = math.hypot(q[0] - p[0], q[1] - p[1])
    if length <= 0.001:
        return
    dash, period = (max(width, 2), max(width, 2) + max(1.8 * width, 4)) if line_type == 2 else (9, 14)
    d = ((q[0] - p[0]) / length, (q[1] - p[1]) / length)
    k = 0
    while k * period < length:
        s, e = k * period, min(length, k * period + dash)
        stroke(out, (p[0] + s * d[0], p[1] + s * d[1]), (p[0] + e * d[0], p[1] + e * d[1]), h, color)
        k += 1


def rect(out, x0, y0, x1, y1, color):
    left, right, top, bottom = min(x0, x1), max(x0, x1), min(y0, y1), max(y0, y1)
    out.append(((left, top), (right, top), (right, bottom), color))
    out.append(((left, top), (right, bottom), (left, bottom), color))


def circle(out, xc, yc, r, color):
    r = max(r, 0.75)
    for i in range(1, 19):
        a, b = 2 * math.pi * (i - 1) / 18, 2 * math.pi * i / 18
        out.append(((xc, yc), (xc + r * math.cos(a), yc + r * math.sin(a)),
                    (xc + r * math.cos(b), yc + r * math.sin(b)), color))


def expand(lo, hi, e=0.04):
    if not (math.isfinite(lo) and math.isfinite(hi)):
        return 0.0, 1.0
    if lo != hi:
        d = e * (hi - lo)
    else:
        d = 1.0 if lo == 0 else abs(lo) * 0.05
    return lo - d, hi + d


def nice(n, lo, hi):
    if lo > hi:
        return nice(n, hi, lo)[::-1]
    raw = (hi - lo) / (n - 1)
    m = 10 ** math.floor(math.log10(raw))
    f = raw / m
    step = m * (1 if f <= 1 else 2 if f <= 2 else 5 if f <= 5 else 10)
    v, limit, values = step * math.ceil(lo / step), step * math.floor(hi / step) + step / 2, []
    while v <= limit and len(values) < min(2 * n, 64):
        values.append(v)
        v += step
    return values


class Page:
    """Canvas W x H, margins (top, right, bottom, left); no title, legend or tick labels."""

    def __init__(self, w, h, margin, xdom, ydom, bands=(0, 0, 0, 0)):
        top, right, bottom, left = margin
        btop, bright, bbottom, bleft = bands
        self.w, self.h = w, h
        self.left, self.top = bleft + left, btop + top
        self.width = max(w - left - right - bleft - bright, 1)
        self.height = max(h - top - bottom - btop - bbottom, 1)
        self.x, self.y = xdom, ydom

    def px(self, v):
        return self.left + self.width * (v - self.x[0]) / (self.x[1] - self.x[0])

    ylog = False

    def py(self, v):
        lo, hi = self.y
        if self.ylog:
            # The domain is valid and positive here; values below its lower end are raised to it.
            v = max(v, min(lo, hi))
            t = (math.log10(v) - math.log10(lo)) / (math.log10(hi) - math.log10(lo))
        else:
            t = (v - lo) / (hi - lo)
        return self.top + self.height * (1 - t)

    def decorate(self, out, grid, ygrid=None):
        """Grid lines at the 6-tick values of both axes when grid is True, or at the given lists."""
        xs = nice(6, *self.x) if grid is True else grid or []
        ys = nice(6, *self.y) if grid is True else ygrid or []
        for v in xs:
            stroke(out, (self.px(v), self.top), (self.px(v), self.top + self.height), 0.5, GRID)
        for v in ys:
            stroke(out, (self.left, self.py(v)), (self.left + self.width, self.py(v)), 0.5, GRID)
        stroke(out, (self.left, self.top), (self.left, self.top + self.height), 0.75, AXIS)
        bottom = self.top + self.height
        stroke(out, (self.left, bottom), (self.left + self.width, bottom), 0.75, AXIS)


FILL = (47 / 255, 107 / 255, 1.0, 180 / 255)
NO_TEXT = 'guides: {position: "none"}, axes: {x: {ticks: false}, y: {ticks: false}}'


def empty_map():
    spec = '{width: 96, height: 64, margin: 40, layers: {geom: "point"}, ' + NO_TEXT + '}'
    # Margins of 40 on a 96 x 64 canvas: the left margin is held to 96 - 40 - 24 = 32, the panel is
    # 24 x 1 (its height raised to 1).
    page = Page(96, 64, (40, 40, 40, 32), expand(math.inf, -math.inf), expand(math.inf, -math.inf))
    out = []
    page.decorate(out, True)
    return spec, out


def scatter():
    xs, ys = [1, 2, 3, 4, 5], [3, 1, 4, 1, 5]
    spec = ('{width: 120, height: 90, margin: 12, data: {x: [1, 2, 3, 4, 5], y: [3, 1, 4, 1, 5]}, '
            'aes: {x: x, y: y}, layers: {geom: "point", size: 6}, '
            'scales: {x: {breaks: []}, y: {breaks: []}}, ' + NO_TEXT + '}')
    page = Page(120, 90, (12, 12, 12, 12), expand(1, 5), expand(1, 5))
    out = []
    page.decorate(out, False)
    for x, y in zip(xs, ys):
        circle(out, page.px(x), page.py(y), 3.0, BLUE)
    return spec, out


def stacked_bars():
    xs, ys = [1, 1, 2, 2], [2, 3, 1, 4]
    spec = ('{width: 64, height: 48, margin: 8, data: {x: [1, 1, 2, 2], y: [2, 3, 1, 4]}, aes: {x: x, y: y}, '
            'layers: {geom: "bar", position: "stack"}, scales: {x: {breaks: []}, y: {breaks: []}}, '
            + NO_TEXT + '}')
    bases, sums = [], {}
    for x, y in zip(xs, ys):
        bases.append(sums.get(x, 0.0))
        sums[x] = sums.get(x, 0.0) + y
    page = Page(64, 48, (8, 8, 8, 10), expand(1, 2), expand(0, max(sums.values())))
    out = []
    page.decorate(out, False)
    w = page.width / len(xs) * 0.72
    for x, y, b in zip(xs, ys, bases):
        rect(out, page.px(x) - w / 2, page.py(b), page.px(x) + w / 2, page.py(b + y), BLUE)
    return spec, out


def legend_width(legends):
    w = 0
    for lg in legends:
        w = max(w, text_width(lg['title'], 1.0))
        for _, label in lg['entries']:
            w = max(w, (32 if lg.get('line') else 18) + text_width(label, 1.0))
    return min(max(w + 12, 96), 180)


def legend_height(legends):
    return max(18, sum(16 * len(lg['entries']) + 14 + 6 for lg in legends))


def legend_bands(legends, position):
    """(top, right, bottom, left) bands of the legend block."""
    if not legends:
        return 0, 0, 0, 0
    lw, lh = legend_width(legends), legend_height(legends)
    return {'right': (0, lw + 18, 0, 0), 'left': (0, 0, 0, lw + 18), 'top': (lh + 12, 0, 0, 0),
            'bottom': (0, 0, lh + 12, 0)}[position]


def draw_legends(out, page, legends, position):
    """Square keys (colour legends): title, then per entry a 10 x 10 key and its label."""
    w, h = legend_width(legends), legend_height(legends)
    L, T, Wa, Ha = page.left, page.top, page.width, page.height
    x, y = {'right': (min(L + Wa + 14, page.w - w - 2), T + 8), 'left': (max(L - w - 14, 2), T + 8),
            'top': (L, max(T - h - 6, 2)), 'bottom': (L, min(T + Ha + 28, page.h - h - 2))}[position]
    for lg in legends:
        draw_text(out, lg['title'], x, y, 1.0, TEXT)
        row = y + 14
        for color, label in lg['entries']:
            rect(out, x, row + 2, x + 10, row + 12, color)
            draw_text(out, label, x + 16, row + 1, 1.0, TEXT)
            row += 16
        y = row + 6


def levels_of(texts):
    levels = []
    for t in texts:
        if t not in levels:
            levels.append(t)
    return levels, [levels.index(t) for t in texts]


def scatter_legend(position=None):
    """Points coloured by a text column; the legend where the guides put it (right by default)."""
    xs, ys, gs = [1, 2, 3, 4, 5], [3, 1, 4, 1, 5], ['a', 'b', 'a', 'c', 'b']
    guides = 'guides: {position: "%s"}, ' % position if position else ''
    spec = ('{width: 160, height: 120, margin: 8, data: {x: [1, 2, 3, 4, 5], y: [3, 1, 4, 1, 5], '
            'g: ["a", "b", "a", "c", "b"]}, aes: {x: x, y: y, color: g}, layers: {geom: "point", size: 6}, '
            'scales: {x: {breaks: []}, y: {breaks: []}}, ' + guides +
            'axes: {x: {ticks: false}, y: {ticks: false}}}')
    position = position or 'right'
    levels, codes = levels_of(gs)
    # Three levels take the three stops of the gradient at 0, 0.5 and 1.
    legends = [] if position == 'none' else \
        [{'title': 'g', 'entries': [(STOPS[k], levels[k]) for k in range(len(levels))]}]
    page = Page(160, 120, (8, 8, 8, 10), expand(1, 5), expand(1, 5), legend_bands(legends, position))
    out = []
    page.decorate(out, False)
    for x, y, c in zip(xs, ys, codes):
        circle(out, page.px(x), page.py(y), 3.0, STOPS[c])
    if legends:
        draw_legends(out, page, legends, position)
    return spec, out


XS, YS = [1, 2, 3, 4, 5], [3, 1, 4, 1, 5]
DATA = 'data: {x: [1, 2, 3, 4, 5], y: [3, 1, 4, 1, 5]}, aes: {x: x, y: y}, '
NO_BREAKS = 'scales: {x: {breaks: []}, y: {breaks: []}}, '


def dashed_line():
    spec = '{width: 120, height: 90, margin: 12, ' + DATA + 'layers: {geom: "line", linetype: "dashed"}, ' + \
        NO_BREAKS + NO_TEXT + '}'
    page = Page(120, 90, (12, 12, 12, 12), expand(1, 5), expand(1, 5))
    out = []
    page.decorate(out, False)
    pts = [(page.px(x), page.py(y)) for x, y in zip(XS, YS)]
    # Each pair of points is a separate dashed segment of width 2 (half width 1 of the size 2).
    for p, q in zip(pts, pts[1:]):
        styled_segment(out, 1, p, q, 2.0, BLUE)
    return spec, out


def area():
    spec = '{width: 120, height: 90, margin: 12, ' + DATA + 'layers: {geom: "area"}, ' + NO_BREAKS + NO_TEXT + '}'
    page = Page(120, 90, (12, 12, 12, 12), expand(1, 5), expand(0, 5))
    out = []
    page.decorate(out, False)
    pts = [(page.px(x), page.py(y), 1.0) for x, y in zip(XS, YS)]
    base = page.py(0)
    color = (*FILL[:3], FILL[3] * 0.55)
    for p, q in zip(pts, pts[1:]):
        out.append(((p[0], p[1]), (p[0], base), (q[0], base), color))
        out.append(((p[0], p[1]), (q[0], base), (q[0], q[1]), color))
    polyline(out, pts, BLUE)
    return spec, out


def ribbon():
    lo, hi = [1, 2, 1, 3, 2], [3, 4, 4, 5, 4]
    spec = ('{width: 120, height: 90, margin: 12, data: {x: [1, 2, 3, 4, 5], lo: [1, 2, 1, 3, 2], '
            'hi: [3, 4, 4, 5, 4]}, aes: {x: x, ymin: lo, ymax: hi}, layers: {geom: "ribbon"}, '
            + NO_BREAKS + NO_TEXT + '}')
    page = Page(120, 90, (12, 12, 12, 12), expand(1, 5), expand(1, 5))
    out = []
    page.decorate(out, False)
    color = (*FILL[:3], FILL[3] * 0.45)
    for r in range(len(XS) - 1):
        s = r + 1
        a, b = (page.px(XS[r]), page.py(lo[r])), (page.px(XS[r]), page.py(hi[r]))
        c, d = (page.px(XS[s]), page.py(hi[s])), (page.px(XS[s]), page.py(lo[s]))
        out.append((a, b, c, color))
        out.append((a, c, d, color))
    return spec, out


def filled_bars():
    xs, ys = [1, 1, 1, 1, 2, 2], [2, 3, -1, -4, 1, 4]
    spec = ('{width: 96, height: 64, margin: 8, data: {x: [1, 1, 1, 1, 2, 2], y: [2, 3, -1, -4, 1, 4]}, '
            'aes: {x: x, y: y}, layers: {geom: "bar", position: "fill"}, ' + NO_BREAKS + NO_TEXT + '}')
    # Piles by x and sign class; each pile rescaled by the sum of its magnitudes.
    spans = []
    for i, (x, y) in enumerate(zip(xs, ys)):
        same = [j for j in range(len(xs)) if xs[j] == x and (ys[j] < 0) == (y < 0)]
        total = sum(abs(ys[j]) for j in same)
        base = sum(ys[j] for j in same if j < i)
        spans.append((base / total, (base + y) / total))
    page = Page(96, 64, (8, 8, 8, 10), expand(1, 2), expand(min(min(s) for s in spans), max(max(s) for s in spans)))
    out = []
    page.decorate(out, False)
    w = page.width / len(xs) * 0.72
    for x, (b, t) in zip(xs, spans):
        rect(out, page.px(x) - w / 2, page.py(b), page.px(x) + w / 2, page.py(t), BLUE)
    return spec, out


def histogram():
    xs, bins = [1, 2, 2, 3, 3, 3, 4, 4, 5, 7], 5
    spec = ('{width: 120, height: 90, margin: 12, data: {x: [1, 2, 2, 3, 3, 3, 4, 4, 5, 7]}, aes: {x: x}, '
            'layers: {geom: "bar", stat: "bin", bins: 5}, ' + NO_BREAKS + NO_TEXT + '}')
    lo, hi = min(xs), max(xs)
    span = hi - lo
    width = span / bins
    counts = [0] * bins
    for x in xs:
        counts[min(max(int(math.floor((x - lo) / span * bins)), 0), bins - 1)] += 1
    cells = [(lo + i * width, lo + i * width + 0.92 * width, counts[i]) for i in range(bins)]
    page = Page(120, 90, (12, 12, 12, 12), expand(cells[0][0], cells[-1][1]), expand(0, max(counts)))
    out = []
    page.decorate(out, False)
    for xl, xr, n in cells:
        rect(out, page.px(xl), page.py(0), page.px(xr), page.py(n), FILL)
    return spec, out


def count_layer():
    xs = [1, 1, 2, 3, 3, 3]
    spec = ('{width: 120, height: 90, margin: 12, data: {x: [1, 1, 2, 3, 3, 3]}, aes: {x: x}, '
            'layers: {geom: "bar", stat: "count"}, ' + NO_BREAKS + NO_TEXT + '}')
    cells = []
    for x in xs:
        for c in cells:
            if c[0] == x:
                c[1] += 1
                break
        else:
            cells.append([x, 1])
    page = Page(120, 90, (12, 12, 12, 12), expand(1, 3), expand(0, max(n for _, n in cells)))
    out = []
    page.decorate(out, False)
    w = page.width / len(cells) * 0.72
    for x, n in cells:
        rect(out, page.px(x) - w / 2, page.py(0), page.px(x) + w / 2, page.py(n), FILL)
    return spec, out


def summary_errorbars():
    xs, ys = [1, 1, 2, 2, 3, 3], [2, 4, 3, 5, 1, 3]
    spec = ('{width: 120, height: 90, margin: 12, data: {x: [1, 1, 2, 2, 3, 3], y: [2, 4, 3, 5, 1, 3]}, '
            'aes: {x: x, y: y}, layers: [{geom: "line", stat: "summary"}, {geom: "errorbar", stat: "summary"}], '
            + NO_BREAKS + NO_TEXT + '}')
    cells = {}
    for x, y in zip(xs, ys):
        cells.setdefault(x, []).append(y)
    table = [(x, sum(v) / len(v), min(v), max(v)) for x, v in sorted(cells.items())]
    page = Page(120, 90, (12, 12, 12, 12), expand(1, 3), expand(min(c[2] for c in table), max(c[3] for c in table)))
    out = []
    page.decorate(out, False)
    polyline(out, [(page.px(x), page.py(m), 1.0) for x, m, _, _ in table], BLUE)
    for x, _, lo, hi in table:
        p, q = (page.px(x), page.py(lo)), (page.px(x), page.py(hi))
        styled_segment(out, 0, p, q, 1.5, BLUE)
        styled_segment(out, 0, (p[0] - 5, p[1]), (p[0] + 5, p[1]), 1.5, BLUE)
        styled_segment(out, 0, (q[0] - 5, q[1]), (q[0] + 5, q[1]), 1.5, BLUE)
    return spec, out


BOX_LINE = (31 / 255, 41 / 255, 55 / 255, 1.0)
BOX_FILL = (47 / 255, 107 / 255, 1.0, 56 / 255)
BOX_DATA = ('data: {x: [1, 1, 1, 1, 1, 2, 2, 2, 2, 2], y: [1, 2, 3, 4, 100, 2, 3, 5, 6, 7]}, aes: {x: x, y: y}, '
            'layers: {geom: "boxplot", stat: "boxplot"}, ')


def box_table(xs, ys):
    """Cells by x ascending: (x, lower whisker, q1, median, q3, upper whisker)."""
    cells = {}
    for x, y in zip(xs, ys):
        cells.setdefault(x, []).append(y)
    table = []
    for x, v in sorted(cells.items()):
        v = sorted(v)

        def q(p):
            h = p * (len(v) - 1)
            j, k = math.floor(h), math.ceil(h)
            return v[j] * (1 - (h - j)) + v[k] * (h - j)

        q1, med, q3 = q(0.25), q(0.5), q(0.75)
        iqr = q3 - q1
        lw = next((a for a in v if a >= q1 - 1.5 * iqr), v[0])
        uw = next((a for a in reversed(v) if a <= q3 + 1.5 * iqr), v[-1])
        table.append((x, lw, q1, med, q3, uw))
    return table


def boxplot_scene(flip):
    xs, ys = [1, 1, 1, 1, 1, 2, 2, 2, 2, 2], [1, 2, 3, 4, 100, 2, 3, 5, 6, 7]
    spec = '{width: 120, height: 90, margin: 12, ' + BOX_DATA + ('coord: {flip: true}, ' if flip else '') + \
        NO_BREAKS + NO_TEXT + '}'
    table = box_table(xs, ys)
    # The whiskers train the value axis; the outlier 100 does not.
    xdom = expand(min(c[0] for c in table), max(c[0] for c in table))
    vdom = expand(min(c[1] for c in table), max(c[5] for c in table))
    page = Page(120, 90, (12, 12, 12, 12), vdom if flip else xdom, xdom if flip else vdom)
    out = []
    page.decorate(out, False)
    w = max(1, (page.height if flip else page.width) * 0.46 / len(table))
    cap, hw = 0.62 * w, 0.7

    def seg(a, b):
        stroke(out, a, b, hw, BOX_LINE)

    for x, lw, q1, med, q3, uw in table:
        if not flip:
            c = page.px(x)
            x0, x1 = c - w / 2, c + w / 2
            lo, a, m, b, hi = (page.py(v) for v in (lw, q1, med, q3, uw))
            rect(out, x0, a, x1, b, BOX_FILL)
            for p, q in (((x0, a), (x1, a)), ((x0, b), (x1, b)), ((x0, a), (x0, b)), ((x1, a), (x1, b)),
                         ((x0, m), (x1, m)), ((c, lo), (c, a)), ((c, b), (c, hi)),
                         ((c - cap / 2, lo), (c + cap / 2, lo)), ((c - cap / 2, hi), (c + cap / 2, hi))):
                seg(p, q)
        else:
            c = page.py(x)
            y0, y1 = c - w / 2, c + w / 2
            lo, a, m, b, hi = (page.px(v) for v in (lw, q1, med, q3, uw))
            rect(out, a, y0, b, y1, BOX_FILL)
            for p, q in (((a, y0), (b, y0)), ((a, y1), (b, y1)), ((a, y0), (a, y1)), ((b, y0), (b, y1)),
                         ((m, y0), (m, y1)), ((lo, c), (a, c)), ((b, c), (hi, c)),
                         ((lo, c - cap / 2), (lo, c + cap / 2)), ((hi, c - cap / 2), (hi, c + cap / 2))):
                seg(p, q)
    return spec, out


def text_labels():
    xs, ys, ys2, labels = [1, 2, 3], [1, 3, 2], [3, 1, 1], ['Ag', 'b', 'x9']
    spec = ('{width: 120, height: 90, margin: 12, data: {x: [1, 2, 3], y: [1, 3, 2], y2: [3, 1, 1], '
            'lab: ["Ag", "b", "x9"]}, aes: {x: x, y: y, label: lab}, '
            'layers: [{geom: "text"}, {geom: "text", y: y2, angle: 90}], ' + NO_BREAKS + NO_TEXT + '}')
    page = Page(120, 90, (12, 12, 12, 12), expand(1, 3), expand(1, 3))
    out = []
    page.decorate(out, False)
    for angle, column in ((0, ys), (90, ys2)):
        for x, y, label in zip(xs, column, labels):
            draw_text_at(out, label, page.px(x), page.py(y), 1.0, angle, BLUE)
    return spec, out


def facet_grid():
    xs, ys = [1, 2, 3, 4, 5, 6], [2, 5, 3, 1, 4, 6]
    rs, cs = ['u', 'u', 'u', 'v', 'v', 'v'], ['p', 'q', 's', 's', 'q', 'p']
    spec = ('{width: 160, height: 120, margin: {top: 20, right: 8, bottom: 8, left: 8}, '
            'data: {x: [1, 2, 3, 4, 5, 6], y: [2, 5, 3, 1, 4, 6], r: ["u", "u", "u", "v", "v", "v"], '
            'c: ["p", "q", "s", "s", "q", "p"]}, aes: {x: x, y: y}, facet: {rows: "r", cols: "c"}, '
            'layers: {geom: "point", size: 6}, ' + NO_BREAKS + NO_TEXT + '}')
    rlev = levels_of(rs)[0]
    clev = levels_of(cs)[0]
    # The whole area, then a 2 x 3 grid with gaps of 28; every panel keeps the whole plot's domains.
    area = Page(160, 120, (20, 8, 8, 10), expand(1, 6), expand(1, 6))
    pw = (area.width - 28 * (len(clev) - 1)) / len(clev)
    ph = (area.height - 28 * (len(rlev) - 1)) / len(rlev)
    out = []
    for r, rl in enumerate(rlev):
        for c, cl in enumerate(clev):
            panel = Page(160, 120, (0, 0, 0, 0), area.x, area.y)
            panel.left, panel.top = area.left + c * (28 + pw), area.top + r * (28 + ph)
            panel.width, panel.height = pw, ph
            panel.decorate(out, False)
            for x, y, a, b in zip(xs, ys, rs, cs):
                if a == rl and b == cl:
                    circle(out, panel.px(x), panel.py(y), 3.0, BLUE)
            draw_text(out, rl + ' / ' + cl, panel.left + 4, max(panel.top - line_height(1.0) - 2, 2), 1.0, TEXT)
    return spec, out


def log_scale():
    ys = [1, 10, 100, 1000, 3]
    spec = ('{width: 120, height: 90, margin: 12, data: {x: [1, 2, 3, 4, 5], y: [1, 10, 100, 1000, 3]}, '
            'aes: {x: x, y: y}, layers: {geom: "point", size: 6}, scales: {x: {breaks: []}, y: {log: true}}, '
            + NO_TEXT + '}')
    # Expanded by 0.04 of the decades on each side; grid lines at the whole powers of ten inside.
    l1, l2 = math.log10(min(ys)), math.log10(max(ys))
    d = 0.04 * (l2 - l1)
    powers = [10.0 ** k for k in range(math.ceil(l1 - d), math.floor(l2 + d) + 1)]
    # The left margin holds the widest vertical tick label of the 4-tick values (the same powers), drawn
    # or not: width + 2 + 8.
    widest = max(text_width('%.4g' % v, 1.0) for v in powers[:8])
    page = Page(120, 90, (12, 12, 12, max(12, widest + 2 + 8)), expand(1, 5), (10 ** (l1 - d), 10 ** (l2 + d)))
    page.ylog = True
    out = []
    page.decorate(out, [], powers)
    for x, y in zip(XS, ys):
        circle(out, page.px(x), page.py(y), 3.0, BLUE)
    return spec, out


def reversed_scale():
    spec = ('{width: 120, height: 90, margin: 12, ' + DATA + 'layers: {geom: "point", size: 6}, '
            'scales: {x: {reverse: true}, y: {breaks: []}}, ' + NO_TEXT + '}')
    lo, hi = expand(1, 5)
    page = Page(120, 90, (12, 12, 12, 12), (hi, lo), expand(1, 5))
    out = []
    # Grid values of a reversed domain come largest first.
    page.decorate(out, nice(6, hi, lo), [])
    for x, y in zip(XS, YS):
        circle(out, page.px(x), page.py(y), 3.0, BLUE)
    return spec, out


SAMPLES = ((96, 32), (224, 96), (32, 160), (160, 224))  # in 1/256 pixel, y down
CENTRE = ((128, 128),)


def unorm_byte(v):
    """Clamped to [0, 1], times 255 in float, rounded half to even."""
    return round(f32(min(max(v, 0.0), 1.0) * 255.0))


def window(v, size):
    """Pixel coordinate through the scene's float clip space, snapped to 1/256 pixel."""
    clip = f32(f32(f32(2 * f32(v)) / size) - 1)
    return round((clip + 1) * size / 2 * 256)


def window_y(v, size):
    clip = f32(1 - f32(f32(2 * f32(v)) / size))
    return round((1 - clip) * size / 2 * 256)


def rasterise(w, h, background, triangles, positions=SAMPLES):
    """RGBA bytes of the triangles drawn in order over the background at the sample positions, and the
    pixels where a sample's blended value lay within float rounding of half a step."""
    clear = [unorm_byte(c) for c in background]
    samples = [[list(clear) for _ in positions] for _ in range(w * h)]
    ties = set()
    for a, b, c, color in triangles:
        xs = [window(p[0], w) for p in (a, b, c)]
        ys = [window_y(p[1], h) for p in (a, b, c)]
        area2 = (xs[1] - xs[0]) * (ys[2] - ys[0]) - (ys[1] - ys[0]) * (xs[2] - xs[0])
        if area2 == 0:
            continue
        if area2 < 0:
            xs[1], xs[2], ys[1], ys[2] = xs[2], xs[1], ys[2], ys[1]
        edges = []
        for i in range(3):
            j = (i + 1) % 3
            dx, dy = xs[j] - xs[i], ys[j] - ys[i]
            edges.append((xs[i], ys[i], dx, dy, 0 if dy < 0 or (dy == 0 and dx > 0) else 1))
        src = [f32(min(max(v, 0.0), 1.0)) for v in color]
        sa, da = src[3], f32(1 - src[3])
        x0, x1 = max(min(xs) // 256, 0), min(max(xs) // 256 + 1, w)
        y0, y1 = max(min(ys) // 256, 0), min(max(ys) // 256 + 1, h)
        for py in range(y0, y1):
            for px in range(x0, x1):
                for k, (sx, sy) in enumerate(positions):
                    X, Y = px * 256 + sx, py * 256 + sy
                    if all(dx * (Y - yi) - dy * (X - xi) >= need for xi, yi, dx, dy, need in edges):
                        d = samples[py * w + px][k]
                        for ch in range(4):
                            v = f32(f32(src[ch] * sa) + f32(f32(d[ch] / 255.0) * da))
                            # The device interpolates the colour across the triangle in float, so a
                            # value this close to half a step may round either way.
                            if abs(math.fmod(v * 255, 1) - 0.5) < 1e-3:
                                ties.add(py * w + px)
                            d[ch] = unorm_byte(v)
    out = bytearray()
    for pixel in samples:
        for ch in range(4):
            out.append(round(sum(s[ch] for s in pixel) / len(pixel)))
    return bytes(out), ties


def write_png(path, w, h, rgba):
    rows = b''.join(b'\0' + rgba[y * w * 4:(y + 1) * w * 4] for y in range(h))

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)

    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0)) +
                chunk(b'IDAT', zlib.compress(rows, 9)) + chunk(b'IEND', b''))


def spec_size(spec):
    fields = dict(part.split(': ') for part in spec[1:].split(', ')[:2])
    return int(fields['width']), int(fields['height'])


def upright(angle):
    a = math.fmod(abs(angle), 360)
    return a < 0.01 or abs(a - 360) < 0.01


def axes_and_titles():
    """Default grid, tick labels on both axes, both axis titles (the vertical one turned), a title."""
    spec = ('{width: 160, height: 120, margin: {top: 8, right: 8, bottom: 36, left: 8}, ' + DATA +
            'layers: {geom: "point", size: 6}, labels: {title: "Points", x: "x value", y: "y value"}, '
            'axes: {y: {labelAngle: -90}}, guides: {position: "none"}}')
    W, H, ysize, tsize = 160, 120, 1.2, 1.5
    dom = expand(1, 5)
    ticks = nice(4, *dom)
    labels = ['%.4g' % v for v in ticks]
    tick = max(text_width(t, 1.0) for t in labels)
    theta = -90 * math.pi / 180
    tw, th = text_width('y value', ysize), line_height(ysize)
    t = tw * abs(math.cos(theta)) + th * abs(math.sin(theta))
    left = min(max(8, tick + t + 6 + 10 + 8), max(W - 8 - 24, 1))
    title_band = line_height(tsize) + 8
    page = Page(W, H, (8 + title_band, 8, 36, left), dom, dom)
    out = []
    page.decorate(out, True)
    for x, y in zip(XS, YS):
        circle(out, page.px(x), page.py(y), 3.0, BLUE)
    bottom = page.top + page.height
    for v, text in zip(ticks, labels):
        w = text_width(text, 1.0)
        draw_text(out, text, min(max(page.px(v) - w / 2, 2), max(W - w - 2, 2)), bottom + 6, 1.0, TEXT)
    for v, text in zip(ticks, labels):
        w = text_width(text, 1.0)
        draw_text(out, text, max(page.left - w - 8, 2), page.py(v) - 3.5, 1.0, TEXT)
    # Horizontal title upright under the panel; the vertical one turned a quarter, beside it.
    w, h = text_width('x value', ysize), line_height(ysize)
    xc = min(max(page.left + page.width / 2, w / 2 + 2), max(W - w / 2 - 2, w / 2 + 2))
    yc = min(max(H - 18 + h / 2, h / 2 + 2), max(H - h / 2 - 2, h / 2 + 2))
    draw_text_at(out, 'x value', xc, yc, ysize, 0, TEXT)
    w = text_width('y value', ysize)
    ew = w * abs(math.cos(theta)) + h * abs(math.sin(theta))
    eh = h * abs(math.cos(theta)) + w * abs(math.sin(theta))
    yc = min(max(page.top + page.height / 2, eh / 2 + 2), max(H - eh / 2 - 2, eh / 2 + 2))
    draw_text_at(out, 'y value', ew / 2 + 6, yc, ysize, -90, TEXT)
    draw_text(out, 'Points', W * 0.5 - text_width('Points', tsize) * 0.5, 8, tsize, TEXT)
    return spec, out


def write(name, spec, triangles):
    with open(os.path.join(HERE, name + '.golden'), 'w') as f:
        f.write(spec + '\n')
        for a, b, c, color in triangles:
            f.write(' '.join('%.6f' % v for v in (*a, *b, *c, *color)) + '\n')


SCENES = (('empty_map', empty_map), ('scatter', scatter), ('stacked_bars', stacked_bars),
          ('scatter_legend', scatter_legend), ('dashed_line', dashed_line), ('area', area), ('ribbon', ribbon),
          ('filled_bars', filled_bars), ('histogram', histogram), ('count_layer', count_layer),
          ('summary_errorbars', summary_errorbars), ('boxplot', lambda: boxplot_scene(False)),
          ('boxplot_flipped', lambda: boxplot_scene(True)), ('text_labels', text_labels),
          ('facet_grid', facet_grid), ('log_scale', log_scale), ('reversed_scale', reversed_scale),
          ('axes_and_titles', axes_and_titles),
          *(('legend_' + p, lambda p=p: scatter_legend(p)) for p in ('left', 'top', 'bottom', 'none')))

# Every scene's pixels with four samples; a few also with one sample at the pixel centre.
SINGLE_SAMPLE_SCENES = ('scatter_legend', 'dashed_line', 'text_labels')
PIXEL_DIR = os.path.join(HERE, '..', '..', '..', 'tests', 'mac', 'plot', 'build', 'golden')

if __name__ == '__main__':
    RASTERS = TextRasters()
    os.makedirs(PIXEL_DIR, exist_ok=True)
    for name, make in SCENES:
        spec, triangles = make()
        write(name, spec, triangles)
        w, h = spec_size(spec)
        pixels, ties = rasterise(w, h, (1, 1, 1, 1), triangles)
        write_png(os.path.join(PIXEL_DIR, name + '.png'), w, h, pixels)
        if name in SINGLE_SAMPLE_SCENES:
            single, single_ties = rasterise(w, h, (1, 1, 1, 1), triangles, CENTRE)
            write_png(os.path.join(PIXEL_DIR, name + '.single.png'), w, h, single)
            ties |= single_ties
        # The specification, then the pixel indices (row by row) that may differ by one step.
        with open(os.path.join(PIXEL_DIR, name + '.kvon'), 'w') as f:
            f.write(spec + '\n' + ' '.join(str(i) for i in sorted(ties)) + '\n')
    RASTERS.close()
