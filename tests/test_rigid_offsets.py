"""Bars with rigid end offsets: the flexible member spans the offset ends
(node + ecc_or to node + ecc_ex). Checked against the closed forms of
cantilevers and columns with rigid end zones, the same structures modelled
with explicit stiff arms to nodes at the offset ends, and equilibrium."""
import math

import pytest

import tavo

E, NU, RHO = 210e9, 0.3, 7850.0
A, IY, IZ, IX = 5.38e-3, 6.04e-6, 8.36e-5, 2.0e-7
G = 9.81
# Arms of the explicit models: this many times stiffer than the member, and
# short, so that their own flexibility stays below 1e-5 of the member's.
ARM = 1e5


def _close(got, want, rel, floor):
    """Component-wise agreement, `floor` the magnitude below which a value
    counts as zero (the size of the set times its relative tolerance)."""
    assert len(got) == len(want)
    for g, w in zip(got, want):
        assert g == pytest.approx(w, rel=rel, abs=floor)


def _scale(values):
    return max(abs(v) for v in values)


# ---------------------------------------------------------------- builders


class Frame:
    """A bar between two nodes modelled two ways: one bar with rigid end
    offsets, or explicit stiff arms from each node to a node at its offset
    end and the member between those. `member` is the bar whose values are
    compared; loads go on it in both."""

    def __init__(self, option, p1, p2, ecc_or, ecc_ex, explicit, beta=0.0, supports=(), arm=ARM,
                 split=False):
        self.m = tavo.Model(option)
        mat = self.m.add_material(E, nu=NU, rho=RHO, alpha_temp=1.2e-5)
        sec = self.m.add_section(sx=A, iy=IY, iz=IZ, ix=IX)
        self.n1 = self.m.add_node(*p1)
        self.n2 = self.m.add_node(*p2)
        if not explicit:
            self.member = self.m.add_bar(self.n1, self.n2, sec, mat, beta=beta, ecc_or=ecc_or, ecc_ex=ecc_ex)
        else:
            stiff = self.m.add_material(E * arm, nu=NU, rho=0.0)  # massless and weightless
            rigid = self.m.add_section(sx=A, iy=IZ, iz=IZ, ix=2 * IZ)
            # `split`: an oblique arm is a stub across the member, then one
            # along it. A stub's own geometric stiffness takes only its axial
            # force, so for buckling the stub that carries the member's force
            # must lie along the member (a single oblique stub would read
            # part of that force as its shear and lose its P-delta).
            e1, e2 = ecc_or or (0, 0, 0), ecc_ex or (0, 0, 0)
            chord = [b + f - a - e for a, b, e, f in zip(p1, p2, e1, e2)]
            ex = [c / math.sqrt(sum(c * c for c in chord)) for c in chord]
            ends = []
            for node, p, e in ((self.n1, p1, ecc_or), (self.n2, p2, ecc_ex)):
                if e is None or not any(e):
                    ends.append(node)
                    continue
                along = sum(x * d for x, d in zip(ex, e))
                across = [d - along * x for d, x in zip(e, ex)]
                if split and abs(along) > 1e-12 and math.sqrt(sum(c * c for c in across)) > 1e-12:
                    bend = self.m.add_node(*(x + d for x, d in zip(p, across)))
                    self.m.add_bar(node, bend, rigid, stiff)
                    node = bend
                end = self.m.add_node(*(x + d for x, d in zip(p, e)))
                self.m.add_bar(node, end, rigid, stiff)
                ends.append(end)
            self.member = self.m.add_bar(ends[0], ends[1], sec, mat, beta=beta)
        for node, dofs in supports:
            self.m.support((self.n1, self.n2)[node], dofs)


def cantilever(length, ecc_or, ecc_ex):
    """Plane cantilever along X clamped at x = 0, node chord `length`."""
    return Frame("plane", (0, 0, 0), (length, 0, 0), ecc_or, ecc_ex, False, supports=[(0, "dx dy rz")])


# ---------------------------------------------------------------- statics


