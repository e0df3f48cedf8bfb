"""Moving-convoy force rows station by station, and the bar force history
against the static recovery of the same displacements."""
import math

import numpy as np
import pytest

import tavo
from _builders import bar_line

E, NU, RHO = 210e9, 0.3, 7850.0
A, IZ = 1e-2, 1e-5


def cantilever(n_bars=5, length=10.0, bar_kwargs=None):
    m, nodes, bars, _, _ = bar_line("plane", dict(E=E, nu=NU, rho=RHO), dict(sx=A, iz=IZ, iy=IZ, ix=IZ),
                                    length, n_bars, bar_kwargs=bar_kwargs)
    m.support(nodes[0], "dx dy rz")
    return m, nodes, bars


def dy(i):
    """Free equation of dy at node i of the clamped plane cantilever."""
    return 3 * (i - 1) + 1


@pytest.fixture(scope="module")
def deck():
    m, nodes, _ = cantilever()
    return m, [(n, 2.0 * i) for i, n in enumerate(nodes)]


# Stations at s = 0 (node 0, dy blocked), 2, 4, 6, 8, 10; the load acts on dy.
@pytest.mark.parametrize(
    "axles, segments, r0, expected",
    [
        ([(3.0, -10.0)], [], 0.0, {1: -5.0, 2: -5.0}),
        ([(0.0, -10.0)], [], 2.0, {1: -10.0}),             # exactly at a station: all of it
        ([(0.0, -10.0)], [], 0.0, {}),                      # first station, blocked: dropped
        ([(10.5, 4.0), (-0.5, 4.0)], [], 0.0, {}),          # off the deck
        ([(0.5, 8.0)], [], 8.0, {4: 6.0, 5: 2.0}),          # r0 moves the reference
        ([(9.5, 4.0)], [], 0.0, {4: 1.0, 5: 3.0}),
        ([], [(3.0, 4.0, 8.0)], 0.0, {2: 4.0, 3: 4.0}),     # tributary lengths 2 + 2
        ([], [(2.5, 1.0, 3.0)], 0.0, {1: 1.5, 2: 1.5}),     # shorter than the spacing: kept
        ([], [(9.0, 4.0, 8.0)], 0.0, {5: 2.0}),             # beyond the deck end: lost
        ([], [(1.0, 0.0, 8.0), (1.0, -1.0, 8.0)], 0.0, {}), # no length, no load
        ([(2.0, -1.0)], [(0.0, 10.0, 20.0)], 0.0, {1: 3.0, 2: 4.0, 3: 4.0, 4: 4.0, 5: 2.0}),
    ],
)
def test_convoy_row(deck, axles, segments, r0, expected):
    m, path = deck
    rows = m.moving_convoy_force(path, axles, segments, 0.0, 1, r0, 0.1, 0)
    assert len(rows) == 1
    want = [0.0] * len(rows[0])
    for node_index, value in expected.items():
        want[dy(node_index)] += value
    assert rows[0] == pytest.approx(want, abs=1e-12)


@pytest.mark.parametrize("alpha", [0.0, math.pi / 6, -1.2])
@pytest.mark.parametrize("comp", [0, 1])
def test_convoy_reaches_a_skewed_support_frame_by_its_rotation(alpha, comp):
    # At a node with a support frame turned by alpha about Z the equations are
    # support components: a global force F reaches them as R^T F, with
    # u_global = R u_support, i.e. (cos a Fx + sin a Fy, -sin a Fx + cos a Fy).
    m, nodes, _ = cantilever()
    m.support(nodes[-1], "rz", rot_alpha=alpha)
    path = [(n, 2.0 * i) for i, n in enumerate(nodes)]
    rows = m.moving_convoy_force(path, [(0.0, -10.0)], [], 0.0, comp, 10.0, 0.1, 0)
    fx, fy = (-10.0, 0.0) if comp == 0 else (0.0, -10.0)
    tip = 3 * (len(nodes) - 2)  # the tip keeps its two support translations, rz is blocked
    want = [0.0] * len(rows[0])
    want[tip] = math.cos(alpha) * fx + math.sin(alpha) * fy
    want[tip + 1] = -math.sin(alpha) * fx + math.cos(alpha) * fy
    assert rows[0] == pytest.approx(want, abs=1e-12)


