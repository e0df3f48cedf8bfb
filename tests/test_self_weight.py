"""Self weight: rho A g along the gravity the caller gives. A 30 m girder of
6.8 m2 in C35/45 (rho 2500 kg/m3) weighs 2500 x 6.8 x 30 x 9.81 = 5,003,100 N,
carried half by each bearing. A component not given is 0 and gravity is -Z
only when none is given; a bar whose material has no density is refused,
naming the case, the material and its bars, in a script and in a deck."""
import math

import pytest

import tavo
from _builders import weighed_rib

RHO, AREA, SPAN, G = 2500.0, 6.8, 30.0, 9.81
WEIGHT = RHO * AREA * SPAN * G  # 5,003,100 N


def girder(option, rho=RHO):
    m = tavo.Model(option)
    mat = m.add_material(34e9, rho=rho)
    sec = m.add_section(sx=AREA, ix=4.1, iy=35.0, iz=3.0)
    a, b = m.add_node(0, 0, 0), m.add_node(SPAN, 0, 0)
    m.add_bar(a, b, sec, mat)
    return m, a, b


@pytest.mark.parametrize(
    "option, gravity, bearing, up",
    [("plane", {"gy": -G}, "dx dy", "dy"),  # a plane frame, Y up: gy alone
     ("spatiale", {}, "dx dy dz rx", "dz"),  # no component given: gz = -9.81
     ("spatiale", {"gy": -G}, "dx dy dz rx", "dy"),  # Y up in 3D: gz is not added
     ("grill", {"gz": -G}, "dz rx", "dz")],
    ids=["plane-gy", "default", "spatiale-gy", "grill-gz"])
def test_each_bearing_carries_half_the_weight_upwards(option, gravity, bearing, up):
    m, a, b = girder(option)
    m.support(a, bearing)
    m.support(b, {"dx dy": "dy", "dz rx": "dz", "dx dy dz rx": "dy dz"}[bearing])
    m.load_case("G").self_weight(**gravity)
    r = m.solve()
    for node in (a, b):
        assert r.reaction(node, up, 0) == pytest.approx(WEIGHT / 2, rel=1e-12)
    if option == "spatiale":
        # Nothing along the axis that was not given.
        other = "dz" if up == "dy" else "dy"
        assert abs(r.reaction(a, other, 0)) < 1e-6 * WEIGHT


def test_components_not_given_are_zero():
    # gx alone pulls along X: the fixed end holds it, nothing vertical.
    m, a, b = girder("spatiale")
    m.support(a, "dx dy dz rx ry rz")
    m.load_case().self_weight(gx=2.0)
    r = m.solve()
    assert r.reaction(a, "dx", 0) == pytest.approx(-RHO * AREA * SPAN * 2.0, rel=1e-12)
    for dof in ("dy", "dz"):
        assert abs(r.reaction(a, dof, 0)) < 1e-9 * WEIGHT


NO_DENSITY = ("load case 1: self_weight needs the density of every bar it weighs: material 1 (bar 1) has no rho; "
              "give the material its density rho (kg/m3), or rho = 0 for a bar weightless on purpose")


def test_a_girder_without_density_is_refused_not_weightless():
    # Solved, every reaction was 0.0.
    m, a, b = girder("plane", rho=None)
    m.support(a, "dx dy")
    m.support(b, "dy")
    m.load_case().self_weight(gy=-G)
    with pytest.raises(ValueError) as e:
        m.solve()
    assert str(e.value) == "analysis failed: model error: " + NO_DENSITY


def test_a_weightless_link_beside_a_weighing_girder_solves():
    # rho = 0 stated on purpose: the link carries no weight, the girder all.
    m, a, b = girder("plane")
    link = m.add_node(SPAN, -1.0, 0)
    m.add_bar(b, link, m.add_section(sx=1.0, iz=1.0), m.add_material(2.1e13, rho=0.0))
    m.support(a, "dx dy")
    m.support(link, "dy")
    m.load_case().self_weight(gy=-G)
    r = m.solve()
    assert r.reaction(a, "dy", 0) + r.reaction(link, "dy", 0) == pytest.approx(WEIGHT, rel=1e-9)


DECK = """option: plane
materials: [{id: 1, name: C35/45, E: 34.0e9%s}]
sections: [{id: 1, kind: constant, props: {sx: 6.8, ix: 4.1, iy: 35.0, iz: 3.0}}]
nodes: [{id: 1, x: 0, y: 0, z: 0}, {id: 2, x: 30, y: 0, z: 0}]
bars: [{id: 1, n1: 1, n2: 2, section: 1, material: 1}]
supports: [{node: 1, fixed: [dx, dy]}, {node: 2, fixed: [dy]}]
load_cases:
  - id: 1
    name: G
    loads:
      - {type: self_weight, gy: -9.81}
"""


def test_a_deck_girder_weighs_what_the_script_does(tmp_path):
    path = tmp_path / "girder.yaml"
    path.write_text(DECK % ", rho: 2500")
    r = tavo.solve_yaml(path)
    assert r.reaction(1, "dy", 0) == pytest.approx(WEIGHT / 2, rel=1e-12)
    assert r.reaction(2, "dy", 0) == pytest.approx(WEIGHT / 2, rel=1e-12)