@pytest.mark.parametrize("a", [0.5, 2.0])
@pytest.mark.parametrize("zone", ["root", "tip"])
def test_cantilever_with_a_rigid_end_zone(a, zone):
    # Flexible length L; the tip load P acts at the free node.
    L, P = 4.0, -10e3
    ei = E * IZ
    if zone == "root":  # clamped zone: a cantilever of the flexible length
        f = cantilever(L + a, (a, 0, 0), None)
        tip, rot = P * L**3 / (3 * ei), P * L**2 / (2 * ei)
    else:  # the zone carries the load to the member with the moment P a
        f = cantilever(L + a, None, (-a, 0, 0))
        tip = P * (L**3 / 3 + a * L**2 + a * a * L) / ei
        rot = P * (L**2 / 2 + a * L) / ei
    f.m.load_case("P").nodal_force(f.n2, fy=P)
    r = f.m.solve()
    assert r.node_disp(f.n2, "dy") == pytest.approx(tip, rel=1e-12)
    assert r.node_disp(f.n2, "rz") == pytest.approx(rot, rel=1e-12)
    assert r.reaction(f.n1, "rz") == pytest.approx(-P * (L + a), rel=1e-12)
    # Along the member, xi runs over the flexible length: the moment falls
    # linearly to P a (tip zone) or to zero (root zone) at xi = 1.
    arm_at_1 = a if zone == "tip" else 0.0
    for xi in (0.0, 0.25, 0.5, 1.0):
        moment = -P * (arm_at_1 + L * (1 - xi))
        assert abs(r.bar_force_at(f.member, "Mz", xi)) == pytest.approx(abs(moment), rel=1e-12, abs=1e-6)


SKEW = ((0.0, 0.0, 0.0), (6.0, 1.5, 0.8))
LOADS = {
    "uniform global": lambda lc, b: lc.bar_uniform(b, wy=3e3, wz=-12e3),
    "uniform projected": lambda lc, b: lc.bar_uniform(b, wz=-8e3, projected=True),
    "linear local": lambda lc, b: lc.bar_linear(b, wy1=2e3, wy2=-5e3, wz1=1e3, wx2=4e3, local=True),
    "parabolic": lambda lc, b: lc.bar_parabolic(b, wz0=-2e3, wzm=-9e3, wz1=-1e3, wy1=3e3),
    "concentrated": lambda lc, b: lc.bar_concentrated(b, 0.3, fx=2e3, fy=5e3, fz=-8e3),
    "self weight": lambda lc, b: lc.self_weight(gz=-G),
    "thermal gradient": lambda lc, b: lc.thermal(b, dt=20.0, gy=5.0, gz=-8.0),
}
OFFSETS = {
    # rigid zones along the axis at both ends, with lateral parts
    "axial and lateral": ((0.45, 0.2, -0.3), (-0.9, -0.1, -0.3)),
    "root zone along the axis": ((0.6, 0.15, 0.08), None),
    "lateral, equal at both ends": ((0.0, 0.3, -0.5), (0.0, 0.3, -0.5)),
}


def _skew_frame(offsets, explicit, load):
    ecc_or, ecc_ex = OFFSETS[offsets]
    f = Frame("spatiale", *SKEW, ecc_or, ecc_ex, explicit, beta=0.3,
              supports=[(0, "dx dy dz rx ry rz"), (1, "dy dz rx")])
    lc = f.m.load_case(load)
    LOADS[load](lc, f.member)
    lc.nodal_force(f.n2, fx=-4e3, my=1.5e3, mz=-2e3)
    return f


@pytest.mark.parametrize("offsets", list(OFFSETS))
@pytest.mark.parametrize("load", list(LOADS))
def test_offset_bar_matches_explicit_stiff_arms(offsets, load):
    rigid = _skew_frame(offsets, False, load)
    arms = _skew_frame(offsets, True, load)
    r, q = rigid.m.solve(), arms.m.solve()
    dofs = ["dx", "dy", "dz", "rx", "ry", "rz"]
    got = [r.node_disp(rigid.n2, d) for d in dofs]
    want = [q.node_disp(arms.n2, d) for d in dofs]
    _close(got, want, 1e-5, 1e-5 * _scale(want))
    got = [r.reaction(n, d) for n in (rigid.n1, rigid.n2) for d in dofs]
    want = [q.reaction(n, d) for n in (arms.n1, arms.n2) for d in dofs]
    _close(got, want, 1e-5, 1e-5 * _scale(want))
    # Values along the member: the same relative abscissa on the same member.
    # Each family is compared at the scale of its largest value, the arms'
    # own flexibility leaving residues of that scale times 1/ARM.
    forces = ["N", "Ty", "Tz", "Mx", "My", "Mz"]
    stations = (0.0, 0.3, 0.5, 0.85, 1.0)
    for names, read in ((forces, "bar_force_at"), (dofs[:3], "bar_disp_at"), (dofs[3:], "bar_disp_at")):
        got = [getattr(r, read)(rigid.member, c, xi) for xi in stations for c in names]
        want = [getattr(q, read)(arms.member, c, xi) for xi in stations for c in names]
        _close(got, want, 1e-5, 1e-5 * _scale(want))


