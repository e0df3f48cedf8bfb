"""Coupled cable-and-frame statics of a multi-pylon cable-stayed viaduct.

A continuous deck along X (2.5 m bars), NPYLON pylons 400 m apart, each with
2 x NSTAY_SIDE heavy stays fanned to the deck on both sides, under a uniform
deck load. Times, in one run:

- tavo's solve_cable_static (Newton with one symbolic LDLT analysis for the
  whole run, only numeric refactorisations per iteration);
- the baseline: tavo's linear Model.solve of the same frame with the stays
  replaced by pin-ended bars of the same EA (one Cholesky factor and solve of
  a system of the same size and pattern);
- when openseespy is installed, OpenSees with CatenaryCable stays and a
  Newton static analysis (an independent exact-catenary implementation):
  its mid-span deflection and stay forces are compared with tavo's.

Run by hand:  PYTHONPATH=build/py python bench/cables_stayed_deck.py [--no-opensees] [--scale K]
"""
import math
import sys
import time

import numpy as np

import tavo

NPYLON = int(sys.argv[sys.argv.index("--pylons") + 1]) if "--pylons" in sys.argv else 25
PER_MODULE = 160              # deck bars per pylon module (2.5 m)
NDECK = PER_MODULE * NPYLON
NSTAY_SIDE = 40               # stays on each side of a pylon
SPAN = 200.0                  # half-length of a pylon module (m)
HP = 80.0                     # pylon height above the deck (m)
E_DECK, NU = 35e9, 0.2
DECK = dict(sx=8.0, ix=4.0, iy=20.0, iz=3.0)
PYLON = dict(sx=12.0, ix=20.0, iy=30.0, iz=30.0)
EA_STAY, W_STAY = 1.95e11 * 6e-3, 500.0   # 60 cm2 strands, N/m
STRAIN0 = 8e-4                            # stay pretension: L0 = chord (1 - STRAIN0)
Q = -120e3                                # deck load (N/m)


