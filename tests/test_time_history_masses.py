"""The mass of the dynamic drivers beyond modal analysis: time history,
seismic force, the resonance sweep and the modes about a saved state take
the nodal masses modal analysis takes, and integrate a mass that is only
semi-definite (DOFs without mass follow statically). Oracles: the closed
form of a tip mass on a massless cantilever, the textbook Newmark / HHT
recurrence in numpy on a viaduct assembled independently, OpenSees on the
same viaduct, the modes of modal_analysis superposed, and a density tending
to zero."""
import contextlib
import importlib.util
import io
import json
import math
import pathlib
import runpy
import subprocess
import sys

import numpy as np
import pytest
import scipy.linalg

import tavo
from _builders import bar_line
from _lumped_viaduct import E_V, free_system, newmark, viaduct

PREFIX = "time history failed: assembly error: unsupported: time_history: "

# ---------------------------------------------------------------- a tip mass on a massless cantilever

E_C, A_C, I_C, L_C, TIP = 25e9, 2.0, 0.96, 12.0, 50e3
BENDING = math.sqrt(3 * E_C * I_C / (L_C**3 * TIP))  # 28.8675 rad/s


def cantilever(n_bars=4, rho=0.0):
    """A 12 m plane cantilever along x, clamped at the origin, whose 50 t tip
    mass is the only mass (the bars of density `rho`)."""
    m, nodes, _, _, _ = bar_line("plane", dict(E=E_C, nu=0.2, rho=rho), dict(sx=A_C, iz=I_C, iy=I_C, ix=I_C), L_C,
                                 n_bars)
    m.support(nodes[0], "dx dy rz")
    return m, nodes


def tip_masses(node, form):
    if form == "lumped":
        return dict(nodal_masses=[(node, [TIP, TIP, 0.0, 0.0, 0.0, 0.0])])
    block = [[0.0] * 6 for _ in range(6)]
    block[0][0] = block[1][1] = TIP
    return dict(nodal_blocks=[(node, block)])


@pytest.mark.parametrize("form", ["lumped", "block"])
@pytest.mark.parametrize("direction, comp", [(0, 0), (1, 1)])
def test_seismic_force_is_the_inertia_of_the_nodal_masses(form, direction, comp):
    """Bars without density: the ground motion pulls on the tip mass alone,
    -m a_g along the motion, and nothing else (the old rows were zeros)."""
    m, nodes = cantilever()
    rows = m.seismic_force(direction, [0.0, 1.5, -2.0], **tip_masses(nodes[-1], form))
    n = len(rows[0])
    tip = n - 3 + comp  # the tip's dx, dy, rz are the last three equations
    for row, ag in zip(rows, [0.0, 1.5, -2.0]):
        assert row[tip] == -TIP * ag
        assert sum(abs(x) for j, x in enumerate(row) if j != tip) == 0.0
    # No nodal mass given: the bars' own, none; the force would be zero.
    with pytest.raises(ValueError) as e:
        m.seismic_force(direction, [1.0])
    assert str(e.value).endswith("seismic_force: no mass on any free DOF (define \u03c1 on the materials or give "
                                 "nodal masses)")


@pytest.mark.parametrize("form", ["lumped", "block"])
def test_tip_mass_under_a_constant_ground_acceleration_has_its_closed_form(form):
    """From rest under a_g from t = 0 the tip sways as -m a_g / k (1 - cos w t);
    the average scheme turns that cosine by 2 atan(w dt / 2) a step, exactly.
    The first force row is not zero: the tip starts with acceleration -a_g,
    while the massless rotations start with none and follow statically."""
    m, nodes = cantilever()
    masses = tip_masses(nodes[-1], form)
    ag, dt, steps = 0.8, 2 * math.pi / BENDING / 40, 120
    force = m.seismic_force(1, [ag] * (steps + 1), **masses)
    d, _, a, _ = m.time_history(dt, force, **masses)
    static = -TIP * ag / (3 * E_C * I_C / L_C**3)
    turn = 2 * math.atan(BENDING * dt / 2)
    want = [static * (1 - math.cos(turn * k)) for k in range(steps + 1)]
    assert [row[-2] for row in d] == pytest.approx(want, abs=1e-10 * abs(static))
    assert a[0][-2] == pytest.approx(-ag, rel=1e-14) and a[0][-1] == 0.0
    assert min(row[-2] for row in d) == pytest.approx(2 * static, rel=1e-3)  # the sway is against a_g