# ---------------------------------------------------------------- buckling


def _column_root(l_over_a):
    """kL of a cantilever column whose top carries a rigid zone of length a
    under the load: tan(kL) = 1/(ka), that is kL tan(kL) = L/a, on (0, pi/2)."""
    lo, hi = 0.0, math.pi / 2
    for _ in range(200):
        mid = 0.5 * (lo + hi)
        lo, hi = (mid, hi) if mid * math.tan(mid) < l_over_a else (lo, mid)
    return 0.5 * (lo + hi)


def _column_under_rigid_zone(L, a, n):
    """A plane column of n bars clamped at its foot, its top bar ending in a
    rigid zone of length a along the axis up to the loaded node."""
    m = tavo.Model("plane")
    mat = m.add_material(E, nu=NU)
    sec = m.add_section(sx=A, iy=IY, iz=IZ, ix=IX)
    nodes = [m.add_node(0.0, L * i / n, 0.0) for i in range(n)] + [m.add_node(0.0, L + a, 0.0)]
    for i in range(n):
        m.add_bar(nodes[i], nodes[i + 1], sec, mat, ecc_ex=(0.0, -a, 0.0) if i == n - 1 else None)
    m.support(nodes[0], "dx dy rz")
    return m, nodes


@pytest.mark.parametrize("a", [0.5, 2.0])
def test_column_with_a_rigid_zone_under_its_load_buckles_at_the_closed_form(a):
    L, n = 4.0, 12
    m, nodes = _column_under_rigid_zone(L, a, n)
    m.load_case("P").nodal_force(nodes[-1], fy=-1.0)
    k = _column_root(L / a) / L
    assert m.buckling_loads(0)[0] == pytest.approx(k * k * E * IZ, rel=2e-5)


@pytest.mark.parametrize("ecc_or, ecc_ex", [
    ((0.3, -0.2, 0.0), (0.3, -0.2, 0.0)),   # lateral, equal at both ends
    ((0.3, -0.2, 0.5), (0.3, -0.2, -0.8)),  # zones at both ends, hung aside
    (None, (0.0, 0.0, -1.5)),                 # a zone under the load
])
@pytest.mark.parametrize("load", [dict(fz=-1.0), dict(fx=0.2, fy=-0.1, fz=-1.0)], ids=["axial", "with shear"])
def test_buckling_of_an_offset_column_matches_explicit_stiff_arms(ecc_or, ecc_ex, load):
    # A vertical cantilever under its top load: the member carries the load
    # and the constant moment of its lateral arm, and the arms along the axis
    # turn the load's line of action with their node. A lateral part of the
    # load is the member's end shear, which a lateral arm carries as a strut
    # and turns with the node: the twist of the column top then swings the
    # arm under it (the first mode of the lateral arms, at a third of the
    # axial load's).
    def first_three(explicit):
        f = Frame("spatiale", (0, 0, 0), (0, 0, 5.0), ecc_or, ecc_ex, explicit, beta=0.4,
                  supports=[(0, "dx dy dz rx ry rz")], split=True)
        f.m.load_case("P").nodal_force(f.n2, **load)
        return f.m.buckling_loads(0)[:3]

    _close(first_three(False), first_three(True), 1e-5, 0.0)


def _capped_column(explicit, arm=ARM, n=16, load=None, ix=IX):
    """A column clamped at its foot, cut into n bars, whose top node sits on a
    cap 0.5 m above the member and 0.4 m across it, loaded at that node (down
    by 1 N unless `load` gives the force). Returns the model, its bars and
    its foot and top nodes."""
    L, up, across = 4.0, 0.5, 0.4
    m = tavo.Model("spatiale")
    mat = m.add_material(E, nu=NU)
    sec = m.add_section(sx=A, iy=IY, iz=IZ, ix=ix)
    nodes = [m.add_node(0.0, 0.0, L * i / n) for i in range(n)]
    top = m.add_node(across, 0.0, L + up)
    bars = [m.add_bar(nodes[i], nodes[i + 1], sec, mat) for i in range(n - 1)]
    if explicit:
        stiff = m.add_material(E * arm, nu=NU)
        rigid = m.add_section(sx=A, iy=IZ, iz=IZ, ix=2 * IZ)
        head, bend = m.add_node(0.0, 0.0, L), m.add_node(0.0, 0.0, L + up)
        bars += [m.add_bar(nodes[n - 1], head, sec, mat), m.add_bar(head, bend, rigid, stiff),
                 m.add_bar(bend, top, rigid, stiff)]
    else:
        bars.append(m.add_bar(nodes[n - 1], top, sec, mat, ecc_ex=(-across, 0.0, -up)))
    m.support(nodes[0], "dx dy dz rx ry rz")
    m.load_case("P").nodal_force(top, **(load or dict(fz=-1.0)))
    return m, bars, nodes[0], top


