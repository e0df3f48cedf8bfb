"""The elastic catenary tools against independent oracles: the strained
tangent integrated numerically along the cable, Irvine's closed forms for the
sag and the inextensible limit, the straight cable's EA/L0 and T/c
stiffnesses, and Ernst's equivalent modulus."""
import math

import numpy as np
import pytest
from scipy import integrate, optimize

import tavo


def chord_by_quadrature(h, v1, l0, ea, w, s_end=None):
    """(x, z) of the point at unstrained coordinate s_end, integrating
    dx/ds = H (1/T + 1/EA), dz/ds = V (1/T + 1/EA) with V = V1 + w s."""
    s_end = l0 if s_end is None else s_end
    opts = dict(epsabs=1e-13 * s_end, epsrel=1e-13, limit=200)
    x = integrate.quad(lambda s: h * (1 / math.hypot(h, v1 + w * s) + 1 / ea), 0, s_end, **opts)[0]
    z = integrate.quad(lambda s: (v1 + w * s) * (1 / math.hypot(h, v1 + w * s) + 1 / ea), 0, s_end, **opts)[0]
    return x, z


CABLES = [
    # dx, dz, l0, ea, w
    pytest.param(100.0, 0.0, 110.0, 1e9, 50.0, id="slack_level"),
    pytest.param(80.0, 30.0, 95.0, 2e8, 12.0, id="slack_rising"),
    pytest.param(80.0, -45.0, 100.0, 2e8, 12.0, id="slack_falling"),
    pytest.param(200.0, 50.0, 205.0, 4e9, 10.0, id="taut_stay"),
    pytest.param(100.0, 10.0, 100.0, 1e9, 0.5, id="taut_series_branch"),
    pytest.param(10.0, 2.0, 60.0, 1e8, 3.0, id="very_slack"),
    pytest.param(5.0, 200.0, 201.0, 1e9, 80.0, id="steep"),
    pytest.param(30.0, 40.0, 49.9, 1e7, 0.0, id="weightless"),
]


@pytest.mark.parametrize("dx,dz,l0,ea,w", CABLES)
def test_solved_cable_reaches_its_anchors(dx, dz, l0, ea, w):
    s = tavo.cable_catenary(dx, dz, l0, ea, w)
    scale = max(math.hypot(dx, dz), l0)
    x, z = chord_by_quadrature(s.h, s.v1, l0, ea, w)
    assert x == pytest.approx(dx, abs=1e-9 * scale)
    assert z == pytest.approx(dz, abs=1e-9 * scale)
    # The Python view agrees with itself and with equilibrium of the cable.
    assert s.l0 == l0 and s.regime == "exact" and s.h > 0
    assert s.v2 - s.v1 == pytest.approx(w * l0, abs=1e-9 * max(s.t1, 1.0))
    assert s.t1 == pytest.approx(math.hypot(s.h, s.v1)) and s.t2 == pytest.approx(math.hypot(s.h, s.v2))
    f1, f2 = s.force_end1(), s.force_end2()
    assert f1[0] + f2[0] == 0.0
    assert f1[1] + f2[1] == pytest.approx(-w * l0, abs=1e-9 * max(s.t1, 1.0))
    assert s.position_at(0.0) == (0.0, 0.0)
    px, pz = s.position_at(l0)
    assert px == pytest.approx(dx, abs=1e-10 * scale) and pz == pytest.approx(dz, abs=1e-10 * scale)
    # A point inside the span, and the deformed length, by quadrature too.
    for frac in (0.25, 0.6):
        qx, qz = chord_by_quadrature(s.h, s.v1, l0, ea, w, frac * l0)
        px, pz = s.position_at(frac * l0)
        assert px == pytest.approx(qx, abs=1e-9 * scale) and pz == pytest.approx(qz, abs=1e-9 * scale)
    tension = integrate.quad(lambda t: math.hypot(s.h, s.v1 + w * t), 0, l0, epsabs=0, epsrel=1e-13)[0]
    assert s.stretched_length() == pytest.approx(l0 + tension / ea, rel=1e-11)


@pytest.mark.parametrize("span,l0,ea,w", [(100.0, 102.0, 2e9, 30.0), (50.0, 60.0, 5e8, 100.0),
                                          (300.0, 301.0, 8e9, 60.0)])
