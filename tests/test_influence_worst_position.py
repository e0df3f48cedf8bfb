"""The worst position of moving loads on an influence line is found exactly,
not on a grid of positions: against closed forms on simple and continuous
spans (hand influence lines and the three-moment equation) under LM1, LM71
and convoys, and against an independent exhaustive search written here with
numpy. The line is linear between its nodes, so between two positions at
which some axle, block end or end of an excluded zone stands on a node (or,
where loads count by sign, on a zero of the line) the effect is a polynomial
of degree two at most: the search evaluates every such position, fits the
polynomial of each stretch between them from three points inside it, and
takes its values at both ends (the limits as a load enters or leaves the
line) and at its vertex. A fine grid of positions never does better."""
import numpy as np
import pytest

import tavo
from _influence_models import beam

LM1_Q, LM1_P, LM1_GAP = 27.0, 300.0, 1.2  # lane 1 of 3 m: 9 kN/m2, two 300 kN axles
LM71_AXLES = [(0.0, 250.0), (1.6, 250.0), (3.2, 250.0), (4.8, 250.0)]


# ---------------------------------------------------------------- the independent search

class Search:
    """A piecewise-linear line (x ascending, 0 outside), its zeros added as
    nodes so that its positive and negative parts are linear between nodes."""

    def __init__(self, x, v):
        self.x, self.v = np.asarray(x, float), np.asarray(v, float)
        xs, vs = [self.x[0]], [self.v[0]]
        for i in range(1, len(self.x)):
            c, d = self.v[i - 1], self.v[i]
            if c * d < 0:
                xs.append(self.x[i - 1] + c / (c - d) * (self.x[i] - self.x[i - 1]))
                vs.append(0.0)
            xs.append(self.x[i])
            vs.append(self.v[i])
        self.knots = np.array(xs)
        parts = np.array(vs), np.maximum(vs, 0.0), np.minimum(vs, 0.0)
        # running integrals of the line, of its positive and of its negative part
        self.parts = [(y, np.concatenate([[0.0], np.cumsum(np.diff(self.knots) * (y[1:] + y[:-1]) / 2)]))
                      for y in parts]

    def ordinate(self, p):
        return np.where((p < self.x[0]) | (p > self.x[-1]), 0.0, np.interp(p, self.x, self.v))

    def integral(self, a, b, part=0):
        """Integral of the line (part 0), its positive (1) or negative (2) part over [a, b]."""
        y, run = self.parts[part]
        k = self.knots

        def upto(q):
            q = np.clip(q, k[0], k[-1])
            i = np.clip(np.searchsorted(k, q, side="right") - 1, 0, len(k) - 2)
            return run[i] + (q - k[i]) * (y[i] + np.interp(q, k, y)) / 2

        return np.where(a < b, upto(b) - upto(a), 0.0)

    def effect(self, load, r):
        """(max, min) effect with the reference at each r."""
        r = np.asarray(r, float)
        hi, lo = np.zeros_like(r), np.zeros_like(r)
        for o, p in load.get("axles", []):
            t = p * self.ordinate(r + o)
            if load.get("by_sign"):
                hi, lo = hi + np.maximum(t, 0.0), lo + np.minimum(t, 0.0)
            else:
                hi, lo = hi + t, lo + t
        for s, length, total in load.get("blocks", []):
            if length > 0:
                e = total / length * self.integral(r + s, r + s + length)
                hi, lo = hi + e, lo + e
        if "outside" in load:
            a, b, q = load["outside"]
            pos = self.integral(self.knots[0], self.knots[-1], 1) - self.integral(r + a, r + b, 1)
            neg = self.integral(self.knots[0], self.knots[-1], 2) - self.integral(r + a, r + b, 2)
            hi, lo = hi + q * np.where(q >= 0, pos, neg), lo + q * np.where(q >= 0, neg, pos)
        return hi, lo

    def worst(self, load, first, last):
        points = [o for o, _ in load.get("axles", [])]
        points += [e for s, length, _ in load.get("blocks", []) if length > 0 for e in (s, s + length)]
        if "outside" in load and load["outside"][0] < load["outside"][1]:
            points += list(load["outside"][:2])
        at = np.array([first, last] + [k - o for k in self.knots for o in points])
        at = np.unique(at[(at >= first) & (at <= last)])
        cands = [self.effect(load, at)]
        a, b = at[:-1], at[1:]
        a, b = a[b - a > 1e-9], b[b - a > 1e-9]
        f1, f2, f3 = (self.effect(load, a + t * (b - a)) for t in (0.25, 0.5, 0.75))
        for k in (0, 1):
            # f(t) = f2 + A (t - 1/2) + B (t - 1/2)^2 through t = 1/4, 1/2, 3/4
            big_a, big_b = 2 * (f3[k] - f1[k]), 8 * (f1[k] + f3[k] - 2 * f2[k])
            ends = [f2[k] - big_a / 2 + big_b / 4, f2[k] + big_a / 2 + big_b / 4]
            with np.errstate(divide="ignore", invalid="ignore"):
                tv = 0.5 - big_a / (2 * big_b)
            inside = (big_b != 0) & (tv > 0) & (tv < 1) & ((big_b < 0) if k == 0 else (big_b > 0))
            vertex = self.effect(load, (a + tv * (b - a))[inside])[k]
            cands.append((np.concatenate(ends + [vertex]),) * 2)
        return max(c[0].max() for c in cands), min(c[1].min() for c in cands)

    def grid(self, load, first, last, n=20001):
        hi, lo = self.effect(load, np.linspace(first, last, n))
        return hi.max(), lo.min()


