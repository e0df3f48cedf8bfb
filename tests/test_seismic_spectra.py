"""Response spectra: table, EN 1998-1 elastic and design shapes, PS-92 shapes."""
import math

import pytest

import tavo

Spectrum = tavo.Spectrum


def test_spectrum_has_no_constructor_and_static_builders():
    with pytest.raises(TypeError):
        Spectrum()
    assert Spectrum.ec8_design.__text_signature__ == "(ag, s, tb, tc, td, q, beta=0.2)"
    assert Spectrum.ps92.__text_signature__ == "(ag, site, q=1.0, design=True)"
    assert Spectrum.__doc__.startswith("An acceleration response spectrum (`tavo.Spectrum`)")


@pytest.mark.parametrize(
    "points, t, sa",
    [
        ([(0.0, 1.0), (1.0, 3.0)], 0.5, 2.0),
        ([(0.0, 1.0), (1.0, 3.0)], -1.0, 1.0),
        ([(0.0, 1.0), (1.0, 3.0)], 5.0, 3.0),
        ([(0.4, 2.5)], 0.0, 2.5),
        ([(0.4, 2.5)], 9.0, 2.5),
        # Interior vertical step: the first of the two points answers there.
        ([(0.0, 1.0), (0.5, 2.0), (0.5, 5.0), (1.0, 5.0)], 0.5, 2.0),
        ([(0.0, 1.0), (0.5, 2.0), (0.5, 5.0), (1.0, 5.0)], 0.6, 5.0),
    ],
)
def test_table_is_linear_inside_and_flat_outside(points, t, sa):
    assert Spectrum.table(points).sa(t) == sa


def test_ec8_elastic_reference_values():
    s = Spectrum.ec8_elastic(3.0, 1.2, 0.15, 0.5, 2.0, 1.0)
    assert s.sa(0.0) == pytest.approx(3.6, rel=1e-15)
    assert s.sa(-0.2) == s.sa(0.0)
    assert s.sa(0.3) == pytest.approx(9.0, rel=1e-15)
    assert s.sa(1.0) == pytest.approx(4.5, rel=1e-15)
    assert s.sa(4.0) == pytest.approx(9.0 * 0.5 * 2.0 / 16.0, rel=1e-15)
    # eta = sqrt(10 / (5 + xi)) scales the plateau only (EN 1998-1 eq. 3.6).
    eta = math.sqrt(10.0 / 15.0)
    s10 = Spectrum.ec8_elastic(3.0, 1.2, 0.15, 0.5, 2.0, eta)
    assert s10.sa(0.0) == pytest.approx(3.6)
    assert s10.sa(0.3) == pytest.approx(9.0 * eta)


def test_ec8_design_reference_values():
    ag, s = 3.0, 1.2
    d = Spectrum.ec8_design(ag, s, 0.15, 0.5, 2.0, 3.0)
    assert d.sa(0.0) == pytest.approx(ag * s * 2.0 / 3.0, rel=1e-15)
    assert d.sa(0.3) == pytest.approx(ag * s * 2.5 / 3.0, rel=1e-15)
    for t in (0.6, 1.0, 2.0, 3.0, 5.0, 10.0):
        assert d.sa(t) >= 0.2 * ag
    assert d.sa(10.0) == pytest.approx(0.2 * ag)


# EN 1998-1 Tables 3.2 (Type 1) and 3.3 (Type 2): ground type -> (S, TB, TC, TD).
EC8_GROUNDS = {
    ("type1", "A"): (1.0, 0.15, 0.4, 2.0), ("type1", "B"): (1.2, 0.15, 0.5, 2.0),
    ("type1", "C"): (1.15, 0.2, 0.6, 2.0), ("type1", "D"): (1.35, 0.2, 0.8, 2.0),
    ("type1", "E"): (1.4, 0.15, 0.5, 2.0),
    ("type2", "A"): (1.0, 0.05, 0.25, 1.2), ("type2", "B"): (1.35, 0.05, 0.25, 1.2),
    ("type2", "C"): (1.5, 0.1, 0.25, 1.2), ("type2", "D"): (1.8, 0.1, 0.3, 1.2),
    ("type2", "E"): (1.6, 0.05, 0.25, 1.2),
}


def ec8_elastic_eqs_3_2_to_3_5(ag, s, tb, tc, td, eta, t):
    if t <= tb:
        return ag * s * (1 + t / tb * (eta * 2.5 - 1))
    if t <= tc:
        return ag * s * eta * 2.5
    if t <= td:
        return ag * s * eta * 2.5 * tc / t
    return ag * s * eta * 2.5 * tc * td / t**2


