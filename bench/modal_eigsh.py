"""Modal analysis of a 20,000-DOF plane frame: tavo against
scipy.sparse.linalg.eigsh (shift-invert about 0) on the same K and M.

The frame is a grid of columns and beams; K and M are assembled here with
the same plane frame element (Euler-Bernoulli bending about z, consistent
mass with rho A Hermite terms and rho Iz / rho A linear terms on the
rotations and the axial DOFs), and the frequencies of both solvers are
compared before the times are. Each solver runs twice in the process: cold,
its first call, and warm, a second; the ratios are warm against warm and
cold against cold. Run by hand:

    PYTHONPATH=build/py python bench/modal_eigsh.py [bays] [storeys]
"""
import math
import sys
import time

import numpy as np
import scipy.sparse as sp
import scipy.sparse.linalg as sla

import tavo

E, NU, RHO = 30e9, 0.2, 2500.0
BAY, STOREY = 6.0, 3.5
COL = dict(sx=0.16, iz=2.13e-3)   # 40 x 40 cm
BEAM = dict(sx=0.15, iz=3.13e-3)  # 30 x 50 cm


def build_tavo(bays, storeys):
    m = tavo.Model("plane")
    mat = m.add_material(E, nu=NU, rho=RHO)
    col = m.add_section(sx=COL["sx"], iz=COL["iz"], iy=COL["iz"], ix=COL["iz"])
    beam = m.add_section(sx=BEAM["sx"], iz=BEAM["iz"], iy=BEAM["iz"], ix=BEAM["iz"])
    ids = {}
    for j in range(storeys + 1):
        for i in range(bays + 1):
            ids[i, j] = m.add_node(i * BAY, j * STOREY, 0.0)
    members = []
    for j in range(storeys):
        for i in range(bays + 1):
            m.add_bar(ids[i, j], ids[i, j + 1], col, mat)
            members.append(((i, j), (i, j + 1), COL))
    for j in range(1, storeys + 1):
        for i in range(bays):
            m.add_bar(ids[i, j], ids[i + 1, j], beam, mat)
            members.append(((i, j), (i + 1, j), BEAM))
    for i in range(bays + 1):
        m.support(ids[i, 0], "dx dy rz")
    return m, members


def element(props, length):
    ea, ei = E * props["sx"], E * props["iz"]
    L = length
    k = np.zeros((6, 6))
    k[np.ix_([0, 3], [0, 3])] = ea / L * np.array([[1, -1], [-1, 1]])
    b = ei / L**3 * np.array([[12, 6 * L, -12, 6 * L], [6 * L, 4 * L * L, -6 * L, 2 * L * L],
                              [-12, -6 * L, 12, -6 * L], [6 * L, 2 * L * L, -6 * L, 4 * L * L]])
    k[np.ix_([1, 2, 4, 5], [1, 2, 4, 5])] = b
    m = np.zeros((6, 6))
    mass = RHO * props["sx"] * L
    m[np.ix_([0, 3], [0, 3])] = mass / 6 * np.array([[2, 1], [1, 2]])
    h = mass / 420 * np.array([[156, 22 * L, 54, -13 * L], [22 * L, 4 * L * L, 13 * L, -3 * L * L],
                               [54, 13 * L, 156, -22 * L], [-13 * L, -3 * L * L, -22 * L, 4 * L * L]])
    m[np.ix_([1, 2, 4, 5], [1, 2, 4, 5])] = h
    m[np.ix_([2, 5], [2, 5])] += RHO * props["iz"] * L / 6 * np.array([[2, 1], [1, 2]])
    return k, m


def build_scipy(bays, storeys, members):
    # Free equations in node order (tavo's numbering): storey rows above the base.
    eq = {}
    n = 0
    for j in range(1, storeys + 1):
        for i in range(bays + 1):
            eq[i, j] = (n, n + 1, n + 2)
            n += 3
    rows, cols, kv, mv = [], [], [], []
    cache = {}
    for a, b, props in members:
        vertical = a[0] == b[0]
        key = (vertical, id(props))
        if key not in cache:
            k, m = element(props, STOREY if vertical else BAY)
            if vertical:  # local x = global y, local y = -global x
                t = np.zeros((6, 6))
                for o in (0, 3):
                    t[o, o + 1] = 1.0
                    t[o + 1, o] = -1.0
                    t[o + 2, o + 2] = 1.0
                k, m = t.T @ k @ t, t.T @ m @ t
            cache[key] = (k, m)
        k, m = cache[key]
        dofs = list(eq.get(a, (None,) * 3)) + list(eq.get(b, (None,) * 3))
        for p, dp in enumerate(dofs):
            if dp is None:
                continue
            for q, dq in enumerate(dofs):
                if dq is None:
                    continue
                rows.append(dp)
                cols.append(dq)
                kv.append(k[p, q])
                mv.append(m[p, q])
    K = sp.csc_matrix((kv, (rows, cols)), shape=(n, n))
    M = sp.csc_matrix((mv, (rows, cols)), shape=(n, n))
    return K, M


def main():
    bays = int(sys.argv[1]) if len(sys.argv) > 1 else 40
    storeys = int(sys.argv[2]) if len(sys.argv) > 2 else 163
    model, members = build_tavo(bays, storeys)
    print(f"plane frame {bays} bays x {storeys} storeys: {3 * (bays + 1) * storeys} free DOFs")

    t_tavo = {}
    for mode in ("cold", "warm"):
        t0 = time.perf_counter()
        result = model.modal_analysis()
        t_tavo[mode] = time.perf_counter() - t0
    k = result.n_modes()
    t0 = time.perf_counter()
    omegas = model.modal_frequencies()
    t_tavo_w = time.perf_counter() - t0

    t0 = time.perf_counter()
    K, M = build_scipy(bays, storeys, members)
    t_asm = time.perf_counter() - t0
    t_scipy = {}
    for mode in ("cold", "warm"):
        t0 = time.perf_counter()
        mu = sla.eigsh(K, k=k, M=M, sigma=0.0, which="LM", return_eigenvectors=True)[0]
        t_scipy[mode] = time.perf_counter() - t0
    w_scipy = np.sqrt(np.sort(mu))
    err = np.max(np.abs(np.array(omegas[:k]) / w_scipy - 1.0))

    print(f"modes: {k} (first {omegas[0] / 2 / math.pi:.4f} Hz, last {omegas[k - 1] / 2 / math.pi:.3f} Hz), "
          f"max relative frequency difference to eigsh {err:.1e}")
    print(f"cumulative mass ratio dx {result.cumulative_ratio(0)[-1]:.3f}, dy {result.cumulative_ratio(1)[-1]:.3f}")
    for mode in ("warm", "cold"):
        print(f"{mode} tavo modal_analysis (assembly, solve, participation): {t_tavo[mode]:.3f} s")
    print(f"warm tavo modal_frequencies:                               {t_tavo_w:.3f} s")
    for mode in ("warm", "cold"):
        print(f"{mode} scipy eigsh shift-invert, {k} modes with vectors:      {t_scipy[mode]:.3f} s  (+ {t_asm:.3f} s "
              "assembly in Python, not counted)")
    for mode in ("warm", "cold"):
        print(f"ratio eigsh / tavo modal_analysis, {mode}: {t_scipy[mode] / t_tavo[mode]:.2f}")


if __name__ == "__main__":
    main()