def run_of(x, points):
    """The run of a load whose points lie at `points` (offsets from its
    reference): foremost point (and reference) on the first node to hindmost
    on the last."""
    return x[0] - max([0.0, *points]), x[-1] - min([0.0, *points])


def close(got, expected, scale, rel=1e-10):
    assert got == pytest.approx(expected, abs=rel * scale)


# ---------------------------------------------------------------- closed forms

@pytest.mark.parametrize("bars, drawn", [(30, "along +X"), (7, "along +X"), (30, "back along -X")])
def test_lm1_end_reaction_of_a_simple_span(bars, drawn):
    """End reaction of a 30 m simple span under LM1: one axle on the bearing,
    the other 1.2 m in, the uniform load over the whole span:
    300 (1 + 28.8/30) + 27 x 30/2 = 993 kN. The line is straight, so it reads
    the same cut into 7 bars (axles between nodes), and drawn the other way
    (the reaction of the far bearing, the load nodes listed from it). The
    unit force points up: the reaction line is -1 on its bearing."""
    m, nodes, _ = beam(30.0, bars, [0, bars])
    if drawn == "along +X":
        il = m.influence_line("reaction", nodes, node=nodes[0], comp=2)
    else:
        il = m.influence_line("reaction", nodes[::-1], node=nodes[-1], comp=2)
    expected = (0.0, -(LM1_P * (1 + 28.8 / 30) + LM1_Q * 15.0))
    close(il.lm1(LM1_Q, 1.0, LM1_P, 1.0, LM1_GAP), expected, 1e3)
    close(il.lm1(-LM1_Q, 1.0, -LM1_P, 1.0, LM1_GAP), (-expected[1], 0.0), 1e3)  # downward loads


