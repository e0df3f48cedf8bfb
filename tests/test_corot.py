"""Co-rotational statics, arc-length tracing and ruin load against closed
forms, published benchmarks and equilibrium of the deformed state."""
import math
import re

import pytest

import tavo
from _corot_benchmarks import lee_frame

scipy = pytest.importorskip("scipy")
from scipy.integrate import solve_ivp  # noqa: E402
from scipy.optimize import brentq, minimize_scalar  # noqa: E402
from scipy.special import ellipk  # noqa: E402

E, NU = 210e9, 0.3
A, IZ, IY, J = 5.38e-3, 8.36e-5, 6.04e-6, 2.0e-7


def line_model(n, length, option="plane", section=None, direction=(1.0, 0.0, 0.0)):
    """A straight member of n bars from the origin along `direction`."""
    m = tavo.Model(option)
    mat = m.add_material(E, nu=NU)
    sec = m.add_section(**(section or dict(sx=A, ix=J, iy=IY, iz=IZ)))
    dx, dy, dz = direction
    nodes = [m.add_node(dx * length * i / n, dy * length * i / n, dz * length * i / n) for i in range(n + 1)]
    bars = [m.add_bar(nodes[i], nodes[i + 1], sec, mat) for i in range(n)]
    return m, nodes, bars


# ---------------------------------------------------------------- pure bending


@pytest.mark.parametrize("fraction", [0.1, 0.25, 0.45, 0.75, 1.0])
def test_tip_moment_rolls_the_cantilever_into_a_circle(fraction):
    """A tip moment M bends a cantilever into an arc of radius EI/M: tip
    rotation ML/EI and tip position on the circle; at M = 2 pi EI/L the
    circle closes and the tip returns to the root, turned by a full turn.
    The element measures its local rotations by their sines, so the error of
    an n-bar mesh is of order (ML/(n EI))^2 / 6 and falls fourfold when n
    doubles."""
    L = 10.0
    M = 2 * math.pi * E * IZ / L * fraction
    theta = M * L / (E * IZ)
    radius = E * IZ / M
    errors = []
    for n in (20, 40):
        m, nodes, _ = line_model(n, L)
        m.support(nodes[0], "dx dy rz")
        m.load_case("M").nodal_force(nodes[-1], mz=M)
        r = m.solve_nonlinear(substeps=max(1, round(20 * fraction)), max_iterations=60)
        tip = nodes[-1]
        est = (theta / n) ** 2 / 6
        assert r.node_disp(tip, "rz") == pytest.approx(theta, rel=1.5 * est)
        assert r.node_disp(tip, "dx") == pytest.approx(radius * math.sin(theta) - L, abs=3 * est * L)
        assert r.node_disp(tip, "dy") == pytest.approx(radius * (1 - math.cos(theta)), abs=3 * est * L)
        # Constant moment, no axial force, no shear, in every bar.
        for b in range(1, n + 1):
            f = r.bar_force_local(b)
            assert abs(f[6]) < 1e-6 * M / L
            assert f[11] == pytest.approx(M, rel=1.5 * est)
        errors.append(abs(r.node_disp(tip, "rz") - theta))
    assert errors[0] / errors[1] == pytest.approx(4.0, rel=0.05)


# ---------------------------------------------------------------- elastica


def elastica_tip(k, L=1.0, ea=math.inf):
    """Tip of a cantilever elastica under a transverse end load P, k = PL^2/EI:
    (v/L, u/L, tip rotation). Shooting on the Reissner rod, shear-rigid, with
    axial strain P sin(theta)/EA (none for ea = inf)."""
    ei = E * IZ
    p = k * ei / L**2

    def rhs(s, y):
        stretch = 1.0 + p * math.sin(y[0]) / ea
        return [y[1], -(p / ei) * stretch * math.cos(y[0]), stretch * math.cos(y[0]), stretch * math.sin(y[0])]

    def end(curv0):
        return solve_ivp(rhs, [0.0, L], [0.0, curv0, 0.0, 0.0], rtol=1e-12, atol=1e-14).y[:, -1]

    curv0 = brentq(lambda c: end(c)[1], 0.0, 2 * p * L / ei)
    y = end(curv0)
    return y[3] / L, (L - y[2]) / L, y[0]


def step_lengths(tr, nodes, size):
    """Lengths of the free-displacement increments of a plane trace, a
    rotation counting as the displacement it makes at the structure's size
    (the diagonal of the box of its nodes)."""
    def state(i):
        return [tr.node_disp(i, n, d) * (size if d == "rz" else 1.0) for n in nodes for d in ("dx", "dy", "rz")]

    states = [state(i) for i in range(len(tr))]
    return [math.dist(a, b) for a, b in zip(states, states[1:])]


