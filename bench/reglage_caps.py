"""Reglage optimiser at its size caps against HiGHS, timed in one run.

1. Frame path at the caps: a continuous deck of NSPAN spans (SUB bars each)
   under its dead load, 256 unknowns (a jack at every interior support, the
   rest point-load templates spread along the deck, the jacks bounded), 1,024
   range targets (a window on every interior support reaction, a deflection
   window on deck nodes) and a few equalities (the deflection of some
   mid-spans). tavo's Model.solve_reglage under L2, L1 and L-infinity
   against scipy.optimize.linprog(method="highs") on the same L1 and
   L-infinity programs built from the influence matrix (its assembly is not
   timed: HiGHS gets only its own solve). No fair QP peer is at hand, so L2
   is set against HiGHS on the L1 program, as the optimiser's goal reads.
   Runs are interleaved, REPEAT of each, tavo and HiGHS taking turns at
   going first; medians and min-max of the times and of the per-repetition
   ratios tavo/HiGHS. The objective of tavo's L1 and
   L-infinity answers is compared with HiGHS's.
2. Cable path: a two-pylon cable-stayed deck with NSTAY stays (160 by
   default), every stay length tuned to bring its deck node to the design
   level; its time is printed.

The optimiser's dense reference route (the primal active set from a simplex
start, the simplex on the full encoding) is timed against the fast route in
the same run by bench/reglage_optim.cpp.

Run by hand:  PYTHONPATH=build/py python bench/reglage_caps.py [--repeat R] [--stays K]
"""
import math
import os
import statistics
import sys
import time

# numpy's own BLAS threads would spin between its calls and take cores
# from both solvers being timed; neither needs them.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np
from scipy import optimize

import tavo
from reglage_tuning import continuous_deck, norm_program

REPEAT = int(sys.argv[sys.argv.index("--repeat") + 1]) if "--repeat" in sys.argv else 3
NSTAY = int(sys.argv[sys.argv.index("--stays") + 1]) if "--stays" in sys.argv else 160
INF = math.inf
NSPAN, SUB, L, Q = 64, 16, 30.0, 2.0e5
N_UNKNOWN, N_TARGET, N_EQ = 256, 1024, 4


