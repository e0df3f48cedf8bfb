"""Loads on one influence line against hand results: uniform loads on the
sign-matched zones, the maximum moment of one and two axles on a simple span
(the centre of span bisecting the resultant and the nearest axle), EN 1991-2
LM1, LM2, LM3, LM71 and the dynamic factor, block patterns."""
import pytest

import tavo
from _influence_models import beam, cantilever_reaction_line, simple_span_moment_line

L = 20.0
L_PHI = "l_phi must be finite and > 0 and <= 2000 m, the determinant length of EN 1991-2 Table 6.2 (got "


@pytest.fixture(scope="module")
def span():
    """Midspan moment of a 20 m simple span, nodes every 0.5 m: x/2 up to 10 m."""
    return simple_span_moment_line(L, 40)


@pytest.fixture(scope="module")
def constant():
    """Ordinate -1 over [0, 100] (clamp reaction of a cantilever)."""
    return cantilever_reaction_line(100.0, 10)


@pytest.fixture(scope="module")
def empty():
    m, nodes, bars = beam(6.0, 3, [0, 3])
    return m.influence_line("reaction", [], node=nodes[0])


def approx(pair, rel=1e-9, abs=1e-9):
    return pytest.approx(pair, rel=rel, abs=abs)


# ---------------------------------------------------------------- uniform loads

@pytest.mark.parametrize("call, expected", [
    (lambda il: il.udl_extreme(3.0), (3.0 * L * L / 8, 0.0)),
    (lambda il: il.udl_extreme(-3.0), (-3.0 * L * L / 8, 0.0)),  # no swap for a negative intensity
    (lambda il: il.lm4(5.0), (5.0 * L * L / 8, 0.0)),
    (lambda il: il.unloaded_train(), (10.0 * L * L / 8, 0.0)),
    (lambda il: il.udl_outside(2.0, -1.0, 21.0), (0.0, 0.0)),
    (lambda il: il.udl_outside(2.0, float("-inf"), float("inf")), (0.0, 0.0)),
    (lambda il: il.udl_outside(2.0, 30.0, 40.0), (2.0 * L * L / 8, 0.0)),
    # outside [8, 12]: the triangle less 2 x (10^2 - 8^2) / 4
    (lambda il: il.udl_outside(2.0, 8.0, 12.0), (2.0 * (50.0 - 18.0), 0.0)),
    # an inverted interval is empty: the whole line is loaded, once
    (lambda il: il.udl_outside(2.0, 12.0, 8.0), (2.0 * L * L / 8, 0.0)),
    (lambda il: il.point_load_extreme(7.0), (7.0 * L / 4, 0.0)),
    (lambda il: il.point_load_extreme(-7.0), (0.0, -7.0 * L / 4)),
])
def test_uniform_and_point_loads_on_a_simple_span(span, call, expected):
    assert call(span) == approx(expected)


def test_two_span_pattern_loading():
    """Midspan moment of the first of two equal spans: span 1 alone loaded gives
    3 q L^2 / 32, span 2 alone -q L^2 / 32 (the line is cubic between nodes, so
    the trapezoids carry a mesh error of order h^2)."""
    Ls = 10.0
    m, nodes, bars = beam(2 * Ls, 80, [0, 40, 80])
    il = m.influence_line("bar_force", nodes, bar=bars[19], xi=1.0)
    hi, lo = il.udl_extreme(4.0)
    assert hi == pytest.approx(4.0 * 3 * Ls * Ls / 32, rel=1e-3)
    assert lo == pytest.approx(-4.0 * Ls * Ls / 32, rel=1e-3)


def test_short_lines_carry_no_uniform_load(empty):
    m, nodes, bars = beam(6.0, 3, [0, 3])
    one = m.influence_line("reaction", [nodes[1]], node=nodes[0])
    for il in (empty, one):
        assert il.udl_extreme(1.0) == (0.0, 0.0)
        assert il.lm4(1.0) == (0.0, 0.0) and il.unloaded_train() == (0.0, 0.0)
        assert il.udl_outside(1.0, 2.0, 3.0) == (0.0, 0.0)


