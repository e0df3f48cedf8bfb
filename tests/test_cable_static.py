"""Coupled cable-and-frame statics against an independent oracle: the frame's
hand flexibility with the cable forces from Irvine's closed form, solved here
by scipy; equilibrium at every anchor; and the driver's refusals."""
import math
import re

import numpy as np
import pytest
from scipy import optimize

import tavo

E, NU = 2.1e11, 0.3
A, I, J = 0.01, 1e-4, 2e-4
ALL = "dx dy dz rx ry rz"


# ---------------------------------------------------------------- oracle


def irvine_chord(h, v1, l0, ea, w):
    """Chord (lx, lz) of an elastic catenary for the end forces (H, V1)."""
    if w == 0:
        t = math.hypot(h, v1)
        return h * l0 / ea + h * l0 / t, v1 * l0 / ea + v1 * l0 / t
    v2 = v1 + w * l0
    lx = h * l0 / ea + h / w * (math.asinh(v2 / h) - math.asinh(v1 / h))
    lz = (v1 + w * l0 / 2) * l0 / ea + (math.hypot(h, v2) - math.hypot(h, v1)) / w
    return lx, lz


def plane_forces(dx, dz, l0, ea, w):
    c = math.hypot(dx, dz)
    t = max(ea * (c / l0 - 1), w * c)
    scale = max(t, w * l0, 1.0)
    gap = lambda p: np.subtract(irvine_chord(p[0] * scale, p[1] * scale, l0, ea, w), (dx, dz)) / l0
    # The status may say the step got too small: the residual is what counts.
    sol = optimize.fsolve(gap, [dx * t / c / scale, (dz * t / c - w * l0 / 2) / scale], xtol=1e-14,
                          full_output=True)[0]
    assert np.max(np.abs(gap(sol))) < 1e-12
    return sol * scale


def cable_forces(p1, p2, l0, ea, w):
    """Forces of the cable on its two anchors, global axes (Z up)."""
    d = np.subtract(p2, p1)
    lh = math.hypot(d[0], d[1])
    h, v1 = plane_forces(lh, d[2], l0, ea, w)
    ex, ey = d[0] / lh, d[1] / lh
    return np.array([h * ex, h * ey, v1]), np.array([-h * ex, -h * ey, -(v1 + w * l0)])


def translations(r, node):
    return np.array([r.node_disp(node, d) for d in ("dx", "dy", "dz")])


def model_with_material():
    m = tavo.Model()
    mat = m.add_material(E, nu=NU)
    sec = m.add_section(sx=A, ix=J, iy=I, iz=I)
    return m, mat, sec


# ---------------------------------------------------------------- frames held by cables


