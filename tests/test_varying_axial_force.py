"""The axial force a bar's geometric stiffness takes is the force as it varies
along the bar: a pier's own weight, loads along its axis, forces inside it,
an axial bed. Checked against Greenhill's column under its own weight and the
beam-column solution of the same pier under a lateral load (the buckling
load converging with the mesh, the second-order drift exact with one bar), against the same structure drawn the other way, and across
every driver that builds a geometric stiffness: buckling, bisection, second
order, staged second order and the analyses about a saved tangent."""
import math

import pytest

import tavo

E, NU, RHO, GRAV = 35e9, 0.2, 2500.0, 9.81
B, H = 1.2, 60.0  # a 60 m pier, 1.2 m square
A, I = B * B, B ** 4 / 12
Q = RHO * GRAV * A  # its weight per metre
W = Q * H
# Greenhill: a cantilever under its own weight buckles at q H^3 / E I =
# (9/4) j^2, j the first zero of J_{-1/3}.
GREENHILL = 7.837347438943481
LATERAL = 50e3


def pier(n, down=False, sy=None):
    """A plane pier of n bars clamped at its foot, its bars drawn bottom-up or
    top-down. Returns the model, its nodes bottom to top and its bars bottom
    to top."""
    m = tavo.Model("plane")
    mat = m.add_material(E, nu=NU, rho=RHO)
    sec = m.add_section(sx=A, sy=sy, iz=I, iy=I, ix=2 * I)
    nodes = [m.add_node(0.0, H * i / n, 0.0) for i in range(n + 1)]
    ends = [(nodes[i + 1], nodes[i]) if down else (nodes[i], nodes[i + 1]) for i in range(n)]
    bars = [m.add_bar(a, b, sec, mat) for a, b in ends]
    m.support(nodes[0], "dx dy rz")
    return m, nodes, bars


def weight(lc):
    lc.self_weight(gy=-GRAV, gz=0.0)


def beam_column(lateral, steps=4000):
    """Drift and base moment of the pier under its own weight and a lateral
    top load, from E I theta'' + q (H - x) theta = -lateral, theta(0) = 0,
    theta'(H) = 0 (the moment of the weight above x on the deflected shape),
    by shooting with Runge-Kutta."""
    ei = E * I

    def run(slope):
        def f(x, y):
            return (y[1], (-lateral - Q * (H - x) * y[0]) / ei, y[0])

        h, x, y = H / steps, 0.0, (0.0, slope, 0.0)
        for _ in range(steps):
            k1 = f(x, y)
            k2 = f(x + h / 2, [a + h / 2 * b for a, b in zip(y, k1)])
            k3 = f(x + h / 2, [a + h / 2 * b for a, b in zip(y, k2)])
            k4 = f(x + h, [a + h * b for a, b in zip(y, k3)])
            y = [a + h / 6 * (b1 + 2 * b2 + 2 * b3 + b4) for a, b1, b2, b3, b4 in zip(y, k1, k2, k3, k4)]
            x += h
        return y

    y0, y1 = run(0.0), run(1.0)
    slope = -y0[1] / (y1[1] - y0[1])
    return run(slope)[2], ei * slope


# ---------------------------------------------------------------- a pier under its own weight


@pytest.mark.parametrize("driver", ["buckling_loads", "buckling_lambda_bisection"])
def test_a_pier_under_its_own_weight_buckles_at_greenhills_load(driver):
    # Read at the origin end of each bar, the weight buckled the pier 13.5 %
    # low drawn bottom-up and 16.9 % high (unsafe) drawn top-down with 10
    # bars, converging only as 1/n. Along the bar it is met from above
    # within 1e-5 at 10 bars, the error falling as the fourth power of the
    # bar length, whichever way the bars are drawn.
    want = GREENHILL * E * I / (H * H) / W
    for n in (1, 5, 10, 20):
        got = []
        for down in (False, True):
            m, _, _ = pier(n, down)
            weight(m.load_case("G"))
            got.append(m.buckling_loads(0)[0] if driver == "buckling_loads" else m.buckling_lambda_bisection(0))
        assert got[1] == pytest.approx(got[0], rel=1e-9)
        assert got[0] == pytest.approx(want, rel=3e-8)


