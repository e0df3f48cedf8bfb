"""A cable-stayed bridge in a "plane" model, shared by the tests: a deck of
side + main + side spans on abutments and on bearings at two pylons clamped
at their foot, fans of stays drawn as pinned bars (a strand bundle, next to
no bending stiffness), the deck cut into `per` bars between anchors. One
case: the deck's weight, the stays shortened at erection so that every one
is in tension.

`oracle_multipliers` solves the same bridge's linear buckling pencil
densely in numpy/scipy, every stay cut into pieces pinned at its ends and
the deck and pylons cut finer, the cut's error extrapolated away.
"""
import numpy as np
import scipy.linalg

import tavo

DECK = dict(E=2.0e11, sx=0.9, iz=1.5)
PYLON = dict(E=3.5e10, sx=12.0, iz=40.0)
STAY = dict(E=1.95e11, sx=6e-3)
DECK_WEIGHT = 2.0e5  # N/m
PRETENSION = 1e-3  # the stays' shortening
PYLON_LEVELS = (-30.0, -15.0, 0.0, 20.0, 40.0, 60.0, 70.0)


def layout(per=4, stays_per_side=10, side=100.0, main=250.0):
    """Nodes [(x, y)], bars [(a, b, kind, pinned)], the deck's end nodes and
    pylon bearings, and the pylons' feet."""
    length = 2 * side + main
    towers = (side, side + main)

    def fan(t):
        outward = -1.0 if t == towers[0] else 1.0
        return [(t + outward * k * side / (stays_per_side + 1), t - outward * k * (main / 2) / (stays_per_side + 1))
                for k in range(1, stays_per_side + 1)]

    anchors = sorted({round(x, 9) for t in towers for pair in fan(t) for x in pair})
    points = sorted({0.0, length, *towers, *anchors})
    nodes, bars, at = [], [], {}
    for a, b in zip(points, points[1:]):
        for k in range(per):
            if k == 0:
                at[a] = len(nodes)
            nodes.append((a + (b - a) * k / per, 0.0))
    at[length] = len(nodes)
    nodes.append((length, 0.0))
    bars += [(i, i + 1, "deck", False) for i in range(len(nodes) - 1)]
    feet, tops = [], {}
    for t in towers:
        column = []
        for y in PYLON_LEVELS:
            if y == 0.0:
                column.append(len(nodes))
                nodes.append((t, 0.0))
            else:
                column.append(len(nodes))
                nodes.append((t, y))
        bars += [(a, b, "pylon", False) for a, b in zip(column, column[1:])]
        feet.append(column[0])
        tops[t] = column
    for t in towers:
        column = tops[t]
        for k, pair in enumerate(fan(t)):
            top = column[-2] if k % 2 == 0 else column[-1]
            bars += [(top, at[round(x, 9)], "stay", True) for x in pair]
    bearings = [at[0.0], at[length]] + [at[t] for t in towers]
    return nodes, bars, bearings, feet


def cable_stayed(per=4, stays_per_side=10, stay_iz=1e-6):
    """The tavo model."""
    nodes, bars, bearings, feet = layout(per, stays_per_side)
    m = tavo.Model("plane")
    sections = {
        "deck": (m.add_material(DECK["E"], nu=0.3), m.add_section(sx=DECK["sx"], iz=DECK["iz"], iy=DECK["iz"], ix=1.0)),
        "pylon": (m.add_material(PYLON["E"], nu=0.2),
                  m.add_section(sx=PYLON["sx"], iz=PYLON["iz"], iy=PYLON["iz"], ix=30.0)),
        "stay": (m.add_material(STAY["E"], nu=0.3),
                 m.add_section(sx=STAY["sx"], iz=stay_iz, iy=stay_iz, ix=2 * stay_iz)),
    }
    ids = [m.add_node(x, y, 0.0) for x, y in nodes]
    lc = m.load_case("dead")
    for a, b, kind, pinned in bars:
        mat, sec = sections[kind]
        bar = m.add_bar(ids[a], ids[b], sec, mat, **(dict(rz_or=True, rz_ex=True) if pinned else {}))
        if kind == "deck":
            lc.bar_uniform(bar, wy=-DECK_WEIGHT)
        if kind == "stay":
            lc.imposed_strain(bar, eps_x=-PRETENSION)
    m.support(ids[bearings[0]], "dx dy")
    for n in bearings[1:]:
        m.support(ids[n], "dy")
    for n in feet:
        m.support(ids[n], "dx dy rz")
    return m


def _frame(E, sx, iz, length):
    """The plane frame element (u, v, theta at each end, local axes): its
    stiffness, and its geometric stiffness per unit axial force."""
    L = length
    k = np.zeros((6, 6))
    k[np.ix_([0, 3], [0, 3])] = E * sx / L * np.array([[1.0, -1.0], [-1.0, 1.0]])
    k[np.ix_([1, 2, 4, 5], [1, 2, 4, 5])] = E * iz / L**3 * np.array(
        [[12, 6 * L, -12, 6 * L], [6 * L, 4 * L * L, -6 * L, 2 * L * L],
         [-12, -6 * L, 12, -6 * L], [6 * L, 2 * L * L, -6 * L, 4 * L * L]])
    g = np.zeros((6, 6))
    g[np.ix_([1, 2, 4, 5], [1, 2, 4, 5])] = np.array(
        [[6 / (5 * L), 1 / 10, -6 / (5 * L), 1 / 10], [1 / 10, 2 * L / 15, -1 / 10, -L / 30],
         [-6 / (5 * L), -1 / 10, 6 / (5 * L), -1 / 10], [1 / 10, -L / 30, -1 / 10, 2 * L / 15]])
    return k, g