def test_the_same_mass_lumped_or_in_a_block_gives_the_same_history():
    m, nodes = cantilever()
    ag = [0.0, 1.0, 0.5, -1.0, 0.0, 0.3]
    runs = []
    for form in ("lumped", "block"):
        masses = tip_masses(nodes[-1], form)
        runs.append(np.array(m.time_history(0.01, m.seismic_force(0, ag, **masses), **masses)[0]))
    assert np.max(np.abs(runs[0] - runs[1])) <= 1e-14 * np.max(np.abs(runs[0]))


# ---------------------------------------------------------------- a viaduct with its mass lumped

DT, STEPS = 0.01, 300


def accelerogram(dt=DT):
    """A 1.2 Hz ground motion building up over a second and dying away, from
    a_g(0) = 0 (m/s2), sampled at dt over 3 s."""
    t = np.arange(round(STEPS * DT / dt) + 1) * dt
    return 3.0 * np.sin(2 * math.pi * 1.2 * t) * np.minimum(1.0, t) * np.exp(-0.3 * t)


def rayleigh_pair(m, lumped):
    w = m.modal_analysis(lumped).omegas()
    return tavo.rayleigh_from_damping(0.05, w[0], 0.05, w[3])


@pytest.mark.parametrize("bearings", ["monolithic", "two massless stubs"])
@pytest.mark.parametrize("direction", [0, 1])
@pytest.mark.parametrize("scheme, alpha", [("average", 0.0), ("hht", -0.1)])
def test_viaduct_history_is_the_newmark_recurrence_on_its_matrices(bearings, direction, scheme, alpha):
    """All mass on the nodes' translations, bars without density, Rayleigh
    damping of 5 % at modes 1 and 4: M is only semi-definite (every rotation,
    and with stubs the bearing node between them, carries no mass). The
    history is the textbook recurrence on K and M assembled in numpy, to the
    rounding of the two factorisations."""
    m, lumped, frame = viaduct(0.4, 6, 0.0, stub_rho=0.0 if bearings != "monolithic" else None)
    K, M, free = free_system(frame)
    ag = accelerogram()
    alpha_r, beta_r = rayleigh_pair(m, lumped)
    force = m.seismic_force(direction, list(ag), nodal_masses=lumped)
    r = np.array([1.0 if q % 3 == direction else 0.0 for q in free])
    assert np.array_equal(np.array(force), -np.outer(ag, M @ r))
    got = np.array(m.time_history(DT, force, rayleigh=(alpha_r, beta_r), scheme=scheme, alpha=alpha,
                                  nodal_masses=lumped)[0])
    want = newmark(K, M, alpha_r * M + beta_r * K, np.array(force), DT, (1 - 2 * alpha) / 2, (1 - alpha) ** 2 / 4,
                   alpha)
    assert np.max(np.abs(got - want)) <= 1e-9 * np.max(np.abs(want))
    assert np.max(np.abs(want)) > 1e-3  # a response of millimetres to centimetres, not round-off


def test_from_a_displaced_shape_the_massless_dofs_start_without_acceleration():
    """Released from a deflected shape with stiffness-proportional damping
    under HHT, where the initial acceleration of the massless rotations
    enters the steps: they start without it, the masses with M a0 = -K u0 on
    their own rows, as in the numpy recurrence."""
    m, lumped, frame = viaduct(0.4, 6, 0.0, stub_rho=0.0)
    K, M, free = free_system(frame)
    u0 = scipy.linalg.solve(K, M @ np.array([1.0 if q % 3 == 0 else 0.0 for q in free]), assume_a="pos")
    force = [[0.0] * len(free)] * 101
    got = np.array(m.time_history(DT, force, u0=list(u0), rayleigh=(0.0, 2e-3), scheme="hht", alpha=-0.2,
                                  nodal_masses=lumped)[0])
    want = newmark(K, M, 2e-3 * K, np.array(force), DT, 0.7, 0.36, -0.2, u0=u0)
    assert np.max(np.abs(got - want)) <= 1e-9 * np.max(np.abs(want))