def test_arc_length_rolls_a_finely_cut_cantilever_up_to_its_stop():
    """100 bars under a growing tip moment, traced with the default options up
    to 0.9 pi of tip rotation. Every point lies on the circle: tip rotation
    lambda L / EI. A residual tolerance below the bars' rounding floor cut the
    steps down to nothing and filled the window with one state."""
    arc_length = 3.0
    L, n = 10.0, 100
    m, nodes, _ = line_model(n, L)
    m.support(nodes[0], "dx dy rz")
    m.load_case("M").nodal_force(nodes[-1], mz=1.0)
    stop = 0.45 * 2 * math.pi * E * IZ / L
    tr = m.arc_length_trace(arc_length, stop_lambda=stop)
    lam = tr.lambdas()
    assert lam[-1] >= stop and len(tr) < 101
    est = (0.9 * math.pi / n) ** 2 / 6  # mesh error of the end rotation, as above
    for i in range(1, len(tr)):
        assert tr.node_disp(i, nodes[-1], "rz") == pytest.approx(lam[i] * L / (E * IZ), rel=1.5 * est)
    assert step_lengths(tr, nodes, L) == pytest.approx([arc_length] * (len(tr) - 1), rel=1e-6)


def test_arc_length_grows_back_after_a_cut():
    """Through the knee of an imperfect Euler column the corrector needs more
    iterations than allowed and the step is halved; past it the steps take
    the given length again instead of keeping the halved one to the end."""
    m, nodes = pinned_column(40, 6.0, lateral=3e-4)
    tr = m.arc_length_trace(0.05, max_iterations=4, max_steps=40)
    steps = step_lengths(tr, nodes, 6.0)
    assert tr.total_cuts >= 1 and min(steps) < 0.05 * 0.99
    cut = steps.index(min(steps))
    assert steps[cut + 1:] == pytest.approx([0.05] * (len(steps) - cut - 1), rel=1e-6)


def test_arc_length_rolls_a_plane_cantilever_past_half_a_turn():
    """A plane node turns about one fixed axis only: its rotation restarts
    from a base angle, so the trace rolls the cantilever past half a turn to
    its stop, every point on the circle (tip rotation lambda L / EI)."""
    L, n = 10.0, 100
    m, nodes, _ = line_model(n, L)
    m.support(nodes[0], "dx dy rz")
    m.load_case("M").nodal_force(nodes[-1], mz=1.0)
    stop = 0.6 * 2 * math.pi * E * IZ / L
    tr = m.arc_length_trace(3.0, stop_lambda=stop, max_steps=200)
    lam = tr.lambdas()
    assert tr.stopped is None and lam[-1] >= stop
    est = (1.2 * math.pi / n) ** 2 / 6  # mesh error of the end rotation, as above
    for i in range(1, len(tr)):
        assert tr.node_disp(i, nodes[-1], "rz") == pytest.approx(lam[i] * L / (E * IZ), rel=1.5 * est)
    assert tr.node_disp(len(tr) - 1, nodes[-1], "rz") > 1.2 * math.pi


def test_arc_length_trace_that_cannot_advance_keeps_its_path_and_says_why():
    """In space the same tip may turn about any axis, and its rotation vector
    meets the chart (pi) before the stop: the steps are cut to the floor and
    the trace returns the points it reached, each still on the circle, with
    the limit, the node and the load it was met from, instead of a bare
    residual or a window of repeated states as a finished trace."""
    L, n = 10.0, 100
    m, nodes, _ = line_model(n, L, option="spatiale")
    m.support(nodes[0], "dx dy dz rx ry rz")
    m.load_case("M").nodal_force(nodes[-1], mz=1.0)
    tr = m.arc_length_trace(3.0, stop_lambda=0.5 * 2 * math.pi * E * IZ / L)
    lam = tr.lambdas()
    assert len(tr) > 50 and lam[-1] < 0.5 * 2 * math.pi * E * IZ / L
    assert tr.node_disp(len(tr) - 1, nodes[-1], "rz") == pytest.approx(lam[-1] * L / (E * IZ), rel=1e-3)
    assert tr.node_disp(len(tr) - 1, nodes[-1], "rz") > 0.95 * math.pi
    text = tr.stopped
    assert text.startswith("arc-length trace: step ")
    assert f"node {nodes[-1]} (bar {n}): nodal rotation |theta| = " in text
    assert "rad reaches pi, as far as a node free to turn about several axes can turn" in text
    assert f"from the equilibrium at load factor {lam[-1]:.3e}".replace("e+0", "e") in text
    assert text.endswith(f"; {len(tr)} converged points retained")


