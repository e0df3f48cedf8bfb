"""A composite highway deck drawn as a grillage, shared by the wheel-placement
tests and their peer check: four girders 3 m apart along X, a cross-girder
every fifth station and slab strips at the others, simply supported at the
ends of each span (35 m, one or two spans), square or skew. On a skew deck the
transverse members run parallel to the bearing lines, so each girder's nodes
are the first girder's shifted along X by Y tan(skew).

Also a plain numpy placement of a wheel pattern on a bilinear surface, the
oracle of `InfluenceSurface.place_pattern`."""
import math

import numpy as np

import tavo

E, NU = 210e9, 0.3
G = E / (2 * (1 + NU))
SPAN, PANELS = 35.0, 20
GIRDER_Y = (0.0, 3.0, 6.0, 9.0)
GIRDER = dict(sx=0.1, ix=0.01, iy=0.08, iz=0.08)
CROSS = dict(sx=0.03, ix=0.002, iy=0.02, iz=0.02)
SLAB = dict(sx=0.07, ix=7.6e-4, iy=3.8e-4, iz=3.8e-4)

# EN 1991-2 wheels (dx, dy, kN), 2 m track: the LM1 tandem of lane 1
# (alpha_Q = 1) and the LM2 axle at beta_Q = 0.8.
LM1_TANDEM = [(0.0, 0.0, 150.0), (0.0, 2.0, 150.0), (1.2, 0.0, 150.0), (1.2, 2.0, 150.0)]
LM2_AXLE = [(0.0, 0.0, 160.0), (0.0, 2.0, 160.0)]


def layout(spans=1, skew_deg=0.0):
    """Plain data of the deck: (rows of node ids at ascending Y, {id: (x, y)},
    [(node a, node b, section)], bearing node ids). Girder bar k of row r is
    bars[r * spans * PANELS + k]."""
    t = math.tan(math.radians(skew_deg))
    n = PANELS * spans
    rows = [[r * (n + 1) + i + 1 for i in range(n + 1)] for r in range(len(GIRDER_Y))]
    nodes = {rows[r][i]: (SPAN / PANELS * i + y * t, y) for r, y in enumerate(GIRDER_Y) for i in range(n + 1)}
    bars = [(row[i], row[i + 1], GIRDER) for row in rows for i in range(n)]
    bars += [(rows[r][i], rows[r + 1][i], CROSS if i % 5 == 0 else SLAB)
             for r in range(len(GIRDER_Y) - 1) for i in range(n + 1)]
    bearings = [row[i] for row in rows for i in range(0, n + 1, PANELS)]
    return rows, nodes, bars, bearings


def build(rows, nodes, bars, bearings):
    """The tavo grillage of a layout; returns (model, bar ids in layout order)."""
    m = tavo.Model("grill")
    mat = m.add_material(E, nu=NU)
    sections = {}
    for tag, (x, y) in nodes.items():
        assert m.add_node(x, y, 0.0) == tag
    ids = []
    for a, b, s in bars:
        if id(s) not in sections:
            sections[id(s)] = m.add_section(**s)
        ids.append(m.add_bar(a, b, sections[id(s)], mat))
    for n in bearings:
        m.support(n, "dz")
    return m, ids


def _effects(xs, ys, skew, values, wheels, u_ref, v_ref):
    """Pattern effects at reference positions (u_ref, v_ref) in the deck's own
    coordinates (u = X - Y tan(skew) along, v = Y across), every wheel on the
    deck across: [(effect, wheels counted, wheels on the deck)] for all the
    wheels on the deck, then without those on the first end line, then
    without those on the last (the limits as they leave the deck)."""
    xs, ys, values = np.asarray(xs), np.asarray(ys), np.asarray(values)
    w = np.asarray(wheels, float)
    a, b, load = w[:, 0] - skew * w[:, 1], w[:, 1], w[:, 2]
    u = u_ref[..., None] + a
    v = np.clip(v_ref[..., None] + b, ys[0], ys[-1])
    along = np.stack([np.interp(u, xs, row) for row in values])
    if len(ys) > 1:
        j = np.clip(np.searchsorted(ys, v) - 1, 0, len(ys) - 2)
        ty = (v - ys[j]) / (ys[j + 1] - ys[j])
        ordinate = ((1 - ty) * np.take_along_axis(along, j[None], 0)[0]
                    + ty * np.take_along_axis(along, j[None] + 1, 0)[0])
    else:
        ordinate = along[0]
    tol = 1e-9 * max(1.0, abs(xs[0]), abs(xs[-1]))
    on = (u >= xs[0] - tol) & (u <= xs[-1] + tol)
    counted = (on, on & (u > xs[0] + tol), on & (u < xs[-1] - tol))
    return [((load * ordinate * c).sum(-1), c.sum(-1), on.sum(-1)) for c in counted]


def exhaustive(xs, ys, skew, values, wheels):
    """(max, min) of a wheel pattern on the bilinear surface values[row][col]
    at rows ys and columns xs (the first row's X): every reference position
    with a wheel on a column line and one on a row line (or at the edge of
    the range across that keeps every wheel on the deck), each also as the
    limit of a wheel leaving over an end line."""
    xs, ys = np.asarray(xs), np.asarray(ys)
    w = np.asarray(wheels, float)
    a, b = w[:, 0] - skew * w[:, 1], w[:, 1]
    us = np.unique(np.subtract.outer(xs, a))
    lo, hi = ys[0] - b.min(), ys[-1] - b.max()
    vs = np.subtract.outer(ys, b).ravel()
    vs = np.unique(np.r_[lo, hi, vs[(vs > lo) & (vs < hi)]])
    u_ref, v_ref = np.meshgrid(us, vs)
    hi_, lo_ = -np.inf, np.inf
    for effect, counted, on in _effects(xs, ys, skew, values, wheels, u_ref, v_ref):
        keep = counted > 0
        hi_, lo_ = max(hi_, effect[keep].max()), min(lo_, effect[keep].min())
    return hi_, lo_


def both_ways(xs, ys, skew, values, wheels):
    """exhaustive for the pattern driven as listed and the other way (every
    dx negated): the worse of the two."""
    one = exhaustive(xs, ys, skew, values, wheels)
    other = exhaustive(xs, ys, skew, values, [(-dx, dy, p) for dx, dy, p in wheels])
    return max(one[0], other[0]), min(one[1], other[1])


def sampled(xs, ys, skew, values, wheels, step=0.1):
    """(max, min) of the pattern over a fine uniform grid of positions, every
    wheel on the deck across: the exact extremes can only be worse."""
    xs, ys = np.asarray(xs), np.asarray(ys)
    w = np.asarray(wheels, float)
    a, b = w[:, 0] - skew * w[:, 1], w[:, 1]
    us = np.arange(xs[0] - a.max(), xs[-1] - a.min(), step)
    width = ys[-1] - ys[0] - (b.max() - b.min())
    vs = np.linspace(ys[0] - b.min(), ys[-1] - b.max(), max(2, int(width / step)))
    u_ref, v_ref = np.meshgrid(us, vs)
    effect, counted, _ = _effects(xs, ys, skew, values, wheels, u_ref, v_ref)[0]
    return effect[counted > 0].max(), effect[counted > 0].min()