# ---------------------------------------------------------------- moving axles

def test_single_axle(span):
    assert span.moving_load_extreme([(0.0, 90.0)]) == approx((90.0 * L / 4, 0.0))
    assert span.lm3([(0.0, 90.0)]) == span.moving_load_extreme([(0.0, 90.0)])


@pytest.mark.parametrize("axles, sections, m_max", [
    # two equal axles 4 m apart: e = 2 m, under either axle at L/2 -+ e/2
    ([(0.0, 100.0), (4.0, 100.0)], {9.0, 11.0}, 200.0 / L * (L / 2 - 1.0) ** 2),
    # 200 + 100 kN 6 m apart, the light axle ahead: resultant 2 m ahead of the
    # heavy axle, which stands at 9 m
    ([(0.0, 200.0), (6.0, 100.0)], {9.0}, 300.0 / L * (L / 2 - 1.0) ** 2),
])
def test_two_axle_absolute_maximum_moment(axles, sections, m_max):
    """Classic rule: the absolute maximum moment stands under the axle nearest
    the resultant when midspan bisects the distance between them:
    M = R (L/2 - e/2)^2 / L. The moment line of every section is swept."""
    m, nodes, bars = beam(L, 40, [0, 40])
    best = []
    for b in bars:
        il = m.influence_line("bar_force", nodes, bar=b, xi=0.0)
        best.append((il.moving_load_extreme(axles)[0], il.x[bars.index(b)]))
    value = max(v for v, _ in best)
    assert value == pytest.approx(m_max, rel=1e-9)
    assert {at for v, at in best if v > value * (1 - 1e-9)} == sections
    # The single heavier axle alone stays below it.
    assert max(a[1] for a in axles) * L / 4 < m_max


@pytest.mark.parametrize("axles, expected", [
    # the empty line before the convoy enters, both axles (8 kN) on the line
    ([(0.0, 5.0), (1.5, 3.0)], (0.0, -8.0)),
    # a convoy longer than the line: never both on it, and nothing on it while
    # the line lies between them
    ([(0.0, 5.0), (150.0, 3.0)], (0.0, -5.0)),
    # a lifting axle ahead: alone on the line as it enters (+3), the heavy axle
    # alone as it leaves (-5)
    ([(0.0, 5.0), (2.0, -3.0)], (3.0, -5.0)),
])
def test_convoys_enter_and_leave_the_line(constant, axles, expected):
    assert constant.moving_load_extreme(axles) == approx(expected, rel=1e-12)


def hand_sweep(il, axles, blocks=()):
    """Extremes of pattern_effect_at (each axle at its ordinate, each block
    integrated on its own) over every reference position that puts a point
    of the load on a node of the line, the positions a hair beside those,
    and two positions where the load stands wholly before and wholly past
    the line."""
    points = [o for o, _ in axles] + [s for s, _, _ in blocks] + [s + n for s, n, _ in blocks]
    at = {x - p for x in il.x for p in points}
    at |= {min(at) - 1.0, max(at) + 1.0}
    at |= {r + d for r in list(at) for d in (-1e-7, 1e-7)}
    effects = [il.pattern_effect_at(axles, list(blocks), r) for r in sorted(at)]
    return max(effects), min(effects)


@pytest.fixture(scope="module")
def end_reaction():
    """Reaction at the first support of a 20 m simple span, read with the unit
    force pushing up: from -1 at that support to 0 at the other, one sign."""
    m, nodes, bars = beam(L, 20, [0, 20])
    return m.influence_line("reaction", nodes, node=nodes[0], comp=2)