@pytest.mark.parametrize("ix", [IX, 100 * IZ])  # open section, torsion-stiff box
def test_oblique_cap_buckles_at_the_closed_form_in_both_planes(ix):
    # Only the arm's part along the column turns the load's line of action:
    # tan(kL) = 1 / (k a) with a = 0.5 m in both planes, the weak one (iy)
    # first, whatever the 0.4 m across and the torsional stiffness. Reading
    # the whole arm as a rigid bar along itself gave the plane across the cap
    # too little of the load's turn (9 % above the closed form here, unsafe)
    # and a twist under the load that no rigid cap has (a torsional mode at
    # an eighth of the load on the open section).
    m = _capped_column(False, ix=ix)[0]
    L, up = 4.0, 0.5
    k = _column_root(L / up) / L
    got = m.buckling_loads(0)[:3]
    assert got[0] == pytest.approx(k * k * E * IY, rel=2e-5)
    # the second mode of the weak plane comes before the strong plane's first
    assert got[2] == pytest.approx(k * k * E * IZ, rel=2e-5)


def test_oblique_cap_is_the_limit_of_stiffer_explicit_arms():
    want = _capped_column(False)[0].buckling_loads(0)[:3]
    errors = []
    for arm in (1e1, 1e2, 1e3, 1e4):
        got = _capped_column(True, arm)[0].buckling_loads(0)[:3]
        errors.append(max(abs(g / w - 1) for g, w in zip(got, want)))
        # A flexible arm only softens the column: never above the rigid cap.
        assert all(g < w * (1 + 1e-9) for g, w in zip(got, want))
    assert all(b < a / 5 for a, b in zip(errors, errors[1:]))
    assert errors[-1] < 1e-4


# ---------------------------------------------------------------- second order


def _capped_sway(l_over_a, k, H, P, L):
    """Top sway of a cantilever column of flexible length L whose rigid top
    zone a carries the axial load P and the lateral load H at its node:
    E I w'' = H (L + a - x) + P (D - w), D = w(L) + a w'(L), w(0) = w'(0) = 0."""
    a = L / l_over_a
    c, s = math.cos(k * L), math.sin(k * L)
    b = H / (P * k)
    big_a = -b * (s + a * k * c) / (c - a * k * s)
    return -big_a - H * (L + a) / P


def test_second_order_sway_of_a_column_under_a_rigid_zone_is_the_closed_form():
    L, a, n = 4.0, 0.5, 16
    ei = E * IZ
    k_cr = _column_root(L / a) / L
    P, H = 0.6 * k_cr * k_cr * ei, 2e3
    m, nodes = _column_under_rigid_zone(L, a, n)
    m.load_case("PH").nodal_force(nodes[-1], fx=H, fy=-P)
    r = m.solve_second_order(0).results()
    want = _capped_sway(L / a, math.sqrt(P / ei), H, P, L)
    assert want > 2 * H * (L + a) ** 3 / (3 * ei) * 0.9  # well amplified
    assert r.node_disp(nodes[-1], "dx") == pytest.approx(want, rel=1e-5)
    # The base holds the load and its moment on the displaced top.
    assert r.reaction(nodes[0], "rz") == pytest.approx(H * (L + a) + P * want, rel=1e-5)


