"""Tendons, passage-point profiles and the prestress-loss functions:
closed-form oracles (load balancing, friction, draw-in area, EN 1992-1-1
relaxation) and every refusal text."""
import inspect
import math
import pathlib
import re
import subprocess
import sys

import pytest

import tavo

NOTE = "while processing '{}'"


def notes(exc):
    return "".join(getattr(exc, "__notes__", []))


# ---------------------------------------------------------------- Tendon


@pytest.mark.parametrize(
    "e_start, e_mid, e_end, force",
    [(0.0, -0.5, 0.0, 3e6), (0.2, -0.6, 0.1, 4.5e6), (-0.3, 0.4, -0.3, 1e6), (0.1, 0.1, 0.1, 2e6)],
)
def test_tendon_balances_its_equivalent_loads(e_start, e_mid, e_end, force):
    t = tavo.Tendon(5, e_start, e_mid, e_end, force)
    assert t.e_at(0.0) == e_start
    assert t.e_at(0.5) == pytest.approx(e_mid, abs=1e-15)
    assert t.e_at(1.0) == pytest.approx(e_end, abs=1e-15)
    assert t.sag() == pytest.approx(e_mid - (e_start + e_end) / 2, abs=1e-15)
    assert t.axial_force() == force
    assert t.end_moments() == (force * e_start, force * e_end)
    for length in (8.0, 35.0):
        w = t.balancing_udl(length)
        # Uniform load = P times the duct curvature (central differences of e(x)).
        h = 0.01
        curvature = (t.e_at(0.3 + h) - 2 * t.e_at(0.3) + t.e_at(0.3 - h)) / (h * length) ** 2
        assert w == pytest.approx(force * curvature, rel=1e-9, abs=1e-6)
        # Vertical equilibrium with the anchor transverse forces +P e'(0), -P e'(L).
        s0, s1 = t.anchor_tangents(length)
        assert w * length + force * s0 - force * s1 == pytest.approx(0.0, abs=1e-6 * force)


def test_draped_tendon_balancing_load_is_8pf_over_l2():
    t = tavo.Tendon(bar=1, e_start=0.0, e_mid=-0.45, e_end=0.0, force=2.5e6)
    assert t.balancing_udl(30.0) == pytest.approx(8 * 2.5e6 * 0.45 / 30.0**2, rel=1e-15)
    assert t.balancing_udl(0.0) == 0.0
    assert t.balancing_udl(-3.0) == 0.0
    assert t.anchor_tangents(-1.0) == (0.0, 0.0)
    assert t.e_at(2.0) == pytest.approx(-0.45 * 4 * 2 * (1 - 2), rel=1e-15)  # no clamping


@pytest.mark.parametrize(
    "args, exc, param",
    [((1.5, 0, 0, 0, 1), TypeError, "bar"), ((2**64, 0, 0, 0, 1), OverflowError, "bar"), ((1, 0, "a", 0, 1), TypeError, "e_mid")],
)
def test_tendon_argument_errors(args, exc, param):
    with pytest.raises(exc) as e:
        tavo.Tendon(*args)
    assert NOTE.format(param) in notes(e.value)


# ---------------------------------------------------------------- PassageProfile


def test_single_parabola_profile():
    p = tavo.PassageProfile([(0.0, 0.0), (5.0, -0.5), (10.0, 0.0)])
    assert p.e(5.0) == pytest.approx(-0.5, abs=1e-15)
    assert p.slope(0.0) == pytest.approx(-0.2, abs=1e-15)
    assert p.alpha(10.0) == pytest.approx(0.4, abs=1e-15)
    assert p.alpha(40.0) == pytest.approx(0.4, abs=1e-15)
    assert p.x_range() == (0.0, 10.0)
    t = p.to_tendon(4, 2e6)
    assert type(t) is tavo.Tendon
    assert (t.e_at(0.0), t.e_at(0.5), t.e_at(1.0)) == pytest.approx((0.0, -0.5, 0.0), abs=1e-15)
    assert t.sag() == pytest.approx(-0.5, abs=1e-15)
    u = tavo.Tendon.from_passage_points(4, [(0.0, 0.0), (5.0, -0.5), (10.0, 0.0)], 2e6)
    assert u.end_moments() == t.end_moments() and u.sag() == t.sag()


