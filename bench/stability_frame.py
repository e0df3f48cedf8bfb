"""Second order and buckling of a multi-storey space frame in compression:
times of the linear solve, the P-Delta fixed point, the inertia bisection and
the buckling multipliers, and the agreement of the bisection with the first
eigen multiplier. Then the buckling multipliers of a frame past the dense
range (sparse shift-invert, the 24 lowest) against LAPACK's dense
symmetric-definite solver (scipy.linalg.eigh) on the same pencil, rebuilt
here in numpy from the same bars, interleaved, several repetitions. Run by
hand:
    python bench/stability_frame.py [nx ny nz [mx my mz [reps]]]
        (defaults 20 20 10, then 12 10 7: 4,320 free equations, and 3)"""
import os
import statistics
import sys
import time

# LAPACK at its fastest on a shared machine: the threaded BLAS, fighting the
# other jobs for cores, ran the 4,320-equation solve six times slower than one
# thread. Set OPENBLAS_NUM_THREADS to measure it threaded on a quiet machine.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402
import scipy.linalg  # noqa: E402
import scipy.sparse  # noqa: E402
import scipy.sparse.linalg  # noqa: E402

import tavo  # noqa: E402

E, NU = 210e9, 0.3
A, IX, IY, IZ = 5.38e-3, 2e-7, 6.04e-6, 8.36e-5
TOP_LOAD = (2e3, 1e3, -2e5)


def grid(nx, ny, nz):
    """Node coordinates and bars (node index pairs) of the frame."""
    idx, coords, bars = {}, [], []
    for k in range(nz):
        for j in range(ny):
            for i in range(nx):
                idx[i, j, k] = len(coords)
                coords.append((3.0 * i, 3.0 * j + 0.05 * i, 3.5 * k))
    for k in range(nz):
        for j in range(ny):
            for i in range(nx):
                if i + 1 < nx:
                    bars.append((idx[i, j, k], idx[i + 1, j, k]))
                if j + 1 < ny:
                    bars.append((idx[i, j, k], idx[i, j + 1, k]))
                if k + 1 < nz:
                    bars.append((idx[i, j, k], idx[i, j, k + 1]))
    return idx, coords, bars


def frame(nx, ny, nz, iz=IZ, per=1):
    """The frame, each of its members drawn as `per` bars."""
    idx, coords, bars = grid(nx, ny, nz)
    m = tavo.Model()
    mat = m.add_material(E=E, nu=NU, rho=7850.0)
    sec = m.add_section(sx=A, ix=IX, iy=IY, iz=iz)
    ids = [m.add_node(*c) for c in coords]
    for a, b in bars:
        pa, pb = coords[a], coords[b]
        chain = [ids[a]] + [m.add_node(*[pa[i] + (pb[i] - pa[i]) * k / per for i in range(3)])
                            for k in range(1, per)] + [ids[b]]
        for k in range(per):
            m.add_bar(chain[k], chain[k + 1], sec, mat)
    for j in range(ny):
        for i in range(nx):
            m.support(ids[idx[i, j, 0]], "dx dy dz rx ry rz")
    lc = m.load_case("P")
    for j in range(ny):
        for i in range(nx):
            lc.nodal_force(ids[idx[i, j, nz - 1]], *TOP_LOAD)
    return m


def local_matrices(length, ea, gj, ei):
    """Euler-Bernoulli elastic stiffness and the consistent geometric
    stiffness of a unit tension, local axes, DOFs (u v w rx ry rz) x 2, for a
    section with equal bending stiffness about both axes."""
    k = np.zeros((12, 12))
    g = np.zeros((12, 12))
    for a, b, c in ((0, 6, ea / length), (3, 9, gj / length)):
        k[np.ix_([a, b], [a, b])] += c * np.array([[1, -1], [-1, 1]])
    L = length
    kb = ei / L**3 * np.array([[12, 6 * L, -12, 6 * L], [6 * L, 4 * L * L, -6 * L, 2 * L * L],
                               [-12, -6 * L, 12, -6 * L], [6 * L, 2 * L * L, -6 * L, 4 * L * L]])
    gb = 1 / (30 * L) * np.array([[36, 3 * L, -36, 3 * L], [3 * L, 4 * L * L, -3 * L, -L * L],
                                  [-36, -3 * L, 36, -3 * L], [3 * L, -L * L, -3 * L, 4 * L * L]])
    flip = np.diag([1, -1, 1, -1])  # w with ry = -dw/dx
    for dofs, s in (([1, 5, 7, 11], np.eye(4)), ([2, 4, 8, 10], flip)):
        k[np.ix_(dofs, dofs)] += s @ kb @ s
        g[np.ix_(dofs, dofs)] += s @ gb @ s
    return k, g


