"""One-way (lifting) bearings: closed forms of beams whose bearings lift off,
contact conditions and equilibrium of every resolved case, refusals."""
import math

import pytest

import tavo
from _builders import KEPT, bar_line

E, NU = 210e9, 0.3
A, IZ, IY, J = 5.38e-3, 8.36e-5, 8.36e-5, 2.0e-7
L, P = 6.0, 10e3
MATERIAL = dict(E=E, nu=NU)
SECTION = dict(sx=A, ix=J, iy=IY, iz=IZ)
RIGID_BODY = (
    "uplift analysis failed: model error: no support or Winkler foundation restrains any translation: the "
    "structure has a rigid-body translation mode (singular stiffness)"
)


def close(a, b, tol=1e-9):
    return abs(a - b) <= tol * max(abs(a), abs(b), 1e-300)


def two_span(option="plane", sign=1.0, loads=((1, -P),), c_extra=None, twin_c=False):
    """Beam A-B-C (two spans of L, nodes every L/2) along x; A holds dx and the
    vertical, B and C are one-way bearings on the vertical. `loads` are
    (node position, vertical force)."""
    vert = "dy" if option == "plane" else "dz"
    m, n, bars, _, _ = bar_line(option, MATERIAL, SECTION, L, 2, spans=2)
    m.support(n[0], "dx dy" if option == "plane" else "dx dy dz rx")
    m.unilateral_support(n[2], vert, sign=sign)
    m.unilateral_support(n[4], vert, sign=sign)
    if twin_c:
        m.unilateral_support(n[4], vert, sign=sign)
    if option != "plane":
        m.support(n[2], "dy")  # lateral
    if c_extra:
        m.support(n[4], c_extra)
    lc = m.load_case("P")
    for pos, f in loads:
        lc.nodal_force(n[pos], **{"f" + vert[1]: f})
    return m, n, bars, vert


def same_state(a, b, nodes, case_a=0, case_b=0, tol=1e-12, option="plane"):
    for node in nodes:
        for d in KEPT[option]:
            ua, ub = a.node_disp(node, d, case_a), b.node_disp(node, d, case_b)
            ra, rb = a.reaction(node, d, case_a), b.reaction(node, d, case_b)
            assert abs(ua - ub) <= tol * max(abs(ub), 1e-3), (node, d, ua, ub)
            assert abs(ra - rb) <= tol * max(abs(rb), P), (node, d, ra, rb)


@pytest.mark.parametrize(
    "option, sign, twin_c",
    [
        ("plane", 1.0, False),
        ("spatiale", 1.0, False),
        ("plane", -1.0, False),
        ("spatiale", -1.0, False),
        ("plane", 1.0, True),
        ("spatiale", -1.0, True),
    ],
)
def test_end_bearing_of_two_span_beam_lifts(option, sign, twin_c):
    # Held, C would pull by 3P/32 against the load; released, the beam is
    # simply supported on A and B and the unloaded span BC turns rigidly
    # about B. sign -1 is the same beam upside down; twin bearings under C
    # lift together.
    m, n, bars, vert = two_span(option, sign, loads=((1, -sign * P),), twin_c=twin_c)
    lin = m.solve()
    assert close(lin.reaction(n[4], vert), -sign * 3 * P / 32)
    r = m.solve_uplift()
    assert close(r.reaction(n[0], vert), sign * P / 2)
    assert close(r.reaction(n[2], vert), sign * P / 2)
    assert abs(r.reaction(n[4], vert)) <= 1e-9 * P
    assert close(r.node_disp(n[4], vert), sign * P * L**3 / (16 * E * IZ))
    assert abs(r.bar_force_at(bars[2], "Mz" if option == "plane" else "My", 0.0)) <= 1e-9 * P * L
    total = sum(r.reaction(node, vert) for node in n) - sign * P
    assert abs(total) <= 1e-9 * P


def test_bearings_in_compression_keep_the_linear_result_but_not_superposition():
    # P at both mid-spans: 5P/16, 11P/8, 5P/16, all bearings pressed.
    m, n, _, vert = two_span(loads=((1, -P), (3, -P)))
    lin = m.solve()
    r = m.solve_uplift()
    same_state(r, lin, n)
    assert close(r.reaction(n[4], vert), 5 * P / 16)
    lin.combine([(0, 1.0)])
    with pytest.raises(ValueError):
        r.combine([(0, 1.0)])
    with pytest.raises(ValueError):
        r.envelope([[(0, 1.0)]])


def test_model_without_one_way_bearings_is_the_linear_solve():
    m, n, _, _, _ = bar_line("plane", MATERIAL, SECTION, L, 1, spans=2)
    m.support(n[0], "dx dy")
    m.support(n[2], "dy")
    m.load_case().nodal_force(n[1], fy=-P)
    lin, r = m.solve(), m.solve_uplift()
    same_state(r, lin, n, tol=0.0)
    r.combine([(0, 1.0)])  # superposable


def test_cases_are_resolved_independently():
    # Case 0 lifts C; case 1 presses it (P on span BC); case 2 lifts it again.
    # Each case starts from every bearing in contact.
    m, n, _, vert = two_span(loads=((1, -P),))
    lc = m.load_case("BC")
    lc.nodal_force(n[3], fy=-P)
    lc = m.load_case("AB again")
    lc.nodal_force(n[1], fy=-2 * P)
    r = m.solve_uplift()
    lin = m.solve()
    assert abs(r.reaction(n[4], vert, 0)) <= 1e-9 * P
    same_state(r, lin, n, case_a=1, case_b=1)
    assert close(r.reaction(n[4], vert, 1), 13 * P / 32)
    assert close(r.reaction(n[2], vert, 2), P)
    assert close(r.node_disp(n[4], vert, 2), 2 * P * L**3 / (16 * E * IZ))


