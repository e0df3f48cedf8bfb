"""Influence lines by unit-load sweep: Mueller-Breslau closed forms of simple and
two-span continuous beams, Maxwell reciprocity and agreement with the static
pipeline, the refusals of Model.influence_line and the interpolation."""
import math

import pytest

import tavo
from _influence_models import E, IY, beam

EI = E * IY


def ordinates(m, nodes, **target):
    return m.influence_line(load_nodes=nodes, **target).values


# ---------------------------------------------------------------- closed forms

L1 = 12.0


def deflection_at(a, L):
    """Deflection at a of a simple span under a unit force at x (Maxwell: the
    same function read either way), Euler-Bernoulli."""
    def f(x):
        lo, hi = min(a, x), max(a, x)
        return lo * (L - hi) * (2 * L * hi - hi * hi - lo * lo) / (6 * EI * L)
    return f


@pytest.mark.parametrize("target, closed_form", [
    (dict(kind="reaction", node=0, comp=2), lambda x: -(1 - x / L1)),
    (dict(kind="reaction", node=12, comp=2), lambda x: -x / L1),
    # bar index 2 runs from x = 2 to 3: its extremity is the section x = 3
    (dict(kind="bar_force", bar=2, xi=1.0, force_comp="My"),
     lambda x: x * (L1 - 3) / L1 if x <= 3 else 3 * (L1 - x) / L1),
    (dict(kind="bar_force", bar=5, xi=1.0, force_comp="my"), lambda x: min(x, L1 - x) / 2),
    # shear at x = 5.5, mid-bar: the line jumps by one unit there
    (dict(kind="bar_force", bar=5, xi=0.5, force_comp="TZ"), lambda x: -x / L1 if x < 5.5 else (L1 - x) / L1),
    (dict(kind="displacement", node=4, comp=2), deflection_at(4.0, L1)),
], ids=["left reaction", "right reaction", "moment x=3", "moment midspan", "shear x=5.5", "deflection x=4"])
def test_simple_span_mueller_breslau(target, closed_form):
    m, nodes, bars = beam(L1, 12, [0, 12])
    t = dict(target)
    if "node" in t:
        t["node"] = nodes[t["node"]]
    if "bar" in t:
        t["bar"] = bars[t["bar"]]
    il = m.influence_line(load_nodes=nodes, **t)
    assert il.x == pytest.approx([float(i) for i in range(13)], abs=1e-15)
    expected = [closed_form(float(i)) for i in range(13)]
    scale = max(abs(e) for e in expected)
    for got, want in zip(il.values, expected):
        assert got == pytest.approx(want, abs=1e-10 * scale)


def test_two_span_continuous_beam():
    """Two equal spans L: middle reaction -a (3 L^2 - a^2) / (2 L^3), end
    reaction by statics from it, mid-support moment a (L^2 - a^2) / (4 L^2) in
    magnitude, hogging where the span moment sags."""
    L = 10.0
    m, nodes, bars = beam(2 * L, 20, [0, 10, 20])
    r_mid = ordinates(m, nodes, kind="reaction", node=nodes[10], comp=2)
    r_end = ordinates(m, nodes, kind="reaction", node=nodes[0], comp=2)
    m_sup = ordinates(m, nodes, kind="bar_force", bar=bars[9], xi=1.0, force_comp="my")
    m_span = ordinates(m, nodes, kind="bar_force", bar=bars[4], xi=1.0, force_comp="my")
    for i in range(21):
        a = float(i if i <= 10 else 20 - i)
        rb = a * (3 * L * L - a * a) / (2 * L**3)
        assert r_mid[i] == pytest.approx(-rb, abs=1e-12)
        if i <= 10:
            assert r_end[i] == pytest.approx(-((2 * L - a) / (2 * L) - rb / 2), abs=1e-12)
        assert abs(m_sup[i]) == pytest.approx(a * (L * L - a * a) / (4 * L * L), abs=1e-10)
        assert m_sup[i] <= 1e-12
    assert m_span[5] > 0 and m_span[15] < 0


