"""Stability of shear-flexible (Timoshenko) bars: the axial force acts on the
whole lateral displacement, bending and shear sway alike, so a column cut
into more bars converges to Engesser's load Pe / (1 + Pe / (G As)) and to the
beam-column sway of the same kinematics, in buckling, second order and
buckling about a saved state. Slender bars keep the cubic geometric
stiffness."""
import math

import pytest

import tavo
from _builders import bar_line

E, NU = 210e9, 0.3
G = E / (2 * (1 + NU))
I = 8.36e-5
H = 6.0
PE = math.pi ** 2 * E * I / (4 * H * H)  # cantilever, effective length 2 H
# A bearing-like column: G As = 7 times its Engesser load.
SY = 7 * PE / (1 + 1 / 7) / G
SEC = dict(sx=5.38e-3, ix=2.0e-7, iy=6.04e-6, iz=I)


def engesser(pe, gas):
    return pe / (1 + pe / gas)


def column(n, sy=SY, top=None):
    """A vertical plane column of n bars clamped at its foot, node ids bottom to top."""
    m, nodes, _, _, _ = bar_line("plane", dict(E=E, nu=NU), dict(sy=sy, **SEC), H, n, along="y")
    m.support(nodes[0], "dx dy" if top else "dx dy rz")
    if top:
        m.support(nodes[-1], top)
    return m, nodes


def cantilever_sway(P, Hl, gas):
    """Top sway of a cantilever under an axial compression P and a lateral
    top load Hl with shear flexibility: G As gamma = Hl + P w' (the shear
    force normal to the axis takes the slope of the whole deflection) and
    E I theta' = Hl (L - x) + P (delta - w) give, mu^2 = P / (E I (1 - P / G As)),
    delta = (Hl / mu) (1 / P + 1 / (G As - P)) tan(mu L) - Hl L / P."""
    mu = math.sqrt(P / (E * I * (1 - P / gas)))
    return Hl / mu * (1 / P + 1 / (gas - P)) * math.tan(mu * H) - Hl * H / P


# ---------------------------------------------------------------- buckling


@pytest.mark.parametrize("support, pe", [(None, PE), ("dx", 4 * PE)])
def test_cut_column_buckles_at_engesser_load(support, pe):
    # Cantilever and pinned column, however cut: each bar bends between its
    # ends on its own, its shear area included, so the first load is the
    # closed form's (on its end values the mesh converged from above, and
    # the cubic geometric stiffness stayed 3.4 % away for the cantilever).
    want = engesser(pe, G * SY)
    for n in (1, 8, 64):
        m, nodes = column(n, top=support)
        m.load_case("P").nodal_force(nodes[-1], fy=-1.0)
        assert m.buckling_loads(0)[0] == pytest.approx(want, rel=1e-9)


def test_a_slender_column_keeps_the_euler_load():
    # Without a shear area, and with a shear area stiff enough to vanish,
    # the bar buckles at Euler's load, the same to the last digits.
    loads = []
    for sy in (None, 1e9):
        m, nodes = column(16, sy=sy)
        m.load_case("P").nodal_force(nodes[-1], fy=-1.0)
        loads.append(m.buckling_loads(0)[0])
    assert loads[0] == pytest.approx(PE, rel=1e-4)
    assert loads[1] == pytest.approx(loads[0], rel=1e-9)


def test_buckling_about_a_saved_state_is_engesser_load():
    # Half the load locked in, the other half scaled.
    want = engesser(PE, G * SY)
    m, nodes = column(64)
    m.load_case("P").nodal_force(nodes[-1], fy=-0.5 * want)
    m.load_case("unit").nodal_force(nodes[-1], fy=-1.0)
    t = m.tangent_of_case(m.solve(), 0)
    add = tavo.PhaseLoads()
    add.nodal_force(nodes[-1], fy=-1.0)
    got = m.buckling_on_state(t, add)[0]
    assert got == pytest.approx(m.buckling_loads(1)[0] - 0.5 * want, rel=1e-8)
    assert got == pytest.approx(0.5 * want, rel=3e-5)


# ---------------------------------------------------------------- second order


@pytest.mark.parametrize("ratio", [0.3, 0.7])
def test_cut_cantilever_sways_as_the_shear_flexible_beam_column(ratio):
    P, Hl = ratio * engesser(PE, G * SY), 1e3
    want = cantilever_sway(P, Hl, G * SY)
    # Linear sway with shear, for scale: the second-order one exceeds it.
    linear = Hl * H ** 3 / (3 * E * I) + Hl * H / (G * SY)
    assert want > linear / (1 - ratio) * 0.9
    # Each bar solved as the beam-column it is: one bar or many, the sway of
    # the shear-flexible column to rounding.
    for n in (1, 8, 64):
        m, nodes = column(n)
        m.load_case("PH").nodal_force(nodes[-1], fx=Hl, fy=-P)
        got = m.solve_second_order(0).results().node_disp(nodes[-1], "dx")
        assert got == pytest.approx(want, rel=1e-10)  # along the lateral load


# ---------------------------------------------------------------- every path that reads the geometric stiffness


def _unit(v):
    s = math.sqrt(sum(x * x for x in v))
    return [x / s for x in v]