@pytest.mark.parametrize("w", [0.0, 150.0, 900.0])
@pytest.mark.parametrize("py,pz", [(0.0, -5e4), (1e4, -5e4), (-2e4, 0.0)])
def test_cantilever_tip_held_by_a_stay(w, py, pz):
    """A cantilever along X whose tip hangs from a stay to an anchor above the
    clamp. The tip's translations obey d = C (P + f_stay(tip + d)), with C
    the cantilever tip flexibility diag(L/EA, L^3/3EI, L^3/3EI)."""
    L, h, l0, ea = 10.0, 5.0, 11.17, 2e8
    m, mat, sec = model_with_material()
    clamp, tip, anchor = m.add_node(0, 0, 0), m.add_node(L, 0, 0), m.add_node(0, 0, h)
    m.add_bar(clamp, tip, sec, mat)
    m.support(clamp, ALL)
    m.support(anchor, ALL)
    stay = m.add_cable_element(anchor, tip, l0, ea, w)
    m.load_case("P").nodal_force(tip, fy=py, fz=pz)
    res = m.solve_cable_static()
    r = res.results()

    flex = np.diag([L / (E * A), L**3 / (3 * E * I), L**3 / (3 * E * I)])
    load = np.array([0.0, py, pz])
    p_tip, p_anchor = np.array([L, 0.0, 0.0]), np.array([0.0, 0.0, h])

    def gap(d):
        return d - flex @ (load + cable_forces(p_anchor, p_tip + d, l0, ea, w)[1])

    # The oracle's equations hold at the driver's state, and their root from
    # there is that state.
    u = translations(r, tip)
    assert np.max(np.abs(gap(u))) < 1e-9 * np.max(np.abs(u))
    d = optimize.fsolve(gap, u, xtol=1e-13, full_output=True)[0]
    assert np.allclose(u, d, rtol=1e-7, atol=1e-10)

    f1, f2 = cable_forces(p_anchor, p_tip + d, l0, ea, w)
    (cid, c1, c2, hh, t1, t2, regime, series), = res.cable_forces()
    assert cid == stay and regime == "exact" and series is (w * l0 <= 0.005 * hh)
    assert np.allclose(c1, f1, rtol=1e-6) and np.allclose(c2, f2, rtol=1e-6)
    assert np.allclose(np.add(c1, c2), [0, 0, -w * l0], atol=1e-6 * t1)
    assert hh == pytest.approx(math.hypot(f1[0], f1[1]), rel=1e-6)
    assert t1 == pytest.approx(np.linalg.norm(f1), rel=1e-6) and t2 == pytest.approx(np.linalg.norm(f2), rel=1e-6)
    # The anchor's reaction is the stay's pull reversed; the clamp takes the rest.
    reac = lambda n: np.array([r.reaction(n, q) for q in ("dx", "dy", "dz")])
    assert np.allclose(reac(anchor), -np.array(c1), rtol=1e-9, atol=1e-9 * t1)
    assert np.allclose(reac(clamp) + reac(anchor), -load + [0, 0, w * l0], rtol=1e-8, atol=1e-6 * t1)
    assert np.allclose(reac(tip), 0.0, atol=1e-8 * t1)


@pytest.mark.parametrize("w", [0.0, 80.0])
@pytest.mark.parametrize("px,py", [(4e4, 0.0), (3e4, -2e4)])
def test_guyed_mast(w, px, py):
    """A mast pinned at its foot is a strut: the stays take the whole lateral
    load and the mast only shortens, N = EA dz / H, with no bending."""
    H, a, l0, ea = 20.0, 15.0, 24.9, 1.5e8
    m, mat, sec = model_with_material()
    foot, top = m.add_node(0, 0, 0), m.add_node(0, 0, H)
    mast = m.add_bar(foot, top, sec, mat)
    m.support(foot, "dx dy dz rz")
    anchors = [(a, 0.0, 0.0), (-a, 0.0, 0.0), (0.0, a, 0.0), (0.0, -a, 0.0)]
    for p in anchors:
        g = m.add_node(*p)
        m.support(g, ALL)
        m.add_cable_element(g, top, l0, ea, w)
    m.load_case("wind").nodal_force(top, fx=px, fy=py)
    r = m.solve_cable_static().results()

    k_axial = E * A / H
    p_top = np.array([0.0, 0.0, H])
    load = np.array([px, py, 0.0])

    def unbalance(d):
        f = load + np.array([0.0, 0.0, -k_axial * d[2]])
        for p in anchors:
            f = f + cable_forces(np.array(p), p_top + d, l0, ea, w)[1]
        return f / 1e5

    u = translations(r, top)
    assert np.max(np.abs(unbalance(u))) < 1e-9 * max(px, abs(py)) / 1e5
    d = optimize.fsolve(unbalance, u, xtol=1e-13, full_output=True)[0]
    assert np.allclose(u, d, rtol=1e-7, atol=1e-11)
    assert r.bar_force_at(mast, "N", 0.5) == pytest.approx(k_axial * d[2], rel=1e-6)
    for comp in ("My", "Mz"):
        for xi in (0.0, 0.5, 1.0):
            assert abs(r.bar_force_at(mast, comp, xi)) < 1e-6 * px * H


