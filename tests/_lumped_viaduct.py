"""The plane viaduct of examples/viaduct_modes.py with its whole mass lumped
on the nodes' translations (the usual seismic model), drawn here for tavo
and as plain arrays for numpy: its Euler-Bernoulli stiffness assembled
independently of the engine, and a Newmark / HHT integration of M u'' + C u'
+ K u = F written from the textbook recurrence."""
import math

import numpy as np
import scipy.linalg

import tavo

SPANS, PIER_H = (30.0, 40.0, 30.0), 12.0
E_V = 35e9
DECK, PIER, STUB = (6.0, 4.0), (4.0, 0.8), (2.0, 0.5)   # (area, in-plane inertia)
CONCRETE, SDL = 2500.0, 60e3           # kg/m3; N/m superimposed on the deck
STUB_H = 0.25                          # each of the two bearing stubs under the deck


def viaduct(deck_bars_per_m, pier_bars, rho, stub_rho=None):
    """The example viaduct (three spans built into two 12 m piers, sliding
    on the abutments) with the concrete and the superimposed dead load
    lumped on the nodes' translations, its bars of density `rho`. With
    `stub_rho` the deck sits on each pier through a bearing drawn as two
    stubs (material of that density, no lumped mass): the node between them
    carries no mass at all. Returns the model, its nodal masses and the
    frame for numpy: node coordinates, bars (node indices, area, inertia),
    blocked DOFs (index, dof) and the lumped mass of each node."""
    length = sum(SPANS)
    n_deck = round(length * deck_bars_per_m)
    coords = [(length * i / n_deck, 0.0) for i in range(n_deck + 1)]
    bars, blocked = [], [(0, 1), (n_deck, 1)]
    mass = [0.0] * len(coords)
    for i in range(n_deck):
        bars.append((i, i + 1) + DECK)
    for x in (SPANS[0], SPANS[0] + SPANS[1]):
        top = round(x / length * n_deck)
        chain = [top]
        heights = [PIER_H * k / pier_bars for k in range(1, pier_bars + 1)]
        if stub_rho is not None:
            heights = [STUB_H, 2 * STUB_H] + [2 * STUB_H + (PIER_H - 2 * STUB_H) * k / pier_bars
                                                 for k in range(1, pier_bars + 1)]
        for h in heights:
            coords.append((x, -h))
            mass.append(0.0)
            chain.append(len(coords) - 1)
        for k, (a, b) in enumerate(zip(chain, chain[1:])):
            bars.append((a, b) + (STUB if stub_rho is not None and k < 2 else PIER))
        blocked += [(chain[-1], 0), (chain[-1], 1), (chain[-1], 2)]
    for a, b, area, _ in bars:
        if area == STUB[0]:
            continue
        piece = CONCRETE * area * math.dist(coords[a], coords[b]) / 2
        mass[a] += piece
        mass[b] += piece
    for i in range(n_deck + 1):
        mass[i] += SDL / 9.81 * length / n_deck * (0.5 if i in (0, n_deck) else 1.0)

    m = tavo.Model("plane")
    mat = m.add_material(E=E_V, nu=0.2, rho=rho)
    stub_mat = m.add_material(E=E_V, nu=0.2, rho=stub_rho or 0.0)
    secs = {shape[0]: m.add_section(sx=shape[0], iz=shape[1], iy=shape[1], ix=shape[1]) for shape in (DECK, PIER, STUB)}
    ids = [m.add_node(x, y, 0.0) for x, y in coords]
    for a, b, area, _ in bars:
        m.add_bar(ids[a], ids[b], secs[area], stub_mat if area == STUB[0] else mat)
    for node in sorted({i for i, _ in blocked}):
        m.support(ids[node], " ".join(("dx", "dy", "rz")[d] for i, d in blocked if i == node))
    lumped = [(ids[i], [mi, mi, 0.0, 0.0, 0.0, 0.0]) for i, mi in enumerate(mass) if mi > 0.0]
    return m, lumped, (coords, bars, blocked, mass)


