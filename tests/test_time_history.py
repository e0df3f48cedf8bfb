"""Newmark / HHT time histories against exact single-DOF responses and the
static influence line, energy bookkeeping and the refusals."""
import copy
import math
import multiprocessing
import pickle
import struct

import numpy as np
import pytest

import tavo
from _builders import continuous_spans

E, NU, RHO = 210e9, 0.3, 7850.0
A, IZ = 1e-2, 1e-5


def axial_sdof(length=2.0):
    """One axial bar, clamped at the origin, free along x at the tip: one
    equation, k = EA/L, m = rho A L / 3 (consistent mass on the linear field,
    which a history follows only where the step leaves the bar's own axial
    frequencies out; sdof() is the spring and mass as such)."""
    return _axial_bar(length, RHO)


def _axial_bar(length, rho):
    m = tavo.Model("plane")
    mat = m.add_material(E, nu=NU, rho=rho)
    sec = m.add_section(sx=A, iz=IZ, iy=IZ, ix=IZ)
    a, b = m.add_node(0, 0, 0), m.add_node(length, 0, 0)
    bar = m.add_bar(a, b, sec, mat)
    m.support(a, "dx dy rz")
    m.support(b, "dy rz")
    k, mass = E * A / length, RHO * A * length / 3
    return m, b, bar, k, mass, math.sqrt(k / mass)


def sdof(length=2.0):
    """axial_sdof's spring and mass: the bar without density, its tip
    carrying the mass rho A L / 3 (nodal masses, returned last), so that the
    bar stretches on its end values alone at any step."""
    m, b, bar, k, mass, omega = _axial_bar(length, 0.0)
    return m, b, bar, k, mass, omega, [(b, [mass, 0.0, 0.0, 0.0, 0.0, 0.0])]


def ss_beam(n_bars=16, length=10.0, rho=RHO):
    m, nodes, bars, _ = continuous_spans("plane", dict(E=E, nu=NU, rho=rho), dict(sx=A, iz=IZ, iy=IZ, ix=IZ),
                                         length, n_bars, 1, "dx dy", "dy")
    return m, nodes, bars


def free_index(n_bars, node_index, comp):
    """Free-equation number in a pinned-roller plane beam: node 0 keeps rz,
    the inner nodes keep dx, dy, rz, the last node dx and rz."""
    if node_index == 0:
        return {5: 0}[comp]
    base = 1 + 3 * (node_index - 1)
    if node_index == n_bars:
        return base + {0: 0, 5: 1}[comp]
    return base + {0: 0, 1: 1, 5: 2}[comp]


def test_free_vibration_of_the_average_scheme_is_a_pure_rotation():
    m, _, _, _, _, w, tip_mass = sdof()
    dt, u0 = 2 * math.pi / w / 16, 1e-3
    d, v, a, energy = m.time_history(dt, [[0.0]] * 161, u0=[u0], nodal_masses=tip_mass)
    turn = 2 * math.atan(w * dt / 2)  # no decay, phase error only
    assert [row[0] for row in d] == pytest.approx([u0 * math.cos(turn * k) for k in range(161)], abs=1e-12 * u0)
    assert energy == pytest.approx([energy[0]] * 161, rel=1e-12)
    assert a[0][0] == pytest.approx(-w * w * u0, rel=1e-12)


@pytest.mark.parametrize("steps_per_period", [50, 100, 200])
def test_harmonic_response_converges_to_the_exact_solution(steps_per_period):
    m, tip, _, k, _, w, tip_mass = sdof()
    wf, f0 = 0.7 * w, 2.0e4
    dt = 2 * math.pi / w / steps_per_period
    n = 6 * steps_per_period
    force = m.harmonic_force(tip, 0, f0, wf, dt, n)
    d = [row[0] for row in m.time_history(dt, force, nodal_masses=tip_mass)[0]]
    r = wf / w
    t = np.arange(n + 1) * dt
    exact = f0 / k / (1 - r * r) * (np.sin(wf * t) - r * np.sin(w * t))
    err = np.max(np.abs(np.array(d) - exact)) / np.max(np.abs(exact))
    # Second-order scheme: the phase error after six periods goes as (w dt)^2.
    assert err < 4 * (2 * math.pi / steps_per_period) ** 2


def test_undamped_free_beam_conserves_energy_and_hht_damps_high_modes():
    m, nodes, _ = ss_beam()
    n = len(m.seismic_force(1, [0.0])[0])  # the free DOFs: a force row's length
    rng = np.random.default_rng(7)
    u0 = list(1e-4 * rng.standard_normal(n))
    v0 = list(1e-3 * rng.standard_normal(n))
    force = [[0.0] * n] * 401
    avg = m.time_history(1e-3, force, u0=u0, v0=v0)
    assert avg[3] == pytest.approx([avg[3][0]] * 401, rel=1e-10)
    same = m.time_history(1e-3, force, u0=u0, v0=v0, scheme="HHT", alpha=0.0)
    assert same == avg
    linear_ignores_alpha = m.time_history(1e-5, force[:20], u0=u0, scheme="linear", alpha=0.3)
    assert linear_ignores_alpha == m.time_history(1e-5, force[:20], u0=u0, scheme="Linear_Acceleration")
    hht = m.time_history(1e-3, force, u0=u0, v0=v0, scheme="hht", alpha=-0.1)
    assert hht[3][-1] < 0.9 * hht[3][0]