def test_convoy_moves_at_speed_and_keeps_its_load_on_the_deck(deck):
    m, path = deck
    rows = m.moving_convoy_force(path, [(0.0, -6.0), (-1.0, -2.0)], [], 2.0, 1, 1.0, 0.5, 4)
    # Reference at 1 + 2 * 0.5 * k: the front axle at 1, 2, 3, 4, 5.
    assert [rows[k][dy(1)] for k in range(5)] == pytest.approx([-3.0, -7.0, -5.0, -1.0, 0.0])
    assert [rows[k][dy(2)] for k in range(5)] == pytest.approx([0.0, 0.0, -3.0, -7.0, -5.0])
    # Once both axles are past the blocked first station the total is kept.
    assert [sum(rows[k]) for k in (2, 3, 4)] == pytest.approx([-8.0] * 3)


def test_single_and_empty_paths(deck):
    m, path = deck
    one = m.moving_convoy_force([path[2]], [(4.0, 5.0), (3.0, 7.0)], [(0.0, 10.0, 9.0)], 0.0, 1, 0.0, 0.1, 0)
    assert one[0][dy(2)] == 5.0 and sum(one[0]) == 5.0
    none = m.moving_convoy_force([], [(4.0, 5.0)], [], 1.0, 1, 0.0, 0.1, 2)
    assert len(none) == 3 and all(set(r) == {0.0} for r in none)


@pytest.mark.parametrize(
    "change, text",
    [
        (dict(comp=6), "moving_convoy_force: comp 6 must be 0..5 (dx, dy, dz, rx, ry, rz)"),
        (dict(path=[(1, 0.0), (77, 2.0)]), "moving_convoy_force: missing node 77"),
        (dict(path=[(1, 0.0), (2, 2.0), (3, 2.0)]), "moving_convoy_force: path stations must be strictly "
                                                    "ascending in s"),
        (dict(path=[(2, 2.0), (1, 0.0)]), "moving_convoy_force: path stations must be strictly ascending "
                                          "in s"),
        (dict(path=[(1, 0.0), (2, float("nan"))]), "moving_convoy_force: path station 1 s must be finite "
                                                   "(got NaN)"),
        (dict(speed=float("inf")), "moving_convoy_force: speed must be finite (got inf)"),
        (dict(dt=0.0), "moving_convoy_force: dt must be a finite time step > 0 (got 0)"),
        (dict(axles=[(float("nan"), 1.0)]), "moving_convoy_force: axle 0 offset must be finite (got NaN)"),
        (dict(segments=[(0.0, 1.0, float("-inf"))]), "moving_convoy_force: segment 0 total must be finite "
                                                    "(got -inf)"),
    ],
)
def test_convoy_refusals(deck, change, text):
    m, path = deck
    args = dict(path=path, axles=[(0.0, 1.0)], segments=[], speed=1.0, comp=1, r0=0.0, dt=0.1, nsteps=2)
    args.update(change)
    with pytest.raises(ValueError) as e:
        m.moving_convoy_force(**args)
    assert str(e.value) == "moving convoy force failed: assembly error: unsupported: " + text


def test_convoy_refuses_cables_after_comp():
    m, nodes, _ = cantilever()
    m.add_cable_element(nodes[0], nodes[1], 2.0, 1e6)
    path = [(nodes[1], 0.0)]
    with pytest.raises(ValueError, match=r"comp 7 must be 0\.\.5 \(dx"):
        m.moving_convoy_force(path, [], [], 1.0, 7, 0.0, 0.1, 1)
    with pytest.raises(ValueError, match="^moving convoy force failed: model carries cable elements, which "
                                         "moving-convoy dynamic excitation does not take .*: draw each cable as a "
                                         r"bar of its Ernst chord stiffness \(cable_k_comb\)"):
        m.moving_convoy_force(path, [], [], 1.0, 1, 0.0, 0.1, 1)
    with pytest.raises(ValueError, match="^HSLM resonance sweep failed: model carries cable elements, which "
                                         "moving-convoy dynamic excitation"):
        m.hslm_resonance_sweep(path, [(0.0, 1.0)], [], 1, 0, [10.0])
    assert m.hslm_resonance_sweep(path, [(0.0, 1.0)], [], 1, 0, []) == []