def test_level_cable_sag_is_irvines(span, l0, ea, w):
    """Irvine: the mid-span sag of a level elastic catenary is
    (T1 - H)/w + W L0 / (8 EA)."""
    s = tavo.cable_catenary(span, 0.0, l0, ea, w)
    sag = (s.t1 - s.h) / w + w * l0 * l0 / (8 * ea)
    x, z = s.position_at(l0 / 2)
    assert x == pytest.approx(span / 2, rel=1e-10)
    assert -z == pytest.approx(sag, rel=1e-9)
    assert s.v1 == pytest.approx(-w * l0 / 2, rel=1e-10)


@pytest.mark.parametrize("dx,dz,l0,w", [(60.0, 15.0, 75.0, 20.0), (100.0, 0.0, 101.0, 5.0), (40.0, -30.0, 80.0, 9.0)])
def test_inextensible_limit_is_the_classic_catenary(dx, dz, l0, w):
    s = tavo.cable_catenary(dx, dz, l0, 1e16, w)
    a = s.h / w
    assert math.sqrt(l0**2 - dz**2) == pytest.approx(2 * a * math.sinh(dx / (2 * a)), rel=1e-10)
    assert s.stretched_length() == pytest.approx(l0, rel=1e-12)


@pytest.mark.parametrize("dx,dz", [(20.0, 0.0), (12.0, 16.0), (12.0, -16.0)])
def test_straight_weightless_cable_stiffness(dx, dz):
    """A taut weightless cable is a straight bar in tension: EA/L0 along the
    chord, T/c across it; its stiffness is the inverse of its flexibility."""
    ea, l0 = 4e6, 19.9 * math.hypot(dx, dz) / 20.0
    s = tavo.cable_catenary(dx, dz, l0, ea, 0.0)
    c = math.hypot(dx, dz)
    t = ea * (c / l0 - 1)
    assert s.iters == 0 and s.taut_series
    assert s.t1 == pytest.approx(t, rel=1e-12)
    d = np.array([dx, dz]) / c
    expected = ea / l0 * np.outer(d, d) + t / c * (np.eye(2) - np.outer(d, d))
    k = np.array(s.stiffness())
    assert np.allclose(k, expected, rtol=1e-9, atol=1e-9 * ea / l0)
    assert np.allclose(k @ np.array(s.flexibility()), np.eye(2), atol=1e-12)


def test_stiffness_and_length_sensitivity_match_finite_differences():
    dx, dz, l0, ea, w = 80.0, 20.0, 85.0, 3e8, 40.0
    s = tavo.cable_catenary(dx, dz, l0, ea, w)
    k = np.array(s.stiffness())
    assert np.allclose(k @ np.array(s.flexibility()), np.eye(2), atol=1e-10)
    step = 1e-4
    for j, (ddx, ddz) in enumerate([(step, 0.0), (0.0, step)]):
        a = tavo.cable_catenary(dx + ddx, dz + ddz, l0, ea, w)
        b = tavo.cable_catenary(dx - ddx, dz - ddz, l0, ea, w)
        fd = np.array([a.h - b.h, a.v1 - b.v1]) / (2 * step)
        assert np.allclose(k[:, j], fd, rtol=1e-5)
    a = tavo.cable_catenary(dx, dz, l0 + step, ea, w)
    b = tavo.cable_catenary(dx, dz, l0 - step, ea, w)
    assert np.allclose(s.d_dl0(), [(a.h - b.h) / (2 * step), (a.v1 - b.v1) / (2 * step)], rtol=1e-5)


def test_series_and_exact_branches_describe_the_same_cable():
    """W at 0.5 % of H is where the kernel switches to its taut series: the
    states just either side must both reach the anchors."""
    dx, ea, w = 100.0, 1e9, 0.05
    found = set()
    for l0 in np.linspace(99.95, 100.2, 26):
        s = tavo.cable_catenary(dx, 0.0, float(l0), ea, w)
        found.add(s.taut_series)
        x, z = chord_by_quadrature(s.h, s.v1, float(l0), ea, w)
        assert x == pytest.approx(dx, abs=1e-9 * dx) and z == pytest.approx(0.0, abs=1e-9 * dx)
    assert found == {True, False}


