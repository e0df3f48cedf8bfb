"""Time-dependent concrete: the Concrete class, its keywords and argument
errors, its operations against EN 1992-1-1 tables, and a cross-check of the
EN 1992-1-1 and fib Model Code 2010 creep and shrinkage laws against an
independent implementation."""
import inspect
import itertools
import math
import re
import sys

import pytest

import tavo

CODES = ["ec2", "bpel91", "ceb90", "bpel_bl", "fib2010", "aci_b3", "bhp1", "bhp2", "ec2_bhp1", "ec2_bhp2"]
B3_MIX = dict(w=175.0, c=350.0, ag=1850.0)


def law(code, fck=40.0, **kw):
    if code.lower() in ("aci", "b3", "acib3", "aci_b3"):
        kw = {**B3_MIX, **kw}
    return tavo.Concrete(code, fck, **kw)


# ---------------------------------------------------------------- construction


def test_constructor_signature():
    sig = inspect.signature(tavo.Concrete)
    assert list(sig.parameters) == [
        "code", "fck", "cement", "rh", "h0", "rm", "ts", "km", "rho_s", "n", "jb", "jp",
        "theta_max", "tpa", "w", "c", "ag", "material", "linear_creep", "tensile_creep",
    ]
    defaults = {k: p.default for k, p in sig.parameters.items()}
    assert defaults["cement"] == "normal" and defaults["rh"] == 80.0 and defaults["h0"] == 200.0
    assert defaults["material"] is None and defaults["linear_creep"] is True
    assert sig.parameters["code"].default is inspect.Parameter.empty


@pytest.mark.parametrize(
    "words",
    [
        ("ec2", "EC2", "en1992"),
        ("bpel", "BPEL91"),
        ("ceb", "ceb90", "MC90"),
        ("bpelbl", "bpel_bl"),
        ("fib", "Fib2010"),
        ("aci", "b3", "acib3", "ACI_B3"),
        ("ec2bhp2", "ec2_bhp2"),
    ],
)
def test_code_words_build_the_same_law(words):
    laws = [law(w, 45.0, rh=60.0) for w in words]
    values = {(x.modulus(7.0), x.creep_coefficient(300.0, 28.0), x.shrinkage(300.0)) for x in laws}
    assert len(values) == 1


def test_cement_words():
    got = {w: tavo.Concrete("ec2", 30, cement=w).strength(7.0) for w in ["R", "r", "rapid", "Rapid"]}
    assert len(set(got.values())) == 1
    assert tavo.Concrete("ec2", 30, cement="s").strength(7) < tavo.Concrete("ec2", 30, cement="N").strength(7)


@pytest.mark.parametrize(
    "args, message",
    [
        (("EC 2", 30), "unknown concrete code 'EC 2' (expected ec2/bpel91/ceb90/bpel_bl/fib2010/aci_b3/bhp1/bhp2/ec2_bhp1/ec2_bhp2)"),
        ((" ec2", 30), "unknown concrete code ' ec2' (expected ec2/bpel91/ceb90/bpel_bl/fib2010/aci_b3/bhp1/bhp2/ec2_bhp1/ec2_bhp2)"),
        (("ec2 ", 30, "fast"), "unknown concrete code 'ec2 ' (expected ec2/bpel91/ceb90/bpel_bl/fib2010/aci_b3/bhp1/bhp2/ec2_bhp1/ec2_bhp2)"),
        (("ec2", 30, "Fast"), "unknown cement class 'Fast' (expected slow/normal/rapid)"),
        (("ec2", 30, " n"), "unknown cement class ' n' (expected slow/normal/rapid)"),
    ],
)
def test_keyword_refusals(args, message):
    with pytest.raises(ValueError) as e:
        tavo.Concrete(*args)
    assert str(e.value) == message


@pytest.mark.parametrize(
    "kwargs, exc, param",
    [
        (dict(code=3, fck=30), TypeError, "code"),
        (dict(code="ec2", fck="30"), TypeError, "fck"),
        (dict(code="ec2", fck=30, cement=None), TypeError, "cement"),
        (dict(code="ec2", fck=30, rh="wet"), TypeError, "rh"),
        (dict(code="ec2", fck=30, material=1.5), TypeError, "material"),
        (dict(code="ec2", fck=30, material=2**63), OverflowError, "material"),
        (dict(code="ec2", fck=30, linear_creep=1), TypeError, "linear_creep"),
        (dict(code="ec2", fck=30, tensile_creep="no"), TypeError, "tensile_creep"),
    ],
)
def test_argument_errors_name_the_parameter(kwargs, exc, param):
    with pytest.raises(exc) as e:
        tavo.Concrete(**kwargs)
    assert f"while processing '{param}'" in "".join(getattr(e.value, "__notes__", []))