def test_second_order_drift_of_a_pier_under_its_own_weight_is_the_beam_column_solution():
    # 50 kN at the top: 729.5 mm bottom-up and 687.2 mm top-down with the
    # force of the origin ends; the weight along the bars gives the drift and
    # the base moment of the beam-column, both ways, one bar as many.
    drift, moment = beam_column(LATERAL, steps=16000)
    for n in (1, 5, 20):
        got = []
        for down in (False, True):
            m, nodes, bars = pier(n, down)
            lc = m.load_case("G+H")
            weight(lc)
            lc.nodal_force(nodes[-1], fx=LATERAL)
            r = m.solve_second_order(0).results()
            got.append(r)
            # The base holds the lateral load's moment and that of the weight
            # on the deflected pier.
            assert r.reaction(nodes[0], "rz") == pytest.approx(moment, rel=1e-10)
            assert r.reaction(nodes[0], "dy") == pytest.approx(W, rel=1e-12)
        up, dn = got
        assert dn.node_disp(nodes[-1], "dx") == pytest.approx(up.node_disp(nodes[-1], "dx"), rel=1e-9)
        assert dn.reaction(nodes[0], "rz") == pytest.approx(up.reaction(nodes[0], "rz"), rel=1e-9)
        # Along a bar drawn the other way: the same compression and shear,
        # the bending moment read about the opposite local y.
        bar = bars[min(1, n - 1)]
        for xi in (0.0, 0.3, 1.0):
            for comp, sign in (("N", 1), ("Ty", 1), ("Mz", -1)):
                want = up.bar_force_at(bar, comp, xi)
                assert dn.bar_force_at(bar, comp, 1 - xi) == pytest.approx(sign * want, rel=1e-9, abs=1e-9 * W)
        assert up.bar_force_at(bar, "N", 0.0) < up.bar_force_at(bar, "N", 1.0) <= 0
        assert up.node_disp(nodes[-1], "dx") == pytest.approx(drift, rel=1e-10)


def test_staged_second_order_about_a_pier_carrying_its_weight():
    # The weight is cast first, the lateral load comes about that state: the
    # increment's geometric stiffness takes the weight along the bars from
    # the accumulated state, as the one-shot analysis does from its own.
    drifts = []
    for down in (False, True):
        m, nodes, bars = pier(10, down)
        t = tavo.Timeline()
        t.set_regime("second_order")
        t.activate(bars, [nodes[0]])
        pl = tavo.PhaseLoads()
        weight(pl)
        t.charg(pl)
        pl = tavo.PhaseLoads()
        pl.nodal_force(nodes[-1], fx=LATERAL)
        t.charg(pl)
        t.etat("loaded")
        r = m.solve_phasage(tavo.Concrete("ceb90", 35.0), 28.0, t).results()
        drifts.append(r.node_disp(nodes[-1], "dx", 0))
        lc = m.load_case("G+H")
        weight(lc)
        lc.nodal_force(nodes[-1], fx=LATERAL)
        assert drifts[-1] == pytest.approx(m.solve_second_order(0).results().node_disp(nodes[-1], "dx"), rel=1e-9)
    assert drifts[1] == pytest.approx(drifts[0], rel=1e-9)
    assert drifts[0] == pytest.approx(beam_column(LATERAL)[0], rel=1e-6)


def test_analyses_about_the_saved_state_of_a_pier_carrying_its_weight():
    # Buckling of a top load about the weight's state is the bisection of
    # that load on top of the weight; the modes of the loaded pier, lowered
    # by its weight. Both the same whichever way the bars are drawn.
    top = 1e6
    got = []
    for down in (False, True):
        m, nodes, bars = pier(10, down)
        weight(m.load_case("G"))
        t = m.tangent_of_case(m.solve(), 0)
        add = tavo.PhaseLoads()
        add.nodal_force(nodes[-1], fy=-top)
        about = m.buckling_on_state(t, add)[0]
        plain = m.modal_frequencies()[0]
        loaded = m.modal_frequencies_on_state(t)[0]
        assert loaded < plain
        m.load_case("P").nodal_force(nodes[-1], fy=-top)
        assert about == pytest.approx(m.buckling_lambda_bisection(1, 0), rel=1e-9)
        got.append((about, loaded))
    assert got[1][0] == pytest.approx(got[0][0], rel=1e-9)
    assert got[1][1] == pytest.approx(got[0][1], rel=1e-8)


# ---------------------------------------------------------------- loads along the bars, either way