def numpy_pencil(nx, ny, nz):
    """K and KG(N) of the frame with iz = iy over its free equations, N from
    the linear solution of the top load (KG positive for compression)."""
    idx, coords, bars = grid(nx, ny, nz)
    coords = np.array(coords)
    free = {n: 6 * c for c, n in enumerate(n for n in range(len(coords)) if coords[n, 2] > 0.0)}
    nf = 6 * len(free)
    elems = []
    rows, cols, vals = [], [], []
    for a, b in bars:
        d = coords[b] - coords[a]
        length = np.linalg.norm(d)
        e1 = d / length
        helper = np.array([0.0, 0.0, 1.0]) if abs(e1[2]) < 0.9 else np.array([1.0, 0.0, 0.0])
        e2 = np.cross(helper, e1)
        e2 /= np.linalg.norm(e2)
        r = np.array([e1, e2, np.cross(e1, e2)])
        t = np.kron(np.eye(4), r)
        k, g = local_matrices(length, E * A, E / (2 * (1 + NU)) * IX, E * IY)
        dofs = [free[n] + i if n in free else -1 for n in (a, b) for i in range(6)]
        elems.append((dofs, t, g, E * A / length, e1))
        kgl = t.T @ k @ t
        for p in range(12):
            for q in range(12):
                if dofs[p] >= 0 and dofs[q] >= 0:
                    rows.append(dofs[p])
                    cols.append(dofs[q])
                    vals.append(kgl[p, q])
    kk = scipy.sparse.csc_matrix((vals, (rows, cols)), shape=(nf, nf))
    f = np.zeros(nf)
    for j in range(ny):
        for i in range(nx):
            f[free[idx[i, j, nz - 1]]:free[idx[i, j, nz - 1]] + 3] = TOP_LOAD
    u = scipy.sparse.linalg.spsolve(kk, f)
    kg = np.zeros((nf, nf))
    for dofs, t, g, ea_l, e1 in elems:
        ue = np.array([u[d] if d >= 0 else 0.0 for d in dofs])
        tension = ea_l * e1 @ (ue[6:9] - ue[0:3])
        gg = -tension * (t.T @ g @ t)
        live = [p for p in range(12) if dofs[p] >= 0]
        kg[np.ix_([dofs[p] for p in live], [dofs[p] for p in live])] += gg[np.ix_(live, live)]
    return kk.toarray(), kg


def timed(label, fn):
    t = time.perf_counter()
    out = fn()
    print(f"{label:28s} {time.perf_counter() - t:8.2f} s")
    return out


def spread(times):
    return f"median {statistics.median(times):7.3f} s (min {min(times):.3f}, max {max(times):.3f})"


def dense_against_lapack(mx, my, mz, reps):
    m = frame(mx, my, mz, iz=IY)
    kk, kg = numpy_pencil(mx, my, mz)
    print(f"\nframe {mx} x {my} x {mz}, iy = iz: {kk.shape[0]} free equations")
    ours, lapack = [], []
    for _ in range(reps):  # interleaved: both see the same load of the machine
        t = time.perf_counter()
        lam = m.buckling_loads()
        ours.append(time.perf_counter() - t)
        t = time.perf_counter()
        mu = scipy.linalg.eigh(kg, kk, eigvals_only=True)
        lapack.append(time.perf_counter() - t)
    ref = np.sort(1.0 / mu[mu > 1e-9])[: len(lam)]
    print(f"{'buckling_loads (24 lowest)':28s} {spread(ours)}")
    print(f"{'scipy.linalg.eigh (all)':28s} {spread(lapack)}")
    ratios = [b / a for a, b in zip(ours, lapack)]
    print(f"{'eigh / buckling_loads':28s} median {statistics.median(ratios):.1f} (min {min(ratios):.1f}, "
          f"max {max(ratios):.1f})")
    print(f"{'':28s} lowest multipliers agree to {np.max(np.abs(np.array(lam) / ref - 1)):.1e} (relative)")


def main():
    args = [int(a) for a in sys.argv[1:]]
    nx, ny, nz = args[0:3] if len(args) >= 3 else (20, 20, 10)
    mx, my, mz = args[3:6] if len(args) >= 6 else (12, 10, 7)
    reps = args[6] if len(args) >= 7 else 3
    m = frame(nx, ny, nz)
    print(f"frame {nx} x {ny} x {nz}: {nx * ny * nz} nodes")
    timed("linear statics", m.solve)
    so = timed("second order", m.solve_second_order)
    print(f"{'':28s} {so.iterations} factorisations")
    lam = timed("lambda bisection (1e-12)", m.buckling_lambda_bisection)
    print(f"{'':28s} lambda = {lam:.12g}")
    first = timed("buckling multipliers", m.buckling_loads)[0]
    print(f"{'':28s} eigen {first:.12g}, bisection {lam:.12g}, rel diff {abs(first - lam) / first:.1e}")
    small = frame(6, 5, 4)
    first = timed("dense eigen, 6 x 5 x 4", small.buckling_loads)[0]
    bis = small.buckling_lambda_bisection()
    print(f"{'':28s} eigen {first:.12g}, bisection {bis:.12g}, rel diff {abs(first - bis) / first:.1e}")
    dense_against_lapack(mx, my, mz, reps)


if __name__ == "__main__":
    main()