# ---------------------------------------------------------------- bar force history

def free_vector(result, nodes):
    u = []
    for n in nodes[1:]:
        u += [result.node_disp(n, "dx"), result.node_disp(n, "dy"), result.node_disp(n, "rz")]
    return u


@pytest.mark.parametrize("bed", [None, "uniform", "zones"])
def test_bar_forces_match_the_static_recovery(bed):
    # The end forces of a displacement are those the analysis balanced. A
    # time history takes a Winkler bed on the end values' cubic, as the bar
    # forces read it: fed its own static response (the last step of a
    # history under a steady load, steps so long that its high frequencies
    # die out), the end forces hold the bed's share, balance the loads at
    # every free node and, without a bed, are the static recovery's.
    m, nodes, bars = cantilever(4, 8.0)
    for b in bars if bed else []:
        if bed == "uniform":
            m.bar_soil(b, kfx=2e6, kfy=5e6)
        else:
            m.bar_soil_zones(b, [(0.0, 1e6, 0.0, 0.0, 0.5), (3e6, 8e6, 0.0, 0.0, 2.0)])
    lc = m.load_case("P")
    lc.nodal_force(nodes[-1], fx=3e3, fy=-1e4)
    lc.nodal_force(nodes[2], fy=5e3)
    f = [0.0] * (3 * (len(nodes) - 1))
    f[3 * 3 + 0], f[3 * 3 + 1], f[3 * 1 + 1] = 3e3, -1e4, 5e3  # nodes 4 and 2: dx, dy, rz each
    u = m.time_history(1e4, [f] * 80, scheme="hht", alpha=-0.3)[0][-1]
    scale = 1e4 * 8.0
    rows = [m.bar_force_history([list(u)], b)[0] for b in bars]
    for row in rows:
        assert len(row) == 12
    # The tip node holds only the last bar: its extremity forces are the tip
    # load, bed or not; an inner node balances the ends that meet there with
    # its load.
    tol = 1e-9 * scale
    assert rows[-1][6:12] == pytest.approx([3e3, -1e4, 0.0, 0.0, 0.0, 0.0], abs=tol)
    for i in (1, 2, 3):
        load = [0.0, 5e3 if i == 2 else 0.0, 0.0, 0.0, 0.0, 0.0]
        meet = [rows[i - 1][6 + k] + rows[i][k] for k in range(6)]
        assert meet == pytest.approx(load, abs=tol)
    if not bed:
        r = m.solve()
        for b, row in zip(bars, rows):
            assert -row[0] == pytest.approx(r.bar_force_at(b, "N", 0.0), abs=1e-9 * scale)
            assert row[6] == pytest.approx(r.bar_force_at(b, "N", 1.0), abs=1e-9 * scale)
            assert -row[1] == pytest.approx(r.bar_force_at(b, "Ty", 0.0), abs=1e-9 * scale)
            assert -row[5] == pytest.approx(r.bar_force_at(b, "Mz", 0.0), abs=1e-9 * scale)
            assert row[11] == pytest.approx(r.bar_force_at(b, "Mz", 1.0), abs=1e-9 * scale)
        # The root bar carries the whole axial tip load: N = 3 kN in tension.
        assert rows[0][6] == pytest.approx(3e3, rel=1e-9)


def test_bar_force_history_rows():
    m, nodes, bars = cantilever(2, 4.0)
    n = 6
    assert m.bar_force_history([], bars[0]) == []
    assert m.bar_force_history([[0.0] * n], bars[1]) == [[0.0] * 12]
    rigid = [1e-3, 0.0, 0.0, 1e-3, 0.0, 0.0]  # a rigid translation of the free nodes along x
    assert m.bar_force_history([rigid], bars[1])[0] == pytest.approx([0.0] * 12, abs=1e-6)
    # Stretching bar 2 by d: N = EA d / L at both ends, opposite signs.
    stretch = [0.0, 0.0, 0.0, 1e-4, 0.0, 0.0]
    row = m.bar_force_history([stretch], bars[1])[0]
    assert row[6] == pytest.approx(E * A * 1e-4 / 2.0, rel=1e-12)
    assert row[0] == pytest.approx(-row[6], rel=1e-12)


