"""The co-rotational drivers never call an unstable or snapped-through state a
result: solve_nonlinear refuses an equilibrium whose tangent has negative
pivots and an increment that leaves the loaded branch, naming the load
factors around the critical point; arc_length_trace keeps the converged
part of a path it cannot continue and says what stopped it. Oracles: closed
forms (Euler, the rigid rotation of a pinned bar, lateral-torsional
buckling, the elastica), published limit loads (Williams' toggle, Lee's
frame, the 215-degree arch) and the same structure in plane and in space."""
import math
import re

import pytest

import tavo
from test_corot import A, E, IY, IZ, J, NU, lee_frame, line_model, pinned_column, pinned_elastica
from test_interrupt import ctrl_c_soon  # noqa: F401  (fixture)

scipy = pytest.importorskip("scipy")
from scipy.optimize import brentq  # noqa: E402

NL = "nonlinear analysis failed: corot Newton: "
UNSTABLE = re.compile(
    re.escape(NL) + r"the equilibrium at load factor (\S+) is unstable \(its tangent has (\d+) negative pivots?\): "
    r"no result; the last stable equilibrium is at load factor (\S+), a limit point or bifurcation lies between; "
    r"bracket it with ruin_load or follow the path with arc_length_trace")
PASSED = re.compile(
    re.escape(NL) + r"the load step from the stable equilibrium at load factor (\S+) to load factor (\S+) "
    r"(?:passes states whose tangent has \d+ negative pivots?|does not follow on along the path's tangent) "
    r"however short it is made: a limit point, a bifurcation or a bend sharper than the "
    r"shortest step lies near, and the state reached may be on another branch; bracket it with ruin_load or follow "
    r"the path with arc_length_trace")


def refusal(call):
    """(last stable load factor, refused load factor, negative pivots or None)
    of a refused solve_nonlinear."""
    with pytest.raises(ValueError) as e:
        call()
    text = str(e.value)
    if m := UNSTABLE.fullmatch(text):
        return float(m.group(3)), float(m.group(1)), int(m.group(2))
    m = PASSED.fullmatch(text)
    assert m, text
    return float(m.group(1)), float(m.group(2)), None


def euler_extensible(L, inertia=IZ):
    """Pinned-pinned Euler load of the extensible bar: P (1 - P/EA) = pi^2 EI / L^2."""
    p = math.pi**2 * E * inertia / L**2
    for _ in range(50):
        p = math.pi**2 * E * inertia / L**2 / (1 - p / (E * A))
    return p