def test_node_hanging_from_cables_on_a_rotated_spring_support():
    """A support frame renumbers the DOFs of the node; with isotropic springs
    the global state must not change."""
    def build(rot):
        m = tavo.Model()
        p = m.add_node(0, 0, 0)
        m.elastic_support(p, kx=2e6, ky=2e6, kz=1e5, krx=1.0, kry=1.0, krz=1.0, rot_alpha=rot)
        for k in range(3):
            t = 2 * math.pi * k / 3 + 0.2
            g = m.add_node(20 * math.cos(t), 20 * math.sin(t), 12)
            m.support(g, ALL, rot_alpha=rot)
            m.add_cable_element(g, p, 23.2, 5e7, 40.0)
        m.load_case("P").nodal_force(p, fx=3e3, fy=-1e3, fz=-2e5)
        return m, p

    results = []
    for rot in (None, 0.6):
        m, p = build(rot)
        res = m.solve_cable_static()
        results.append((res, m, p))
    (a, _, p), (b, _, _) = results
    assert np.allclose(a.u_full(), b.u_full(), rtol=1e-9, atol=1e-12)
    ra, rb = a.results(), b.results()
    for node in range(1, 5):
        for q in ("dx", "dy", "dz"):
            assert rb.reaction(node, q) == pytest.approx(ra.reaction(node, q), rel=1e-8, abs=1e-6)
    # The springs balance what the cables and the load leave at the point.
    u = translations(ra, p)
    spring = np.array([-2e6 * u[0], -2e6 * u[1], -1e5 * u[2]])
    assert np.allclose([ra.reaction(p, q) for q in ("dx", "dy", "dz")], spring, rtol=1e-7)


def test_empty_load_case_still_hangs_the_cables():
    """The weight of a cable is element data: with no load at all the stay
    still sags and pulls on the tip."""
    m, mat, sec = model_with_material()
    clamp, tip, anchor = m.add_node(0, 0, 0), m.add_node(10, 0, 0), m.add_node(0, 0, 5)
    m.add_bar(clamp, tip, sec, mat)
    m.support(clamp, ALL)
    m.support(anchor, ALL)
    m.add_cable_element(anchor, tip, 11.15, 2e8, 500.0)
    m.load_case("none")
    res = m.solve_cable_static()
    r = res.results()
    assert r.node_disp(tip, "dx") < 0  # the stay pulls the tip back towards the clamp
    total = sum(r.reaction(n, "dz") for n in (clamp, tip, anchor))
    assert total == pytest.approx(500.0 * 11.15, rel=1e-8)


# ---------------------------------------------------------------- the result object


def hanging_model(anchor_z=5.0):
    """A cantilever whose tip hangs from a heavy stay; loaded at the tip."""
    m, mat, sec = model_with_material()
    clamp, tip, anchor = m.add_node(0, 0, 0), m.add_node(10, 0, 0), m.add_node(0, 0, anchor_z)
    m.add_bar(clamp, tip, sec, mat)
    m.support(clamp, ALL)
    m.support(anchor, ALL)
    m.add_cable_element(anchor, tip, 11.17, 2e8, 300.0)
    case = m.load_case("P")
    case.nodal_force(tip, fy=2e4, fz=-8e4)
    return m, case, tip, anchor


@pytest.fixture
def hanging():
    return hanging_model()[0]


def test_results_object(hanging):
    res = hanging.solve_cable_static()
    assert isinstance(res.iterations, int) and res.iterations > 0
    r1, r2 = res.results(), res.results()
    assert isinstance(r1, tavo.Results) and r1 is not r2
    assert r1.node_disp(2, "dz") == r2.node_disp(2, "dz")
    u = res.u_full()
    assert len(u) == 18 and u[6 + 2] == r1.node_disp(2, "dz")
    with pytest.raises(ValueError):
        r1.combine([(0, 1.0)])  # a nonlinear state is not superposable
    forces = res.cable_forces()
    assert isinstance(forces, list) and len(forces) == 1
    entry = forces[0]
    assert [type(x) for x in entry] == [int, tuple, tuple, float, float, float, str, bool]
    assert len(entry[1]) == 3 and len(entry[2]) == 3


