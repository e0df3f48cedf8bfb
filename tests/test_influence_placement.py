"""Transverse placement of road traffic over lanes against hand calculations on
the midspan moment line of a 20 m simple span (ordinate x/2, area 50 m^2;
a 1.2 m tandem with one axle at midspan gives 5 + 4.4 = 9.4 per unit axle
load): EN 1991-2 LM1 on carriageway lanes and on notional lanes, LM4, LM3 with
its accompanying frequent LM1, caller-supplied lane loads and weights."""
import pytest

import tavo
from _influence_models import beam, simple_span_moment_line

L, AREA, TANDEM = 20.0, 50.0, 9.4


@pytest.fixture(scope="module")
def span():
    return simple_span_moment_line(L, 40)


@pytest.fixture(scope="module")
def model():
    m, nodes, bars = beam(L, 40, [0, 40])
    return m, bars


def carriageway(model, width):
    m, bars = model
    return m.add_carriageway(bars, width)


def approx(v, rel=1e-9, abs=1e-9):
    return pytest.approx(v, rel=rel, abs=abs)


def flat(pairs):
    """(max, min) pairs as one flat list, for approximate comparison."""
    return [x for p in pairs for x in p]


# ---------------------------------------------------------------- LM1 on carriageway lanes

@pytest.mark.parametrize("width, cls, weights, per_lane", [
    # three 3.5 m lanes: 9 x 3.5, 2.5 x 1.2 x 3.5 (twice) kN/m; tandems 300, 200, 100 kN
    (10.5, 1, None, [31.5 * AREA + 300 * TANDEM, 10.5 * AREA + 200 * TANDEM, 10.5 * AREA + 100 * TANDEM]),
    (10.5, 1, [1.3, 1.0, 0.7], [31.5 * AREA + 300 * TANDEM, 10.5 * AREA + 200 * TANDEM, 10.5 * AREA + 100 * TANDEM]),
    # class 2: 0.7 x 9 x 3.5, 1.0 x 2.5 x 3.5; tandems 0.9 x 300, 0.8 x 200, 0.8 x 100
    (10.5, 2, None, [22.05 * AREA + 270 * TANDEM, 8.75 * AREA + 160 * TANDEM, 8.75 * AREA + 80 * TANDEM]),
    # class 4 on two 3.75 m lanes: alpha_wq = 3 x 2 / 7.5 = 0.8
    (7.5, 4, None, [0.58 * 9 * 3.75 * 0.8 * AREA + 96 * TANDEM, 2.09 * 2.5 * 3.75 * 0.8 * AREA + 96 * TANDEM]),
    # a fourth lane carries the UDL alone
    (12.0, 1, None, [27 * AREA + 300 * TANDEM, 9 * AREA + 200 * TANDEM, 9 * AREA + 100 * TANDEM, 9 * AREA]),
])
def test_lm1_worst_placement(span, model, width, cls, weights, per_lane):
    g = span.lm1_worst_placement(carriageway(model, width), cls, weights)
    w = weights or [1.0] * len(per_lane)
    assert flat(g.per_lane) == approx(flat([(p, 0.0) for p in per_lane]))
    assert g.lane_weights == w
    assert g.max == approx(sum(wi * p for wi, p in zip(w, per_lane)))
    assert g.min == 0.0
    assert g.extremes() == (g.max, g.min)


def test_lm1_per_lane_override_reproduces_lm1(span, model):
    c = carriageway(model, 10.5)
    loads = c.lm1_lane_loads(1)
    own = span.worst_placement_per_lane(c, loads)
    lm1 = span.lm1_worst_placement(c, 1)
    assert (own.max, own.min, own.per_lane) == (lm1.max, lm1.min, lm1.per_lane)


def test_lm4_crowd(span, model):
    g = span.lm4_worst_placement(carriageway(model, 10.5), [1.0, 0.5, -1.0])
    assert flat(g.per_lane) == approx(flat([(5.0 * 3.5 * AREA, 0.0)] * 3))
    assert g.max == approx(1.5 * 5.0 * 3.5 * AREA)
    assert g.min == approx(-5.0 * 3.5 * AREA)