def test_four_points_keep_the_tangent_at_the_joint():
    pts = [(0.0, 0.1), (7.0, -0.5), (14.0, -0.2), (20.0, 0.2)]
    p = tavo.PassageProfile(pts)
    for x, e in pts:
        assert p.e(x) == pytest.approx(e, abs=1e-12)
    eps = 1e-7
    left = (p.e(14.0) - p.e(14.0 - eps)) / eps
    right = (p.e(14.0 + eps) - p.e(14.0)) / eps
    assert left == pytest.approx(right, abs=1e-5)
    # The deviation accumulates over both spans.
    total = abs(p.slope(14.0) - p.slope(0.0)) + abs(p.slope(20.0) - p.slope(14.0 + 1e-12))
    assert p.alpha(20.0) == pytest.approx(total, rel=1e-9)


STEEP = ("passage-point profile slope |e'| = 1 exceeds the small-slope limit (0.4); space the passage points further "
         "apart along the bar, so the duct stays flatter")


@pytest.mark.parametrize(
    "points, message",
    [
        ([(0, 0), (10, 0)], "a passage-point profile needs at least 3 points (a parabola)"),
        ([(0, 0), (5, 0), (5, 0.1)], "passage-point abscissae must be strictly increasing along the bar"),
        ([(0, 0), (6, 0), (5, 0.1)], "passage-point abscissae must be strictly increasing along the bar"),
        ([(0, 0), (1, -0.5), (2, 0)], STEEP),
        ([(0, 0), (1, float("nan")), (2, 0)], "passage-point coordinates must be finite (got (1, NaN) at point 1)"),
    ],
)
def test_profile_refusals(points, message):
    with pytest.raises(ValueError) as e:
        tavo.PassageProfile(points)
    assert str(e.value) == message
    with pytest.raises(ValueError) as e:
        tavo.Tendon.from_passage_points(1, points, 1e6)
    assert str(e.value) == message


@pytest.mark.parametrize("points", [[[0, 0], [5, -0.5], [10, 0]], "abc", 5, [(0, 0), (5,), (10, 0)], [(0, 0), (5, "a"), (10, 0)]])
def test_profile_points_must_be_float_pairs(points):
    with pytest.raises((TypeError, ValueError)) as e:
        tavo.PassageProfile(points)
    assert NOTE.format("points") in notes(e.value)


# ---------------------------------------------------------------- loss functions


def test_function_signatures():
    params = {
        "friction_force": ["p0", "mu", "alpha", "k", "s"],
        "anchorage_setback": ["ep", "delta", "p_slope"],
        "anchorage_setback_bounded": ["ep", "delta", "p_slope", "l"],
        "anchorage_setback_double_end": ["ep", "delta", "p_slope", "l", "ends"],
        "elastic_shortening_loss": ["ep", "ec", "sigma_c"],
        "ec2_relaxation": ["relax_class", "t_hours", "sigma_pi", "fpk"],
        "deferred_loss": ["ep", "ec", "eps_shrinkage", "phi_creep", "sigma_c", "relaxation", "cf"],
    }
    for name, expected in params.items():
        fn = getattr(tavo, name)
        assert list(inspect.signature(fn).parameters) == expected
        # The units the formulas work in are part of the documentation.
        assert "MPa" in fn.__doc__ or name == "friction_force"


@pytest.mark.parametrize(
    "p0, mu, alpha, k, s, expected",
    [
        (1000, 0.2, -0.5, 0.001, -3, 1000 * math.exp(-0.1)),
        (1000, 0.19, 0.3, 0.0, 25, 1000 * math.exp(-0.057)),
        (1000, 0.0, 0.3, 0.002, 25, 1000 * math.exp(-0.05)),
        (5e6, 0.0, 1.0, 0.0, 40, 5e6),
    ],
)
def test_friction(p0, mu, alpha, k, s, expected):
    assert tavo.friction_force(p0, mu, alpha, k, s) == pytest.approx(expected, rel=1e-15)


def test_friction_along_a_profile():
    p = tavo.PassageProfile([(0.0, 0.0), (15.0, -0.6), (30.0, 0.0)])
    alpha = p.alpha(30.0)
    assert alpha == pytest.approx(8 * 0.6 / 30.0, rel=1e-14)
    assert tavo.friction_force(3e6, 0.19, alpha, 0.0005, 30.0) == pytest.approx(
        3e6 * math.exp(-(0.19 * 0.16 + 0.0005 * 30.0)), rel=1e-14
    )