def test_bar_force_history_refusals():
    m, nodes, bars = cantilever(3, 6.0)
    m.support(nodes[1], "dy", rot_alpha=0.3)
    with pytest.raises(ValueError) as e:
        m.bar_force_history([], 99)
    assert str(e.value) == "bar force history failed: assembly error: unsupported: bar_force_history: unknown bar 99"
    n = 3 * 3 - 1  # the turned node keeps dx, rz
    with pytest.raises(ValueError) as e:
        m.bar_force_history([[0.0] * (n - 1) + [float("nan")]], bars[2])
    assert "must be finite (got NaN)" in str(e.value)


def full_vector(result, nodes, case=0):
    """Six values a node in node order, global axes: a static displacement field in the full layout (the
    plane models here keep dx, dy, rz; the others are 0)."""
    return [result.node_disp(n, d, case) if d in ("dx", "dy", "rz") else 0.0
            for n in nodes for d in ("dx", "dy", "dz", "rx", "ry", "rz")]


def end_forces(result, bar, case=0):
    """The 12 end actions as bar_force_history gives them, from the static recovery (a plane bar carries
    N, Ty, Mz; the others are 0)."""
    def at(c, xi):
        return result.bar_force_at(bar, c, xi, case) if c in ("N", "Ty", "Mz") else 0.0
    comps = ("N", "Ty", "Tz", "Mx", "My", "Mz")
    return [-at(c, 0.0) for c in comps] + [at(c, 1.0) for c in comps]


def test_both_row_layouts_give_the_static_bar_forces():
    # A frame that holds a settlement: only the full layout carries the value
    # imposed at a blocked DOF, and with it the forces the settlement causes.
    m, nodes, bars = cantilever(3, 6.0)
    m.support(nodes[-1], "dy")
    loads = m.load_case("P")
    loads.nodal_force(nodes[1], fx=2e3, fy=-8e3, mz=1.5e3)
    settle = m.load_case("settlement")
    settle.support_disp(nodes[-1], dy=-4e-3)
    r = m.solve()
    n_free = 3 * 3 - 1
    for case in (0, 1):
        full = full_vector(r, nodes, case)
        assert len(full) == 6 * len(nodes) != n_free
        for b in bars:
            want = end_forces(r, b, case)
            scale = max(abs(v) for v in want)
            assert scale > 0
            assert m.bar_force_history([full], b)[0] == pytest.approx(want, abs=1e-9 * scale)
    # The free layout has no place for the settlement: the loads alone.
    free = free_vector(r, nodes)[:-3] + [r.node_disp(nodes[-1], "dx"), r.node_disp(nodes[-1], "rz")]
    for b in bars:
        want = end_forces(r, b, 0)
        assert m.bar_force_history([free], b)[0] == pytest.approx(want, abs=1e-9 * max(map(abs, want)))


def test_a_mode_shape_reads_as_the_same_free_row():
    # A mode shape comes in the full layout, 0 at blocked DOFs: read as such it
    # gives the forces of the same shape given over the free DOFs (read as
    # free DOFs, its entries would be other nodes' displacements).
    m, nodes, bars = cantilever(3, 6.0)
    modes = m.modal_analysis()
    shape = modes.mode_shape(0)
    free = [shape[6 * i + d] for i in range(1, len(nodes)) for d in (0, 1, 5)]
    for b in bars:
        by_full, by_free = m.bar_force_history([shape, free], b)
        assert by_full == pytest.approx(by_free, rel=1e-12, abs=1e-12 * max(map(abs, by_free)))
        assert max(map(abs, by_free)) > 0


