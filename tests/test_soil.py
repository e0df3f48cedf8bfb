"""Bounded soil: soil springs with a no-tension or capped reaction
(solve_plastic_soil) and Winkler beds whose mean pressure yields
(solve_plastic_soil_bars), against rigid-body statics, closed forms, the
contact conditions and equilibrium; refusals."""
import itertools
import math

import numpy as np
import pytest

import tavo
from _builders import CLAMP, bar_line

E, NU = 210e9, 0.3
A, IZ, IY, J = 5.38e-3, 8.36e-5, 8.36e-5, 2.0e-7
MATERIAL = dict(E=E, nu=NU)
SECTION = dict(sx=A, ix=J, iy=IY, iz=IZ)
INF = math.inf
NESTED = "its own iteration does not run inside the cables' one; {} and solve with solve_cable_static"


def close(a, b, tol=1e-9, floor=1e-300):
    return abs(a - b) <= tol * max(abs(a), abs(b), floor)


# ---------------------------------------------------------------- soil springs

# A stiff bar on vertical springs (plane model): the bar moves as a rigid body
# w(x) = a + b x, so the spring forces follow from statics once each spring is
# known to be elastic, at its lower bound or at its upper bound.
XS = [0.0, 1.0, 2.0, 3.0, 4.0]
KS = [2e6, 1e6, 3e6, 1e6, 2e6]


def rigid_bar_oracle(p, e, lo, hi):
    """Spring forces (upward) under P downward at abscissa e; every assignment
    of the three states is tried and the consistent one kept."""
    found = []
    for states in itertools.product((0, 1, 2), repeat=len(XS)):
        m = np.zeros((2, 2))
        rhs = np.array([p, p * e])
        for x, k, s, l, h in zip(XS, KS, states, lo, hi):
            if s == 0:  # elastic: R = -k (a + b x)
                m += -k * np.array([[1, x], [x, x * x]])
            else:
                f = l if s == 1 else h
                if not math.isfinite(f):
                    break
                rhs -= np.array([f, f * x])
        else:
            try:
                a, b = np.linalg.solve(m, rhs)
            except np.linalg.LinAlgError:
                continue
            forces, ok = [], True
            for x, k, s, l, h in zip(XS, KS, states, lo, hi):
                elastic = -k * (a + b * x)
                tol = 1e-9 * p
                if s == 0:
                    ok &= l - tol <= elastic <= h + tol
                    forces.append(elastic)
                elif s == 1:
                    ok &= elastic <= l + tol
                    forces.append(l)
                else:
                    ok &= elastic >= h - tol
                    forces.append(h)
            if ok:
                found.append(forces)
    assert found, "no consistent state"
    return found[0]


def rigid_bar_on_springs(p, e, lo, hi):
    m = tavo.Model("plane")
    mat = m.add_material(E, nu=NU)
    sec = m.add_section(sx=1.0, ix=1e2, iy=1e2, iz=1e2)  # rigid against the springs
    at = {x / 2: m.add_node(x / 2, 0.0, 0.0) for x in range(9)}  # a node every 0.5 m
    nodes, load_node = [at[x] for x in XS], at[e]
    for a_, b_ in zip(list(at.values()), list(at.values())[1:]):
        m.add_bar(a_, b_, sec, mat)
    m.support(nodes[0], "dx")
    for nd, k, l, h in zip(nodes, KS, lo, hi):
        m.elastic_support(nd, ky=k)
        m.soil_spring(nd, "dy", l, h)
    m.load_case().nodal_force(load_node, fy=-p)
    return m, nodes


RIGID_BAR_CASES = [
    # (load abscissa, lower bounds, upper bounds)
    (2.0, [0.0] * 5, [INF] * 5),  # central: every spring pressed, linear
    (3.0, [0.0] * 5, [INF] * 5),  # eccentric: the far springs lift
    (3.5, [0.0] * 5, [INF] * 5),  # further: two springs left
    (2.0, [0.0] * 5, [30e3, 30e3, 40e3, 30e3, 30e3]),  # capped: load spreads
    (2.5, [0.0] * 5, [60e3, 60e3, 60e3, 35e3, 35e3]),  # lift-off and caps together
    (1.0, [-5e3] * 5, [INF] * 5),  # a little tension admitted
]