def test_ordinates_are_the_static_results_under_each_unit_force():
    """Each ordinate is what Model.solve reports under a unit nodal force at that
    node, on a skewed two-girder grillage with a rotated support frame (reactions
    in global axes); the deflection line obeys Maxwell reciprocity."""
    m = tavo.Model("grill")
    mat = m.add_material(30e9, nu=0.2)
    girder = m.add_section(sx=0.5, ix=0.02, iy=0.08, iz=0.3)
    cross = m.add_section(sx=0.2, ix=0.005, iy=0.01, iz=0.05)
    rows = [[m.add_node(3.0 * i + 0.8 * j, 2.5 * j, 0.0) for i in range(7)] for j in range(2)]
    for row in rows:
        for i in range(6):
            m.add_bar(row[i], row[i + 1], girder, mat)
    ties = [m.add_bar(rows[0][i], rows[1][i], cross, mat) for i in (0, 3, 6)]
    for row in rows:
        m.support(row[0], "dz rx", rot_alpha=0.3)
        m.support(row[-1], "dz")
    deck, mid = rows[0], rows[0][3]
    reaction_z = m.influence_line("reaction", deck, node=rows[0][0], comp=2)
    reaction_rx = m.influence_line("reaction", deck, node=rows[1][0], comp=3)
    rotation = m.influence_line("displacement", deck, node=mid, comp=4)
    torsion = m.influence_line("bar_force", deck, bar=ties[1], xi=0.4, force_comp="mx")
    deflection = m.influence_line("displacement", deck, node=mid, comp=2)
    for node in deck:
        m.load_case(f"unit at {node}").nodal_force(node, fz=1.0)
    r = m.solve()
    for k, node in enumerate(deck):
        assert reaction_z.values[k] == pytest.approx(r.reaction(rows[0][0], "dz", case=k), abs=1e-10)
        assert reaction_rx.values[k] == pytest.approx(r.reaction(rows[1][0], "rx", case=k), abs=1e-10)
        assert rotation.values[k] == pytest.approx(r.node_disp(mid, "ry", case=k), rel=1e-9, abs=1e-18)
        assert torsion.values[k] == pytest.approx(r.bar_force_at(ties[1], "Mx", 0.4, case=k), abs=1e-10)
        # Maxwell: deflection at mid under a force at k = deflection at k under a force at mid.
        assert deflection.values[k] == pytest.approx(r.node_disp(node, "dz", case=3), rel=1e-9, abs=1e-18)


def test_line_ignores_the_models_own_load_cases_and_later_edits():
    m, nodes, bars = beam(8.0, 4, [0, 4])
    m.load_case("dead").nodal_force(nodes[2], fz=-1e6)
    il = m.influence_line("reaction", nodes, node=nodes[0])
    before = il.values
    m.support(nodes[2], "dz")
    assert il.values == before
    assert before[2] == pytest.approx(-0.5, abs=1e-12)


def plan_beam(points, heading=0.0):
    """A grillage beam through the plan points (x, y), pinned at both ends, its
    twist held at the first node about the direction `heading` (rad)."""
    m = tavo.Model("grill")
    mat = m.add_material(E, nu=0.3)
    sec = m.add_section(sx=1e-2, ix=2e-6, iy=IY, iz=IY)
    nodes = [m.add_node(x, y, 0.0) for x, y in points]
    bars = [m.add_bar(nodes[i], nodes[i + 1], sec, mat) for i in range(len(nodes) - 1)]
    m.support(nodes[0], "dz rx", rot_alpha=heading)
    m.support(nodes[-1], "dz")
    return m, nodes, bars