@pytest.mark.parametrize("line", ["constant", "end_reaction"])
@pytest.mark.parametrize("call, axles, blocks", [
    (lambda il: il.moving_load_extreme([(0.0, 5.0), (1.5, 3.0)]), [(0.0, 5.0), (1.5, 3.0)], []),
    (lambda il: il.pattern_extreme([(0.0, 5.0)], [(2.0, 4.0, 8.0)]), [(0.0, 5.0)], [(2.0, 4.0, 8.0)]),
    (lambda il: il.lm1(0.0, 1.0, 300.0, 1.0, 1.2), [(0.0, 300.0), (1.2, 300.0)], []),
    (lambda il: il.lm3([(0.0, 240.0), (1.5, 240.0)]), [(0.0, 240.0), (1.5, 240.0)], []),
])
def test_a_load_enters_and_leaves_a_line_of_one_sign_wholly(request, line, call, axles, blocks):
    # A line that is nowhere positive (the clamp of a cantilever, -1 all
    # along, or the end reaction of a span) has its maximum with the load
    # off it: 0, where the first axle on the line gave its own effect (-5 kN
    # on the cantilever, the entering axle's ordinate times its load on the
    # span). The hand sweep of the same load over every position, the empty
    # line before and after included, is the oracle.
    il = request.getfixturevalue(line)
    assert max(il.values) <= 0.0 < -min(il.values)
    got = call(il)
    assert got == approx(hand_sweep(il, axles, blocks), rel=1e-12, abs=1e-9)
    assert got[0] == 0.0 and got[1] < 0.0


def test_the_empty_line_leaves_a_line_of_both_signs_alone(two_span):
    # Where some position of the load beats the empty line on both sides,
    # the extremes are those positions', as before.
    axles = [(0.0, 5.0), (1.5, 3.0)]
    got = two_span.moving_load_extreme(axles)
    assert got[0] > 0.0 > got[1]
    assert got == approx(hand_sweep(two_span, axles), rel=1e-12)


# ---------------------------------------------------------------- blocks shorter than the rounding

@pytest.mark.parametrize("length", [5e-324, 1e-300, 1e-12, 1e-10])
def test_a_block_shorter_than_the_rounding_is_a_point_load_of_its_total(span, length):
    # Its intensity total / length was infinite (5e-324: (-inf, inf)), or
    # its area, a difference of areas from the start of the line, had lost
    # its digits (1e-12 m on the 20 m span: 50.022 for 50, a block of 10 kN
    # at midspan). It acts as its total at its middle, the closed form
    # T L / 4 at midspan: exactly the point load's extreme and effect.
    block = [(10.0 - length / 2, length, 10.0)]
    point = [(10.0, 10.0)]
    got = span.pattern_extreme([], block)
    assert got == span.pattern_extreme(point, [])
    assert got[0] == pytest.approx(10.0 * L / 4, rel=1e-9) and got[1] == 0.0
    assert span.pattern_effect_at([], block, 0.0) == span.pattern_effect_at(point, [], 0.0)


def test_a_block_above_the_rounding_keeps_its_spread(span):
    # 1 mm at midspan: the mean ordinate over it, below the peak by a
    # quarter of its length times the slope 1/2 on either side.
    hi, lo = span.pattern_extreme([], [(10.0 - 5e-4, 1e-3, 10.0)])
    assert hi == pytest.approx(10.0 * (L / 4 - 1e-3 / 8), rel=1e-9) and lo == 0.0


# ---------------------------------------------------------------- effects beyond the largest number

