"""Inputs given in a neighbouring unit, each beyond every physical value its
field has in its documented unit: refused by name, range, unit and value,
where before they were computed silently (a damping ratio in percent, a
length in mm for m, a strain in percent, a density in kg/m3 in a model in N
and mm). Just inside each range the call still answers."""
import math

import pytest

import tavo
from _builders import weighed_rib

DAMPING = "must be finite and >= 0 and < 1, a fraction of critical damping (5 % is 0.05) (got 5)"
L_PHI = "l_phi must be finite and > 0 and <= 2000 m, the determinant length of EN 1991-2 Table 6.2 (got 20000)"
EC8 = (3.0, 1.2, 0.15, 0.5, 2.0)


def two_storeys():
    """Two floors on massless columns: two modes of distinct frequency."""
    m = tavo.Model("plane")
    mat = m.add_material(30e9)
    nodes = [m.add_node(0.0, 3.5 * i, 0.0) for i in range(3)]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, m.add_section(sx=0.25, iz=3e-3), mat)
    m.support(nodes[0], "dx dy rz")
    for n in nodes[1:]:
        m.support(n, "dy rz")
    return m.modal_analysis(nodal_masses=[(n, [5e4, 0, 0, 0, 0, 0]) for n in nodes[1:]])


MODAL = two_storeys()
SPECTRUM = tavo.Spectrum.ec8_elastic(*EC8, 1.0)


def shortest(v):
    """A number as messages write it between 1e-4 and 1e16: Python's
    shortest round-trip digits, without a trailing ".0"."""
    text = repr(float(v))
    return text[:-2] if text.endswith(".0") else text


def crushed(span, e, per_m=1.0, rho=2500.0, g=9.81):
    """The refusal of the weighed rib's material under g: its reach L is the
    diagonal of the box around it, as the model measures it."""
    x, z = span * per_m, 0.2 * span * per_m
    reach = math.sqrt(z * z + x * x)
    return ("analysis failed: model error: load case 1: self_weight: material 1 (E = " + shortest(e) + ", rho = " +
            shortest(rho) + ") would crush under its own weight: rho |g| L / E must be finite and <= 0.1, the strain "
            "at the foot of a column of it as tall as its bars reach, L = " + shortest(reach) + ", under |g| = " +
            shortest(g) + " (got " + shortest(rho * g * reach / e) + "); give rho and E in the model's units of "
            "force and length (rho in kg/m3 with N and m, in t/m3 with kN and m)")


