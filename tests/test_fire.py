"""Fire exposure curves, protection layers and steel at elevated
temperature, checked against the EN 1991-1-2, EN 1993-1-2 and EN 1992-1-2
formulae and tables."""
import inspect
import math

import pytest

import tavo

NAN = float("nan")
THICKNESS = "thickness must be finite and >= 0 and <= 0.2 m, a fire protection layer is some 5 to 100 mm thick (got "
CONDUCTIVITY = ("conductivity must be finite and >= 0.01 and <= 2 W/(m K), a fire protection layer conducts some 0.02 "
                "(mineral wool) to 2 (a concrete screed) W/(m K) (got ")


# ---------------------------------------------------------------- exposure curves

@pytest.mark.parametrize("t", [5, 10, 15, 20, 30, 45, 60, 90, 120, 180, 240])
def test_iso_834(t):
    c = tavo.exposure_curve_standard()
    assert c.gas_temperature_c(t) == pytest.approx(20 + 345 * math.log10(8 * t + 1), rel=1e-14)


@pytest.mark.parametrize("t, theta", [(30, 842), (60, 945), (90, 1006), (120, 1049), (180, 1110), (240, 1153)])
def test_iso_834_published_temperatures(t, theta):
    assert tavo.exposure_curve_standard().gas_temperature_c(t) == pytest.approx(theta, abs=0.5)


@pytest.mark.parametrize(
    "make, coeffs, alpha",
    [
        (tavo.exposure_curve_hydrocarbon, (1080, 0.325, 0.167, 0.675, 2.5), 50.0),
        (tavo.exposure_curve_modified_hydrocarbon, (1280, 0.325, 0.167, 0.675, 2.5), 50.0),
        (tavo.exposure_curve_external, (660, 0.687, 0.32, 0.313, 3.8), 25.0),
    ],
)
def test_exponential_curves(make, coeffs, alpha):
    a, c1, k1, c2, k2 = coeffs
    curve = make()
    for t in (0.5, 1, 5, 10, 30, 60, 180):
        assert curve.gas_temperature_c(t) == pytest.approx(a * (1 - c1 * math.exp(-k1 * t) - c2 * math.exp(-k2 * t)) + 20,
                                                           rel=1e-14)
    assert curve.gas_temperature_c(0.0) == pytest.approx(20.0, abs=1e-12)
    assert curve.gas_temperature_c(1e4) == pytest.approx(a + 20, rel=1e-15)
    assert curve.alpha_conv() == alpha


def test_times_before_ignition_and_edge_values():
    std = tavo.exposure_curve_standard()
    assert std.gas_temperature_c(0) == 20.0
    assert std.gas_temperature_c(-10) == 20.0
    for t in (NAN, math.inf):
        with pytest.raises(ValueError, match=r"^t_min must be finite \(got (NaN|inf)\)$"):
            std.gas_temperature_c(t)
    assert std.alpha_conv() == 25.0
    assert std.edge_bc(0, 0.7, 0.0) == (20.0, 25.0, 0.7, 0.0)
    assert tavo.exposure_curve_hydrocarbon().edge_bc(60, 0.8, 0.2)[1:] == (50.0, 0.8, 0.2)
    const = tavo.exposure_curve_constant(-272.9)
    assert const.gas_temperature_c(100) == -272.9 and const.alpha_conv() == 25.0


def test_user_table():
    c = tavo.exposure_curve_table([(0, 20), (10, 520)], 35)
    assert [c.gas_temperature_c(t) for t in (5, -3, 1e9, 0, 10)] == [270.0, 20.0, 520.0, 20.0, 520.0]
    assert c.alpha_conv() == 35.0
    assert tavo.exposure_curve_table([(0, 20), (10, 520)], 35).edge_bc(2.5, 0.7, 0.1) == (145.0, 35.0, 0.7, 0.1)
    single = tavo.exposure_curve_table([(10, 300)], 0.0)
    assert {single.gas_temperature_c(t) for t in (-1, 0, 10, 50)} == {300.0}
    # several segments: the right one is used; a tuple of knots is a sequence too
    c3 = tavo.exposure_curve_table(((0, 20), (10, 520), (30, 920)), -0.0)
    assert c3.gas_temperature_c(20) == 720.0