@pytest.mark.parametrize("e, lo, hi", RIGID_BAR_CASES)
def test_rigid_bar_on_bounded_springs_follows_statics(e, lo, hi):
    p = 100e3
    m, nodes = rigid_bar_on_springs(p, e, lo, hi)
    r = m.solve_plastic_soil()
    expected = rigid_bar_oracle(p, e, lo, hi)
    for nd, f in zip(nodes, expected):
        got = r.reaction(nd, "dy")
        assert abs(got - f) <= 1e-5 * p, (nd, got, f)
    # The soil forces carry the load: no bound is exceeded, no force is lost.
    forces = [r.reaction(nd, "dy") for nd in nodes]
    # (1e-6: rounding of the end forces of a bar a million times stiffer
    # than its springs.)
    assert all(l - 1e-6 * p <= f <= h + 1e-6 * p for f, l, h in zip(forces, lo, hi))
    assert abs(sum(forces) - p) <= 1e-6 * p
    assert abs(sum(f * x for f, x in zip(forces, XS)) - p * e) <= 1e-6 * p * e


def test_springs_never_clamped_give_the_linear_result_not_superposable():
    m, nodes = rigid_bar_on_springs(100e3, 2.0, [-INF] * 5, [INF] * 5)
    lin, r = m.solve(), m.solve_plastic_soil()
    for nd in nodes:
        assert close(r.node_disp(nd, "dy"), lin.node_disp(nd, "dy"), 1e-12)
        assert close(r.reaction(nd, "dy"), lin.reaction(nd, "dy"), 1e-12)
    lin.combine([(0, 1.0)])
    with pytest.raises(ValueError):
        r.combine([(0, 1.0)])


def pile(h_load, caps, axial=None):
    """A vertical pile (plane model) of ten 1 m bars, lateral soil springs at
    every node capped at +-caps[i], head load h_load along x; `axial` gives
    (head load, shaft caps) for springs along the pile instead."""
    m = tavo.Model("plane")
    mat = m.add_material(E, nu=NU)
    if axial:
        sec = m.add_section(sx=1e3, ix=1.0, iy=1.0, iz=1.0)  # axially rigid
    else:
        sec = m.add_section(sx=0.05, ix=1e-3, iy=4e-4, iz=4e-4)
    nodes = [m.add_node(0.0, -float(i), 0.0) for i in range(11)]
    for a_, b_ in zip(nodes, nodes[1:]):
        m.add_bar(a_, b_, sec, mat)
    lc = m.load_case()
    if axial:
        p, shaft = axial
        m.support(nodes[-1], "dx rz")
        for i, nd in enumerate(nodes[1:]):
            m.elastic_support(nd, ky=KS[i % 5])
            m.soil_spring(nd, "dy", -shaft[i], shaft[i])
        lc.nodal_force(nodes[0], fy=-p)
    else:
        m.support(nodes[-1], "dx dy")  # pinned toe
        for i, nd in enumerate(nodes[:-1]):
            m.elastic_support(nd, kx=4e7)
            m.soil_spring(nd, "dx", -caps[i], caps[i])
        lc.nodal_force(nodes[0], fx=h_load)
    return m, nodes


def test_axially_rigid_pile_shares_the_head_load_among_yielding_shaft_springs():
    # Every shaft spring sees the same settlement u: P = sum min(k_i u, f_i),
    # a piecewise-linear closed form.
    shaft = [20e3, 35e3, 10e3, 50e3, 25e3, 40e3, 15e3, 60e3, 30e3, 45e3]
    ks = [KS[i % 5] for i in range(10)]
    p = 300e3
    order = sorted(range(10), key=lambda i: shaft[i] / ks[i])
    yielded, stiff = 0.0, sum(ks)
    for i in order:
        u = (p - yielded) / stiff
        if ks[i] * u <= shaft[i]:
            break
        yielded += shaft[i]
        stiff -= ks[i]
    m, nodes = pile(0, None, axial=(p, shaft))
    r = m.solve_plastic_soil()
    assert close(-r.node_disp(nodes[0], "dy"), u, 1e-6)
    for i, nd in enumerate(nodes[1:]):
        assert close(r.reaction(nd, "dy"), min(ks[i] * u, shaft[i]), 1e-6)
    assert close(sum(r.reaction(nd, "dy") for nd in nodes), p, 1e-9)


