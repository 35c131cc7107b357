#!/usr/bin/env python3
"""Reference scenes of the plot build, computed in double precision from the layout, training, stroke
and mark rules, independently of the library. Each output file holds the plot specification on its
first line and then one triangle a line: three corners in canvas pixels and the colour.

    python3 tools/golden/plot/plot_golden.py      # rewrites the *.golden files beside this script
"""

import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))

AXIS = (0.14, 0.16, 0.18, 1.0)
GRID = (0.86, 0.88, 0.90, 1.0)
BLUE = (47 / 255, 107 / 255, 1.0, 1.0)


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

    def __init__(self, w, h, margin, xdom, ydom):
        top, right, bottom, left = margin
        self.w, self.h = w, h
        self.left, self.top = left, top
        self.width = max(w - left - right, 1)
        self.height = max(h - top - bottom, 1)
        self.x, self.y = xdom, ydom

    def px(self, v):
        return self.left + self.width * (v - self.x[0]) / (self.x[1] - self.x[0])

    def py(self, v):
        return self.top + self.height * (1 - (v - self.y[0]) / (self.y[1] - self.y[0]))

    def decorate(self, out, grid):
        if grid:
            for v in nice(6, *self.x):
                stroke(out, (self.px(v), self.top), (self.px(v), self.top + self.height), 0.5, GRID)
            for v in nice(6, *self.y):
                stroke(out, (self.left, self.py(v)), (self.left + self.width, self.py(v)), 0.5, GRID)
        stroke(out, (self.left, self.top), (self.left, self.top + self.height), 0.75, AXIS)
        bottom = self.top + self.height
        stroke(out, (self.left, bottom), (self.left + self.width, bottom), 0.75, AXIS)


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


def write(name, spec, triangles):
    with open(os.path.join(HERE, name + '.golden'), 'w') as f:
        f.write(spec + '\n')
        for a, b, c, color in triangles:
            f.write(' '.join('%.6f' % v for v in (*a, *b, *c, *color)) + '\n')


if __name__ == '__main__':
    for name, make in (('empty_map', empty_map), ('scatter', scatter), ('stacked_bars', stacked_bars)):
        write(name, *make())