@pytest.mark.parametrize(
    "call, text",
    [
        (lambda: tavo.exposure_curve_table([], 25), "a user exposure table needs at least one knot"),
        (lambda: tavo.exposure_curve_table([(0, 20), (0, 300)], 25),
         "exposure table time at knot 1 is not strictly increasing"),
        (lambda: tavo.exposure_curve_table([(0, 20), (10, 300), (5, 400)], 25),
         "exposure table time at knot 2 is not strictly increasing"),
        (lambda: tavo.exposure_curve_table([(0, 20), (5, NAN)], 25), "exposure table knot 1 is non-finite"),
        (lambda: tavo.exposure_curve_table([(math.inf, 20)], 25), "exposure table knot 0 is non-finite"),
        (lambda: tavo.exposure_curve_table([(0, 20), (5, -273.0)], 25),
         "exposure table temperature -273 at knot 1 must be above absolute zero (-273)"),
        (lambda: tavo.exposure_curve_table([(0, -500.25)], 25),
         "exposure table temperature -500.25 at knot 0 must be above absolute zero (-273)"),
        (lambda: tavo.exposure_curve_table([(0, 20), (0, NAN)], -1), "convection coefficient -1 must be finite and >= 0"),
        (lambda: tavo.exposure_curve_table([(0, 20)], math.inf), "convection coefficient inf must be finite and >= 0"),
        (lambda: tavo.exposure_curve_constant(-273.0), "constant temperature -273 must be finite and above absolute zero"),
        (lambda: tavo.exposure_curve_constant(NAN), "constant temperature NaN must be finite and above absolute zero"),
        (lambda: tavo.protection_layer_resistance(-0.01, 0.1), THICKNESS + "-0.01)"),
        (lambda: tavo.protection_layer_resistance(math.inf, 0.1), THICKNESS + "inf)"),
        (lambda: tavo.protection_layer_resistance(0.02, 0.0), CONDUCTIVITY + "0)"),
        (lambda: tavo.protection_layer_resistance(0.02, -0.5), CONDUCTIVITY + "-0.5)"),
        (lambda: tavo.protection_layer_resistance(0.02, NAN), CONDUCTIVITY + "NaN)"),
        (lambda: tavo.protection_layer_resistance(0.02, 5e-324), CONDUCTIVITY + "5e-324)"),
    ],
)
def test_exposure_refusals(call, text):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == text


def test_protection_layer_resistance():
    assert tavo.protection_layer_resistance(0.02, 0.1) == 0.02 / 0.1
    assert tavo.protection_layer_resistance(0.0, 0.1) == 0.0
    assert tavo.protection_layer_resistance(-0.0, 0.1) == 0.0


def test_exposure_surface():
    assert str(inspect.signature(tavo.exposure_curve_table)) == "(knots, alpha_c)"
    assert str(inspect.signature(tavo.exposure_curve_standard)) == "()"
    assert str(inspect.signature(tavo.ExposureCurve.edge_bc)) == "(self, /, t_min, emissivity, resistance)"
    with pytest.raises(TypeError, match=r"^cannot create 'tavo.ExposureCurve' instances$"):
        tavo.ExposureCurve()
    with pytest.raises(TypeError):
        tavo.exposure_curve_standard(1)
    for bad, param in [(([(0, "x")], 25), "knots"), (([[0, 20]], 25), "knots"), (([(0, 20)], "a"), "alpha_c"),
                       (("ab", 25), "knots")]:
        with pytest.raises(TypeError) as info:
            tavo.exposure_curve_table(*bad)
        assert info.value.__notes__ == [f"while processing '{param}'"]
    with pytest.raises(TypeError) as info:
        tavo.exposure_curve_standard().gas_temperature_c(None)
    assert info.value.__notes__ == ["while processing 't_min'"]


# ---------------------------------------------------------------- steel at temperature