def ec8_design_eqs_3_13_to_3_16(ag, s, tb, tc, td, q, beta, t):
    if t <= tb:
        return ag * s * (2 / 3 + t / tb * (2.5 / q - 2 / 3))
    if t <= tc:
        return ag * s * 2.5 / q
    if t <= td:
        return max(ag * s * 2.5 / q * tc / t, beta * ag)
    return max(ag * s * 2.5 / q * tc * td / t**2, beta * ag)


@pytest.mark.parametrize("ground", sorted(EC8_GROUNDS), ids=lambda g: "-".join(g))
def test_ec8_shapes_follow_en_1998_1_on_every_branch(ground):
    s, tb, tc, td = EC8_GROUNDS[ground]
    ag = 0.25 * 9.81
    # Periods on every branch and at every corner.
    periods = [0.0, tb / 2, tb, (tb + tc) / 2, tc, (tc + td) / 2, td, 1.5 * td, 4.0]
    for xi in (5.0, 10.0):
        eta = math.sqrt(10.0 / (5.0 + xi))  # EN 1998-1 eq. 3.6
        el = Spectrum.ec8_elastic(ag, s, tb, tc, td, eta)
        for t in periods:
            assert el.sa(t) == pytest.approx(ec8_elastic_eqs_3_2_to_3_5(ag, s, tb, tc, td, eta, t), rel=1e-13), (xi, t)
    for q in (1.5, 4.0):
        de = Spectrum.ec8_design(ag, s, tb, tc, td, q)
        for t in periods:
            assert de.sa(t) == pytest.approx(ec8_design_eqs_3_13_to_3_16(ag, s, tb, tc, td, q, 0.2, t), rel=1e-13), (q, t)
    # The q = 4 spectrum at 4 s is the lower bound beta ag, not the decaying branch.
    assert Spectrum.ec8_design(ag, s, tb, tc, td, 4.0).sa(4.0) == pytest.approx(0.2 * ag, rel=1e-15)


@pytest.mark.parametrize("site", ["S0", "S1", "S2", "S3"])
def test_ps92_descending_branches_decay_with_the_normative_exponents(site):
    # NF P06-013: the design spectrum falls as T^(-2/3) between TC and TD and as
    # T^(-5/3) beyond TD; the elastic one as 1/T and 1/T^2; both are continuous.
    ag = 1.7
    tb, tc, td = {"S0": (0.15, 0.3, 2.67), "S1": (0.2, 0.4, 3.2), "S2": (0.3, 0.6, 3.85), "S3": (0.45, 0.9, 4.44)}[site]
    for design, k3, k4 in ((True, 2 / 3, 5 / 3), (False, 1.0, 2.0)):
        sp = Spectrum.ps92(ag, site, q=1.0, design=design)
        assert sp.sa(2 * tc) / sp.sa(tc) == pytest.approx(2.0**-k3, rel=1e-13)
        assert sp.sa(3 * td) / sp.sa(td) == pytest.approx(3.0**-k4, rel=1e-13)
        for corner in (tb, tc, td):
            assert sp.sa(corner * (1 + 1e-9)) == pytest.approx(sp.sa(corner), rel=1e-8)


def test_ps92_site_lookup_and_shapes():
    ag = 2.0
    flat = Spectrum.ps92(ag, "S1")  # q 1.0, design spectrum
    for t in (0.0, 0.1, 0.2, 0.4):
        assert flat.sa(t) == pytest.approx(2.5 * ag, rel=1e-15)
    assert Spectrum.ps92(ag, "S1", 2.5).sa(0.0) == pytest.approx(1.0 * ag)
    # Site words are trimmed and upper-cased: " s2 " is S2 (ra 0.9, rm 2.25).
    el = Spectrum.ps92(ag, " s2 ", design=False)
    assert el.sa(0.0) == pytest.approx(0.9 * ag)
    assert el.sa(0.45) == pytest.approx(2.25 * ag)
    # The elastic spectrum never reads q.
    for t in (0.0, 0.1, 0.5, 2.0, 6.0):
        assert Spectrum.ps92(ag, "S3", q=4.0, design=False).sa(t) == Spectrum.ps92(ag, "S3", design=False).sa(t)


@pytest.mark.parametrize("site", ["S4", " s5", "", "S 1"])
def test_ps92_unknown_site_quotes_the_site_as_passed(site):
    with pytest.raises(ValueError) as info:
        Spectrum.ps92(1.0, site)
    assert str(info.value) == f"unknown PS-92 site '{site}' (use S0..S3)"


NAN = float("nan")


