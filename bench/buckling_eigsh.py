"""The lowest buckling multipliers past the dense range: tavo's
buckling_loads against scipy.sparse.linalg.eigsh in shift-invert buckling
mode (about half the first multiplier), both measured against the closed
form of the model. The models are members cut into many bars, where a
smooth buckling mode cancels the stiffness's terms far below their size:

- a pinned column of n equal cubic bars: the exact multiplier of the mesh
  (the sine modes of the chain, a closed form);
- a free-standing pier under its own weight: Greenhill's load,
  q L^3 / EI = 9/4 j^2 with j the first zero of J_-1/3 (the mesh's own
  error is below 1e-11 at 400 bars).

eigsh solves K and KG assembled here in numpy from the same bars (the same
node coordinates, element matrices and axial forces), so both solvers see
the pencil of the same model. Interleaved, several repetitions: median
(min, max) of each warm, the ratio of eigsh's time to tavo's (which
includes assembly and the static solve of the reference case), warm and
cold (the first round of the process, each solver's first call on the
model), and the relative error of each first multiplier. Run by hand:

    PYTHONPATH=build/py python bench/buckling_eigsh.py [reps]
"""
import math
import os
import statistics
import sys
import time

import scipy.optimize
import scipy.sparse.linalg as sla
import scipy.special

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from _builders import bar_line, chain_buckling_pencil, discrete_euler_load  # noqa: E402

E = 210e9
COLUMN = dict(sx=5.38e-3, ix=2.0e-7, iy=6.04e-6, iz=8.36e-5)
PIER = dict(sx=4.0, ix=2.0, iy=1.0, iz=1.3333)
RHO, G = 2500.0, 9.81


def pinned_column(n, height=6.0, load=10.0):
    m, nodes, _, _, _ = bar_line("plane", dict(E=E, nu=0.3), COLUMN, height, n, along="y")
    m.support(nodes[0], "dx dy")
    m.support(nodes[-1], "dx")
    m.load_case("P").nodal_force(nodes[-1], fy=-load)
    kk, kg = chain_buckling_pencil(height, n, E * COLUMN["sx"], E * COLUMN["iz"], lambda x: load,
                                   lambda node, dof: (node == 0 and dof < 2) or (node == n and dof == 1))
    return m, kk, kg, discrete_euler_load(height / n, E * COLUMN["iz"], math.pi / n) / load


def pier(n, height=40.0):
    m, nodes, _, _, _ = bar_line("plane", dict(E=E, nu=0.3, rho=RHO), PIER, height, n, along="y")
    m.support(nodes[0], "dx dy rz")
    m.load_case("G").self_weight(gx=0.0, gy=-G, gz=0.0)
    q = RHO * PIER["sx"] * G
    kk, kg = chain_buckling_pencil(height, n, E * PIER["sx"], E * PIER["iz"], lambda x: q * (height - x),
                                   lambda node, dof: node == 0)
    j = scipy.optimize.brentq(lambda x: scipy.special.jv(-1.0 / 3.0, x), 1.0, 2.5)
    return m, kk, kg, 2.25 * j * j * E * PIER["iz"] / (q * height**3)


def spread(times):
    return f"{statistics.median(times):7.3f} s ({min(times):.3f}, {max(times):.3f})"


def run(label, model, kk, kg, exact, reps):
    # eigsh is given its shift from tavo's answer (half the first
    # multiplier) and its matrices ready: its time is its solve alone, for 6
    # multipliers and for tavo's 24.
    ours, theirs, ratios = [], {6: [], 24: []}, {6: [], 24: []}
    for _ in range(reps + 1):  # the first round is the cold one, apart
        t = time.perf_counter()
        lam = model.buckling_loads()
        a = time.perf_counter() - t
        ours.append(a)
        for k in (6, 24):
            t = time.perf_counter()
            mu = sla.eigsh(kk, k=k, M=kg, sigma=0.5 * lam[0], mode="buckling", return_eigenvectors=False)
            b = time.perf_counter() - t
            theirs[k].append(b), ratios[k].append(b / a)
    cold = (ours[0], theirs[6][0], ratios[6][0], ratios[24][0])
    ours = ours[1:]
    first = min(mu)
    print(f"{label} ({kk.shape[0]} equations)")
    print(f"  tavo buckling_loads (24) {spread(ours)}   first multiplier off by {lam[0] / exact - 1:+.1e}")
    for k in (6, 24):
        r = ratios[k][1:]
        print(f"  scipy eigsh ({k:2d})         {spread(theirs[k][1:])}   eigsh / tavo time median "
              f"{statistics.median(r):.2f} ({min(r):.2f}, {max(r):.2f})")
    print(f"  eigsh's first multiplier off by {first / exact - 1:+.1e}")
    print(f"  cold: tavo {cold[0]:.3f} s, eigsh (6) {cold[1]:.3f} s, eigsh / tavo {cold[2]:.2f} (6), {cold[3]:.2f} (24)")


def main():
    reps = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    for n in (400, 1000, 2000):
        run(f"pinned column of {n} bars", *pinned_column(n), reps)
    for n in (1000, 2000):
        run(f"pier of {n} bars under its own weight", *pier(n), reps)


if __name__ == "__main__":
    main()