def _column(down, section=None, bed=False, release=None):
    """A plane column of 4 bars clamped at its foot (held laterally at the
    top when a bar carries an end release), drawn either way. `section`
    builds its section from the model and `down`; `release` is the bar
    whose upper end is hinged."""
    n, h = 4, 12.0
    m = tavo.Model("plane")
    mat = m.add_material(E, nu=NU, rho=RHO)
    sec = section(m, down) if section else m.add_section(sx=A, iz=I, iy=I, ix=2 * I)
    nodes = [m.add_node(0.0, h * i / n, 0.0) for i in range(n + 1)]
    bars = []
    for i in range(n):
        hinge = {("rz_or" if down else "rz_ex"): True} if i == release else {}
        a, b = (nodes[i + 1], nodes[i]) if down else (nodes[i], nodes[i + 1])
        bars.append(m.add_bar(a, b, sec, mat, **hinge))
        if bed:
            m.bar_soil(bars[-1], kfx=5e7)
    m.support(nodes[0], "dx dy rz")
    if release is not None:
        m.support(nodes[-1], "dx")
    return m, nodes, bars


def _tapered(m, down):
    foot = dict(sx=2 * A, iz=4 * I, iy=4 * I, ix=8 * I)
    head = dict(sx=A, iz=I, iy=I, ix=2 * I)
    return m.add_section_var_lin(head, foot, "y") if down else m.add_section_var_lin(foot, head, "y")


def _flexible_in_shear(m, down):
    return m.add_section(sx=A, sy=0.02 * A, iz=I, iy=I, ix=2 * I)


# Each case: the column's keywords and the loads of one bar, given its
# position and the direction it is drawn in (the same physical load both ways).
CASES = {
    "self weight": (dict(), lambda lc, b, down: None),
    "uniform along the axis": (dict(), lambda lc, b, down: lc.bar_uniform(b, wy=-4e5)),
    "linear along the axis": (dict(), lambda lc, b, down: lc.bar_linear(
        b, **(dict(wy1=-6e5, wy2=-1e5) if down else dict(wy1=-1e5, wy2=-6e5)))),
    "parabolic along the axis": (dict(), lambda lc, b, down: lc.bar_parabolic(
        b, wym=-5e5, **(dict(wy0=-1e5, wy1=-2e5) if down else dict(wy0=-2e5, wy1=-1e5)))),
    "concentrated inside the bar": (dict(), lambda lc, b, down: lc.bar_concentrated(
        b, 0.7 if down else 0.3, fy=-1.2e6)),
    "axial bed under a head load": (dict(bed=True), lambda lc, b, down: None),
    "tapered": (dict(section=_tapered), lambda lc, b, down: lc.bar_uniform(b, wy=-4e5)),
    "flexible in shear": (dict(section=_flexible_in_shear), lambda lc, b, down: lc.bar_uniform(b, wy=-4e5)),
    "end release": (dict(release=1), lambda lc, b, down: lc.bar_uniform(b, wy=-4e5)),
}


def _loaded(case, down, lateral):
    kwargs, load = CASES[case]
    m, nodes, bars = _column(down, **kwargs)
    lc = m.load_case("L")
    weight(lc)
    for b in bars:
        load(lc, b, down)
    if kwargs.get("bed"):
        lc.nodal_force(nodes[-1], fy=-2e7)
    if lateral:
        lc.nodal_force(nodes[2], fx=lateral)
    return m, nodes, bars


@pytest.mark.parametrize("case", list(CASES))
def test_a_structure_drawn_the_other_way_keeps_its_buckling_load_and_sway(case):
    lam = [_loaded(case, down, 0.0)[0].buckling_loads(0)[0] for down in (False, True)]
    assert lam[1] == pytest.approx(lam[0], rel=1e-9)
    assert lam[0] > 1.5  # the second-order run below stays well short of it
    sway = []
    for down in (False, True):
        m, nodes, bars = _loaded(case, down, LATERAL)
        r = m.solve_second_order(0).results()
        linear = m.solve().node_disp(nodes[2], "dx")
        sway.append(r.node_disp(nodes[2], "dx"))
        assert sway[-1] > linear > 0  # compression amplifies the sway
        sway.append(r.reaction(nodes[0], "rz"))
        sway.append(r.bar_force_at(bars[1], "N", 0.75 if down else 0.25))
    assert sway[3:] == pytest.approx(sway[:3], rel=1e-9)
