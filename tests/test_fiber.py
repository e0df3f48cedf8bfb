"""Fibre laws and the fibre section engine seen from Python: closed-form
section results, the laws' reference values, argument handling and every
refusal text."""
import inspect
import math

import pytest

import tavo

NAN = float("nan")


def concrete(fck=3e7, fcd=2e7):
    return tavo.fiber_law_ec2_parabola_rectangle(fck, fcd)


def steel(e=2e11, fy=4e8, eps_u=None):
    return tavo.fiber_law_ec3_bilinear(e, fy, eps_u)


def rectangle(b, h, ny, nz, law=0):
    dy, dz = h / ny, b / nz
    return [(-h / 2 + (i + 0.5) * dy, -b / 2 + (j + 0.5) * dz, dy * dz, law) for i in range(ny) for j in range(nz)]


def epp_moment(e, fy, b, h, kappa):
    """Elastic-perfectly-plastic rectangle without axial force."""
    ky = 2 * fy / (e * h)
    if kappa <= ky:
        return e * b * h**3 / 12 * kappa
    return fy * b * h * h / 4 * (1 - (ky / kappa) ** 2 / 3)


# ---------------------------------------------------------------- laws

SOFTENING = dict(fcd=2e7, eps_c2=0.002, eps_cu2=0.0035, n=2, e_ct=3e10, ft=3e6, gf=100.0, lc=0.1)


@pytest.mark.parametrize(
    "law, method, args, expected",
    [
        (lambda: concrete(), "stress", (-0.001,), -1.5e7),
        (lambda: concrete(), "stress", (-0.003,), -2e7),
        (lambda: concrete(), "stress", (-0.004,), 0.0),
        (lambda: concrete(), "stress", (0.001,), 0.0),
        (lambda: concrete(), "tangent", (0.0,), 0.0),
        (lambda: concrete(), "tangent", (-0.001,), 1e10),
        (lambda: concrete(), "eps_min", (), -0.0035),
        (lambda: concrete(), "eps_max", (), None),
        (lambda: steel(2e11, 5e8), "stress", (0.001,), 2e8),
        (lambda: steel(2e11, 5e8), "stress", (0.01,), 5e8),
        (lambda: steel(2e11, 5e8), "stress", (-1.0,), -5e8),
        (lambda: steel(2e11, 5e8), "tangent", (0.0025,), 0.0),
        (lambda: steel(2e11, 5e8), "eps_min", (), None),
        (lambda: steel(2e11, 5e8, 0.05), "eps_min", (), -0.05),
        (lambda: steel(2e11, 5e8, 0.05), "eps_max", (), 0.05),
        (lambda: steel(2e11, 5e8, 0.05), "stress", (0.1,), 5e8),
        (lambda: tavo.fiber_law_tension_softening(**SOFTENING), "stress", (1e-4,), 3e6),
        (lambda: tavo.fiber_law_tension_softening(**SOFTENING), "stress", (1e-4 + 200 / 3e5,), 0.0),
        (lambda: tavo.fiber_law_tension_softening(**SOFTENING), "tangent", (2e-4,), -4.5e9),
        (lambda: tavo.fiber_law_tension_softening(**SOFTENING), "tangent", (0.0,), 3e10),
        (lambda: tavo.fiber_law_tension_softening(**SOFTENING), "eps_min", (), -0.0035),
        (lambda: tavo.fiber_law_tension_softening(**SOFTENING), "eps_max", (), None),
    ],
)
def test_law_reference_values(law, method, args, expected):
    got = getattr(law(), method)(*args)
    if expected is None:
        assert got is None
    else:
        assert type(got) is float
        assert got == pytest.approx(expected, rel=1e-12, abs=1e-6)


def test_signed_zero_and_nan_strains():
    assert math.copysign(1, concrete().stress(0.0)) == 1.0
    assert math.copysign(1, tavo.fiber_law_tension_softening(**SOFTENING).stress(0.0)) == -1.0
    # A strain that is no number has no stress: it is refused, never read as 0.
    for law in (concrete(), tavo.fiber_law_tension_softening(**SOFTENING), steel()):
        for eps in (NAN, math.inf):
            for query in (law.stress, law.tangent):
                with pytest.raises(ValueError, match=r"^eps must be finite \(got (NaN|inf)\)$"):
                    query(eps)