@pytest.mark.parametrize(
    "call, slip, message",
    [
        # Damping ratios: the correlations of a hundred times the damping.
        (lambda: MODAL.response_spectrum(0, SPECTRUM, xi=5, rule="cqc"), "xi in percent", "xi " + DAMPING),
        (lambda: MODAL.response_spectrum_modal_damping(0, SPECTRUM, [5, 5]), "xis in percent", "xis[0] " + DAMPING),
        (lambda: MODAL.response_spectrum_modal_damping(0, SPECTRUM, [0.05, 5]), "one ratio in percent",
         "xis[1] " + DAMPING),
        (lambda: tavo.cqc([1.0, 2.0], [10.0, 12.0], 5), "xi in percent",
         "cqc: xi (modal damping ratio, no default: EN 1998-1 4.3.3.3.2(3)) " + DAMPING),
        (lambda: tavo.combine_double_sum([1.0, 2.0], [10.0, 12.0], [0.05, 5], 10.0), "xis in percent",
         "combine_double_sum: xis[1] " + DAMPING),
        (lambda: tavo.rayleigh_from_damping(5, 10.0, 0.05, 30.0), "z1 in percent",
         "rayleigh_from_damping: z1 (damping ratio) " + DAMPING),
        (lambda: tavo.rayleigh_from_damping(0.05, 10.0, 5, 30.0), "z2 in percent",
         "rayleigh_from_damping: z2 (damping ratio) " + DAMPING),
        # A mean of 2.6 for 0.026, and a composite ratio of 3.5 for 0.035.
        (lambda: MODAL.average_modal_damping([0.02, 5]), "one modal ratio in percent", "ratios[1] " + DAMPING),
        (lambda: tavo.strain_energy_damping([(5, 2.0), (0.02, 1.0)]), "a component's ratio in percent",
         "strain_energy_damping: xi of contribution 0 " + DAMPING),
        (lambda: MODAL.average_modal_damping([1.0, 0.05]), "a ratio of 1, a mode that no longer oscillates",
         "ratios[0] " + DAMPING.replace("(got 5)", "(got 1)")),
        # A ratio where eta goes: Sa five times too large.
        (lambda: tavo.Spectrum.ec8_elastic(*EC8, 5.0), "a damping ratio in percent for eta",
         "ec8_elastic: eta (damping correction factor, EN 1998-1 3.2.2.2(3)) must be finite and >= 0.55 and "
         "<= 1.4142135623730951, sqrt(10 / (5 + xi)) for a viscous damping xi of 0 % or more (got 5)"),
        (lambda: tavo.Spectrum.ec8_elastic(*EC8, 0.0), "no eta",
         "ec8_elastic: eta (damping correction factor, EN 1998-1 3.2.2.2(3)) must be finite and >= 0.55 and "
         "<= 1.4142135623730951, sqrt(10 / (5 + xi)) for a viscous damping xi of 0 % or more (got 0)"),
        # A lower bound of 20 ag.
        (lambda: tavo.Spectrum.ec8_design(*EC8, 1.5, 20), "beta in percent",
         "ec8_design: beta (lower-bound factor, EN 1998-1 3.2.2.5(4)) must be finite and >= 0 and <= 1, a fraction "
         "of ag (0.2 recommended) (got 20)"),
        # A 20 m determinant length in mm read Phi = 1 for 1.157 and 1.236.
        (lambda: tavo.phi2(20000.0), "l_phi in mm", L_PHI),
        (lambda: tavo.phi3(20000.0), "l_phi in mm", L_PHI),
        (lambda: tavo.dynamic_factor(20000.0, "careful"), "l_phi in mm", L_PHI),
        # Strains a million times too large under a thermal load.
        (lambda: thermal_bar(alpha_temp=12).solve(), "alpha_temp per 1e-6/K",
         "analysis failed: model error: material 1: alpha_temp must be finite and >= -0.001 and <= 0.001 per K, "
         "concretes and steels expand some 1e-5 per K, polymers up to 2e-4 (got 12)"),
        (lambda: tavo.fiber_law_ec3_bilinear(210e9, 355e6, eps_u=5), "eps_u in percent",
         "eps_u must be finite and <= 0.6, a strain, not a percentage (got 5)"),
        # Set-backs of 765 and 3,059 m.
        (lambda: tavo.anchorage_setback(195000.0, 6.0, 3.43), "delta in mm",
         "delta must be finite and <= 0.05 m, the draw-in of an anchorage's wedges (got 6)"),
        # A loss of 4.15e7 MPa.
        (lambda: tavo.deferred_loss(195000.0, 35000.0, 3e-4, 2.0, 8.0, 41.5e6, 1.0), "relaxation in Pa",
         "relaxation must be finite and >= 0 and <= 3000 MPa, a loss of the stress of a tendon (got 41500000)"),
        (lambda: tavo.deferred_loss(195000.0, 35000.0, 3e-4, 200.0, 8.0, 41.5, 1.0), "phi_creep in percent",
         "phi_creep must be finite and >= 0 and <= 10, a creep coefficient (a ratio of strains) (got 200)"),
        (lambda: tavo.deferred_loss(195000.0, 35000.0, 3e-4, 2.0, 8.0, 41.5, 83.3), "cf in percent",
         "cf must be finite and >= 0 and <= 1, a reduction of the relaxation (5/6 or 1) (got 83.3)"),
        # 20 mm taken as 20 m of protection.
        (lambda: tavo.protection_layer_resistance(20.0, 0.1), "thickness in mm",
         "thickness must be finite and >= 0 and <= 0.2 m, a fire protection layer is some 5 to 100 mm thick (got 20)"),
        # Mineral wool at 40 mW/(m K): 2.5e-4 m2 K/W for 0.5.
        (lambda: tavo.protection_layer_resistance(0.02, 40.0), "conductivity in mW/(m K)",
         "conductivity must be finite and >= 0.01 and <= 2 W/(m K), a fire protection layer conducts some 0.02 "
         "(mineral wool) to 2 (a concrete screed) W/(m K) (got 40)"),
        # Blamed on the ages before.
        (lambda: tavo.Concrete("ec2", 40, linear_creep=False).creep_coefficient_nl(1000, 28, 20e6), "sigma_c in Pa",
         "sigma_c must be finite and >= -1000 and <= 1000 MPa (got 20000000)"),
        (lambda: tavo.Concrete("ec2", 40).creep_strain_increment(30, 60, 28, -20e3), "sigma_c in kPa",
         "sigma_c must be finite and >= -1000 and <= 1000 MPa (got -20000)"),
        # A rib drawn in mm keeping rho in kg/m3: its crown sagged 6.5e6 mm
        # for 0.0065, thrusting 4.0e14 N for 4.0e5.
        (lambda: weighed_rib(35000.0, 2500.0, 9.81, per_m=1000.0)[0].solve(), "rho in kg/m3, lengths in mm",
         crushed(50.0, 35000.0, 1000.0)),
        # The same numbers: a density in kg/m3 in MN and m, or a modulus in MPa in N and m.
        (lambda: weighed_rib(35000.0, 2500.0, 9.81)[0].solve(), "rho in kg/m3 with MN, or E in MPa with N",
         crushed(50.0, 35000.0)),
        # In kN and m, a density in kg/m3 weighs a thousand times too much:
        # refused on a rib of 300 m, past 0.1 of strain.
        (lambda: weighed_rib(35e6, 2500.0, 9.81, span=300.0)[0].solve(), "rho in kg/m3, forces in kN",
         crushed(300.0, 35e6)),
        # The same rule where a construction stage weighs the rib.
        (lambda: staged(weighed_rib(35000.0, 2500.0, 9.81, per_m=1000.0, case=False)), "rho in kg/m3, lengths in mm, staged",
         crushed(50.0, 35000.0, 1000.0).replace("analysis failed: model error: load case 1: ",
                                                "phasage failed: model error: an analysis step (in no load case): ")),
    ],
    ids=lambda v: v if isinstance(v, str) and len(v) < 40 else None,
)
def test_an_input_in_a_neighbouring_unit_is_refused_by_name_range_and_unit(call, slip, message):
    with pytest.raises(ValueError) as e:
        call()
    assert str(e.value) == message, slip


