"""Co-rotational statics of a multi-storey space frame: tavo against
OpenSees (elasticBeamColumn with the Corotational transformation), same
model, same load steps, both converged tightly.

    PYTHONPATH=build/py python bench/corot_opensees.py [nx ny storeys]

Prints the time of each, their ratio, the Newton iterations and the largest
difference of the roof displacements (the two element formulations differ
by terms of the order of the square of the rotation over one bar).
"""
import math
import sys
import time

import tavo

E, NU = 210e9, 0.3
G = E / (2 * (1 + NU))
COL = dict(sx=1.2e-2, ix=1e-5, iy=1.5e-4, iz=5e-5)
BEAM = dict(sx=8e-3, ix=4e-6, iy=2e-4, iz=3e-5)
DX, DY, DZ = 6.0, 5.0, 3.5
SCALE = 2.0  # load scale: roof drift about H/40
SUBSTEPS = 4


def frame(nx, ny, ns):
    nodes = {}
    for k in range(ns + 1):
        for j in range(ny):
            for i in range(nx):
                nodes[i, j, k] = (DX * i, DY * j, DZ * k)
    bars = []
    for k in range(ns):
        for j in range(ny):
            for i in range(nx):
                bars.append(((i, j, k), (i, j, k + 1), "col"))
    for k in range(1, ns + 1):
        for j in range(ny):
            for i in range(nx):
                if i + 1 < nx:
                    bars.append(((i, j, k), (i + 1, j, k), "beam"))
                if j + 1 < ny:
                    bars.append(((i, j, k), (i, j + 1, k), "beam"))
    loads = {key: (SCALE * 2e4, SCALE * 1e4, -SCALE * 2e5) for key in nodes if key[2] > 0}
    return nodes, bars, loads


def run_tavo(nodes, bars, loads):
    m = tavo.Model("spatiale")
    mat = m.add_material(E, nu=NU)
    sec = {"col": m.add_section(**COL), "beam": m.add_section(**BEAM)}
    ids = {key: m.add_node(*xyz) for key, xyz in nodes.items()}
    for a, b, kind in bars:
        m.add_bar(ids[a], ids[b], sec[kind], mat)
    for key in nodes:
        if key[2] == 0:
            m.support(ids[key], "dx dy dz rx ry rz")
    lc = m.load_case("W")
    for key, (fx, fy, fz) in loads.items():
        lc.nodal_force(ids[key], fx=fx, fy=fy, fz=fz)
    t = time.perf_counter()
    r = m.solve_nonlinear(substeps=SUBSTEPS, max_iterations=60)
    dt = time.perf_counter() - t
    disp = {key: [r.node_disp(ids[key], w) for w in ("dx", "dy", "dz")] for key in loads}
    return dt, r.iterations, disp


def run_opensees(nodes, bars, loads):
    import openseespy.opensees as ops

    ops.wipe()
    ops.model("basic", "-ndm", 3, "-ndf", 6)
    tags = {}
    for n, (key, xyz) in enumerate(nodes.items(), start=1):
        tags[key] = n
        ops.node(n, *xyz)
        if key[2] == 0:
            ops.fix(n, 1, 1, 1, 1, 1, 1)
    # Local z as tavo's: vertical for beams, -X for columns.
    ops.geomTransf("Corotational", 1, 0.0, 0.0, 1.0)
    ops.geomTransf("Corotational", 2, -1.0, 0.0, 0.0)
    for e, (a, b, kind) in enumerate(bars, start=1):
        s = COL if kind == "col" else BEAM
        ops.element("elasticBeamColumn", e, tags[a], tags[b], s["sx"], E, G, s["ix"], s["iy"], s["iz"],
                    2 if kind == "col" else 1)
    ops.timeSeries("Linear", 1)
    ops.pattern("Plain", 1, 1)
    for key, (fx, fy, fz) in loads.items():
        ops.load(tags[key], fx, fy, fz, 0.0, 0.0, 0.0)
    ops.system("UmfPack")
    ops.numberer("RCM")
    ops.constraints("Plain")
    ops.test("NormUnbalance", 1e-6, 60)
    ops.algorithm("Newton")
    ops.integrator("LoadControl", 1.0 / SUBSTEPS)
    ops.analysis("Static")
    iterations = 0
    t = time.perf_counter()
    for _ in range(SUBSTEPS):
        if ops.analyze(1) != 0:
            raise RuntimeError("OpenSees did not converge")
        iterations += ops.testIter()
    dt = time.perf_counter() - t
    disp = {key: [ops.nodeDisp(tags[key], d) for d in (1, 2, 3)] for key in loads}
    ops.wipe()
    return dt, iterations, disp


def main():
    nx, ny, ns = (int(a) for a in sys.argv[1:4]) if len(sys.argv) >= 4 else (10, 10, 5)
    nodes, bars, loads = frame(nx, ny, ns)
    print(f"frame {nx} x {ny} x {ns}: {len(nodes)} nodes, {len(bars)} bars, {SUBSTEPS} load steps")
    t_tavo, it_tavo, d_tavo = run_tavo(nodes, bars, loads)
    try:
        t_ops, it_ops, d_ops = run_opensees(nodes, bars, loads)
    except ImportError:
        print(f"tavo      {t_tavo * 1e3:8.1f} ms  {it_tavo} iterations (openseespy not installed)")
        return
    roof = max(abs(v) for d in d_tavo.values() for v in d)
    diff = max(abs(a - b) for key in d_tavo for a, b in zip(d_tavo[key], d_ops[key]))
    print(f"tavo      {t_tavo * 1e3:8.1f} ms  {it_tavo:3d} Newton iterations")
    print(f"OpenSees  {t_ops * 1e3:8.1f} ms  {it_ops:3d} Newton iterations")
    print(f"ratio OpenSees / tavo: {t_ops / t_tavo:.2f}")
    print(f"largest displacement {roof:.4f} m, largest difference {diff:.2e} m ({diff / roof:.1e} relative)")


if __name__ == "__main__":
    main()