# EN 1993-1-2 Table 3.1: k_y, k_p, k_E of carbon steel.
TABLE_3_1 = [
    (20, 1.0, 1.0, 1.0), (100, 1.0, 1.0, 1.0), (200, 1.0, 0.807, 0.9), (300, 1.0, 0.613, 0.8),
    (400, 1.0, 0.42, 0.7), (500, 0.78, 0.36, 0.6), (600, 0.47, 0.18, 0.31), (700, 0.23, 0.075, 0.13),
    (800, 0.11, 0.05, 0.09), (900, 0.06, 0.0375, 0.0675), (1000, 0.04, 0.025, 0.045),
    (1100, 0.02, 0.0125, 0.0225), (1200, 0.0, 0.0, 0.0),
]


@pytest.mark.parametrize("theta, ky, kp, ke", TABLE_3_1)
def test_structural_steel_table_3_1(theta, ky, kp, ke):
    m = tavo.steel_fire_structural(210e9, 355e6)
    assert m.reduction_factors(theta) == pytest.approx((ky, kp, ke), abs=1e-12)
    assert m.f_y(theta) == pytest.approx(ky * 355e6, abs=1e-3)
    assert m.f_p(theta) == pytest.approx(kp * 355e6, abs=1e-3)
    assert m.e_modulus(theta) == pytest.approx(ke * 210e9, abs=1.0)


def test_reductions_between_and_beyond_the_rows():
    m = tavo.steel_fire_structural(210e9, 355e6)
    assert m.reduction_factors(550)[0] == pytest.approx(0.625, abs=1e-15)
    assert m.reduction_factors(-50) == (1.0, 1.0, 1.0)
    assert m.reduction_factors(1500) == (0.0, 0.0, 0.0)
    assert m.stress(1300, 0.01) == 0.0


@pytest.mark.parametrize(
    "make, rows",
    [
        # EN 1992-1-2 Table 3.2a, class N: (f_sy/f_yk, f_sp/f_yk, E_s/E_s20)
        (lambda: tavo.steel_fire_reinforcing(200e9, 500e6, "N_hot"),
         {20: (1, 1, 1), 400: (1, 0.42, 0.7), 500: (0.78, 0.36, 0.6), 700: (0.23, 0.07, 0.13), 1000: (0.04, 0.02, 0.04)}),
        (lambda: tavo.steel_fire_reinforcing(200e9, 500e6, "N_cold"),
         {100: (1, 0.96, 1), 400: (0.94, 0.63, 0.56), 500: (0.67, 0.44, 0.4), 700: (0.12, 0.08, 0.08)}),
        # Table 3.2b, class X
        (lambda: tavo.steel_fire_reinforcing(200e9, 500e6, "X"),
         {300: (0.9, 0.74, 0.9), 500: (0.6, 0.51, 0.6), 800: (0.15, 0.05, 0.09)}),
        # Table 3.3: (f_py/(beta f_pk), f_pp/(beta f_pk), E_p/E_p20)
        (lambda: tavo.steel_fire_prestressing(195e9, 1860e6, 0.9, "cw_A"),
         {100: (1, 0.68, 0.98), 400: (0.5, 0.13, 0.81), 600: (0.14, 0.05, 0.41), 1000: (0, 0, 0)}),
        (lambda: tavo.steel_fire_prestressing(195e9, 1860e6, 0.9, "cw_B"),
         {100: (0.99, 0.68, 0.98), 400: (0.46, 0.13, 0.81), 500: (0.22, 0.07, 0.54)}),
        (lambda: tavo.steel_fire_prestressing(205e9, 1030e6, 0.9, "qt"),
         {100: (0.98, 0.77, 0.76), 400: (0.69, 0.52, 0.41), 500: (0.26, 0.14, 0.2), 900: (0.04, 0.03, 0.03)}),
    ],
)
def test_en_1992_1_2_tables(make, rows):
    m = make()
    for theta, k in rows.items():
        assert m.reduction_factors(theta) == pytest.approx(k, abs=1e-12), theta