def test_non_finite_fields_are_refused_by_name():
    for kw in ("fck", "rh", "h0", "ts", "km", "theta_max", "w"):
        args = {"fck": 30.0, kw: float("nan")}
        with pytest.raises(ValueError, match=f"^{kw} must be finite \\(got NaN\\)$"):
            tavo.Concrete("ec2", **args)


B3_NEEDS = (" must be finite and >= 10 and <= 8000 kg/m3 for aci_b3: the B3 creep and shrinkage read the water, "
            "cement and aggregate contents w, c and ag (got 0)")


@pytest.mark.parametrize(
    "code, kw, value, message",
    [
        # A strength in Pa or kPa for MPa: E(28) = 2.1e6 MPa and a shrinkage
        # strain of 99.99997 before; a negative strength or notional size left
        # every creep coefficient NaN; a zero km, a concrete without modulus.
        ("ec2", "fck", 40e6, "fck must be finite and >= 1 and <= 1000 MPa (got 40000000)"),
        ("bpel91", "fck", 40e3, "fck must be finite and >= 1 and <= 1000 MPa (got 40000)"),
        ("ec2", "fck", -35.0, "fck must be finite and >= 1 and <= 1000 MPa (got -35)"),
        ("ec2", "fck", 0.0, "fck must be finite and >= 1 and <= 1000 MPa (got 0)"),
        # A strength in GPa (or kN/mm2), or one no mix has: Concrete("ec2",
        # 0.04) was a concrete of fcm = 8.04 MPa, of every law alike.
        ("ec2", "fck", 0.04, "fck must be finite and >= 1 and <= 1000 MPa (got 0.04)"),
        ("ec2_bhp1", "fck", 0.09, "fck must be finite and >= 1 and <= 1000 MPa (got 0.09)"),
        ("ec2_bhp2", "fck", 0.09, "fck must be finite and >= 1 and <= 1000 MPa (got 0.09)"),
        ("aci_b3", "fck", 0.05, "fck must be finite and >= 1 and <= 1000 MPa (got 0.05)"),
        ("bpel91", "fck", 1e-300, "fck must be finite and >= 1 and <= 1000 MPa (got 1e-300)"),
        ("fib2010", "fck", 0.999, "fck must be finite and >= 1 and <= 1000 MPa (got 0.999)"),
        ("ec2", "km", 0.0, "km must be finite and > 0 (got 0)"),
        # A notional size in m for mm: phi = 4.07 for 1.36 at h0 = 0.72.
        ("ec2", "h0", 0.72, "h0 must be finite and >= 5 mm (got 0.72)"),
        ("ec2", "h0", -1.0, "h0 must be finite and >= 5 mm (got -1)"),
        ("bpel91", "rm", 0.05, "rm must be finite and <= 0 (h0/20) or >= 0.25 cm (got 0.05)"),
        # A humidity as a fraction: phi = 2.02 for 1.36 at rh = 0.7; above
        # 100 % shrinkage turned into swelling.
        ("ec2", "rh", 0.7, "rh must be finite and >= 1 and <= 100 % (got 0.7)"),
        ("ceb90", "rh", 0.0, "rh must be finite and >= 1 and <= 100 % (got 0)"),
        ("ec2", "rh", 120.0, "rh must be finite and >= 1 and <= 100 % (got 120)"),
        ("ec2", "rh", -5.0, "rh must be finite and >= 1 and <= 100 % (got -5)"),
        # Concrete does not dry before it is cast.
        ("ec2", "ts", -5.0, "ts must be finite and >= 0 (got -5)"),
        ("ec2", "jb", -1.0, "jb must be finite and >= 0 (got -1)"),
        ("ec2", "rho_s", -0.01, "rho_s must be finite and >= 0 and <= 1 (got -0.01)"),
        ("ec2", "rho_s", 1.5, "rho_s must be finite and >= 0 and <= 1 (got 1.5)"),
        # The B3 mix in t/m3 for kg/m3, or beyond any concrete (w = 1e300:
        # a NaN shrinkage; c = 1e-300: an infinite creep coefficient).
        ("aci_b3", "w", 0.175, "w must be finite and 0 (not given) or >= 10 and <= 8000 kg/m3 (got 0.175)"),
        ("aci_b3", "w", 1e300, "w must be finite and 0 (not given) or >= 10 and <= 8000 kg/m3 (got 1e300)"),
        ("aci_b3", "w", -175.0, "w must be finite and 0 (not given) or >= 10 and <= 8000 kg/m3 (got -175)"),
        ("aci_b3", "c", 1e-300, "c must be finite and 0 (not given) or >= 10 and <= 8000 kg/m3 (got 1e-300)"),
        ("ec2", "c", -350.0, "c must be finite and 0 (not given) or >= 10 and <= 8000 kg/m3 (got -350)"),
        ("ec2", "ag", -1.0, "ag must be finite and 0 (not given) or >= 10 and <= 8000 kg/m3 (got -1)"),
        # B3 is defined by its mix: without cement it had no basic creep at
        # all, cement without aggregate an infinite one, no water a shrinkage
        # short of its water term.
        ("aci_b3", "w", 0.0, "w" + B3_NEEDS),
        ("aci_b3", "c", 0.0, "c" + B3_NEEDS),
        ("aci_b3", "ag", 0.0, "ag" + B3_NEEDS),
    ],
)
def test_values_no_concrete_can_have_are_refused_with_their_range_and_unit(code, kw, value, message):
    with pytest.raises(ValueError) as e:
        law(code, **{"fck": 30.0, kw: value})
    assert str(e.value) == message


