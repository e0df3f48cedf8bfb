"""Co-rotational and second-order statics against OpenSees (elasticBeamColumn
with the Corotational transformation and Newton for the co-rotational cases,
the PDelta transformation and Newton for the second-order one), same models,
measured in the same run, interleaved.

    PYTHONPATH=build/py python bench/corot_opensees.py [repetitions]

tavo runs with its default options (one load step: its Newton cuts the step
by itself where it must); OpenSees with the fewest equal load steps (1, 2,
4, ...) with which its Newton converges and the fastest of its linear
solvers at that number of steps, both found before timing. OpenSees
stops on the displacement increment (1e-10 of the model's size), since the
rounding of the unbalanced forces of these models lies above any absolute
force tolerance that does not depend on the model. Times are those of the
analysis call only (models built beforehand). For each case the script prints
Newton iterations, load steps and iterations per step of both, the time per
load step of both, the time ratio OpenSees / tavo (median and min-max over
the repetitions) and the largest difference of the displacements compared.
"""
import math
import statistics
import sys
import time

import tavo

try:
    import openseespy.opensees as ops
except ImportError:  # pragma: no cover - the peer is optional
    ops = None


# ---------------------------------------------------------------- cases
# A case: a list of node coordinates, elements (node index pairs with a
# section and a vector in the local x-z plane), the clamped nodes, nodal loads
# {node index: (fx, fy, fz, mx, my, mz)} and the nodes whose displacements are
# compared.


def line_case(points, sec, e, nu, load, vecxz=(0.0, 0.0, 1.0)):
    elements = [(i, i + 1, sec, vecxz) for i in range(len(points) - 1)]
    return dict(nodes=points, elements=elements, clamped=[0], loads={len(points) - 1: load}, e=e, nu=nu,
                watch=[len(points) - 1])


def bathe_bolourchi(n):
    r, a = 100.0, math.pi / 4
    pts = [(r * math.sin(a * i / n), r - r * math.cos(a * i / n), 0.0) for i in range(n + 1)]
    return line_case(pts, dict(sx=1.0, ix=0.141, iy=1 / 12, iz=1 / 12), 1e7, 0.0, (0.0, 0.0, 600.0, 0.0, 0.0, 0.0))


EI = 210e9 * 8.36e-5


def stiff_cantilever(n, ratio, load):
    L = 10.0
    pts = [(L * i / n, 0.0, 0.0) for i in range(n + 1)]
    sec = dict(sx=ratio * 8.36e-5 / L**2, ix=2e-7, iy=8.36e-5, iz=8.36e-5)
    return line_case(pts, sec, 210e9, 0.3, load)


def space_frame(nx, ny, ns):
    col = dict(sx=1.2e-2, ix=1e-5, iy=1.5e-4, iz=5e-5)
    beam = dict(sx=8e-3, ix=4e-6, iy=2e-4, iz=3e-5)
    index, nodes = {}, []
    for k in range(ns + 1):
        for j in range(ny):
            for i in range(nx):
                index[i, j, k] = len(nodes)
                nodes.append((6.0 * i, 5.0 * j, 3.5 * k))
    elements = []
    for (i, j, k), a in index.items():
        if k < ns:
            elements.append((a, index[i, j, k + 1], col, (-1.0, 0.0, 0.0)))
        if k > 0 and i + 1 < nx:
            elements.append((a, index[i + 1, j, k], beam, (0.0, 0.0, 1.0)))
        if k > 0 and j + 1 < ny:
            elements.append((a, index[i, j + 1, k], beam, (0.0, 0.0, 1.0)))
    loads = {a: (4e4, 2e4, -4e5, 0.0, 0.0, 0.0) for (i, j, k), a in index.items() if k > 0}
    roof = [a for (i, j, k), a in index.items() if k == ns]
    return dict(nodes=nodes, elements=elements, clamped=[a for (i, j, k), a in index.items() if k == 0], loads=loads,
                e=210e9, nu=0.3, watch=roof)


def pier(n):
    pts = [(0.0, 30.0 * i / n, 0.0) for i in range(n + 1)]
    return line_case(pts, dict(sx=4.0, ix=2.0, iy=1.0, iz=1.0), 35e9, 0.2, (2e5, -1e7, 0.0, 0.0, 0.0, 0.0),
                     vecxz=(0.0, 0.0, 1.0))


COROT_CASES = [
    ("Bathe-Bolourchi bend, 8 bars", bathe_bolourchi(8)),
    ("Bathe-Bolourchi bend, 64 bars", bathe_bolourchi(64)),
    ("tip moment 0.45 x 2 pi EI/L, 10 bars, EA L2/EI 1e6",
     stiff_cantilever(10, 1e6, (0.0, 0.0, 0.0, 0.0, 0.0, 0.45 * 2 * math.pi * EI / 10.0))),
    ("Mattiasson PL2/EI 10, 40 bars, EA L2/EI 1e7", stiff_cantilever(40, 1e7, (0.0, 10 * EI / 100, 0, 0, 0, 0))),
    ("elastica PL2/EI 1, 1000 bars, EA L2/EI 1e6", stiff_cantilever(1000, 1e6, (0.0, EI / 100, 0, 0, 0, 0))),
    ("space frame 4 x 3 x 4", space_frame(4, 3, 4)),
]
SECOND_ORDER_CASES = [("pier P + H, 200 bars", pier(200))]


# ---------------------------------------------------------------- drivers


