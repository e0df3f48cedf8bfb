"""Material-nonlinear statics of a multi-storey steel space frame.

Every bar (columns and beams, 0.3 x 0.5 m steel rectangles in 120 fibres,
five Gauss-Lobatto sections) is a force-based fibre bar; the storeys carry a
lateral and a gravity load at every node, scaled by growing factors until
the frame no longer stands. Times, per factor:

- tavo's linear Model.solve of the same frame (the baseline: one Cholesky
  factor and solve);
- tavo's Model.solve_material_nl in five substeps (one symbolic LDLT analysis
  for the run, numeric refactorisations per Newton iteration, element state
  determinations on the worker pool), with its Newton iteration count and
  the roof drift against the linear one.

The first factors stay elastic (the two drifts agree), the middle ones yield
and the last ones end in the non-convergence that marks the collapse.

Run by hand:  PYTHONPATH=build/py python bench/material_nl_frame.py [--bays NX NZ] [--storeys NS]
"""
import sys
import time

import tavo

E, FY = 2.1e11, 2.35e8
NX, NZ = (int(sys.argv[sys.argv.index("--bays") + 1]), int(sys.argv[sys.argv.index("--bays") + 2])) \
    if "--bays" in sys.argv else (4, 3)
NS = int(sys.argv[sys.argv.index("--storeys") + 1]) if "--storeys" in sys.argv else 5
FACTORS = (1.0, 10.0, 20.0, 22.0)

B, H = 0.3, 0.5
FIB = [(-H / 2 + (i + 0.5) * H / 20, -B / 2 + (j + 0.5) * B / 6, H / 20 * B / 6, 0) for i in range(20) for j in range(6)]
IZ = sum(f[0] ** 2 * f[2] for f in FIB)
IY = sum(f[1] ** 2 * f[2] for f in FIB)


def frame(factor):
    m = tavo.Model("spatiale")
    mat = m.add_material(E, nu=0.3)
    sec = m.add_section(sx=B * H, iz=IZ, iy=IY, ix=2e-3)
    node = {(s, i, k): m.add_node(5.0 * i, 3.5 * s, 5.0 * k)
            for s in range(NS + 1) for i in range(NX + 1) for k in range(NZ + 1)}
    bars = []
    for (s, i, k), n in node.items():
        if s < NS:
            bars.append(m.add_bar(n, node[s + 1, i, k], sec, mat))
        if s > 0 and i < NX:
            bars.append(m.add_bar(n, node[s, i + 1, k], sec, mat))
        if s > 0 and k < NZ:
            bars.append(m.add_bar(n, node[s, i, k + 1], sec, mat))
        if s == 0:
            m.support(n, "dx dy dz rx ry rz")
    lc = m.load_case("push")
    for (s, i, k), n in node.items():
        if s > 0:
            lc.nodal_force(n, fx=factor * 2e4, fy=-factor * 1e5, fz=factor * 5e3)
    law = tavo.fiber_law_ec3_bilinear(E, FY)
    for bar in bars:
        m.add_fiber_bar(bar, FIB, [law], 5)
    return m, node[NS, 0, 0], len(bars)


def main():
    for factor in FACTORS:
        m, roof, nbars = frame(factor)
        t0 = time.perf_counter()
        lin = m.solve()
        t_lin = time.perf_counter() - t0
        t0 = time.perf_counter()
        try:
            r = m.solve_material_nl(substeps=5)
            t_nl = time.perf_counter() - t0
            print(f"factor {factor:5.1f}: {nbars} fibre bars, linear {t_lin * 1e3:7.1f} ms, material-NL "
                  f"{t_nl * 1e3:8.1f} ms in {r.iterations:3d} iterations; roof drift {r.node_disp(roof, 'dx'):.5f} m "
                  f"(linear {lin.node_disp(roof, 'dx'):.5f} m)")
        except ValueError as e:
            t_nl = time.perf_counter() - t0
            print(f"factor {factor:5.1f}: {nbars} fibre bars, linear {t_lin * 1e3:7.1f} ms, material-NL refused "
                  f"after {t_nl:6.2f} s: {str(e)[:90]}...")


if __name__ == "__main__":
    main()