@pytest.mark.parametrize("driver", ["second_order", "staged"])
@pytest.mark.parametrize("lateral", ["fy", "fx"], ids=["across the arm", "along the arm"])
def test_second_order_of_an_oblique_cap_matches_explicit_stiff_arms(driver, lateral):
    # Half the buckling load and a lateral load: the cap's arm turns the load
    # and carries its moment to the column, in the one-shot driver and in a
    # staged increment of the second-order regime alike. A lateral load
    # along the arm's part across the column is the member's end shear,
    # which that part carries as a strut and turns with the node as well.
    load = {lateral: -3e3, "fz": -0.5 * _capped_column(False)[0].buckling_loads(0)[0]}
    got = []
    for explicit in (False, True):
        m, bars, foot, top = _capped_column(explicit, n=8, load=load)
        if driver == "second_order":
            r, case = m.solve_second_order(0).results(), 0
        else:
            t = tavo.Timeline()
            t.set_regime("second_order")
            t.activate(bars, [foot])
            pl = tavo.PhaseLoads()
            pl.nodal_force(top, **load)
            t.charg(pl)
            t.etat("loaded")
            r, case = m.solve_phasage(tavo.Concrete("ceb90", 35.0), 28.0, t).results(), 0
        got.append(([r.node_disp(top, d, case) for d in ("dx", "dy", "dz", "rx", "ry", "rz")],
                    [r.reaction(foot, d, case) for d in ("dx", "dy", "dz", "rx", "ry", "rz")],
                    [r.bar_force_at(bars[-1 if not explicit else -3], c, 0.5, case)
                     for c in ("N", "Ty", "Tz", "Mx", "My", "Mz")]))
        if explicit:
            continue
        linear = m.solve()
        # Second order: the sway in the weak plane, that of the cap, grows
        # well beyond the linear one.
        assert abs(r.node_disp(top, "dx", case)) > 1.5 * abs(linear.node_disp(top, "dx"))
    for (a, b) in zip(got[0], got[1]):
        _close(a, b, 1e-5, 1e-5 * _scale(b))


def _deck_on_a_column(explicit, arm=ARM, L=4.0, a=0.5, span=2.0, n=12):
    """A plane cantilever column of n bars, clamped at its foot, carrying at
    its top a deck cantilever of length `span` that sits a above the column
    top on a vertical arm (a rigid offset of the deck, or an explicit stiff
    bar). Returns the model, its bars, the foot and the deck's tip node."""
    m = tavo.Model("plane")
    mat = m.add_material(E, nu=NU)
    sec = m.add_section(sx=A, iy=IY, iz=IZ, ix=IX)
    col = [m.add_node(0.0, L * i / n, 0.0) for i in range(n + 1)]
    bars = [m.add_bar(col[i], col[i + 1], sec, mat) for i in range(n)]
    tip = m.add_node(span, L + a, 0.0)
    if explicit:
        stiff = m.add_material(E * arm, nu=NU)
        rigid = m.add_section(sx=A, iy=IZ, iz=IZ, ix=2 * IZ)
        seat = m.add_node(0.0, L + a, 0.0)
        bars += [m.add_bar(col[-1], seat, rigid, stiff), m.add_bar(seat, tip, sec, mat)]
    else:
        bars.append(m.add_bar(col[-1], tip, sec, mat, ecc_or=(0.0, a, 0.0)))
    m.support(col[0], "dx dy rz")
    return m, bars, col[0], tip


def test_a_deck_on_an_arm_above_its_column_buckles_at_the_closed_form():
    # The deck carries its tip load to the column as end shear, down its
    # arm: the arm turns the load's line of action with the column top as a
    # rigid top zone of length a would, tan(kL) = 1 / (ka). Without the
    # shear's turn the column buckled as a bare cantilever, 26 % above (unsafe).
    L, a = 4.0, 0.5
    k = _column_root(L / a) / L
    for explicit in (False, True):
        m, bars, foot, tip = _deck_on_a_column(explicit)
        m.load_case("P").nodal_force(tip, fy=-1.0)
        assert m.buckling_loads(0)[0] == pytest.approx(k * k * E * IZ, rel=2e-6)