@pytest.mark.parametrize("cap", [60e3, 40e3, 30e3])
def test_laterally_loaded_pile_springs_meet_their_caps(cap):
    h = 150e3
    caps = [cap] * 10
    m, nodes = pile(h, caps)
    r = m.solve_plastic_soil()
    clamped = 0
    for nd in nodes[:-1]:  # the toe is pinned
        f, u = r.reaction(nd, "dx"), r.node_disp(nd, "dx")
        elastic = -4e7 * u
        if abs(elastic) <= cap * (1 + 1e-9):
            assert close(f, elastic, 1e-7, floor=cap), (nd, f, elastic)
        else:
            # Yielded: the soil gives its cap, never the elastic value.
            clamped += 1
            assert close(f, math.copysign(cap, elastic), 1e-9), (nd, f, elastic)
    assert clamped > 0
    forces = sum(r.reaction(nd, "dx") for nd in nodes)
    moments = sum(r.reaction(nd, "dx") * -r_y for nd, r_y in zip(nodes, range(11)))
    assert abs(forces + h) <= 1e-9 * h
    assert abs(moments) <= 1e-8 * h * 10


def cantilever_with_rotated_spring(alpha, push, ky=True):
    m, (a_, b_), _, _, _ = bar_line("spatiale", MATERIAL, SECTION, 3.0, 1)
    m.support(a_, "dx dy dz rx ry rz")
    m.elastic_support(b_, kx=2e6, ky=5e6 if ky else None, rot_alpha=alpha)
    m.soil_spring(b_, "dy", 0.0)
    # Along the support's own y axis: towards the spring or away from it.
    s = -1.0 if push else 1.0
    m.load_case().nodal_force(b_, fx=-s * 20e3 * math.sin(alpha), fy=s * 20e3 * math.cos(alpha))
    return m, b_


@pytest.mark.parametrize("alpha", [0.0, 2.0, -2.6])
@pytest.mark.parametrize("push", [True, False])
def test_spring_of_a_rotated_support_acts_along_the_support_axis(alpha, push):
    # Pushed, the spring stays elastic (linear result); pulled, the no-tension
    # spring lets go, as if it were absent.
    m, node = cantilever_with_rotated_spring(alpha, push)
    r = m.solve_plastic_soil()
    ref = m.solve() if push else cantilever_with_rotated_spring(alpha, push, ky=False)[0].solve()
    for d in ("dx", "dy", "dz", "rx", "ry", "rz"):
        assert abs(r.node_disp(node, d) - ref.node_disp(node, d)) <= 1e-9 * 1e-2, d
        assert abs(r.reaction(node, d) - ref.reaction(node, d)) <= 1e-9 * 20e3, d


def test_stiff_no_tension_springs_match_one_way_bearings():
    # Springs a million times stiffer than the beam: the plain substitution
    # would contract by about 1 - 1e-6 per step; the answer is that of rigid
    # one-way bearings.
    L, P = 6.0, 10e3

    def beam(stiff_springs):
        m, n, _, _, _ = bar_line("plane", MATERIAL, SECTION, L, 2, spans=2)
        m.support(n[0], "dx dy")
        for nd in (n[2], n[4]):
            if stiff_springs:
                m.elastic_support(nd, ky=1e13)
                m.soil_spring(nd, "dy")
            else:
                m.unilateral_support(nd, "dy")
        lc = m.load_case()
        lc.nodal_force(n[1], fy=-P)
        lc = m.load_case()
        lc.nodal_force(n[3], fy=-P)
        return m, n

    ms, n = beam(True)
    mu, _ = beam(False)
    rs, ru = ms.solve_plastic_soil(), mu.solve_uplift()
    for case in (0, 1):
        for nd in n:
            assert abs(rs.reaction(nd, "dy", case) - ru.reaction(nd, "dy", case)) <= 1e-5 * P
            assert abs(rs.node_disp(nd, "dy", case) - ru.node_disp(nd, "dy", case)) <= 1e-6 * 1e-2
    assert abs(rs.reaction(n[4], "dy", 0)) <= 1e-8 * P