def test_structural_steel_law_at_500_c():
    m = tavo.steel_fire_structural(210e9, 355e6)
    assert m.e_modulus(500) == pytest.approx(1.26e11, rel=1e-15)
    assert m.f_y(500) == pytest.approx(2.769e8, rel=1e-15)
    assert m.f_p(500) == pytest.approx(1.278e8, rel=1e-15)
    assert m.stress(500, 0.001) == pytest.approx(1.26e8, rel=1e-15)  # eps_p = f_p/E = 0.0010142857
    assert m.stress(500, 0.02) == pytest.approx(2.769e8, rel=1e-15)
    assert m.stress(500, 0.16) == pytest.approx(0.8 * 2.769e8, rel=1e-12)
    assert m.stress(500, 0.2) == 0.0 and m.stress(500, 0.5) == 0.0
    assert m.tangent(500, 0.17) == pytest.approx(-5.538e9, rel=1e-12)
    assert m.stress(500, -0.01) == -m.stress(500, 0.01)
    assert m.tangent(500, -0.01) == m.tangent(500, 0.01)
    # 20 °C: elastic-perfectly plastic up to the end of the plateau
    assert {m.stress(20, e) for e in (0.002, 0.01, 0.019, 0.15)} == {355e6}


@pytest.mark.parametrize("theta", [200, 450, 600, 750, 900])
def test_elliptic_branch_is_smooth(theta):
    # EN 1993-1-2 Fig. 3.1: the ellipse leaves the line at (eps_p, f_p) with
    # slope E and reaches f_y horizontally at 0.02.
    m = tavo.steel_fire_structural(210e9, 355e6)
    e, fp, fy = m.e_modulus(theta), m.f_p(theta), m.f_y(theta)
    eps_p = fp / e
    assert m.stress(theta, eps_p * (1 + 1e-9)) == pytest.approx(fp, rel=1e-8)
    assert m.tangent(theta, eps_p * (1 + 1e-9)) == pytest.approx(e, rel=1e-3)
    assert m.stress(theta, 0.02 - 1e-12) == pytest.approx(fy, rel=1e-5)
    assert abs(m.tangent(theta, 0.02 - 1e-9)) < 1e-3 * e
    for x in (eps_p + 0.25 * (0.02 - eps_p), eps_p + 0.75 * (0.02 - eps_p)):
        h = 1e-8
        assert m.tangent(theta, x) == pytest.approx((m.stress(theta, x + h) - m.stress(theta, x - h)) / (2 * h), rel=1e-4)


def test_prestressing_strain_limits_follow_the_temperature():
    m = tavo.steel_fire_prestressing(195e9, 1860e6, 0.9, "qt")
    assert m.f_y(20) == pytest.approx(1674e6, rel=1e-15)
    # Table 3.3 at 350 °C: eps_pt 0.0575, eps_pu 0.1075
    assert m.stress(350, 0.0575) == pytest.approx(m.f_y(350), rel=1e-15)
    assert m.stress(350, 0.0825) == pytest.approx(0.5 * m.f_y(350), rel=1e-12)
    assert m.stress(350, 0.1075) == 0.0


def test_thermal_strain():
    s = tavo.steel_fire_structural(210e9, 355e6)
    r = tavo.steel_fire_reinforcing(200e9, 500e6, "N_hot")
    p = tavo.steel_fire_prestressing(195e9, 1860e6, 0.9, "cw_A")
    for theta in (20, 100, 300, 500, 700):
        poly = 1.2e-5 * theta + 0.4e-8 * theta**2 - 2.416e-4
        assert s.thermal_strain(theta) == pytest.approx(poly, abs=1e-15)
        assert r.thermal_strain(theta) == pytest.approx(poly, abs=1e-15)
        assert p.thermal_strain(theta) == pytest.approx(1e-5 * theta + 0.4e-8 * theta**2 - 2.016e-4, abs=1e-15)
    assert s.thermal_strain(20) == pytest.approx(0.0, abs=1e-15)
    assert p.thermal_strain(500) == pytest.approx(0.0057984, abs=1e-15)
    # EN 1993-1-2 §3.4.1.1 puts 750 °C on the plateau; EN 1992-1-2 §3.4 keeps
    # it on the polynomial for reinforcing steel.
    assert s.thermal_strain(750) == 0.011
    assert r.thermal_strain(750) == pytest.approx(0.0110084, abs=1e-15)
    assert s.thermal_strain(751) == r.thermal_strain(751) == 0.011
    assert s.thermal_strain(860) == 0.011
    assert s.thermal_strain(1000) == pytest.approx(2e-5 * 1000 - 6.2e-3, abs=1e-15)
    assert s.thermal_strain(2000) == s.thermal_strain(1200)
    assert s.thermal_strain(-40) == s.thermal_strain(20)