def test_warm_start_and_substeps(hanging):
    cold = hanging.solve_cable_static()
    warm = hanging.solve_cable_static_about(cold.u_full())
    assert warm.iterations == 0
    assert warm.u_full() == cold.u_full()
    stepped = hanging.solve_cable_static(substeps=3)
    assert stepped.iterations >= 3
    assert np.allclose(stepped.u_full(), cold.u_full(), rtol=1e-8, atol=1e-12)
    # Warm-started elsewhere, the same equilibrium.
    nudged = [x + 1e-3 for x in cold.u_full()]
    again = hanging.solve_cable_static_about(u0=nudged)
    assert again.iterations > 0
    assert np.allclose(again.u_full(), cold.u_full(), rtol=1e-7, atol=1e-10)


def test_prescribed_anchor_move_is_applied_with_the_load():
    """Jacking the anchor up by a prescribed displacement equals building it
    higher, whatever the number of substeps."""
    built, _, tip, _ = hanging_model(anchor_z=5.01)
    ref = built.solve_cable_static().results()
    jacked, case, tip, anchor = hanging_model()
    case.support_disp(anchor, dz=0.01)
    for steps in (1, 4):
        r = jacked.solve_cable_static(substeps=steps).results()
        for q in ("dx", "dy", "dz", "rx", "ry", "rz"):
            assert r.node_disp(tip, q) == pytest.approx(ref.node_disp(tip, q), rel=1e-7, abs=1e-12)
        assert r.node_disp(anchor, "dz") == pytest.approx(0.01, abs=1e-15)


# ---------------------------------------------------------------- refusals


def guyed_point(plane=False, free_rotations=False):
    m = tavo.Model("plane" if plane else "spatiale")
    p = m.add_node(0, 0, 0)
    if not free_rotations:
        m.support(p, "rz" if plane else "rx ry rz")
    for k in range(3):
        t = 2 * math.pi * k / 3
        g = m.add_node(20 * math.cos(t), 20 * math.sin(t), 12)
        m.support(g, "dx dy rz" if plane else ALL)
        m.add_cable_element(g, p, 23.2, 5e7, 40.0)
    return m, p


def refusal(call):
    with pytest.raises(ValueError) as e:
        call()
    return str(e.value)


def test_refusals_name_the_problem():
    m, p = guyed_point()
    m.load_case("P").nodal_force(p, fz=-1e5)
    prefix = "cable-static analysis failed: "
    about = "cable-static (about state) failed: "
    assert refusal(lambda: m.solve_cable_static(max_iterations=0)) == (
        prefix + "bad cable-static options: max_iterations must be >= 1")
    assert refusal(lambda: m.solve_cable_static(substeps=0)) == prefix + "bad cable-static options: substeps must be >= 1"
    for tol in (0.0, -1e-9, math.nan, math.inf):
        assert refusal(lambda: m.solve_cable_static(tol_rel=tol)) == (
            prefix + "bad cable-static options: tol_rel must be finite and > 0")
    assert refusal(lambda: m.solve_cable_static_about([0.0] * 3)) == (
        about + "warm-start displacement vector has length 3 but the model has 24 full DOFs (6 per node) \u2014 "
        "the state does not belong to this model")
    assert refusal(lambda: m.solve_cable_static_about([0.0] * 23 + [math.nan])) == (
        about + "bad cable-static options: warm-start displacement vector must be finite")
    with pytest.raises(OverflowError):
        m.solve_cable_static(max_iterations=-1)

    m.load_case("Q")
    assert refusal(m.solve_cable_static) == (
        prefix + "cable statics is nonlinear: exactly one combined load case is required (got 2; no superposition)")

    bare = tavo.Model()
    bare.add_node(0, 0, 0)
    bare.load_case("P")
    assert refusal(bare.solve_cable_static) == (
        prefix + "model has no cable elements: use solve (the linear path) \u2014 the geometric-NL driver is "
        "not a silent linear fallback")

    loose, p = guyed_point(free_rotations=True)
    loose.load_case("P")
    assert refusal(loose.solve_cable_static) == (
        prefix + f"node {p} DOF rx is free but carries no stiffness source (no bar, no spring; cables carry no "
        "moment and no rotational stiffness) \u2014 block it with a support")

    flat, _ = guyed_point(plane=True)
    flat.load_case("P")
    assert refusal(flat.solve_cable_static) == (
        prefix + "analysis layer failed: model error: unsupported feature: cable elements require the option "
        "\"spatiale\" (a catenary needs dx, dy, dz and its weight along global -Z; Plane drops some of them): build the "
        "model as Model(\"spatiale\")")


