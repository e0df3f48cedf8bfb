"""Modal analysis of the 100 x 40 grillage of bench/statics_peers.py
(24,354 free DOF, density 2500): tavo's Model.modal_analysis end to end, on
all processors and on one, against scipy.sparse.linalg.eigsh (ARPACK) in
shift-invert about 0 for the same number of modes, its inverse operator a
CHOLMOD factor (scikit-sparse, supernodal, METIS) or an MKL Pardiso factor
(both at their fastest, bench/tuned_peers.py), factored once and held to
one BLAS thread with its own wait policy, on K and M
assembled in numpy with the same frame element and consistent mass. The
peers' times count their factorisation and ARPACK, not the assembly;
tavo's count everything. Each run is its own process, the routes
interleaved within each repetition, and each route runs twice there: cold,
the first call of the process (a library's start-up counted with it), and
warm, a second (a new factor and eigsh; a second modal_analysis of the same
model). The script prints the median and min-max of each, of tavo's time
over eigsh + CHOLMOD's and over the faster peer's within each repetition,
warm against warm and cold against cold, and the largest relative
difference of the frequencies. Run by hand:

    PYTHONPATH=build/py python bench/modal_grillage.py [--reps 5] [--no-pardiso]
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
from tuned_peers import MODES, peer_env  # noqa: E402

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


def model():
    """The grillage as a tavo model (imported here, after the caller has set
    its processors)."""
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
    return m


def run_tavo(threads):
    if threads != "all":
        os.sched_setaffinity(0, set(sorted(os.sched_getaffinity(0))[:int(threads)]))
    m = model()
    t = {}
    for mode in ("cold", "warm"):
        t0 = time.perf_counter()
        r = m.modal_analysis()
        t[mode] = time.perf_counter() - t0
    return t, list(r.omegas())


def run_eigsh(k, peer):
    nodes, bars, supports, _ = grillage.grid()
    K, _ = grillage.frame_stiffness(nodes, bars, supports)
    M, _ = grillage.assemble(nodes, bars, supports, local_mass)
    K, M = sp.csc_matrix(K), sp.csc_matrix(M)
    n = K.shape[0]
    from tuned_peers import Cholmod, Pardiso

    t = {}
    for mode in ("cold", "warm"):
        t0 = time.perf_counter()
        # The peers at their fastest: CHOLMOD with METIS, Pardiso without
        # iterative refinement on each of ARPACK's solves.
        f = Cholmod(K, "metis") if peer == "cholmod" else Pardiso(K)
        f.analyse()
        f.factor()
        op = sla.LinearOperator((n, n), matvec=f.solve, dtype=float)
        mu = sla.eigsh(K, k=k, M=M, sigma=0.0, which="LM", OPinv=op, return_eigenvectors=True)[0]
        t[mode] = time.perf_counter() - t0
        f.release()
    return t, sorted(np.sqrt(mu).tolist())


def one(name, arg):
    t, w = run_tavo(arg) if name == "tavo" else run_eigsh(int(arg), name)
    print(json.dumps({"t": t, "omegas": w}))


def child(name, arg):
    # The peers' BLAS and OpenMP held to one thread, each with its own wait
    # policy.
    out = subprocess.run([sys.executable, os.path.abspath(__file__), "--one", name, str(arg)], capture_output=True,
                         text=True, env=None if name == "tavo" else peer_env(1))
    if out.returncode != 0:
        raise RuntimeError(out.stderr)
    return json.loads(out.stdout.strip().splitlines()[-1])


def summary(xs):
    return f"{statistics.median(xs):8.3f} ({min(xs):.3f}-{max(xs):.3f})"


def main():
    if len(sys.argv) > 3 and sys.argv[1] == "--one":
        one(sys.argv[2], sys.argv[3])
        return
    reps = int(sys.argv[sys.argv.index("--reps") + 1]) if "--reps" in sys.argv else 5
    peers = ["cholmod"] + ([] if "--no-pardiso" in sys.argv else ["pardiso"])
    label = {"tavo": "tavo modal_analysis, all processors", "tavo1": "tavo modal_analysis, one processor",
             "cholmod": "eigsh + CHOLMOD, one thread", "pardiso": "eigsh + Pardiso, one thread"}
    times = {(r, mode): [] for r in ["tavo", "tavo1"] + peers for mode in MODES}
    ratio, ratio1, ratio_best = ({mode: [] for mode in MODES} for _ in range(3))
    omegas = {}
    k = None
    for _ in range(reps):
        rep = {}
        for route in ["tavo"] + peers + ["tavo1"]:
            if route == "tavo":
                r = child("tavo", "all")
                k = len(r["omegas"])
            elif route == "tavo1":
                r = child("tavo", "1")
            else:
                r = child(route, k)
            rep[route] = r["t"]
            for mode in MODES:
                times[route, mode].append(r["t"][mode])
            omegas[route] = np.array(r["omegas"])
        for mode in MODES:
            ratio[mode].append(rep["tavo"][mode] / rep["cholmod"][mode])
            ratio1[mode].append(rep["tavo1"][mode] / rep["cholmod"][mode])
            ratio_best[mode].append(rep["tavo"][mode] / min(rep[p][mode] for p in peers))
    w_t = omegas["tavo"]
    print(f"grillage {grillage.NX}x{grillage.NY}, density {RHO:g}: {k} modes "
          f"({w_t[0] / 2 / np.pi:.3f} to {w_t[-1] / 2 / np.pi:.3f} Hz), {reps} interleaved repetitions; warm: a "
          "second call in the same process, cold: the first")
    for p in peers + ["tavo1"]:
        print(f"  largest relative frequency difference tavo vs {p}: {np.max(np.abs(w_t / omegas[p] - 1)):.1e}")
    for mode in MODES:
        for route in ["tavo", "tavo1"] + peers:
            print(f"  {mode} {label[route]:38s} {summary(times[route, mode])} s")
        print(f"  {mode} tavo (all) / eigsh + CHOLMOD:  {summary(ratio[mode])}")
        print(f"  {mode} tavo (one) / eigsh + CHOLMOD:  {summary(ratio1[mode])}")
        print(f"  {mode} tavo (all) / fastest peer:     {summary(ratio_best[mode])}")


if __name__ == "__main__":
    main()