@pytest.mark.parametrize(
    "ep, delta, p_slope, l",
    [(195000, 0.006, 2.0, 40.0), (195000, 0.006, 2.0, 20.0), (195000, 0.006, 0.0, 30.0), (200000, 0.008, 1.2, 100.0), (200000, 0.004, 15.0, 5.0)],
)
def test_drawin_loss_area_equals_ep_delta(ep, delta, p_slope, l):
    regime, omega, dsigma = tavo.anchorage_setback_bounded(ep, delta, p_slope, l)
    assert regime in ("wedge", "full_length")
    assert omega <= l
    # Loss diagram dsigma - 2 p x over the slipped zone: its area is the slip times Ep.
    area = dsigma * omega - p_slope * omega**2
    assert area == pytest.approx(ep * delta, rel=1e-12)
    if regime == "wedge":
        assert (omega, dsigma) == pytest.approx(tavo.anchorage_setback(ep, delta, p_slope), rel=1e-15)


def test_drawin_values_and_refusal():
    assert tavo.anchorage_setback(195000, 0.006, 0.0) == (0.0, 0.0)
    w = math.sqrt(585.0)
    assert tavo.anchorage_setback_bounded(195000, 0.006, 2, 40) == pytest.approx(("wedge", w, 4 * w))
    assert tavo.anchorage_setback_bounded(195000, 0.006, 2, 20) == ("full_length", 20.0, pytest.approx(98.5))
    assert tavo.anchorage_setback_bounded(195000, 0.006, 0, 30) == ("full_length", 30.0, pytest.approx(39.0))
    assert tavo.anchorage_setback_bounded(0, 0.006, 2, 0) == ("wedge", 0.0, 0.0)
    for l, shown in [(0, "0"), (-2.5, "-2.5"), (float("nan"), "NaN")]:
        with pytest.raises(ValueError) as e:
            tavo.anchorage_setback_bounded(195000, 0.006, 2, l)
        assert str(e.value) == (
            f"anchorage_setback_bounded: draw-in delta = 0.006 requested on a tendon of non-positive length l = {shown}"
            " (no geometry to absorb the slip)"
        )


def test_double_end_drawin():
    one = tavo.anchorage_setback_bounded(195000, 0.006, 2, 40)
    d_or = tavo.anchorage_setback_double_end(195000, 0.006, 2, 40, "or")
    assert d_or == (one[2], one[1], 0.0, 0.0, False)
    assert tavo.anchorage_setback_double_end(195000, 0.006, 2, 40, "ex") == (0.0, 0.0, one[2], one[1], False)
    apart = tavo.anchorage_setback_double_end(195000, 0.006, 2, 60, "or_ex")
    assert apart[4] is False and apart[0] == apart[2]
    oe = tavo.anchorage_setback_double_end(195000, 0.006, 2, 40, "or_ex")
    eo = tavo.anchorage_setback_double_end(195000, 0.006, 2, 40, "ex_or")
    assert oe[4] is True and eo[4] is True
    assert oe[:4] == (eo[2], eo[3], eo[0], eo[1])
    # Second lock-off: loss falling at 2p over u = l - w1, flat beyond; area Ep delta.
    u = 40 - one[1]
    d2, w2 = oe[2], oe[3]
    assert w2 == 40.0
    area = d2 * 40 - 2 * 2 * (u * u / 2 + u * (40 - u))
    assert area == pytest.approx(195000 * 0.006, rel=1e-12)
    full = tavo.anchorage_setback_double_end(195000, 0.006, 2, 20, "ex_or")
    assert full[4] is True
    # No slip: nothing lost and nothing overlapping, whatever the length.
    assert tavo.anchorage_setback_double_end(0.0, 0.006, 2, -4.0, "or_ex") == (0.0, 0.0, 0.0, 0.0, False)


@pytest.mark.parametrize("word, shown", [("OR", '"OR"'), ("or ", '"or "'), ('a"b', '"a\\"b"'), ("x\\y", '"x\\\\y"'), ("t\tab", '"t\\tab"')])
def test_double_end_words_are_exact(word, shown):
    with pytest.raises(ValueError) as e:
        tavo.anchorage_setback_double_end(195000, 0.006, 2, 40, word)
    assert str(e.value) == f'unknown tensioning ends {shown} (expected one of "or", "ex", "or_ex", "ex_or")'