# Published large-deflection values of the inextensible elastica
# (Mattiasson 1981): v/L and u/L at k = PL^2/EI.
@pytest.mark.parametrize(
    "k, v_ref, u_ref",
    [(1.0, 0.30172, 0.05643), (2.0, 0.49346, 0.16064), (5.0, 0.71379, 0.38763), (10.0, 0.81061, 0.55500)],
)
def test_cantilever_elastica_under_a_tip_load(k, v_ref, u_ref):
    L, n = 10.0, 40
    v, u, _ = elastica_tip(k)
    assert v == pytest.approx(v_ref, abs=1e-5) and u == pytest.approx(u_ref, abs=1e-5)
    m, nodes, _ = line_model(n, L)
    m.support(nodes[0], "dx dy rz")
    P = k * E * IZ / L**2
    m.load_case("P").nodal_force(nodes[-1], fy=P)
    r = m.solve_nonlinear(substeps=max(2, int(2 * k)), max_iterations=60)
    tip = nodes[-1]
    # The member stretches a little (P/EA up to 2e-3): compare with the
    # extensible rod; the mesh error is of order (tip rotation / n)^2.
    v, u, rot = elastica_tip(k, L, E * A)
    assert r.node_disp(tip, "dy") / L == pytest.approx(v, abs=5e-4)
    assert -r.node_disp(tip, "dx") / L == pytest.approx(u, abs=5e-4)
    assert r.node_disp(tip, "rz") == pytest.approx(rot, abs=5e-4)
    assert r.node_disp(tip, "dy") / L == pytest.approx(v_ref, abs=3e-3)
    # The clamp holds the load and its moment about the deformed tip.
    assert r.reaction(nodes[0], "dy") == pytest.approx(-P, rel=1e-9)
    assert r.reaction(nodes[0], "dx") == pytest.approx(0.0, abs=1e-9 * P)
    assert r.reaction(nodes[0], "rz") == pytest.approx(-P * (L + r.node_disp(tip, "dx")), rel=1e-9)


# ---------------------------------------------------------------- default options
# Members far stiffer axially than in bending (EA L^2 / EI up to 1e7), fine
# meshes and large load steps: the default options must reach the answer,
# in a handful of Newton iterations where plain Newton does.


def stiff_cantilever(n, ratio, L=10.0):
    """n bars along x, clamped at the origin, EA L^2 / EI = ratio."""
    m, nodes, bars = line_model(n, L, section=dict(sx=ratio * IZ / L**2, ix=J, iy=IY, iz=IZ))
    m.support(nodes[0], "dx dy rz")
    return m, nodes, bars


@pytest.mark.parametrize("fraction, substeps, max_per_step", [(0.25, 1, 10), (0.45, 1, 12), (0.45, 5, 7), (1.0, 8, 8)])
def test_tip_moment_on_an_axially_stiff_cantilever_converges_in_few_iterations(fraction, substeps, max_per_step):
    """EA L^2/EI = 1e6, 10 bars: the first Newton step stretches every bent
    bar along its tangent and raises the residual a thousandfold; taken in
    full, Newton converges in a few iterations. The tip lies on the circle
    of radius EI/M to the mesh error (ML/(n EI))^2 / 6."""
    L, n = 10.0, 10
    m, nodes, _ = stiff_cantilever(n, 1e6, L)
    M = 2 * math.pi * E * IZ / L * fraction
    m.load_case("M").nodal_force(nodes[-1], mz=M)
    r = m.solve_nonlinear(substeps=substeps)
    assert r.iterations <= max_per_step * substeps
    theta, radius = M * L / (E * IZ), E * IZ / M
    est = (theta / n) ** 2 / 6
    tip = nodes[-1]
    assert r.node_disp(tip, "rz") == pytest.approx(theta, rel=1.5 * est)
    assert r.node_disp(tip, "dx") == pytest.approx(radius * math.sin(theta) - L, abs=3 * est * L)
    assert r.node_disp(tip, "dy") == pytest.approx(radius * (1 - math.cos(theta)), abs=3 * est * L)