# A 21-node beam on no-tension springs as stiff as the soil under a pile cap
# (3e8 to 1e9 N/m), far stiffer than the beam between two nodes: the contact
# zone is short and the lifted zone long. Oracle: the linear solve of the
# same beam with only the springs that stay in contact, whose springs must
# all push and whose released nodes must all lift (the no-tension solution
# is unique: its energy is convex).
def no_tension_beam(ks, loads, contact=None):
    m, n, _, _, _ = bar_line("plane", MATERIAL, SECTION, 1.0, 1, spans=len(ks) - 1)  # a node every metre
    m.support(n[0], "dx")
    for i, (nd, k) in enumerate(zip(n, ks)):
        if contact is None or i in contact:
            m.elastic_support(nd, ky=k)
            if contact is None:
                m.soil_spring(nd, "dy")
    lc = m.load_case()
    for i, fy in loads:
        lc.nodal_force(n[i], fy=fy)
    return m, n


GRADED = [3e8 + 7e8 * i / 20 for i in range(21)]


@pytest.mark.parametrize(
    "ks, loads",
    [
        ([3e8] * 21, [(2, -100e3)]),
        ([1e9] * 21, [(2, -100e3)]),
        (GRADED, [(2, -100e3)]),
        ([3e8] * 21, [(5, -200e3), (15, 50e3)]),  # the far half hangs as a cantilever
        ([1e9] * 21, [(5, -200e3), (15, 50e3)]),
        (GRADED[::-1], [(3, -150e3), (12, -20e3), (20, 5e3)]),
    ],
)
def test_stiff_no_tension_springs_reach_the_contact_solution(ks, loads):
    m, n = no_tension_beam(ks, loads)
    r = m.solve_plastic_soil()
    p = max(abs(f) for _, f in loads)
    reactions = [r.reaction(nd, "dy") for nd in n]
    contact = {i for i, x in enumerate(reactions) if x > 1e-6 * p}
    assert 0 < len(contact) < len(n) - 1
    ref_m, ref_n = no_tension_beam(ks, loads, contact)
    ref = ref_m.solve()
    # Lifted ends swing far beyond p / k: the rounding of either solve is
    # relative to the largest displacement, not to the springs' own scale.
    u_scale = max([abs(p) / min(ks)] + [abs(ref.node_disp(rn, "dy")) for rn in ref_n])
    for i, (nd, rn) in enumerate(zip(n, ref_n)):
        u = r.node_disp(nd, "dy")
        assert abs(u - ref.node_disp(rn, "dy")) <= 1e-7 * u_scale, i
        if i in contact:
            assert ref.reaction(rn, "dy") >= 0 and close(reactions[i], ref.reaction(rn, "dy"), 1e-6), i
        else:
            assert u >= -1e-9 * abs(p) / min(ks) and abs(reactions[i]) <= 1e-6 * p, i
    assert abs(sum(reactions) + sum(f for _, f in loads)) <= 1e-8 * p


def test_no_tension_springs_refuse_a_load_that_no_contact_can_carry():
    # Upward pull at the far end beyond the moment the contact can resist
    # about the loaded end: every upward spring force turns the beam the
    # same way as the pull, so no equilibrium exists.
    m, _ = no_tension_beam([5e8] * 21, [(0, -100e3), (20, 10e3)])
    with pytest.raises(ValueError) as e:
        m.solve_plastic_soil()
    assert str(e.value) == "plastic-soil analysis failed: nonlinear Winkler soil did not converge within 2000 iterations"


def spring_model(option="plane", support="elastic", node_exists=True, dof="dy", lo=0.0, hi=INF, load_case=True,
                 second=None):
    m, (a_, b_), _, _, _ = bar_line(option, MATERIAL, SECTION, 4.0, 1)
    m.support(a_, CLAMP[option])
    if support == "elastic":
        m.elastic_support(b_, ky=1e6)
    elif support == "full":
        m.elastic_full_support(b_, [1e6 if i in (0, 6, 20) else 0.0 for i in range(21)])
    elif support == "rigid":
        m.support(b_, "dx")
    m.soil_spring(b_ if node_exists else 99, dof, lo, hi)
    if second:
        m.soil_spring(b_, *second)
    if load_case:
        m.load_case().nodal_force(b_, fy=5e3)
    return m, b_