def test_word_checked_after_the_floats():
    with pytest.raises(TypeError) as e:
        tavo.anchorage_setback_double_end(195000, 0.006, 2, "long", "OR")
    assert NOTE.format("l") in notes(e.value)
    with pytest.raises(TypeError) as e:
        tavo.ec2_relaxation("bogus", 1000, "high", 1860)
    assert NOTE.format("sigma_pi") in notes(e.value)
    with pytest.raises(TypeError) as e:
        tavo.ec2_relaxation(2, 1000, 1300, 1860)
    assert NOTE.format("relax_class") in notes(e.value)
    assert str(e.value) == ('relax_class must be a word: "1"/"class1"/"ordinary", "2"/"class2"/"low"/"low_relaxation" '
                            'or "3"/"class3"/"bars" (got 2)')


def test_shortening_and_deferred_losses():
    assert tavo.elastic_shortening_loss(195000, 35000, 12.0) == pytest.approx(195000 / 35000 * 12.0, rel=1e-15)
    assert tavo.elastic_shortening_loss(195000, 0.0, 12.0) == 0.0
    assert tavo.deferred_loss(195000, 35000, 3e-4, 2.0, 8.0, 40.0, 5 / 6) == pytest.approx(
        5 / 6 * 40.0 + 195000 * 3e-4 + 195000 / 35000 * 2.0 * 8.0, rel=1e-15
    )
    assert tavo.deferred_loss(195000, 0.0, 3e-4, 2.0, 8.0, 40.0, 1.0) == pytest.approx(40.0 + 58.5, rel=1e-15)


# EN 1992-1-1 eq. 3.28 to 3.30: (class factor, rho1000 %, exponent coefficient).
RELAXATION = {"1": (5.39, 8.0, 6.7), "2": (0.66, 2.5, 9.1), "3": (1.98, 4.0, 8.0)}


@pytest.mark.parametrize("words", [("1", "class1", "ORDINARY"), ("2", "Class2", "low", "LOW_RELAXATION"), ("3", "class3", "Bars")])
def test_relaxation_eq_3_29(words):
    c, rho, a = RELAXATION[words[0]]
    fpk = 1860.0
    for mu in (0.5, 0.6, 0.7, 0.8):
        for t in (1.0, 1000.0, 500000.0):
            expected = c * rho * math.exp(a * mu) * (t / 1000) ** (0.75 * (1 - mu)) * 1e-5 * mu * fpk
            for w in words:
                assert tavo.ec2_relaxation(w, t, mu * fpk, fpk) == pytest.approx(expected, rel=1e-12)
    # Up to fpk itself (mu = 1, no time dependence left).
    assert tavo.ec2_relaxation(words[0], 10.0, fpk, fpk) == pytest.approx(c * rho * math.exp(a) * 1e-5 * fpk, rel=1e-12)
    for t, s, f in [(0.0, 1300, fpk), (-1.0, 1300, fpk), (100, 0.0, fpk), (100, 1300, 0.0)]:
        assert tavo.ec2_relaxation(words[0], t, s, f) == 0.0


@pytest.mark.parametrize(
    "call, message",
    [
        # 1e6 MPa against fpk 1860: the ratio was capped at 1 and the loss
        # came back as 147,762 MPa, eighty times the steel's strength.
        (lambda: tavo.ec2_relaxation("2", 1000, 1e6, 1860), "sigma_pi must be finite and >= 0 and <= fpk = 1860 (got 1000000)"),
        (lambda: tavo.ec2_relaxation("2", 1000, -1300, 1860), "sigma_pi must be finite and >= 0 and <= fpk = 1860 (got -1300)"),
        (lambda: tavo.ec2_relaxation("2", 1000, 1300, -1860),
         "fpk must be finite and 0 (not given) or >= 10 and <= 3000 MPa (got -1860)"),
        # A negative modulus turned a loss into a gain.
        (lambda: tavo.elastic_shortening_loss(-195000, 35000, 12.0), "ep must be >= 0 (got -195000)"),
        (lambda: tavo.elastic_shortening_loss(195000, -35000, 12.0), "ec must be >= 0 (got -35000)"),
        (lambda: tavo.deferred_loss(-195000, 35000, 3e-4, 2.0, 8.0, 40.0, 1.0), "ep must be >= 0 (got -195000)"),
        (lambda: tavo.anchorage_setback(-195000, 0.006, 2.0), "ep must be >= 0 (got -195000)"),
        (lambda: tavo.anchorage_setback_bounded(-195000, 0.006, 2.0, 40), "ep must be >= 0 (got -195000)"),
        # Negative friction coefficients made the force grow along the duct.
        (lambda: tavo.friction_force(1e6, -0.19, 0.3, 0.0, 25), "mu must be >= 0 (got -0.19)"),
        (lambda: tavo.friction_force(1e6, 0.19, 0.3, -0.001, 25), "k must be >= 0 (got -0.001)"),
        # A tendon pulls on its anchors: a negative force would push.
        (lambda: tavo.Tendon(1, 0.0, -0.5, 0.0, -3e6), "force must be finite and >= 0 (got -3000000)"),
        (lambda: tavo.Tendon.from_passage_points(1, [(0, 0), (5, -0.5), (10, 0)], -1.0), "force must be finite and >= 0 (got -1)"),
        (lambda: tavo.PassageProfile([(0, 0), (5, -0.5), (10, 0)]).to_tendon(1, -1.0), "force must be finite and >= 0 (got -1)"),
    ],
)
def test_values_no_tendon_can_have_are_refused_with_their_range(call, message):
    with pytest.raises(ValueError) as e:
        call()
    assert str(e.value) == message