@pytest.mark.parametrize("rho", [1e-12, 1e-9, 1e-6, 1e-3])
def test_a_massless_bearing_node_is_the_limit_of_a_light_one(rho):
    """The same viaduct on bearings drawn as two stubs of density rho: its
    displacements and velocities tend to those of massless stubs in step
    with the stubs' mass (5e-4 kg at rho 1e-3 beside 6,600 t), rather than
    the exact zero being refused."""
    runs = []
    for stub_rho in (0.0, rho):
        m, lumped, _ = viaduct(0.4, 6, 0.0, stub_rho=stub_rho)
        force = m.seismic_force(0, list(accelerogram()), nodal_masses=lumped)
        d, v, _, _ = m.time_history(DT, force, rayleigh=(0.1, 1e-3), nodal_masses=lumped)
        runs.append((np.array(d), np.array(v)))
    tol = 1e-10 + 1e-5 * rho
    for got, want in zip(runs[1], runs[0]):
        assert np.max(np.abs(got - want)) <= tol * np.max(np.abs(want))


OPENSEES = r"""
import json
import openseespy.opensees as ops
coords, bars, blocked, mass, dt, ag, ray, e = json.loads(%(data)r)
runs = []
for direction in (1, 2):
    ops.wipe()
    ops.model("basic", "-ndm", 2, "-ndf", 3)
    for i, (x, y) in enumerate(coords):
        ops.node(i + 1, x, y)
        if mass[i] > 0.0:
            ops.mass(i + 1, mass[i], mass[i], 0.0)
    fix = {}
    for i, d in blocked:
        fix.setdefault(i, [0, 0, 0])[d] = 1
    for i, flags in fix.items():
        ops.fix(i + 1, *flags)
    ops.geomTransf("Linear", 1)
    for tag, (a, b, area, inertia) in enumerate(bars, start=1):
        ops.element("elasticBeamColumn", tag, a + 1, b + 1, area, e, inertia, 1)
    ops.timeSeries("Path", 1, "-dt", dt, "-values", *ag)
    ops.pattern("UniformExcitation", 1, direction, "-accel", 1)
    ops.rayleigh(ray[0], ray[1], 0.0, 0.0)
    ops.constraints("Plain")
    ops.numberer("Plain")
    ops.system("ProfileSPD")
    ops.algorithm("Linear")
    ops.integrator("Newmark", 0.5, 0.25)
    ops.analysis("Transient")
    out = []
    for k in range(len(ag) - 1):
        assert ops.analyze(1, dt) == 0
        out.append([ops.nodeDisp(i + 1, d + 1) for i in range(len(coords)) for d in range(3)])
    runs.append(out)
print(json.dumps(runs))
"""


