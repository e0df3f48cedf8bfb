"""A fixed-fixed steel beam under a uniform load lumped at its nodes, close to
its plastic collapse: tavo's material-nonlinear solve (force-based fibre bars)
against OpenSees (forceBeamColumn, the same fibres with an elastic-perfectly
plastic law, Gauss-Lobatto sections, load control in the same steps).

The plastic-hinge collapse load is 16 Mp / L^2 (Mp the fibre sum); the
support hinges form at 3/4 of it and must go on rotating while the span
hinge forms. Each load fraction is solved by both, interleaved, several
times; printed per fraction: the median time of each, the ratio tavo /
OpenSees (median, min-max), and the midspan deflection and support moment of
both.

    PYTHONPATH=build/py python bench/fiber_collapse_opensees.py [bars] [repetitions]
"""
import statistics
import sys
import time

import tavo

E, FY = 2.1e11, 2.35e8
B, H = 0.1, 0.2
NY, NZ = 20, 4
LENGTH = 6.0
N = int(sys.argv[1]) if len(sys.argv) > 1 else 12
REPS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
STEPS = 10
POINTS = 5
FRACTIONS = (0.5, 0.9, 0.97)

FIB = [(-H / 2 + (i + 0.5) * H / NY, -B / 2 + (j + 0.5) * B / NZ, H / NY * B / NZ, 0) for i in range(NY) for j in range(NZ)]
AREA = sum(f[2] for f in FIB)
IZ = sum(f[0] ** 2 * f[2] for f in FIB)
MP = sum(abs(f[0]) * f[2] for f in FIB) * FY
W_C = 16 * MP / LENGTH ** 2


def run_tavo(fraction):
    w = fraction * W_C
    m = tavo.Model("plane")
    mat = m.add_material(E, nu=0.3)
    sec = m.add_section(sx=AREA, iz=IZ, iy=IZ, ix=1e-5)
    nodes = [m.add_node(LENGTH * i / N, 0.0, 0.0) for i in range(N + 1)]
    bars = [m.add_bar(a, b, sec, mat) for a, b in zip(nodes, nodes[1:])]
    m.support(nodes[0], "dx dy rz")
    m.support(nodes[-1], "dx dy rz")
    lc = m.load_case("W")
    for nd in nodes[1:-1]:
        lc.nodal_force(nd, fy=-w * LENGTH / N)
    law = tavo.fiber_law_ec3_bilinear(E, FY)
    for bar in bars:
        m.add_fiber_bar(bar, FIB, [law], POINTS)
    t0 = time.perf_counter()
    r = m.solve_material_nl(substeps=STEPS)
    elapsed = time.perf_counter() - t0
    return elapsed, r.node_disp(nodes[N // 2], "dy"), r.bar_basic_force(bars[0])[2]


def run_opensees(fraction):
    import openseespy.opensees as ops

    w = fraction * W_C
    ops.wipe()
    ops.model("basic", "-ndm", 2, "-ndf", 3)
    for i in range(N + 1):
        ops.node(i + 1, LENGTH * i / N, 0.0)
    ops.fix(1, 1, 1, 1)
    ops.fix(N + 1, 1, 1, 1)
    ops.uniaxialMaterial("ElasticPP", 1, E, FY / E)
    ops.section("Fiber", 1, "-GJ", 1e12)
    for y, z, a, _ in FIB:
        ops.fiber(y, z, a, 1)
    ops.beamIntegration("Lobatto", 1, 1, POINTS)
    ops.geomTransf("Linear", 1)
    for i in range(N):
        ops.element("forceBeamColumn", i + 1, i + 1, i + 2, 1, 1, "-iter", 50, 1e-12)
    ops.timeSeries("Linear", 1)
    ops.pattern("Plain", 1, 1)
    for i in range(2, N + 1):
        ops.load(i, 0.0, -w * LENGTH / N, 0.0)
    ops.system("BandGeneral")
    ops.numberer("RCM")
    ops.constraints("Plain")
    ops.test("NormUnbalance", 1e-6 * w * LENGTH, 100)
    ops.algorithm("Newton")
    ops.integrator("LoadControl", 1.0 / STEPS)
    ops.analysis("Static")
    t0 = time.perf_counter()
    ok = ops.analyze(STEPS)
    elapsed = time.perf_counter() - t0
    if ok != 0:
        return elapsed, float("nan"), float("nan")
    ops.reactions()
    return elapsed, ops.nodeDisp(N // 2 + 1, 2), -ops.nodeReaction(1, 3)


def main():
    try:
        import openseespy.opensees  # noqa: F401
    except ImportError:
        print("openseespy is not installed: nothing to compare")
        return
    print(f"fixed-fixed beam, {N} fibre bars of {NY}x{NZ} fibres, {POINTS} Lobatto sections, {STEPS} load steps")
    for fraction in FRACTIONS:
        t_tavo, t_ops, ratios = [], [], []
        for _ in range(REPS):
            a, d_t, m_t = run_tavo(fraction)
            b, d_o, m_o = run_opensees(fraction)
            t_tavo.append(a)
            t_ops.append(b)
            ratios.append(a / b)
        print(
            f"w = {fraction:.2f} w_c: tavo {statistics.median(t_tavo) * 1e3:8.2f} ms, OpenSees "
            f"{statistics.median(t_ops) * 1e3:8.2f} ms, ratio {statistics.median(ratios):.2f} "
            f"({min(ratios):.2f}-{max(ratios):.2f}); midspan dy {d_t:.6e} / {d_o:.6e} m; "
            f"support M {m_t / MP:.6f} / {m_o / MP:.6f} Mp"
        )


if __name__ == "__main__":
    main()