def test_lanes_only_add_where_they_aggravate():
    """On the midspan moment line of the first of two spans, each lane's uniform
    load gives (A+ q, A- q): the maximum gathers the positive parts, the minimum
    the negative ones; a lane of weight 0 keeps its unweighted extremes but adds
    nothing; a negative weight swaps a lane's roles."""
    m, nodes, bars = beam(20.0, 40, [0, 20, 40])
    il = m.influence_line("bar_force", nodes, bar=bars[9], xi=1.0)
    a_pos, a_neg = il.udl_extreme(1.0)
    assert a_pos > 0 > a_neg
    c = m.add_carriageway(bars, 9.0)
    g = il.worst_placement(c, udl=2.0, weights=[1.0, 0.0, -0.5])
    assert flat(g.per_lane) == approx(flat([(2 * a_pos, 2 * a_neg)] * 3))
    assert g.max == approx(2 * a_pos + 0.5 * 2 * -a_neg)
    assert g.min == approx(2 * a_neg - 0.5 * 2 * a_pos)


def test_downward_lane_loads_mirror_upward_ones():
    """Lane loads given downward (negative, +Z up) on a line with zones of both
    signs: every lane's extremes, and the carriageway's, are those of the same
    loads upward, swapped and negated. Each lane lays its uniform load on the
    zones that aggravate the extreme its tandem is swept for."""
    m, nodes, bars = beam(20.0, 40, [0, 20, 40])
    il = m.influence_line("bar_force", nodes, bar=bars[9], xi=1.0)
    c = m.add_carriageway(bars, 10.5)
    weights = [0.6, 0.35, -0.1]
    for place in (lambda s: il.worst_placement(c, s * 27.0, [(0.0, s * 300.0), (1.2, s * 300.0)],
                                                weights=weights),
                  lambda s: il.worst_placement_per_lane(c, [(s * q, [(0.0, s * p), (1.2, s * p)])
                                                            for q, p in [(27.0, 300.0), (9.0, 200.0), (9.0, 0.0)]],
                                                        weights=weights)):
        up, down = place(1.0), place(-1.0)
        assert up.max > 0 > up.min
        assert down.extremes() == approx((-up.min, -up.max))
        assert flat(down.per_lane) == approx(flat([(-lo, -hi) for hi, lo in up.per_lane]))


def test_worst_placement_loads(span, model):
    c = carriageway(model, 6.0)
    nothing = span.worst_placement(c)
    assert (nothing.max, nothing.min, nothing.per_lane) == (0.0, 0.0, [(0.0, 0.0), (0.0, 0.0)])
    # 1 kN/m on the whole triangle, plus a 10 kN axle with a 2 m block of
    # 4 kN ahead of it: worst with the axle at midspan, the block on [10, 12]
    # (2 kN/m over a mean ordinate of 4.5).
    g = span.worst_placement(c, 1.0, [(0.0, 10.0)], [(0.0, 2.0, 4.0)])
    assert flat(g.per_lane) == approx(flat([(AREA + 10.0 * 5.0 + 2.0 * 9.0, 0.0)] * 2))