@pytest.mark.skipif(importlib.util.find_spec("openseespy") is None, reason="openseespy is not installed")
def test_viaduct_history_agrees_with_opensees():
    """OpenSees on the same viaduct (node masses, elastic beams, Rayleigh
    damping, Newmark 1/2 1/4 under a uniform excitation along x, then y),
    bearings drawn as massless stubs."""
    m, lumped, frame = viaduct(0.4, 6, 0.0, stub_rho=0.0)
    coords, bars, blocked, mass = frame
    _, _, free = free_system(frame)
    ag = list(accelerogram())
    ray = rayleigh_pair(m, lumped)
    data = json.dumps([coords, bars, blocked, mass, DT, ag, list(ray), E_V])
    done = subprocess.run([sys.executable, "-c", OPENSEES % dict(data=data)], capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, done.stderr
    for direction, run in enumerate(json.loads(done.stdout.splitlines()[-1])):
        peer = np.array(run)[:, free]
        got = np.array(m.time_history(DT, m.seismic_force(direction, ag, nodal_masses=lumped), rayleigh=ray,
                                      nodal_masses=lumped)[0])[1:]
        assert np.max(np.abs(got - peer)) <= 1e-9 * np.max(np.abs(peer))


# ---------------------------------------------------------------- bar mass and superimposed mass together

def example_viaduct():
    """examples/viaduct_modes.py: the concrete as the bars' consistent mass,
    the superimposed dead load as nodal masses. Returns the model, its nodal
    masses and the full-layout index of every free equation (the deck's
    nodes, then each pier's from its head down, its foot clamped)."""
    with contextlib.redirect_stdout(io.StringIO()):
        ex = runpy.run_path(str(pathlib.Path(__file__).resolve().parent.parent / "examples" / "viaduct_modes.py"))
    n_deck, per_pier = len(ex["deck"]), ex["PIER_BARS"]
    blocked = {(0, 1), (n_deck - 1, 1)}
    for foot in (n_deck + per_pier - 1, n_deck + 2 * per_pier - 1):
        blocked |= {(foot, 0), (foot, 1), (foot, 5)}
    free = [6 * i + c for i in range(n_deck + 2 * per_pier) for c in (0, 1, 5) if (i, c) not in blocked]
    return ex["m"], ex["lumped"], free


@pytest.mark.parametrize("direction", [0, 1])
def test_superimposed_masses_move_with_the_modes_of_modal_analysis(direction):
    """The history under a ground motion is the superposition of the modes
    modal_analysis gives with the same nodal masses, each integrated by the
    same recurrence with its Rayleigh ratio, plus the static response of
    the modes past those it resolves (past 0.9 of a bar's third own
    frequency; the mode-acceleration correction): the same M in both
    drivers. The bars bend, stretch and twist between their ends on their
    own in both, at a step of 1 ms that follows their own frequencies as far
    as the modes reach them, and the ground's inertia loads that motion in
    both. Without the superimposed mass (three tenths of the deck's) the
    history is another one."""
    m, lumped, free = example_viaduct()
    modes = m.modal_analysis(lumped)
    dt = DT / 10
    ag = accelerogram(dt)
    alpha_r, beta_r = 0.2, 2e-3
    got = np.array(m.time_history(dt, m.seismic_force(direction, list(ag), nodal_masses=lumped),
                                  rayleigh=(alpha_r, beta_r), nodal_masses=lumped)[0])
    # q'' + (alpha + beta w^2) q' + w^2 q = -gamma a_g for every mode at once,
    # by the average scheme.
    w2 = np.array(modes.omegas()) ** 2
    gamma = np.array(modes.participation(direction))
    shapes = np.array([np.array(modes.mode_shape(i))[free] for i in range(len(w2))])
    q = newmark(np.diag(w2), np.eye(len(w2)), np.diag(alpha_r + beta_r * w2), -np.outer(ag, gamma), dt)
    want = q @ shapes
    # Its members stretch and bend between their ends on their own in the
    # modes: past the dense path, the lowest are returned, and the modes
    # above them answer the ground motion statically (the mode acceleration
    # correction): the static response to a unit ground acceleration, the
    # nodes' rows as nodal loads (the bars' own motion does not load their
    # ends elastically), less what the modes returned carry of it.
    unit = m.seismic_force(direction, [1.0], nodal_masses=lumped)[0]
    lc = m.load_case("unit ground acceleration")
    words = {0: ("fx", "dx"), 1: ("fy", "dy"), 5: ("mz", "rz")}
    for f, at in zip(unit, free):
        lc.nodal_force(at // 6 + 1, **{words[at % 6][0]: f})
    static = m.solve()
    rest = np.array([static.node_disp(at // 6 + 1, words[at % 6][1], lc.id - 1) for at in free]) + (gamma / w2) @ shapes
    modal = want.copy()
    want += np.outer(ag, rest)
    # The modes past those returned (24 of 151 nodal equations) answer the
    # ground's 1.2 Hz nearly statically: the correction closes thirty times
    # what the modes returned leave, down to their dynamic remainder.
    assert np.max(np.abs(got - want)) <= 2e-5 * np.max(np.abs(want))
    assert np.max(np.abs(got - modal)) > 10 * np.max(np.abs(got - want))
    bare = np.array(m.time_history(dt, m.seismic_force(direction, list(ag)), rayleigh=(alpha_r, beta_r))[0])
    assert np.max(np.abs(bare - want)) > 0.05 * np.max(np.abs(want))


# ---------------------------------------------------------------- the sweep and the modes about a state

def test_the_resonance_sweep_takes_the_deck_masses():
    """A deck whose mass is given as nodal masses (bars without density):
    each speed's peak is that of time_history on the convoy's force with the
    same masses, step for step; without them the sweep has no mass to move."""
    n_bars, length = 10, 20.0
    m = tavo.Model("plane")
    mat = m.add_material(E=35e9, nu=0.2, rho=0.0)
    sec = m.add_section(sx=6.0, iz=1.2, iy=1.2, ix=1.2)
    nodes = [m.add_node(length * i / n_bars, 0.0, 0.0) for i in range(n_bars + 1)]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, sec, mat)
    m.support(nodes[0], "dx dy")
    m.support(nodes[-1], "dy")
    lumped = [(n, [15e3 * length / n_bars] * 2 + [0.0] * 4) for n in nodes[1:-1]]
    path = [(n, length * i / n_bars) for i, n in enumerate(nodes)]
    axles = [(-18.0 * i, -200e3) for i in range(6)]
    mid = 1 + 3 * (n_bars // 2 - 1) + 1  # midspan dy: node 0 keeps rz, inner nodes dx dy rz
    steps, speeds = 300, [40.0, 80.0]
    sweep = m.hslm_resonance_sweep(path, axles, [], 1, mid, speeds, rayleigh=(0.0, 1e-3), r0=-90.0,
                                   nsteps_per_crossing=steps, nodal_masses=lumped)
    crossing = length + 90.0
    for (speed, peak) in sweep:
        dt = crossing / speed / steps
        force = m.moving_convoy_force(path, axles, [], speed, 1, -90.0, dt, steps)
        d = m.time_history(dt, force, rayleigh=(0.0, 1e-3), nodal_masses=lumped)[0]
        assert peak == max(abs(row[mid]) for row in d) and peak > 0.0
    with pytest.raises(ValueError, match="no mass on any free DOF"):
        m.hslm_resonance_sweep(path, axles, [], 1, mid, speeds, nsteps_per_crossing=steps)


def test_modes_about_an_unloaded_state_take_the_nodal_blocks():
    """About a state without axial force the operator is the structure's own
    stiffness: the modes with nodal blocks are those of modal_analysis_full,
    and a diagonal block those of the lumped masses on its diagonal."""
    m, nodes = cantilever(6, rho=10.0)
    m.load_case("none")
    tangent = m.tangent_of_case(m.solve(), 0)
    block = [[0.0] * 6 for _ in range(6)]
    block[0][0], block[1][1], block[5][5] = TIP, TIP, 5e5
    on_state = m.modal_analysis_on_state(tangent, nodal_blocks=[(nodes[-1], block)])
    full = m.modal_analysis_full([(nodes[-1], block)])
    lumped = m.modal_analysis_on_state(tangent, [(nodes[-1], [TIP, TIP, 0.0, 0.0, 0.0, 5e5])])
    assert on_state.omegas() == pytest.approx(full.omegas(), rel=1e-12)
    assert on_state.omegas() == pytest.approx(lumped.omegas(), rel=1e-12)
    assert on_state.omegas()[0] < 0.95 * BENDING  # the tip's rotary inertia slows the sway


# ---------------------------------------------------------------- refusals

def eccentric_tip(m, nodes):
    """A tip mass hung 0.5 m to the side without its own rotary inertia: on
    massless bars its block is singular among the tip's three DOFs."""
    return dict(nodal_blocks=[(nodes[-1], tavo.eccentric_point_mass(TIP, (0.0, 0.5, 0.0)))])


@pytest.mark.parametrize("case, text", [
    ("no mass", "no mass on any free DOF (define \u03c1 on the materials or give nodal masses)"),
    ("negative block term", "nodal mass of node 3: block[0][0] must be finite and >= 0 (got -1)"),
    ("coupling beyond its masses", "nodal mass of node 3: block must be positive semi-definite (got a direction "
                                   "of mass -1)"),
    ("linear scheme", "dt = 0.001 s exceeds the stability limit of this conditionally stable scheme: a DOF "
                      "without mass has no finite natural frequency (use \"average\" or \"hht\", or give every "
                      "free DOF mass)"),
    ("missing node", "nodal mass on missing node 99"),
    ("negative lumped term", "nodal mass of node 3: my must be finite and >= 0 (got -1)"),
    ("NaN lumped term", "nodal mass of node 3: Iz must be finite and >= 0 (got NaN)"),
    ("infinite block term", "nodal mass of node 3: block[0][1] must be finite (got inf)"),
    ("eccentric mass pushed at t = 0", "the initial acceleration is not determined: the mass is singular among "
                                       "the DOFs that carry it (a nodal block without rotary inertia on bars "
                                       "without density); start at rest under a zero first force row, or give "
                                       "that block its rotary inertia"),
])
def test_time_history_refusals_say_what_to_change(case, text):
    m, nodes = cantilever()
    masses = tip_masses(nodes[-1], "lumped")
    force, scheme = [[0.0] * 12] * 3, "average"
    if case == "no mass":
        masses = {}
    elif case == "negative block term":
        block = [[0.0] * 6 for _ in range(6)]
        block[0][0] = -1.0
        masses["nodal_blocks"] = [(nodes[2], block)]
    elif case == "coupling beyond its masses":
        block = [[0.0] * 6 for _ in range(6)]
        block[0][0] = block[1][1] = 1.0
        block[0][1] = block[1][0] = 2.0  # eigenvalues 3 and -1
        masses["nodal_blocks"] = [(nodes[2], block)]
    elif case == "negative lumped term":
        masses["nodal_masses"].append((nodes[2], [0.0, -1.0, 0.0, 0.0, 0.0, 0.0]))
    elif case == "NaN lumped term":
        masses["nodal_masses"].append((nodes[2], [0.0] * 5 + [math.nan]))
    elif case == "infinite block term":
        block = [[0.0] * 6 for _ in range(6)]
        block[0][1] = math.inf
        masses["nodal_blocks"] = [(nodes[2], block)]
    elif case == "linear scheme":
        scheme = "linear"
    elif case == "missing node":
        masses["nodal_masses"].append((99, [1.0] * 6))
    else:
        masses = eccentric_tip(m, nodes)
        force = [[0.0] * 10 + [1e3, 0.0]] * 3
    with pytest.raises(ValueError) as info:
        m.time_history(1e-3, force, scheme=scheme, **masses)
    assert str(info.value) == PREFIX + text


def test_an_eccentric_mass_without_rotary_inertia_runs_from_rest():
    """The same singular block from rest under a ground motion: nothing at
    t = 0 to resolve, and the tip sways with the mass's own period, its
    rotation dragging the hung mass (the rigid offset's parallel-axis term)."""
    m, nodes = cantilever()
    masses = eccentric_tip(m, nodes)
    force = m.seismic_force(0, [0.0] + [0.5] * 200, **masses)
    d = m.time_history(2e-3, force, **masses)[0]
    assert all(math.isfinite(x) for row in d for x in row)
    assert min(row[-3] for row in d) < 0.0  # along x, against the ground motion


def test_nodal_mass_arguments_are_read_as_modal_analysis_reads_them():
    m, nodes = cantilever()
    with pytest.raises(TypeError) as info:
        m.seismic_force(0, [1.0], nodal_masses=[(nodes[-1], "abcdef")])
    assert "while processing 'nodal_masses'" in info.value.__notes__
    with pytest.raises(ValueError) as info:
        m.time_history(1e-3, [], nodal_blocks=[(nodes[-1], [[0.0] * 6] * 5)])
    assert "expected a sequence of length 6 (got 5)" in str(info.value)
    assert "while processing 'nodal_blocks'" in info.value.__notes__
    with pytest.raises(ValueError, match="^seismic force failed: assembly error: unsupported: "
                                         "seismic_force: nodal mass on missing node 7$"):
        m.seismic_force(0, [1.0], nodal_masses=[(7, [1.0] * 6)])