def test_a_lean_concrete_takes_the_normal_strength_row():
    # 1 MPa, the weakest strength a concrete law takes: eps_c2 2, eps_cu2 3.5 per mille, n 2.
    law = concrete(1e6, 5e5)
    assert law.eps_min() == -0.0035
    assert law.stress(-0.001) == pytest.approx(-5e5 * (1 - (1 - 0.5) ** 2), rel=1e-15)


def test_ec2_parabola_follows_eq_3_17_above_50_mpa():
    # EN 1992-1-1 Table 3.1 at 60 MPa: eps_c2 2.3 (2.288), eps_cu2 2.9 (2.8835) per mille, n 1.6 (1.58954)
    law = concrete(6e7, 4e7)
    assert law.eps_min() == pytest.approx(-0.0028835, rel=1e-12)
    eps_c2, n = (0.085 * 10**0.53 + 2.0) * 1e-3, 1.58954
    for e in (2e-4, 1e-3, 2e-3):
        assert -law.stress(-e) == pytest.approx(4e7 * (1 - (1 - e / eps_c2) ** n), rel=1e-12)
    assert law.stress(-0.0025) == -4e7  # plateau between eps_c2 and eps_cu2
    assert law.stress(-0.0029) == 0.0  # crushed


@pytest.mark.parametrize(
    "make, text",
    [
        (lambda: concrete(9.5e7, 2e7), "f_ck = 95000000 Pa is outside the EN 1992-1-1 Table 3.1 range [1, 90 MPa]"),
        (lambda: concrete(0.0, 2e7), "f_ck = 0 Pa is outside the EN 1992-1-1 Table 3.1 range [1, 90 MPa]"),
        (lambda: concrete(-1e7, 2e7), "f_ck = -10000000 Pa is outside the EN 1992-1-1 Table 3.1 range [1, 90 MPa]"),
        (lambda: concrete(9.0000001e7, 2e7), "f_ck = 90000001 Pa is outside the EN 1992-1-1 Table 3.1 range [1, 90 MPa]"),
        # A strength in MPa given for Pa: C60 read as 60 Pa took the strains
        # of the normal-strength row.
        (lambda: concrete(60.0, 4e7), "f_ck = 60 Pa is outside the EN 1992-1-1 Table 3.1 range [1, 90 MPa]"),
        (lambda: concrete(999999.0, 2e7), "f_ck = 999999 Pa is outside the EN 1992-1-1 Table 3.1 range [1, 90 MPa]"),
        (lambda: concrete(NAN, 0.0), "fck must be finite"),
        (lambda: concrete(3e7, 0.0), "fcd must be > 0"),
        (lambda: concrete(3e7, math.inf), "fcd must be finite"),
        (lambda: steel(2e11, 5e8, 0.0025), "eps_u must exceed the yield strain f_y/E"),
        (lambda: steel(2e11, 5e8, math.inf), "eps_u must be finite"),
        (lambda: steel(0.0, NAN), "fy must be finite"),
        (lambda: steel(0.0, 5e8), "e must be > 0"),
        (lambda: steel(2e11, -1.0), "fy must be > 0"),
        (lambda: tavo.fiber_law_tension_softening(**{**SOFTENING, "gf": 0.0}), "gf must be > 0"),
        (lambda: tavo.fiber_law_tension_softening(**{**SOFTENING, "lc": 0.0}), "lc must be > 0"),
        (lambda: tavo.fiber_law_tension_softening(**{**SOFTENING, "e_ct": NAN, "ft": -1}), "e_ct must be finite"),
        (
            lambda: tavo.fiber_law_tension_softening(**{**SOFTENING, "eps_c2": 0.004}),
            "eps_c2 = 0.004 must not exceed eps_cu2 = 0.0035 (the parabola must end before the concrete crushes)",
        ),
        # Finite fields whose law had no finite value: a band of 5e-324 m put
        # eps_tu at inf (stress NaN past the crack); an exponent of 1e308 gave
        # a NaN tangent on the parabola; one below 1 an infinite tangent at
        # its top.
        (lambda: tavo.fiber_law_tension_softening(**{**SOFTENING, "lc": 5e-324}),
         "lc must be finite and >= 0.001 and <= 50 m (got 5e-324)"),
        (lambda: tavo.fiber_law_tension_softening(**{**SOFTENING, "lc": 9e-4}),
         "lc must be finite and >= 0.001 and <= 50 m (got 0.0009)"),
        (lambda: tavo.fiber_law_tension_softening(**{**SOFTENING, "n": 1e308}),
         "n must be finite and >= 1 and <= 5 (got 1e308)"),
        (lambda: tavo.fiber_law_tension_softening(**{**SOFTENING, "n": 0.5}),
         "n must be finite and >= 1 and <= 5 (got 0.5)"),
    ],
)
def test_law_refusals(make, text):
    with pytest.raises(ValueError) as info:
        make()
    assert str(info.value) == text


