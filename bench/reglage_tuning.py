"""Reglage (constrained tuning) against the scripts an engineer would write
with numpy/scipy on the same engine, timed in one run.

1. Frame path: a continuous beam of NSPAN spans, a jack at every interior
   support and a point-load template at every mid-span (2 NSPAN - 1
   unknowns), reaction windows at every support and equality goals on some
   mid-span deflections. tavo's solve_reglage under L2, L1 and L-infinity
   against: one Model.solve of all cases, the influence matrix assembled in
   Python, then numpy.linalg.lstsq (L2, equalities only) or
   scipy.optimize.linprog with HiGHS (L1, L-infinity, the full program).
   Also printed: the objective's relative difference to scipy's (negative:
   tavo's is lower) and the largest scaled goal violation of tavo's factors
   on the influence matrix of the plain solves.
2. Cable path: a cable-stayed deck with NSTAY stays whose lengths are tuned
   to bring every stay's deck node to its design level. tavo's
   solve_reglage against a scripted Newton that differentiates
   Model.solve_cable_static by finite differences (one solve per stay per
   iteration) on models rebuilt with the trial lengths.

Run by hand:  PYTHONPATH=build/py python bench/reglage_tuning.py [--spans N] [--stays K]
"""
import math
import sys
import time

import numpy as np
from scipy import optimize

import tavo

NSPAN = int(sys.argv[sys.argv.index("--spans") + 1]) if "--spans" in sys.argv else 60
NSTAY = int(sys.argv[sys.argv.index("--stays") + 1]) if "--stays" in sys.argv else 24
INF = math.inf


def best_of(f, repeat=3):
    best, out = INF, None
    for _ in range(repeat):
        t = time.perf_counter()
        out = f()
        best = min(best, time.perf_counter() - t)
    return best, out


# ---------------------------------------------------------------- frame path

L, Q, JACK, SUB = 30.0, 2.0e5, -0.01, 4


def continuous_deck(nspan, sub, span=L, q=Q):
    """A plane continuous deck of nspan spans, sub bars each, on a pin and
    rollers, with its dead load q (N/m) as the first load case."""
    m = tavo.Model("plane")
    mat = m.add_material(3.5e10)
    sec = m.add_section(sx=5.0, ix=1.0, iy=1.0, iz=0.8)
    nodes = [m.add_node(span * i / sub, 0.0, 0.0) for i in range(nspan * sub + 1)]
    bars = [m.add_bar(nodes[i], nodes[i + 1], sec, mat) for i in range(nspan * sub)]
    m.support(nodes[0], "dx dy")
    for k in range(1, nspan + 1):
        m.support(nodes[k * sub], "dy")
    dead = m.load_case("G")
    for b in bars:
        dead.bar_uniform(b, wy=-q)
    return m, nodes