@pytest.mark.parametrize(
    "code, kw, call, message",
    [
        # Inside their ranges, fields that still drive a number of the law
        # past the finite ones (an infinite compliance, an infinite basic
        # creep) are refused by name where the law is built...
        ("ec2_bhp1", dict(km=5e-324), None,
         "km must be finite and such that the law's moduli, creep and shrinkage are finite (got 5e-324)"),
        ("ec2_bhp2", dict(tpa=-1e15, jb=1e300), None,
         "jb must be finite and such that the law's moduli, creep and shrinkage are finite (got 1e300)"),
        ("aci_b3", dict(h0=1e300), None,
         "h0 must be finite and such that the law's moduli, creep and shrinkage are finite (got 1e300)"),
        # ... and a loading age the law has no creep for where it is given:
        # the basic creep of ec2_bhp2 reads the strength at t0 - jb.
        ("ec2_bhp2", dict(jb=1000.0), ("creep_coefficient", 1e4, 28.0),
         "t0 = 28 days leaves the concrete no strength at t0 - jb = -972 days, on which the basic creep of "
         "ec2_bhp2 depends (fc = 0): load it later than jb = 1000 days"),
        ("ec2_bhp2", dict(jb=1.0), ("compliance", 400.0, 1.0),
         "t0 = 1 days leaves the concrete no strength at t0 - jb = 0 days, on which the basic creep of ec2_bhp2 "
         "depends (fc = 0): load it later than jb = 1 days"),
    ],
)
def test_a_law_that_would_answer_a_number_that_is_not_finite_is_refused_by_its_cause(code, kw, call, message):
    with pytest.raises(ValueError) as e:
        c = law(code, **{"fck": 90.0, **kw})
        if call:
            getattr(c, call[0])(*call[1:])
    assert str(e.value) == message


@pytest.mark.parametrize("mix, missing", [({}, "w"), (dict(w=175.0), "c"), (dict(w=175.0, c=350.0), "ag"),
                                          (dict(c=350.0, ag=1850.0), "w")])
def test_b3_without_its_mix_is_refused_by_the_first_content_it_misses(mix, missing):
    """Given without its mix, the B3 law answered the drying creep alone
    (no cement: q2 = q3 = q4 = 0, no basic creep) and a shrinkage without
    its water term, as if both were B3's."""
    with pytest.raises(ValueError) as e:
        tavo.Concrete("aci_b3", 40.0, **mix)
    assert str(e.value) == missing + B3_NEEDS


def test_a_late_autogenous_origin_still_creeps_when_loaded_after_it():
    c = tavo.Concrete("ec2_bhp2", 90.0, jb=1.0)
    phi = [c.creep_coefficient(1e4, t0) for t0 in (1.5, 7.0, 28.0)]
    assert all(math.isfinite(p) and p > 0.0 for p in phi) and phi == sorted(phi, reverse=True)


