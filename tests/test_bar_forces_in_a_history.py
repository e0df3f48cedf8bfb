"""The end forces of a bar along a time history are its member's: the
elastic forces of its whole field, its own inertia at the absolute
acceleration and its damping, with the member's own motion between its ends
where the run moved it. Oracles: the same member cut fine, the balance of
every node the run integrated, and a slow ground motion, under which a
member is carried by its nodes as a rigid body."""
import math
import pickle

import numpy as np
import pytest

import tavo

E, NU, RHO = 210e9, 0.3, 7850.0
A, IZ = 1e-2, 1e-4


def drawing(points, members, supports, arm=0.0):
    """A plane steel structure of `points` [(x, y)], `members` [(i, j,
    rz released at i, at j)] and `supports` {point: text}, each member drawn
    as `per` bars: (model, point nodes, the bars of each member). With an
    `arm`, the points stand that far below the members' ends, tied to them
    by rigid offsets."""
    def build(per):
        m = tavo.Model("plane")
        mat = m.add_material(E, nu=NU, rho=RHO)
        sec = m.add_section(sx=A, iz=IZ, iy=IZ, ix=2 * IZ)
        nodes = [m.add_node(x, y - arm, 0.0) for x, y in points]
        offset = (0.0, arm, 0.0) if arm else None
        bars = []
        for i, j, pin_i, pin_j in members:
            (x0, y0), (x1, y1) = points[i], points[j]
            chain = [nodes[i]] + [m.add_node(x0 + (x1 - x0) * k / per, y0 + (y1 - y0) * k / per, 0.0)
                                  for k in range(1, per)] + [nodes[j]]
            bars.append([m.add_bar(a, b, sec, mat, rz_or=pin_i and k == 0, rz_ex=pin_j and k == per - 1,
                                   ecc_or=offset if k == 0 else None, ecc_ex=offset if k == per - 1 else None)
                         for k, (a, b) in enumerate(zip(chain, chain[1:]))])
        for i, text in supports.items():
            m.support(nodes[i], text)
        return m, nodes, bars
    return build


# An 8 m pier clamped at its foot; a 12 m span on a pin and a roller; a 12 m
# span hung by a hinge from the tip of a 4 m cantilever (a Gerber beam).
PIER = drawing([(0, 0), (0, 8)], [(0, 1, False, False)], {0: "dx dy rz"})
SPAN = drawing([(0, 0), (12, 0)], [(0, 1, False, False)], {0: "dx dy", 1: "dy"})
GERBER = drawing([(0, 0), (4, 0), (16, 0)], [(0, 1, False, False), (1, 2, True, False)], {0: "dx dy rz", 2: "dy"})
# The 12 m span on bearings 0.8 m below its ends.
ARMS = drawing([(0, 0), (12, 0)], [(0, 1, False, False)], {0: "dx dy", 1: "dy"}, arm=0.8)
# The 12 m span drawn from its roller to its pin.
BACKWARDS = drawing([(12, 0), (0, 0)], [(0, 1, False, False)], {1: "dx dy", 0: "dy"})

DT, STEPS = 1e-3, 600


def loading(m, nodes, load, dt, steps):
    t = np.arange(steps + 1) * dt
    if load[0] == "ground":  # a sine of 3 m/s2 rising over its first period
        _, d, hz = load
        return m.seismic_force(d, list(3.0 * np.sin(2 * math.pi * hz * t) * np.minimum(1.0, t * hz)))
    _, point, comp, hz = load  # 10 kN at a joint, suddenly applied
    return m.harmonic_force(nodes[point], comp, 1e4, 2 * math.pi * hz, dt, steps)


def run(build, per, load, scheme, dt=DT, steps=STEPS):
    m, nodes, bars = build(per)
    name, alpha, rayleigh = scheme
    h = m.time_history(dt, loading(m, nodes, load, dt, steps), scheme=name, alpha=alpha, rayleigh=rayleigh)
    return m, nodes, bars, h