def staged(rib):
    """The rib built in one stage that weighs it."""
    m, nodes = rib
    t = tavo.Timeline()
    t.activate(list(range(1, len(nodes))), [nodes[0], nodes[-1]])
    loads = tavo.PhaseLoads()
    loads.self_weight(gz=-9.81)
    t.charg(loads)
    return m.solve_phasage(tavo.Concrete("ec2", 35), 28.0, t)


def thermal_bar(alpha_temp):
    m = tavo.Model("plane")
    mat = m.add_material(210e9, alpha_temp=alpha_temp)
    a, b = m.add_node(0, 0, 0), m.add_node(10, 0, 0)
    m.add_bar(a, b, m.add_section(sx=0.01, iz=1e-4), mat)
    m.support(a, "dx dy rz")
    m.load_case().thermal(1, dt=30.0)
    return m


def cqc_two(v, w, xi):
    """Der Kiureghian's CQC of two modes, written out."""
    r = w[0] / w[1]
    rho = 8 * xi**2 * (1 + r) * r**1.5 / ((1 - r**2) ** 2 + 4 * xi**2 * r * (1 + r) ** 2)
    return math.sqrt(v[0] ** 2 + v[1] ** 2 + 2 * rho * v[0] * v[1])


NL = tavo.Concrete("ec2", 40, linear_creep=False)


