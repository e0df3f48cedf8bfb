"""Trusses drawn the natural way, every bar pinned at both ends: the rotation
of a joint that no bar holds moves nothing, so the structure solves as with
its joints held, in every driver, and as the same truss cut into eight bars
per member; that rotation reads zero and carries no reaction, and a load or
a mass on it is refused in words of what it is, as every real mechanism
still is."""
import math
import re

import numpy as np
import pytest
import scipy.sparse as sp
import scipy.sparse.linalg as spla

import _through_truss as tt
import tavo
from _builders import CARRIED, KEPT

E, NU, RHO = 2.1e11, 0.3, 7850.0
SEC = dict(sx=2e-3, iz=2e-6, iy=2e-6, ix=4e-6)
P = 1e4
PANEL, DEPTH = 3.0, 3.0
CONCRETE = tavo.Concrete("ceb90", 35.0, rh=70.0)


class Truss:
    """A truss of `members` (pairs of joint positions), each drawn as `per`
    bars pinned at the member's ends (`pins` the rotations released), on the
    structure option `option`. `held`: a support holding the joints' free
    rotations, as a user had to add before."""

    def __init__(self, option, joints, members, pins, per=1, held=None, rho=RHO):
        self.m, self.option = tavo.Model(option), option
        mat = self.m.add_material(E, nu=NU, rho=rho, alpha_temp=1.2e-5)
        sec = self.m.add_section(**SEC)
        self.joint = {p: self.m.add_node(*p) for p in joints}
        self.bars, self.ends, self.members = [], [], members
        for p, q in members:
            chain = [self.joint[p]] + [self.m.add_node(*[a + (b - a) * k / per for a, b in zip(p, q)])
                                       for k in range(1, per)] + [self.joint[q]]
            for k in range(per):
                rel = {f"{r}_or": True for r in pins if k == 0} | {f"{r}_ex": True for r in pins if k == per - 1}
                self.bars.append(self.m.add_bar(chain[k], chain[k + 1], sec, mat, **rel))
            self.ends.append((self.bars[-per], self.bars[-1]))
        if held:
            for n in self.joint.values():
                self.m.support(n, held)