EP_RANGE = "ep must be finite and 0 (not given) or >= 50000 and <= 300000 MPa (got {})"
FPK_RANGE = "fpk must be finite and 0 (not given) or >= 10 and <= 3000 MPa (got {})"
EC_RANGE = "ec must be finite and 0 (not given) or >= 1000 and <= 100000 MPa (got {})"
SIGMA_C_RANGE = "sigma_c must be finite and >= -1000 and <= 1000 MPa (got {})"
SHRINKAGE_RANGE = "eps_shrinkage must be finite and >= 0 and <= 0.01 m/m (got {})"
MU_RANGE = "mu must be finite and >= 0 and <= 1 per rad (got {})"
K_RANGE = "k must be finite and 0 (not given) or >= 0.0001 and <= 0.1 per m (got {})"


@pytest.mark.parametrize(
    "call, message",
    [
        # A modulus in Pa: the draw-in came back as 18,469 m and 126,698 MPa
        # lost at the anchor; in GPa or ksi, far too small.
        (lambda: tavo.anchorage_setback(195e9, 0.006, 3.43), EP_RANGE.format("195000000000")),
        (lambda: tavo.anchorage_setback(195.0, 0.006, 3.43), EP_RANGE.format("195")),
        (lambda: tavo.anchorage_setback_bounded(195e9, 0.006, 3.43, 60.0), EP_RANGE.format("195000000000")),
        (lambda: tavo.anchorage_setback_double_end(28500.0, 0.006, 3.43, 60.0, "or_ex"), EP_RANGE.format("28500")),
        (lambda: tavo.elastic_shortening_loss(195e9, 35000.0, 12.0), EP_RANGE.format("195000000000")),
        (lambda: tavo.deferred_loss(195e9, 35000.0, 3e-4, 2.0, 8.0, 40.0, 1.0), EP_RANGE.format("195000000000")),
        # A draw-in in mm: 6 m on a 60 m tendon slipped its whole length and
        # lost 19,706 MPa.
        (lambda: tavo.anchorage_setback_bounded(195000.0, 6.0, 3.43, 60.0),
         "delta must be finite and <= 1.2 m, 2 % of the tendon's length of 60 m (got 6)"),
        (lambda: tavo.anchorage_setback_double_end(195000.0, 6.0, 3.43, 60.0, "ex"),
         "delta must be finite and <= 1.2 m, 2 % of the tendon's length of 60 m (got 6)"),
        # A strength in Pa or GPa: the ratio of stresses kept the loss in
        # that unit, returned as MPa.
        (lambda: tavo.ec2_relaxation("2", 1000.0, 1.395e9, 1.86e9), FPK_RANGE.format("1860000000")),
        (lambda: tavo.ec2_relaxation("2", 1000.0, 1.395, 1.86), FPK_RANGE.format("1.86")),
        # A concrete modulus in Pa made the elastic loss a millionth of
        # itself; in GPa, a thousand times too large (66,857 MPa for 12 MPa
        # of concrete stress); one denormal made it -inf.
        (lambda: tavo.elastic_shortening_loss(195000.0, 35e9, 12.0), EC_RANGE.format("35000000000")),
        (lambda: tavo.elastic_shortening_loss(195000.0, 35.0, 12.0), EC_RANGE.format("35")),
        (lambda: tavo.elastic_shortening_loss(195000.0, 999.0, 12.0), EC_RANGE.format("999")),
        (lambda: tavo.elastic_shortening_loss(195000.0, 5e-324, -1e308), EC_RANGE.format("5e-324")),
        (lambda: tavo.deferred_loss(195000.0, 35e9, 3e-4, 2.0, 8.0, 40.0, 1.0), EC_RANGE.format("35000000000")),
        # A concrete stress in Pa or kPa: losses of millions of MPa, or gains.
        (lambda: tavo.elastic_shortening_loss(195000.0, 35000.0, 12e6), SIGMA_C_RANGE.format("12000000")),
        (lambda: tavo.elastic_shortening_loss(195000.0, 35000.0, -12e3), SIGMA_C_RANGE.format("-12000")),
        (lambda: tavo.elastic_shortening_loss(195000.0, 35000.0, -1e308), SIGMA_C_RANGE.format("-1e308")),
        (lambda: tavo.deferred_loss(195000.0, 35000.0, 3e-4, 2.0, 8e6, 40.0, 1.0), SIGMA_C_RANGE.format("8000000")),
        (lambda: tavo.deferred_loss(195000.0, 35000.0, 3e-4, 2.0, 1000.5, 40.0, 1.0), SIGMA_C_RANGE.format("1000.5")),
        # A shrinkage strain in per mille or micro-strain took 58,500 MPa or
        # 58.5 million MPa for 58.5; one drawn shortening-negative took its
        # 58.5 MPa off the loss.
        (lambda: tavo.deferred_loss(195000.0, 35000.0, 0.3, 2.0, 8.0, 40.0, 1.0), SHRINKAGE_RANGE.format("0.3")),
        (lambda: tavo.deferred_loss(195000.0, 35000.0, 300.0, 2.0, 8.0, 40.0, 1.0), SHRINKAGE_RANGE.format("300")),
        (lambda: tavo.deferred_loss(195000.0, 35000.0, -3e-4, 2.0, 8.0, 40.0, 1.0), SHRINKAGE_RANGE.format("-0.0003")),
        (lambda: tavo.deferred_loss(195000.0, 35000.0, 1e304, 2.0, 8.0, 40.0, 1.0), SHRINKAGE_RANGE.format("1e304")),
        # Friction in percent, a wobble per km: the tendon kept 5 % of its
        # force over 25 m, or none.
        (lambda: tavo.friction_force(3e6, 19.0, 0.16, 0.0005, 25.0), MU_RANGE.format("19")),
        (lambda: tavo.friction_force(3e6, 1.01, 0.16, 0.0005, 25.0), MU_RANGE.format("1.01")),
        (lambda: tavo.friction_force(3e6, 0.19, 0.16, 1.5, 25.0), K_RANGE.format("1.5")),
        (lambda: tavo.friction_force(3e6, 0.19, 0.16, 0.101, 25.0), K_RANGE.format("0.101")),
        # A wobble per mm: the tendon lost almost nothing to it over 25 m.
        (lambda: tavo.friction_force(3e6, 0.19, 0.16, 5e-7, 25.0), K_RANGE.format("5e-7")),
    ],
)
def test_loss_functions_refuse_a_number_in_another_unit(call, message):
    with pytest.raises(ValueError) as e:
        call()
    assert str(e.value) == message