@pytest.mark.parametrize("call, text", [
    # (inf, 0.0)
    (lambda il: il.udl_extreme(1e308), "q must be finite and small enough that its effect on this line is finite "
                                       "(got 1e308)"),
    (lambda il: il.lm4(-1e308), "qfk must be finite and small enough that its effect on this line is finite "
                                "(got -1e308)"),
    (lambda il: il.udl_outside(1e308, 8.0, 12.0), "q must be finite and small enough that its effect on this line "
                                                  "is finite (got 1e308)"),
    (lambda il: il.point_load_extreme(-1e308), "p must be finite and small enough that its effect on this line is "
                                               "finite (got -1e308)"),
    # (nan, -inf): beta_q qak overflowed, and times the zero ordinate at an end
    (lambda il: il.lm2(162.8, -1e308), "beta_q must be finite and small enough that its effect on this line is "
                                       "finite (got -1e308)"),
    (lambda il: il.lm1(9.0, 1e308, 300.0, 1.0, 1.2), "alpha_q must be finite and small enough that its effect on "
                                                     "this line is finite (got 1e308)"),
    # two axles each of a finite effect, whose sum is not
    (lambda il: il.moving_load_extreme([(0.0, 1e308), (0.5, 1.2e308)]),
     "axle 1 load must be finite and small enough that its effect on this line is finite (got 1.2e308)"),
    (lambda il: il.pattern_extreme([(0.0, 1.0)], [(0.0, 0.5, 1e308)]),
     "segment 0 total must be finite and small enough that its effect on this line is finite (got 1e308)"),
    (lambda il: il.pattern_effect_at([(0.0, 1.0)], [(0.0, 0.5, 1e308)], 9.0),
     "segment 0 total must be finite and small enough that its effect on this line is finite (got 1e308)"),
    (lambda il: il.lm3_with_lm1([(0.0, 100.0)], 1.0, 1e308),
     "lm1_q_freq must be finite and small enough that its effect on this line is finite (got 1e308)"),
    # finite before the dynamic factor, past the largest number after it
    (lambda il: il.pattern_extreme_dynamic([(0.0, 3e307)], [], 4.0),
     "axle 0 load must be finite and small enough that its effect on this line is finite (got 3e307)"),
])
def test_an_effect_beyond_the_largest_number_refuses_the_largest_load(span, call, text):
    with pytest.raises(ValueError) as info:
        call(span)
    assert str(info.value) == text


def test_loads_just_inside_the_largest_number_keep_their_effect(span):
    # The same loads a hundred times smaller: the closed forms, signed.
    assert span.udl_extreme(1e306) == approx((1e306 * (L * L / 8), 0.0))
    assert span.lm2(162.8, -1e300) == approx((0.0, -162.8e300 * L / 4))
    assert span.pattern_extreme_dynamic([(0.0, 3e305)], [], 4.0)[0] == pytest.approx(
        3e305 * L / 4 * tavo.phi3(4.0), rel=1e-9)


# ---------------------------------------------------------------- EN 1991-2 road models

def test_lm1_hand_calculation(span):
    """9 kN/m over the triangle (450) plus two 300 kN axles 1.2 m apart, one at
    midspan: 300 x 5 + 300 x 4.4 = 2820."""
    assert span.lm1(9.0, 1.0, 300.0, 1.0, 1.2) == approx((3270.0, 0.0))
    # axle spacing 0: one axle of 2P
    assert span.lm1(0.0, 1.0, 150.0, 1.0, 0.0) == approx((300.0 * L / 4, 0.0))


@pytest.fixture(scope="module")
def two_span():
    """Midspan moment of the first of two 10 m spans: sagging under span 1,
    hogging under span 2, so a uniform load has zones of both signs."""
    m, nodes, bars = beam(20.0, 40, [0, 20, 40])
    return m.influence_line("bar_force", nodes, bar=bars[9], xi=1.0, force_comp="my")


@pytest.mark.parametrize("call", [
    lambda il, s: il.lm1(s * 9.0, 1.0, s * 300.0, 1.0, 1.2),
    lambda il, s: il.lm1(9.0, s, 300.0, s, 1.2),
    lambda il, s: il.lm3_with_lm1([(0.0, s * 240.0), (1.5, s * 240.0), (3.0, s * 240.0)], 4.0, s * 10.8),
], ids=["lm1 downward loads", "lm1 negative factors", "lm3 with lm1"])
def test_downward_loads_mirror_upward_ones(two_span, call):
    """The unit force of the line points along +Z; with +Z up a traffic load is
    negative. Every load reversed reverses the effect, so the extremes of the
    reversed loads are those of the loads as given, swapped and negated: the
    uniform load goes to the zones where it aggravates each extreme, and the
    tandem or vehicle sweep with it."""
    up = call(two_span, 1.0)
    assert up[0] > 0 and up[1] < 0
    assert call(two_span, -1.0) == approx((-up[1], -up[0]), rel=1e-12)


