"""Modal analysis of the 100 x 40 grillage of bench/statics_peers.py
(24,354 free DOF, density 2500): tavo's Model.modal_analysis end to end
against scipy.sparse.linalg.eigsh in shift-invert about 0 (SuperLU factor
once, ARPACK) for the same number of modes, on K and M assembled in numpy
with the same frame element and consistent mass. Each run is its own
process, tavo and eigsh interleaved over the repetitions; the script prints
the median and min-max of each and of the ratio within each repetition, and
the largest relative difference of the frequencies. Run by hand:

    PYTHONPATH=build/py python bench/modal_grillage.py [--reps 3]
"""
import json
import os
import statistics
import subprocess
import sys
import time

import numpy as np
import scipy.sparse as sp
import scipy.sparse.linalg as sla

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import statics_peers as grillage  # noqa: E402  (the same grillage and stiffness)

RHO = 2500.0


def bar_pair(m, a, b, c, length):
    m[a, a] += 2 * c * length / 6
    m[b, b] += 2 * c * length / 6
    m[a, b] += c * length / 6
    m[b, a] += c * length / 6


def hermite(m, t1, r1, t2, r2, ml, length, s):
    q, l = ml * length / 420, length
    entries = {(t1, t1): 156, (t2, t2): 156, (t1, t2): 54, (r1, r1): 4 * l * l, (r2, r2): 4 * l * l,
               (r1, r2): -3 * l * l, (t1, r1): 22 * l * s, (t1, r2): -13 * l * s, (t2, r1): 13 * l * s,
               (t2, r2): -22 * l * s}
    for (i, j), v in entries.items():
        m[i, j] += v * q
        if i != j:
            m[j, i] += v * q


def local_mass(L):
    """Consistent mass of a bar in local axes: axial and torsional pairs,
    Hermite translations in both planes, rotary inertia."""
    m = np.zeros((12, 12))
    ml = RHO * grillage.AREA
    bar_pair(m, 0, 6, ml, L)
    bar_pair(m, 3, 9, RHO * (grillage.IY + grillage.IZ), L)
    hermite(m, 1, 5, 7, 11, ml, L, 1.0)
    hermite(m, 2, 4, 8, 10, ml, L, -1.0)
    bar_pair(m, 5, 11, RHO * grillage.IZ, L)
    bar_pair(m, 4, 10, RHO * grillage.IY, L)
    return m


def run_tavo():
    import tavo

    nodes, bars, supports, _ = grillage.grid()
    m = tavo.Model("spatiale")
    mat = m.add_material(grillage.E, nu=grillage.NU, rho=RHO)
    sec = m.add_section(sx=grillage.AREA, ix=grillage.J, iy=grillage.IY, iz=grillage.IZ)
    ids = [m.add_node(x, y, 0.0) for x, y in nodes]
    for a, b in bars:
        m.add_bar(ids[a], ids[b], sec, mat)
    for s in supports:
        m.support(ids[s], "dx dy dz rx ry rz")
    t0 = time.perf_counter()
    r = m.modal_analysis()
    t = time.perf_counter() - t0
    return t, list(r.omegas())


def run_eigsh(k):
    nodes, bars, supports, _ = grillage.grid()
    K, _ = grillage.frame_stiffness(nodes, bars, supports)
    M, _ = grillage.assemble(nodes, bars, supports, local_mass)
    t0 = time.perf_counter()
    mu = sla.eigsh(K, k=k, M=M, sigma=0.0, which="LM", return_eigenvectors=True)[0]
    t = time.perf_counter() - t0
    return t, sorted(np.sqrt(mu).tolist())


def one(name, k):
    t, w = run_tavo() if name == "tavo" else run_eigsh(k)
    print(json.dumps({"t": t, "omegas": w}))


def child(name, k=0):
    out = subprocess.run([sys.executable, os.path.abspath(__file__), "--one", name, str(k)], capture_output=True,
                         text=True)
    if out.returncode != 0:
        raise RuntimeError(out.stderr)
    return json.loads(out.stdout.strip().splitlines()[-1])


def summary(xs):
    return f"{statistics.median(xs):8.3f} ({min(xs):.3f}-{max(xs):.3f})"


def main():
    if len(sys.argv) > 3 and sys.argv[1] == "--one":
        one(sys.argv[2], int(sys.argv[3]))
        return
    reps = int(sys.argv[sys.argv.index("--reps") + 1]) if "--reps" in sys.argv else 3
    ts, es, ratio = [], [], []
    for _ in range(reps):
        a = child("tavo")
        k = len(a["omegas"])
        b = child("eigsh", k)
        ts.append(a["t"])
        es.append(b["t"])
        ratio.append(b["t"] / a["t"])
    w_t, w_e = np.array(a["omegas"]), np.array(b["omegas"])
    print(f"grillage {grillage.NX}x{grillage.NY}, density {RHO:g}: {k} modes "
          f"({w_t[0] / 2 / np.pi:.3f} to {w_t[-1] / 2 / np.pi:.3f} Hz), {reps} interleaved repetitions")
    print(f"  largest relative frequency difference tavo vs eigsh: {np.max(np.abs(w_t / w_e - 1)):.1e}")
    print(f"  tavo modal_analysis, end to end     {summary(ts)} s")
    print(f"  scipy eigsh shift-invert, {k} modes {summary(es)} s")
    print(f"  eigsh / tavo: {summary(ratio)}")


if __name__ == "__main__":
    main()