def jacked_beam():
    m, nodes = continuous_deck(NSPAN, SUB)
    templates = []
    for k in range(1, NSPAN):
        lc = m.load_case(f"J{k}")
        lc.support_disp(nodes[k * SUB], dy=JACK)
        templates.append(lc.id)
    for k in range(NSPAN):
        lc = m.load_case(f"P{k}")
        lc.nodal_force(nodes[k * SUB + SUB // 2], fy=-1e5)
        templates.append(lc.id)
    return m, nodes, templates


def frame_problem(m, nodes):
    """Targets: windows on every support reaction around 1.0 qL, equalities
    on every fourth mid-span deflection at -5 mm."""
    targets = [("reaction", nodes[k * SUB], 1, 0, 0.9 * Q * L, 1.2 * Q * L) for k in range(1, NSPAN)]
    targets += [("disp", nodes[k * SUB + SUB // 2], 1, 0, -0.005, -0.005) for k in range(0, NSPAN, 4)]
    return targets


def influence(m, nodes, targets):
    r = m.solve()
    ncase = 1 + (NSPAN - 1) + NSPAN

    def read(case):
        return np.array([(r.reaction if kind == "reaction" else r.node_disp)(node, "dx dy dz".split()[dof], case)
                         for kind, node, dof, *_ in targets])

    return read(0), np.column_stack([read(c) for c in range(1, ncase)])


def norm_program(a_ub, b_ub, a_eq, b_eq, w, objective, bounds):
    """HiGHS's form of min |w x|_1 ("l1") or max_i w_i |x_i| ("linf") under
    a_ub x <= b_ub, a_eq x = b_eq and the bounds of x: auxiliary columns
    carry the norm."""
    n = len(w)
    if objective == "l1":
        aux, cost = n, np.concatenate([np.zeros(n), w])
        link = np.vstack([np.hstack([s * np.eye(n), -np.eye(n)]) for s in (1, -1)])
    else:
        aux, cost = 1, np.concatenate([np.zeros(n), [1.0]])
        link = np.vstack([np.hstack([s * np.diag(w), -np.ones((n, 1))]) for s in (1, -1)])
    pad = lambda a: np.hstack([a, np.zeros((a.shape[0], aux))])
    return dict(c=cost, A_ub=np.vstack([pad(a_ub), link]), b_ub=np.concatenate([b_ub, np.zeros(2 * n)]),
                A_eq=pad(a_eq), b_eq=b_eq, bounds=list(bounds) + [(0, None)] * aux, method="highs")


def scipy_frame(m, nodes, targets, objective, w):
    base, g = influence(m, nodes, targets)
    eq = [i for i, t in enumerate(targets) if t[4] == t[5]]
    if objective == "l2":
        rhs = np.array([targets[i][4] for i in eq]) - base[eq]
        y = np.linalg.lstsq(g[eq] / w, rhs, rcond=None)[0]
        x = y / w
        return float(((w * x) ** 2).sum())
    n = len(w)
    ub = [i for i in range(len(targets)) if i not in eq]
    a_ub = np.vstack([g[ub], -g[ub]])
    b_ub = np.concatenate([[targets[i][5] - base[i] for i in ub], [base[i] - targets[i][4] for i in ub]])
    a_eq, b_eq = g[eq], np.array([targets[i][4] for i in eq]) - base[eq]
    sol = optimize.linprog(**norm_program(a_ub, b_ub, a_eq, b_eq, w, objective, [(None, None)] * n))
    assert sol.status == 0, sol.message
    return sol.fun


def bench_frame():
    m, nodes, templates = jacked_beam()
    targets = frame_problem(m, nodes)
    rng = np.random.default_rng(3)
    w = rng.uniform(0.5, 2.0, len(templates))
    print(f"frame path: {NSPAN} spans, {len(templates)} unknowns, {len(targets)} targets "
          f"({sum(t[4] == t[5] for t in targets)} equalities)")
    for objective in ("l2", "l1", "linf"):
        tg = targets if objective != "l2" else [t for t in targets if t[4] == t[5]]
        unknowns = [("case", c, wi, -INF, INF) for c, wi in zip(templates, w)]
        t_tavo, res = best_of(lambda: m.solve_reglage(unknowns, tg, objective))
        t_ref, ref = best_of(lambda: scipy_frame(m, nodes, tg, objective, w))
        base, g = influence(m, nodes, tg)
        values = base + g @ np.array(res.factors)
        viol = max(max(t[4] - v, v - t[5]) / max(1.0, abs(t[4]), abs(t[5])) for v, t in zip(values, tg))
        print(f"  {objective:>4}: reglage {t_tavo * 1e3:8.1f} ms ({res.iterations} passes)   "
              f"solve + {'lstsq' if objective == 'l2' else 'linprog'} {t_ref * 1e3:8.1f} ms   "
              f"ratio {t_tavo / t_ref:5.2f}   objective vs scipy {(res.objective - ref) / abs(ref):+.1e}   "
              f"goal violation on plain solves {max(viol, 0.0):.1e}")
    unknowns = [("case", c, wi, -INF, INF) for c, wi in zip(templates, w)]
    t_full, res = best_of(lambda: m.solve_reglage(unknowns, targets, "l2"))
    print(f"    l2 with the reaction windows too: reglage {t_full * 1e3:8.1f} ms ({res.iterations} passes; "
          f"timed alone: its KKT conditions are checked in the tests)")


# ---------------------------------------------------------------- cable path

TOP_Z, EA, W, SPACING = 60.0, 5e8, 800.0, 10.0


def stayed_deck(deltas):
    """Deck of 2 NSTAY + 2 bars on end bearings; a pylon at mid-length
    carries NSTAY stays fanned to the deck nodes on both sides."""
    nbar = NSTAY + 2
    m = tavo.Model()
    mat = m.add_material(3.5e10)
    sec = m.add_section(sx=8.0, ix=5.0, iy=4.0, iz=40.0)
    xs = [SPACING * i for i in range(nbar + 1)]
    deck = [m.add_node(x, 0.0, 0.0) for x in xs]
    for a, b in zip(deck, deck[1:]):
        m.add_bar(a, b, sec, mat)
    xm = xs[nbar // 2]
    foot, top = m.add_node(xm, 0.0, -20.0), m.add_node(xm, 0.0, TOP_Z)
    m.add_bar(foot, top, sec, mat)
    m.support(foot, "dx dy dz rx ry rz")
    m.support(deck[0], "dx dy dz rx")
    m.support(deck[-1], "dy dz rx")
    anchored = [i for i in range(1, nbar) if i != nbar // 2]
    stays = [m.add_cable_element(top, deck[i], math.hypot(xs[i] - xm, TOP_Z) * (1 - 4e-4) + d, EA, W)
             for i, d in zip(anchored, deltas)]
    lc = m.load_case("dead")
    for n in deck[1:-1]:
        lc.nodal_force(n, fz=-1.5e6)
    return m, [deck[i] for i in anchored], stays


def levels(m, nodes):
    r = m.solve_cable_static().results()
    return np.array([r.node_disp(n, "dz") for n in nodes])


def scripted_newton(h=1e-6):
    """Newton on the deck levels with a finite-difference Jacobian."""
    d = np.zeros(NSTAY)
    solves = 0
    for _ in range(30):
        m, nodes, _ = stayed_deck(d)
        z = levels(m, nodes)
        solves += 1
        if np.abs(z).max() <= 1e-9:
            return d, solves
        jac = np.empty((NSTAY, NSTAY))
        for j in range(NSTAY):
            dj = d.copy()
            dj[j] += h
            mj, nj, _ = stayed_deck(dj)
            jac[:, j] = (levels(mj, nj) - z) / h
            solves += 1
        d = d - np.linalg.solve(jac, z)
    raise RuntimeError("scripted Newton did not converge")


def bench_cables():
    m, nodes, stays = stayed_deck(np.zeros(NSTAY))
    unknowns = [("cable_l0", s, 1.0, -INF, INF) for s in stays]
    targets = [("disp", n, 2, 0, 0.0, 0.0) for n in nodes]
    t_tavo, res = best_of(lambda: m.solve_reglage(unknowns, targets), repeat=2)
    t_ref, (d, solves) = best_of(scripted_newton, repeat=1)
    print(f"cable path: {NSTAY} stays tuned to the deck level")
    print(f"  reglage {t_tavo * 1e3:8.1f} ms ({res.iterations} passes, {res.iterations + 1} cable solves)   "
          f"scripted FD Newton {t_ref * 1e3:8.1f} ms ({solves} cable solves)   ratio {t_tavo / t_ref:5.2f}   "
          f"max length diff {np.abs(np.array(res.factors) - d).max():.1e} m")


if __name__ == "__main__":
    bench_frame()
    bench_cables()
