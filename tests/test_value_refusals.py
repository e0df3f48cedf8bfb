"""Engineering value functions refuse arguments that are no number: a NaN or
an infinity never comes back as a made-up value (0, 20 degC, inf), and a
value outside a law's domain is named with the parameter."""
import math

import pytest
from hypothesis import given
from hypothesis import strategies as st

import tavo

EC2 = tavo.Concrete("ec2", 35)
SPECTRUM = tavo.Spectrum.ec8_elastic(3.0, 1.0, 0.15, 0.5, 2.0, 1.0)
STEEL = tavo.steel_fire_structural(210e9, 355e6)

# (entry point with one argument left open, the words its refusal names)
ENTRY_POINTS = [
    (lambda x: EC2.modulus(x), "t"),
    (lambda x: EC2.strength(x), "t"),
    (lambda x: EC2.shrinkage(x), "t"),
    (lambda x: EC2.creep_coefficient(x, 28.0), "t"),
    (lambda x: EC2.creep_coefficient(100.0, x), "t0"),
    (lambda x: EC2.compliance(100.0, x), "t0"),
    (lambda x: EC2.creep_coefficient_nl(100.0, 28.0, x), "sigma_c"),
    (lambda x: EC2.creep_strain_increment(30.0, x, 28.0, 10.0), "t2"),
    (lambda x: tavo.Concrete.nonlinear_creep_factor(x, 40.0), "sigma_c"),
    (lambda x: tavo.Concrete.nonlinear_creep_factor(20.0, x), "fcm_t0"),
    (lambda x: tavo.Concrete("ec2", x), "fck"),
    (lambda x: tavo.Concrete("ec2", 35, rh=x), "rh"),
    (lambda x: tavo.Tendon(1, 0.1, x, 0.1, 1e6), "e_mid"),
    (lambda x: tavo.friction_force(1e6, x, 0.1, 0.005, 10.0), "mu"),
    (lambda x: tavo.anchorage_setback(195000.0, x, 2.0), "delta"),
    (lambda x: tavo.elastic_shortening_loss(195000.0, x, 10.0), "ec"),
    (lambda x: tavo.ec2_relaxation("class2", 1000.0, x, 1860.0), "sigma_pi"),
    (lambda x: tavo.deferred_loss(195000.0, 35000.0, x, 2.0, 10.0, 50.0, 0.8), "eps_shrinkage"),
    (lambda x: tavo.exposure_curve_standard().gas_temperature_c(x), "t_min"),
    (lambda x: tavo.exposure_curve_standard().edge_bc(30.0, x, 0.1), "emissivity"),
    (lambda x: STEEL.f_y(x), "theta_c"),
    (lambda x: STEEL.stress(400.0, x), "eps"),
    (lambda x: tavo.fiber_law_ec3_bilinear(210e9, 355e6).stress(x), "eps"),
    (lambda x: tavo.protection_layer_resistance(x, 0.1), "thickness"),
    (lambda x: SPECTRUM.sa(x), "period t"),
    (lambda x: tavo.Spectrum.ec8_elastic(x, 1.0, 0.15, 0.5, 2.0, 1.0), "ag"),
    (lambda x: tavo.srss([1.0, x]), "vals[1]"),
    (lambda x: tavo.cqc([1.0, 2.0], [10.0, 12.0], x), "xi"),
    (lambda x: tavo.rayleigh_from_damping(x, 0.05, 10.0, 0.05), "z1"),
    (lambda x: tavo.bilinear_lrb(x, 1e6, 1e5), "k1"),
    (lambda x: tavo.cable_catenary(10.0, 0.0, x, 1e8, 10.0), "l0"),
    (lambda x: tavo.phi2(x), "length"),
    (lambda x: tavo.al_magnitude(x), "loaded_length"),
]


@given(st.sampled_from(range(len(ENTRY_POINTS))), st.sampled_from([math.nan, math.inf, -math.inf]))
def test_non_finite_arguments_are_refused_by_name(k, value):
    call, name = ENTRY_POINTS[k]
    with pytest.raises(ValueError) as e:
        call(value)
    assert name in str(e.value)


@pytest.mark.parametrize(
    "call, text",
    [
        (lambda: EC2.modulus(-5.0), "t must be >= 0 (got -5)"),
        # Concrete loaded at age 0 has no modulus: J(t, 0) came back as inf.
        (lambda: EC2.creep_coefficient(10.0, -1.0), "t0 must be finite and > 0 (got -1)"),
        (lambda: EC2.compliance(100.0, 0.0), "t0 must be finite and > 0 (got 0)"),
        (lambda: EC2.compliance(100.0, -0.0), "t0 must be finite and > 0 (got -0)"),
        (lambda: EC2.creep_coefficient(100.0, 0.0), "t0 must be finite and > 0 (got 0)"),
        (lambda: EC2.creep_coefficient_nl(100.0, 0.0, 5.0), "t0 must be finite and > 0 (got 0)"),
        (lambda: EC2.creep_strain_increment(30.0, 60.0, 0.0, 5.0), "t0 must be finite and > 0 (got 0)"),
        (lambda: EC2.compliance(100.0, math.nan), "t0 must be finite and > 0 (got NaN)"),
        # Seconds old, the strength law leaves no modulus: J(t, t0) was inf again.
        (lambda: EC2.compliance(100.0, 1e-7), "t0 = 1e-7 days leaves the concrete no modulus yet (E(t0) = 0): "
                                              "load it at a later age"),
        (lambda: EC2.creep_strain_increment(1.0, 2.0, 1e-7, 5.0), "t0 = 1e-7 days leaves the concrete no "
                                                                   "modulus yet (E(t0) = 0): load it at a later age"),
        # A number in a message is written in its shortest form, not in 300 digits.
        (lambda: EC2.compliance(100.0, 1e-300), "t0 = 1e-300 days leaves the concrete no modulus yet (E(t0) = 0): "
                                                "load it at a later age"),
        # 708 MPa on concrete of 0.87 MPa at loading: the exponential law overflowed to inf.
        (lambda: tavo.Concrete.nonlinear_creep_factor(708.2, 0.8664),
         "sigma_c/fcm_t0 must be <= 1: a stress above the strength at loading crushes the concrete "
         f"(got {708.2 / 0.8664!r})"),
        (lambda: STEEL.reduction_factors(-300.0), "theta_c must be >= -273.15 (got -300)"),
    ],
)
def test_values_outside_a_laws_domain_are_refused(call, text):
    with pytest.raises(ValueError) as e:
        call()
    assert str(e.value) == text


def test_domain_edges_are_accepted():
    assert EC2.modulus(0.0) == 0.0  # fresh concrete has no stiffness yet
    # Loaded at half a day: a finite compliance above the elastic 1/E(t0).
    assert 1.0 / EC2.modulus(0.5) < EC2.compliance(100.0, 0.5) < math.inf
    assert tavo.Concrete.nonlinear_creep_factor(40.0, 40.0) == pytest.approx(math.exp(1.5 * 0.55), rel=1e-15)
    assert tavo.Concrete.nonlinear_creep_factor(10.0, 0.0) == 1.0