STEEL_E_RANGE = ("e must be finite and >= 50000000000 and <= 300000000000 Pa, the moduli of steels (50000 to 300000 "
                 "MPa) in Pa (got {})")
STEEL_FY_RANGE = ("fy must be finite and >= 10000000 and <= 3000000000 Pa, the strengths of steels (10 to 3000 MPa) "
                  "in Pa (got {})")


@pytest.mark.parametrize(
    "make, text",
    [
        # A steel in MPa (or GPa) given for Pa: S355 read as 355 Pa yielded
        # at once beside concrete fibres in Pa, and the section lost it
        # without a word; one in kPa yielded a thousand times too early, one
        # a thousand times too strong never yielded.
        (lambda: steel(2e11, 355.0), STEEL_FY_RANGE.format("355")),
        (lambda: steel(2e11, 355e3), STEEL_FY_RANGE.format("355000")),
        (lambda: steel(2e11, 355e9), STEEL_FY_RANGE.format("355000000000")),
        (lambda: steel(2e11, 9.99e6), STEEL_FY_RANGE.format("9990000")),
        (lambda: steel(2e11, 3.01e9), STEEL_FY_RANGE.format("3010000000")),
        (lambda: steel(2e5, 355.0), STEEL_E_RANGE.format("200000")),
        (lambda: steel(200.0, 0.355), STEEL_E_RANGE.format("200")),
        (lambda: steel(2e14, 355e6), STEEL_E_RANGE.format("200000000000000")),
        # The modulus and strength swapped.
        (lambda: steel(355e6, 2e11), STEEL_E_RANGE.format("355000000")),
    ],
)
def test_a_steel_law_in_another_unit_is_refused_naming_its_range(make, text):
    with pytest.raises(ValueError) as info:
        make()
    assert str(info.value) == text


def concrete_range(field, lo, hi, what, got):
    return f"{field} must be finite and >= {lo} and <= {hi} Pa, {what} in Pa (got {got})"


FCD_SOFT = ("fcd", "1000000", "300000000", "the plateau stresses of concretes (1 to 300 MPa)")
FT_SOFT = ("ft", "100000", "30000000", "the tensile strengths of concretes (0.1 to 30 MPa)")
E_CT = ("e_ct", "1000000000", "100000000000", "the moduli of concretes (1000 to 100000 MPa)")