@pytest.mark.parametrize(
    "call, expected",
    [
        # A heavily damped pair of modes is still combined (the correlation
        # grows towards 1 with the damping).
        (lambda: tavo.cqc([3.0, 4.0], [10.0, 12.0], 0.99), cqc_two([3.0, 4.0], [10.0, 12.0], 0.99)),
        # Ratios of 99 % calibrate a Rayleigh damping that gives them back.
        (lambda: sum(c * f for c, f in zip(tavo.rayleigh_from_damping(0.99, 10.0, 0.99, 30.0), (1 / 20, 10 / 2))),
         0.99),
        # EN 1998-1 eq. 3.3: the plateau 2.5 ag S eta at either end of eta.
        (lambda: tavo.Spectrum.ec8_elastic(*EC8, math.sqrt(10 / 5)).sa(0.3), 2.5 * 3.0 * 1.2 * math.sqrt(2)),
        (lambda: tavo.Spectrum.ec8_elastic(*EC8, 0.55).sa(0.3), 2.5 * 3.0 * 1.2 * 0.55),
        # A lower bound of ag itself, beyond TD.
        (lambda: tavo.Spectrum.ec8_design(*EC8, 4.0, 1.0).sa(4.0), 3.0),
        # The longest determinant length: no amplification left.
        (lambda: tavo.phi2(2000.0), 1.0),
        (lambda: tavo.dynamic_factor(2000.0), 1.0),
        (lambda: tavo.fiber_law_ec3_bilinear(210e9, 355e6, eps_u=0.6).eps_max(), 0.6),
        (lambda: tavo.anchorage_setback(195000.0, 0.05, 3.43)[0], math.sqrt(195000.0 * 0.05 / 3.43)),
        (lambda: tavo.deferred_loss(195000.0, 35000.0, 3e-4, 10.0, 8.0, 3000.0, 1.0),
         3000.0 + 195000.0 * 3e-4 + 195000.0 / 35000.0 * 10.0 * 8.0),
        (lambda: tavo.protection_layer_resistance(0.2, 0.1), 2.0),
        (lambda: tavo.protection_layer_resistance(0.02, 0.01), 2.0),
        (lambda: tavo.protection_layer_resistance(0.2, 2.0), 0.1),
        # A ratio just below 1 is a mean like the others.
        (lambda: MODAL.average_modal_damping([0.999, 0.999]), 0.999),
        (lambda: tavo.strain_energy_damping([(0.999, 1.0), (0.0, 3.0)]), 0.999 / 4.0),
        # A free bar of 10 m heated by 30 K lengthens by alpha dt L.
        (lambda: thermal_bar(alpha_temp=1e-3).solve().node_disp(2, "dx"), 1e-3 * 30.0 * 10.0),
        (lambda: thermal_bar(alpha_temp=-1e-3).solve().node_disp(2, "dx"), -1e-3 * 30.0 * 10.0),
        # At the strength at loading, EN 1992-1-1 eq. 3.7 at k_sigma = 1.
        (lambda: NL.creep_coefficient_nl(1000.0, 28.0, NL.strength(28.0)),
         NL.creep_coefficient(1000.0, 28.0) * math.exp(1.5 * (1.0 - 0.45))),
        (lambda: NL.creep_coefficient_nl(1000.0, 28.0, -1000.0), NL.creep_coefficient(1000.0, 28.0)),
    ],
)
def test_values_at_the_ends_of_the_ranges_still_answer(call, expected):
    assert call() == pytest.approx(expected, rel=1e-12)


def test_nonlinear_creep_stops_at_the_strength_at_loading():
    # 50 MPa on a concrete of 48 MPa at 28 days: the factor exp(1.5 (k - 0.45))
    # had no concrete left to describe; the linear law does not read it.
    fc = NL.strength(28.0)
    for call in (lambda: NL.creep_coefficient_nl(1000.0, 28.0, 50.0),
                 lambda: NL.creep_strain_increment(30.0, 60.0, 28.0, 50.0)):
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == ("sigma_c/fcm_t0 must be <= 1: a stress above the strength at loading crushes the "
                                f"concrete (got {50.0 / fc!r})")
    linear = tavo.Concrete("ec2", 40)
    assert linear.creep_coefficient_nl(1000.0, 28.0, 50.0) == linear.creep_coefficient(1000.0, 28.0)