@pytest.mark.parametrize("angle", [0.0, 30.0, 90.0, 150.0])
def test_a_deck_at_an_angle_in_plan_is_measured_along_itself(angle):
    """A 20 m simple span laid at an angle to X: positions run along the deck
    from the X of its first node, so the midspan moment line is the triangle of
    height L/4 over 20 m whatever the angle, the uniform load covers L^2/8 and
    LM1 (two 300 kN axles 1.2 m apart, 9 kN/m) gives 300 x (5 + 4.4) + 9 x 50.
    Read as global X the 30 degree deck lost 13 % of its uniform load and the
    90 degree one all of it."""
    c, s = math.cos(math.radians(angle)), math.sin(math.radians(angle))
    m, nodes, bars = plan_beam([(7.0 + 0.5 * i * c, 0.5 * i * s) for i in range(41)], math.radians(angle))
    il = m.influence_line("bar_force", nodes, bar=bars[19], xi=1.0)
    assert il.x == pytest.approx([7.0 + 0.5 * i for i in range(41)], abs=1e-12)
    assert il.values == pytest.approx([min(x, 20.0 - x) / 2 for x in (0.5 * i for i in range(41))], abs=1e-10)
    assert il.udl_extreme(1.0) == pytest.approx((50.0, 0.0), rel=1e-9, abs=1e-9)
    assert il.lm1(9.0, 1.0, 300.0, 1.0, 1.2) == pytest.approx((3270.0, 0.0), rel=1e-9, abs=1e-9)


@pytest.mark.parametrize("y_per_x", [0.0, math.sin(math.pi)], ids=["Y exactly 0", "Y rounded"])
def test_a_deck_turned_half_a_turn_reads_as_the_deck_along_x(y_per_x):
    """The 20 m span run towards -X. With Y exactly 0 it was refused ("load
    nodes must be listed in ascending X"); with Y = 1.2e-16 x, as drawn by a
    half-turn rotation, it was built with the line of the deck along +X."""
    along = plan_beam([(7.0 + 0.5 * i, 0.0) for i in range(41)])
    turned = plan_beam([(7.0 - 0.5 * i, -y_per_x * 0.5 * i) for i in range(41)], math.pi)
    lines = [m.influence_line("bar_force", nodes, bar=bars[19], xi=1.0) for m, nodes, bars in (along, turned)]
    assert lines[1].x == lines[0].x == [7.0 + 0.5 * i for i in range(41)]
    # Sagging at midspan for a load anywhere on the span, both ways.
    assert lines[1].values == pytest.approx([min(x, 20.0 - x) / 2 for x in (0.5 * i for i in range(41))], abs=1e-10)
    assert lines[1].values == pytest.approx(lines[0].values, abs=1e-12)
    m, nodes, bars = turned
    with pytest.raises(ValueError) as info:
        m.influence_line("bar_force", [nodes[0], nodes[2], nodes[1], nodes[3]], bar=bars[19], xi=1.0)
    assert str(info.value) == ("influence line failed: assembly error: unsupported: influence_line: load nodes "
                               f"must follow the deck in order (node {nodes[1]} turns back from node {nodes[2]})")


def test_a_deck_curved_in_plan_is_measured_along_its_chords():
    """Nodes every 5 degrees on a 40 m radius: each step is the chord
    2 R sin(2.5 degrees); the nodes listed the other way round walk the same
    distance, and a node out of order turns the walk back."""
    pts = [(40.0 * math.sin(math.radians(5 * k)), 40.0 * (1 - math.cos(math.radians(5 * k)))) for k in range(9)]
    m, nodes, bars = plan_beam(pts)
    chord = 80.0 * math.sin(math.radians(2.5))
    il = m.influence_line("reaction", nodes, node=nodes[0])
    assert il.x == pytest.approx([chord * k for k in range(9)], abs=1e-12)
    back = m.influence_line("reaction", nodes[::-1], node=nodes[0])
    assert back.x == pytest.approx([pts[-1][0] + chord * k for k in range(9)], abs=1e-12)
    assert back.values == il.values[::-1]
    with pytest.raises(ValueError) as info:
        m.influence_line("reaction", [nodes[0], nodes[2], nodes[1], nodes[3]], node=nodes[0])
    assert str(info.value) == ("influence line failed: assembly error: unsupported: influence_line: load nodes "
                               f"must follow the deck in order (node {nodes[1]} turns back from node {nodes[2]})")


# ---------------------------------------------------------------- edge cases