@pytest.mark.parametrize("driver", ["buckling", "second_order", "staged"])
def test_a_deck_on_an_arm_is_the_limit_of_stiffer_explicit_arms(driver):
    # Half the buckling load at the deck's tip and a lateral load: the arm's
    # turn under the deck's end shear, in buckling, the one-shot second order
    # and a staged second-order increment about the loaded deck.
    L, a = 4.0, 0.5
    p = 0.5 * (_column_root(L / a) / L) ** 2 * E * IZ

    def values(m, bars, foot, tip):
        if driver == "buckling":
            m.load_case("P").nodal_force(tip, fy=-1.0)
            return m.buckling_loads(0)[:2]
        if driver == "second_order":
            m.load_case("PH").nodal_force(tip, fx=2e3, fy=-p)
            r = m.solve_second_order(0).results()
        else:
            t = tavo.Timeline()
            t.set_regime("second_order")
            t.activate(bars, [foot])
            for load in (dict(fy=-p), dict(fx=2e3)):
                pl = tavo.PhaseLoads()
                pl.nodal_force(tip, **load)
                t.charg(pl)
            t.etat("loaded")
            r = m.solve_phasage(tavo.Concrete("ceb90", 35.0), 28.0, t).results()
        return ([r.node_disp(tip, d, 0) for d in ("dx", "dy", "rz")] +
                [r.reaction(foot, d, 0) for d in ("dx", "dy", "rz")])

    want = values(*_deck_on_a_column(False))
    errors = []
    for arm in (1e1, 1e2, 1e3, 1e4):
        got = values(*_deck_on_a_column(True, arm))
        errors.append(max(abs(g - w) for g, w in zip(got, want)) / _scale(want))
        if driver == "buckling":  # a flexible arm only softens the column
            assert all(g < w for g, w in zip(got, want))
    assert all(b < a / 5 for a, b in zip(errors, errors[1:]))
    assert errors[-1] < 1e-5
    if driver != "buckling":
        # The sway of the column top, amplified well beyond the linear one.
        m, bars, foot, tip = _deck_on_a_column(False)
        m.load_case("PH").nodal_force(tip, fx=2e3, fy=-p)
        assert want[0] > 1.5 * m.solve().node_disp(tip, "dx") > 0


def _rotation(axis, angle):
    """Rodrigues' rotation matrix (rows) about a unit-normalised axis."""
    n = math.sqrt(sum(c * c for c in axis))
    x, y, z = (c / n for c in axis)
    c, s, t = math.cos(angle), math.sin(angle), 1 - math.cos(angle)
    return [[c + x * x * t, x * y * t - z * s, x * z * t + y * s],
            [y * x * t + z * s, c + y * y * t, y * z * t - x * s],
            [z * x * t - y * s, z * y * t + x * s, c + z * z * t]]


def _turned_offset_frame(r):
    """A space frame of two columns and a beam on oblique rigid arms, turned
    by the rotation r, under compression and lateral loads turned with it.
    Section round in both planes, shear areas included, so the roll the
    turned bars take does not matter. Returns the node displacements and
    rotations of the second-order solve, in the turned axes."""
    turn = lambda v: tuple(sum(r[i][k] * v[k] for k in range(3)) for i in range(3))
    m = tavo.Model()
    mat = m.add_material(E, nu=NU)
    sec = m.add_section(sx=A, ix=IX, iy=IZ, iz=IZ, sy=2e-3, sz=2e-3)
    pts = [(0, 0, 0), (0, 0, 2), (0, 0, 4), (3, 0, 4), (6, 0, 4), (6, 0, 0)]
    arms = [(None, None), (None, (0.1, 0.2, -0.3)), ((0.25, -0.1, -0.2), None), (None, (-0.2, 0.15, -0.1)),
            ((0.05, 0.1, -0.35), (0.1, -0.1, 0.2))]
    ids = [m.add_node(*turn(p)) for p in pts]
    for i, (e_or, e_ex) in enumerate(arms):
        m.add_bar(ids[i], ids[i + 1], sec, mat, ecc_or=e_or and turn(e_or), ecc_ex=e_ex and turn(e_ex))
    m.support(ids[0], "dx dy dz rx ry rz")
    m.support(ids[5], "dx dy dz rx ry rz")
    lc = m.load_case("PH")
    lc.nodal_force(ids[2], *turn((2e4, 1e4, -3e5)), *turn((1e3, 2e3, -1e3)))
    lc.nodal_force(ids[4], *turn((0.0, -5e3, -2e5)))
    res = m.solve_second_order(0).results()
    return [[res.node_disp(n, d) for d in c] for n in ids for c in (("dx", "dy", "dz"), ("rx", "ry", "rz"))]


@pytest.mark.parametrize("axis, angle", [((1, 2, 3), 0.7), ((0, 1, 0), 1.1), ((1, -1, 0.3), 2.5)])
def test_second_order_of_a_frame_on_oblique_arms_turns_with_the_frame(axis, angle):
    # The arms' turn under the members' forces and the members' own
    # geometric stiffness both follow the rotation: turned back, the turned
    # frame's displacements are the aligned frame's.
    r = _rotation(axis, angle)
    aligned, turned = _turned_offset_frame(_rotation((0, 0, 1), 0.0)), _turned_offset_frame(r)
    linear_scale = max(abs(c) for v in aligned[0::2] for c in v)
    for a, t in zip(aligned, turned):
        back = [sum(r[k][i] * t[k] for k in range(3)) for i in range(3)]
        assert back == pytest.approx(a, abs=1e-10 * linear_scale)