@pytest.mark.parametrize("ep", [195e9, 195.0, 1e6])
def test_a_modulus_is_judged_by_one_rule_in_the_loss_functions_and_the_timeline(ep):
    with pytest.raises(ValueError) as standalone:
        tavo.elastic_shortening_loss(ep, 35000.0, 12.0)
    with pytest.raises(ValueError) as timeline:
        tavo.Timeline().prestress_losses(tavo.Tendon(1, 0.0, -0.2, 0.0, 1.8e6), ep=ep, ap=1.4e-3)
    assert str(standalone.value) == str(timeline.value)


@pytest.mark.parametrize("losses, message", [(dict(mu=19.0), MU_RANGE.format("19")), (dict(k=1.5), K_RANGE.format("1.5"))])
def test_friction_is_judged_by_one_rule_in_the_loss_function_and_the_timeline(losses, message):
    given = {"mu": 0.19, "k": 0.0005, **losses}
    with pytest.raises(ValueError) as standalone:
        tavo.friction_force(3e6, given["mu"], 0.16, given["k"], 25.0)
    with pytest.raises(ValueError) as timeline:
        tavo.Timeline().prestress_losses(tavo.Tendon(1, 0.0, -0.2, 0.0, 1.8e6), **given)
    assert str(standalone.value) == str(timeline.value) == message