def oracle_multipliers(per=4, stays_per_side=10, stay_iz=1e-6, pieces=4, count=6, frame_pieces=1):
    """The `count` lowest buckling multipliers of the dead load, from the
    pencil (K, KG) assembled here and solved densely (scipy.linalg.eigh):
    every deck and pylon bar cut into `frame_pieces`, every stay into
    `pieces` bars, turning on its own at its pinned ends. The axial forces
    come from this model's own static solve."""
    nodes, bars, bearings, feet = layout(per, stays_per_side)
    props = {"deck": (DECK["E"], DECK["sx"], DECK["iz"]), "pylon": (PYLON["E"], PYLON["sx"], PYLON["iz"]),
             "stay": (STAY["E"], STAY["sx"], stay_iz)}
    points = list(nodes)
    dof = {}

    def eq(key):
        if key not in dof:
            dof[key] = len(dof)
        return dof[key]

    held = {(n, c) for n in bearings[:1] for c in (0, 1)} | {(n, 1) for n in bearings[1:]}
    held |= {(n, c) for n in feet for c in (0, 1, 2)}

    def node_eqs(n):
        return [None if (n, c) in held else eq(("node", n, c)) for c in range(3)]

    elements = []  # (eqs, k, g, rotation, length, E A, imposed strain, uniform load)
    for index, (a, b, kind, pinned) in enumerate(bars):
        E, sx, iz = props[kind]
        chain = [a]
        cut = pieces if kind == "stay" else frame_pieces
        if cut > 1:
            pa, pb = np.array(nodes[a]), np.array(nodes[b])
            for j in range(1, cut):
                points.append(tuple(pa + (pb - pa) * j / cut))
                chain.append(len(points) - 1)
        chain.append(b)
        for j, (p, q) in enumerate(zip(chain, chain[1:])):
            d = np.subtract(points[q], points[p])
            length = np.hypot(*d)
            c, s = d / length
            r = np.zeros((6, 6))
            for o in (0, 3):
                r[o:o + 3, o:o + 3] = [[c, s, 0], [-s, c, 0], [0, 0, 1]]
            ep, eq_ = node_eqs(p), node_eqs(q)
            if pinned and j == 0:
                ep[2] = eq(("own turn", index, 0))
            if pinned and j == len(chain) - 2:
                eq_[2] = eq(("own turn", index, 1))
            k, g = _frame(E, sx, iz, length)
            elements.append((ep + eq_, k, g, r, length, E * sx, -PRETENSION if kind == "stay" else 0.0,
                             DECK_WEIGHT if kind == "deck" else 0.0))
    n = len(dof)
    K = np.zeros((n, n))
    F = np.zeros(n)

    def scatter(eqs, mat, vec=None):
        for i, a in enumerate(eqs):
            if a is None:
                continue
            if vec is not None:
                F[a] += vec[i]
            if mat is not None:
                for j, b in enumerate(eqs):
                    if b is not None:
                        K[a, b] += mat[i, j]

    for eqs, k, g, r, length, ea, eps0, w in elements:
        scatter(eqs, r.T @ k @ r)
        # The imposed strain's and the weight's equivalent nodal loads, local
        # then turned (the deck is horizontal: its weight is along local -y).
        local = np.array([-ea * eps0, -w * length / 2, -w * length**2 / 12,
                          ea * eps0, -w * length / 2, w * length**2 / 12])
        scatter(eqs, None, r.T @ local)
    u = scipy.linalg.solve(K, F, assume_a="pos")
    G = np.zeros((n, n))
    for eqs, k, g, r, length, ea, eps0, w in elements:
        ue = np.array([u[a] if a is not None else 0.0 for a in eqs])
        local = r @ ue
        axial = ea * ((local[3] - local[0]) / length - eps0)
        # Compression positive in the pencil K phi = lambda G phi.
        ge = -axial * (r.T @ g @ r)
        for i, a in enumerate(eqs):
            for j, b in enumerate(eqs):
                if a is not None and b is not None:
                    G[a, b] += ge[i, j]
    # The largest mu = 1 / lambda of (G, K) are the lowest multipliers.
    mu = scipy.linalg.eigh(G, K, eigvals_only=True, subset_by_index=[n - count, n - 1])
    return list(np.sort(1.0 / mu[mu > 0.0]))


def extrapolated_multipliers(stay_iz=1e-6, count=6):
    """The multipliers of the deck and pylons bending as members: a cubic
    bar's error in a buckling load falls as the fourth power of its length,
    so the cuts into 2 and 4 pieces extrapolate to the member (Richardson),
    to about 1e-8 here."""
    coarse, fine = (np.array(oracle_multipliers(stay_iz=stay_iz, count=count, frame_pieces=p)) for p in (2, 4))
    return list((16.0 * fine - coarse) / 15.0)