@pytest.mark.parametrize(
    "option, supports, length, accepted",
    [
        ("plane", "dx dy rz", 4, "either the 9 free DOFs or all 24 DOFs (six a node)"),
        ("plane", "dx dy rz", 10, "either the 9 free DOFs or all 24 DOFs (six a node)"),
        ("plane", "dx dy rz", 26, "either the 9 free DOFs or all 24 DOFs (six a node)"),
        ("spatiale", None, 23, "24 (every DOF of the model free, six a node)"),
    ],
)
def test_a_row_of_neither_layout_is_refused(option, supports, length, accepted):
    m = tavo.Model(option)
    mat = m.add_material(E, nu=NU)
    sec = m.add_section(sx=A, iz=IZ, iy=IZ, ix=IZ)
    nodes = [m.add_node(2.0 * i, 0, 0) for i in range(4)]
    bars = [m.add_bar(nodes[i], nodes[i + 1], sec, mat) for i in range(3)]
    if supports:
        m.support(nodes[0], supports)
    else:
        m.elastic_support(nodes[0], kx=1e6, ky=1e6, kz=1e6)  # springs block no DOF
    rows = [[0.0] * 24, [0.0] * length]
    with pytest.raises(ValueError) as e:
        m.bar_force_history(rows, bars[1])
    assert str(e.value) == ("bar force history failed: assembly error: unsupported: bar_force_history: row 1 has "
                            f"{length} entries, but a row holds {accepted}")


# A bearing drawn as a released stub, a pier under a cap offset, a bearing
# turned in plan: the history's forces of such bars are the static forces of
# the same displacements, imposed on the same bars node by node.
TURN = 0.3
RELEASED_AND_OFFSET = {1: dict(rz_ex=True, ecc_or=(0.0, 0.1, 0.0)), 2: dict(ecc_ex=(0.0, 0.2, 0.0))}


def frame_with_hinge_offsets_and_turned_bearing():
    m, nodes, bars = cantilever(3, 6.0, RELEASED_AND_OFFSET)
    m.support(nodes[2], "dy", rot_alpha=TURN)  # a bearing turned in plan, under the hinge
    m.support(nodes[3], "dy")
    return m, nodes, bars


def imposed(nodes, bars, u):
    """The static forces of the displacements u (node -> global dx, dy, rz)
    imposed at every node of the same bars, held everywhere."""
    m, _, _ = cantilever(3, 6.0, RELEASED_AND_OFFSET)
    lc = m.load_case("u")
    for n in nodes:
        m.support(n, "dx dy rz")
        lc.support_disp(n, dx=u[n][0], dy=u[n][1], rz=u[n][2])
    # An unloaded cantilever beside the frame leaves the solve a free DOF.
    root, tip = m.add_node(0.0, -5.0, 0.0), m.add_node(1.0, -5.0, 0.0)
    m.add_bar(root, tip, 1, 1)
    m.support(root, "dx dy rz")
    return m.solve()


def test_bar_forces_of_a_history_are_the_static_forces_of_its_displacements():
    m, nodes, bars = frame_with_hinge_offsets_and_turned_bearing()
    w = m.modal_frequencies()[0]
    dt = 2 * math.pi / w / 20
    d = m.time_history(dt, m.harmonic_force(nodes[1], 1, 5e3, 0.8 * w, dt, 30), rayleigh=(0.0, 0.002))[0]
    c, s = math.cos(TURN), math.sin(TURN)
    for k in (7, 19, 30):
        row = list(d[k])
        # Free equations: dx dy rz at node 1, dx' rz at the turned node 2
        # (dy' held), dx rz at node 3.
        u = {nodes[0]: (0.0, 0.0, 0.0), nodes[1]: tuple(row[0:3]),
             nodes[2]: (c * row[3], s * row[3], row[4]), nodes[3]: (row[5], 0.0, row[6])}
        static = imposed(nodes, bars, u)
        full = [v for n in nodes for v in (u[n][0], u[n][1], 0.0, 0.0, 0.0, u[n][2])]
        for b in bars:
            want = end_forces(static, b)
            scale = max(map(abs, want))
            assert scale > 1.0
            by_free, by_full = m.bar_force_history([row, full], b)
            assert by_free == pytest.approx(want, rel=1e-12, abs=1e-12 * scale)
            assert by_full == pytest.approx(want, rel=1e-12, abs=1e-12 * scale)
        # The hinge carries no moment, and the stub under the offset balances.
        hinged = m.bar_force_history([row], bars[1])[0]
        assert hinged[11] == pytest.approx(0.0, abs=1e-12 * max(map(abs, hinged)))
        assert hinged[0] == pytest.approx(-hinged[6], rel=1e-12)
        assert hinged[1] == pytest.approx(-hinged[7], rel=1e-12)