REFUSALS = [
    ((10.0, 0.0, 10.2, 1e8, 0.0), "weightless cable with chord 10 <= L0 10.2: zero tension, indeterminate geometry"),
    ((10.5, 0.0, 10.0, 1e8, 1.0),
     "chord length 10.5 exceeds the stretched cable length admissible within the linear-elastic model (10.5 at "
     "0.05 mean strain)"),
    ((0.0, 10.0, 12.0, 1e8, 1.0),
     "vertical cable chord (horizontal projection 0 vs scale 12): the catenary, hung by its "
     "horizontal and vertical tensions, has no horizontal span; draw a vertical hanger as a bar (add_bar), or give "
     "its chord a horizontal projection"),
    ((-3.0, 10.0, 12.0, 1e8, 1.0),
     "vertical cable chord (horizontal projection -3 vs scale 12): the catenary, hung by its "
     "horizontal and vertical tensions, has no horizontal span; draw a vertical hanger as a bar (add_bar), or give "
     "its chord a horizontal projection"),
    ((math.nan, 0.0, 10.0, 0.0, 1.0), "non-finite cable input: dx"),
    ((10.0, 0.0, math.inf, 1e8, 1.0), "non-finite cable input: l0"),
    ((10.0, 0.0, 11.0, -1.0, 1.0), "cable EA must be > 0 (got -1)"),
    ((10.0, 0.0, 0.0, 1e8, 1.0), "cable L0 must be > 0 (got 0)"),
    ((10.0, 0.0, 11.0, 1e8, -0.5), "cable weight per length must be >= 0 (got -0.5)"),
]


@pytest.mark.parametrize("args,text", REFUSALS)
def test_catenary_refusals(args, text):
    with pytest.raises(ValueError) as e:
        tavo.cable_catenary(*args)
    assert str(e.value) == text


# ---------------------------------------------------------------- tension control


@pytest.mark.parametrize("kind", ["h", "t1", "t2"])
@pytest.mark.parametrize("dx,dz,l0,ea,w", [(100.0, 0.0, 100.5, 2e8, 20.0), (100.0, 30.0, 105.0, 2e8, 20.0),
                                           (150.0, -40.0, 155.2, 1e9, 60.0), (40.0, 30.0, 49.9, 1e7, 0.0)])
def test_tension_control_recovers_the_length(kind, dx, dz, l0, ea, w):
    target = getattr(tavo.cable_catenary(dx, dz, l0, ea, w), kind)
    found, state = tavo.cable_tension_control(dx, dz, ea, w, **{kind: target})
    assert found == pytest.approx(l0, rel=1e-9)
    assert state.l0 == found
    assert getattr(state, kind) == pytest.approx(target, rel=1e-8)
    # The cable at that length reaches its anchors (independent check).
    x, z = chord_by_quadrature(state.h, state.v1, found, ea, w)
    assert x == pytest.approx(dx, abs=1e-9 * dx) and z == pytest.approx(dz, abs=1e-9 * dx)


def test_weightless_tension_control_is_the_straight_bar_length():
    ea, t = 2e7, 1.5e5
    l0, s = tavo.cable_tension_control(30.0, 40.0, ea, 0.0, t2=t)
    assert l0 == pytest.approx(50.0 * ea / (ea + t), rel=1e-14)
    assert s.t2 == pytest.approx(t, rel=1e-9)
    l0, s = tavo.cable_tension_control(30.0, 40.0, ea, 0.0, h=0.6 * t)
    assert l0 == pytest.approx(50.0 * ea / (ea + t), rel=1e-14)


@pytest.mark.parametrize("kwargs", [dict(), dict(h=1.0, t1=2.0), dict(h=1.0, t1=2.0, t2=3.0), dict(h=None),
                                    dict(h=None, t1=None, t2=None)])
def test_tension_control_needs_exactly_one_target(kwargs):
    with pytest.raises(ValueError) as e:
        tavo.cable_tension_control(100.0, 0.0, 1e8, 10.0, **kwargs)
    assert str(e.value) == "give exactly one tension target: h=, t1= or t2="