def test_rigid_support_on_the_same_node_keeps_holding():
    # C carries a rigid support on the vertical besides its one-way bearing:
    # the bearing may lift, the rigid support still holds the node down.
    m, n, _, vert = two_span(c_extra="dy")
    lin = m.solve()
    r = m.solve_uplift()
    same_state(r, lin, n)
    assert close(r.reaction(n[4], vert), -3 * P / 32)
    assert abs(r.node_disp(n[4], vert)) == 0.0


def test_lifting_off_every_restraint_is_refused():
    m, n, _, _, _ = bar_line("plane", MATERIAL, SECTION, L, 1, spans=2)
    m.unilateral_support(n[0], "dx dy")
    m.unilateral_support(n[2], "dy")
    m.load_case().nodal_force(n[1], fx=P, fy=P)
    with pytest.raises(ValueError) as e:
        m.solve_uplift()
    assert str(e.value) == RIGID_BODY


# Continuous girders on many one-way bearings: the resolved state must satisfy
# the contact conditions bearing by bearing (pressed with no gap, or lifted
# with no force) and the equilibrium of forces and moments.

SPANS = [8.0, 20.0, 26.0, 20.0, 6.0, 18.0]
# (span index, load per unit length) per case: long spans loaded, short ones
# unloaded or lifted, so that end and short-span bearings lift.
CASES = [
    [(1, -40e3), (2, -60e3)],
    [(2, -80e3), (4, 30e3)],
    [(0, 20e3), (3, -50e3), (5, -10e3)],
    [(i, -25e3) for i in range(6)],
]


def girder(option):
    m = tavo.Model(option)
    mat = m.add_material(35e9, nu=0.2)
    sec = m.add_section(sx=6.0, ix=2.0, iy=3.0, iz=3.0)
    xs = [0.0]
    for s in SPANS:
        xs.append(xs[-1] + s)
    nodes, bars_of_span, x_of = [], [], {}
    for i, s in enumerate(SPANS):
        start = xs[i]
        span_bars = []
        for k in range(4):
            if not nodes:
                nodes.append(m.add_node(start, 0.0, 0.0))
                x_of[nodes[-1]] = start
            nodes.append(m.add_node(start + s * (k + 1) / 4, 0.0, 0.0))
            x_of[nodes[-1]] = start + s * (k + 1) / 4
            span_bars.append(m.add_bar(nodes[-2], nodes[-1], sec, mat))
        bars_of_span.append(span_bars)
    bearing_nodes = nodes[::4]
    vert = "dy" if option == "plane" else "dz"
    m.support(bearing_nodes[0], "dx" if option == "plane" else "dx dy rx")
    for b in bearing_nodes:
        m.unilateral_support(b, vert)
    if option != "plane":
        m.support(bearing_nodes[-1], "dy")  # lateral
    for case in CASES:
        lc = m.load_case()
        for span, q in case:
            for b in bars_of_span[span]:
                lc.bar_uniform(b, **{"w" + vert[1]: q})
    return m, nodes, bearing_nodes, x_of, vert


@pytest.mark.parametrize("option", ["plane", "spatiale"])
def test_girder_bearings_meet_contact_conditions_and_equilibrium(option):
    m, nodes, bearings, x_of, vert = girder(option)
    r = m.solve_uplift()
    lifted_somewhere = False
    for c, case in enumerate(CASES):
        for b in bearings:
            rb, ub = r.reaction(b, vert, c), r.node_disp(b, vert, c)
            if abs(ub) > 1e-12:
                lifted_somewhere = True
                assert ub > 0 and abs(rb) <= 1e-7 * 1e6, (c, b, ub, rb)
            else:
                assert rb >= -1e-7 * 1e6, (c, b, rb)
        xs = [0.0]
        for s in SPANS:
            xs.append(xs[-1] + s)
        load = sum(q * SPANS[s] for s, q in case)
        moment = sum(q * SPANS[s] * (xs[s] + SPANS[s] / 2) for s, q in case)
        forces = sum(r.reaction(n, vert, c) for n in nodes)
        moments = sum(r.reaction(n, vert, c) * x_of[n] for n in nodes)
        assert abs(forces + load) <= 1e-9 * abs(load)
        assert abs(moments + moment) <= 1e-9 * abs(moment)
    assert lifted_somewhere


@pytest.mark.parametrize("push", [True, False])
def test_one_way_bearing_on_a_rotated_node_frame_acts_along_the_frame(push):
    # The node's frame is turned by 90 degrees about Z, so the bearing's dx is
    # global y. Pushed into it, the cantilever tip is held; pulled away, the
    # bearing lets go and the tip deflects as a free cantilever.
    m = tavo.Model("spatiale")
    mat = m.add_material(E, nu=NU)
    sec = m.add_section(sx=A, ix=J, iy=IY, iz=IZ)
    a_, c_ = m.add_node(0.0, 0.0, 0.0), m.add_node(L, 0.0, 0.0)
    m.add_bar(a_, c_, sec, mat)
    m.support(a_, "dx dy dz rx ry rz")
    m.support(c_, "dz", rot_alpha=math.pi / 2)
    m.unilateral_support(c_, "dx")
    m.load_case().nodal_force(c_, fy=-P if push else P)
    r = m.solve_uplift()
    if push:
        assert abs(r.node_disp(c_, "dy")) <= 1e-15
        assert close(r.reaction(c_, "dy"), P)
    else:
        assert close(r.node_disp(c_, "dy"), P * L**3 / (3 * E * IZ))
        assert abs(r.reaction(c_, "dy")) <= 1e-9 * P
        assert close(r.reaction(a_, "dy"), -P)