def tavo_model(c):
    m = tavo.Model("spatiale")
    mat = m.add_material(c["e"], nu=c["nu"])
    secs, ids = {}, [m.add_node(*p) for p in c["nodes"]]
    for a, b, sec, _ in c["elements"]:
        key = tuple(sorted(sec.items()))
        if key not in secs:
            secs[key] = m.add_section(**sec)
        m.add_bar(ids[a], ids[b], secs[key], mat)
    for a in c["clamped"]:
        m.support(ids[a], "dx dy dz rx ry rz")
    lc = m.load_case("F")
    for a, (fx, fy, fz, mx, my, mz) in c["loads"].items():
        lc.nodal_force(ids[a], fx=fx, fy=fy, fz=fz, mx=mx, my=my, mz=mz)
    return m, ids


def run_tavo(c, second_order):
    m, ids = tavo_model(c)
    t = time.perf_counter()
    if second_order:
        so = m.solve_second_order()
        dt = time.perf_counter() - t
        r, its = so.results(), so.iterations
    else:
        r = m.solve_nonlinear()
        dt = time.perf_counter() - t
        its = r.iterations
    disp = [r.node_disp(ids[a], w) for a in c["watch"] for w in ("dx", "dy", "dz")]
    return dt, its, 1, disp


# Solvers OpenSees offers for these symmetric systems; each case uses the
# fastest that converges (the symmetric ones stop at an indefinite tangent).
SYSTEMS = ("SparseSYM", "ProfileSPD", "BandGeneral", "UmfPack")


def build_opensees(c, transformation, system):
    ops.wipe()
    ops.model("basic", "-ndm", 3, "-ndf", 6)
    for i, p in enumerate(c["nodes"], start=1):
        ops.node(i, *p)
    for a in c["clamped"]:
        ops.fix(a + 1, 1, 1, 1, 1, 1, 1)
    g = c["e"] / (2 * (1 + c["nu"]))
    transforms = {}
    for e, (a, b, sec, vecxz) in enumerate(c["elements"], start=1):
        if vecxz not in transforms:
            transforms[vecxz] = len(transforms) + 1
            ops.geomTransf(transformation, transforms[vecxz], *vecxz)
        ops.element("elasticBeamColumn", e, a + 1, b + 1, sec["sx"], c["e"], g, sec["ix"], sec["iy"], sec["iz"],
                    transforms[vecxz])
    ops.timeSeries("Linear", 1)
    ops.pattern("Plain", 1, 1)
    for a, f in c["loads"].items():
        ops.load(a + 1, *f)
    ops.system(system)
    ops.numberer("RCM")
    ops.constraints("Plain")
    size = max(1.0, max(abs(x) for p in c["nodes"] for x in p))
    ops.test("NormDispIncr", 1e-10 * size, 100)
    ops.algorithm("Newton")


def run_opensees(c, second_order, steps, system):
    """(time, iterations, steps, displacements), or None when Newton fails."""
    build_opensees(c, "PDelta" if second_order else "Corotational", system)
    ops.integrator("LoadControl", 1.0 / steps)
    ops.analysis("Static")
    its = 0
    t = time.perf_counter()
    for _ in range(steps):
        if ops.analyze(1) != 0:
            return None
        its += ops.testIter()
    dt = time.perf_counter() - t
    disp = [ops.nodeDisp(a + 1, d) for a in c["watch"] for d in (1, 2, 3)]
    return dt, its, steps, disp


def fewest_steps(c, second_order):
    """(steps, system): the fewest load steps with which Newton converges,
    and the fastest system at that number of steps."""
    for steps in (1, 2, 4, 8, 16, 32, 64):
        runs = [(run, system) for system in SYSTEMS if (run := run_opensees(c, second_order, steps, system))]
        if runs:
            return steps, min(runs, key=lambda x: x[0][0])[1]
    return None, None


def bench(label, c, second_order, reps):
    steps, system = fewest_steps(c, second_order) if ops else (None, None)
    times_t, times_o, ratios = [], [], []
    for _ in range(reps):
        t = run_tavo(c, second_order)
        times_t.append(t[0])
        if steps:
            o = run_opensees(c, second_order, steps, system)
            times_o.append(o[0])
            ratios.append(o[0] / t[0])
    print(label)
    print(f"  tavo      {t[1]:4d} iterations, {t[2]:2d} load step(s), {t[1] / t[2]:5.1f} per step, "
          f"{statistics.median(times_t) / t[2] * 1e3:9.2f} ms per step")
    if not steps:
        print("  OpenSees  no convergence up to 64 load steps" if ops else "  OpenSees  not installed")
        return
    size = max(abs(v) for v in o[3])
    diff = max(abs(a - b) for a, b in zip(t[3], o[3]))
    print(f"  OpenSees  {o[1]:4d} iterations, {o[2]:2d} load step(s), {o[1] / o[2]:5.1f} per step, "
          f"{statistics.median(times_o) / o[2] * 1e3:9.2f} ms per step ({system})")
    print(f"  time ratio OpenSees / tavo: median {statistics.median(ratios):.2f} "
          f"(min {min(ratios):.2f}, max {max(ratios):.2f}); displacements differ by {diff / size:.1e} relative")


def main():
    reps = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    print(f"{reps} repetitions, tavo and OpenSees interleaved")
    print("-- co-rotational (OpenSees: Corotational transformation, Newton)")
    for label, c in COROT_CASES:
        bench(label, c, False, reps)
    print("-- second order (OpenSees: PDelta transformation, Newton)")
    for label, c in SECOND_ORDER_CASES:
        bench(label, c, True, reps)
    if ops:
        ops.wipe()


if __name__ == "__main__":
    main()