@pytest.mark.parametrize("span, per, expected", [
    (20.0, 40, 250.0 * 16.8 + 80.0 * (7.6 ** 2 + 6.0 ** 2) / 4),
    (30.0, 30, 250.0 * 26.8 + 80.0 * (12.6 ** 2 + 11.0 ** 2) / 4),
])
def test_lm71_midspan_moment_of_a_simple_span(span, per, expected):
    """Midspan moment line of a simple span: x/2 rising, (L - x)/2 falling.
    With two axles on each side the axles give 250 (L - 3.2) whatever the
    group's place; the 6.4 m zone kept free of the uniform load takes the
    least of the peak with the group 0.8 m off centre, the zone then from
    L/2 - 4 to L/2 + 2.4: 80 ((L/2 - 4)^2 + (L/2 - 2.4)^2) / 4. No zone is
    negative and no axle relieves: the minimum is 0."""
    m, nodes, bars = beam(span, per, [0, per])
    il = m.influence_line("bar_force", nodes, bar=bars[per // 2 - 1], xi=1.0, force_comp="my")
    close(il.lm71(1.0), (expected, 0.0), expected)
    close(il.lm71(1.33), (1.33 * expected, 0.0), expected)


@pytest.fixture(scope="module")
def two_spans():
    """Continuous beam of 24 + 30 m (nodes every 0.6 m) with its lines of the
    pier reaction R_B and the pier moment M_B, and their closed forms by the
    three-moment equation: a unit load at a from the end bearing of span i
    gives |M_B| = a (L_i^2 - a^2) / (2 L_i (L1 + L2)) and
    R_B = a / L_i + |M_B| (1/L1 + 1/L2). The unit force points up, so the
    reaction line is -R_B; the moment line reads -|M_B| in the deck's "my"."""
    l1, l2 = 24.0, 30.0
    m, nodes, bars = beam(l1 + l2, 90, [0, 40, 90])

    def closed(x):
        a, li = (x, l1) if x <= l1 else (l1 + l2 - x, l2)
        mb = a * (li ** 2 - a ** 2) / (2 * li * (l1 + l2))
        return a / li + mb * (1 / l1 + 1 / l2), mb

    reaction = m.influence_line("reaction", nodes, node=nodes[40], comp=2)
    moment = m.influence_line("bar_force", nodes, bar=bars[39], xi=1.0, force_comp="my")
    forms = np.array([closed(x) for x in reaction.x])
    return {"reaction": (reaction, -forms[:, 0]), "moment": (moment, -forms[:, 1])}


@pytest.mark.parametrize("effect", ["reaction", "moment"])
@pytest.mark.parametrize("helper", ["lm1 tandem", "lm71", "convoy"])
def test_continuous_spans_against_the_three_moment_equation(two_spans, effect, helper):
    """Each helper on the lines of the 24 + 30 m beam against the exhaustive
    search on the closed-form ordinates at the nodes (the line between them
    is linear for both). Both lines are negative throughout: the maxima are
    0, or the least relief an LM71 axle group leaves."""
    il, closed = two_spans[effect]
    assert np.max(np.abs(np.array(il.values) - closed)) < 1e-9 * np.max(np.abs(closed))
    search = Search(il.x, closed)
    scale = np.max(np.abs(closed)) * 1e3
    if helper == "lm1 tandem":
        axles = [(0.0, LM1_P), (LM1_GAP, LM1_P)]
        got = np.subtract(il.lm1(LM1_Q, 1.0, LM1_P, 1.0, LM1_GAP), il.udl_extreme(LM1_Q))
        want = search.worst(dict(axles=axles), *run_of(il.x, [LM1_GAP]))
    elif helper == "lm71":
        got = il.lm71(1.0)
        load = dict(axles=LM71_AXLES, by_sign=True, outside=(-0.8, 5.6, 80.0))
        hi, lo = search.worst(load, il.x[0] - 4.8, il.x[-1])
        whole = search.effect(dict(outside=(0.0, 0.0, 80.0)), np.array([0.0]))
        want = max(hi, whole[0][0]), min(lo, whole[1][0])
    else:
        axles = tavo.bc_truck()[0]
        got = il.moving_load_extreme(axles)
        want = search.worst(dict(axles=axles), *run_of(il.x, [o for o, _ in axles]))
    close(got, want, scale)
    assert got[0] == pytest.approx(0.0, abs=1e-9 * scale) and got[1] < 0


# ---------------------------------------------------------------- every helper against the search

@pytest.fixture(scope="module")
def overhung():
    """Three spans of 12, 18 and 10 m between overhangs of 3 m (nodes every
    metre): lines of both signs, and not 0 at the ends of the deck."""
    m, nodes, bars = beam(46.0, 46, [3, 15, 33, 43])
    lines = {
        "moment in span 2": m.influence_line("bar_force", nodes, bar=bars[20], xi=0.3),
        "pier reaction": m.influence_line("reaction", nodes, node=nodes[15], comp=2),
        "shear at a pier": m.influence_line("bar_force", nodes, bar=bars[14], xi=1.0, force_comp="tz"),
        "moment on an overhang": m.influence_line("bar_force", nodes, bar=bars[1], xi=0.5),
    }
    return m, lines


TRUCK = [(0.0, 60.0), (1.5, 60.0), (6.0, 120.0), (10.5, -40.0)]  # a lifting axle at the front
BLOCKS = [(-6.0, 4.5, 90.0), (12.0, 7.3, 300.0)]


def case_loads(il, m):
    """(name, tavo's (max, min), independent search) for each helper."""
    x = il.x
    hull = [o for o, _ in TRUCK]
    pattern_points = hull + [e for s, length, _ in BLOCKS for e in (s, s + length)]
    cw = m.add_carriageway(list(range(1, 47)), 7.0)
    vehicle_axles, vehicle_blocks, _ = tavo.special_vehicle_pattern("C1")  # axles and a block, t
    kn = [(o, 9.81 * p) for o, p in vehicle_axles]
    kn_blocks = [(s, length, 9.81 * t) for s, length, t in vehicle_blocks]
    lo_v = min([0.0] + [o for o, _ in kn] + [s for s, _, _ in kn_blocks])
    hi_v = max([0.0] + [o for o, _ in kn] + [s + length for s, length, _ in kn_blocks])
    q_freq = 0.4 * 9.0 * 3.5 * 1.0  # the designated lane's frequent UDL (class 1, 3.5 m lane)
    search = Search(x, il.values)
    return [
        ("convoy", il.moving_load_extreme(TRUCK),
         lambda: search.worst(dict(axles=TRUCK), *run_of(x, hull))),
        ("pattern", il.pattern_extreme(TRUCK, BLOCKS),
         lambda: search.worst(dict(axles=TRUCK, blocks=BLOCKS), *run_of(x, pattern_points))),
        ("blocks alone", il.pattern_extreme([], tavo.sw2()[1]),
         lambda: search.worst(dict(blocks=tavo.sw2()[1]), *run_of(x, [0.0, 57.0]))),
        ("vehicle with its uniform load", il.lm3_with_lm1(TRUCK, 5.0, 10.8),
         lambda: search.worst(dict(axles=TRUCK, outside=(-2.5, 13.0, 10.8)), *run_of(x, hull))),
        ("vehicle with a negative load", il.lm3_with_lm1(TRUCK, 0.0, -4.0),
         lambda: search.worst(dict(axles=TRUCK, outside=(0.0, 10.5, -4.0)), *run_of(x, hull))),
        ("special vehicle term", cw.lm3_custom(il, vehicle_axles, vehicle_blocks, clearance=3.0).vehicle_term,
         lambda: search.worst(dict(axles=kn, blocks=kn_blocks, outside=(lo_v - 1.5, hi_v + 1.5, q_freq)),
                              x[0] - hi_v, x[-1] - lo_v)),
    ]


@pytest.mark.parametrize("name", ["moment in span 2", "pier reaction", "shear at a pier", "moment on an overhang"])
def test_every_helper_matches_the_exhaustive_search(overhung, name):
    m, lines = overhung
    il = lines[name]
    scale = np.max(np.abs(il.values)) * 1e4
    search = Search(il.x, il.values)
    for helper, got, want in case_loads(il, m):
        expected = want()
        assert got == pytest.approx(expected, abs=1e-10 * scale), helper
        # a grid of 20,000 positions only approaches the exact extremes
        if helper == "convoy":
            hi, lo = search.grid(dict(axles=TRUCK), *run_of(il.x, [o for o, _ in TRUCK]))
            assert hi <= got[0] + 1e-12 * scale and lo >= got[1] - 1e-12 * scale
    lm71 = search.worst(dict(axles=LM71_AXLES, by_sign=True, outside=(-0.8, 5.6, 80.0)), il.x[0] - 4.8, il.x[-1])
    off = search.effect(dict(outside=(0.0, 0.0, 80.0)), np.array([0.0]))
    assert il.lm71(1.0) == pytest.approx((max(lm71[0], off[0][0]), min(lm71[1], off[1][0])), abs=1e-10 * scale)


@pytest.mark.parametrize("name", ["moment in span 2", "shear at a pier", "moment on an overhang"])
def test_a_convoy_driven_the_other_way_on_the_line_drawn_the_other_way(overhung, name):
    """The deck's line listed from its far end is the mirror of the line; the
    truck driven backwards on it (every offset negated) meets the same
    positions, and the same extremes to rounding."""
    m, lines = overhung
    il = lines[name]
    target = {"moment in span 2": dict(kind="bar_force", bar=21, xi=0.3),
              "shear at a pier": dict(kind="bar_force", bar=15, xi=1.0, force_comp="tz"),
              "moment on an overhang": dict(kind="bar_force", bar=2, xi=0.5)}[name]
    mirror = m.influence_line(load_nodes=list(range(47, 0, -1)), **target)
    assert mirror.values == pytest.approx(il.values[::-1], rel=1e-12, abs=1e-12)
    back = [(-o, p) for o, p in TRUCK]
    blocks = [(-s - length, length, t) for s, length, t in BLOCKS]
    scale = np.max(np.abs(il.values)) * 1e3
    for a, b in [(il.moving_load_extreme(TRUCK), mirror.moving_load_extreme(back)),
                 (il.pattern_extreme(TRUCK, BLOCKS), mirror.pattern_extreme(back, blocks)),
                 (il.lm3_with_lm1(TRUCK, 2.0, 9.0), mirror.lm3_with_lm1(back, 2.0, 9.0)),
                 (il.lm71(1.0), mirror.lm71(1.0))]:
        assert a == pytest.approx(b, abs=1e-12 * scale)


# ---------------------------------------------------------------- steps

@pytest.mark.parametrize("call", [
    lambda il, s: il.moving_load_extreme(TRUCK, **s),
    lambda il, s: il.lm1(9.0, 1.0, 300.0, 1.0, 1.2, **s),
    lambda il, s: il.lm3(TRUCK, **s),
    lambda il, s: il.lm3_with_lm1(TRUCK, 2.0, 9.0, **s),
    lambda il, s: il.pattern_extreme(TRUCK, BLOCKS, **s),
    lambda il, s: il.pattern_extreme_dynamic(TRUCK, BLOCKS, 8.0, **s),
    lambda il, s: il.lm71(1.0, **s),
    lambda il, s: il.lm71_dynamic(1.0, 8.0, **s),
    lambda il, s: il.lm1_en_worst_placement(8.0, 1, **s).extremes(),
], ids=["convoy", "lm1", "lm3", "lm3_with_lm1", "pattern", "pattern dynamic", "lm71", "lm71 dynamic", "lm1 en"])
def test_steps_is_accepted_and_unused(overhung, call):
    il = overhung[1]["moment in span 2"]
    default = call(il, {})
    for steps in (0, 1, 7, 2 ** 63):
        assert call(il, {"steps": steps}) == default
    with pytest.raises(OverflowError):
        call(il, {"steps": -1})


def test_steps_is_accepted_and_unused_on_carriageways(overhung):
    m, lines = overhung
    il = lines["moment in span 2"]
    cw = m.add_carriageway(list(range(1, 47)), 7.0)
    calls = [lambda s: il.lm1_worst_placement(cw, 1, **s).extremes(),
             lambda s: il.worst_placement(cw, 9.0, TRUCK, BLOCKS, **s).extremes(),
             lambda s: il.worst_placement_per_lane(cw, [(9.0, TRUCK), (2.5, TRUCK)], **s).extremes(),
             lambda s: cw.lm3(il, "C1", **s).extremes(),
             lambda s: cw.lm3_custom(il, TRUCK, BLOCKS, **s).extremes()]
    for call in calls:
        assert call({"steps": 0}) == call({"steps": 2 ** 63}) == call({})
