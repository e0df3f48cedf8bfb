"""A long beam on stiff no-tension springs (one per node), loaded so that a
long stretch lifts off: tavo's Model.solve_plastic_soil (one factorisation,
active set on the springs) against OpenSees (zeroLength elements with the
elastic material stiff in compression only, Newton on the full model in
ten load steps), interleaved.

    PYTHONPATH=build/py python bench/soil_no_tension_opensees.py [nodes] [repetitions]

Prints the median time of each, the ratio tavo / OpenSees (median, min-max),
the number of springs in contact and the largest difference of the
deflections.
"""
import statistics
import sys
import time

import tavo

E, A, I = 210e9, 5.38e-2, 8.36e-3  # a footing beam
N = int(sys.argv[1]) if len(sys.argv) > 1 else 201
REPS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
SPACING = 1.0
K = [3e8 + 7e8 * i / (N - 1) for i in range(N)]
LOADS = [(N // 4, -3e5), (3 * N // 4, -1e5), (N - 1, 1.5e4)]  # two columns and an uplift at the end


def run_tavo():
    m = tavo.Model("plane")
    mat = m.add_material(E, nu=0.3)
    sec = m.add_section(sx=A, ix=2e-7, iy=I, iz=I)
    nodes = [m.add_node(SPACING * i, 0.0, 0.0) for i in range(N)]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, sec, mat)
    m.support(nodes[0], "dx")
    for nd, k in zip(nodes, K):
        m.elastic_support(nd, ky=k)
        m.soil_spring(nd, "dy")
    lc = m.load_case()
    for i, fy in LOADS:
        lc.nodal_force(nodes[i], fy=fy)
    t0 = time.perf_counter()
    r = m.solve_plastic_soil()
    elapsed = time.perf_counter() - t0
    pushing = sum(r.reaction(nd, "dy") > 1e-6 * 3e5 for nd in nodes)
    return elapsed, [r.node_disp(nd, "dy") for nd in nodes], pushing


def run_opensees():
    import openseespy.opensees as ops

    ops.wipe()
    ops.model("basic", "-ndm", 2, "-ndf", 3)
    for i in range(N):
        ops.node(i + 1, SPACING * i, 0.0)
        ops.node(N + i + 1, SPACING * i, 0.0)
        ops.fix(N + i + 1, 1, 1, 1)
    ops.fix(1, 1, 0, 0)
    ops.geomTransf("Linear", 1)
    for i in range(N - 1):
        ops.element("elasticBeamColumn", i + 1, i + 1, i + 2, A, E, I, 1)
    for i, k in enumerate(K):
        # No tension: ENT has no stiffness at zero strain, so the first
        # tangent is singular; a tension stiffness of 1e-9 k stands in.
        ops.uniaxialMaterial("Elastic", i + 1, 1e-9 * k, 0.0, k)
        # The spring shortens when the beam goes down: compression only.
        ops.element("zeroLength", N + i + 1, N + i + 1, i + 1, "-mat", i + 1, "-dir", 2)
    ops.timeSeries("Linear", 1)
    ops.pattern("Plain", 1, 1)
    for i, fy in LOADS:
        ops.load(i + 1, 0.0, fy, 0.0)
    ops.system("BandGeneral")
    ops.numberer("RCM")
    ops.constraints("Plain")
    ops.test("NormUnbalance", 1e-10 * 3e5, 200)  # 1e-10 of the largest load, as tavo
    ops.algorithm("Newton")
    ops.integrator("LoadControl", 0.1)
    ops.analysis("Static")
    t0 = time.perf_counter()
    ok = ops.analyze(10)
    elapsed = time.perf_counter() - t0
    if ok != 0:
        return elapsed, None
    return elapsed, [ops.nodeDisp(i + 1, 2) for i in range(N)]


def main():
    try:
        import openseespy.opensees  # noqa: F401
    except ImportError:
        print("openseespy is not installed: nothing to compare")
        return
    times_t, times_o, ratios = [], [], []
    for _ in range(REPS):
        a, u_t, contact = run_tavo()
        b, u_o = run_opensees()
        times_t.append(a)
        times_o.append(b)
        ratios.append(a / b)
    diff = max(abs(x - y) for x, y in zip(u_t, u_o)) if u_o else float("nan")
    print(f"{N} nodes, {contact} springs in contact")
    print(
        f"tavo {statistics.median(times_t) * 1e3:.2f} ms, OpenSees {statistics.median(times_o) * 1e3:.2f} ms "
        f"({'converged' if u_o else 'did not converge'}), ratio {statistics.median(ratios):.2f} "
        f"({min(ratios):.2f}-{max(ratios):.2f}); largest deflection difference {diff:.3e} m"
    )


if __name__ == "__main__":
    main()