@pytest.mark.parametrize(
    "n, ratio, k, v_ref, u_ref, tol",
    [
        # Mattiasson's elastica on 40 bars with EA L^2/EI = 1e7, in one load step.
        (40, 1e7, 1.0, 0.30172, 0.05643, 5e-4),
        (40, 1e7, 5.0, 0.71379, 0.38763, 5e-4),
        (40, 1e7, 10.0, 0.81061, 0.55500, 5e-4),
        # 1000 bars: the residual is known only to the rounding of forces
        # EA/h times the displacements, far above 1e-10 of the load.
        (1000, 1e6, 1.0, 0.30172, 0.05643, 1e-5),
        (1000, 1e6, 10.0, 0.81061, 0.55500, 1e-5),
    ],
)
def test_elastica_of_stiff_and_finely_cut_cantilevers_with_default_options(n, ratio, k, v_ref, u_ref, tol):
    L = 10.0
    m, nodes, _ = stiff_cantilever(n, ratio, L)
    P = k * E * IZ / L**2
    m.load_case("P").nodal_force(nodes[-1], fy=P)
    r = m.solve_nonlinear()
    tip = nodes[-1]
    assert r.node_disp(tip, "dy") / L == pytest.approx(v_ref, abs=tol)
    assert -r.node_disp(tip, "dx") / L == pytest.approx(u_ref, abs=tol)
    # The clamp holds the load and its moment about the deformed tip.
    assert r.reaction(nodes[0], "dy") == pytest.approx(-P, rel=1e-9)
    assert r.reaction(nodes[0], "dx") == pytest.approx(0.0, abs=1e-9 * P)
    assert r.reaction(nodes[0], "rz") == pytest.approx(-P * (L + r.node_disp(tip, "dx")), rel=1e-9)


def bathe_bolourchi_bend(n):
    """The 45-degree bend of Bathe and Bolourchi: radius 100 in the XY plane,
    unit square section (J = 0.141), E = 1e7, nu = 0, clamped at the origin,
    a tip force of 600 along Z."""
    m = tavo.Model("spatiale")
    mat = m.add_material(1e7, nu=0.0)
    sec = m.add_section(sx=1.0, ix=0.141, iy=1 / 12, iz=1 / 12)
    R = 100.0
    nodes = [m.add_node(R * math.sin(math.pi / 4 * i / n), R - R * math.cos(math.pi / 4 * i / n), 0.0)
             for i in range(n + 1)]
    for i in range(n):
        m.add_bar(nodes[i], nodes[i + 1], sec, mat)
    m.support(nodes[0], "dx dy dz rx ry rz")
    m.load_case("F").nodal_force(nodes[-1], fz=600.0)
    return m, nodes[-1]


def test_bathe_bolourchi_bend_in_eight_bars_with_default_options():
    coarse, tip = bathe_bolourchi_bend(8)
    r = coarse.solve_nonlinear()
    got = [r.node_disp(tip, w) for w in ("dx", "dy", "dz")]
    fine, fine_tip = bathe_bolourchi_bend(128)
    rf = fine.solve_nonlinear()
    ref = [rf.node_disp(fine_tip, w) for w in ("dx", "dy", "dz")]
    for a, b in zip(got, ref):
        assert a == pytest.approx(b, rel=0.01)
    # The published tip (Bathe and Bolourchi; Simo and Vu-Quoc: -23.5,
    # -13.4, 53.4, on coarser meshes of other elements).
    for a, b in zip(ref, (-23.5, -13.4, 53.4)):
        assert a == pytest.approx(b, rel=0.025)


def test_corotational_phasing_stage_of_a_ten_bar_cantilever_follows_the_elastica():
    """The stage increment runs the co-rotational driver with its own fixed
    settings (ten load substeps, tolerances 1e-12): on an ordinary 10-bar
    cantilever under a large tip load it converges to the extensible
    elastica, to the mesh error."""
    L, n, k = 10.0, 10, 2.0
    m, nodes, bars = line_model(n, L)
    P = k * E * IZ / L**2
    loads = tavo.PhaseLoads()
    loads.nodal_force(nodes[-1], fy=P)
    t = tavo.Timeline()
    t.activate(bars, [nodes[0]])
    m.support(nodes[0], "dx dy rz")
    t.set_regime("corotational")
    t.charg(loads)
    p = m.solve_phasage(tavo.Concrete("ceb90", 35.0, rh=70.0), 28.0, t)
    r, last = p.results(), len(p.etat_labels())
    v, u, rot = elastica_tip(k, L, E * A)
    assert r.node_disp(nodes[-1], "dy", last) / L == pytest.approx(v, abs=2e-3)
    assert -r.node_disp(nodes[-1], "dx", last) / L == pytest.approx(u, abs=2e-3)
    assert r.node_disp(nodes[-1], "rz", last) == pytest.approx(rot, abs=2e-3)