def _column_3d(n, axis, beta):
    """A space column of n bars along `axis`, rolled by beta, clamped at its
    foot and pushed along its axis by a unit force; the weak plane has half
    the inertia and half the shear area of the strong one."""
    m = tavo.Model()
    mat = m.add_material(E, nu=NU)
    sec = m.add_section(sx=SEC["sx"], ix=SEC["ix"], iz=I, iy=I / 2, sy=SY, sz=SY / 2)
    nodes = [m.add_node(*[H * i / n * c for c in axis]) for i in range(n + 1)]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, sec, mat, beta=beta)
    m.support(nodes[0], "dx dy dz rx ry rz")
    m.load_case("P").nodal_force(nodes[-1], *[-c for c in axis])
    return m


@pytest.mark.parametrize("axis, beta", [([0.0, 0.0, 1.0], 0.0), (_unit([0.3, -0.5, 1.0]), 0.45),
                                        (_unit([1.0, 2.0, 0.2]), -1.1)])
def test_both_planes_of_an_oblique_rolled_column_buckle_at_their_engesser_loads(axis, beta):
    # Each plane with its own inertia and shear area: Engesser's load of the
    # weak plane is half the strong one's, however the column is turned.
    strong = engesser(PE, G * SY)
    got = _column_3d(64, axis, beta).buckling_loads(0)[:2]
    assert got[0] == pytest.approx(0.5 * strong, rel=1e-4)
    assert got[1] == pytest.approx(strong, rel=1e-4)


def _hinged(release):
    """A pinned-guided column of 16 bars, its foot hinged either by the
    support or by a release at the end of the first bar on a clamped node."""
    n = 16
    m, nodes, _, _, _ = bar_line("plane", dict(E=E, nu=NU), dict(sy=SY, **SEC), H, n, along="y",
                                 bar_kwargs={0: {"rz_or": release}})
    m.support(nodes[0], "dx dy rz" if release else "dx dy")
    m.support(nodes[-1], "dx")
    m.load_case("P").nodal_force(nodes[-1], fy=-1.0)
    return m


def test_a_released_end_buckles_as_the_pinned_support():
    # The released foot turns on its own, its bar bending between its ends
    # with the shear-flexible member's kinematics: a little nearer Engesser's
    # load of the pinned column than the column on a pinned node, whose
    # first bar carries the element's error.
    released, supported = _hinged(True).buckling_loads(0)[:3], _hinged(False).buckling_loads(0)[:3]
    assert released == pytest.approx(supported, rel=1e-4)
    assert all(r < s for r, s in zip(released, supported))
    want = engesser(4 * PE, G * SY)
    assert want < released[0] and released[0] == pytest.approx(want, rel=2e-3)
    assert _hinged(True).buckling_lambda_bisection(0) == pytest.approx(released[0], rel=1e-9)


def _locked_and_scaled(driver, locked):
    """The multiplier of a unit top force added to `locked` already on the
    cantilever of 64 bars, by one driver."""
    m, nodes = column(64)
    if driver == "bisection":
        m.load_case("unit").nodal_force(nodes[-1], fy=-1.0)
        m.load_case("locked").nodal_force(nodes[-1], fy=-locked)
        return m.buckling_lambda_bisection(0, 1)
    # a phasing run saved with the locked load on, and buckling about it
    t = tavo.Timeline()
    t.activate(list(range(1, 65)), [nodes[0]])
    pl = tavo.PhaseLoads()
    pl.nodal_force(nodes[-1], fy=-locked)
    t.charg(pl)
    t.sauver("S")
    p = m.solve_phasage(tavo.Concrete("ceb90", 35.0, rh=70.0), 28.0, t)
    add = tavo.PhaseLoads()
    add.nodal_force(nodes[-1], fy=-1.0)
    return m.buckling_on_state(m.tangent_of_snapshot_json(p.snapshot_json("S")), add)[0]


@pytest.mark.parametrize("driver", ["bisection", "phasing_save_point"])
def test_locked_load_plus_multiplier_is_engesser_load(driver):
    want = engesser(PE, G * SY)
    assert _locked_and_scaled(driver, 0.4 * want) + 0.4 * want == pytest.approx(want, rel=3e-5)


def test_second_order_stage_of_a_phasing_run_sways_as_the_beam_column():
    P, Hl = 0.5 * engesser(PE, G * SY), 1e3
    m, nodes = column(64)
    t = tavo.Timeline()
    t.activate(list(range(1, 65)), [nodes[0]])
    t.set_regime("second_order")
    pl = tavo.PhaseLoads()
    pl.nodal_force(nodes[-1], fx=Hl, fy=-P)
    t.charg(pl)
    p = m.solve_phasage(tavo.Concrete("ceb90", 35.0, rh=70.0), 28.0, t)
    got = p.results().node_disp(nodes[-1], "dx", len(p.etat_labels()))
    assert got == pytest.approx(cantilever_sway(P, Hl, G * SY), rel=1e-5)


def test_corotational_limit_of_the_straight_column_is_the_linearised_load():
    # The co-rotational bar carries the shear-flexible element in its own
    # frame: the straight column turns unstable at Engesser's load too,
    # raised only by the shortening of the extensible bar (P / EA ~ 1e-3).
    m, nodes = column(64)
    m.load_case("P").nodal_force(nodes[-1], fy=-1.0)
    linearised = m.buckling_loads(0)[0]
    r = m.ruin_load(lambda_init=linearised / 8, lambda_tol_rel=1e-7)
    assert r.oracle.startswith("tangent_indefinite(")
    stretch = linearised / (E * SEC["sx"])
    assert r.lambda_lower / linearised - 1 == pytest.approx(stretch, rel=0.1)