@pytest.mark.parametrize(
    "build, text",
    [
        (lambda: Spectrum.table([]),
         "spectrum table is empty: supply at least one (period, Sa) point (an empty table would read zero "
         "acceleration at every period)"),
        (lambda: Spectrum.table([(1.0, 2.0), (0.5, 4.0), (2.0, 6.0)]),
         "spectrum table periods must be ascending: point 1 has period 0.5 after 1"),
        (lambda: Spectrum.table([(0.0, 1.0), (NAN, 2.0)]),
         "spectrum table point 1: period must be finite and >= 0 (got NaN)"),
        (lambda: Spectrum.table([(-0.1, 1.0)]), "spectrum table point 0: period must be finite and >= 0 (got -0.1)"),
        (lambda: Spectrum.table([(0.0, math.inf)]), "spectrum table point 0: Sa must be finite (got inf)"),
        (lambda: Spectrum.ec8_elastic(3.0, 1.2, 0.0, 0.5, 2.0, 1.0),
         "ec8_elastic: corner periods must be finite with 0 < tb <= tc <= td (EN 1998-1 Tables 3.2/3.3) "
         "(got tb=0, tc=0.5, td=2)"),
        (lambda: Spectrum.ec8_elastic(3.0, 1.2, 0.15, 0.5, 0.3, 1.0),
         "ec8_elastic: corner periods must be finite with 0 < tb <= tc <= td (EN 1998-1 Tables 3.2/3.3) "
         "(got tb=0.15, tc=0.5, td=0.3)"),
        (lambda: Spectrum.ec8_elastic(3.0, 1.2, 0.15, 0.5, 2.0, 0.0),
         "ec8_elastic: eta (damping correction factor, EN 1998-1 3.2.2.2(3)) must be finite and >= 0.55 and "
         "<= 1.4142135623730951, sqrt(10 / (5 + xi)) for a viscous damping xi of 0 % or more (got 0)"),
        (lambda: Spectrum.ec8_elastic(NAN, 1.2, 0.15, 0.5, 2.0, 1.0),
         "ec8_elastic: ag (design ground acceleration) must be finite and >= 0 (got NaN)"),
        (lambda: Spectrum.ec8_design(3.0, 0.0, 0.15, 0.5, 2.0, 3.0),
         "ec8_design: s (soil factor, EN 1998-1 Tables 3.2/3.3) must be finite and > 0 (got 0)"),
        (lambda: Spectrum.ec8_design(3.0, 1.2, 0.15, 0.5, 2.0, 0.0),
         "ec8_design: q (behaviour factor, EN 1998-1 3.2.2.5) must be finite and > 0 (got 0)"),
        (lambda: Spectrum.ec8_design(3.0, 1.2, 0.15, 0.5, 2.0, 3.0, NAN),
         "ec8_design: beta (lower-bound factor, EN 1998-1 3.2.2.5(4)) must be finite and >= 0 and <= 1, a fraction "
         "of ag (0.2 recommended) (got NaN)"),
        (lambda: Spectrum.ps92(3.0, "S1", 0.0),
         "ps92: q (behaviour coefficient, NF P06-013 5.23) must be finite and > 0 (got 0)"),
        (lambda: Spectrum.ps92(-1.0, "S1"), "ps92: ag (aN*tau*rho, NF P06-013 5.21) must be finite and >= 0 (got -1)"),
        (lambda: Spectrum.ec8_elastic(3.0, 1.2, 0.15, 0.5, 2.0, 1.0).sa(NAN), "sa: period t must be finite (got NaN)"),
        (lambda: Spectrum.table([(0.0, 1.0)]).sa(math.inf), "sa: period t must be finite (got inf)"),
    ],
)
def test_data_that_would_give_nan_or_a_silent_zero_is_refused(build, text):
    with pytest.raises(ValueError) as info:
        build()
    assert str(info.value) == text


@pytest.mark.parametrize(
    "build, exc, text, param",
    [
        (lambda: Spectrum.table("abc"), TypeError, "Can't extract `str` to `Vec`", "points"),
        (lambda: Spectrum.table([[0.0, 1.0]]), TypeError, None, "points"),
        (lambda: Spectrum.table([(0.0, 1.0, 2.0)]), ValueError, "expected tuple of length 2, but got tuple of length 3",
         "points"),
        (lambda: Spectrum.table([(0.0, "x")]), TypeError, None, "points"),
        (lambda: Spectrum.ps92(1.0, 1), TypeError, None, "site"),
        (lambda: Spectrum.ps92(1.0, "S1", design=1), TypeError, None, "design"),
        (lambda: Spectrum.ec8_elastic(1.0, 1.0, 0.1, 0.2, 0.3, None), TypeError, None, "eta"),
        (lambda: Spectrum.table([(0.0, 1.0)]).sa("1"), TypeError, None, "t"),
    ],
)
def test_conversion_failures_name_the_parameter(build, exc, text, param):
    with pytest.raises(exc) as info:
        build()
    if text is not None:
        assert str(info.value) == text
    assert info.value.__notes__ == [f"while processing '{param}'"]