@pytest.mark.parametrize("call, text", [
    (lambda il, c: il.worst_placement(c, 1.0, weights=[1.0, 1.0]),
     "transverse weight vector has 2 entries but the carriageway has 3 lane(s)"),
    (lambda il, c: il.worst_placement_per_lane(c, [(1.0, [])]),
     "transverse weight vector has 1 entries but the carriageway has 3 lane(s)"),
    (lambda il, c: il.lm1_worst_placement(c, 1, [1.0]),
     "transverse weight vector has 1 entries but the carriageway has 3 lane(s)"),
    # class 3 is refused before the weight count
    (lambda il, c: il.lm1_worst_placement(c, 3, [1.0]),
     "traffic load system 'EN 1991-2 LM1 class 3' is not built in: its adjustment factors alpha_Q, alpha_q and "
     "beta are set by the National Annex, not here; give them yourself to InfluenceLine.lm1 (alpha_q, "
     "alpha_q_axle) and lm2 (beta_q), or give the lane loads to worst_placement_per_lane"),
    # a NaN weight would silently drop its lane from both extremes
    (lambda il, c: il.worst_placement(c, 1.0, weights=[1.0, float("nan"), 1.0]),
     "transverse weight of lane 2 must be finite (got NaN)"),
    (lambda il, c: il.lm1_worst_placement(c, 1, [float("inf"), 1.0, 1.0]),
     "transverse weight of lane 1 must be finite (got inf)"),
    (lambda il, c: il.lm1_en_worst_placement(11.0, 1, [1.0, 1.0, float("-inf")]),
     "transverse weight of lane 3 must be finite (got -inf)"),
    (lambda il, c: c.lm3(il, "C1", weights=[1.0, float("nan"), 1.0]),
     "transverse weight of lane 2 must be finite (got NaN)"),
    # A lane load that is not finite: (-inf, inf) or NaN in every lane it loads.
    (lambda il, c: il.worst_placement(c, float("nan")), "udl must be finite (got NaN)"),
    (lambda il, c: il.worst_placement(c, 1.0, [(0.0, 1.0), (float("inf"), 1.0)]),
     "axle 1 offset must be finite (got inf)"),
    (lambda il, c: il.worst_placement(c, 1.0, [], [(0.0, 1.0, float("nan"))]),
     "segment 0 total must be finite (got NaN)"),
    (lambda il, c: il.worst_placement_per_lane(c, [(1.0, [])] * 2 + [(float("-inf"), [])]),
     "lane 3 udl must be finite (got -inf)"),
    (lambda il, c: il.worst_placement_per_lane(c, [(1.0, []), (1.0, [(0.0, 300.0), (float("nan"), 300.0)]),
                                                   (1.0, [])]),
     "lane 2 axle 1 offset must be finite (got NaN)"),
    (lambda il, c: c.lm3(il, "C1", clearance=float("nan")), "clearance must be finite (got NaN)"),
    (lambda il, c: c.lm3_custom(il, [(0.0, float("inf"))], []), "axle 0 load must be finite (got inf)"),
    (lambda il, c: c.lm3_custom(il, [(0.0, 10.0)], [(float("nan"), 4.0, 20.0)]),
     "block 0 start must be finite (got NaN)"),
    (lambda il, c: il.lm1_worst_placement(c, 0),
     "EN 1991-2 traffic class must be 1, 2, 3 (EN/NF) or 4, 5, 6 (tonnage 19t/12t/3.5t) (got 0); the class is "
     "required, with no default"),
    # Finite lane loads or weights whose weighted sum passed the largest
    # number answered inf: the largest of them is refused.
    (lambda il, c: il.worst_placement(c, 1e308),
     "lane 1 udl must be finite and small enough that its effect on this line is finite (got 1e308)"),
    (lambda il, c: il.worst_placement(c, 9.0, [(0.0, 300.0)], weights=[1.0, 1e308, 1.0]),
     "transverse weight of lane 2 must be finite and small enough that its effect on this line is finite "
     "(got 1e308)"),
])
def test_placement_refusals(span, model, call, text):
    with pytest.raises(ValueError) as info:
        call(span, carriageway(model, 10.5))
    assert str(info.value) == text


def test_placement_argument_errors(span, model):
    c = carriageway(model, 10.5)
    with pytest.raises(TypeError) as info:
        span.worst_placement(span)
    assert "while processing 'carriageway'" in info.value.__notes__
    with pytest.raises(TypeError) as info:
        span.worst_placement_per_lane(c, [(1.0, "axles")] * 3)
    assert "while processing 'lane_loads'" in info.value.__notes__
    with pytest.raises(OverflowError) as info:
        span.lm1_worst_placement(c, 256)
    assert "while processing 'class'" in info.value.__notes__
    with pytest.raises(TypeError, match="cannot create 'tavo.GoverningPlacement' instances"):
        tavo.GoverningPlacement()


