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
         "ec8_elastic: eta (damping correction factor, EN 1998-1 3.2.2.2(3)) must be finite and > 0 (got 0)"),
        (lambda: Spectrum.ec8_elastic(NAN, 1.2, 0.15, 0.5, 2.0, 1.0),
         "ec8_elastic: ag (design ground acceleration) must be finite and >= 0 (got NaN)"),
        (lambda: Spectrum.ec8_design(3.0, 0.0, 0.15, 0.5, 2.0, 3.0),
         "ec8_design: s (soil factor, EN 1998-1 Tables 3.2/3.3) must be finite and > 0 (got 0)"),
        (lambda: Spectrum.ec8_design(3.0, 1.2, 0.15, 0.5, 2.0, 0.0),
         "ec8_design: q (behaviour factor, EN 1998-1 3.2.2.5) must be finite and > 0 (got 0)"),
        (lambda: Spectrum.ec8_design(3.0, 1.2, 0.15, 0.5, 2.0, 3.0, NAN),
         "ec8_design: beta (lower-bound factor, EN 1998-1 3.2.2.5(4)) must be finite and >= 0 (got NaN)"),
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