def member_ends(m, chain, rows):
    """The forces at a member's two ends: its first bar's origin, its last
    bar's extremity (local axes, the member's own)."""
    return np.hstack([np.asarray(m.bar_force_history(rows, chain[0]))[:, :6],
                      np.asarray(m.bar_force_history(rows, chain[-1]))[:, 6:]])


MEMBERS = {
    # name: (structure, the member watched, its loading)
    "cantilever pier, the ground across": (PIER, 0, ("ground", 0, 12.0)),
    "pinned span, the ground vertical": (SPAN, 0, ("ground", 1, 15.0)),
    "hinged drop-in span, a load at its hinge": (GERBER, 1, ("node", 1, 1, 9.0)),
    "span on arms, the ground along it": (ARMS, 0, ("ground", 0, 15.0)),
}
SCHEMES = {
    "average": ("average", 0.0, (0.0, 0.0)),
    "hht, damped": ("hht", -0.1, (0.2, 2e-4)),
}


@pytest.mark.parametrize("scheme", SCHEMES)
@pytest.mark.parametrize("name", MEMBERS)
def test_a_member_drawn_once_has_the_end_forces_of_the_member_cut_fine(name, scheme):
    """The member drawn as one bar against it cut into 32, at one step:
    within a small part of what the step itself changes (the 32 bars at
    half the step), where the elastic forces of its end values alone miss
    most of the answer (the inertia of a member between supports is all of
    its end shear)."""
    build, watched, load = MEMBERS[name]
    how = SCHEMES[scheme]
    m, _, bars, h = run(build, 1, load, how)
    once, elastic = member_ends(m, bars[watched], h[0]), member_ends(m, bars[watched], h[0].tolist())
    m, _, bars, h = run(build, 32, load, how)
    fine = member_ends(m, bars[watched], h[0])
    m, _, bars, h = run(build, 32, load, how, DT / 2, 2 * STEPS)
    halved = member_ends(m, bars[watched], h[0])[::2]
    scale = np.max(np.abs(fine))
    step = np.max(np.abs(halved - fine)) / scale
    assert np.max(np.abs(once - fine)) / scale <= min(0.2 * step, 1e-2)
    assert np.max(np.abs(elastic - fine)) / scale > 0.5


def test_a_pier_cut_ever_finer_tends_to_the_forces_of_it_drawn_once():
    """The elastic forces of the foot bar (rows without the run) lose the
    inertia of that bar alone: the finer the cut, the less they miss, towards
    the foot forces of the pier drawn once; with the run every cut gives
    those."""
    how, load = SCHEMES["average"], ("ground", 0, 12.0)
    m, _, bars, h = run(PIER, 1, load, how)
    once = np.asarray(m.bar_force_history(h[0], bars[0][0]))[:, [1, 5]]
    scale = np.max(np.abs(once), axis=0)
    misses = []
    for per in (4, 8, 16):
        m, _, bars, h = run(PIER, per, load, how)
        foot = np.asarray(m.bar_force_history(h[0], bars[0][0]))[:, [1, 5]]
        elastic = np.asarray(m.bar_force_history(h[0].tolist(), bars[0][0]))[:, [1, 5]]
        assert np.all(np.max(np.abs(foot - once), axis=0) <= 1e-4 * scale)
        misses.append(np.max(np.abs(elastic - once), axis=0) / scale)
    assert np.all(misses[0] > misses[1]) and np.all(misses[1] > misses[2]) and np.all(misses[0] > 0.05)


def test_a_member_drawn_the_other_way_has_the_same_forces_turned():
    """The pinned span drawn from its roller to its pin: its local x and y
    turn over, its ends swap, and the forces of its ends are those of the
    span drawn from its pin, with N, Ty and the moments about x and y of
    opposite sign, at every row."""
    how, load = SCHEMES["hht, damped"], ("ground", 1, 15.0)
    m, _, bars, h = run(SPAN, 1, load, how)
    ahead = np.asarray(m.bar_force_history(h[0], bars[0][0]))
    m, _, bars, h = run(BACKWARDS, 1, load, how)
    back = np.asarray(m.bar_force_history(h[0], bars[0][0]))
    turn = np.array([-1.0, -1.0, 1.0, -1.0, -1.0, 1.0])
    want = np.hstack([ahead[:, 6:] * turn, ahead[:, :6] * turn])
    assert back == pytest.approx(want, abs=1e-9 * np.max(np.abs(ahead)))