def test_rayleigh_damping_decay():
    m, _, _, _, _, w, tip_mass = sdof()
    xi = 0.05
    dt, u0 = 2 * math.pi / w / 400, 1e-3
    d = [row[0] for row in m.time_history(dt, [[0.0]] * 2001, u0=[u0], rayleigh=(0.0, 2 * xi / w),
                                          nodal_masses=tip_mass)[0]]
    wd = w * math.sqrt(1 - xi * xi)
    t = np.arange(2001) * dt
    exact = u0 * np.exp(-xi * w * t) * (np.cos(wd * t) + xi / math.sqrt(1 - xi * xi) * np.sin(wd * t))
    assert np.max(np.abs(np.array(d) - exact)) < 2e-3 * u0


def test_omitted_arguments_equal_their_defaults():
    m, _, _, _, _, _ = axial_sdof()
    base = m.time_history(1e-4, [[1.0], [2.0], [0.0]])
    assert base == m.time_history(1e-4, [[1.0], [2.0], [0.0]], u0=[], v0=[], rayleigh=(0.0, 0.0), scheme="average")
    d, v, a, e = m.time_history(1e-4, [], u0=[1e-3], v0=[0.2], rayleigh=(1.0, 0.0))
    assert len(d) == len(v) == len(a) == len(e) == 1
    one = m.time_history(1e-4, [[5.0]])
    assert len(one[0]) == 1 and one[2][0][0] > 0.0


# ---------------------------------------------------------------- what a history holds


@pytest.fixture(scope="module")
def beam_run():
    m, nodes, bars = ss_beam(8)
    w = m.modal_frequencies()[0]
    dt = 2 * math.pi / w / 16
    force = m.harmonic_force(nodes[3], 1, 1e4, 0.9 * w, dt, 40)
    return m, bars, dt, force, m.time_history(dt, force, rayleigh=(0.0, 1e-3))


def test_a_history_reads_as_its_list_of_rows(beam_run):
    m, bars, dt, force, (d, v, a, energy) = beam_run
    rows = d.tolist()
    assert type(rows) is list and all(type(r) is list and type(r[0]) is float for r in rows)
    n = len(m.seismic_force(1, [0.0])[0])  # the free DOFs: a force row's length
    assert len(d) == len(rows) == 41 and all(len(r) == n for r in rows)
    assert type(energy) is list and len(energy) == 41
    assert [r for r in d] == rows  # iteration
    for key in (0, 7, 40, -1, -41, slice(2, 9), slice(None, None, -3), slice(30, 5, -7), slice(9, 2), slice(-5, None)):
        assert d[key] == rows[key], key
    for key in (41, -42):
        with pytest.raises(IndexError):
            d[key]
    with pytest.raises(TypeError):
        d["1"]
    # Equal to its rows either way round, to the same run, not to another history.
    assert d == rows and rows == d and not d != rows
    assert d == m.time_history(dt, force, rayleigh=(0.0, 1e-3))[0]
    assert d != v and d != rows[:-1] and d != rows[::-1]
    assert max(max(map(abs, r)) for r in rows) > 0.0
    # The builders' force rows are histories too, read the same way.
    assert type(force) is tavo.History and force[3] == force.tolist()[3] and len(force[3]) == n


def test_a_history_is_held_once_as_doubles_that_numpy_reads_in_place(beam_run):
    m, bars, dt, force, (d, v, a, energy) = beam_run
    arr = np.asarray(d)
    assert arr.dtype == np.float64 and arr.shape == (41, len(d[0]))
    assert np.shares_memory(arr, np.asarray(d))  # the record itself, no copy
    assert arr.tolist() == d.tolist()
    assert not arr.flags.writeable
    with pytest.raises(ValueError):
        arr[0, 0] = 1.0
    # A history goes back in as it is: the same numbers as its rows as lists
    # (the velocities: rows of the same layout that carry no run).
    assert m.time_history(dt, force) == m.time_history(dt, force.tolist())
    for b in bars[:3]:
        assert m.bar_force_history(v, b) == m.bar_force_history(v.tolist(), b)
    assert str(d) == f"History of 41 rows of {len(d[0])} values (h.tolist() gives them as lists)"


def test_bar_force_history_is_a_history_of_end_forces(beam_run):
    """The end forces of a bar along a run, held as the displacements are:
    one row of 12 a row of the run; rows without the run (lists) give each
    row's elastic forces alone."""
    m, bars, dt, force, (d, v, a, energy) = beam_run
    f = m.bar_force_history(d, bars[2])
    assert type(f) is tavo.History and len(f) == len(d)
    arr = np.asarray(f)
    assert arr.dtype == np.float64 and arr.shape == (len(d), 12) and arr.nbytes == 8 * 12 * len(d)
    elastic = m.bar_force_history(d.tolist(), bars[2])
    assert elastic == [m.bar_force_history([row], bars[2])[0] for row in d]
    assert f != elastic
    assert f[-1] == f.tolist()[-1] and max(map(abs, f[20])) > 0.0
    assert str(f) == f"History of {len(d)} rows of 12 values (h.tolist() gives them as lists)"
    none = m.bar_force_history([], bars[2])
    assert type(none) is tavo.History and none == [] and none == () and len(none) == 0