def test_loss_functions_take_every_concrete_and_duct_at_the_ends_of_the_ranges():
    # The softest and stiffest concretes, the strongest compression and
    # tension, no shrinkage and 1 %, no friction and the most a duct has:
    # the closed forms, a compression shortening the steel (a loss), a
    # tension lengthening it (a gain).
    for ec in (1000.0, 100000.0):
        for sigma_c in (1000.0, -1000.0):
            loss = tavo.elastic_shortening_loss(195000.0, ec, sigma_c)
            assert loss == pytest.approx(195000.0 / ec * sigma_c, rel=1e-15)
            assert (loss > 0) == (sigma_c > 0)
    for eps in (0.0, 0.01):
        assert tavo.deferred_loss(195000.0, 35000.0, eps, 2.0, 8.0, 40.0, 1.0) == pytest.approx(
            40.0 + 195000.0 * eps + 195000.0 / 35000.0 * 2.0 * 8.0, rel=1e-15)
    assert tavo.deferred_loss(195000.0, 0.0, 3e-4, 2.0, 1000.0, 40.0, 1.0) == pytest.approx(40.0 + 58.5, rel=1e-15)
    for mu, k in ((0.0, 0.0), (1.0, 0.1)):
        assert tavo.friction_force(3e6, mu, 0.16, k, 25.0) == pytest.approx(3e6 * math.exp(-(mu * 0.16 + k * 25.0)),
                                                                            rel=1e-15)
    t = tavo.Timeline()
    t.prestress_losses(tavo.Tendon(1, 0.0, -0.2, 0.0, 1.8e6), mu=1.0, k=0.1)
    assert t.event_count() == 1


def test_loss_functions_take_every_tendon_at_the_ends_of_the_ranges():
    # The moduli of fibre and steel tendons, a draw-in of 2 % of the tendon,
    # the strengths of the weakest and strongest steels: the closed forms.
    for ep in (50000.0, 300000.0):
        omega, dsigma = tavo.anchorage_setback(ep, 0.006, 2.0)
        assert omega == pytest.approx(math.sqrt(ep * 0.006 / 2.0), rel=1e-15) and dsigma == pytest.approx(4 * omega)
        assert tavo.elastic_shortening_loss(ep, 35000.0, 12.0) == pytest.approx(ep / 35000.0 * 12.0, rel=1e-15)
        assert tavo.deferred_loss(ep, 0.0, 3e-4, 2.0, 8.0, 40.0, 1.0) == pytest.approx(40.0 + ep * 3e-4, rel=1e-15)
    # All of a 10 m tendon slips by 0.2 m: p l + ep delta / l, the full-length trapezoid.
    assert tavo.anchorage_setback_bounded(195000.0, 0.2, 2.0, 10.0) == ("full_length", 10.0, pytest.approx(3920.0))
    assert tavo.anchorage_setback_double_end(195000.0, 0.2, 2.0, 10.0, "or")[:2] == (pytest.approx(3920.0), 10.0)
    for fpk in (10.0, 3000.0):
        assert tavo.ec2_relaxation("2", 1000.0, 0.7 * fpk, fpk) == pytest.approx(
            0.66 * 2.5 * math.exp(9.1 * 0.7) * 1e-5 * 0.7 * fpk, rel=1e-12)