BALANCES = {
    "average": SCHEMES["average"],
    "hht, damped": SCHEMES["hht, damped"],
    # The nodes alone: every bar keeps its end values, its inertia quasi-static.
    "linear, damped": ("linear", 0.0, (0.2, 2e-4)),
}


@pytest.mark.parametrize("scheme", BALANCES)
def test_the_bars_forces_balance_every_node_the_run_moved(scheme):
    """A pier of four bars with a mass of 2 t at its head: at every row, the
    two bars at an inner node act on it with equal and opposite forces, and
    the head's bar is held by the head's inertia and damping alone (the
    scheme's own balance: HHT weighs the ground's acceleration and the
    damping as it weighs the loads)."""
    name, alpha, rayleigh = BALANCES[scheme]
    dt = 2e-4 if name == "linear" else DT
    m, nodes, bars = PIER(4)
    head, mass = nodes[1], 2000.0
    t = np.arange(STEPS + 1) * dt
    ag = 3.0 * np.sin(2 * math.pi * 12.0 * t) * np.minimum(1.0, t * 12.0)
    masses = [(head, [mass, mass, 0.0, 0.0, 0.0, 0.0])]
    rows = m.seismic_force(0, list(ag), nodal_masses=masses)
    d, v, a, _ = m.time_history(dt, rows, scheme=name, alpha=alpha, rayleigh=rayleigh, nodal_masses=masses)
    f = [np.asarray(m.bar_force_history(d, b)) for b in bars[0]]
    scale = max(np.max(np.abs(x)) for x in f)
    for lower, upper in zip(f, f[1:]):
        assert np.max(np.abs(lower[:, 6:] + upper[:, :6])) <= 1e-9 * scale
    def weighted(x):
        if name != "hht":
            return x
        return np.concatenate([x[:1], (1.0 + alpha) * x[1:] - alpha * x[:-1]])
    # The head's dx is the first free DOF. It accelerates along +X only as
    # its bar pushes it, against its mass-proportional damping: it holds its
    # bar back by m (a + a_g + alpha v) along -X, which is +Y local for a bar
    # along +Y.
    pull = mass * (np.asarray(a)[:, 0] + weighted(ag) + rayleigh[0] * weighted(np.asarray(v)[:, 0]))
    assert f[-1][:, 7] == pytest.approx(pull, abs=1e-9 * scale)
    assert np.max(np.abs(f[-1][:, 11])) <= 1e-9 * scale
    # The elastic forces alone leave the head unbalanced.
    elastic = np.asarray(m.bar_force_history(d.tolist(), bars[0][-1]))
    assert np.max(np.abs(elastic[:, 7] - pull)) > 0.01 * np.max(np.abs(pull))


def test_a_slow_ground_motion_carries_a_member_as_a_rigid_body():
    """A 6 m bracket clamped at one end, the ground moving vertically at
    0.5 Hz, far below its first frequency (8 Hz) and starting smoothly: its
    nodes carry its mass along the ground's acceleration, the clamp's force
    rho A L a_g and moment rho A L^2 / 2 a_g with their sign, the free tip
    none."""
    build = drawing([(0, 0), (6, 0)], [(0, 1, False, False)], {0: "dx dy rz"})
    m, nodes, bars = build(1)
    dt, steps = 5e-3, 400
    t = np.arange(steps + 1) * dt
    ag = -2.0 * np.sin(math.pi * 0.5 * t) ** 2
    d = m.time_history(dt, m.seismic_force(1, list(ag)))[0]
    f = np.asarray(m.bar_force_history(d, bars[0][0]))
    mass = RHO * A * 6.0
    # The bracket bends under the slow ground by a part in 1e3 of its mass's
    # motion: its relative acceleration is (omega / omega_1)^2 of that.
    assert f[:, 1] == pytest.approx(mass * ag, abs=5e-3 * mass * 2.0)
    assert f[:, 5] == pytest.approx(mass * 3.0 * ag, abs=5e-3 * mass * 6.0)
    assert np.max(np.abs(f[:, 6:])) <= 1e-9 * np.max(np.abs(f))
    strongest = int(np.argmax(np.abs(ag)))
    assert f[strongest, 1] < 0.0 and f[strongest, 5] < 0.0