SEQUENCES = {
    "tuple of lists": tuple,
    "tuple of tuples": lambda rows: tuple(map(tuple, rows)),
    "list of tuples": lambda rows: [tuple(r) for r in rows],
    "list of arrays": lambda rows: [np.array(r) for r in rows],
}


@pytest.mark.parametrize("form", SEQUENCES.values(), ids=SEQUENCES.keys())
def test_a_history_equals_its_rows_in_any_sequence(beam_run, form):
    d = beam_run[4][0]
    rows = d.tolist()
    assert d == form(rows) and not d != form(rows)
    nudged = [list(r) for r in rows]
    nudged[7][3] = math.nextafter(nudged[7][3], math.inf)  # one value, by one bit
    assert d != form(nudged) and not d == form(nudged)
    assert d != form(rows[:-1]) and d != form(rows[::-1])
    assert d != form([r[:-1] for r in rows])
    assert d != tuple(["not a row"] * len(rows)) and d != tuple([1.0] * len(rows))


def odd_values():
    """Six values whose bits a round trip through text or arithmetic would
    change: signed zero, infinities, the least subnormal, a NaN with a payload."""
    return struct.pack("<5d", -0.0, math.inf, -math.inf, 5e-324, 1.0) + bytes.fromhex("0100000000f8ff7f")


def test_a_history_copies_and_pickles_bit_for_bit(beam_run):
    d, v = beam_run[4][:2]
    # Read-only, so a copy is the History itself, also inside other objects.
    assert copy.copy(d) is d and copy.deepcopy(d) is d
    held = copy.deepcopy({"run": [d, d]})
    assert held["run"][0] is d and held["run"][1] is d
    raw = odd_values()
    cases = {
        "run": d,
        "odd bits, 2 rows of 3": tavo.History._from_bytes(raw, 2, b""),
        "rows of 1, 0 and 5 values": tavo.History._from_bytes(raw, 3, struct.pack("<3Q", 1, 1, 6)),
        "3 rows of none": tavo.History._from_bytes(b"", 3, b""),
        "no rows": tavo.History._from_bytes(b"", 0, b""),
        "a ground motion's rows": beam_run[0].seismic_force(1, [0.0, 1.5, -2.0]),
    }
    assert [len(r) for r in cases["rows of 1, 0 and 5 values"]] == [1, 0, 5]
    assert cases["odd bits, 2 rows of 3"][1][0] == 5e-324
    for label, h in cases.items():
        values = sum(len(r) for r in h)
        for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
            blob = pickle.dumps(h, protocol)
            back = pickle.loads(blob)
            assert type(back) is tavo.History and back is not h, label
            assert [len(r) for r in back] == [len(r) for r in h], label
            assert pickle.dumps(back, protocol) == blob, label  # every bit, NaN payloads included
            if protocol >= 3:  # bytes held as they are: 8 bytes a value and a few names
                # (a run's displacements carry its velocities and accelerations)
                held = 3 * values if label == "run" else values
                assert len(blob) < 8 * held + 400, (label, protocol)
    back = pickle.loads(pickle.dumps(d))
    assert back == d and np.asarray(back).tobytes() == np.asarray(d).tobytes()
    # The rows of a ground motion keep their accelerogram, read back bit for
    # bit: the members' own bending in a history takes it.
    ground = cases["a ground motion's rows"]
    assert ground.__reduce__()[1][3] == (1, struct.pack("<3d", 0.0, 1.5, -2.0))
    assert pickle.loads(pickle.dumps(ground)).__reduce__() == ground.__reduce__()
    assert len(d.__reduce__()[1]) == 5 and len(v.__reduce__()[1]) == 3
    assert struct.pack("<d", pickle.loads(pickle.dumps(cases["odd bits, 2 rows of 3"]))[1][2]) == raw[40:]