# ---------------------------------------------------------------- mass


def test_the_mass_of_a_bar_with_rigid_zones_is_that_of_its_flexible_length():
    # A beam free to slide along X on a soft spring: all of its mass moves
    # with a unit X translation.
    L, a = 6.0, 0.75
    f = Frame("plane", (0, 0, 0), (L + 2 * a, 0, 0), (a, 0, 0), (-a, 0, 0), False, supports=[(0, "dy"), (1, "dy")])
    f.m.elastic_support(f.n1, kx=1e3)
    assert f.m.modal_analysis().total_mass(0) == pytest.approx(RHO * A * L, rel=1e-12)


@pytest.mark.parametrize("offsets", list(OFFSETS))
def test_modes_of_an_offset_bar_match_explicit_massless_arms(offsets):
    # The member's mass sits at its offset ends: a deck hung below its node
    # line turns with it.
    def frame(explicit):
        ecc_or, ecc_ex = OFFSETS[offsets]
        f = Frame("spatiale", *SKEW, ecc_or, ecc_ex, explicit, beta=0.3,
                  supports=[(0, "dx dy dz rx ry rz"), (1, "dy dz rx")])
        # The free node needs a mass of its own where the explicit arm,
        # massless, brings it none.
        block = [50.0, 50.0, 50.0, 5.0, 5.0, 5.0]
        return f.m.modal_analysis(nodal_masses=[(f.n2, block)]).omegas()[:3]

    _close(frame(False), frame(True), 1e-5, 0.0)


# ---------------------------------------------------------------- self weight


def test_self_weight_of_an_offset_bar_is_in_equilibrium_with_the_reactions():
    # Cantilever along X whose member starts past a rigid root zone a and is
    # hung laterally: its weight W acts at (a + L/2, e_y) from the clamp.
    L, a, ey = 5.0, 1.25, 0.4
    f = Frame("spatiale", (0, 0, 0), (a + L, 0, 0), (a, ey, 0.0), (0.0, ey, 0.0), False,
              supports=[(0, "dx dy dz rx ry rz")])
    f.m.load_case("G").self_weight(gz=-G)
    r = f.m.solve()
    w = RHO * A * L * G
    assert r.reaction(f.n1, "dz") == pytest.approx(w, rel=1e-12)
    assert r.reaction(f.n1, "ry") == pytest.approx(-w * (a + L / 2), rel=1e-12)
    assert r.reaction(f.n1, "rx") == pytest.approx(w * ey, rel=1e-12)


# ---------------------------------------------------------------- influence lines


def _continuous_deck(explicit, zone=0.8):
    """Two spans of 10 m on three bearings at the node line, rigid zones of
    `zone` either side of the middle bearing and the deck 0.6 m above it."""
    m = tavo.Model("plane")
    mat = m.add_material(E, nu=NU)
    sec = m.add_section(sx=A, iy=IY, iz=IZ, ix=IX)
    stiff = m.add_material(E * ARM, nu=NU)
    nodes = [m.add_node(5.0 * i, 0.0, 0.0) for i in range(5)]
    up = 0.6
    bars = []
    for i in range(4):
        e_or = (zone if i == 2 else 0.0, up, 0.0)
        e_ex = (-zone if i == 1 else 0.0, up, 0.0)
        if not explicit:
            bars.append(m.add_bar(nodes[i], nodes[i + 1], sec, mat, ecc_or=e_or, ecc_ex=e_ex))
            continue
        ends = []
        for node, x, e in ((nodes[i], 5.0 * i, e_or), (nodes[i + 1], 5.0 * (i + 1), e_ex)):
            end = m.add_node(x + e[0], e[1], 0.0)
            m.add_bar(node, end, sec, stiff)
            ends.append(end)
        bars.append(m.add_bar(ends[0], ends[1], sec, mat))
    m.support(nodes[0], "dx dy")
    m.support(nodes[2], "dy")
    m.support(nodes[4], "dy")
    return m, nodes, bars


@pytest.mark.parametrize("target", [dict(kind="bar_force", bar=1, xi=0.5, force_comp="mz"),
                                    dict(kind="bar_force", bar=1, xi=1.0, force_comp="mz"),
                                    dict(kind="reaction", node=2, comp=1)])