def test_lm1_on_a_line_of_zeros():
    m, nodes, bars = beam(6.0, 3, [0, 3])
    zero = m.influence_line("displacement", nodes, node=nodes[0])
    assert zero.lm1(9.0, 1.0, 300.0, 1.0, 1.2) == (0.0, 0.0)


@pytest.mark.parametrize("cls, one_wheel, load", [
    (1, False, 320.0), (2, False, 320.0), (1, True, 160.0),
    (4, False, 224.00000000000003), (4, True, 112.00000000000001),
    (5, False, 144.0), (6, True, 30.0),
])
def test_lm2_class(span, cls, one_wheel, load):
    top = max(span.values)
    low = min(span.values)
    assert span.lm2_class(cls, one_wheel) == (load * top, load * low)


def test_lm2_swaps_for_a_negative_axle(span):
    assert span.lm2(400.0, -0.5) == approx((0.0, -200.0 * L / 4))


@pytest.mark.parametrize("cls, exc, text", [
    (3, ValueError, "traffic load system 'EN 1991-2 LM1 class 3' is not built in: its adjustment factors alpha_Q, alpha_q and "
                    "beta are set by the National Annex, not here; give them yourself to InfluenceLine.lm1 (alpha_q, "
                    "alpha_q_axle) and lm2 (beta_q), or give the lane loads to worst_placement_per_lane"),
    (7, ValueError, "EN 1991-2 traffic class must be 1, 2, 3 (EN/NF) or 4, 5, 6 (tonnage 19t/12t/3.5t) (got 7); "
                    "the class is required, with no default"),
    (0, ValueError, None),
    (256, OverflowError, None),
])
def test_lm2_class_refusals(span, cls, exc, text):
    with pytest.raises(exc) as info:
        span.lm2_class(cls)
    if text:
        assert str(info.value) == text


def test_empty_line_gives_zero_everywhere(empty):
    assert empty.lm2(400.0, 0.8) == (0.0, 0.0)
    assert empty.lm2_class(1) == (0.0, 0.0)
    assert empty.point_load_extreme(3.0) == (0.0, 0.0)
    assert empty.moving_load_extreme([(0.0, 1.0)]) == (0.0, 0.0)
    assert empty.pattern_extreme([], [(0.0, 3.0, 3.0)]) == (0.0, 0.0)
    assert empty.lm3_with_lm1([(0.0, 1.0)], 0.0, 5.0) == (0.0, 0.0)
    assert empty.lm71(1.0) == (0.0, 0.0)
    with pytest.raises(ValueError, match="alpha = 0.9 is not one of"):
        empty.lm71(0.9)


# ---------------------------------------------------------------- LM3 with LM1

def test_lm3_with_lm1_on_a_simple_span(span):
    """One 100 kN axle at midspan with 10 kN/m outside [10 - c/2, 10 + c/2];
    off midspan the axle loses more than the uniform load gains."""
    for clearance, excluded in [(0.0, 0.0), (2.0, (100.0 - 81.0) / 2)]:
        got = span.lm3_with_lm1([(0.0, 100.0)], clearance, 10.0)
        assert got == approx((100.0 * L / 4 + 10.0 * (L * L / 8 - excluded), 0.0))


@pytest.mark.parametrize("axles, clearance, q, expected", [
    # Footprint from the reference point (offset 0) to 4 m, not from 2 m. The
    # minimum has both axles on the line and as much of the zone as possible
    # off it: reference at -2 m, zone [-2, 2], 98 m loaded. The maximum has
    # the vehicle off the line at the last position.
    ([(2.0, 50.0), (4.0, 50.0)], 0.0, 1.0, (0.0, -100.0 - 98.0)),
    ([(2.0, 50.0), (4.0, 50.0)], 2.0, 1.0, (0.0, -100.0 - 97.0)),  # zone [-3, 3]: 1 m more at each end
    ([(2.0, 50.0), (4.0, 50.0)], -10.0, 1.0, (0.0, -100.0 - 100.0)),  # empty zone: load everywhere
    # a point footprint: the uniform load alone once the vehicle has left
    ([(0.0, 50.0)], 0.0, 2.0, (0.0, -50.0 - 200.0)),
    ([], 0.0, 2.0, (0.0, 0.0)),
])
def test_lm3_with_lm1_exclusion_zone(constant, axles, clearance, q, expected):
    assert constant.lm3_with_lm1(axles, clearance, q) == approx(expected, rel=1e-12)