PLASTIC = "plastic-soil analysis failed: model error: "


@pytest.mark.parametrize(
    "kwargs, message",
    [
        (
            {"support": "none"},
            "unsupported feature: soil spring 0 (node 2, dof dy): no elastic_support of the node gives a "
            "non-zero stiffness on dy (a soil spring bounds the force of an elastic support spring; an "
            "elastic_full_support matrix is coupled and cannot be bounded one DOF at a time)",
        ),
        (
            {"support": "full"},
            "unsupported feature: soil spring 0 (node 2, dof dy): no elastic_support of the node gives a "
            "non-zero stiffness on dy (a soil spring bounds the force of an elastic support spring; an "
            "elastic_full_support matrix is coupled and cannot be bounded one DOF at a time)",
        ),
        (
            {"support": "rigid", "dof": "dx", "lo": 5.0},
            "unsupported feature: soil spring 0 (node 2, dof dx): no elastic_support of the node gives a "
            "non-zero stiffness on dx (a soil spring bounds the force of an elastic support spring; an "
            "elastic_full_support matrix is coupled and cannot be bounded one DOF at a time)",
        ),
        (
            {"lo": 5.0, "hi": 1.0},
            "soil spring 0 (node 2, dof dy): the bounds f_lo = 5 and f_hi = 1 must satisfy f_lo <= f_hi, with "
            "f_lo < inf and f_hi > -inf",
        ),
        (
            {"lo": math.nan},
            "soil spring 0 (node 2, dof dy): the bounds f_lo = NaN and f_hi = inf must satisfy f_lo <= f_hi, with "
            "f_lo < inf and f_hi > -inf",
        ),
        ({"node_exists": False, "lo": 5.0}, "load case 1 references missing node 99"),
        (
            # Both springs would correct the one support force: where both
            # clamp it is corrected twice, so a second spring is refused.
            {"lo": -INF, "hi": 1.5e3, "second": ("DY", -INF, 1e3)},
            "soil spring 1 (node 2, dof dy): duplicates soil spring 0 (one support spring takes one pair of bounds "
            "f_lo, f_hi)",
        ),
    ],
)
def test_soil_spring_refusals(kwargs, message):
    m, _ = spring_model(**kwargs)
    with pytest.raises(ValueError) as e:
        m.solve_plastic_soil()
    assert str(e.value) == PLASTIC + message


@pytest.mark.parametrize(
    "kwargs",
    [
        {"node_exists": False},  # a missing node with bounds around zero: nothing to do
    ],
)
def test_springs_without_effect_leave_the_linear_result(kwargs):
    m, node = spring_model(**kwargs)
    lin, r = m.solve(), m.solve_plastic_soil()
    assert close(r.node_disp(node, "dy"), lin.node_disp(node, "dy"), 1e-12)
    with pytest.raises(ValueError):
        r.combine([(0, 1.0)])


# ---------------------------------------------------------------- every driver


@pytest.mark.parametrize(
    "method, prefix",
    [
        ("solve_uplift", "uplift analysis failed: "),
        ("solve_plastic_soil", "plastic-soil analysis failed: "),
        ("solve_plastic_soil_bars", "distributed plastic-soil analysis failed: "),
    ],
)
def test_models_with_nothing_nonlinear_give_the_linear_solve(method, prefix):
    for with_case in (True, False):
        m, (a_, b_), _, _, _ = bar_line("plane", MATERIAL, SECTION, 4.0, 1)
        m.support(a_, "dx dy rz")
        if with_case:
            m.load_case().nodal_force(b_, fy=-1e3)
            lin, r = m.solve(), getattr(m, method)()
            assert r.node_disp(b_, "dy") == lin.node_disp(b_, "dy")
            assert r.reaction(a_, "rz") == lin.reaction(a_, "rz")
            r.combine([(0, 1.0)])
        else:
            getattr(m, method)()