def test_tension_control_none_counts_as_absent():
    l0, s = tavo.cable_tension_control(100.0, 0.0, 1e8, 10.0, h=None, t1=5e4)
    assert s.t1 == pytest.approx(5e4, rel=1e-8)


def test_tension_control_refuses_targets_off_the_taut_branch():
    dx, ea, w = 100.0, 1e8, 50.0
    cap = tavo.cable_catenary(dx, 0.0, dx / 1.045, ea, w).h
    with pytest.raises(ValueError) as e:
        tavo.cable_tension_control(dx, 0.0, ea, w, h=1.01 * cap)
    low = dx / 1.045
    assert str(e.value) == (f"tension control could not bracket the taut-branch root on L0 in [{low!r}, {low!r}]: "
                            "target tension above the elastic cap or below the self-weight floor")
    with pytest.raises(ValueError) as e:
        tavo.cable_tension_control(dx, 0.0, ea, w, t1=1.0)  # below the weight floor of a heavy cable
    assert str(e.value).startswith("tension control could not bracket the taut-branch root on L0 in [")
    with pytest.raises(ValueError) as e:
        tavo.cable_tension_control(dx, 0.0, ea, w, h=0.0)
    assert str(e.value) == "tension-control target must be > 0 (got 0)"
    with pytest.raises(ValueError) as e:
        tavo.cable_tension_control(dx, 0.0, ea, w, t2=math.inf)
    assert str(e.value) == "non-finite cable input: target tension"


# ---------------------------------------------------------------- Ernst


@pytest.mark.parametrize("ea,lc,w,h", [(2e8, 100.0, 50.0, 1e5), (1.2e9, 250.0, 120.0, 3e6), (5e7, 40.0, 8.0, 2e4)])
def test_ernst_equivalent_modulus(ea, lc, w, h):
    """E_eq = E / (1 + (w Lc)^2 A E / (12 T^3)), k = E_eq A / Lc."""
    k, lam, note = tavo.cable_k_comb(ea, lc, w, h)
    assert k == pytest.approx(ea / lc / (1 + (w * lc) ** 2 * ea / (12 * h**3)), rel=1e-13)
    assert lam == pytest.approx(w * lc / h, rel=1e-15)
    assert (note is None) == (lam <= 0.1)


def test_ernst_note_and_limits():
    assert tavo.cable_k_comb(2e8, 100.0, 0.0, 1e5) == (2e6, 0.0, None)
    assert tavo.cable_k_comb(1e8, 1.0, 1.0, 10.0)[2] is None  # exactly 0.1 is not above the threshold
    k, lam, note = tavo.cable_k_comb(1e8, 1.0, 1.5, 10.0)
    assert note == ("NOTE: cable sag parameter w*Lc/H = 0.150000 exceeds 0.1: the linear (Ernst) surrogate "
                    "stiffness error bound chi^2/10 = 2.250e-3 exceeds 1e-3 relative; use the exact catenary regime")
    for args, text in [((0.0, 1.0, 1.0, 1.0), "cable EA must be > 0 (got 0)"),
                       ((1.0, -2.0, 1.0, 1.0), "cable L0 must be > 0 (got -2)"),
                       ((1.0, 1.0, -1.0, 1.0), "cable weight per length must be >= 0 (got -1)"),
                       ((1.0, 1.0, 1.0, 0.0), "tension-control target must be > 0 (got 0)"),
                       ((1.0, 1.0, 1.0, math.nan), "non-finite cable input: h")]:
        with pytest.raises(ValueError) as e:
            tavo.cable_k_comb(*args)
        assert str(e.value) == text


@pytest.mark.parametrize("force_unit, length_unit", [(2.0**-400, 1.0), (2.0**400, 1.0), (1.0, 2.0**-380),
                                                     (1.0, 2.0**380), (2.0**-300, 2.0**300)])
@pytest.mark.parametrize("degrees", [0.0, 40.0])
def test_ernst_stiffness_in_other_units(force_unit, length_unit, degrees):
    """The same stay in units of force and length a power of two apart: the
    stiffness scales by force / length exactly and the sag parameter is
    unchanged, although H^3, w^2 or Lc^3 leaves the range of a double."""
    ea, lc, w, h = 1.46e9, 200.0, 650.0, 4.2e6
    theta = math.radians(degrees)
    k, lam, note = tavo.cable_k_comb(ea, lc, w, h, theta)
    scaled = tavo.cable_k_comb(ea * force_unit, lc * length_unit, w * force_unit / length_unit, h * force_unit, theta)
    assert scaled == (k * force_unit / length_unit, lam, note)
    assert 0.0 < k < ea / lc