@pytest.mark.parametrize(
    "call, message",
    [
        # A friction slope of one denormal: the slipped zone had no end and
        # (inf, inf) came back as a result.
        (lambda: tavo.anchorage_setback(195000, 0.006, 5e-324),
         "p_slope must be finite and large enough that omega = sqrt(ep delta / p_slope) is finite (got 5e-324)"),
        # A slip whose ep delta overflowed is beyond any anchorage's draw-in.
        (lambda: tavo.anchorage_setback(195000, 1e304, 2.0),
         "delta must be finite and <= 0.05 m, the draw-in of an anchorage's wedges (got 1e304)"),
        # A draw-in on a tendon too short to take it made the full-length
        # loss infinite: it is more than 2 % of the tendon's length.
        (lambda: tavo.anchorage_setback_bounded(195000, 0.006, 2.0, 5e-324),
         "delta must be finite and <= 0 m, 2 % of the tendon's length of 5e-324 m (got 0.006)"),
        (lambda: tavo.anchorage_setback_double_end(195000, 0.006, 2.0, 5e-324, "or_ex"),
         "delta must be finite and <= 0 m, 2 % of the tendon's length of 5e-324 m (got 0.006)"),
        # A creep coefficient or a relaxation loss that took the loss past
        # the finite numbers is beyond its range, as the concrete's modulus
        # and stress are.
        (lambda: tavo.deferred_loss(195000, 35000, 3e-4, 1e307, 8.0, 40.0, 1.0),
         "phi_creep must be finite and >= 0 and <= 10, a creep coefficient (a ratio of strains) (got 1e307)"),
        (lambda: tavo.deferred_loss(195000, 35000, 3e-4, 2.0, 8.0, 1e308, 2.0),
         "relaxation must be finite and >= 0 and <= 3000 MPa, a loss of the stress of a tendon (got 1e308)"),
        # A force of 1e308 N balanced by an infinite load.
        (lambda: tavo.Tendon(1, 0.2, 0.0, 0.2, 1e308).balancing_udl(20), "force must be finite and small enough that 8 P sag is finite (got 1e308)"),
        (lambda: tavo.Tendon(1, 0.2, 0.0, 0.2, 1e6).balancing_udl(1e-160), "length must be finite and large enough that 8 P sag / length^2 is finite (got 1e-160)"),
        (lambda: tavo.Tendon(1, 0.2, 0.0, 2.0, 1e308).end_moments(), "force must be finite and small enough that the anchor moments P e are finite (got 1e308)"),
        (lambda: tavo.Tendon(1, 0.2, 0.0, 0.2, 1e6).anchor_tangents(1e-320), "length must be finite and large enough that the anchor slopes are finite (got 1e-320)"),
        (lambda: tavo.Tendon(1, 0.2, 0.0, 0.2, 1e6).e_at(1e300), "xi must be finite and small enough that the eccentricity there is finite (got 1e300)"),
    ],
)
def test_losses_that_would_be_infinite_are_refused_naming_their_cause(call, message):
    with pytest.raises(ValueError) as e:
        call()
    assert str(e.value) == message


def test_losses_at_the_edge_of_the_finite_numbers_are_results():
    # The same formulas one step inside the range still answer, with the sign
    # of the textbook form: a denormal slope on a bounded tendon is a flat
    # diagram; the strongest compression on the softest concrete shortens
    # the steel (a loss), the strongest tension lengthens it (a gain).
    regime, omega, ds = tavo.anchorage_setback_bounded(195000, 0.006, 5e-324, 40)
    assert (regime, omega) == ("full_length", 40) and ds == pytest.approx(195000 * 0.006 / 40, rel=1e-15)
    assert tavo.elastic_shortening_loss(195000, 1000.0, 1000.0) == pytest.approx(195000.0, rel=1e-15)
    assert tavo.elastic_shortening_loss(195000, 1000.0, -1000.0) == pytest.approx(-195000.0, rel=1e-15)
    assert tavo.Tendon(1, 0.2, 0.0, 0.2, 1e300).balancing_udl(20) == pytest.approx(8 * 1e300 * 0.2 / 400)


def test_relaxation_class_refusal():
    with pytest.raises(ValueError) as e:
        tavo.ec2_relaxation("Class 2", 1000, 1300, 1860)
    assert str(e.value) == "unknown relaxation class 'Class 2' (expected 1/2/3)"


def test_readme_tendon_examples_run_and_check_themselves():
    # Each example of the README's tendon section asserts its own closed
    # form (a deck's camber P e L^2 / 8 E I, the set-back of a two-span
    # tendon, the textbook draw-in): run as written, in a fresh interpreter.
    readme = (pathlib.Path(__file__).resolve().parent.parent / "README.md").read_text(encoding="utf-8")
    section = readme.split("### Prestress: tendons", 1)[1].split("\n### ", 1)[0]
    blocks = re.findall(r"```python\n(.*?)```", section, re.S)
    assert len(blocks) == 3
    for code in blocks:
        done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
        assert done.returncode == 0, done.stderr