@pytest.mark.parametrize(
    "method, prefix, driver, linear",
    [
        ("solve_uplift", "uplift analysis failed: ", "the uplift analysis (solve_uplift)",
         "hold the supports that stay in contact"),
        ("solve_plastic_soil", "plastic-soil analysis failed: ", "the plastic soil analysis (solve_plastic_soil)",
         "give the soil as elastic supports"),
        (
            "solve_plastic_soil_bars",
            "distributed plastic-soil analysis failed: ",
            "the plastic soil analysis of bars (solve_plastic_soil_bars)",
            "give the soil as linear Winkler soil (bar_soil)",
        ),
    ],
)
def test_cable_models_are_refused(method, prefix, driver, linear):
    m = tavo.Model("spatiale")
    a_, b_ = m.add_node(0.0, 0.0, 0.0), m.add_node(10.0, 0.0, 0.0)
    m.add_cable_element(a_, b_, 10.1, 1e8, 10.0)
    with pytest.raises(ValueError) as e:
        getattr(m, method)()
    assert str(e.value) == (
        prefix + "model carries cable elements, which " + driver + " does not take (a cable's catenary is "
        "geometrically nonlinear): " + NESTED.format(linear)
    )


# ---------------------------------------------------------------- plastic Winkler beds

# A footing beam: two soil cells (bars 0 and 3, 2 m each) joined by an
# unbedded link (bars 1 and 2); P and a moment M at the middle node. Nothing
# else holds the beam: a cell's bed force is what its two end shears leave,
# Ty(0) - Ty(1) (no load acts along the cells), and its mean pressure that
# over its length.
CELL = 2.0


def footing(p, mz, caps):
    m = tavo.Model("plane")
    mat = m.add_material(30e9, nu=0.2)
    sec = m.add_section(sx=1.0, ix=0.1, iy=0.1, iz=0.1)
    n = [m.add_node(x, 0.0, 0.0) for x in (0.0, 2.0, 4.0, 6.0, 8.0)]
    bars = [m.add_bar(n[i], n[i + 1], sec, mat) for i in range(4)]
    for b in (bars[0], bars[3]):
        m.bar_soil(b, kfx=1e7, kfy=1e7)
    for cell, (pos, neg, p_lim) in caps.items():
        m.bar_soil_plastic(bars[cell], "fy", p_lim, pos, neg)
    m.load_case().nodal_force(n[2], fy=p, mz=mz)
    return m, n, bars


def cell_pressures(r, bars):
    return tuple((r.bar_force_at(b, "Ty", 0.0) - r.bar_force_at(b, "Ty", 1.0)) / CELL for b in (bars[0], bars[3]))


FOOTING_CASES = [
    # (P, M, caps {cell: (pos, neg, p_lim)}, expected mean pressures)
    (-100e3, 400e3, {0: (True, False, 1e9), 3: (True, False, 1e9)}, (50e3, 0.0)),  # cell 3 lifts
    (-100e3, -400e3, {0: (True, False, 1e9), 3: (True, False, 1e9)}, (0.0, 50e3)),  # cell 0 lifts
    (100e3, 400e3, {0: (False, True, 1e9), 3: (False, True, 1e9)}, (0.0, -50e3)),  # pull: push removed
    (-100e3, 100e3, {0: (True, True, 30e3)}, (30e3, 20e3)),  # cell 0 at its limit, cell 3 takes the rest
    (-100e3, 0.0, {0: (True, True, 20e3), 3: (True, True, 20e3)}, None),  # both yield: no equilibrium
]


@pytest.mark.parametrize("p, mz, caps, expected", FOOTING_CASES)
def test_footing_cells_mean_pressure_is_held_in_range(p, mz, caps, expected):
    m, n, bars = footing(p, mz, caps)
    lin_p = cell_pressures(m.solve(), bars)
    if expected is None:
        with pytest.raises(ValueError) as e:
            m.solve_plastic_soil_bars()
        assert str(e.value) == (
            "distributed plastic-soil analysis failed: distributed plastic soil did not converge within 2000 "
            "iterations"
        )
        return
    r = m.solve_plastic_soil_bars()
    got = cell_pressures(r, bars)
    for g, x in zip(got, expected):
        assert abs(g - x) <= 1e-9 * abs(p), (got, expected)
    assert got != pytest.approx(lin_p)
    # The beds carry the whole load: no node of the free footing takes any.
    assert abs(sum(got) * CELL + p) <= 1e-9 * abs(p)
    for nd in n:
        for dof in ("dx", "dy", "rz"):
            assert abs(r.reaction(nd, dof)) <= 1e-9 * abs(p)
    # The footing's outer ends are free: the bed pressure, yielded or not,
    # leaves no shear and no moment there, and the forces run on through the
    # unloaded nodes into the link.
    for bar, xi in ((bars[0], 0.0), (bars[3], 1.0)):
        assert abs(r.bar_force_at(bar, "Ty", xi)) <= 1e-9 * abs(p)
        assert abs(r.bar_force_at(bar, "Mz", xi)) <= 1e-9 * abs(p) * CELL
    for left, right in ((bars[0], bars[1]), (bars[2], bars[3])):
        for comp in ("Ty", "Mz"):
            assert abs(r.bar_force_at(left, comp, 1.0) - r.bar_force_at(right, comp, 0.0)) <= 1e-9 * abs(p) * CELL