@pytest.mark.parametrize("ea, lc, w, h, k, lam", [
    # H^3 below the least double, the stiffness it gives well inside the range.
    (2e8, 1.0, 1e-110, 1e-110, 1.2e-109, 1.0),
    # w^2 and H^3 above the range (their quotient gave NaN).
    (2e8, 1.0, 1e160, 1e160, 2e8 * 1.2e161 / (2e8 + 1.2e161), 1.0),
    # A stiffness below the least double is 0; the sag parameter stays finite.
    (2e8, 100.0, 1.0, 1e-200, 0.0, 1e202),
])
def test_ernst_stiffness_at_the_edges_of_the_double_range(ea, lc, w, h, k, lam):
    got_k, got_lam, _ = tavo.cable_k_comb(ea, lc, w, h)
    assert got_k == pytest.approx(k, rel=1e-15, abs=0.0)
    assert got_lam == pytest.approx(lam, rel=1e-15)


@pytest.mark.parametrize("args, text", [
    ((2e8, 100.0, 1e9, 1e-300),
     "cable h 1e-300 N is negligible against the weight w*lc of the cable (w 1000000000 N/m, lc 100 m): its sag "
     "parameter w*lc/h exceeds the range of a double; a cable that slack has no Ernst chord stiffness"),
    ((2e8, 1e200, 1e200, 1e-5),
     "cable h 1e-5 N is negligible against the weight w*lc of the cable (w 1e200 N/m, lc 1e200 m): its sag "
     "parameter w*lc/h exceeds the range of a double; a cable that slack has no Ernst chord stiffness"),
    ((1e300, 1e-300, 1.0, 1.0), "cable stiffness ea/lc exceeds the range of a double (ea 1e300 N, lc 1e-300 m)"),
    ((1e300, 1e-10, 0.0, 1.0), "cable stiffness ea/lc exceeds the range of a double (ea 1e300 N, lc 1e-10 m)"),
])
def test_ernst_refuses_a_cable_beyond_the_double_range(args, text):
    with pytest.raises(ValueError) as e:
        tavo.cable_k_comb(*args)
    assert str(e.value) == text


@pytest.mark.parametrize("w", [1.0, 2.0, 4.0])
def test_ernst_approaches_the_exact_chord_stiffness(w):
    """For small sag the surrogate is the exact catenary's chord stiffness to
    O(sag parameter^2) and O(strain)."""
    ea, l0, lc = 5e7, 100.0, 100.02
    s = tavo.cable_catenary(lc, 0.0, l0, ea, w)
    k_exact = s.stiffness()[0][0]
    k, lam, _ = tavo.cable_k_comb(ea, lc, w, s.h)
    assert lam < 0.1
    assert k == pytest.approx(k_exact, rel=2 * lam**2 + 1e-3)


def irvine_chord(h, v1, l0, ea, w):
    """Chord (lx, lz) of Irvine's elastic catenary for the tension components
    (H, V1) at its lower end."""
    v2 = v1 + w * l0
    lx = h * l0 / ea + h / w * (math.asinh(v2 / h) - math.asinh(v1 / h))
    lz = (v1 + w * l0 / 2) * l0 / ea + (math.hypot(h, v2) - math.hypot(h, v1)) / w
    return np.array([lx, lz])


def root(gap, guess):
    # The status may say the step got too small: the residual is what counts.
    sol = optimize.fsolve(gap, guess, xtol=1e-15, full_output=True)[0]
    assert np.max(np.abs(gap(sol))) < 1e-13
    return sol