@pytest.mark.parametrize(
    "make, text",
    [
        # A plateau stress in MPa or kPa beside a strength in Pa: the section
        # had crushed at 20 Pa, or 20 kPa, without a word.
        (lambda: concrete(3e7, 20.0),
         "fcd must be finite and >= 300000 and <= 60000000 Pa, from a hundredth to twice fck = 30000000 Pa (got 20)"),
        (lambda: concrete(3e7, 2e4),
         "fcd must be finite and >= 300000 and <= 60000000 Pa, from a hundredth to twice fck = 30000000 Pa "
         "(got 20000)"),
        (lambda: concrete(3e7, 2e10),
         "fcd must be finite and >= 300000 and <= 60000000 Pa, from a hundredth to twice fck = 30000000 Pa "
         "(got 20000000000)"),
        (lambda: tavo.fiber_law_tension_softening(**{**SOFTENING, "fcd": 20.0}), concrete_range(*FCD_SOFT, "20")),
        (lambda: tavo.fiber_law_tension_softening(**{**SOFTENING, "fcd": 2e4}), concrete_range(*FCD_SOFT, "20000")),
        (lambda: tavo.fiber_law_tension_softening(**{**SOFTENING, "ft": 3e3}), concrete_range(*FT_SOFT, "3000")),
        (lambda: tavo.fiber_law_tension_softening(**{**SOFTENING, "ft": 3.0}), concrete_range(*FT_SOFT, "3")),
        (lambda: tavo.fiber_law_tension_softening(**{**SOFTENING, "ft": 3e9}), concrete_range(*FT_SOFT, "3000000000")),
        (lambda: tavo.fiber_law_tension_softening(**{**SOFTENING, "e_ct": 3e4}), concrete_range(*E_CT, "30000")),
        (lambda: tavo.fiber_law_tension_softening(**{**SOFTENING, "e_ct": 3e13}), concrete_range(*E_CT, "30000000000000")),
        # Strains in per mille.
        (lambda: tavo.fiber_law_tension_softening(**{**SOFTENING, "eps_c2": 2.0, "eps_cu2": 3.5}),
         "eps_c2 must be finite and >= 0.001 and <= 0.05 (got 2)"),
        (lambda: tavo.fiber_law_tension_softening(**{**SOFTENING, "eps_cu2": 3.5}),
         "eps_cu2 must be finite and >= 0.001 and <= 0.05 (got 3.5)"),
        # A parabola topping out at no strain: its initial modulus n fcd / eps_c2
        # was inf, its stress NaN past the top.
        (lambda: tavo.fiber_law_tension_softening(**{**SOFTENING, "eps_c2": 5e-324}),
         "eps_c2 must be finite and >= 0.001 and <= 0.05 (got 5e-324)"),
        (lambda: tavo.fiber_law_tension_softening(**{**SOFTENING, "eps_c2": 2e-6, "eps_cu2": 3.5e-6}),
         "eps_c2 must be finite and >= 0.001 and <= 0.05 (got 2e-6)"),
        # A fracture energy in N/mm.
        (lambda: tavo.fiber_law_tension_softening(**{**SOFTENING, "gf": 0.1}),
         "gf must be finite and >= 1 and <= 100000 N/m (got 0.1)"),
        # A crack band in mm.
        (lambda: tavo.fiber_law_tension_softening(**{**SOFTENING, "lc": 100.0}),
         "lc must be finite and >= 0.001 and <= 50 m (got 100)"),
    ],
)
def test_a_concrete_law_in_another_unit_is_refused_naming_its_range(make, text):
    with pytest.raises(ValueError) as info:
        make()
    assert str(info.value) == text


def test_concrete_laws_at_the_ends_of_the_ranges_keep_their_closed_forms():
    # The plateau follows fcd from a strength fire has almost taken to a
    # confined one; the softening branch ends where ft/e_ct + 2 gf/(ft lc)
    # says at the extreme fields too.
    for fcd in (3e5, 6e7):
        assert concrete(3e7, fcd).stress(-0.003) == -fcd
    for fields in ({"fcd": 1e6, "ft": 1e5, "e_ct": 1e9, "gf": 1.0}, {"fcd": 3e8, "ft": 3e7, "e_ct": 1e11, "gf": 1e5},
                   {"eps_c2": 0.05, "eps_cu2": 0.05, "lc": 50.0}, {"n": 1.0, "lc": 1e-3, "ft": 1e5, "gf": 1e5},
                   {"n": 5.0}, {"eps_c2": 0.001, "eps_cu2": 0.001, "n": 5.0, "fcd": 3e8}):
        p = {**SOFTENING, **fields}
        law = tavo.fiber_law_tension_softening(**p)
        crack = p["ft"] / p["e_ct"]
        eps_tu = crack + 2 * p["gf"] / (p["ft"] * p["lc"])
        assert law.stress(crack) == pytest.approx(p["ft"], rel=1e-14)
        assert law.stress(0.5 * (crack + eps_tu)) == pytest.approx(0.5 * p["ft"], rel=1e-9)
        assert law.stress(-p["eps_cu2"]) == -p["fcd"] and law.eps_min() == -p["eps_cu2"]
        # The parabola's slope, n fcd / eps_c2 (1 + eps / eps_c2)^(n - 1) in
        # compression, finite and positive up to its top, where it is 0.
        eps_c2, n = p["eps_c2"], p["n"]
        for t in (0.25, 0.5, 0.999):
            assert law.tangent(-t * eps_c2) == pytest.approx(n * p["fcd"] / eps_c2 * (1 - t) ** (n - 1), rel=1e-9)
        assert law.tangent(-eps_c2) == (p["fcd"] / eps_c2 if n == 1.0 else 0.0)
        assert law.tangent(0.5 * (crack + eps_tu)) == pytest.approx(-p["ft"] / (eps_tu - crack), rel=1e-9)


