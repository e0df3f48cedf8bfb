"""A "plane" model keeps dx, dy and rz, a "grill" dz, rx and ry: their bars
must lie in a plane parallel to XY. A fixed-base portal drawn in X-Y against the slope-deflection closed
form; the same portal drawn in X-Z, and a girder whose middle node is lifted,
refused naming the node and its z (in a deck with its line and column); a
frame drawn at one z above the XY plane solves as the same frame at z = 0."""
import pytest

import tavo

E, H, L, P = 2.1e11, 6.0, 20.0, 100.0e3
I_COL, I_BEAM = 8.0e-5, 2.4e-4
AREA = 1.0e3  # axially rigid: the closed form neglects the columns' shortening


def portal(drawn_in="xy", z0=0.0):
    """Fixed-base portal, legs H, beam L, sway force P at the top of leg 1."""
    m = tavo.Model("plane")
    mat = m.add_material(E)
    col = m.add_section(sx=AREA, iz=I_COL, iy=I_COL, ix=I_COL)
    beam = m.add_section(sx=AREA, iz=I_BEAM, iy=I_BEAM, ix=I_BEAM)

    def node(x, up):
        return m.add_node(x, up, z0) if drawn_in == "xy" else m.add_node(x, 0.0, up)

    a, b, c, d = node(0.0, 0.0), node(0.0, H), node(L, H), node(L, 0.0)
    m.add_bar(a, b, col, mat)
    m.add_bar(b, c, beam, mat)
    m.add_bar(d, c, col, mat)
    m.support(a, "dx dy rz")
    m.support(d, "dx dy rz")
    m.load_case("sway").nodal_force(b, fx=P)
    return m, (a, b, c, d)


def slope_deflection():
    """Sway and base moment of the fixed-base portal: with a = E I_c / H and
    b = E I_b / L, joint rotation theta = 3 a psi / (2 a + 3 b) and sway
    psi H = P H^2 (2 a + 3 b) / (12 a (a + 6 b)); base moment 2 a (theta - 3 psi)."""
    a, b = E * I_COL / H, E * I_BEAM / L
    sway = P * H**2 * (2 * a + 3 * b) / (12 * a * (a + 6 * b))
    psi = sway / H
    theta = 3 * a * psi / (2 * a + 3 * b)
    return sway, 2 * a * (theta - 3 * psi)


def test_a_portal_drawn_in_xy_sways_as_the_closed_form():
    m, (a, b, c, d) = portal()
    r = m.solve()
    sway, moment = slope_deflection()
    # The top moves along the force; both legs lean the same way.
    assert r.node_disp(b, "dx") == pytest.approx(sway, rel=1e-7)
    assert r.node_disp(c, "dx") == pytest.approx(sway, rel=1e-7)
    # Each fixed base resists with a moment about +Z opposing the sway
    # (the reaction moment is -2 a (theta - 3 psi) > 0 here).
    for base in (a, d):
        assert r.reaction(base, "rz") == pytest.approx(-moment, rel=1e-7)
        assert r.reaction(base, "rz") > 0
    assert r.reaction(a, "dx") + r.reaction(d, "dx") == pytest.approx(-P, rel=1e-8)


OUT_OF_PLANE = ("bar 1: its ends are at z = 0 (node 1) and z = 6 (node 2), out of the XY plane in which a Plane "
                "model bends (dx, dy, rz): the bar would keep its rise along Z while dz, rx and ry are held, another "
                "structure; draw the frame in X-Y (Y up), both ends of every bar at one z")


def test_the_same_portal_drawn_in_xz_is_refused():
    # Solved, it swayed half as much with no moment at the fixed bases.
    m, _ = portal("xz")
    with pytest.raises(ValueError) as e:
        m.solve()
    assert str(e.value) == "analysis failed: model error: " + OUT_OF_PLANE