@pytest.mark.parametrize("lc,degrees", [(150, 0), (200, 30), (300, 25), (400, 22), (350, 15), (250, 45), (400, 45)])
def test_ernst_stiffness_of_an_inclined_stay_is_the_exact_catenarys(lc, degrees):
    """A steel stay (EA 1.46 GN, 650 N/m, 4.5 MN along its chord) at the
    angles of a cable-stayed deck: its stiffness along the chord, by central
    differences of Irvine's equations solved here at the chord lengthened and
    shortened with L0 held, against Ernst's with the chord's inclination.
    What is left is Ernst's elastic term EA / lc in place of EA / L0, the
    stay's strain T / EA = 0.31 %; the level-chord formula misses the cos^5
    of the sag term and makes every inclined stay too soft."""
    ea, w, t = 195e9 * 0.0075, 650.0, 4.5e6
    theta = math.radians(degrees)
    e = np.array([math.cos(theta), math.sin(theta)])
    h = t * e[0]
    # The unstrained length (and V1) that hangs this chord at this H.
    v1, l0 = root(lambda p: (irvine_chord(h, p[0] * t, p[1] * lc, ea, w) - lc * e) / lc,
                  [e[1] - w * lc / 2 / t, 1 / (1 + t / ea)]) * (t, lc)

    def pull(chord):
        """The stay's force on its upper anchor along the chord, reversed."""
        hh, vv = root(lambda p: (irvine_chord(p[0] * t, p[1] * t, l0, ea, w) - chord) / lc, [h / t, v1 / t]) * t
        return hh * e[0] + (vv + w * l0) * e[1]

    step = 1e-5 * lc
    exact = (pull((lc + step) * e) - pull((lc - step) * e)) / (2 * step)
    inclined, lam, _ = tavo.cable_k_comb(ea, lc, w, h, theta)
    assert inclined / exact - 1 == pytest.approx(-t / ea, abs=4e-4)
    assert tavo.cable_k_comb(ea, lc, w, h, -theta)[0] == inclined  # the chord drawn falling
    assert lam == w * lc / h
    level = tavo.cable_k_comb(ea, lc, w, h)[0]
    if degrees == 0:
        assert level == inclined
    else:
        assert level / exact - 1 < -1e-2


def test_ernst_inclination_is_refused_outside_a_quarter_turn():
    for theta, text in [(math.pi / 2, "cable chord inclination must lie strictly between -pi/2 and pi/2 rad (got "
                                      "1.5707963267948966)"),
                        (-30.0, "cable chord inclination must lie strictly between -pi/2 and pi/2 rad (got -30)"),
                        (math.inf, "non-finite cable input: inclination")]:
        with pytest.raises(ValueError) as e:
            tavo.cable_k_comb(2e8, 100.0, 50.0, 1e5, theta)
        assert str(e.value) == text


def test_cable_classes_have_no_constructor():
    for cls in (tavo.CableEndForces, tavo.CableStaticResults):
        with pytest.raises(TypeError):
            cls()


def test_python_surface():
    assert tavo.cable_catenary.__text_signature__ == "(dx, dz, l0, ea, w)"
    assert tavo.cable_tension_control.__text_signature__ == "(dx, dz, ea, w, h=None, t1=None, t2=None)"
    assert tavo.cable_k_comb.__text_signature__ == "(ea, lc, w, h, inclination=0.0)"
    assert tavo.Model.solve_cable_static.__text_signature__ == "($self, max_iterations=60, tol_rel=1e-10, substeps=1)"
    assert (tavo.Model.solve_cable_static_about.__text_signature__ ==
            "($self, u0, max_iterations=60, tol_rel=1e-10, substeps=1)")
    assert [n for n in vars(tavo.CableEndForces) if not n.startswith("_")] == [
        "force_end1", "force_end2", "d_dl0", "flexibility", "stiffness", "position_at", "stretched_length",
        "h", "v1", "v2", "t1", "t2", "l0", "iters", "regime", "taut_series"]
    assert [n for n in vars(tavo.CableStaticResults) if not n.startswith("_")] == [
        "results", "u_full", "cable_forces", "iterations"]
    # Arguments by keyword, and the frame's conversion note on a bad one.
    s = tavo.cable_catenary(w=1.0, ea=1e8, l0=12.0, dz=0.0, dx=10.0)
    assert s.position_at(s=0.0) == (0.0, 0.0)
    with pytest.raises(TypeError) as e:
        tavo.cable_catenary("10", 0.0, 12.0, 1e8, 1.0)
    assert "while processing 'dx'" in str(e.value.__notes__)