def test_steel_laws_at_the_ends_of_the_ranges_are_elastic_perfectly_plastic():
    for e in (5e10, 3e11):
        for fy in (1e7, 3e9):
            law = steel(e, fy)
            assert law.stress(0.5 * fy / e) == pytest.approx(0.5 * fy, rel=1e-15)
            assert law.stress(-2 * fy / e) == -fy and law.tangent(2 * fy / e) == 0.0



def test_law_surface():
    assert str(inspect.signature(tavo.fiber_law_ec3_bilinear)) == "(e, fy, eps_u=None)"
    assert str(inspect.signature(tavo.fiber_law_tension_softening)) == "(fcd, eps_c2, eps_cu2, n, e_ct, ft, gf, lc)"
    assert str(inspect.signature(tavo.AmbientLaw.stress)) == "(self, /, eps)"
    assert str(inspect.signature(tavo.AmbientLaw.eps_min)) == "(self, /)"
    with pytest.raises(TypeError, match=r"^cannot create 'tavo.AmbientLaw' instances$"):
        tavo.AmbientLaw()
    with pytest.raises(TypeError) as info:
        tavo.fiber_law_ec2_parabola_rectangle("30", 2e7)
    assert info.value.__notes__ == ["while processing 'fck'"]
    with pytest.raises(TypeError) as info:
        steel().stress("x")
    assert info.value.__notes__ == ["while processing 'eps'"]
    # eps_u=None is the unbounded law
    assert steel(2e11, 5e8, None).eps_max() is None


# ---------------------------------------------------------------- engine

def test_resultants_of_one_fibre_and_moment_arms():
    fib = [(0.1, 0.0, 0.01, 0)]
    assert tavo.fiber_resultants(fib, [steel(2e11, 4e8)], 0.001, 0.0, 0.0) == pytest.approx((2e6, 2e5, 0.0))
    assert tavo.fiber_resultants(fib, [steel(2e11, 4e8)], 0.01, 0.0, 0.0) == pytest.approx((4e6, 4e5, 0.0))
    # theta_z multiplies y, theta_y multiplies z; moments about the fibre origin
    # the strongest steel stays elastic at these strains
    n, mz, my = tavo.fiber_resultants([(0.2, -0.3, 1e-4, 0)], [steel(2e11, 3e9)], 0.0, 1e-3, 2e-3)
    eps = 2e-3 * 0.2 + 1e-3 * -0.3
    assert (n, mz, my) == pytest.approx((2e11 * eps * 1e-4, 0.2 * 2e11 * eps * 1e-4, -0.3 * 2e11 * eps * 1e-4))
    assert tavo.fiber_resultants(rectangle(0.2, 0.2, 4, 4), [concrete()], 0.0, 0.0, 0.0) == (0.0, 0.0, 0.0)


def test_solve_axial_elastic_closed_form():
    fib = rectangle(0.1, 0.1, 10, 10)
    eps0, n, mz, my, it = tavo.fiber_solve_axial(fib, [steel(2e11, 3e9)], 0.002, -0.001, 7e5)
    assert eps0 == pytest.approx(7e5 / (2e11 * 0.01), rel=1e-9)
    assert n == pytest.approx(7e5, rel=1e-9)
    assert type(it) is int and 0 < it <= 200
    # a target met at eps0 = 0 returns at once
    n0 = tavo.fiber_resultants(fib, [concrete()], 0.0, 0.0, 1e-3)[0]
    assert tavo.fiber_solve_axial(fib, [concrete()], 0.0, 1e-3, n0)[0::4] == (0.0, 0)