def scaled_column(n, L, load, nudge=0.0, option="plane", section=None):
    m, nodes, _ = line_model(n, L, option=option, section=section)
    if option == "plane":
        m.support(nodes[0], "dx dy")
        m.support(nodes[-1], "dy")
    else:
        m.support(nodes[0], "dx dy dz rx")
        m.support(nodes[-1], "dy dz")
    lc = m.load_case("P")
    lc.nodal_force(nodes[-1], fx=-load)
    if nudge:
        lc.nodal_force(nodes[n // 2], fy=nudge * load)
    return m, nodes


def toggle(load, n=10):
    """Williams' toggle: two clamped members of span 12.943 in and rise 0.386 in,
    b x d = 0.753 x 0.243 in, E = 10.3e6 psi, the load at the apex."""
    m = tavo.Model("plane")
    mat = m.add_material(10.3e6, nu=0.3)
    b, d = 0.753, 0.243
    sec = m.add_section(sx=b * d, ix=1e-3, iy=b * d**3 / 12, iz=b * d**3 / 12)
    span, rise = 12.943, 0.386
    left = [m.add_node(-span + span * i / n, rise * i / n, 0.0) for i in range(n + 1)]
    right = [left[-1]] + [m.add_node(span * i / n, rise - rise * i / n, 0.0) for i in range(1, n + 1)]
    for i in range(n):
        m.add_bar(left[i], left[i + 1], sec, mat)
        m.add_bar(right[i], right[i + 1], sec, mat)
    m.support(left[0], "dx dy rz")
    m.support(right[-1], "dx dy rz")
    m.load_case("P").nodal_force(left[-1], fy=-load)
    return m, left[-1]


# ---------------------------------------------------------------- solve_nonlinear: unstable equilibria


def test_a_bar_pinned_at_its_foot_under_a_downward_tip_load_is_refused():
    """Standing upright in compression is an equilibrium, but tilting the bar
    by theta about its pin releases P L theta^2 / 2 of the load's potential
    and strains nothing: exactly one unstable direction from the first load."""
    m, (foot, tip), _ = line_model(1, 10.0, direction=(0.0, 1.0, 0.0))
    m.support(foot, "dx dy")
    m.load_case("P").nodal_force(tip, fy=-1e3)
    stable, refused, negative = refusal(lambda: m.solve_nonlinear())
    assert (stable, negative) == (0.0, 1) and 0.0 < refused <= 1 / 1024


@pytest.mark.parametrize("substeps", [1, 7])
def test_a_perfect_column_above_its_euler_load_is_refused_at_the_euler_load(substeps):
    """Straight at twice its Euler load the column is in equilibrium with one
    unstable mode: refused, the two load factors bracketing the extensible
    Euler load."""
    L = 6.0
    p_cr = euler_extensible(L)
    m, _ = scaled_column(40, L, 2 * p_cr)
    stable, refused, negative = refusal(lambda: m.solve_nonlinear(substeps=substeps))
    assert negative == 1
    assert stable * 2 * p_cr <= p_cr * (1 + 1e-3) and refused * 2 * p_cr >= p_cr * (1 - 1e-3)
    assert refused - stable <= 1.0 / 1024 / substeps * (1 + 1e-12)


def test_a_round_column_in_space_buckles_in_two_planes_at_once():
    """The same column turned into space with a round section: the Euler load
    is a double root, so the refused state has two negative pivots, at the
    load factors of the plane column."""
    L = 6.0
    p_cr = euler_extensible(L)
    plane, _ = scaled_column(40, L, 2 * p_cr)
    space, _ = scaled_column(40, L, 2 * p_cr, option="spatiale", section=dict(sx=A, ix=2 * IZ, iy=IZ, iz=IZ))
    in_plane = refusal(lambda: plane.solve_nonlinear())
    in_space = refusal(lambda: space.solve_nonlinear())
    assert in_plane[2] == 1 and in_space[2] == 2
    assert in_space[:2] == pytest.approx(in_plane[:2], rel=1e-9)


def test_a_cantilever_bent_about_its_strong_axis_is_refused_at_lateral_torsional_buckling():
    """An end moment about the strong axis of a narrow section (Iz/Iy = 14,
    little torsional stiffness) buckles it sideways; the conservative moment
    of a rotation vector is quasi-tangential, for which Argyris' cantilever
    buckles at M = (pi / L) sqrt(E Iy G J), a few per cent more with the
    pre-buckling curvature (1 / sqrt((1 - Iy/Iz)(1 - GJ/EIz)))."""
    L, n = 4.0, 16
    m, nodes, _ = line_model(n, L, option="spatiale")
    m.support(nodes[0], "dx dy dz rx ry rz")
    g = E / (2 * (1 + NU))
    m_cr = math.pi / L * math.sqrt(E * IY * g * J)
    moment = 100 * m_cr
    m.load_case("M").nodal_force(nodes[-1], mz=moment)
    stable, refused, negative = refusal(lambda: m.solve_nonlinear(substeps=10))
    assert negative == 1
    upper = m_cr / math.sqrt((1 - IY / IZ) * (1 - g * J / (E * IZ)))
    assert m_cr * 0.99 <= stable * moment < refused * moment <= upper * 1.01


# ---------------------------------------------------------------- solve_nonlinear: snap-through


# Limit loads of the same meshes: Williams' toggle 34.150 (a peer engine and
# the arc-length trace agree to 1e-5), Lee's frame 1.851 (published 1.85).
@pytest.mark.parametrize(
    "build, load, substeps, limit",
    [
        (toggle, 35.0, 1, 34.150),
        (toggle, 35.0, 10, 34.150),
        (toggle, 40.0, 1, 34.150),
        (toggle, 100.0, 1, 34.150),
        (lambda p: lee_frame(20, p), 2.5, 50, 1.851),
        (lambda p: lee_frame(20, p), 2.5, 1, 1.851),
    ],
)
def test_a_load_beyond_a_limit_point_is_refused_with_a_bracket_around_it(build, load, substeps, limit):
    """Beyond its limit load the structure snaps to another branch (the toggle
    inverted, Lee's frame on its far side), where it is in stable
    equilibrium again: load control must not return that state. The refusal
    brackets the limit between the last stable load factor and the refused
    one, at most 1/1024 of a substep apart."""
    m, _ = build(load)
    stable, refused, _ = refusal(lambda: m.solve_nonlinear(substeps=substeps))
    assert stable * load <= limit * (1 + 2e-4)
    assert refused * load >= limit * (1 - 2e-4)
    assert 0.0 < refused - stable <= 1.0 / 1024 / substeps * (1 + 1e-12)


def test_below_the_limit_the_toggle_is_on_its_arc_length_path():
    """Just below the limit the state returned is the loaded branch's: the
    same, in one step or in ten, as the arc-length trace at that load."""
    m, apex = toggle(34.0)
    one = m.solve_nonlinear().node_disp(apex, "dy")
    assert m.solve_nonlinear(substeps=10).node_disp(apex, "dy") == pytest.approx(one, rel=1e-8)
    unit, apex = toggle(1.0)
    tr = unit.arc_length_trace(0.002, max_steps=2000, stop_lambda=34.0)
    lam = tr.lambdas()
    assert tr.n_neg()[-1] == 0 and tr.crossings() == []
    i = len(lam) - 1
    t = (34.0 - lam[i - 1]) / (lam[i] - lam[i - 1])
    traced = tr.node_disp(i - 1, apex, "dy") + t * (tr.node_disp(i, apex, "dy") - tr.node_disp(i - 1, apex, "dy"))
    assert one == pytest.approx(traced, rel=1e-3)
    assert -0.386 < one < 0.0  # still above the chord: not snapped through


@pytest.mark.parametrize("ratio", [1.1, 1.5, 2.0, 3.0])
def test_a_nudged_column_above_euler_is_bent_on_the_elastica_or_refused(ratio):
    """A 1e-5 lateral nudge turns the bifurcation into a bend sharper than the
    shortest load step can follow at some loads. A state returned must be
    the bent, stable one: its midspan deflection is the elastica's at that
    load (40 bars: 1 % at the largest curvatures); otherwise a refusal."""
    L, n = 6.0, 40
    load = ratio * math.pi**2 * E * IZ / L**2
    m, nodes = scaled_column(n, L, load, nudge=1e-5)
    try:
        r = m.solve_nonlinear()
    except ValueError as e:
        assert UNSTABLE.fullmatch(str(e)) or PASSED.fullmatch(str(e)), str(e)
        return
    alpha = brentq(lambda a: pinned_elastica(a, L, E * A)[0] - load, 0.05, 3.0, xtol=1e-12)
    _, deflection, _ = pinned_elastica(alpha, L, E * A)
    assert r.node_disp(nodes[n // 2], "dy") == pytest.approx(deflection, rel=1e-2)


# ---------------------------------------------------------------- solve_nonlinear: run size


@pytest.mark.parametrize("substeps", [10**9, 2**63])
def test_substep_counts_no_run_can_finish_are_refused(substeps):
    m, _ = toggle(1.0)
    with pytest.raises(ValueError) as e:
        m.solve_nonlinear(substeps=substeps)
    assert str(e.value) == (f"nonlinear analysis failed: bad nonlinear options: substeps = {substeps} exceeds the "
                            "largest run (1000000000 load increments)")


def test_long_nonlinear_runs_stop_on_ctrl_c(ctrl_c_soon):  # noqa: F811
    """Every increment of an unloaded structure converges at once, with no
    Newton iteration to poll from: the driver polls between increments."""
    m, nodes, _ = line_model(4, 4.0)
    m.support(nodes[0], "dx dy rz")
    m.load_case("none")
    with pytest.raises(KeyboardInterrupt):
        m.solve_nonlinear(substeps=999_999_999)
    assert m.solve_nonlinear(substeps=3).iterations == 0


# ---------------------------------------------------------------- arc_length_trace


def deep_arch(n=40, angle=215.0, radius=100.0):
    """DaDeppo and Schmidt's deep circular arch, clamped at one end and pinned
    at the other, EI = 1e6, a point load at the crown."""
    m = tavo.Model("plane")
    mat = m.add_material(1e6, nu=0.3)
    sec = m.add_section(sx=1e4, ix=1.0, iy=1.0, iz=1.0)
    half = math.radians(angle) / 2
    nodes = [m.add_node(radius * math.sin(-half + 2 * half * i / n), radius * math.cos(-half + 2 * half * i / n), 0.0)
             for i in range(n + 1)]
    for i in range(n):
        m.add_bar(nodes[i], nodes[i + 1], sec, mat)
    m.support(nodes[0], "dx dy rz")
    m.support(nodes[-1], "dx dy")
    m.load_case("P").nodal_force(nodes[n // 2], fy=-1.0)
    return m, nodes


def test_arc_length_follows_the_deep_arch_past_its_limit_until_a_bar_guard_stops_it():
    """Past its limit load (published P R^2 / EI = 8.97; 887.8 on 40 bars) the
    arch's pinned end turns beyond half a turn - no longer a stop, as plane
    nodes restart their rotation from a base angle - while the load falls
    below zero and rises again on the stiffened far branch. The trace ends
    where a bar's local rotation reaches the element's guard: the converged
    points are returned, both crossings among them, with the bar and the
    load where the path ended."""
    m, nodes = deep_arch()
    tr = m.arc_length_trace(2.0, max_steps=4000, desired_iterations=4)
    lam = tr.lambdas()
    first = tr.crossings()[0]
    assert max(lam[: first + 1]) == pytest.approx(897.0, rel=0.015)
    assert tr.n_neg()[first] == 1 and min(lam) < 0.0 and lam[-1] > max(lam[: first + 1])
    assert tr.node_disp(len(tr) - 1, nodes[-1], "rz") < -math.pi
    text = tr.stopped
    assert text.startswith("arc-length trace: step ")
    assert re.search(r"\): bar \d+: local deformational rotation \|s\| = 0\.700 exceeds the EICR small-local-rotation "
                     r"guard 0\.7", text), text
    load = f"{lam[-1]:.3e}".replace("e+0", "e").replace("e+", "e")
    assert text.endswith(f", from the equilibrium at load factor {load}; {len(tr)} converged points retained")


def test_arc_length_runs_to_its_own_bounds_say_none_stopped_them():
    m, nodes = pinned_column(10, 4.0, lateral=1e-3)
    tr = m.arc_length_trace(1e-4, max_steps=5)
    assert len(tr) == 6 and tr.stopped is None


def test_long_arc_length_traces_stop_on_ctrl_c(ctrl_c_soon):  # noqa: F811
    m, nodes = pinned_column(10, 4.0, lateral=1e-3)
    with pytest.raises(KeyboardInterrupt):
        m.arc_length_trace(1e-12, max_steps=10**9, max_cuts=0)
    assert len(m.arc_length_trace(1e-4, max_steps=3)) == 4