# ---------------------------------------------------------------- EN LM1 on notional lanes

@pytest.mark.parametrize("width, cls, weights, expected", [
    # three 3 m notional lanes and a 2 m residual of 1.2 x 2.5 x 2 kN/m
    (11.0, 1, None, dict(max=(27 + 9 + 9 + 6) * AREA + 600 * TANDEM, numbering=[1, 2, 3], residual=6 * AREA)),
    (3.0, 1, None, dict(max=27 * AREA + 300 * TANDEM, numbering=[1], residual=0.0)),
    (5.0, 1, None, dict(max=(27 + 6) * AREA + 300 * TANDEM, numbering=[1], residual=6 * AREA)),
    # two lanes of 2.7 m, no residual
    (5.4, 1, None, dict(max=(24.3 + 8.1) * AREA + 500 * TANDEM, numbering=[1, 2], residual=0.0)),
    # four lanes: the fourth carries the UDL of the un-numbered lanes
    (12.5, 2, None, dict(max=(0.7 * 27 + 7.5 * 3 + 2.5 * 0.5) * AREA + (270 + 160 + 80) * TANDEM,
                         numbering=[1, 2, 3, 0], residual=2.5 * 0.5 * AREA)),
    # the heaviest weight takes lane 1 and the residual is priced at it
    (11.0, 1, [0.5, 1.0, 0.8], dict(max=(27 + 0.8 * 9 + 0.5 * 9 + 6) * AREA + (300 + 0.8 * 200 + 0.5 * 100) * TANDEM,
                                   numbering=[3, 1, 2], residual=6 * AREA)),
])
def test_lm1_en_worst_placement(span, width, cls, weights, expected):
    p = span.lm1_en_worst_placement(width, cls, weights)
    assert p.max == approx(expected["max"])
    assert p.max_numbering == expected["numbering"]
    assert p.residual == approx((expected["residual"], 0.0))
    assert p.min == 0.0 and p.min_numbering == [0] * len(expected["numbering"])
    assert p.lane_weights == (weights or [1.0] * len(expected["numbering"]))
    assert p.extremes() == (p.max, p.min)


def test_lm1_en_relieving_position(span):
    """Weights (1, -1) on 6 m: lane 1 goes where it aggravates (position 0 for
    the maximum, 1 for the minimum); lane 2 gains nothing over the un-numbered
    load there and stays out."""
    p = span.lm1_en_worst_placement(6.0, 1, [1.0, -1.0])
    assert (p.max_numbering, p.min_numbering) == ([1, 0], [0, 1])
    assert p.max == approx(27 * AREA + 300 * TANDEM)
    assert p.min == approx(-(27 * AREA + 300 * TANDEM))


@pytest.mark.parametrize("width, cls, weights, text", [
    (2.99, 1, None, "EN 1991-2 carriageway roulable width = 2.99 m is below the smallest notional lane (3 m): "
                    "outside the EC1-2 Table 4.1 / NF Tableau 1-1 domain (a road carriageway is >= 3 m)"),
    (float("nan"), 1, None, "EN 1991-2 carriageway roulable width = NaN m is below the smallest notional lane"),
    (float("inf"), 1, None, "EN 1991-2 carriageway roulable width = inf m is below the smallest notional lane"),
    (11.0, 3, [1.0], "transverse weight vector has 1 entries but the carriageway has 3 lane(s)"),
    (11.0, 3, None, "traffic load system 'EN 1991-2 LM1 class 3'"),
    (2.0, 9, None, "EN 1991-2 traffic class must be 1, 2, 3"),
])
def test_lm1_en_refusals(span, width, cls, weights, text):
    with pytest.raises(ValueError) as info:
        span.lm1_en_worst_placement(width, cls, weights)
    assert str(info.value).startswith(text)


# ---------------------------------------------------------------- LM3 on a carriageway