def test_empty_repeated_and_blocked_load_nodes():
    m, nodes, bars = beam(6.0, 3, [0, 3])
    empty = m.influence_line("reaction", [], node=nodes[0])
    assert (empty.x, empty.values) == ([], [])
    rep = m.influence_line("bar_force", [nodes[1], nodes[1], nodes[2]], bar=bars[1], xi=0.5)
    assert rep.values[0] == rep.values[1] and rep.x[0] == rep.x[1]
    # A unit force straight into the support: reaction -1 there, nothing elsewhere.
    r = m.influence_line("reaction", [nodes[0], nodes[3]], node=nodes[0])
    assert r.values == [-1.0, 0.0]


def test_xi_outside_the_bar_extrapolates_its_force_law():
    m, nodes, bars = beam(6.0, 3, [0, 3])
    inside = [m.influence_line("bar_force", nodes, bar=bars[1], xi=xi).values for xi in (0.0, 1.0)]
    beyond = m.influence_line("bar_force", nodes, bar=bars[1], xi=2.0).values
    for k in range(4):
        # No load inside bar 2 (loads stand on nodes): the moment is linear in xi.
        assert beyond[k] == pytest.approx(2 * inside[1][k] - inside[0][k], abs=1e-10)


@pytest.mark.parametrize("call, text", [
    (dict(kind="Reaction", node=1), "unknown IL kind 'Reaction', expected one of `reaction`, `displacement`, `bar_force`"),
    (dict(kind="reaction"), "influence_line(reaction) needs 'node'"),
    (dict(kind="displacement", bar=1), "influence_line(displacement) needs 'node'"),
    (dict(kind="bar_force", node=1), "influence_line(bar_force) needs 'bar'"),
    (dict(kind="bar_force", bar=1, force_comp="Mq"), "unknown component 'Mq', expected one of `N`, `Ty`, `Tz`, `Mx`, `My`, `Mz`"),
    (dict(kind="reaction", node=1, load_comp=6),
     "influence line failed: assembly error: unsupported: influence_line load_comp=6 must be a DOF index 0..5 "
     "(dx, dy, dz, rx, ry, rz)"),
    (dict(kind="reaction", node=1, load_nodes=[1, 99]),
     "influence line failed: model error: load case 2 references missing node 99"),
    (dict(kind="reaction", node=1, load_comp=1),
     'influence_line: load_comp = 1 is along dy, which a "grill" structure does not keep; set load_comp to one '
     'of 2 (dz), 3 (rx), 4 (ry)'),
    (dict(kind="reaction", node=77),
     "influence line failed: assembly error: bad reference: influence target node 77 is not in the model"),
    (dict(kind="bar_force", bar=77),
     "influence line failed: assembly error: bad reference: influence target bar 77 is not in the model"),
    (dict(kind="displacement", node=1, comp=6),
     "influence line failed: assembly error: unsupported: influence target comp=6 must be a DOF index 0..5 "
     "(dx, dy, dz, rx, ry, rz)"),
    (dict(kind="reaction", node=1, load_nodes=[1, 3, 2]),
     "influence line failed: assembly error: unsupported: influence_line: load nodes must follow the deck in order "
     "(node 2 turns back from node 3)"),
])
def test_refusals(call, text):
    m, nodes, bars = beam(6.0, 3, [0, 3])
    args = dict(load_nodes=nodes)
    args.update(call)
    with pytest.raises(ValueError) as info:
        m.influence_line(**args)
    assert str(info.value) == text


@pytest.mark.parametrize("call, exc, param", [
    (dict(kind="reaction", load_nodes="123"), TypeError, "load_nodes"),
    (dict(kind="reaction", load_nodes=[1, -2]), OverflowError, "load_nodes"),
    (dict(kind="reaction", load_nodes=[2**64 - 1]), OverflowError, "load_nodes"),
    (dict(kind="reaction", load_comp=-1), OverflowError, "load_comp"),
    (dict(kind=3), TypeError, "kind"),
    (dict(kind="bar_force", bar=1, xi="end"), TypeError, "xi"),
])
def test_argument_errors_name_the_parameter(call, exc, param):
    m, nodes, bars = beam(6.0, 3, [0, 3])
    args = dict(load_nodes=nodes, node=nodes[0])
    args.update(call)
    with pytest.raises(exc) as info:
        m.influence_line(**args)
    assert f"while processing '{param}'" in info.value.__notes__