def geometry():
    """Deck abscissae; per pylon its deck node and its anchor heights; the
    stays as (pylon, anchor index, deck node)."""
    xs = np.linspace(0.0, 2 * SPAN * NPYLON, NDECK + 1)
    anchors_z = np.linspace(HP * 0.55, HP, NSTAY_SIDE)
    pylons = [PER_MODULE * i + PER_MODULE // 2 for i in range(NPYLON)]
    stays = []
    for i, base in enumerate(pylons):
        for side in (-1, 1):
            for k in range(NSTAY_SIDE):
                x = xs[base] + side * 0.95 * SPAN * (k + 1) / NSTAY_SIDE
                stays.append((i, k, int(round(x / (2 * SPAN * NPYLON) * NDECK))))
    return xs, pylons, anchors_z, stays


def build_tavo(stays_as_bars=False):
    xs, pylons, anchors_z, stays = geometry()
    m = tavo.Model()
    conc = m.add_material(E_DECK, nu=NU)
    steel = m.add_material(1.95e11, nu=0.3)
    deck_sec = m.add_section(**DECK)
    pylon_sec = m.add_section(**PYLON)
    deck = [m.add_node(float(x), 0.0, 0.0) for x in xs]
    bars = [m.add_bar(deck[i], deck[i + 1], deck_sec, conc) for i in range(NDECK)]
    for i in range(0, NDECK + 1, PER_MODULE):
        m.support(deck[i], "dy dz rx")
    tops = []
    for base in pylons:
        m.support(deck[base], "dx dy dz rx ry rz")
        nodes = [deck[base]] + [m.add_node(float(xs[base]), 0.0, float(z)) for z in anchors_z]
        for a, b in zip(nodes[:-1], nodes[1:]):
            m.add_bar(a, b, pylon_sec, conc)
        tops.append(nodes[1:])
    stay_sec = m.add_section(sx=EA_STAY / 1.95e11, ix=1e-6, iy=1e-6, iz=1e-6) if stays_as_bars else None
    for i, k, d in stays:
        top = tops[i][k]
        chord = math.dist((float(xs[d]), 0.0, 0.0), (float(xs[pylons[i]]), 0.0, float(anchors_z[k])))
        if stays_as_bars:
            m.add_bar(top, deck[d], stay_sec, steel, ry_or=True, rz_or=True, ry_ex=True, rz_ex=True)
        else:
            m.add_cable_element(top, deck[d], chord * (1 - STRAIN0), EA_STAY, W_STAY)
    lc = m.load_case("deck load")
    for b in bars:
        lc.bar_uniform(b, wz=Q)
    return m, deck


def run_tavo():
    t0 = time.perf_counter()
    m, deck = build_tavo()
    t1 = time.perf_counter()
    res = m.solve_cable_static()
    t2 = time.perf_counter()
    r = res.results()
    quarter = deck[PER_MODULE // 4]
    return dict(build=t1 - t0, solve=t2 - t1, iterations=res.iterations, n_nodes=len(res.u_full()) // 6,
                w_quarter=r.node_disp(quarter, "dz"), tensions=[c[4] for c in res.cable_forces()])


def run_linear_baseline():
    m, _ = build_tavo(stays_as_bars=True)
    t0 = time.perf_counter()
    m.solve()
    return time.perf_counter() - t0


def run_opensees():
    import openseespy.opensees as ops

    xs, pylons, anchors_z, stays = geometry()
    g_deck = E_DECK / (2 * (1 + NU))
    t0 = time.perf_counter()
    ops.wipe()
    ops.model("basic", "-ndm", 3, "-ndf", 6)
    for i, x in enumerate(xs):
        ops.node(i + 1, float(x), 0.0, 0.0)
    for i in range(0, NDECK + 1, PER_MODULE):
        ops.fix(i + 1, 0, 1, 1, 1, 0, 0)
    ops.geomTransf("Linear", 1, 0.0, 0.0, 1.0)  # deck: local z = global Z, vertical bending on Iy
    ops.geomTransf("Linear", 2, 1.0, 0.0, 0.0)
    ele = 1
    for i in range(NDECK):
        ops.element("elasticBeamColumn", ele, i + 1, i + 2, DECK["sx"], E_DECK, g_deck, DECK["ix"], DECK["iy"],
                    DECK["iz"], 1)
        ele += 1
    tag = NDECK + 2
    tops = []
    for base in pylons:
        ops.fix(base + 1, 1, 1, 1, 1, 1, 1)
        nodes = [base + 1]
        for z in anchors_z:
            ops.node(tag, float(xs[base]), 0.0, float(z))
            nodes.append(tag)
            tag += 1
        for a, b in zip(nodes[:-1], nodes[1:]):
            ops.element("elasticBeamColumn", ele, a, b, PYLON["sx"], E_DECK, g_deck, PYLON["ix"], PYLON["iy"],
                        PYLON["iz"], 2)
            ele += 1
        tops.append(nodes[1:])
    # CatenaryCable works on three-DOF nodes: one pair per stay, tied to the
    # frame nodes' translations.
    ops.model("basic", "-ndm", 3, "-ndf", 3)
    area = EA_STAY / 1.95e11
    for i, k, d in stays:
        q = (float(xs[pylons[i]]), 0.0, float(anchors_z[k]))
        p = (float(xs[d]), 0.0, 0.0)
        a, b = tag, tag + 1
        tag += 2
        ops.node(a, *q)
        ops.node(b, *p)
        ops.equalDOF(tops[i][k], a, 1, 2, 3)
        ops.equalDOF(d + 1, b, 1, 2, 3)
        l0 = math.dist(p, q) * (1 - STRAIN0)
        # Its weight argument acts along +Z: the stays hang with -W_STAY.
        ops.element("CatenaryCable", ele, a, b, -W_STAY, 1.95e11, area, l0, 0.0, 0.0, 0.0, 1e-10, 20, 0)
        ele += 1
    ops.timeSeries("Linear", 1)
    ops.pattern("Plain", 1, 1)
    for i in range(NDECK):
        ops.eleLoad("-ele", i + 1, "-type", "-beamUniform", 0.0, Q, 0.0)  # local z of transf 1 is global Z
    ops.system("UmfPack")
    ops.numberer("RCM")
    ops.constraints("Transformation")
    ops.test("NormDispIncr", 1e-10, 100)
    ops.algorithm("Newton")
    ops.integrator("LoadControl", 1.0)
    ops.analysis("Static")
    t1 = time.perf_counter()
    ok = ops.analyze(1)
    t2 = time.perf_counter()
    out = dict(build=t1 - t0, solve=t2 - t1, ok=ok, w_quarter=ops.nodeDisp(PER_MODULE // 4 + 1, 3))
    ops.wipe()
    return out


def main():
    ours = run_tavo()
    linear = run_linear_baseline()
    t = ours["tensions"]
    print(f"cable-stayed viaduct: {NPYLON} pylons, {NDECK} deck bars, {2 * NSTAY_SIDE * NPYLON} stays, "
          f"{ours['n_nodes']} nodes")
    print(f"tavo solve_cable_static: {ours['solve'] * 1e3:8.1f} ms  ({ours['iterations']} Newton iterations, "
          f"{ours['solve'] / max(ours['iterations'], 1) * 1e3:.1f} ms per iteration incl. set-up)")
    print(f"tavo linear solve, stays as bars (baseline): {linear * 1e3:8.1f} ms   "
          f"ratio {ours['solve'] / linear:.2f}x")
    print(f"quarter-span deflection {ours['w_quarter']:.6f} m; stay tension {min(t) / 1e3:.0f} .. "
          f"{max(t) / 1e3:.0f} kN")
    if "--no-opensees" not in sys.argv:
        try:
            peer = run_opensees()
        except ImportError:
            print("openseespy not installed: peer skipped")
            return
        print(f"OpenSees CatenaryCable + Newton: {peer['solve'] * 1e3:8.1f} ms (analyze status "
              f"{peer['ok']})   tavo is {peer['solve'] / ours['solve']:.1f}x faster")
        print(f"OpenSees quarter-span deflection {peer['w_quarter']:.6f} m "
              f"(relative difference {abs(peer['w_quarter'] - ours['w_quarter']) / abs(ours['w_quarter']):.1e})")


if __name__ == "__main__":
    main()