def test_a_deck_girder_without_density_is_refused_at_its_load(tmp_path):
    path = tmp_path / "girder.yaml"
    path.write_text(DECK % "")
    with pytest.raises(ValueError) as e:
        tavo.solve_yaml(path)
    assert str(e.value) == ("analysis failed: model error: load_cases[0].loads[0]: " + NO_DENSITY +
                            " at line 11 column 9")


RIB_SPAN, RIB_BARS, RIB_AREA = 50.0, 10, 0.5


def rib_points():
    """The rib's nodes in m: a parabola over 50 m rising 10 m."""
    xs = [RIB_SPAN * k / RIB_BARS for k in range(RIB_BARS + 1)]
    return [(x, 0.8 * x * (1.0 - x / RIB_SPAN)) for x in xs]


def rib(units):
    """The weighed rib in C35/45 stated in one set of units: (length per m,
    force per N, rho of 2500 kg/m3 in the model's mass unit, gravity in the
    model's length per s2)."""
    per_m, per_n, rho, g = units
    return weighed_rib(35e9 * per_n / per_m**2, rho, g, span=RIB_SPAN, per_m=per_m, bars=RIB_BARS)


# (length per m, force per N, density of C35/45, gravity): the density in
# the mass unit of the model's force and length units (N and mm: t/mm3 with
# gravity in mm/s2; kN and m: t/m3; MN and m: kt/m3).
UNITS = {
    "N-m-Pa": (1.0, 1.0, 2500.0, G),
    "kN-m-kPa": (1.0, 1e-3, 2.5, G),
    "N-mm-MPa": (1e3, 1.0, 2.5e-9, G * 1e3),
    "MN-m-MPa": (1.0, 1e-6, 2.5e-3, G),
}


@pytest.mark.parametrize("units", UNITS, ids=list(UNITS))
def test_a_rib_weighs_the_same_in_every_consistent_set_of_units(units):
    # The density and modulus rule of the self weight refuses no real
    # structure stated consistently: the same rib in four sets of units
    # sags and thrusts the same, converted.
    per_m, per_n, _, _ = UNITS[units]
    m, nodes = rib(UNITS[units])
    r = m.solve()
    crown, left, right = nodes[RIB_BARS // 2], nodes[0], nodes[-1]
    sag = r.node_disp(crown, "dz") / per_m
    thrust = r.reaction(left, "dx") / per_n
    lift = (r.reaction(left, "dz") + r.reaction(right, "dz")) / per_n
    ref, ref_nodes = rib(UNITS["N-m-Pa"])
    base = ref.solve()
    assert sag == pytest.approx(base.node_disp(ref_nodes[RIB_BARS // 2], "dz"), rel=1e-9)
    assert thrust == pytest.approx(base.reaction(ref_nodes[0], "dx"), rel=1e-9)
    # The rib sags, pushes its springings apart (the left bearing pushes
    # back along +x) and its bearings carry its whole weight.
    assert sag < 0.0 and thrust > 0.0
    length = sum(math.dist(p, q) for p, q in zip(rib_points(), rib_points()[1:]))
    assert lift == pytest.approx(2500.0 * RIB_AREA * length * G, rel=1e-9)


@pytest.mark.parametrize(
    "rho, e, span",
    [(2500.0, 35e9, 3000.0),  # a 3 km concrete viaduct: 2e-3 at its most
     (500.0, 11e9, 1000.0),  # timber over a km
     (1800.0, 1e9, 1500.0)],  # soft masonry, E = 1 GPa, over 1.5 km: 0.027
    ids=["viaduct", "timber", "masonry"])
def test_long_and_soft_structures_are_not_taken_for_a_unit_slip(rho, e, span):
    m = tavo.Model("spatiale")
    mat = m.add_material(e, rho=rho)
    sec = m.add_section(sx=6.8, ix=4.1, iy=35.0, iz=3.0)
    nodes = [m.add_node(span * k / 10, 0.0, 0.0) for k in range(11)]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, sec, mat)
    for n in nodes:
        m.support(n, "dx dy dz rx" if n == nodes[0] else "dy dz")
    m.load_case().self_weight()
    r = m.solve()
    assert sum(r.reaction(n, "dz") for n in nodes) == pytest.approx(rho * 6.8 * span * G, rel=1e-9)


def test_a_deck_in_mixed_units_is_refused_at_its_self_weight(tmp_path):
    # E in MPa beside lengths in m and rho in kg/m3: the girder sagged a
    # million times too far under its own weight.
    path = tmp_path / "girder.yaml"
    path.write_text((DECK % ", rho: 2500").replace("E: 34.0e9", "E: 34000"))
    with pytest.raises(ValueError) as e:
        tavo.solve_yaml(path)
    strain = 2500.0 * G * SPAN / 34000.0
    assert str(e.value) == (
        "analysis failed: model error: load_cases[0].loads[0]: load case 1: self_weight: material 1 (E = 34000, "
        "rho = 2500) would crush under its own weight: rho |g| L / E must be finite and <= 0.1, the strain at the "
        f"foot of a column of it as tall as its bars reach, L = 30, under |g| = 9.81 (got {strain!r}); give rho "
        "and E in the model's units of force and length (rho in kg/m3 with N and m, in t/m3 with kN and m) at line "
        "11 column 9")