def test_cable_model_refused_before_load_comp():
    m, nodes, bars = beam(6.0, 3, [0, 3])
    m.add_cable_element(nodes[0], nodes[1], 2.0, 1e8)
    with pytest.raises(ValueError) as info:
        m.influence_line("reaction", nodes, node=nodes[0], load_comp=9)
    assert str(info.value).startswith(
        "influence line failed: model carries cable elements, which the influence-line/moving-load unit sweep "
        "does not take (a cable's catenary is geometrically nonlinear): take the influence line about the cables' "
        "state with tangent_of_cable_state of a solve_cable_static result, then cable_influence_about")


def test_plane_model_refuses_the_default_vertical_unit_force():
    s = tavo.Model("spatiale")
    mat = s.add_material(E)
    sec = s.add_section(sx=1e-2, ix=2e-6, iy=IY, iz=IY)
    a, b = s.add_node(0, 0, 0), s.add_node(4, 0, 0)
    s.add_bar(a, b, sec, mat)
    s.support(a, "dx dy dz rx")
    s.support(b, "dy dz")
    assert s.influence_line("reaction", [a, b], node=a).values == pytest.approx([-1.0, 0.0])
    p = tavo.Model("plane")
    mat = p.add_material(E)
    sec = p.add_section(sx=1e-2, iz=IY)
    a, b = p.add_node(0, 0, 0), p.add_node(4, 0, 0)
    p.add_bar(a, b, sec, mat)
    p.support(a, "dx dy")
    p.support(b, "dy")
    # The default unit force (dz) and effect (dz) are not DOFs of a plane
    # frame: each refusal names the argument to set and what it may be.
    keep = 'which a "plane" structure does not keep; set {0} to one of 0 (dx), 1 (dy), 5 (rz)'
    for kwargs, text in [({}, "load_comp = 2 is along dz, " + keep.format("load_comp")),
                         ({"load_comp": 1}, "comp = 2 is along dz, " + keep.format("comp"))]:
        with pytest.raises(ValueError) as info:
            p.influence_line("reaction", [a, b], node=a, **kwargs)
        assert str(info.value) == "influence_line: " + text
    with pytest.raises(ValueError) as info:
        p.influence_line("bar_force", [a, b], bar=1, load_comp=1)
    assert str(info.value) == ('influence_line: force_comp = "my" is an internal force a "plane" structure does '
                               'not carry; set force_comp to one of "n", "ty", "mz"')
    assert p.influence_line("reaction", [a, b], node=a, load_comp=1, comp=1).values == pytest.approx([-1.0, 0.0])


# ---------------------------------------------------------------- interpolation

def test_il_at():
    m, nodes, bars = beam(12.0, 3, [0, 3])
    il = m.influence_line("reaction", nodes, node=nodes[0])  # x = 0, 4, 8, 12
    v = il.values
    assert il.il_at(0.0) == v[0] and il.il_at(12.0) == v[3]
    assert il.il_at(6.0) == pytest.approx((v[1] + v[2]) / 2, abs=1e-15)
    assert il.il_at(-1e-9) == 0.0 and il.il_at(12.0 + 1e-9) == 0.0
    assert math.isnan(il.il_at(float("nan")))
    one = m.influence_line("reaction", [nodes[1]], node=nodes[0])
    assert one.il_at(4.0) == one.values[0] and one.il_at(4.5) == 0.0


def test_no_constructor_and_read_only():
    with pytest.raises(TypeError, match="cannot create 'tavo.InfluenceLine' instances"):
        tavo.InfluenceLine()
    m, nodes, bars = beam(6.0, 3, [0, 3])
    il = m.influence_line("reaction", nodes, node=nodes[0])
    with pytest.raises(AttributeError):
        il.x = [1.0]
    il.x.append(99.0)  # a copy
    assert len(il.x) == 4