def test_lm3_library_vehicle_is_its_axles_in_tonnes(span, model):
    c = carriageway(model, 10.5)
    lib = c.lm3(span, "VS_48_GRUE", clearance=1.0)
    own = c.lm3_custom(span, [(0.0, 24.0), (1.65, 24.0), (3.68, 24.0), (5.33, 24.0)], [], clearance=1.0)
    assert (lib.max, lib.min, lib.vehicle_term, lib.per_lane) == (own.max, own.min, own.vehicle_term, own.per_lane)


def test_lm3_hand_calculation(span, model):
    """A 10 t axle (98.1 kN) on lane 1 (index 1) of three 3.5 m lanes, class 1,
    clearance 2 m: frequent UDL of its lane 0.4 x 1.2 x 2.5 x 3.5 = 4.2 kN/m
    outside [9, 11] (50 - 9.5 m^2); the other lanes at frequent LM1 (0.4 UDL,
    0.75 tandem)."""
    c = carriageway(model, 10.5)
    p = c.lm3_custom(span, [(0.0, 10.0)], [], lanes=[1], clearance=2.0)
    vehicle = 98.1 * L / 4 + 4.2 * (AREA - 9.5)
    lane0 = 0.4 * 31.5 * AREA + 0.75 * 300 * TANDEM
    lane2 = 0.4 * 10.5 * AREA + 0.75 * 100 * TANDEM
    assert p.vehicle_term == approx((vehicle, 0.0))
    assert flat(p.per_lane) == approx(flat([(lane0, 0.0), (vehicle, 0.0), (lane2, 0.0)]))
    assert p.max == approx(lane0 + vehicle + lane2)
    assert (p.min, p.lane_weights) == (0.0, [1.0, 1.0, 1.0])
    # one lane, relieving weight: the weighted vehicle term alone, on the minimum
    one = carriageway(model, 3.5).lm3_custom(span, [(0.0, 10.0)], [], clearance=2.0, weights=[-2.0])
    assert (one.max, one.min) == approx((0.0, -2.0 * (98.1 * L / 4 + 0.4 * 9 * 3.5 * (AREA - 9.5))))


@pytest.mark.parametrize("kwargs, text", [
    (dict(lanes=[]), "EN 1991-2 LM3 was given no designated VS lane (lanes is empty): give the lane the special "
                     "vehicle runs on"),
    (dict(lanes=[5]), "lane count 6 contradicts Fascicule 61 Titre II Art. 2.2: a chargeable width of 10.5 m "
                      "yields 3 lane(s) (n = floor(width/3), with 5..6 m -> 2); the count is derived, not chosen"),
    (dict(lanes=[0, 1]), "EN 1991-2 LM3 was given 2 designated VS lanes: one special vehicle occupies one path, "
                         "and the placement along the influence line with lane weights does not spread one convoy "
                         "across lanes; give exactly one VS lane"),
    (dict(weights=[1.0]), "transverse weight vector has 1 entries but the carriageway has 3 lane(s)"),
    # class 3 passes the class check and is refused after the lanes and weights
    (dict(lanes=[5], **{"class": 3}), "lane count 6 contradicts"),
    (dict(**{"class": 3}), "traffic load system 'EN 1991-2 LM1 class 3'"),
    (dict(**{"class": 8}), "EN 1991-2 traffic class must be 1, 2, 3"),
])
def test_lm3_refusals(span, model, kwargs, text):
    c = carriageway(model, 10.5)
    with pytest.raises(ValueError) as info:
        c.lm3(span, "VS48", **kwargs)
    assert str(info.value).startswith(text)


def test_lm3_argument_errors(span, model):
    c = carriageway(model, 10.5)
    with pytest.raises(ValueError, match="unknown LM3 special vehicle .VS_49."):
        c.lm3(span, "VS_49")
    with pytest.raises(TypeError) as info:
        c.lm3(c, "VS48")
    assert "while processing 'il'" in info.value.__notes__
    with pytest.raises(TypeError) as info:
        c.lm3_custom(span, [(0.0, 10.0)], "blocks")
    assert "while processing 'blocks'" in info.value.__notes__