@pytest.mark.parametrize("code", ["ec2", "bpel91", "ceb90", "aci_b3", "bhp1", "fib2010"])
def test_a_km_whose_modulus_would_be_infinite_is_refused_with_its_bound(code):
    """km scales every modulus linearly: its bound is the largest double
    over the stiffest modulus the law reaches at km = 1 (the end of its
    growth), so the bound itself still gives finite moduli at every age and
    1e308 (an infinite E) is refused naming km and that bound."""
    unit = law(code, 40.0)
    with pytest.raises(ValueError) as e:
        law(code, 40.0, km=1e308)
    match = re.fullmatch(r"km must be finite and > 0 and <= (\S+) \(got 1e308\)", str(e.value))
    assert match, str(e.value)
    bound = float(match.group(1))
    stiffest = max(unit.modulus(1e300), unit.modulus(28.0))
    assert bound == pytest.approx(sys.float_info.max / stiffest, rel=1e-9) and bound < sys.float_info.max / stiffest
    edge = law(code, 40.0, km=bound)
    for t in (0.5, 28.0, 1e4, 1e300):
        assert math.isfinite(edge.modulus(t)) and edge.modulus(t) > 0.0
    assert edge.modulus(28.0) == pytest.approx(bound * unit.modulus(28.0), rel=1e-12)


def test_range_edges_and_default_selectors_are_accepted():
    # The ends of each range, and the values at or below zero that select a
    # default (rm: h0/20, n: the default modular ratio, jp: max(ts, 1)).
    for kw in [dict(rh=1.0), dict(rh=100.0), dict(ts=0.0), dict(rho_s=0.0), dict(rho_s=1.0), dict(rm=-1.0),
               dict(rm=0.25), dict(h0=5.0), dict(fck=1.0), dict(fck=1000.0), dict(n=-1.0), dict(jp=-1.0),
               dict(w=10.0, c=10.0, ag=8000.0), dict(w=8000.0, c=8000.0, ag=10.0)]:
        c = law("aci_b3" if "w" in kw else "ec2", **{"fck": 30.0, **kw})
        assert math.isfinite(c.creep_coefficient(300.0, 28.0)) and math.isfinite(c.shrinkage(300.0)), kw
    # The weakest concrete any law takes, a lean one of 1 MPa, creeps and
    # shrinks by every law.
    for code in CODES:
        c = law(code, fck=1.0)
        assert c.modulus(28.0) > 0 and c.creep_coefficient(1e4, 28.0) > 0 and c.shrinkage(1e4) > 0, code
    assert tavo.Concrete("bpel", 30, rm=-1.0).creep_coefficient(300, 28) == tavo.Concrete(
        "bpel", 30, rm=10.0).creep_coefficient(300, 28)


def test_no_attribute_can_be_set():
    c = tavo.Concrete("ec2", 30)
    with pytest.raises(AttributeError):
        c.fck = 40.0


# ---------------------------------------------------------------- operations

# EN 1992-1-1 Table 3.1: fck, fcm, Ecm (GPa, rounded).
TABLE_3_1 = [(12, 20, 27), (20, 28, 30), (30, 38, 33), (40, 48, 35), (50, 58, 37), (60, 68, 39), (70, 78, 41), (90, 98, 44)]


@pytest.mark.parametrize("fck, fcm, ecm", TABLE_3_1)
def test_en_table_3_1(fck, fcm, ecm):
    c = tavo.Concrete("ec2", fck)
    assert c.fcm() == fcm
    assert c.strength(28.0) == pytest.approx(fcm, rel=1e-15)
    assert c.modulus(28.0) / 1000 == pytest.approx(ecm, abs=0.5)


def test_fcm_is_fck_plus_eight_for_every_code():
    for code in CODES:
        assert law(code, 40.0).fcm() == 48.0
    b3 = law("aci_b3", 40.0)
    assert b3.strength(28.0) == pytest.approx(48.3 * 28.0 / 27.8, rel=1e-15)


def test_creep_strain_ratio_and_compliance():
    for code in CODES:
        c = law(code)
        ratio = c.creep_strain_ratio()
        if code.startswith("ec2"):
            assert ratio == pytest.approx(1 / 1.05, rel=1e-15)
        else:
            assert ratio == 1.0
        # B3 refers creep to the ACI modulus 4734 sqrt(fc), not to E(28).
        ec = 4734.0 * math.sqrt(48.3) if code == "aci_b3" else c.modulus(28.0) / ratio
        assert c.compliance(400.0, 14.0) == pytest.approx(
            1 / c.modulus(14.0) + c.creep_coefficient(400.0, 14.0) / ec, rel=1e-12
        )