@pytest.mark.parametrize("held", [None, "ry"])
def test_a_beam_hung_by_its_axis_with_its_twist_held_nowhere_is_a_mechanism_named_by_node_and_dof(held):
    """A 10 m beam hung at both ends from four stays that meet on its axis:
    the stays hold every translation and no twist, so the beam turns about
    its own axis freely. A refusal names a node of the beam and rx, the
    mechanism, and holding any other rotation does not hide it."""
    m = tavo.Model()
    steel = m.add_material(E=210e9, nu=0.3, rho=7850.0)
    sec = m.add_section(sx=1e-2, iz=1e-4, iy=1e-4, ix=1e-5)
    beam = [m.add_node(x, 0.0, 0.0) for x in (0.0, 5.0, 10.0)]
    m.add_bar(beam[0], beam[1], sec, steel)
    m.add_bar(beam[1], beam[2], sec, steel)
    for end, (x, y) in ((beam[0], (-3, -3)), (beam[0], (-3, 3)), (beam[2], (13, -3)), (beam[2], (13, 3))):
        a = m.add_node(x, y, 10.0)
        m.support(a, ALL)
        chord = math.dist((x, y, 10.0), (0.0 if end == beam[0] else 10.0, 0.0, 0.0))
        m.add_cable_element(a, end, chord, 1e8, 10.0)
    if held:
        m.support(beam[1], held)
    m.load_case("G").self_weight()
    text = refusal(m.solve_cable_static)
    assert re.fullmatch(r"cable-static analysis failed: analysis layer failed: solve error: .*; check for a "
                        r"mechanism / unrestrained DOF at node [123], DOF rx", text), text
    if held is None:
        # Held against twist at one node, the same beam hangs, square to its
        # axis.
        m.support(beam[1], "rx")
        r = m.solve_cable_static().results()
        assert r.node_disp(beam[1], "dz") < 0
        assert r.node_disp(beam[1], "dy") == pytest.approx(0.0, abs=1e-12)


def pinned_triangle(hold):
    """A stiff triangle of bars A-D-B-C (D on AB, a bar D-C across) pinned at
    A and B, so that only a support off AB keeps it from turning about AB; a
    slack catenary hangs between its own nodes D and C; 10 kN down at C.
    `hold`: nothing more, a vertical spring at C, or a stay from C to a
    fixed anchor (another part, which the stay joins to the triangle)."""
    m, mat, sec = model_with_material()
    a, d, b, c = (m.add_node(*p) for p in ((0, 0, 0), (3, 0, 0), (6, 0, 0), (3, 4, 0)))
    for n1, n2 in ((a, d), (d, b), (b, c), (c, a), (d, c)):
        m.add_bar(n1, n2, sec, mat)
    m.support(a, "dx dy dz")
    m.support(b, "dx dy dz")
    m.add_cable_element(d, c, 4.0 * 1.0005, 2e8, 20.0)
    if hold == "spring":
        m.elastic_support(c, kz=2e5)
    elif hold == "stay":
        g = m.add_node(3, 8, 5)
        m.support(g, ALL)
        m.add_cable_element(g, c, math.hypot(4, 5) * 0.9999, 2e8, 20.0)
    m.load_case("P").nodal_force(c, fz=-1e4)
    return m, (a, b, c)


