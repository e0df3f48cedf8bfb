"""Self weight: rho A g along the gravity the caller gives. A 30 m girder of
6.8 m2 in C35/45 (rho 2500 kg/m3) weighs 2500 x 6.8 x 30 x 9.81 = 5,003,100 N,
carried half by each bearing. A component not given is 0 and gravity is -Z
only when none is given; a bar whose material has no density is refused,
naming the case, the material and its bars, in a script and in a deck."""
import pytest

import tavo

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