@pytest.mark.parametrize("code", CODES)
def test_creep_is_zero_until_loaded_and_grows(code):
    c = law(code, rh=60.0)
    assert c.creep_coefficient(28.0, 28.0) == 0.0
    assert c.creep_coefficient(10.0, 28.0) == 0.0
    values = [c.creep_coefficient(28.0 + d, 28.0) for d in (1, 10, 100, 1000, 10000)]
    assert all(math.isfinite(v) for v in values)
    assert values == sorted(values) and values[0] > 0.0
    assert c.shrinkage(0.0) == 0.0
    assert math.isfinite(c.shrinkage(1000.0))


def test_nonlinear_and_tensile_creep():
    assert tavo.Concrete.nonlinear_creep_factor(10.0, 0.0) == 1.0
    assert tavo.Concrete.nonlinear_creep_factor(fcm_t0=30.0, sigma_c=13.5) == 1.0
    assert tavo.Concrete.nonlinear_creep_factor(18.0, 30.0) == pytest.approx(math.exp(1.5 * 0.15), rel=1e-15)

    nl = tavo.Concrete("ec2", 40.0, linear_creep=False, tensile_creep=False)
    fc0 = nl.strength(28.0)
    phi = nl.creep_coefficient(400.0, 28.0)
    assert nl.creep_coefficient_nl(400.0, 28.0, 0.45 * fc0) == pytest.approx(phi, rel=1e-15)
    assert nl.creep_coefficient_nl(400.0, 28.0, 0.6 * fc0) == pytest.approx(phi * math.exp(0.225), rel=1e-14)
    lin = tavo.Concrete("ec2", 40.0)
    assert lin.creep_coefficient_nl(400.0, 28.0, 0.9 * fc0) == phi

    ec = lin.modulus(28.0) / lin.creep_strain_ratio()
    dphi = lin.creep_coefficient(200.0, 28.0) - lin.creep_coefficient(100.0, 28.0)
    assert lin.creep_strain_increment(100.0, 200.0, 28.0, -5.0) == pytest.approx(-5.0 * dphi / ec, rel=1e-13)
    assert nl.creep_strain_increment(100.0, 200.0, 28.0, -5.0) == 0.0


def test_stored_only_fields_do_not_change_numbers():
    a = tavo.Concrete("fib2010", 40.0)
    b = tavo.Concrete("fib2010", 40.0, theta_max=35.0, tpa=3.0)
    assert a.creep_coefficient(300, 28) == b.creep_coefficient(300, 28)
    assert a.shrinkage(300) == b.shrinkage(300)


@pytest.mark.parametrize(
    "method, args, param",
    [("modulus", ("x",), "t"), ("creep_coefficient", (10.0, None), "t0"), ("creep_strain_increment", (1, 2, 3, "s"), "sigma_c")],
)
def test_method_argument_errors(method, args, param):
    with pytest.raises(TypeError) as e:
        getattr(tavo.Concrete("ec2", 30), method)(*args)
    assert f"while processing '{param}'" in "".join(getattr(e.value, "__notes__", []))


# ---------------------------------------------------------------- EN 1992-1-1 tables


# Table 3.2: nominal drying shrinkage (per mille) for CEM class N.
TABLE_3_2 = {
    20: [0.62, 0.58, 0.49, 0.30, 0.17, 0.00],
    40: [0.48, 0.46, 0.38, 0.24, 0.13, 0.00],
    60: [0.38, 0.36, 0.30, 0.19, 0.10, 0.00],
    80: [0.30, 0.28, 0.24, 0.15, 0.08, 0.00],
    90: [0.27, 0.25, 0.21, 0.13, 0.07, 0.00],
}


@pytest.mark.parametrize("fck", sorted(TABLE_3_2))
def test_en_table_3_2(fck):
    for rh, value in zip([20, 40, 60, 80, 90, 100], TABLE_3_2[fck]):
        c = tavo.Concrete("ec2", fck, rh=rh, h0=100.0)
        drying = c.shrinkage(1e15) - 2.5e-6 * (fck - 10)
        assert drying * 1e3 == pytest.approx(value, abs=0.005 + 1e-9)


@pytest.mark.parametrize("h0, kh", [(100, 1.0), (150, 0.925), (200, 0.85), (300, 0.75), (500, 0.70), (1000, 0.70)])
def test_en_table_3_3(h0, kh):
    def drying(h):
        return tavo.Concrete("ec2", 30, rh=50, h0=h).shrinkage(1e15) - 2.5e-6 * 20

    assert drying(h0) / drying(100) == pytest.approx(kh, rel=1e-9)