def test_a_cable_between_nodes_of_one_part_does_not_hold_it_against_turning():
    """The frame stays linear in the cable statics, so the linearised turn
    about AB stretches the slack cable D-C to second order, and its spurious
    tension (183 kN) would hold a turn of 0.055 rad. The rank of the
    restraints decides instead: the part is refused as the linear drivers
    refuse it, at its first node and the rotation about AB."""
    m, (a, _, _) = pinned_triangle(None)
    assert refusal(m.solve_cable_static) == (
        "cable-static analysis failed: analysis layer failed: model error: no support, spring or Winkler foundation "
        f"restrains a rigid-body motion of the structure (singular stiffness): unrestrained DOF at node {a}, DOF rx")

    # Held by a spring at C, the triangle turns down by the spring's
    # give, 10 kN / 2e5 N/m over the lever of 4 m, and the cable hangs
    # slack under its weight (its tension well under the load).
    m, held = pinned_triangle("spring")
    c = held[2]
    res = m.solve_cable_static()
    r = res.results()
    turn = -r.node_disp(c, "dz") / 4.0
    assert turn == pytest.approx(1e4 / 2e5 / 4.0, rel=0.01)
    (_, _, _, h, t1, t2, _, _), = res.cable_forces()
    assert 0 < h < 1e3 and max(t1, t2) < 1e3
    supports = sum(r.reaction(n, "dz") for n in held)
    assert supports == pytest.approx(1e4 + 20.0 * 4.0 * 1.0005, rel=1e-9)

    # A stay to a fixed anchor joins another part and holds the turn: about
    # AB only the forces at C have a lever (4 m), so the cables pull C up
    # by the load exactly.
    m, (_, _, c) = pinned_triangle("stay")
    res = m.solve_cable_static()
    pull = sum(f2[2] for _, _, f2, *_ in res.cable_forces())
    assert pull == pytest.approx(1e4, rel=1e-9)
    assert abs(res.results().node_disp(c, "dz")) < 1e-3


def test_non_convergence_reports_iterations_residual_and_tolerance():
    m, p = guyed_point()
    m.load_case("P").nodal_force(p, fx=5e4, fz=-4e5)
    text = refusal(lambda: m.solve_cable_static(max_iterations=1, substeps=2))
    assert re.fullmatch(r"cable-static analysis failed: cable-static Newton: no convergence in substep 1/2 after 1 "
                        r"iterations \(residual \d\.\d{3}e-?\d+ > tol \d\.\d{3}e-?\d+\); try more substeps or check for "
                        r"a slack-degenerate \(e\.g\. weightless compressed\) cable", text), text


def test_warm_start_that_slackens_a_weightless_cable_fails_at_the_start():
    m = tavo.Model()
    p = m.add_node(0, 0, 0)
    m.support(p, "rx ry rz")
    for k in range(3):
        t = 2 * math.pi * k / 3
        g = m.add_node(20 * math.cos(t), 20 * math.sin(t), 12)
        m.support(g, ALL)
        m.add_cable_element(g, p, 23.3, 5e7)
    m.load_case("P").nodal_force(p, fz=-1e5)
    u0 = [0.0] * 24
    u0[2] = 1.0  # lifts the point: every stay's chord drops below its length
    text = refusal(lambda: m.solve_cable_static_about(u0))
    assert text.startswith("cable-static (about state) failed: cable element 1: weightless cable with chord ")
    assert text.endswith(" <= L0 23.3: zero tension, indeterminate geometry")
    # From rest the same model solves: trial points that slacken a stay are
    # only rejected by the line search.
    assert m.solve_cable_static().iterations > 0


def test_linear_statics_refuses_cables():
    m, p = guyed_point()
    m.load_case("P")
    text = refusal(m.solve)
    assert text.startswith("analysis failed: model carries cable elements, which ")