@pytest.mark.parametrize("args, error, text", [
    ((b"\0" * 15, 1, b""), ValueError, "History._from_bytes: data holds 15 bytes, not a whole number of 8-byte values"),
    ((b"\0" * 24, 2, b""), ValueError, "History._from_bytes: 3 values do not fill 2 rows of one length"),
    ((b"\0" * 8, 0, b""), ValueError, "History._from_bytes: 1 values do not fill 0 rows of one length"),
    ((b"\0" * 16, 2, struct.pack("<2Q", 1, 1)), ValueError,
     "History._from_bytes: ends must hold one count a row (2), never decreasing, the last the number of values (2)"),
    ((b"\0" * 16, 2, struct.pack("<2Q", 3, 2)), ValueError,
     "History._from_bytes: ends must hold one count a row (2), never decreasing, the last the number of values (2)"),
    ((b"\0" * 16, 1, struct.pack("<2Q", 1, 2)), ValueError,
     "History._from_bytes: ends must hold one count a row (1), never decreasing, the last the number of values (2)"),
    ((b"\0" * 16, 2, b"\0" * 7), ValueError, "History._from_bytes: ends holds 7 bytes, not a whole number of 8-byte values"),
    (("00", 1, b""), TypeError, "'str' object is not an instance of 'bytes'"),
    ((b"", 2**62, b""), MemoryError, "History._from_bytes: no memory for the ends of 4611686018427387904 rows"),
    ((b"\0" * 16, 2, b"", (1, b"\0" * 8)), ValueError,
     "History._from_bytes: ground must hold a direction 0..5 and one acceleration a row (2), not 1 along 1"),
    ((b"\0" * 16, 2, b"", (6, b"\0" * 16)), ValueError,
     "History._from_bytes: ground must hold a direction 0..5 and one acceleration a row (2), not 2 along 6"),
    ((b"\0" * 16, 2, b"", (1, b"\0" * 15)), ValueError,
     "History._from_bytes: ground holds 15 bytes, not a whole number of 8-byte values"),
    ((b"\0" * 16, 2, b"", None, (1e-3, 0.5, 0.25, 0.0, 0.0, 0.0, None, None, None)), ValueError,
     "History._from_bytes: run must hold the velocities and accelerations as two History objects of 2 rows"),
    ((b"\0" * 16, 2, b"", None, (1e-3, 0.5, 0.25, 0.0, 0.0, 0.0, tavo.History._from_bytes(b"\0" * 8, 1, b""),
                                   tavo.History._from_bytes(b"\0" * 8, 1, b""), None)), ValueError,
     "History._from_bytes: run must hold the velocities and accelerations as two History objects of 2 rows"),
    ((b"\0" * 16, 2, b"", None, (1e-3, 0.5, 0.25, 0.0, 0.0, 0.0, tavo.History._from_bytes(b"\0" * 16, 2, b""),
                                   tavo.History._from_bytes(b"\0" * 16, 2, b""), (7, b"\0" * 16))), ValueError,
     "History._from_bytes: the run's ground must hold a direction 0..5 and one acceleration a row (2)"),
])
def test_a_malformed_pickled_history_is_refused(args, error, text):
    with pytest.raises(error) as e:
        tavo.History._from_bytes(*args)
    assert str(e.value) == text


def _run_for_pool(amplitude):
    """A run in a worker process: the history and a bar's forces along it."""
    m, nodes, bars = ss_beam(4)
    d = m.time_history(1e-3, m.harmonic_force(nodes[2], 1, amplitude, 40.0, 1e-3, 30))[0]
    return d, m.bar_force_history(d, bars[1])


def test_histories_come_back_from_a_process_pool():
    # The records of a seismic study run side by side in worker processes.
    with multiprocessing.get_context("spawn").Pool(2) as pool:
        got = pool.map(_run_for_pool, [1e4, -3e4])
    for amplitude, (d, f) in zip([1e4, -3e4], got):
        want_d, want_f = _run_for_pool(amplitude)
        assert type(d) is type(f) is tavo.History
        assert np.asarray(d).tobytes() == np.asarray(want_d).tobytes()
        assert np.asarray(f).tobytes() == np.asarray(want_f).tobytes()
    # Opposite loads, opposite forces.
    assert got[1][1][15][5] * got[0][1][15][5] < 0.0


