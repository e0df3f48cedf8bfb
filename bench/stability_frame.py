"""Second order and buckling of a multi-storey space frame in compression:
times of the linear solve, the P-Delta fixed point, the inertia bisection and
(on the smaller frame) the dense eigen multipliers, and the agreement of the
bisection with the first eigen multiplier. Run by hand:
    python bench/stability_frame.py [nx ny nz]     (default 20 20 10, 24,000 DOF)"""
import sys
import time

import tavo


def frame(nx, ny, nz):
    m = tavo.Model()
    mat = m.add_material(E=210e9, nu=0.3, rho=7850.0)
    sec = m.add_section(sx=5.38e-3, ix=2e-7, iy=6.04e-6, iz=8.36e-5)
    ids = {}
    for k in range(nz):
        for j in range(ny):
            for i in range(nx):
                ids[i, j, k] = m.add_node(3.0 * i, 3.0 * j + 0.05 * i, 3.5 * k)
    for k in range(nz):
        for j in range(ny):
            for i in range(nx):
                if i + 1 < nx:
                    m.add_bar(ids[i, j, k], ids[i + 1, j, k], sec, mat)
                if j + 1 < ny:
                    m.add_bar(ids[i, j, k], ids[i, j + 1, k], sec, mat)
                if k + 1 < nz:
                    m.add_bar(ids[i, j, k], ids[i, j, k + 1], sec, mat)
    for j in range(ny):
        for i in range(nx):
            m.support(ids[i, j, 0], "dx dy dz rx ry rz")
    lc = m.load_case("P")
    for j in range(ny):
        for i in range(nx):
            lc.nodal_force(ids[i, j, nz - 1], fx=2e3, fy=1e3, fz=-2e5)
    return m


def timed(label, fn):
    t = time.perf_counter()
    out = fn()
    print(f"{label:28s} {time.perf_counter() - t:8.2f} s")
    return out


def main():
    nx, ny, nz = (int(a) for a in sys.argv[1:4]) if len(sys.argv) == 4 else (20, 20, 10)
    m = frame(nx, ny, nz)
    print(f"frame {nx} x {ny} x {nz}: {nx * ny * nz} nodes")
    timed("linear statics", m.solve)
    so = timed("second order", m.solve_second_order)
    print(f"{'':28s} {so.iterations} factorisations")
    lam = timed("lambda bisection (1e-12)", m.buckling_lambda_bisection)
    print(f"{'':28s} lambda = {lam:.12g}")
    small = frame(6, 5, 4)
    first = timed("dense eigen, 6 x 5 x 4", small.buckling_loads)[0]
    bis = small.buckling_lambda_bisection()
    print(f"{'':28s} eigen {first:.12g}, bisection {bis:.12g}, rel diff {abs(first - bis) / first:.1e}")


if __name__ == "__main__":
    main()