def test_a_lifted_middle_node_is_refused_whichever_way_the_bar_runs():
    # A 30 m girder with its middle node 1 m above the others solved 0.9 %
    # off: named is the node that leaves the plane of the first node.
    for reverse in (False, True):
        m = tavo.Model("plane")
        mat, sec = m.add_material(34e9), m.add_section(sx=6.8, ix=4.1, iy=35.0, iz=3.0)
        n = [m.add_node(0, 0, 0), m.add_node(15, 0, 1.0), m.add_node(30, 0, 0)]
        m.add_bar(*((n[1], n[0]) if reverse else (n[0], n[1])), sec, mat)
        m.add_bar(n[1], n[2], sec, mat)
        m.support(n[0], "dx dy")
        m.support(n[2], "dy")
        with pytest.raises(ValueError) as e:
            m.solve()
        ends = "z = 1 (node 2) and z = 0 (node 1)" if reverse else "z = 0 (node 1) and z = 1 (node 2)"
        assert f"bar 1: its ends are at {ends}, out of the XY plane" in str(e.value)


def test_a_frame_drawn_at_one_z_solves_as_at_z_zero():
    at_zero, nodes = portal()
    lifted, _ = portal(z0=12.5)
    r0, r1 = at_zero.solve(), lifted.solve()
    for n in nodes:
        for dof in ("dx", "dy", "rz"):
            assert r1.node_disp(n, dof) == r0.node_disp(n, dof)
            assert r1.reaction(n, dof) == r0.reaction(n, dof)


PORTAL_XZ = """option: plane
materials: [{id: 1, E: 2.1e11}]
sections: [{id: 1, kind: constant, props: {sx: 1000, ix: 8.0e-5, iy: 8.0e-5, iz: 8.0e-5}}]
nodes:
  - {id: 1, x: 0, y: 0, z: 0}
  - {id: 2, x: 0, y: 0, z: 6}
  - {id: 3, x: 20, y: 0, z: 6}
  - {id: 4, x: 20, y: 0, z: 0}
bars:
  - {id: 1, n1: 1, n2: 2, section: 1, material: 1}
  - {id: 2, n1: 2, n2: 3, section: 1, material: 1}
  - {id: 3, n1: 4, n2: 3, section: 1, material: 1}
supports: [{node: 1, fixed: [dx, dy, rz]}, {node: 4, fixed: [dx, dy, rz]}]
load_cases: [{id: 1, loads: [{type: nodal_force, node: 2, fx: 100.0e3}]}]
"""


def test_a_deck_points_at_the_node_off_the_plane(tmp_path):
    path = tmp_path / "portal.yaml"
    path.write_text(PORTAL_XZ)
    with pytest.raises(ValueError) as e:
        tavo.solve_yaml(path)
    assert str(e.value) == "analysis failed: model error: nodes[1]: " + OUT_OF_PLANE + " at line 6 column 5"


def test_a_grillage_girder_on_a_gradient_is_refused():
    """Solved, a girder rising 5 % along X in a grillage arched against its
    held dx and dy: its midspan deflection was 0.71 of the flat girder's, the
    axial stiffness its slope brings in. Flat at any one z it solves as at
    z = 0."""
    def girder(rise, z0=0.0):
        m = tavo.Model("grill")
        mat, sec = m.add_material(34e9), m.add_section(sx=6.8, ix=4.1, iy=3.0, iz=35.0)
        n = [m.add_node(0, 0, z0), m.add_node(15, 0, z0 + rise / 2), m.add_node(30, 0, z0 + rise)]
        m.add_bar(n[0], n[1], sec, mat)
        m.add_bar(n[1], n[2], sec, mat)
        m.support(n[0], "dz rx")
        m.support(n[2], "dz rx")
        m.load_case("P").nodal_force(n[1], fz=-1e6)
        return m, n

    m, _ = girder(1.5)
    with pytest.raises(ValueError) as e:
        m.solve()
    assert str(e.value) == (
        "analysis failed: model error: bar 1: its ends are at z = 0 (node 1) and z = 0.75 (node 2), out of the XY "
        "plane of a Grill model (dz, rx, ry): the bar would keep its rise along Z while dx, dy and rz are held, and "
        "arch against them, another structure; draw the grillage flat in X-Y (Z up), both ends of every bar at one "
        "z, or use \"spatiale\"")
    (flat, n0), (lifted, n1) = girder(0.0), girder(0.0, z0=4.0)
    r0, r1 = flat.solve(), lifted.solve()
    # P L^3 / (48 E I) downwards at midspan, the same at any z.
    assert r0.node_disp(n0[1], "dz") == pytest.approx(-1e6 * 30.0**3 / (48 * 34e9 * 3.0), rel=1e-9)
    assert r1.node_disp(n1[1], "dz") == r0.node_disp(n0[1], "dz")