@pytest.mark.parametrize(
    "call, text",
    [
        (lambda m: m.reduction_factors(NAN), "theta_c must be finite (got NaN)"),
        (lambda m: m.reduction_factors(math.inf), "theta_c must be finite (got inf)"),
        (lambda m: m.e_modulus(-math.inf), "theta_c must be finite (got -inf)"),
        (lambda m: m.f_y(-300.0), "theta_c must be >= -273.15 (got -300)"),
        (lambda m: m.stress(NAN, 0.01), "theta_c must be finite (got NaN)"),
        (lambda m: m.stress(500, NAN), "eps must be finite (got NaN)"),
        (lambda m: m.tangent(500, math.inf), "eps must be finite (got inf)"),
        (lambda m: m.thermal_strain(NAN), "theta_c must be finite (got NaN)"),
    ],
)
def test_non_finite_inputs_are_refused(call, text):
    # A temperature or strain that is no number has no reduction factor: a
    # NaN or a limit taken at infinity would read as a real property.
    with pytest.raises(ValueError) as e:
        call(tavo.steel_fire_structural(210e9, 355e6))
    assert str(e.value) == text


@pytest.mark.parametrize(
    "call, text",
    [
        (lambda: tavo.steel_fire_reinforcing(200e9, 500e6, "n_hot"),
         "unknown rebar kind 'n_hot' (use 'N_hot', 'N_cold', or 'X')"),
        (lambda: tavo.steel_fire_reinforcing(-1.0, 500e6, "B500"),
         "unknown rebar kind 'B500' (use 'N_hot', 'N_cold', or 'X')"),
        (lambda: tavo.steel_fire_prestressing(195e9, 1860e6, 0.9, "QT"),
         "unknown prestress kind 'QT' (use 'cw_A', 'cw_B', or 'qt')"),
        (lambda: tavo.steel_fire_structural(0, 355e6), "e_20 must be > 0"),
        (lambda: tavo.steel_fire_structural(210e9, NAN), "f_y must be finite"),
        (lambda: tavo.steel_fire_structural(math.inf, -1), "e_20 must be finite"),
        (lambda: tavo.steel_fire_reinforcing(200e9, 0.0, "X"), "f_yk must be > 0"),
        (lambda: tavo.steel_fire_prestressing(195e9, -1.0, 0.9, "qt"), "f_pk must be > 0"),
        (lambda: tavo.steel_fire_prestressing(195e9, 1860e6, NAN, "qt"), "beta must be finite"),
        (lambda: tavo.steel_fire_prestressing(195e9, 1860e6, 1.5, "qt"), "prestressing beta = 1.5 must lie in (0, 1]"),
        (lambda: tavo.steel_fire_prestressing(195e9, 1860e6, 0, "qt"), "prestressing beta = 0 must lie in (0, 1]"),
        (lambda: tavo.steel_fire_prestressing(195e9, 1860e6, 1.1, "qt"), "prestressing beta = 1.1 must lie in (0, 1]"),
    ],
)
def test_steel_refusals(call, text):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == text


MODULUS_RANGE = ("e_20 must be finite and >= 50000000000 and <= 300000000000 Pa, the moduli of steels (50000 to "
                 "300000 MPa) in Pa (got {})")
STRENGTH_RANGE = "{} must be finite and >= 10000000 and <= 3000000000 Pa, the strengths of steels (10 to 3000 MPa) in Pa (got {})"