# ---------------------------------------------------------------- independent implementation

AGES = [3.0, 7.0, 28.0, 90.0, 365.0]
DURATIONS = [1.0, 10.0, 100.0, 1000.0, 10000.0]
HUMIDITIES = [40.0, 60.0, 80.0, 90.0]
SIZES = [100.0, 150.0, 250.0, 500.0, 800.0]
STRENGTHS = [25.0, 30.0, 50.0]
CEMENTS = ["S", "N", "R"]


def _grid():
    return itertools.product(STRENGTHS, CEMENTS, HUMIDITIES, SIZES)


def test_ec2_creep_and_shrinkage_against_structuralcodes():
    ec2 = pytest.importorskip("structuralcodes.codes.ec2_2004")
    for fck, cem, rh, h0 in _grid():
        c = tavo.Concrete("ec2", fck, cement=cem, rh=rh, h0=h0)
        fcm = fck + 8.0
        a1, a2, a3 = ec2.alpha_1(fcm), ec2.alpha_2(fcm), ec2.alpha_3(fcm)
        phi_rh = ec2.phi_RH(h0, fcm, rh, a1, a2)
        beta_h = ec2.beta_H(h0, fcm, rh, a3)
        for t0 in AGES:
            phi0 = ec2.phi_0(phi_rh, ec2.beta_fcm(fcm), ec2.beta_t0(ec2.t0_adj(t0, ec2.alpha_cement(cem))))
            for d in DURATIONS:
                ref = ec2.phi(phi0, ec2.beta_c(t0, t0 + d, beta_h))
                assert c.creep_coefficient(t0 + d, t0) == pytest.approx(ref, rel=1e-12), (fck, cem, rh, h0, t0, d)
        eps_cd0 = ec2.eps_cd_0(ec2.alpha_ds1(cem), ec2.alpha_ds2(cem), fcm, ec2.beta_RH(rh))
        for t in [7.0, 10.0, 60.0, 365.0, 3650.0, 36500.0]:
            ref = ec2.eps_cs(
                ec2.eps_cd(ec2.beta_ds(t, 7.0, h0), ec2.k_h(h0), eps_cd0),
                ec2.eps_ca(ec2.beta_as(t), ec2.eps_ca_inf(fck)),
            )
            assert c.shrinkage(t) == pytest.approx(ref, rel=1e-12, abs=1e-18), (fck, cem, rh, h0, t)


MC2010_CEMENT = {"S": "32.5 N", "N": "42.5 N", "R": "42.5 R"}


def test_fib2010_creep_and_shrinkage_against_structuralcodes():
    mc = pytest.importorskip("structuralcodes.codes.mc2010")
    for fck, cem, rh, h0 in _grid():
        c = tavo.Concrete("fib2010", fck, cement=cem, rh=rh, h0=h0)
        fcm = fck + 8.0
        cls = MC2010_CEMENT[cem]
        beta_h = mc.beta_h(h0, mc.alpha_fcm(fcm))
        for t0 in AGES:
            t0a = mc.t0_adj(t0, cls)
            for d in DURATIONS:
                t = t0 + d
                phi_bc = mc.phi_bc(mc.beta_bc_fcm(fcm), mc.beta_bc_t(t, t0, t0a))
                phi_dc = mc.phi_dc(
                    mc.beta_dc_fcm(fcm), mc.beta_dc_RH(rh, h0), mc.beta_dc_t0(t0a),
                    mc.beta_dc_t(t, t0, beta_h, mc.gamma_t0(t0a)),
                )
                ref = mc.phi(phi_bc, phi_dc, 0.0, fcm)
                assert c.creep_coefficient(t, t0) == pytest.approx(ref, rel=1e-12), (fck, cem, rh, h0, t0, d)
        beta_rh = mc.beta_RH(rh, mc.beta_s1(fcm))
        for t in [7.0, 10.0, 60.0, 365.0, 3650.0, 36500.0]:
            basic = mc.eps_cbs(mc.eps_cbs0(fcm, cls), mc.beta_bs(t))
            drying = mc.eps_cds(mc.eps_cds0(fcm, cls), mc.beta_ds(t, 7.0, h0), beta_rh)
            # The reference counts shortening negative.
            assert c.shrinkage(t) == pytest.approx(-(basic + drying), rel=1e-12, abs=1e-18), (fck, cem, rh, h0, t)