def plane_frame_stiffness(coords, bars):
    """Stiffness of a plane Euler-Bernoulli frame over every node's dx, dy, rz
    (node-major), assembled here from the textbook bar matrices."""
    n = 3 * len(coords)
    K = np.zeros((n, n))
    for a, b, area, inertia in bars:
        (xa, ya), (xb, yb) = coords[a], coords[b]
        L = math.dist(coords[a], coords[b])
        c, s = (xb - xa) / L, (yb - ya) / L
        ea, ei = E_V * area / L, E_V * inertia / L**3
        k = np.zeros((6, 6))
        k[np.ix_([0, 3], [0, 3])] = ea * np.array([[1, -1], [-1, 1]])
        k[np.ix_([1, 2, 4, 5], [1, 2, 4, 5])] = ei * np.array(
            [[12, 6 * L, -12, 6 * L], [6 * L, 4 * L * L, -6 * L, 2 * L * L],
             [-12, -6 * L, 12, -6 * L], [6 * L, 2 * L * L, -6 * L, 4 * L * L]])
        t = np.zeros((6, 6))
        for o in (0, 3):
            t[o:o + 3, o:o + 3] = [[c, s, 0], [-s, c, 0], [0, 0, 1]]
        dofs = [3 * a, 3 * a + 1, 3 * a + 2, 3 * b, 3 * b + 1, 3 * b + 2]
        K[np.ix_(dofs, dofs)] += t.T @ k @ t
    return K


def free_system(frame):
    """(K, M, free) over the free DOFs of the frame, in the engine's
    equation order (node-major, dx dy rz): M holds the lumped masses on the
    translations and nothing on the rotations."""
    coords, bars, blocked, mass = frame
    fixed = {3 * i + d for i, d in blocked}
    free = [q for q in range(3 * len(coords)) if q not in fixed]
    K = plane_frame_stiffness(coords, bars)[np.ix_(free, free)]
    M = np.diag([mass[q // 3] if q % 3 != 2 else 0.0 for q in free])
    return K, M, free


def newmark(K, M, C, F, dt, gamma=0.5, beta=0.25, alpha=0.0, u0=None):
    """Displacements of M a + (1 + alpha)(C v + K u)_{k+1} - alpha (C v + K u)_k
    = (1 + alpha) F_{k+1} - alpha F_k with the Newmark updates, from rest (or
    u0). The DOFs without mass (zero rows of M) start without acceleration,
    the others from M a0 = F0 - C v0 - K u0 on their own rows."""
    n = K.shape[0]
    u = np.zeros(n) if u0 is None else np.array(u0, dtype=float)
    v = np.zeros(n)
    massed = np.flatnonzero(np.any(M != 0.0, axis=0))
    a = np.zeros(n)
    r0 = F[0] - C @ v - K @ u
    if r0.any():
        a[massed] = scipy.linalg.solve(M[np.ix_(massed, massed)], r0[massed], assume_a="pos")
    keff = scipy.linalg.cho_factor(M + gamma * (1 + alpha) * dt * C + beta * (1 + alpha) * dt * dt * K)
    # Small products without threads: the many short steps would spend their
    # time waking the BLAS's threads.
    def times(A, x):
        return np.einsum("ij,j->i", A, x)

    keff_inv = scipy.linalg.cho_solve(keff, np.eye(n))
    out = [u.copy()]
    for k in range(len(F) - 1):
        up = u + dt * v + (0.5 - beta) * dt * dt * a
        vp = v + (1 - gamma) * dt * a
        r = ((1 + alpha) * F[k + 1] - alpha * F[k] - times(C, (1 + alpha) * vp - alpha * v)
             - times(K, (1 + alpha) * up - alpha * u))
        a = times(keff_inv, r)
        u, v = up + beta * dt * dt * a, vp + gamma * dt * a
        out.append(u.copy())
    return np.array(out)