def test_large_rotation_in_space_matches_the_plane_solution():
    """The same elastica, with the member and its load turned in space: the
    rotation-vector DOFs must give the plane answer rotated."""
    L, n, k = 10.0, 40, 2.0
    v, u, _ = elastica_tip(k, L, E * A)
    c = 1 / math.sqrt(3)
    axis = (c, c, c)
    load_dir = (1 / math.sqrt(2), -1 / math.sqrt(2), 0.0)
    # A round section: equal inertias, J = 2 I.
    m, nodes, _ = line_model(n, L, option="spatiale", section=dict(sx=A, ix=2 * IZ, iy=IZ, iz=IZ), direction=axis)
    m.support(nodes[0], "dx dy dz rx ry rz")
    P = k * E * IZ / L**2
    m.load_case("P").nodal_force(nodes[-1], fx=P * load_dir[0], fy=P * load_dir[1])
    r = m.solve_nonlinear(substeps=4, max_iterations=60)
    d = [r.node_disp(nodes[-1], w) for w in ("dx", "dy", "dz")]
    along = sum(di * ai for di, ai in zip(d, axis))
    across = sum(di * li for di, li in zip(d, load_dir))
    assert across / L == pytest.approx(v, abs=5e-4)
    assert -along / L == pytest.approx(u, abs=5e-4)
    assert abs(sum(di * ci for di, ci in zip(d, (-c / math.sqrt(2), -c / math.sqrt(2), 2 * c / math.sqrt(2))))) < 1e-9 * L


# ---------------------------------------------------------------- small loads


def space_frame(scale, moments=True):
    """A two-storey space frame with skew members and rolled sections."""
    m = tavo.Model("spatiale")
    mat = m.add_material(E, nu=NU)
    col = m.add_section(sx=A, sy=2.0e-3, sz=3.0e-3, ix=J, iy=IY, iz=IZ)
    beam = m.add_section(sx=4.0e-3, ix=1.5e-7, iy=3.0e-6, iz=5.0e-5)
    pts = [(0, 0), (6, 0), (6, 4), (0.5, 4.5)]
    base = [m.add_node(x, y, 0.0) for x, y in pts]
    mid = [m.add_node(x + 0.2, y - 0.1, 3.5) for x, y in pts]
    top = [m.add_node(x + 0.3, y, 7.0) for x, y in pts]
    for lo, hi in ((base, mid), (mid, top)):
        for i in range(4):
            m.add_bar(lo[i], hi[i], col, mat, beta=0.3 * i)
    for level in (mid, top):
        for i in range(4):
            m.add_bar(level[i], level[(i + 1) % 4], beam, mat)
    m.add_bar(base[0], mid[1], beam, mat)  # a brace
    for nd in base:
        m.support(nd, "dx dy dz rx ry rz")
    lc = m.load_case("W")
    for i, nd in enumerate(top):
        lc.nodal_force(nd, fx=scale * (3.0 + i), fy=scale * (-2.0 + 0.5 * i), fz=-scale * 10.0)
    if moments:
        lc.nodal_force(mid[2], fy=scale * 4.0, mz=scale * 1.5, mx=-scale * 0.7)
    else:
        lc.nodal_force(mid[2], fy=scale * 4.0)
    return m


def test_small_loads_give_the_linear_solution():
    # Millinewtons: the geometric effects (of relative order N / N_cr) stay
    # below the compared digits.
    m = space_frame(1e-3)
    lin = m.solve()
    r = m.solve_nonlinear()
    node_ids = range(1, 13)
    umax = max(abs(lin.node_disp(nd, w)) for nd in node_ids for w in ("dx", "dy", "dz"))
    rmax = max(abs(lin.reaction(nd, w)) for nd in range(1, 5) for w in ("dx", "dy", "dz"))
    for nd in node_ids:
        for w in ("dx", "dy", "dz", "rx", "ry", "rz"):
            assert r.node_disp(nd, w) == pytest.approx(lin.node_disp(nd, w), abs=1e-6 * umax)
    for nd in range(1, 5):
        for w in ("dx", "dy", "dz"):
            assert r.reaction(nd, w) == pytest.approx(lin.reaction(nd, w), abs=1e-6 * rmax)