def pratt(per=1, held=False, panels=12, load=P, rho=RHO):
    """A plane Pratt truss of `panels` panels, a pin and a roller under its
    ends, `load` down at every inner bottom joint, and its own weight."""
    bottom = [(PANEL * i, 0.0, 0.0) for i in range(panels + 1)]
    top = [(PANEL * i, DEPTH, 0.0) for i in range(panels + 1)]
    members = []
    for i in range(panels):
        members += [(bottom[i], bottom[i + 1]), (top[i], top[i + 1])]
        members.append((bottom[i], top[i + 1]) if i < panels // 2 else (top[i], bottom[i + 1]))
    members += list(zip(bottom, top))
    t = Truss("plane", bottom + top, members, ("rz",), per, "rz" if held else None, rho)
    t.m.support(t.joint[bottom[0]], "dx dy")
    t.m.support(t.joint[bottom[-1]], "dy")
    lc = t.m.load_case("P")
    for p in bottom[1:-1]:
        lc.nodal_force(t.joint[p], fy=-load)
    t.m.load_case("weight").self_weight(gy=-9.81)
    t.cases = 2
    t.bottom, t.top = [t.joint[p] for p in bottom], [t.joint[p] for p in top]
    t.mid = t.bottom[panels // 2]
    return t


def grill_line(per=1, held=False, spans=4, k=2e6):
    """A grillage line of simply supported spans, every bar pinned about its
    local y at both ends, on vertical springs at the inner joints and on
    supports held against the twist (a fork) at both ends, P down at every
    inner joint and P along each span: each joint turns about y with no bar
    holding it."""
    joints = [(PANEL * i, 0.0, 0.0) for i in range(spans + 1)]
    t = Truss("grill", joints, list(zip(joints, joints[1:])), ("ry",), per, "ry" if held else None)
    t.line = [t.joint[p] for p in joints]
    for n in (t.line[0], t.line[-1]):
        t.m.support(n, "dz rx")
    lc = t.m.load_case("P")
    for n in t.line[1:-1]:
        t.m.elastic_support(n, kz=k)
        lc.nodal_force(n, fz=-P)
    for b in t.bars:
        lc.bar_uniform(b, wz=-P / PANEL)
    t.cases = 1
    t.mid = t.line[spans // 2]
    return t


def box_truss(per=1, held=False, panels=2, copies=1):
    """A space truss of two Pratt trusses 2 m apart, their chords braced in
    plan and their ends across, every bar pinned about both its y and z:
    the joints' rotations are held only by the bars' torsion, which ties
    them to one another. On pins and rollers, P down at every inner bottom
    joint and its own weight. `copies` such trusses side by side, 6 m apart
    and not joined (`node` names the first one's joints)."""
    width = 2.0
    joints, members = [], []
    node = {}
    for i in range(panels + 1):
        for j, y in enumerate((0.0, width)):
            for lvl, z in (("b", 0.0), ("t", DEPTH)):
                node[lvl, i, j] = (PANEL * i, y, z)
                joints.append(node[lvl, i, j])
    for i in range(panels):
        for j in (0, 1):
            members += [(node["b", i, j], node["b", i + 1, j]), (node["t", i, j], node["t", i + 1, j])]
            members.append((node["b", i, j], node["t", i + 1, j]) if i < panels // 2
                           else (node["t", i, j], node["b", i + 1, j]))
        members += [(node["b", i, 0], node["b", i + 1, 1]), (node["t", i, 0], node["t", i + 1, 1])]
    for i in range(panels + 1):
        for j in (0, 1):
            members.append((node["b", i, j], node["t", i, j]))
        members += [(node["b", i, 0], node["b", i, 1]), (node["t", i, 0], node["t", i, 1])]
    members += [(node["b", i, 0], node["t", i, 1]) for i in (0, panels)]
    moved = [lambda p, c=c: (p[0], p[1] + 3.0 * width * c, p[2]) for c in range(copies)]
    joints = [at(p) for at in moved for p in joints]
    members = [(at(p), at(q)) for at in moved for p, q in members]
    t = Truss("spatiale", joints, members, ("ry", "rz"), per, "rx ry rz" if held else None)
    sup = {(0, 0): "dx dy dz", (0, 1): "dx dz", (panels, 0): "dy dz", (panels, 1): "dz"}
    lc = t.m.load_case("P")
    for at in moved:
        for (i, j), dofs in sup.items():
            t.m.support(t.joint[at(node["b", i, j])], dofs)
        for i in range(1, panels):
            for j in (0, 1):
                lc.nodal_force(t.joint[at(node["b", i, j])], fz=-P)
    t.m.load_case("weight").self_weight()
    t.cases = 2
    t.node = {k: t.joint[p] for k, p in node.items()}
    t.mid = t.node["b", panels // 2, 0]
    return t


# truss -> (builder, its vertical DOF, the joint rotation no bar holds at its middle joint, whether it buckles)
TRUSSES = {
    "plane Pratt truss": (pratt, "dy", "rz", True),
    "grillage line": (grill_line, "dz", "ry", False),
    "space truss": (box_truss, "dz", "rz", True),
}


def nodal(t, r, what):
    return [getattr(r, what)(n, d, c) for c in range(t.cases) for n in t.joint.values() for d in KEPT[t.option]]


def end_forces(t, r):
    return [r.bar_force_at(b, f, xi, c) for c in range(t.cases) for first, last in t.ends
            for b, xi in ((first, 0.0), (last, 1.0)) for f in CARRIED[t.option]]


def close(got, want, rel):
    scale = max(abs(x) for x in want)
    assert got == pytest.approx(want, rel=rel, abs=rel * scale)


@pytest.mark.parametrize("build, down, turn, buckles", TRUSSES.values(), ids=TRUSSES.keys())
def test_a_pinned_truss_solves_as_with_its_joints_held(build, down, turn, buckles):
    free, held = build(), build(held=True)
    r, h = free.m.solve(), held.m.solve()
    # The joints move alike, their unheld rotations read zero and react
    # nothing; each bar turns at its pinned end as it does with the joints
    # held.
    close(nodal(free, r, "node_disp"), nodal(held, h, "node_disp"), 1e-12)
    close(end_forces(free, r), end_forces(held, h), 1e-12)
    assert r.node_disp(free.mid, turn) == 0.0 and r.reaction(free.mid, turn) == 0.0
    assert r.node_disp(free.mid, down) < 0.0
    first = free.ends[0][0]
    assert r.bar_disp_at(first, turn, 0.0, free.cases - 1) == pytest.approx(
        h.bar_disp_at(held.ends[0][0], turn, 0.0, held.cases - 1), rel=1e-9)
    assert r.bar_disp_at(first, turn, 0.0, free.cases - 1) != 0.0
    if buckles:
        assert free.m.buckling_loads(0)[:3] == pytest.approx(held.m.buckling_loads(0)[:3], rel=1e-12)
    assert free.m.modal_frequencies()[:6] == pytest.approx(held.m.modal_frequencies()[:6], rel=1e-9)


# driver -> what it gives of the plane Pratt truss
def _staged(t):
    s = tavo.Stage()
    s.activate_bars(t.bars)
    s.activate_supports([t.bottom[0], t.bottom[-1]] + (list(t.joint.values()) if t.held else []))
    s.nodal_force(t.mid, fy=-P)
    return t.m.solve_staged_construction([s]).node_disp(t.mid, "dy")


def _phasing(t):
    line = tavo.Timeline()
    line.activate(t.bars, [t.bottom[0], t.bottom[-1]] + (list(t.joint.values()) if t.held else []))
    loads = tavo.PhaseLoads()
    loads.nodal_force(t.mid, fy=-P)
    line.charg(loads)
    line.etat("loaded")
    line.date(100.0)
    r = t.m.solve_phasage(CONCRETE, 28.0, line).results()
    return [r.node_disp(t.mid, "dy", c) for c in (0, 1)]


def _on_state(t):
    state = t.m.tangent_of_case(t.m.solve(), 0)
    more = tavo.PhaseLoads()
    more.nodal_force(t.mid, fy=-P)
    return t.m.modal_frequencies_on_state(state)[:3] + t.m.buckling_on_state(state, more)[:3]


PRATT_DRIVERS = {
    "second order": lambda t: t.m.solve_second_order(0).results().node_disp(t.mid, "dy"),
    "bisection": lambda t: t.m.buckling_lambda_bisection(0),
    "modes with nodal masses": lambda t: t.m.modal_analysis([(n, [500.0, 500.0, 0, 0, 0, 0]) for n in t.top]).omegas(),
    "time history": lambda t: t.m.time_history(0.01, t.m.seismic_force(1, [0.0, 1.0, 0.5, 0.0]))[0].tolist(),
    "influence line": lambda t: t.m.influence_line("bar_force", t.bottom, 1, bar=t.ends[1][0], xi=0.5,
                                                   force_comp="n").values,
    "staged construction": _staged,
    "phasing": _phasing,
    "creep": lambda t: t.m.solve_creep_phasing(CONCRETE, 28.0, [100.0]).node_disp(t.mid, "dy", 0),
    "uplift": lambda t: t.m.solve_uplift().node_disp(t.mid, "dy"),
    "about a saved state": _on_state,
}


@pytest.mark.parametrize("driver", PRATT_DRIVERS)
def test_every_driver_takes_the_pinned_truss_as_with_its_joints_held(driver):
    free, held = pratt(load=P / 10), pratt(held=True, load=P / 10)
    free.held, held.held = False, True
    assert PRATT_DRIVERS[driver](free) == PRATT_DRIVERS[driver](held)


@pytest.mark.parametrize("build, down, turn, buckles", TRUSSES.values(), ids=TRUSSES.keys())
def test_a_pinned_truss_is_the_truss_cut_into_eight_bars_per_member(build, down, turn, buckles):
    """The joints move alike under nodal loads and the bars' own weight (the
    fixed-end forces of a pinned bar are exact), buckle and vibrate alike
    to the mesh's accuracy (the eight bars' cubic and finer axial field, as
    for a truss with its joints held)."""
    one, eight = build(), build(per=8)
    r, e = one.m.solve(), eight.m.solve()
    close(nodal(one, r, "node_disp"), nodal(eight, e, "node_disp"), 1e-9)
    close(end_forces(one, r), end_forces(eight, e), 1e-9)
    if buckles:
        assert one.m.buckling_loads(0)[:3] == pytest.approx(eight.m.buckling_loads(0)[:3], rel=1e-4)
    assert one.m.modal_frequencies()[:4] == pytest.approx(eight.m.modal_frequencies()[:4], rel=2e-4)


# ---------------------------------------------------------------- loads, masses and real mechanisms

def _joint(node, dof="rz"):
    return f"the rotation {dof} of node {node}, which no bar holds (every bar at the joint is pinned about it)"


def _hold(node, dof="rz"):
    return f"hold the rotation {dof} of node {node} with a support or a spring"


def _load(node, dof="rz"):
    return f"puts a moment on {_joint(node, dof)}: {_hold(node, dof)}, or put the moment on a bar"


# case -> (the call on a plane Pratt truss t that puts something on its
# joint's rotation, the refusal naming the joint it is put on)
REFUSED = {
    "a nodal moment": (lambda t: (t.m.load_case("M").nodal_force(t.mid, mz=1e3), t.m.solve)[1],
                       lambda n: "analysis failed: assembly error: unsupported: load case 3 " + _load(n)),
    "a moment in a case of nodal forces alone, on demand": (
        lambda t: (t.m.load_case("M").nodal_force(t.mid, fy=-1.0, mz=1e3), t.m.buckling_loads)[1],
        lambda n: "buckling analysis failed: assembly error: unsupported: load case 3 " + _load(n)),
    "a rotation imposed": (lambda t: (t.m.load_case("tilt").support_disp(t.bottom[0], rz=1e-3), t.m.solve)[1],
                           lambda n: "analysis failed: assembly error: unsupported: imposed displacement on a free DOF "
                                     f"(node {n}, DOF rz); block it with a support"),
    "a rotary nodal mass": (lambda t: lambda: t.m.modal_analysis([(t.mid, [500.0, 500.0, 0.0, 0.0, 0.0, 1.0])]),
                            lambda n: f"modal analysis failed: assembly error: unsupported: modal: the nodal mass of "
                                      f"node {n} acts on {_joint(n)}, a motion of no frequency: {_hold(n)}, or leave "
                                      "its rotary inertia out"),
    "a unit moment of an influence line": (
        lambda t: lambda: t.m.influence_line("displacement", [t.mid], 5, node=t.mid, comp=1),
        lambda n: "influence line failed: assembly error: unsupported: influence_line: the unit load " + _load(n)),
    "a harmonic moment": (lambda t: lambda: t.m.harmonic_force(t.mid, 5, 1.0, 2.0, 0.01, 3),
                          lambda n: "harmonic force failed: assembly error: unsupported: harmonic_force: the force " +
                                    _load(n)),
}


@pytest.mark.parametrize("case", REFUSED)
def test_a_load_or_a_mass_on_a_joint_rotation_no_bar_holds_is_refused(case):
    t = pratt()
    call, text = REFUSED[case]
    run = call(t)
    with pytest.raises(ValueError) as e:
        run()
    node = t.bottom[0] if case == "a rotation imposed" else t.mid
    assert str(e.value) == text(node)


def test_a_moment_that_would_turn_the_space_truss_joints_together_is_refused():
    """Along a bar's axis a joint's rotation is held, but only by torsion that
    ties it to the other joints: a moment there would spin them all."""
    t = box_truss()
    t.m.load_case("M").nodal_force(t.mid, mx=1e3)  # along the bottom chord
    with pytest.raises(ValueError) as e:
        t.m.solve()
    text = str(e.value)
    assert text.startswith("analysis failed: assembly error: unsupported: load case 3 puts a moment on the common "
                           "turn of node "), text
    assert (" and the joints tied to it only by their bars' torsion (every bar at them pinned in bending), which "
            "nothing holds: those joints and bars turn together about the bars' axes: hold the rotation ") in text
    assert text.endswith(" with a support or a spring"), text


def test_a_twist_of_a_space_truss_bar_turns_its_joints_and_strains_nothing():
    """A twist imposed on one bar balances itself, and the joints' torsion
    ties, fewer than their rotations, let its ends turn apart by the twist:
    no bar carries a torque and no joint reacts. With the joints held, the
    bar carries G J kappa."""
    kappa = 1e-3
    gj = E / (2 * (1 + NU)) * SEC["ix"]
    for held in (False, True):
        t = box_truss(held=held)
        bar = t.ends[5][0]
        t.m.load_case("twist").imposed_strain(bar, kappa_x=kappa)
        r = t.m.solve()
        if held:
            assert r.bar_force_at(bar, "Mx", 0.5, 2) == pytest.approx(-gj * kappa, rel=1e-12)
            continue
        for b, _ in t.ends:
            assert abs(r.bar_force_at(b, "Mx", 0.5, 2)) < 1e-9 * gj * kappa
        for n in t.joint.values():
            for d in ("rx", "ry", "rz"):
                assert abs(r.reaction(n, d, 2)) < 1e-9 * gj * kappa
        turn = r.bar_disp_at(bar, "rx", 1.0, 2) - r.bar_disp_at(bar, "rx", 0.0, 2)
        assert turn == pytest.approx(kappa * math.dist(*t.members[5]), rel=1e-9)


def test_a_space_truss_whose_joints_spin_over_many_equations_moves_as_on_ever_softer_springs():
    """Four panels, every member cut into three bars: the common turns of the
    joints and their bars' twist move some 260 equations, more than the mass
    sets apart as a block. The same truss with the bearings' rotations on
    springs of stiffness k has six turns of vanishing frequency, and its
    other modes tend to the free truss's as k: extrapolated from k and k / 4
    they agree to the solver's accuracy. A time history under a ground
    acceleration (with mass-proportional damping) and the stability limit of
    the linear-acceleration scheme agree as they are."""
    def on_springs(k):
        t = box_truss(panels=4, per=3)
        if k:
            for i in (0, 4):
                for j in (0, 1):
                    t.m.elastic_support(t.node["b", i, j], krx=k, kry=k, krz=k)
        return t

    free = on_springs(None)
    omegas = free.m.modal_frequencies()
    soft = {k: on_springs(k).m.modal_frequencies() for k in (0.1, 0.025)}
    for k, w in soft.items():
        assert all(x < 0.02 * omegas[0] for x in w[:6]) and w[6] > 0.99 * omegas[0], k
    count = min(len(omegas), len(soft[0.1]) - 6)
    assert count >= 60
    # Past the dense path both trusses' bars take their members' inertia
    # between their ends in their twist, the free truss's with their
    # joints' spins set apart (on their linear twist a mode in which the
    # members twist was 1.5e-4 stiff).
    for i in range(count):
        coarse, fine = soft[0.1][6 + i], soft[0.025][6 + i]
        assert omegas[i] == pytest.approx((4 * fine - coarse) / 3, rel=1e-9), i

    accel = [0.0] + [math.sin(0.3 * i) for i in range(1, 60)]
    chord = free.ends[3][0]

    def history(t):
        u, _, _, energy = t.m.time_history(0.002, t.m.seismic_force(1, accel), rayleigh=(0.5, 1e-4))
        return list(energy), [row[0] for row in t.m.bar_force_history(u, chord).tolist()]

    def limit(t):
        with pytest.raises(ValueError) as e:
            t.m.time_history(1.0, t.m.seismic_force(1, accel), scheme="linear")
        return str(e.value)

    sprung = on_springs(0.025)
    for got, want in zip(history(free), history(sprung)):
        close(got, want, 1e-12)
    assert max(abs(n) for n in history(free)[1]) > 0.0
    assert limit(free) == limit(sprung)
    assert "exceeds the stability limit" in limit(free)


def test_space_trusses_side_by_side_set_their_turns_apart_each_on_its_own():
    """Two of those trusses in one model, not joined: each one's turns move
    its own equations, two groups set apart side by side. Every frequency is
    the single truss's twice over, and the mass a translation of the whole
    model moves is the same model's with every joint's rotations held: the
    turns carry rotary mass alone, none of it along a translation."""
    one, two = (box_truss(panels=4, per=3, copies=c) for c in (1, 2))
    single, both = one.m.modal_frequencies(), two.m.modal_frequencies()
    count = min(len(single), len(both) // 2)
    assert count >= 60
    for i in range(count):
        assert both[2 * i] == pytest.approx(single[i], rel=1e-9)
        assert both[2 * i + 1] == pytest.approx(single[i], rel=1e-9)
    r, held = (t.m.modal_analysis() for t in (two, box_truss(panels=4, per=3, copies=2, held=True)))
    for d in (0, 1, 2):
        assert r.total_mass(d) == pytest.approx(held.total_mass(d), rel=1e-12)
        assert 0.0 < sum(r.effective_mass(d)) <= r.total_mass(d) * (1 + 1e-12)


@pytest.mark.parametrize("driver", [lambda m: m.solve(), lambda m: m.buckling_loads(0), lambda m: m.modal_frequencies()])
def test_a_pinned_truss_missing_a_diagonal_is_still_a_mechanism(driver):
    """Its panel shears freely: refused as before, naming a joint that moves
    and a translation, in the words of a mechanism."""
    bottom = [(PANEL * i, 0.0, 0.0) for i in range(5)]
    top = [(PANEL * i, DEPTH, 0.0) for i in range(5)]
    members = [(bottom[i], bottom[i + 1]) for i in range(4)] + [(top[i], top[i + 1]) for i in range(4)]
    members += [(bottom[0], top[1]), (bottom[1], top[2]), (top[3], bottom[4])] + list(zip(bottom, top))
    t = Truss("plane", bottom + top, members, ("rz",))
    t.m.support(t.joint[bottom[0]], "dx dy")
    t.m.support(t.joint[bottom[-1]], "dy")
    t.m.load_case("P").nodal_force(t.joint[bottom[2]], fy=-P)
    with pytest.raises(ValueError) as e:
        driver(t.m)
    text = str(e.value)
    site = re.search(r"matrix not positive-definite \(.*\); check for a mechanism / unrestrained DOF at node "
                     r"(\d+), DOF (\w+)$", text)
    assert site and site[2] in ("dx", "dy"), text


# ---------------------------------------------------------------- the common turns of a long space truss

def own_through_truss_deflection(panels):
    """The mid-span deflection of the through truss drawn one bar a member,
    from an own stiffness model: the pinned members carry their axial force
    alone, the cross girders bend in both planes over the stringers and turn
    on their own at the trusses, and the joints' rotations, which nothing
    but torsion holds and which move no translation, are no unknowns."""
    index = {}

    def dofs(key, count):
        if key not in index:
            base = sum(len(v) for v in index.values())
            index[key] = list(range(base, base + count))
        return index[key]

    lanes = {end for p, q, s, *_ in tt.members(panels) if s == "girder" for end in (p, q) if 0.0 < end[1] < tt.WIDTH}

    def node(p):  # translations, and a lane's turns about x and z
        return dofs(p, 5 if p in lanes else 3)

    n_private = [0]

    def turn(p, plane, pinned):
        if pinned:
            n_private[0] += 1
            return dofs(("own turn", n_private[0]), 1)[0]
        return node(p)[3 + plane]

    entries = []

    def add(eqs, k):
        for a, i in enumerate(eqs):
            for b, j in enumerate(eqs):
                entries.append((i, j, k[a, b]))

    for p, q, s, pin_or, pin_ex, _ in tt.members(panels):
        sec = tt.SECTIONS[s]
        d = np.subtract(q, p)
        length = np.linalg.norm(d)
        if s != "girder":
            e = np.r_[d, -d] / length
            add(node(p)[:3] + node(q)[:3], tt.E * sec["sx"] / length * np.outer(e, e))
            continue
        # A girder piece along +y: its axial force, its vertical bending
        # (dz, about x, E iy) and its lateral bending (dx, about z, E iz).
        add([node(p)[1], node(q)[1]], tt.E * sec["sx"] / length * np.array([[1.0, -1.0], [-1.0, 1.0]]))
        for plane, (along, ei) in enumerate(((2, tt.E * sec["iy"]), (0, tt.E * sec["iz"]))):
            L = length
            kb = ei / L**3 * np.array([[12, 6 * L, -12, 6 * L], [6 * L, 4 * L * L, -6 * L, 2 * L * L],
                                       [-12, -6 * L, 12, -6 * L], [6 * L, 2 * L * L, -6 * L, 4 * L * L]])
            add([node(p)[along], turn(p, plane, pin_or), node(q)[along], turn(q, plane, pin_ex)], kb)
    n = sum(len(v) for v in index.values())
    rows, cols, values = zip(*entries)
    k = sp.csc_matrix((values, (rows, cols)), shape=(n, n))
    f = np.zeros(n)
    for p in lanes:
        f[index[p][2]] = -tt.DECK_LOAD
    held = {index[p][("dx", "dy", "dz").index(w)] for p, words in tt.bearings(panels).items() for w in words.split()}
    free = [i for i in range(n) if i not in held]
    u = np.zeros(n)
    u[free] = spla.spsolve(k[free][:, free], f[free])
    return u[index[tt.midspan_joint(panels)][2]]


def translations(r, joints):
    return [r.node_disp(n, d) for n in joints.values() for d in ("dx", "dy", "dz")]


# (panels, bars a member): spans and drawings of the through truss whose
# joints, held only by their bars' torsion, the ties' factor misread.
LONG_TRUSSES = [(40, 1), (60, 2), (60, 3), (150, 1), (150, 2), (150, 3)]


@pytest.mark.parametrize("panels, per", LONG_TRUSSES)
def test_a_long_through_truss_solves_in_any_drawing_as_with_its_bearing_rotations_held(panels, per):
    """Holding the bearings' rotations moves no translation: nothing but the
    bars' torsion holds the joints' turns."""
    free, joints = tt.through_truss(panels, per)
    held, _ = tt.through_truss(panels, per, hold_bearing_rotations=True)
    got, want = translations(free.solve(), joints), translations(held.solve(), joints)
    close(got, want, 1e-9)
    mid = list(joints).index(tt.midspan_joint(panels))
    assert got[3 * mid + 2] < 0.0


@pytest.mark.parametrize("per", [1, 2, 3])
def test_a_through_truss_deflects_as_an_own_stiffness_model_in_every_drawing(per):
    m, joints = tt.through_truss(30, per)
    got = m.solve().node_disp(joints[tt.midspan_joint(30)], "dz")
    want = own_through_truss_deflection(30)
    assert want < 0.0
    assert got == pytest.approx(want, rel=1e-9)


@pytest.mark.parametrize("panels, per", [(30, 1), (60, 2)])
def test_a_through_truss_without_its_deck_bracing_is_a_mechanism_in_plan(panels, per):
    """Cross girders pinned to the trusses and stringers pinned to the
    girders shear freely in plan: refused naming a joint and a translation,
    whatever the span and the drawing."""
    m, _ = tt.through_truss(panels, per, without=("deck bracing",))
    with pytest.raises(ValueError) as e:
        m.solve()
    site = re.search(r"check for a mechanism / unrestrained DOF at node (\d+), DOF (\w+)$", str(e.value))
    assert site and site[2] in ("dx", "dy"), str(e.value)