# ---------------------------------------------------------------- patterns

def test_pattern_block_on_a_constant_line(constant):
    # (0, 10, 50): wholly on the line at best, wholly off it at the first position
    assert constant.pattern_extreme([], [(0.0, 10.0, 50.0)]) == approx((0.0, -50.0), abs=1e-12)
    assert constant.pattern_effect_at([], [(0.0, 10.0, 50.0)], 95.0) == pytest.approx(-25.0)
    assert constant.pattern_effect_at([(0.0, 3.0)], [(0.0, 10.0, 50.0)], -1e3) == 0.0


def test_pattern_effect_bounded_by_the_extreme(span):
    """The effect at any reference (pattern_effect_at integrates each block on
    its own) stays within the extremes, and reaches them near where they are."""
    axles, blocks = [(0.0, 12.0), (1.5, 12.0), (6.0, 6.0)], [(-4.0, 3.0, 9.0), (7.0, 2.5, 5.0)]
    r0, r1 = 0.0 - 9.5, L - (-4.0)
    sampled = [span.pattern_effect_at(axles, blocks, r0 + k * (r1 - r0) / 4000) for k in range(4001)]
    hi, lo = span.pattern_extreme(axles, blocks)
    assert max(sampled) <= hi * (1 + 1e-12) and max(sampled) == pytest.approx(hi, rel=1e-4)
    assert min(sampled) >= lo
    assert span.pattern_extreme(axles, []) == span.moving_load_extreme(axles)
    assert span.pattern_extreme([], []) == (0.0, 0.0)


def test_zero_length_blocks_carry_nothing(constant):
    axle = [(0.0, 7.0)]
    assert constant.pattern_extreme(axle, []) == approx((0.0, -7.0))
    # blocks of no length carry nothing, wherever they stand
    assert constant.pattern_extreme(axle, [(-200.0, 0.0, 99.0), (200.0, 0.0, 99.0)]) == approx((0.0, -7.0))


@pytest.mark.parametrize("maintenance, phi", [(None, tavo.phi3), ("standard", tavo.phi3), ("CAREFUL", tavo.phi2)])
def test_pattern_extreme_dynamic(span, maintenance, phi):
    axles, blocks = [(0.0, 100.0)], [(1.0, 15.0, 1995.0)]
    kw = {} if maintenance is None else {"maintenance": maintenance}
    base = span.pattern_extreme(axles, blocks)
    got = span.pattern_extreme_dynamic(axles, blocks, 6.0, **kw)
    assert got == (base[0] * phi(6.0), base[1] * phi(6.0))


def test_pattern_extreme_dynamic_refusals(span):
    with pytest.raises(ValueError) as info:
        span.pattern_extreme_dynamic([], [], 0.0)
    assert str(info.value) == L_PHI + "0)"
    with pytest.raises(ValueError) as info:
        span.pattern_extreme_dynamic([], [], -1.0, maintenance="Poor")
    assert str(info.value) == "maintenance must be 'standard' or 'careful', got 'Poor'"
    with pytest.raises(TypeError) as info:
        span.pattern_extreme_dynamic("axles", [], 3.0)
    assert "while processing 'axles'" in info.value.__notes__
    with pytest.raises(TypeError) as info:
        span.pattern_extreme([], [[0.0, 1.0, 2.0]])
    assert "while processing 'segments'" in info.value.__notes__


# ---------------------------------------------------------------- LM71

def test_lm71_on_a_simple_span(span):
    """Axle group 0.8 m off centre so that two axles stand left of midspan:
    250 x 16.8 + 80 x (7.6^2 + 6^2) / 4 = 6075.2 kN m; a positive line has no
    negative zone and no relieving axle, so the minimum is 0."""
    assert span.lm71(1.0) == approx((6075.2, 0.0), abs=1e-12)
    assert span.lm71(1.21) == approx((6075.2 * 1.21, 0.0), abs=1e-12)