def test_moment_curvature_of_an_elastic_perfectly_plastic_rectangle():
    e, fy, b, h = 2e11, 3.55e8, 0.2, 0.4
    ky = 2 * fy / (e * h)
    curv = [(0.0, r * ky) for r in (0.5, 1.0, 2.0, 5.0, 20.0)] + [(3 * ky, 0.0)]
    out = tavo.fiber_m_kappa(rectangle(b, h, 400, 200), [steel(e, fy)], 0.0, curv)
    assert [row[:2] for row in out] == curv
    for (ty, tz), (_, _, eps0, n, mz, my) in zip(curv[:-1], out[:-1]):
        assert mz == pytest.approx(epp_moment(e, fy, b, h, tz), rel=3e-5)
        assert my == pytest.approx(0.0, abs=1e-6 * mz)
        assert n == pytest.approx(0.0, abs=1e-3)
    # about y the rectangle is b deep
    assert out[-1][5] == pytest.approx(epp_moment(e, fy, h, b, 3 * ky), rel=3e-5)


def test_interaction_of_a_singly_reinforced_beam_matches_the_stress_block():
    # parabola-rectangle at eps_cu2 = 3.5e-3, n = 2: 17/21 fcd b x at 99/238 x
    b, h, d, a_s, fyd, fcd = 0.3, 0.5, 0.45, 1.5e-3, 435e6, 20e6
    fib = rectangle(b, h, 1000, 1) + [(d - h / 2, 0.0, a_s, 1)]
    x = a_s * fyd / (17 / 21 * fcd * b)
    m = a_s * fyd * (d - 99 / 238 * x)
    [(alpha, kappa, eps0, n, mz, my)] = tavo.fiber_interaction(fib, [concrete(3e7, fcd), steel(2e11, fyd)], 0.0, [0.0])
    assert alpha == 0.0
    assert mz == pytest.approx(m, rel=3e-4)
    assert kappa == pytest.approx(0.0035 / x, rel=3e-3)


def test_interaction_directions_of_a_bounded_steel_rectangle():
    e, fy, eu, b, h = 2e11, 3.55e8, 0.02, 0.2, 0.4
    fib = rectangle(b, h, 200, 100)
    pts = tavo.fiber_interaction(fib, [steel(e, fy, eu)], 0.0, [0.0, math.pi / 2, math.pi])
    ymax, zmax = h / 2 - h / 400, b / 2 - b / 200
    assert pts[0][1] == pytest.approx(eu / ymax, rel=1e-9)
    assert pts[1][1] == pytest.approx(eu / zmax, rel=1e-9)
    assert pts[0][4] == pytest.approx(epp_moment(e, fy, b, h, eu / ymax), rel=1e-4)
    assert pts[1][5] == pytest.approx(epp_moment(e, fy, h, b, eu / zmax), rel=1e-4)
    assert pts[2][4] == pytest.approx(-pts[0][4], rel=1e-6)
    assert [p[0] for p in pts] == [0.0, math.pi / 2, math.pi]
    assert tavo.fiber_interaction(fib, [steel(e, fy, eu)], 0.0, []) == []


FIB = rectangle(0.1, 0.1, 4, 4)


@pytest.mark.parametrize(
    "call, text",
    [
        (lambda: tavo.fiber_resultants([], [steel()], 0, 0, 0), "fiber engine needs at least one fiber"),
        (lambda: tavo.fiber_resultants([(0, 0, -1e-9, 0)], [steel()], 0, 0, 0), "fiber 0 has a negative area"),
        (lambda: tavo.fiber_resultants([(NAN, 0, -1.0, 0)], [steel()], 0, 0, 0),
         "fiber 0 has a non-finite coordinate or area"),
        (lambda: tavo.fiber_resultants([(0, 0, 1, 0), (0, 0, 1, 0), (0, 0, 1, 1)], [steel()], 0, 0, 0),
         "fiber 2 references law 1, but only 1 laws were supplied"),
        (lambda: tavo.fiber_resultants(FIB, [steel()], 0, math.inf, 0), "strain plane must be finite"),
        (lambda: tavo.fiber_solve_axial(FIB, [steel()], NAN, 0, 0), "curvature must be finite"),
        (lambda: tavo.fiber_solve_axial(FIB, [steel()], 0, 0, math.inf), "n_target must be finite"),
        # the squash load is 0.01 m2 * 400 MPa = 4 MN
        (lambda: tavo.fiber_solve_axial(FIB, [steel()], 0, 0, 4.1e6),
         "strain plane unreachable: axial bracket failed after 20 iterations"),
        (lambda: tavo.fiber_interaction(FIB, [steel()], 0, []),
         "interaction capacity needs at least one fiber with a strain-limited law"),
        (lambda: tavo.fiber_interaction(FIB, [steel(eps_u=0.01)], 0, [0.0, 0.5, NAN]), "alpha must be finite"),
        (lambda: tavo.fiber_interaction(FIB, [steel(eps_u=0.01)], 1e7, [0.0]),
         "strain plane unreachable: interaction at kappa = 0 failed after 0 iterations"),
        (lambda: tavo.fiber_interaction([(0, 0, 1e-4, 0)], [steel(eps_u=0.01)], 0, [0.0]),
         "strain plane unreachable: interaction upper bound failed after 101 iterations"),
        (lambda: tavo.fiber_m_kappa(FIB, [steel()], 4.5e6, [(0, 0.01), (0, 0.02)]),
         "strain plane unreachable: axial bracket failed after 20 iterations"),
    ],
)
def test_engine_refusals(call, text):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == text
    assert not getattr(info.value, "__notes__", None)