def deck():
    m, nodes = continuous_deck(NSPAN, SUB, L, Q)
    rng = np.random.default_rng(7)
    unknowns = []
    for k in range(1, NSPAN):
        lc = m.load_case(f"J{k}")
        lc.support_disp(nodes[k * SUB], dy=-0.01)
        unknowns.append(("case", lc.id, float(rng.uniform(0.5, 2.0)), -3.0, 3.0))
    free = [i for i in range(1, NSPAN * SUB) if i % SUB]
    picks = np.linspace(0, len(free) - 1, N_UNKNOWN - len(unknowns)).round().astype(int)
    for i in (free[p] for p in picks):
        lc = m.load_case(f"P{i}")
        lc.nodal_force(nodes[i], fy=-1e5)
        unknowns.append(("case", lc.id, float(rng.uniform(0.5, 2.0)), -INF, INF))
    assert len(unknowns) == N_UNKNOWN
    # Dead-load deflection of this deck peaks near 1.5 mm at mid-span:
    # the windows ask for a flatter profile than the dead load gives.
    eq = [(("disp", nodes[k * SUB + SUB // 2], 1, 0, -1e-3, -1e-3)) for k in range(8, NSPAN, NSPAN // N_EQ)][:N_EQ]
    eq_nodes = {t[1] for t in eq}
    targets = [("reaction", nodes[k * SUB], 1, 0, 0.95 * Q * L, 1.1 * Q * L) for k in range(1, NSPAN)]
    targets += [("reaction", nodes[k], 1, 0, 0.3 * Q * L, 0.45 * Q * L) for k in (0, NSPAN * SUB)]
    for i in range(1, NSPAN * SUB):
        if len(targets) + len(eq) == N_TARGET:
            break
        if i % SUB and nodes[i] not in eq_nodes:
            targets.append(("disp", nodes[i], 1, 0, -1.2e-3, 0.2e-3))
    return m, targets + eq, unknowns


def influence(m, targets, unknowns):
    r = m.solve()
    names = "dx dy dz".split()

    def read(case):
        return np.array([(r.reaction if kind == "reaction" else r.node_disp)(node, names[dof], case)
                         for kind, node, dof, *_ in targets])

    return read(0), np.column_stack([read(u[1] - 1) for u in unknowns])  # results by position


def linprog_program(base, g, targets, unknowns, objective):
    """The same program in HiGHS's form: x free, aux columns for the norm."""
    w = np.array([u[2] for u in unknowns])
    lo = np.array([t[4] for t in targets]) - base
    hi = np.array([t[5] for t in targets]) - base
    eq = np.array([t[4] == t[5] for t in targets])
    # Each row scaled to a unit largest coefficient, as tavo does: HiGHS's
    # absolute feasibility tolerance then means the same on reaction rows
    # (N) as on deflection rows (m).
    s = np.abs(g).max(axis=1)
    g, lo, hi = g / s[:, None], lo / s, hi / s
    a_ub = np.vstack([g[~eq], -g[~eq]])
    b_ub = np.concatenate([hi[~eq], -lo[~eq]])
    bounds = [(u[3] if u[3] > -INF else None, u[4] if u[4] < INF else None) for u in unknowns]
    return norm_program(a_ub, b_ub, g[eq], lo[eq], w, objective, bounds)


def stats(v):
    return f"{statistics.median(v):8.3f} [{min(v):.3f}-{max(v):.3f}]"


def bench_caps():
    m, targets, unknowns = deck()
    base, g = influence(m, targets, unknowns)
    programs = {o: linprog_program(base, g, targets, unknowns, o) for o in ("l1", "linf")}
    print(f"frame path at the caps: {len(unknowns)} unknowns, {len(targets)} targets "
          f"({sum(t[4] == t[5] for t in targets)} equalities), jacks bounded; REPEAT={REPEAT}")
    times = {k: [] for k in ("l2", "l1", "linf", "highs_l1", "highs_linf")}
    res, ref = {}, {}

    def tavo_run(o):
        t = time.perf_counter()
        res[o] = m.solve_reglage(unknowns, targets, o)
        times[o].append(time.perf_counter() - t)

    def highs_run(o):
        t = time.perf_counter()
        sol = optimize.linprog(**programs[o])
        times["highs_" + o].append(time.perf_counter() - t)
        assert sol.status == 0, sol.message
        ref[o] = sol.fun

    for k in range(REPEAT):
        for o in ("l2", "l1", "linf"):
            runs = [tavo_run] if o == "l2" else [tavo_run, highs_run]
            for run in runs if k % 2 == 0 else runs[::-1]:
                run(o)
    for o in ("l2", "l1", "linf"):
        peer = "highs_l1" if o == "l2" else "highs_" + o
        ratios = [a / b for a, b in zip(times[o], times[peer])]
        r = res[o]
        active = sum(abs(v) > 0 for v in r.target_multipliers)
        line = (f"  {o:>4}: reglage {stats(times[o])} s ({r.iterations} passes, {active} binding targets)   "
                f"HiGHS {peer[6:]:>4} {stats(times[peer])} s   tavo/HiGHS {stats(ratios)}")
        if o != "l2":
            line += f"   objective vs HiGHS {(r.objective - ref[o]) / abs(ref[o]):+.1e}"
        else:
            line += f"   objective {r.objective:.6e}"
        print(line + f"   kkt {max(r.kkt):.1e}")


HP, EA_STAY, W_STAY, STRAIN0, DX = 80.0, 1.95e11 * 6e-3, 500.0, 8e-4, 5.0


def stayed_deck_two_pylons(side):
    """A two-pylon cable-stayed deck: 5 m deck bars, each pylon (HP above
    the deck) carrying `side` stays on each side fanned to the deck nodes at
    5, 10, ... m from it, the deck on end bearings and on a bearing at each
    pylon. 4 `side` stays in all."""
    reach = DX * side
    xp = [reach + DX, 3 * reach + 4 * DX]
    length = xp[1] + reach + DX
    m = tavo.Model()
    mat = m.add_material(3.5e10)
    deck_sec = m.add_section(sx=8.0, ix=4.0, iy=20.0, iz=3.0)
    pylon_sec = m.add_section(sx=12.0, ix=20.0, iy=30.0, iz=30.0)
    nb = round(length / DX)
    deck = [m.add_node(DX * i, 0.0, 0.0) for i in range(nb + 1)]
    for a, b in zip(deck, deck[1:]):
        m.add_bar(a, b, deck_sec, mat)
    m.support(deck[0], "dx dy dz rx")
    m.support(deck[-1], "dy dz rx")
    anchors, stays = [], []
    for x in xp:
        foot, top = m.add_node(x, 0.0, -30.0), m.add_node(x, 0.0, HP)
        m.add_bar(foot, top, pylon_sec, mat)
        m.support(foot, "dx dy dz rx ry rz")
        m.support(deck[round(x / DX)], "dy dz")
        for k in range(1, side + 1):
            for sgn in (-1, 1):
                node = deck[round((x + sgn * DX * k) / DX)]
                chord = math.hypot(DX * k, HP)
                stays.append(m.add_cable_element(top, node, chord * (1 - STRAIN0), EA_STAY, W_STAY))
                anchors.append(node)
    lc = m.load_case("dead")
    for n in deck[1:-1]:
        lc.nodal_force(n, fz=-120e3 * DX)
    return m, anchors, stays


def bench_cables():
    m, nodes, stays = stayed_deck_two_pylons(NSTAY // 4)
    unknowns = [("cable_l0", s, 1.0, -INF, INF) for s in stays]
    targets = [("disp", n, 2, 0, 0.0, 0.0) for n in nodes]
    t = []
    for _ in range(REPEAT):
        t0 = time.perf_counter()
        res = m.solve_reglage(unknowns, targets)
        t.append(time.perf_counter() - t0)
    print(f"cable path: {len(stays)} stays on two pylons tuned to the deck level: reglage {stats(t)} s "
          f"({res.iterations} passes, largest level left {max(abs(v) for v in res.observables):.1e} m)")


if __name__ == "__main__":
    bench_caps()
    bench_cables()