@pytest.mark.parametrize(
    "call, text",
    [
        # Steels stated in MPa for Pa: every stress at temperature came back
        # in MPa, read as Pa, a million times too small.
        (lambda: tavo.steel_fire_structural(210e3, 355.0), MODULUS_RANGE.format("210000")),
        (lambda: tavo.steel_fire_structural(210e9, 355.0), STRENGTH_RANGE.format("f_y", "355")),
        (lambda: tavo.steel_fire_reinforcing(200e9, 500e3, "N_hot"), STRENGTH_RANGE.format("f_yk", "500000")),
        (lambda: tavo.steel_fire_prestressing(195e9, 1860.0, 0.9, "cw_A"), STRENGTH_RANGE.format("f_pk", "1860")),
        (lambda: tavo.steel_fire_prestressing(195e9, 1.86e12, 0.9, "cw_A"),
         STRENGTH_RANGE.format("f_pk", "1860000000000")),
        (lambda: tavo.steel_fire_prestressing(195.0, 1.86e9, 0.9, "qt"), MODULUS_RANGE.format("195")),
        (lambda: tavo.steel_fire_reinforcing(4.99e10, 500e6, "X"), MODULUS_RANGE.format("49900000000")),
        (lambda: tavo.steel_fire_structural(210e9, 3.001e9), STRENGTH_RANGE.format("f_y", "3001000000")),
    ],
)
def test_a_steel_in_another_unit_is_refused_naming_its_range(call, text):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == text


def test_steels_at_the_ends_of_the_ranges_keep_their_values_at_20_c():
    for e in (5e10, 3e11):
        for f in (1e7, 3e9):
            for m in (tavo.steel_fire_structural(e, f), tavo.steel_fire_reinforcing(e, f, "N_hot"),
                      tavo.steel_fire_prestressing(e, f, 1.0, "qt")):
                assert (m.e_modulus(20), m.f_y(20)) == (e, f)
                # elastic up to the strength at 20 °C, odd in the strain
                assert m.stress(20, 0.5 * f / e) == pytest.approx(0.5 * f, rel=1e-15)
                assert m.stress(20, -0.5 * f / e) == -m.stress(20, 0.5 * f / e)


def test_kind_words_and_surface():
    for word, same in [("N_hot_rolled", "N_hot"), ("N_cold_worked", "N_cold")]:
        a, b = tavo.steel_fire_reinforcing(200e9, 500e6, word), tavo.steel_fire_reinforcing(200e9, 500e6, same)
        assert a.reduction_factors(450) == b.reduction_factors(450)
    for word, same in [("cold_worked_A", "cw_A"), ("cold_worked_B", "cw_B"), ("quenched_tempered", "qt")]:
        a = tavo.steel_fire_prestressing(195e9, 1860e6, 1.0, word)
        b = tavo.steel_fire_prestressing(195e9, 1860e6, 1.0, same)
        assert a.reduction_factors(450) == b.reduction_factors(450)
    assert tavo.steel_fire_prestressing(195e9, 1860e6, 1, "qt").f_y(20) == 1860e6
    with pytest.raises(TypeError, match=r"^cannot create 'tavo.SteelFireMaterial' instances$"):
        tavo.SteelFireMaterial()
    with pytest.raises(TypeError) as info:
        tavo.steel_fire_reinforcing(200e9, 500e6, 1)
    assert info.value.__notes__ == ["while processing 'kind'"]
    with pytest.raises(TypeError) as info:
        tavo.steel_fire_structural("210e9", 355e6)
    assert info.value.__notes__ == ["while processing 'e_20'"]
    assert str(inspect.signature(tavo.steel_fire_prestressing)) == "(e_20, f_pk, beta, kind)"
    assert str(inspect.signature(tavo.SteelFireMaterial.stress)) == "(self, /, theta_c, eps)"
    assert tavo.steel_fire_structural(210e9, 355e6).stress(theta_c=20, eps=0.001) == pytest.approx(2.1e8)