def test_empty_curvature_list_checks_nothing():
    assert tavo.fiber_m_kappa([], [], NAN, []) == []


def test_zero_area_fibres_are_accepted():
    assert tavo.fiber_resultants([(0, 0, 0.0, 0), (1, 1, -0.0, 0)], [steel()], 0.001, 0, 0) == (0.0, 0.0, 0.0)


@pytest.mark.parametrize(
    "fibers, laws, exc, text, param",
    [
        ([[0.0, 0.1, 1e-4, 0]], None, TypeError, "'list' object is not an instance of 'tuple'", "fibers"),
        ([(0.0, 0.1, 1e-4)], None, ValueError, "expected tuple of length 4, but got tuple of length 3", "fibers"),
        ([(0.0, 0.1, 1e-4, -1)], None, OverflowError, None, "fibers"),
        ([(0.0, 0.1, 1e-4, 0.0)], None, TypeError, None, "fibers"),
        ([(0.0, "y", 1e-4, 0)], None, TypeError, None, "fibers"),
        ("abc", None, TypeError, None, "fibers"),
        (None, [1], TypeError, "'int' object is not an instance of 'AmbientLaw'", "laws"),
        (None, "laws", TypeError, None, "laws"),
        (None, 5, TypeError, None, "laws"),
    ],
)
def test_fibre_and_law_arguments(fibers, laws, exc, text, param):
    fibers = FIB if fibers is None else fibers
    laws = [steel()] if laws is None else laws
    with pytest.raises(exc) as info:
        tavo.fiber_resultants(fibers, laws, 0.0, 0.0, 0.0)
    if text:
        assert str(info.value) == text
    assert info.value.__notes__ == [f"while processing '{param}'"]


def test_other_arguments_convert_in_parameter_order():
    with pytest.raises(ValueError) as info:
        tavo.fiber_m_kappa(FIB, [steel()], 0.0, [(0.0, 1e-3, 2.0)])
    assert str(info.value) == "expected tuple of length 2, but got tuple of length 3"
    assert info.value.__notes__ == ["while processing 'curvatures'"]
    with pytest.raises(TypeError) as info:
        tavo.fiber_interaction([1], [steel()], "n", [0.0])  # fibers fail first
    assert info.value.__notes__ == ["while processing 'fibers'"]
    with pytest.raises(TypeError) as info:
        tavo.fiber_interaction(FIB, [steel(eps_u=0.01)], 0.0, [0.0, "a"])
    assert info.value.__notes__ == ["while processing 'alphas'"]
    assert str(inspect.signature(tavo.fiber_solve_axial)) == "(fibers, laws, theta_y, theta_z, n_target)"


def test_laws_are_copied_and_may_repeat():
    law = steel(2e11, 5e8)
    laws = [law, law]
    fib = [(0.0, 0.0, 1e-3, 0), (0.0, 0.0, 1e-3, 1)]
    assert tavo.fiber_resultants(fib, laws, 0.001, 0, 0)[0] == pytest.approx(4e5)
    assert tavo.fiber_resultants(fib, tuple(laws), 0.001, 0, 0)[0] == pytest.approx(4e5)