def test_influence_line_on_an_offset_bar_matches_explicit_stiff_arms(target):
    lines = []
    for explicit in (False, True):
        m, nodes, bars = _continuous_deck(explicit)
        t = dict(target)
        if "bar" in t:
            t["bar"] = bars[t["bar"]]
        if "node" in t:
            t["node"] = nodes[t["node"]]
        lines.append(m.influence_line(t.pop("kind"), nodes, load_comp=1, **t))
    assert lines[0].x == lines[1].x
    _close(lines[0].values, lines[1].values, 1e-5, 1e-5 * _scale(lines[1].values))


# ---------------------------------------------------------------- lateral offsets and refusals


def test_a_deck_above_its_bearings_keeps_the_node_chord():
    # Equal lateral offsets move the member without changing it: a simply
    # supported span of the node chord, whose end rotations swing the deck
    # ends about the bearings, so the free bearing slides by h (theta2 - theta1).
    L, h, q = 12.0, 0.9, 15e3
    f = Frame("plane", (0, 0, 0), (L, 0, 0), (0.0, h, 0.0), (0.0, h, 0.0), False,
              supports=[(0, "dx dy"), (1, "dy")])
    f.m.load_case("q").bar_uniform(f.member, wy=-q)
    r = f.m.solve()
    ei = E * IZ
    theta = q * L**3 / (24 * ei)
    assert r.node_disp(f.n1, "rz") == pytest.approx(-theta, rel=1e-12)
    assert r.node_disp(f.n2, "rz") == pytest.approx(theta, rel=1e-12)
    assert r.node_disp(f.n2, "dx") == pytest.approx(2 * h * theta, rel=1e-12)
    assert r.bar_disp_at(f.member, "dy", 0.5) == pytest.approx(-5 * q * L**4 / (384 * ei), rel=1e-12)
    assert r.bar_force_at(f.member, "Mz", 0.5) == pytest.approx(q * L * L / 8, rel=1e-12)
    assert r.bar_force_at(f.member, "N", 0.3) == pytest.approx(0.0, abs=1e-9 * q * L)


@pytest.mark.parametrize("ecc_or, ecc_ex, apart, crossed", [
    ((1.0, 0.0, 0.0), (-1.0, 0.0, 0.0), "0", False),
    ((1.5, 0.0, 0.0), (-1.0, 0.0, 0.0), "0.5", True),
    (None, (-2.5, 0.3, 0.0), "0.58309518948453", True),
])
def test_rigid_zones_that_leave_no_member_are_refused(ecc_or, ecc_ex, apart, crossed):
    f = Frame("plane", (0, 0, 0), (2.0, 0, 0), ecc_or, ecc_ex, False, supports=[(0, "dx dy rz")])
    f.m.load_case("none")
    with pytest.raises(ValueError) as info:
        f.m.solve()
    assert str(info.value) == (
        f"analysis failed: model error: bar {f.member}: ecc_or and ecc_ex must leave a flexible length between the "
        f"offset ends along the bar (node chord 2 m, offset ends {apart} m apart{', crossed over' if crossed else ''})")


# ---------------------------------------------------------------- prestress


@pytest.mark.parametrize("h", [0.0, 0.9])
def test_tendon_anchors_act_on_the_offset_member(h):
    # A straight tendon at eccentricity e in a simply supported deck hung at
    # h above its bearings: the anchors sit on the member, so the member
    # reads N = -P and M = P e whatever h, and no bearing reacts.
    L, P, e = 16.0, 3e6, -0.35
    f = Frame("plane", (0, 0, 0), (L, 0, 0), (0.0, h, 0.0), (0.0, h, 0.0), False,
              supports=[(0, "dx dy"), (1, "dy")])
    t = tavo.Timeline()
    t.activate([f.member], [f.n1, f.n2])
    t.prestress(tavo.Tendon(f.member, e, e, e, P))
    r = f.m.solve_phasage(tavo.Concrete("ceb90", 35.0, rh=70.0), 28.0, t).results()
    for xi in (0.0, 0.5, 1.0):
        assert r.bar_force_at(f.member, "N", xi) == pytest.approx(-P, rel=1e-9)
        assert abs(r.bar_force_at(f.member, "Mz", xi)) == pytest.approx(abs(P * e), rel=1e-9)
    for n, d in ((f.n1, "dx"), (f.n1, "dy"), (f.n2, "dy")):
        assert abs(r.reaction(n, d)) < 1e-9 * P