def test_lm71_on_a_constant_line(constant):
    """Ordinate -1 over 100 m: all four axles (1000 kN) with the group at an
    end of the line, where the 0.8 m gap before the tail falls off it, so the
    tail covers 100 - 5.6 m at 80 kN/m; no positive zone."""
    assert constant.lm71(1.0) == approx((0.0, -1000.0 - 80.0 * 94.4), abs=1e-9)


@pytest.mark.parametrize("kw, phi", [({}, tavo.phi3(4.0)), ({"maintenance": "careful"}, tavo.phi2(4.0))])
def test_lm71_dynamic(span, kw, phi):
    hi, lo = span.lm71(1.0)
    assert span.lm71_dynamic(1.0, 4.0, **kw) == (hi * phi, lo * phi)


@pytest.mark.parametrize("args, text", [
    ((0.9, 4.0), "LM71/SW0 classification factor alpha = 0.9 is not one of the EN 1991-2 §6.3.2(3)P values "
                 "0.75/0.83/0.91/1.00/1.10/1.21/1.33/1.46 (alpha is required, with no default)"),
    ((0.91, float("nan")), L_PHI + "NaN)"),
])
def test_lm71_refusals(span, args, text):
    with pytest.raises(ValueError) as info:
        span.lm71_dynamic(*args, maintenance="standard")
    assert str(info.value) == text
    with pytest.raises(ValueError, match="maintenance must be 'standard' or 'careful', got 'Standard '"):
        span.lm71_dynamic(1.0, -4.0, maintenance="Standard ")


# ---------------------------------------------------------------- values that are not finite

NAN, INF = float("nan"), float("inf")


@pytest.mark.parametrize("call, text", [
    # A convoy with an axle at no position answered (-inf, inf) and one with
    # an infinite load (inf, inf); a NaN intensity answered (nan, nan).
    (lambda il: il.moving_load_extreme([(0.0, 100.0), (NAN, 100.0)]), "axle 1 offset must be finite (got NaN)"),
    (lambda il: il.moving_load_extreme([(-INF, 100.0)]), "axle 0 offset must be finite (got -inf)"),
    (lambda il: il.lm3([(0.0, 100.0), (1.2, INF)]), "axle 1 load must be finite (got inf)"),
    (lambda il: il.pattern_extreme([(0.0, 100.0)], [(0.0, NAN, 10.0)]), "segment 0 length must be finite (got NaN)"),
    (lambda il: il.pattern_extreme_dynamic([], [(0.0, 1.0, -INF)], 4.0), "segment 0 total must be finite (got -inf)"),
    (lambda il: il.pattern_effect_at([(0.0, 100.0)], [], NAN), "r must be finite (got NaN)"),
    (lambda il: il.udl_extreme(NAN), "q must be finite (got NaN)"),
    (lambda il: il.point_load_extreme(-INF), "p must be finite (got -inf)"),
    (lambda il: il.lm1(9.0, 1.0, NAN, 1.0, 1.2), "qk_axle must be finite (got NaN)"),
    (lambda il: il.lm1(9.0, 1.0, 300.0, 1.0, INF), "axle_spacing must be finite (got inf)"),
    (lambda il: il.lm2(400.0, NAN), "beta_q must be finite (got NaN)"),
    (lambda il: il.lm4(INF), "qfk must be finite (got inf)"),
    (lambda il: il.udl_outside(NAN, 8.0, 12.0), "q must be finite (got NaN)"),
    # A NaN clearance excluded the uniform load from the whole line.
    (lambda il: il.lm3_with_lm1([(0.0, 100.0)], NAN, 2.0), "clearance must be finite (got NaN)"),
    (lambda il: il.lm3_with_lm1([(0.0, 100.0)], 1.0, INF), "lm1_q_freq must be finite (got inf)"),
])
def test_values_that_are_not_finite_are_refused_by_name(span, call, text):
    with pytest.raises(ValueError) as info:
        call(span)
    assert str(info.value) == text