def test_the_run_travels_with_its_displacements():
    """The displacements of a run carry its velocities, accelerations and
    ground motion: pickled alone or with them and read back, the same forces
    bit for bit; the velocities as rows, and the rows as lists, carry no
    run: the elastic forces of those rows alone."""
    m, _, bars, (d, v, a, _) = run(SPAN, 1, ("ground", 1, 15.0), SCHEMES["hht, damped"], steps=60)
    f = m.bar_force_history(d, bars[0][0])
    for back in (pickle.loads(pickle.dumps(d)), pickle.loads(pickle.dumps((d, v, a)))[0]):
        assert np.asarray(m.bar_force_history(back, bars[0][0])).tobytes() == np.asarray(f).tobytes()
    assert m.bar_force_history(v, bars[0][0]) == m.bar_force_history(v.tolist(), bars[0][0])
    assert m.bar_force_history(d.tolist(), bars[0][0]) == [m.bar_force_history([r], bars[0][0])[0] for r in d]


def space_pier(per):
    """An 8 m pier standing along Z, clamped at its foot, its section stiffer
    about one axis and turned 30 degrees about its own: a ground motion
    along X bends it in both its planes at once."""
    m = tavo.Model()
    mat = m.add_material(E, nu=NU, rho=RHO)
    sec = m.add_section(sx=A, iy=IZ, iz=2.5 * IZ, ix=2 * IZ)
    chain = [m.add_node(0.0, 0.0, 8.0 * k / per) for k in range(per + 1)]
    bars = [m.add_bar(a, b, sec, mat, beta=30.0) for a, b in zip(chain, chain[1:])]
    m.support(chain[0], "dx dy dz rx ry rz")
    return m, bars


# The foot's shears and moments in the two planes: Ty, Tz, My, Mz.
FOOT = [1, 2, 4, 5]


@pytest.mark.parametrize("scheme", SCHEMES)
def test_a_space_member_bending_in_both_planes_has_the_forces_of_it_cut_fine(scheme):
    """The pier drawn as one bar, its own modes in each plane stepped as
    groups apart, against it cut into 32 bars at one step: its foot's shear
    and moment in each plane (the weaker plane's six times smaller) within a
    small part of what halving the step changes, each on its own peak, and
    of the same sign row by row; the end values' elastic forces alone miss
    both planes' shears by more than half."""
    name, alpha, rayleigh = SCHEMES[scheme]

    def forces(per, dt, steps):
        m, bars = space_pier(per)
        t = np.arange(steps + 1) * dt
        ag = 3.0 * np.sin(2 * math.pi * 12.0 * t) * np.minimum(1.0, t * 12.0)
        d = m.time_history(dt, m.seismic_force(0, list(ag)), scheme=name, alpha=alpha, rayleigh=rayleigh)[0]
        return member_ends(m, bars, d)[:, FOOT], member_ends(m, bars, d.tolist())[:, FOOT]

    once, elastic = forces(1, DT, STEPS)
    fine = forces(32, DT, STEPS)[0]
    halved = forces(32, DT / 2, 2 * STEPS)[0][::2]
    peak = np.max(np.abs(fine), axis=0)
    step = np.max(np.abs(halved - fine), axis=0) / peak
    assert np.all(np.max(np.abs(once - fine), axis=0) / peak <= np.minimum(0.2 * step, 1e-3))
    assert np.all(np.max(np.abs(elastic - fine), axis=0)[:2] / peak[:2] > 0.5)
    strong = np.abs(fine) > 1e-3 * peak
    assert np.array_equal(np.sign(once[strong]), np.sign(fine[strong]))

