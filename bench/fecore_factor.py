"""Assembly and sparse factorisation of the finite-element core against a bare
scipy factorisation of the very same stiffness matrix.

The native executable (built with -DTAVO_BUILD_TESTS=ON) builds a 100 x 40
grillage and a ~200,000-DOF building frame, times element matrices, assembly
and the sparse Cholesky, and writes each stiffness as Matrix Market. This
script reads each matrix once and times scipy's SuperLU on it (the ordering
for symmetric matrices, no pivoting preference), then prints the ratios.
Both sides factor twice in their process: cold, the first factor, and warm,
a second; the ratios are warm against warm and cold against cold. Both run
on one thread; set FECORE_BENCH_BLAS_THREADS to let scipy's BLAS use more.

    python bench/fecore_factor.py build/assembly/bench_fecore_assembly_factor [grillage|frame|all]
"""

import json
import os
import subprocess
import sys
import tempfile
import time

for _var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[_var] = os.environ.get("FECORE_BENCH_BLAS_THREADS", "1")

import numpy as np
import scipy.io
import scipy.sparse
import scipy.sparse.linalg


def scipy_factor(path):
    """The cold and warm factor times, the solve time, the fill and the
    relative residual of SuperLU on the matrix in `path`."""
    k = scipy.io.mmread(path).tocsc()  # a symmetric file reads back whole
    t_fact = {}
    for mode in ("cold", "warm"):
        t0 = time.perf_counter()
        lu = scipy.sparse.linalg.splu(k, permc_spec="MMD_AT_PLUS_A", diag_pivot_thresh=0.0,
                                      options={"SymmetricMode": True})
        t_fact[mode] = time.perf_counter() - t0
    b = np.ones(k.shape[0])
    t0 = time.perf_counter()
    x = lu.solve(b)
    t_solve = time.perf_counter() - t0
    res = np.linalg.norm(k @ x - b) / np.linalg.norm(b)
    return t_fact, t_solve, lu.L.nnz + lu.U.nnz, res


def main():
    exe = sys.argv[1]
    which = sys.argv[2] if len(sys.argv) > 2 else "all"
    with tempfile.TemporaryDirectory() as out:
        run = subprocess.run([exe, out, which], check=True, capture_output=True, text=True)
        for line in run.stdout.splitlines():
            r = json.loads(line)
            sp_fact, sp_solve, sp_fill, sp_res = scipy_factor(r["mtx"])
            # Ordering, symbolic analysis and numeric factorisation.
            ours = {"cold": r["factor_s"], "warm": r["factor_warm_s"]}
            print(f"{r['name']}: n = {r['n']}, nnz(K) = {r['nnz']}, bars = {r['bars']}")
            print(f"  tavo   elements {r['elements_s']:.3f} s, assembly {r['assembly_s']:.3f} s, "
                  f"LLT cold {ours['cold']:.3f} s, warm {ours['warm']:.3f} s (symbolic alone {r['symbolic_s']:.3f} "
                  f"s), solve {r['solve_s']:.4f} s, nnz(L) {r['factor_entries']}, residual {r['residual']:.1e}")
            print(f"  scipy  splu cold {sp_fact['cold']:.3f} s, warm {sp_fact['warm']:.3f} s, solve {sp_solve:.4f} s, "
                  f"nnz(L+U) {sp_fill}, residual {sp_res:.1e}")
            for mode in ("warm", "cold"):
                print(f"  ratio  {mode}: factorisation tavo / scipy = {ours[mode] / sp_fact[mode]:.2f}, "
                      f"assembly + factorisation / scipy factorisation = "
                      f"{(r['elements_s'] + r['assembly_s'] + ours[mode]) / sp_fact[mode]:.2f}")


if __name__ == "__main__":
    main()