def test_reactions_balance_the_loads_on_the_deformed_frame():
    """Force and moment equilibrium of the whole frame, moments taken about
    the origin at the displaced node positions."""
    # Forces only: large displacements and rotations.
    m = space_frame(2.0e4, moments=False)
    r = m.solve_nonlinear(substeps=4, max_iterations=60)
    # Node positions as built by space_frame, in creation order.
    pts = [(0, 0), (6, 0), (6, 4), (0.5, 4.5)]
    xyz = [(x, y, 0.0) for x, y in pts] + [(x + 0.2, y - 0.1, 3.5) for x, y in pts] + [(x + 0.3, y, 7.0) for x, y in pts]
    loads = {nd: [0.0] * 6 for nd in range(1, 13)}
    for i in range(4):
        loads[9 + i][:3] = [2.0e4 * (3.0 + i), 2.0e4 * (-2.0 + 0.5 * i), -2.0e4 * 10.0]
    loads[7][1] += 2.0e4 * 4.0
    umax = max(abs(r.node_disp(nd, w)) for nd in range(1, 13) for w in ("dx", "dy", "dz"))
    assert umax > 0.05  # far from the linear range
    force = [0.0] * 3
    moment = [0.0] * 3
    total = 0.0
    for nd in range(1, 13):
        x = [xyz[nd - 1][k] + r.node_disp(nd, ("dx", "dy", "dz")[k]) for k in range(3)]
        f = [r.reaction(nd, w) + loads[nd][k] for k, w in enumerate(("dx", "dy", "dz"))]
        mm = [r.reaction(nd, w) + loads[nd][3 + k] for k, w in enumerate(("rx", "ry", "rz"))]
        for k in range(3):
            force[k] += f[k]
        moment[0] += x[1] * f[2] - x[2] * f[1] + mm[0]
        moment[1] += x[2] * f[0] - x[0] * f[2] + mm[1]
        moment[2] += x[0] * f[1] - x[1] * f[0] + mm[2]
        total += sum(abs(v) for v in loads[nd][:3])
    assert max(abs(v) for v in force) < 1e-8 * total
    assert max(abs(v) for v in moment) < 1e-8 * total * 10.0


# ---------------------------------------------------------------- stability


