"""A 99-span spine-girder viaduct on 200 one-way bearings (two per support
line, under a rigid crosshead) with 50 load cases of eccentric lane loads
that lift bearings: Model.solve_uplift against the linear solve of the same
model and against the contact iteration written in Python on Model.solve
(rebuild the model with the bearings in contact held, solve, re-classify),
which also gives the number of solves each case needs.
Run by hand:  python bench/uplift_viaduct.py [--no-replica]"""
import sys
import time

import numpy as np

import tavo

SPANS, SPAN, PER_SPAN = 99, 30.0, 6
HALF_WIDTH = 1.5  # bearings at +-1.5 m under a 12 m wide deck
NCASES = 50
E, NU = 35e9, 0.2
AREA, IY, IZ, J = 6.0, 3.5, 30.0, 6.0
MIN_NORMAL = 2.2250738585072014e-308


def cases():
    """Per case: list of (span, q N/m, eccentricity m): heavy lanes on a few
    spans, each on one side, beyond the bearings (the deck overhangs them),
    over the deck's own weight."""
    rng = np.random.default_rng(11)
    out = []
    for _ in range(NCASES):
        loaded = sorted(rng.choice(SPANS, size=int(rng.integers(3, 25)), replace=False))
        load = []
        for s in loaded:
            q = float(rng.uniform(-250e3, -60e3))
            load.append((int(s), q, float(rng.choice([-1.0, 1.0]) * rng.uniform(2.0, 4.5))))
        out.append(load)
    return out


def build(case_loads, held=None):
    """The viaduct; `held` (a set of bearing indices) replaces the one-way
    bearings by rigid ones on those bearings only (the others are free)."""
    m = tavo.Model("spatiale")
    mat = m.add_material(E, nu=NU, rho=1000.0)  # with the deck area: 59 kN/m
    deck = m.add_section(sx=AREA, ix=J, iy=IY, iz=IZ)
    head = m.add_section(sx=10.0, ix=50.0, iy=50.0, iz=50.0)
    spine, bearings = [], []
    step = SPAN / PER_SPAN
    for i in range(SPANS * PER_SPAN + 1):
        spine.append(m.add_node(i * step, 0.0, 0.0))
        if i:
            m.add_bar(spine[-2], spine[-1], deck, mat)
    for line in range(SPANS + 1):
        top = spine[line * PER_SPAN]
        for side in (-1.0, 1.0):
            b = m.add_node(line * SPAN, side * HALF_WIDTH, -1.5)
            m.add_bar(top, b, head, mat)
            k = len(bearings)
            bearings.append(b)
            if held is None:
                m.unilateral_support(b, "dz")
            elif k in held:
                m.support(b, "dz")
            m.support(b, "dx dy" if line == 0 else "dy")
    for loads in case_loads:
        lc = m.load_case()
        lc.self_weight()
        for s, q, e in loads:
            for k in range(PER_SPAN + 1):
                w = 0.5 if k in (0, PER_SPAN) else 1.0
                f = q * step * w
                lc.nodal_force(spine[s * PER_SPAN + k], fz=f, mx=f * e)
    return m, spine, bearings


def replica(case_loads, bearings_count, gap_tol):
    """The contact iteration on Model.solve, case by case: every bearing held
    at first; a held bearing pulling (R < 0) is released, a released one
    that moves into its seat is held again; when releasing all those pulling
    at once leaves a mechanism, only the one pulling most is released."""
    reactions, counts = [], []
    for loads in case_loads:
        held, prev_held, prev_r = set(range(bearings_count)), None, None
        n = 0
        while True:
            n += 1
            try:
                m, _, bs = build([loads], held)
                r = m.solve()
            except ValueError:
                released = prev_held - held
                worst = min(released, key=lambda i: prev_r[i])
                held = prev_held - {worst}
                m, _, bs = build([loads], held)
                r = m.solve()
            rz = [r.reaction(b, "dz") for b in bs]
            uz = [r.node_disp(b, "dz") for b in bs]
            f_tol = max(max(abs(x) for x in rz), MIN_NORMAL) * 1e-9
            new = set()
            for i in range(bearings_count):
                if i in held:
                    if not rz[i] < -f_tol:
                        new.add(i)
                elif uz[i] < -gap_tol:
                    new.add(i)
            if new == held:
                reactions.append(rz)
                counts.append(n)
                break
            prev_held, prev_r, held = held, rz, new
    return reactions, counts


def main():
    loads = cases()
    t0 = time.perf_counter()
    m, spine, bearings = build(loads)
    t_build = time.perf_counter() - t0
    t0 = time.perf_counter()
    lin = m.solve()
    t_lin = time.perf_counter() - t0
    t0 = time.perf_counter()
    r = m.solve_uplift()
    t_up = time.perf_counter() - t0
    lifted = [sum(1 for b in bearings if r.node_disp(b, "dz", c) > 0) for c in range(NCASES)]
    pulling = [sum(1 for b in bearings if lin.reaction(b, "dz", c) < 0) for c in range(NCASES)]
    ndof = 6 * (len(spine) + len(bearings))
    print(f"viaduct: {SPANS} spans, {len(bearings)} one-way bearings, {NCASES} cases, {ndof} DOF")
    print(f"build {t_build:.3f} s; linear solve (all cases) {t_lin * 1e3:.1f} ms")
    print(f"solve_uplift (all cases) {t_up:.3f} s = {t_up / NCASES * 1e3:.1f} ms per case "
          f"= {t_up / t_lin:.1f} x the linear solve")
    print(f"bearings pulling in the linear solve per case: min {min(pulling)} mean {np.mean(pulling):.1f} "
          f"max {max(pulling)}; lifted after uplift: min {min(lifted)} mean {np.mean(lifted):.1f} max {max(lifted)}")
    if "--no-replica" in sys.argv:
        return
    diag = np.sqrt((SPANS * SPAN) ** 2 + (2 * HALF_WIDTH) ** 2 + 1.5**2)  # of the nodes' bounding box
    t0 = time.perf_counter()
    ref, counts = replica(loads, len(bearings), diag * 1e-9)
    t_rep = time.perf_counter() - t0
    diff = max(
        abs(r.reaction(b, "dz", c) - ref[c][i]) for c in range(NCASES) for i, b in enumerate(bearings)
    )
    print(f"solves per case (contact iteration): min {min(counts)} mean {np.mean(counts):.2f} max {max(counts)}; "
          f"histogram {dict(sorted((int(k), int(v)) for k, v in zip(*np.unique(counts, return_counts=True))))}")
    print(f"Python iteration on Model.solve {t_rep:.2f} s: solve_uplift is {t_rep / t_up:.1f} x faster; "
          f"largest bearing reaction difference {diff:.3e} N")


if __name__ == "__main__":
    main()