def test_moving_load_at_low_speed_follows_the_static_influence_line():
    n_bars, L, P = 20, 10.0, -1.0e4
    m, nodes, _ = ss_beam(n_bars, L)
    w1 = m.modal_frequencies()[0]
    path = [(node, L * i / n_bars) for i, node in enumerate(nodes)]
    speed = 0.5  # crossing time 20 s, first period ~ 0.39 s
    steps = 2000
    dt = L / speed / steps
    force = m.moving_convoy_force(path, [(0.0, P)], [], speed, 1, 0.0, dt, steps)
    # Stiffness-proportional damping of 5 % at the first mode.
    d = m.time_history(dt, force, rayleigh=(0.0, 2 * 0.05 / w1))[0]
    mid = free_index(n_bars, n_bars // 2, 1)
    x = np.arange(steps + 1) * speed * dt
    xs = np.minimum(x, L - x)
    static = P * xs * (3 * L**2 - 4 * xs**2) / (48 * E * IZ)  # midspan deflection, load at x
    got = np.array([row[mid] for row in d])
    assert np.max(np.abs(got - static)) < 0.02 * np.max(np.abs(static))
    assert got.min() == pytest.approx(static.min(), rel=0.02)


def test_seismic_force_is_the_inertia_of_the_rigid_ground_motion():
    """The ground moves the beam as a rigid body, supports and all: each row
    is the consistent load of the line load -rho A a_g, which a bar's
    mass carries to its ends whether they are free or held: rho A Le at
    every inner node's dy, the fixed-end moments -+rho A a_g Le^2 / 12 at the
    supports' free rotations, nothing along dx nor at the inner rotations."""
    n_bars, length = 8, 10.0
    m, nodes, _ = ss_beam(n_bars, length)
    accel = [0.0, 1.5, -2.0, 0.25]
    rows = m.seismic_force(1, accel)
    assert len(rows) == 4
    le, line = length / n_bars, RHO * A
    for row, ag in zip(rows, accel):
        want = np.zeros(len(row))
        for i in range(1, n_bars):
            want[free_index(n_bars, i, 1)] = -line * le * ag
        want[free_index(n_bars, 0, 5)] = -line * ag * le**2 / 12
        want[free_index(n_bars, n_bars, 5)] = line * ag * le**2 / 12
        assert list(row) == pytest.approx(list(want), abs=1e-12 * line * le * 2.0)
    assert m.seismic_force(5, []) == []


def test_seismic_response_of_a_sdof_matches_its_relative_motion():
    # Constant ground acceleration: relative motion u = -m a_g / k (1 - cos w t).
    m, _, _, k, mass, w, tip_mass = sdof()
    dt, ag = 2 * math.pi / w / 200, 3.0
    force = m.seismic_force(0, [ag] * 601, nodal_masses=tip_mass)
    d = [row[0] for row in m.time_history(dt, force, nodal_masses=tip_mass)[0]]
    t = np.arange(601) * dt
    exact = -mass * ag / k * (1 - np.cos(w * t))
    assert min(d) < 0.0
    assert np.max(np.abs(np.array(d) - exact)) < 5e-3 * mass * ag / k


def test_seismic_response_of_a_rod_matches_its_relative_motion():
    """Constant ground acceleration on an axial bar with its own mass,
    clamped at one end: the rod's tip, relative to the ground, is
    u = -sum_k (-1)^(k+1) c_k (1 - cos w_k t), w_k = (2k - 1) pi / 2L
    sqrt(E / rho), c_k = 16 rho a_g L^2 / ((2k - 1)^3 pi^3 E), whose sum
    is the static u_s = rho a_g L^2 / (2 E) under the rod's own inertia.
    The step follows the rod's own axial frequencies: the bar stretches
    between its ends on its own and the ground's inertia loads that motion
    too. Each mode turns at the average scheme's rate 2 atan(w_k dt / 2) a
    step."""
    m, _, _, k, mass, w = axial_sdof()
    length = 2.0
    dt, ag = 2 * math.pi / w / 200, 3.0
    force = m.seismic_force(0, [ag] * 601)
    d = np.array([row[0] for row in m.time_history(dt, force)[0]])
    steps = np.arange(601)
    static = RHO * ag * length**2 / (2 * E)
    exact = np.zeros(601)
    for j in range(1, 400):
        wk = (2 * j - 1) * math.pi / (2 * length) * math.sqrt(E / RHO)
        ck = 16 * RHO * ag * length**2 / ((2 * j - 1) ** 3 * math.pi**3 * E)
        exact -= (-1) ** (j + 1) * ck * (1 - np.cos(2 * math.atan(wk * dt / 2) * steps))
    # It lags behind the ground, swinging back up to twice u_s.
    assert d.max() < 1e-2 * static
    assert -2.0 * static < np.min(d) < -1.6 * static
    assert np.max(np.abs(d - exact)) < 5e-3 * static


def test_harmonic_force_rows():
    m, tip, _, _, _, _ = axial_sdof()
    rows = m.harmonic_force(tip, 0, 10.0, 3.0, 0.1, 4)
    assert [r[0] for r in rows] == pytest.approx([10.0 * math.sin(3.0 * 0.1 * i) for i in range(5)], abs=1e-14)
    assert rows[0] == [0.0]
    assert m.harmonic_force(tip, 0, 10.0, 3.0, 0.1, 0) == [[0.0]]
    # Just more than twice a period is still this sine, alternating in sign
    # and growing as the samples drift off its zeros; a static load of none
    # takes any step.
    dt = 0.999 * math.pi / 3.0
    rows = [r[0] for r in m.harmonic_force(tip, 0, 10.0, 3.0, dt, 4)]
    assert rows == pytest.approx([10.0 * math.sin(3.0 * dt * i) for i in range(5)], abs=1e-14)
    assert rows[1] > 0 > rows[2] and abs(rows[2]) > abs(rows[1])
    assert m.harmonic_force(tip, 0, 10.0, 0.0, 1e308, 2) == [[0.0]] * 3


@pytest.mark.parametrize("length", [5e-324, 1e-12])
def test_a_convoy_block_shorter_than_the_rounding_is_a_point_load(length):
    # A block 5e-324 m long had an infinite intensity (rows of inf and NaN);
    # one of 1e-12 m fell between two stations' tributary lengths as a
    # difference of rounded abscissae. Each is its total at its middle, the
    # rows of that axle, which share its load between the stations around it.
    m, nodes, _ = ss_beam(8, 8.0)
    path = [(node, float(i)) for i, node in enumerate(nodes)]
    block = m.moving_convoy_force(path, [], [(-length / 2, length, -5e3)], 1.0, 1, 0.3, 0.5, 12)
    axle = m.moving_convoy_force(path, [(0.0, -5e3)], [], 1.0, 1, 0.3, 0.5, 12)
    assert block == axle
    # Between stations 3 and 4 at step 7 (x = 3.8): 20 % and 80 % of it,
    # downward.
    row = block[7]
    assert row[free_index(8, 3, 1)] == pytest.approx(-1e3) and row[free_index(8, 4, 1)] == pytest.approx(-4e3)


def test_sweep_peaks_at_the_critical_speed():
    # A regular train of axles D apart excites the first mode when D / v is
    # a multiple of its period: the first resonance is at v = D f0.
    n_bars, L = 20, 20.0
    m, nodes, _ = ss_beam(n_bars, L)
    f0 = m.modal_frequencies()[0] / (2 * math.pi)
    D = 6.0
    axles = [(-D * i, -1.0e3) for i in range(12)]
    path = [(node, L * i / n_bars) for i, node in enumerate(nodes)]
    mid = free_index(n_bars, n_bars // 2, 1)
    v_crit = D * f0
    speeds = [v_crit * s for s in (0.8, 0.9, 1.0, 1.1, 1.2)]
    w1 = 2 * math.pi * f0
    sweep = m.hslm_resonance_sweep(path, axles, [], 1, mid, speeds, rayleigh=(0.0, 2 * 0.02 / w1),
                                   nsteps_per_crossing=800)
    assert [s for s, _ in sweep] == speeds
    peaks = [p for _, p in sweep]
    assert max(range(5), key=lambda i: peaks[i]) == 2
    assert peaks[2] > 1.15 * max(peaks[0], peaks[4])


def hslm_deck(n_bars=20, length=20.0):
    """A 20 m concrete slab span (15 t/m, f0 about 6.6 Hz), pinned and on rollers,
    y up; returns (model, nodes, free equation of the midspan dy)."""
    m, nodes, _, _ = continuous_spans("plane", dict(E=DECK_E, nu=0.2, rho=DECK_RHO),
                                      dict(sx=DECK_A, iz=DECK_I, iy=DECK_I, ix=DECK_I), length, n_bars, 1,
                                      "dx dy", "dy")
    return m, nodes, free_index(n_bars, n_bars // 2, 1)


DECK_E, DECK_RHO, DECK_A, DECK_I = 35e9, 2500.0, 6.0, 1.2


def modal_midspan_peak(axles, length, speed, beta, steps, modes=5):
    """Peak midspan deflection of a simply supported Euler-Bernoulli beam under
    point loads entering at x = 0, by its exact sine modes, each integrated by
    the average-acceleration scheme with the sweep's time step; stiffness-
    proportional damping beta."""
    mu, ei = DECK_RHO * DECK_A, DECK_E * DECK_I
    offs = np.array([o for o, _ in axles])
    loads = np.array([p for _, p in axles])
    extent = max(0.0, offs.max()) - min(0.0, offs.min())
    dt = (length + extent) / speed / steps
    j = np.arange(1, modes + 1)
    w = (j * math.pi / length) ** 2 * math.sqrt(ei / mu)
    x = -max(0.0, offs.max()) + speed * dt * np.arange(steps + 1)[:, None] + offs[None, :]
    on_deck = np.where((x >= 0) & (x <= length), loads[None, :], 0.0)
    f = np.einsum("ta,tam->tm", on_deck, np.sin(x[:, :, None] * j * math.pi / length)) / (mu * length / 2)
    c, k = beta * w * w, w * w
    q, qd = np.zeros(modes), np.zeros(modes)
    qdd = f[0] - c * qd - k * q
    keff = k + 2 * c / dt + 4 / dt**2
    mid = np.sin(j * math.pi / 2)
    peak = 0.0
    for i in range(1, steps + 1):
        qn = (f[i] + 4 / dt**2 * q + 4 / dt * qd + qdd + c * (2 / dt * q + qd)) / keff
        qddn = 4 / dt**2 * (qn - q) - 4 / dt * qd - qdd
        qd, q, qdd = qd + dt / 2 * (qdd + qddn), qn, qddn
        peak = max(peak, abs(q @ mid))
    return peak


def test_hslm_train_enters_the_deck_by_default():
    """The library train has every axle ahead of its reference point. Left to its
    default start the train enters the deck at the first station and leaves it
    past the last: at a crawl the peak is the static extreme of the whole train
    on the deflection line (blocks included), and at the critical speed D f0
    the resonance of the exact modal solution builds up, several times the
    static deflection (from a train standing on the deck at the first instant
    and running off it, the coaches behind never reached the span)."""
    n, L = 20, 20.0
    m, nodes, mid = hslm_deck(n, L)
    path = [(node, L * i / n) for i, node in enumerate(nodes)]
    line = m.influence_line("displacement", nodes, load_comp=1, node=nodes[n // 2], comp=1)
    train = [(o, -1e3 * p) for o, p in tavo.hslm_a(1)[0]]  # N, downward
    blocks = [(0.0, 25.0, -150e3 * 25.0), (32.0, 25.0, -150e3 * 25.0)]  # SW/2
    f0 = m.modal_frequencies()[0] / (2 * math.pi)
    beta = 2 * 0.02 / (2 * math.pi * f0)

    crawl = m.hslm_resonance_sweep(path, train, [], 1, mid, [1.0], rayleigh=(0.0, beta), nsteps_per_crossing=4000)
    assert crawl[0][1] == pytest.approx(-line.moving_load_extreme(train)[1], rel=5e-3)
    sw2 = m.hslm_resonance_sweep(path, [], blocks, 1, mid, [1.0], rayleigh=(0.0, beta), nsteps_per_crossing=4000)
    assert sw2[0][1] == pytest.approx(-line.pattern_extreme([], blocks)[1], rel=5e-3)

    v_crit = 18.0 * f0  # coach length D = 18 m
    peak = m.hslm_resonance_sweep(path, train, [], 1, mid, [v_crit], rayleigh=(0.0, beta),
                                  nsteps_per_crossing=4000)[0][1]
    assert peak == pytest.approx(modal_midspan_peak(train, L, v_crit, beta, 4000), rel=3e-2)
    assert peak > 4 * crawl[0][1]
    # An explicit start is kept: the reference at the first station puts the
    # whole train on and beyond the span at once.
    at_zero = m.hslm_resonance_sweep(path, train, [], 1, mid, [v_crit], rayleigh=(0.0, beta), r0=0.0,
                                     nsteps_per_crossing=4000)[0][1]
    assert at_zero < peak / 3


def test_sweep_entry_rules():
    m, nodes, _ = ss_beam(8, 8.0)
    path = [(node, float(i)) for i, node in enumerate(nodes)]
    mid = free_index(8, 4, 1)
    assert m.hslm_resonance_sweep(path, [(0.0, -1.0)], [], 9, mid, []) == []
    pair = m.hslm_resonance_sweep(path, [(0.0, -1.0)], [], 1, mid, [20.0, 20.0], nsteps_per_crossing=50)
    assert pair[0] == pair[1]
    avg = m.hslm_resonance_sweep(path, [(0.0, -1.0)], [], 1, mid, [20.0], nsteps_per_crossing=50)
    hht = m.hslm_resonance_sweep(path, [(0.0, -1.0)], [], 1, mid, [20.0], scheme="hht", nsteps_per_crossing=50)
    assert avg == hht
    assert m.hslm_resonance_sweep(path, [(0.0, -1.0)], [], 1, 10**6, [20.0], nsteps_per_crossing=5) == [(20.0, 0.0)]
    one = m.hslm_resonance_sweep(path, [(0.0, -1.0)], [], 1, mid, [20.0], nsteps_per_crossing=0)
    assert one[0][1] >= 0.0
    with pytest.raises(ValueError, match="^HSLM resonance sweep failed: assembly error: unsupported: "
                                         "hslm_resonance_sweep: empty deck path$"):
        m.hslm_resonance_sweep([], [(0.0, -1.0)], [], 1, mid, [])
    for bad in (0.0, -3.0, float("nan")):
        with pytest.raises(ValueError, match="hslm_resonance_sweep: speed .* must be > 0$"):
            m.hslm_resonance_sweep(path, [(0.0, -1.0)], [], 1, mid, [20.0, bad], nsteps_per_crossing=5)
    with pytest.raises(ValueError) as e:
        m.hslm_resonance_sweep(path, [(0.0, -1.0)], [], 1, mid, [20.0], scheme="Newmark")
    assert str(e.value) == "unknown scheme 'Newmark', expected one of `average`, `average_acceleration`, `linear`, `linear_acceleration`, `hht`"


@pytest.mark.parametrize(
    "kwargs, text",
    [
        (dict(dt=0.0), "time_history: dt must be a finite time step > 0 (got 0)"),
        (dict(dt=float("nan")), "time_history: dt must be a finite time step > 0 (got NaN)"),
        (dict(rayleigh=(float("nan"), 0.0)), "time_history: Rayleigh alpha must be finite and >= 0 (got NaN)"),
        (dict(rayleigh=(0.0, -1.0)), "time_history: Rayleigh beta must be finite and >= 0 (got -1)"),
        (dict(scheme="hht", alpha=-0.5), "time_history: HHT alpha must lie in [-1/3, 0] (got -0.5)"),
        (dict(scheme="hht", alpha=0.2), "time_history: HHT alpha must lie in [-1/3, 0] (got 0.2)"),
        (dict(u0=[0.0, 0.0]), "time_history: u0 has 2 entries, expected 1 free DOFs"),
        (dict(v0=[float("inf")]), "time_history: v0[0] must be finite (got inf)"),
        (dict(force=[[0.0], [0.0] * 6]), "time_history: force row 1 has 6 entries, expected 1 free DOFs"),
        (dict(force=[[float("nan")]]), "time_history: force row 0 entry 0 must be finite (got NaN)"),
        (dict(dt=1.0, scheme="linear", u0=[1e-3]), "time_history: dt = 1 s exceeds the stability limit"),
        # beta dt^2 K was inf: "effective matrix not positive-definite", of no step
        (dict(dt=1e306), "time_history: dt = 1e306 s makes the effective matrix M + gamma dt C + beta dt^2 K "
                         "overflow (beta dt^2 K passes the largest number): take a time step the response can "
                         "follow"),
        (dict(dt=1e150), "time_history: dt = 1e150 s makes the effective matrix"),
    ],
)
def test_time_history_refusals(kwargs, text):
    m, _, _, _, _, _ = axial_sdof()
    args = dict(dt=1e-4, force=[[0.0], [0.0]])
    args.update(kwargs)
    dt, force = args.pop("dt"), args.pop("force")
    with pytest.raises(ValueError) as e:
        m.time_history(dt, force, **args)
    assert str(e.value).startswith("time history failed: assembly error: unsupported: " + text)


def test_time_history_scheme_and_model_refusals():
    m, _, _, _, _, _ = axial_sdof()
    with pytest.raises(ValueError) as e:
        m.time_history(1e-3, [], scheme="avg")
    assert str(e.value) == "unknown scheme 'avg', expected one of `average`, `average_acceleration`, `linear`, `linear_acceleration`, `hht`"
    with pytest.raises(TypeError) as e:
        m.time_history(1e-3, [], rayleigh=[0.0, 0.0])
    assert "while processing 'rayleigh'" in e.value.__notes__
    massless, _, _ = ss_beam(4, rho=0.0)
    with pytest.raises(ValueError, match="^time history failed: assembly error: unsupported: time_history: no "
                                         "mass on any free DOF \\(define ρ on the materials or give nodal "
                                         "masses\\)$"):
        massless.time_history(1e-3, [])
    m.add_cable_element(1, 2, 2.0, 1e6)
    with pytest.raises(ValueError, match="^time history failed: model carries cable elements, which linear "
                                         "time-history integration"):
        m.time_history(1e-3, [])


def test_force_builder_refusals():
    m, tip, _, _, _, _ = axial_sdof()
    prefix = "assembly error: unsupported: "
    cases = [
        (lambda: m.seismic_force(6, [1.0]), "seismic force failed: " + prefix +
         "seismic_force: dir 6 must be 0..5 (dx, dy, dz, rx, ry, rz)"),
        (lambda: m.seismic_force(0, [1.0, float("nan")]), "seismic force failed: " + prefix +
         "seismic_force: accel[1] must be finite (got NaN)"),
        (lambda: m.harmonic_force(tip, 6, 1.0, 1.0, 0.1, 3), "harmonic force failed: " + prefix +
         "harmonic_force: comp 6 must be 0..5 (dx, dy, dz, rx, ry, rz)"),
        (lambda: m.harmonic_force(99, 0, 1.0, 1.0, 0.1, 3), "harmonic force failed: " + prefix +
         "harmonic_force: missing node 99"),
        (lambda: m.harmonic_force(tip, 1, 1.0, 1.0, 0.1, 3), "harmonic force failed: " + prefix +
         f"harmonic_force: node {tip} DOF dy is held by its support, which would take the force as a reaction; "
         "load a free DOF"),
        (lambda: m.harmonic_force(tip, 0, 1.0, 1.0, 0.0, 3), "harmonic force failed: " + prefix +
         "harmonic_force: dt must be a finite time step > 0 (got 0)"),
        (lambda: m.harmonic_force(tip, 0, 1.0, float("inf"), 0.1, 3), "harmonic force failed: " + prefix +
         "harmonic_force: omega must be finite (got inf)"),
        # Rows of NaN: the phase omega dt k overflowed.
        (lambda: m.harmonic_force(tip, 0, 1.0, 10.0, 1e308, 3), "harmonic force failed: " + prefix +
         "harmonic_force: dt = 1e308 s samples omega = 10 rad/s twice a period or less (omega dt = inf, which "
         "must stay below pi): the rows would be those of another frequency; take dt below pi / omega = "
         "3.142e-1 s"),
        # Every sample a zero of the sine: a load of none.
        (lambda: m.harmonic_force(tip, 0, 1.0, -2.0, math.pi / 2, 3), "harmonic force failed: " + prefix +
         "harmonic_force: dt = 1.5707963267948966 s samples omega = -2 rad/s twice a period or less (omega dt "
         "= 3.141592653589793, which must stay below pi): the rows would be those of another frequency; take dt "
         "below pi / omega = 1.571e0 s"),
        # A mistyped step count is refused before the history is allocated.
        (lambda: m.harmonic_force(tip, 0, 1.0, 1.0, 0.1, 2**62), "harmonic force failed: " + prefix +
         "harmonic_force: nsteps 4611686018427387904 with 1 free DOFs exceeds a history of "
         "1000000000 values"),
        # Loads whose sum passes the largest number gave rows of inf.
        (lambda: m.moving_convoy_force([(tip, 0.0)], [(0.0, 1e308)], [(0.0, 1.0, 1e308)], 1.0, 0, 0.0, 0.1, 3),
         "moving convoy force failed: " + prefix + "moving_convoy_force: axle 0 load must be finite and small "
         "enough that the pattern's loads sum to a finite number (got 1e308)"),
        (lambda: m.moving_convoy_force([(tip, 0.0)], [], [(0.0, 0.5, 1e308)], 1.0, 0, 0.0, 0.1, 3),
         "moving convoy force failed: " + prefix + "moving_convoy_force: segment 0 total must be finite and small "
         "enough that the pattern's loads sum to a finite number (got 1e308)"),
        (lambda: m.moving_convoy_force([(tip, 0.0), (tip, 1.0)], [(0.0, 1.0)], [], 1.0, 0, 0.0, 0.1, 10**9),
         "moving convoy force failed: " + prefix + "moving_convoy_force: nsteps 1000000000 with 1 free "
         "DOFs exceeds a history of 1000000000 values"),
    ]
    for call, text in cases:
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == text