def test_footing_within_its_range_keeps_the_linear_result():
    m, n, bars = footing(-100e3, 50e3, {0: (True, False, 1e9), 3: (True, False, 1e9)})
    lin, r = m.solve(), m.solve_plastic_soil_bars()
    for nd in n:
        assert close(r.node_disp(nd, "dy"), lin.node_disp(nd, "dy"), 1e-12)
    for g, x in zip(cell_pressures(r, bars), cell_pressures(lin, bars)):
        assert abs(g - x) <= 1e-9 * 100e3
    with pytest.raises(ValueError):
        r.combine([(0, 1.0)])


def test_caps_on_two_axes_of_one_bar_are_accepted():
    m, n, bars = footing(-100e3, 400e3, {0: (True, False, 1e9), 3: (True, False, 1e9)})
    m.bar_soil_plastic(bars[3], "fx", 1e9)
    got = cell_pressures(m.solve_plastic_soil_bars(), bars)
    assert abs(got[1]) <= 1e-9 * 100e3


BARS = "distributed plastic-soil analysis failed: model error: unsupported feature: "


@pytest.mark.parametrize(
    "setup, message",
    [
        (lambda m, b: m.bar_soil_plastic(b[0], "fy"), "bar soil cap 0 (bar 1): p_lim = 0 must be finite and > 0"),
        (
            lambda m, b: m.bar_soil_plastic(b[0], "fy", math.inf),
            "bar soil cap 0 (bar 1): p_lim = inf must be finite and > 0",
        ),
        (
            lambda m, b: m.bar_soil_plastic(b[0], "fy", 1e3, False, False),
            "bar soil cap 0 (bar 1): at least one of POS/NEG must admit the reaction",
        ),
        (
            lambda m, b: m.bar_soil_plastic(b[0], "mx", 1e3),
            "bar soil cap 0 (bar 1): torsional (Mx) distributed-soil caps are not available (no distributed "
            "twisting-moment load); cap the soil along fx, fy or fz",
        ),
        (
            lambda m, b: (m.bar_soil_plastic(b[0], "fy", 1e3), m.bar_soil_plastic(b[0], "FY", 2e3)),
            "bar soil cap 1: duplicate cap on bar 1 axis Fy (no silent overwrite)",
        ),
        (lambda m, b: m.bar_soil_plastic(77, "fy", 1e3), "bar soil cap 0: bar 77 does not exist"),
        (
            lambda m, b: (m.bar_soil_zones(b[0], [(0.0, 1e7, 0.0, 0.0, 2.0)]), m.bar_soil_plastic(b[0], "fy", 1e3)),
            "bar soil cap 0 (bar 1): per-zone soil is not supported with a plastic cap (one soil layer per plastic "
            "bar; discretize into bars)",
        ),
        (
            lambda m, b: m.bar_soil_plastic(b[0], "fz", 1e3),
            "bar soil cap 0 (bar 1): no elastic Winkler bed on axis Fz (modulus 0) to cap",
        ),
        (
            lambda m, b: m.bar_soil_plastic(b[1], "fy", 1e3),
            "bar soil cap 0 (bar 2): no elastic Winkler bed on axis Fy (modulus 0) to cap",
        ),
    ],
)
def test_bar_soil_cap_refusals(setup, message):
    m, n, bars = footing(-100e3, 0.0, {})
    setup(m, bars)
    with pytest.raises(ValueError) as e:
        m.solve_plastic_soil_bars()
    assert str(e.value) == BARS + message