def pinned_column(n, L, lateral=0.0):
    m, nodes, _ = line_model(n, L)
    m.support(nodes[0], "dx dy")
    m.support(nodes[-1], "dy")
    lc = m.load_case("P")
    lc.nodal_force(nodes[-1], fx=-1.0)
    if lateral:
        lc.nodal_force(nodes[n // 2], fy=lateral)
    return m, nodes


def test_ruin_load_of_a_perfect_column_is_the_euler_load():
    """The straight column stays an equilibrium beyond the Euler load, but its
    tangent turns indefinite there: the bracket closes on the Euler load of
    the extensible rod, P (1 - P/EA) = pi^2 EI / L^2 (bending stiffness per
    unit of initial length, as in the elastica below)."""
    L = 6.0
    p_cr = math.pi**2 * E * IZ / L**2
    for _ in range(50):
        p_cr = math.pi**2 * E * IZ / L**2 / (1 - p_cr / (E * A))
    m, _ = pinned_column(40, L)
    r = m.ruin_load(lambda_init=p_cr / 8, lambda_tol_rel=1e-7)
    assert r.oracle.startswith("tangent_indefinite(lambda=") and r.oracle.endswith(", n_neg=1)")
    assert r.lambda_lower < r.lambda_upper
    assert r.lambda_upper - r.lambda_lower <= 1e-7 * r.lambda_upper
    assert r.lambda_lower == pytest.approx(p_cr, rel=1e-3)
    assert r.node_disp(1, "dy") == 0.0


@pytest.mark.parametrize("imperfection", [0.0, 1e-3])
def test_ruin_load_of_a_finely_cut_cantilever_is_not_a_newton_stall(imperfection):
    """400 bars of 2.5 cm: the bending terms 12 EI / l^3 put the rounding floor
    of the residual far above 1e-10 of the load, so Newton stalled there and
    the stall was read as collapse at half the Euler load. Straight, the
    cantilever brackets Euler's load of the extensible rod, where its tangent
    turns indefinite. With a lateral push of 1e-3 of the axial load the path
    bends smoothly through Euler's load and on along the stable elastica
    (twice Euler's load at a tip rotation near 130 degrees) until the tip
    rotation reaches the rotation-vector chart: no collapse multiplier."""
    L, n = 10.0, 400
    p_cr = math.pi**2 * E * IZ / (4 * L**2)
    for _ in range(50):
        p_cr = math.pi**2 * E * IZ / (4 * L**2) / (1 - p_cr / (E * A))
    m, nodes, _ = line_model(n, L)
    m.support(nodes[0], "dx dy rz")
    m.load_case("P").nodal_force(nodes[-1], fx=-1.0, fy=imperfection)
    if imperfection == 0.0:
        r = m.ruin_load(lambda_init=p_cr / 8)
        assert r.oracle.startswith("tangent_indefinite(lambda=")
        assert r.lambda_lower == pytest.approx(p_cr, rel=2e-3) and r.lambda_upper == pytest.approx(p_cr, rel=2e-3)
    else:
        with pytest.raises(ValueError) as e:
            m.ruin_load(lambda_init=p_cr / 8)
        assert "hold the rotations the node does not need" in str(e.value)
        with pytest.raises(ValueError) as e:
            m.ruin_load(lambda_init=p_cr / 8, lambda_max=2.01 * p_cr)
        assert "ruin-load: stable at every certified multiplier up to lambda_max" in str(e.value)


def lateral_cantilever(n=20, L=10.0, load=1e3):
    m, nodes, _ = line_model(n, L)
    m.support(nodes[0], "dx dy rz")
    m.load_case("H").nodal_force(nodes[-1], fy=load)
    return m


def test_ruin_load_of_a_cantilever_without_limit_point_gives_no_collapse_multiplier():
    """Under a tip load across it a cantilever stiffens as it turns: its path
    has no limit point. Where solve_nonlinear converges the ruin load certifies
    stability; past that, the path ends on the element's small-rotation guard,
    which is the kernel's limit and is reported as such, not as a collapse."""
    big = 1000.0
    reached = lateral_cantilever(load=1e3 * big).solve_nonlinear(substeps=20)
    assert reached.node_disp(21, "rz") > 1.2
    m = lateral_cantilever()
    with pytest.raises(ValueError) as e:
        m.ruin_load(lambda_max=big)
    assert "ruin-load: stable at every certified multiplier up to lambda_max = 1.000e3" in str(e.value)
    with pytest.raises(ValueError) as e:
        m.ruin_load()
    assert str(e.value).startswith("ruin-load failed: ruin-load: bar ")
    assert "exceeds the EICR small-local-rotation guard 0.7" in str(e.value)


def pinned_elastica(alpha, L, ea=math.inf):
    """Pin-ended elastica with end rotation alpha: (P, midspan deflection, end
    shortening). Shooting on half the column, from the pin (zero moment) to
    midspan (theta = 0), in the material coordinate: theta' = -P y / EI with
    the axial strain -P cos(theta) / EA. Inextensible: P = P_cr (2K(k)/pi)^2
    and y = k L / K(k), k = sin(alpha/2)."""
    ei = E * IZ

    def mid(p):
        def rhs(s, y):
            stretch = 1.0 - p * math.cos(y[0]) / ea
            return [-p * y[1] / ei, stretch * math.sin(y[0]), stretch * math.cos(y[0])]

        return solve_ivp(rhs, [0.0, L / 2], [alpha, 0.0, 0.0], rtol=1e-12, atol=1e-14).y[:, -1]

    kk = math.sin(alpha / 2)
    p0 = math.pi**2 * ei / L**2 * (2 * ellipk(kk * kk) / math.pi) ** 2
    p = brentq(lambda q: mid(q)[0], 0.9 * p0, 1.1 * p0, xtol=1e-12 * p0)
    _, y, x = mid(p)
    return p, y, L - 2 * x


# The mesh error (of order the square of the rotation over one bar) grows
# with the curvature: 0.4 % at 120 degrees on 40 bars, four times less on 80.
@pytest.mark.parametrize("end_rotation_deg, tol", [(60.0, 1e-3), (120.0, 5e-3)])
def test_euler_column_post_buckling_follows_the_elastica(end_rotation_deg, tol):
    """Traced by arc length from a column with a small lateral imperfection
    load: at the elastica's end shortening, the load and the midspan
    deflection are the elastica's."""
    L, n = 6.0, 40
    alpha = math.radians(end_rotation_deg)
    kk = math.sin(alpha / 2)
    p_inext, d_inext, _ = pinned_elastica(alpha, L)
    assert p_inext == pytest.approx(math.pi**2 * E * IZ / L**2 * (2 * ellipk(kk * kk) / math.pi) ** 2, rel=1e-9)
    assert d_inext == pytest.approx(kk * L / ellipk(kk * kk), rel=1e-9)
    p_ref, d_ref, s_ref = pinned_elastica(alpha, L, E * A)
    m, nodes = pinned_column(n, L, lateral=3e-4)  # scaled with the axial load
    tr = m.arc_length_trace(0.01, max_steps=3000, desired_iterations=4, stop_lambda=1.01 * p_ref)
    mid, end = nodes[n // 2], nodes[-1]
    short = [-tr.node_disp(i, end, "dx") for i in range(len(tr))]
    i = next(i for i, s in enumerate(short) if s > s_ref)
    t = (s_ref - short[i - 1]) / (short[i] - short[i - 1])
    lam = tr.lambdas()[i - 1] + t * (tr.lambdas()[i] - tr.lambdas()[i - 1])
    defl = tr.node_disp(i - 1, mid, "dy") + t * (tr.node_disp(i, mid, "dy") - tr.node_disp(i - 1, mid, "dy"))
    assert lam == pytest.approx(p_ref, rel=tol)
    assert defl == pytest.approx(d_ref, rel=tol)
    # The imperfect column has no bifurcation: its tangent stays positive-definite.
    assert tr.crossings() == [] and set(tr.n_neg()) == {0}


def von_mises_arch(a, h, area, inertia):
    m = tavo.Model("plane")
    mat = m.add_material(E, nu=NU)
    sec = m.add_section(sx=area, ix=inertia, iy=inertia, iz=inertia)
    left, apex, right = m.add_node(-a, 0.0, 0.0), m.add_node(0.0, h, 0.0), m.add_node(a, 0.0, 0.0)
    m.add_bar(left, apex, sec, mat)
    m.add_bar(apex, right, sec, mat)
    m.support(left, "dx dy")
    m.support(right, "dx dy")
    m.load_case("P").nodal_force(apex, fy=-1.0)
    return m, apex


def von_mises_limit(a, h, area):
    """Limit load of the two-bar arch with N = EA (l - l0) / l0."""
    l0 = math.hypot(a, h)

    def load(w):
        y = h - w
        length = math.hypot(a, y)
        return 2 * E * area * (l0 - length) / l0 * y / length

    res = minimize_scalar(lambda w: -load(w), bounds=(0.0, h), method="bounded", options={"xatol": 1e-12})
    return load(res.x), res.x


def test_shallow_arch_snaps_through_its_limit_point():
    a, h, area = 5.0, 0.5, 1e-3
    p_lim, w_lim = von_mises_limit(a, h, area)
    m, apex = von_mises_arch(a, h, area, inertia=1e-12)  # hinged in all but name
    # Up to the mirrored shape (w = 2h), where the load is zero again.
    tr = m.arc_length_trace(0.004, max_steps=1000, stop_disp_inf=1.9 * h)
    lam = tr.lambdas()
    i_max = next(i for i in range(1, len(lam) - 1) if lam[i + 1] < lam[i])
    # The traced path passes the limit point and comes back down below zero.
    assert min(lam) < -0.5 * lam[i_max]
    assert lam[i_max] == pytest.approx(p_lim, rel=2e-3)
    assert -tr.node_disp(i_max, apex, "dy") == pytest.approx(w_lim, abs=0.03 * h)
    # The fold is where the tangent loses positive-definiteness.
    first = tr.crossings()[0]
    assert first in (i_max, i_max + 1)
    assert tr.n_neg()[first] == 1 and tr.n_neg()[first - 1] == 0
    # The ruin load brackets the same limit.
    r = m.ruin_load(lambda_init=p_lim / 4)
    assert r.lambda_lower <= p_lim * (1 + 1e-6) and r.lambda_upper >= p_lim * (1 - 1e-3)
    assert r.lambda_upper == pytest.approx(p_lim, rel=1e-3)


def test_lee_frame_limit_load():
    """Published first limit load of Lee's frame: about 1.855 (in the units
    above; 18.55 when E is taken in kN/cm^2 with lengths in cm x 10)."""
    m, load_node = lee_frame(20)
    tr = m.arc_length_trace(3.0, max_steps=120, desired_iterations=4, tol_abs=1e-8, stop_disp_inf=60.0)
    lam = tr.lambdas()
    i_max = max(range(len(lam)), key=lambda i: lam[i])
    assert lam[i_max] == pytest.approx(1.855, rel=4e-3)
    assert tr.crossings()[0] in (i_max, i_max + 1)
    assert tr.n_neg()[tr.crossings()[0]] == 1
    r = m.ruin_load(lambda_tol_rel=1e-8)
    assert r.lambda_lower == pytest.approx(1.855, rel=4e-3)
    assert lam[i_max] <= r.lambda_upper
    assert r.lambda_upper - r.lambda_lower <= 1e-8 * r.lambda_upper
    # The certified state sits at the limit: a large downward deflection.
    assert r.node_disp(load_node, "dy") < -30.0
