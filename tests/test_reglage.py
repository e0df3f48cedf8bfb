"""Reglage on frame-only models against independent oracles.

A three-span continuous beam whose intermediate supports are jacked: the
reactions that a pair of jack settlements produces follow in closed form
from the simply supported beam's flexibility (superposition), so the jack
factors that meet target reactions are known exactly. Least-norm L2 answers
are checked against numpy.linalg.lstsq, L1 and L-infinity against
scipy.optimize.linprog, all on influence matrices read from plain linear
solves of the same model (no reglage involved)."""
import math

import numpy as np
import pytest
from scipy import optimize

import tavo
from _builders import continuous_spans

E, IZ, AREA = 3.5e10, 0.8, 5.0
L, Q, JACK = 30.0, 2.0e5, -0.01  # span (m), dead load (N/m), unit jack settlement (m)
SUB = 4  # bars per span
INF = math.inf


def continuous_beam(extra_cases=(), jacks=("JB", "JC")):
    """Three spans on four supports; dead load in case G, unit jack
    settlements of the intermediate supports B and C in cases JB and JC
    (those named in `jacks`), then the extra template cases: (name, node
    position, fy). Returns (model, nodes, {case name: id})."""
    m, nodes, bars, _ = continuous_spans("plane", dict(E=E), dict(sx=AREA, ix=1.0, iy=1.0, iz=IZ), L, SUB, 3,
                                         "dx dy", "dy")
    ids = {}
    dead = m.load_case("G")
    for b in bars:
        dead.bar_uniform(b, wy=-Q)
    ids["G"] = dead.id
    for name, k in (("JB", SUB), ("JC", 2 * SUB)):
        if name not in jacks:
            continue
        lc = m.load_case(name)
        lc.support_disp(nodes[k], dy=JACK)
        ids[name] = lc.id
    for name, pos, fy in extra_cases:
        lc = m.load_case(name)
        lc.nodal_force(nodes[pos], fy=fy)
        ids[name] = lc.id
    return m, nodes, ids


def ss_flexibility(x, a, span):
    """Upward deflection at x of a simply supported beam under a unit upward
    force at a."""
    if x > a:
        return ss_flexibility(span - x, span - a, span)
    b = span - a
    return b * x * (span**2 - b**2 - x**2) / (6 * E * IZ * span)


def ss_dead_deflection(x, span):
    return -Q * x * (span**3 - 2 * span * x**2 + x**3) / (24 * E * IZ)


def jack_factors_for(r_b, r_c):
    """Settlements of B and C (in units of JACK) that make the interior
    reactions (r_b, r_c): compatibility of the released simply supported
    beam under the dead load and the two reactions."""
    span, pts = 3 * L, (L, 2 * L)
    f = np.array([[ss_flexibility(x, a, span) for a in pts] for x in pts])
    settle = np.array([ss_dead_deflection(x, span) for x in pts]) + f @ np.array([r_b, r_c])
    return settle / JACK


def influence(m, nodes, ids, observables, base="G"):
    """Observables of every case from a plain linear solve: (base vector,
    matrix with one column per template case in `ids` order minus base)."""
    r = m.solve()
    names = list(ids)
    index = {name: k for k, name in enumerate(names)}

    def read(case_name):
        out = []
        for kind, node, dof in observables:
            getter = r.node_disp if kind == "disp" else r.reaction
            out.append(getter(nodes[node], dof, index[case_name]))
        return np.array(out)

    templates = [n for n in names if n != base]
    return read(base), np.column_stack([read(n) for n in templates]), templates


# ---------------------------------------------------------------- closed form


@pytest.mark.parametrize("objective", ["l1", "l2", "linf"])
@pytest.mark.parametrize("r_b,r_c", [(3.0e6, 3.0e6), (2.5e6, 4.0e6), (7.0e6, 5.0e6)])
def test_jacks_meet_target_reactions(objective, r_b, r_c):
    m, nodes, ids = continuous_beam()
    res = m.solve_reglage(
        [("case", ids["JB"], 1.0, -INF, INF), ("case", ids["JC"], 2.0, -INF, INF)],
        [("reaction", nodes[SUB], 1, 0, r_b, r_b), ("reaction", nodes[2 * SUB], 1, 0, r_c, r_c)],
        objective=objective,
    )
    expected = jack_factors_for(r_b, r_c)
    np.testing.assert_allclose(res.factors, expected, rtol=1e-9, atol=1e-9)
    np.testing.assert_allclose(res.observables, [r_b, r_c], rtol=1e-12)
    # The end reactions follow from statics of the whole beam.
    total = 3 * Q * L
    r_a = (total * 1.5 * L - 2 * L * r_b - L * r_c) / (3 * L)
    jacked = m.solve().combine([(0, 1.0), (1, res.factors[0]), (2, res.factors[1])])
    assert jacked.reaction(nodes[0], "dy") == pytest.approx(r_a, rel=1e-9)
    assert jacked.reaction(nodes[3 * SUB], "dy") == pytest.approx(total - r_a - r_b - r_c, rel=1e-9)
    # Linear problem: the second pass repeats the first answer.
    assert res.iterations == 2 and len(res.violation_trace) == 2
    assert res.max_violation <= 1e-9 and res.violation_trace[-1] == res.max_violation
    assert all(0 <= k <= 1e-9 for k in res.kkt)
    assert res.state() is None
    w = np.array([1.0, 2.0]) * expected
    norm = {"l1": np.abs(w).sum(), "l2": (w**2).sum(), "linf": np.abs(w).max()}[objective]
    assert res.objective == pytest.approx(norm, rel=1e-9)


# ---------------------------------------------------------------- least norm and LP oracles

EXTRA = (("P1", SUB // 2, -1.0e5), ("P2", SUB + SUB // 2, -1.0e5), ("P3", 2 * SUB + SUB // 2, -1.0e5))
OBS = (("reaction", SUB, "dy"), ("reaction", 2 * SUB, "dy"), ("disp", SUB + SUB // 2, "dy"))


def reglage_inputs(ids, templates, weights, bounds):
    return [("case", ids[n], w, lo, hi) for n, w, (lo, hi) in zip(templates, weights, bounds)]


def target_tuples(nodes, goals):
    out = []
    for (kind, node, _), (lo, hi) in zip(OBS, goals):
        out.append((kind, nodes[node], 1, 0, lo, hi))
    return out


@pytest.mark.parametrize("weights", [(1, 1, 1, 1, 1), (1, 3, 0.5, 2, 10), (1e3, 1, 1, 1, 1e-3)])
def test_l2_is_the_weighted_least_norm_solution(weights):
    m, nodes, ids = continuous_beam(EXTRA)
    base, g, templates = influence(m, nodes, ids, OBS)
    goals = [(3.0e6, 3.0e6), (3.2e6, 3.2e6)]
    rhs = np.array([lo for lo, _ in goals]) - base[:2]
    w = np.array(weights, dtype=float)
    # min |W x| with G x = rhs: x = W^-1 y, y the minimum-norm solution of (G W^-1) y = rhs.
    y = np.linalg.lstsq(g[:2] / w, rhs, rcond=None)[0]
    x = y / w
    res = m.solve_reglage(
        reglage_inputs(ids, templates, weights, [(-INF, INF)] * 5), target_tuples(nodes, goals), "l2"
    )
    np.testing.assert_allclose(res.factors, x, rtol=1e-8, atol=1e-12 * np.abs(x).max())
    assert res.objective == pytest.approx(float((w * x) @ (w * x)), rel=1e-9)
    # Stationarity 2 W^2 x + G^T lambda = 0 fixes the equality multipliers.
    lam = np.linalg.lstsq(g[:2].T, -2 * w**2 * x, rcond=None)[0]
    np.testing.assert_allclose(res.target_multipliers, lam, rtol=1e-7)
    assert res.bound_multipliers == [0.0] * 5


def linprog_optimum(objective, g, base, goals, w, bounds):
    """The same program solved by scipy: factors x (free within bounds) and
    one auxiliary column per unknown (L1) or one (L-infinity)."""
    n = len(w)
    a_eq, b_eq, a_ub, b_ub = [], [], [], []
    for row, b0, (lo, hi) in zip(g, base, goals):
        if lo == hi:
            a_eq.append(row)
            b_eq.append(lo - b0)
            continue
        if math.isfinite(hi):
            a_ub.append(row)
            b_ub.append(hi - b0)
        if math.isfinite(lo):
            a_ub.append(-row)
            b_ub.append(b0 - lo)
    if objective == "l1":
        aux, cost = n, np.concatenate([np.zeros(n), w])
        link = [np.concatenate([e * s, -e]) for e in np.eye(n) for s in (1, -1)]
    else:
        aux, cost = 1, np.concatenate([np.zeros(n), [1.0]])
        link = [np.concatenate([e * s * wi, [-1.0]]) for e, wi in zip(np.eye(n), w) for s in (1, -1)]
    pad = lambda rows: [np.concatenate([r, np.zeros(aux)]) for r in rows]
    sol = optimize.linprog(
        cost,
        A_ub=np.array(pad(a_ub) + link),
        b_ub=np.array(b_ub + [0.0] * len(link)),
        A_eq=np.array(pad(a_eq)) if a_eq else None,
        b_eq=np.array(b_eq) if b_eq else None,
        bounds=list(bounds) + [(0, None)] * aux,
        method="highs",
    )
    assert sol.status == 0
    return sol.fun, sol.x[:n]


LP_CASES = {
    "equalities": ([(3.0e6, 3.0e6), (3.2e6, 3.2e6), (-INF, INF)], [(-INF, INF)] * 5),
    "ranges": ([(2.8e6, 3.0e6), (3.4e6, INF), (-0.02, 0.0)], [(-INF, INF)] * 5),
    "bounds": ([(3.0e6, 3.0e6), (3.4e6, INF), (-0.02, 0.02)], [(-200, 200), (-200, 0), (-8, 8), (-5, 5), (-2, 2)]),
}


@pytest.mark.parametrize("objective", ["l1", "linf"])
@pytest.mark.parametrize("case", LP_CASES)
@pytest.mark.parametrize("weights", [(1, 1, 1, 1, 1), (2, 1, 0.5, 4, 1)])
def test_l1_and_linf_reach_the_linprog_optimum(objective, case, weights):
    goals, bounds = LP_CASES[case]
    m, nodes, ids = continuous_beam(EXTRA)
    base, g, templates = influence(m, nodes, ids, OBS)
    keep = [k for k, (lo, hi) in enumerate(goals) if math.isfinite(lo) or math.isfinite(hi)]
    w = np.array(weights, dtype=float)
    best, _ = linprog_optimum(objective, g[keep], base[keep], [goals[k] for k in keep], w, bounds)
    res = m.solve_reglage(
        reglage_inputs(ids, templates, weights, bounds),
        [t for k, t in enumerate(target_tuples(nodes, goals)) if k in keep],
        objective,
    )
    x = np.array(res.factors)
    assert res.objective == pytest.approx(best, rel=1e-8, abs=1e-9)
    # The factors are feasible on the independent influence matrix and give
    # the reported objective.
    obs = base + g @ x
    for k_res, k in enumerate(keep):
        lo, hi = goals[k]
        scale = max(1.0, abs(lo) if math.isfinite(lo) else 0.0, abs(hi) if math.isfinite(hi) else 0.0)
        assert obs[k] >= lo - 1e-9 * scale and obs[k] <= hi + 1e-9 * scale
        assert res.observables[k_res] == pytest.approx(obs[k], rel=1e-9, abs=1e-12)
    for xi, (lo, hi) in zip(x, bounds):
        assert lo - 1e-12 <= xi <= hi + 1e-12
    norm = np.abs(w * x).sum() if objective == "l1" else np.abs(w * x).max()
    assert res.objective == pytest.approx(norm, rel=1e-9)
    assert all(0 <= k <= 1e-9 for k in res.kkt)


def test_l2_with_ranges_and_bounds_satisfies_its_kkt_conditions():
    """A convex QP's solution is the unique point that is feasible and
    stationary with multipliers of the right sign: checked here on the
    influence matrix of plain solves, with SLSQP's optimum as a cross-check."""
    goals, bounds = LP_CASES["bounds"]
    weights = np.array([2, 1, 0.5, 4, 1], dtype=float)
    m, nodes, ids = continuous_beam(EXTRA)
    base, g, templates = influence(m, nodes, ids, OBS)
    res = m.solve_reglage(reglage_inputs(ids, templates, weights, bounds), target_tuples(nodes, goals), "l2")
    x = np.array(res.factors)
    grad = 2 * weights**2 * x
    stationarity = grad + g.T @ np.array(res.target_multipliers) + np.array(res.bound_multipliers)
    assert np.abs(stationarity).max() <= 1e-7 * np.abs(grad).max()
    obs = base + g @ x
    for k, (lo, hi) in enumerate(goals):
        mult = res.target_multipliers[k]
        if lo == hi:
            assert obs[k] == pytest.approx(lo, rel=1e-10)
        elif mult > 0:
            assert obs[k] == pytest.approx(hi, rel=1e-9)  # upper side active
        elif mult < 0:
            assert obs[k] == pytest.approx(lo, rel=1e-9)
        else:
            assert lo <= obs[k] <= hi
    for xi, (lo, hi), mult in zip(x, bounds, res.bound_multipliers):
        if mult > 0:
            assert xi == pytest.approx(hi, abs=1e-10)
        elif mult < 0:
            assert xi == pytest.approx(lo, abs=1e-10)
    s = np.array([1e6, 1e6, 1e-2])  # constraint scales for SLSQP
    cons = [{"type": "eq", "fun": lambda z: (g[0] @ z + base[0] - goals[0][0]) / s[0]},
            {"type": "ineq", "fun": lambda z: (g[1] @ z + base[1] - goals[1][0]) / s[1]},
            {"type": "ineq", "fun": lambda z: (goals[2][1] - g[2] @ z - base[2]) / s[2]},
            {"type": "ineq", "fun": lambda z: (g[2] @ z + base[2] - goals[2][0]) / s[2]}]
    ref = optimize.minimize(lambda z: ((weights * z) ** 2).sum(), x * 0.9, constraints=cons, bounds=bounds,
                            method="SLSQP", options={"ftol": 1e-14, "maxiter": 500})
    # Whatever point SLSQP ends on, a feasible one is never better.
    feasible = all(c["fun"](ref.x) >= -1e-9 if c["type"] == "ineq" else abs(c["fun"](ref.x)) <= 1e-9 for c in cons)
    assert feasible and all(lo - 1e-9 <= v <= hi + 1e-9 for v, (lo, hi) in zip(ref.x, bounds))
    assert res.objective <= ref.fun * (1 + 1e-9)
    assert res.objective == pytest.approx(ref.fun, rel=1e-6)


# ---------------------------------------------------------------- ranges and bounds


def single_jack_reaction(settle_b):
    """Reaction at B of the jacked beam with C held: closed form."""
    span, pts = 3 * L, (L, 2 * L)
    f = np.array([[ss_flexibility(x, a, span) for a in pts] for x in pts])
    y = np.array([ss_dead_deflection(x, span) for x in pts])
    return np.linalg.solve(f, np.array([settle_b, 0.0]) - y)[0]


R_B0 = single_jack_reaction(0.0)
R_B_PER_FACTOR = single_jack_reaction(JACK) - R_B0


@pytest.mark.parametrize(
    "lo,hi,side",
    [
        (R_B0 - 1e5, R_B0 + 1e5, 0),  # the base state is inside: nothing to do
        (-INF, R_B0 + 1e5, 0),
        (R_B0 + 5e5, R_B0 + 9e5, -1),  # lower side active
        (R_B0 + 5e5, INF, -1),
        (-INF, R_B0 - 3e5, 1),  # upper side active
        (0.0, R_B0 - 3e5, 1),
    ],
)
@pytest.mark.parametrize("objective", ["l1", "l2", "linf"])
def test_range_targets_active_and_inactive(lo, hi, side, objective):
    m, nodes, ids = continuous_beam(jacks=("JB",))
    res = m.solve_reglage([("case", ids["JB"], 1.0, -INF, INF)], [("reaction", nodes[SUB], 1, 0, lo, hi)], objective)
    if side == 0:
        assert res.factors == [0.0] and res.iterations == 1
        assert res.target_multipliers == [0.0]
        assert res.observables[0] == pytest.approx(R_B0, rel=1e-12)
        return
    bound = hi if side > 0 else lo
    assert res.factors[0] == pytest.approx((bound - R_B0) / R_B_PER_FACTOR, rel=1e-9)
    assert res.observables[0] == pytest.approx(bound, rel=1e-12)
    assert math.copysign(1, res.target_multipliers[0]) == side
    assert res.iterations == 2


@pytest.mark.parametrize("objective", ["l1", "l2", "linf"])
@pytest.mark.parametrize("hi,active", [(INF, False), (-50.0, True)])
def test_a_bound_takes_over_part_of_the_goal(objective, hi, active):
    """Both jacks can reach R_B; bounding jack B leaves the rest to jack C,
    and the bound's multiplier says which side holds."""
    m, nodes, ids = continuous_beam()
    target = R_B0 + 8e5
    res = m.solve_reglage(
        [("case", ids["JB"], 1.0, -INF, hi), ("case", ids["JC"], 1.0, -INF, INF)],
        [("reaction", nodes[SUB], 1, 0, target, target)],
        objective,
    )
    assert res.observables[0] == pytest.approx(target, rel=1e-12)
    if active:
        assert res.factors[0] == pytest.approx(hi, rel=1e-12)
        assert res.bound_multipliers[0] > 0
    else:
        assert res.bound_multipliers == [0.0, 0.0]
    fixed = m.solve_reglage(
        [("case", ids["JB"], 1.0, res.factors[0], res.factors[0]), ("case", ids["JC"], 1.0, -INF, INF)],
        [("reaction", nodes[SUB], 1, 0, target, target)],
        objective,
    )
    assert fixed.factors[1] == pytest.approx(res.factors[1], rel=1e-9)


# ---------------------------------------------------------------- refusals


@pytest.mark.parametrize("objective", ["l1", "l2", "linf"])
@pytest.mark.parametrize(
    "unknowns,targets,offending",
    [
        # R_B = 3e6 needs a jack factor near 36: out of [-1, 1].
        ([("JB", -1.0, 1.0)], [("B", 3e6, 3e6)], 'target 0 ("reaction", node B, dy) = 3000000'),
        # Settling B only lowers its reaction: R_B >= 7e6 cannot be reached.
        ([("JB", 0.0, 1.0)], [("B", 7e6, INF)], 'target 0 ("reaction", node B, dy) >= 7000000'),
        ([("JB", 0.0, 1.0), ("JC", 0.0, 1.0)], [("B", 7e6, INF), ("C", -INF, 6e6)],
         'target 0 ("reaction", node B, dy) >= 7000000, target 1 ("reaction", node C, dy) <= 6000000'),
    ],
)
def test_unreachable_targets_are_refused_with_the_offending_constraints(objective, unknowns, targets, offending):
    m, nodes, ids = continuous_beam()
    where = {"B": nodes[SUB], "C": nodes[2 * SUB]}
    with pytest.raises(ValueError) as e:
        m.solve_reglage([("case", ids[n], 1.0, lo, hi) for n, lo, hi in unknowns],
                        [("reaction", where[k], 1, 0, lo, hi) for k, lo, hi in targets], objective)
    for k, node in where.items():
        offending = offending.replace(f"node {k},", f"node {node},")
    assert str(e.value) == "reglage failed: infeasible constraint set; offending: " + offending


@pytest.mark.parametrize(
    "targets,text",
    [
        ([("reaction", "B", 1, 0, 3e6, 3e6), ("reaction", "B", 1, 0, 3e6, 3e6)],
         "equality targets [0, 1] are linearly dependent (redundant): drop one or replace with ranges"),
        ([("reaction", "B", 1, 0, 3e6, 3e6), ("reaction", "B", 1, 0, 3.1e6, 3.1e6)],
         "equality targets [0, 1] contradict each other (dependent rows, inconsistent values)"),
        # The whole beam's vertical equilibrium ties the four reactions to the
        # load: asking for a total other than 3 q L contradicts statics.
        ([("reaction", "A", 1, 0, 2e6, 2e6), ("reaction", "B", 1, 0, 7e6, 7e6), ("reaction", "C", 1, 0, 7e6, 7e6),
          ("reaction", "D", 1, 0, 2e6, 2e6)], "4 equality targets for 3 unknowns: over-determined \u2014 use ranges or drop targets"),
    ],
)
def test_dependent_and_contradictory_equalities(targets, text):
    m, nodes, ids = continuous_beam((("P1", SUB // 2, -1e5),))
    where = {"A": nodes[0], "B": nodes[SUB], "C": nodes[2 * SUB], "D": nodes[3 * SUB]}
    unknowns = [("case", ids[n], 1.0, -INF, INF) for n in ("JB", "JC", "P1")]
    with pytest.raises(ValueError) as e:
        m.solve_reglage(unknowns, [(k, where[a], b, c, lo, hi) for k, a, b, c, lo, hi in targets])
    assert str(e.value) == "reglage failed: " + text


@pytest.mark.parametrize("admissible", [True, False])
def test_statics_ties_the_reactions_of_jacked_supports(admissible):
    """Jacks at B, C and D move the beam's reactions only in ways that keep
    vertical and moment equilibrium, so R_A, R_B, R_C obey 3 R_A + 2 R_B +
    R_C = 1.5 x the total load whatever the jacks do: three equality goals on
    them are dependent rows. Goals that respect statics are redundant; goals
    that break it contradict each other. (The judgement rests on the goals
    measured from the current state, which itself is in equilibrium.)"""
    m, nodes, ids = continuous_beam()
    jd = m.load_case("JD")
    jd.support_disp(nodes[3 * SUB], dy=JACK)
    unknowns = [("case", i, 1.0, -INF, INF) for i in (ids["JB"], ids["JC"], jd.id)]
    r_a, r_b = 2.0e6, 6.8e6
    r_c = 1.5 * 3 * Q * L - 3 * r_a - 2 * r_b
    if not admissible:
        r_c += 1e5
    targets = [("reaction", nodes[k], 1, 0, v, v) for k, v in ((0, r_a), (SUB, r_b), (2 * SUB, r_c))]
    with pytest.raises(ValueError) as e:
        m.solve_reglage(unknowns, targets)
    verdict = ("are linearly dependent (redundant): drop one or replace with ranges" if admissible
               else "contradict each other (dependent rows, inconsistent values)")
    assert str(e.value) == "reglage failed: equality targets [0, 1, 2] " + verdict


def test_frame_only_results_ignore_the_inner_cable_tolerances():
    m, nodes, ids = continuous_beam()
    args = ([("case", ids["JB"], 1.0, -INF, INF)], [("reaction", nodes[SUB], 1, 0, 3e6, 3e6)])
    a = m.solve_reglage(*args)
    b = m.solve_reglage(*args, inner_tol_rel=0.5, inner_newton_tol_rel=0.25)
    assert a.factors == b.factors and a.kkt == b.kkt and a.observables == b.observables


# ---------------------------------------------------------------- graded influence


def long_jacked_beam(nspan):
    """A continuous beam of `nspan` spans with a jack at every interior
    support and a point-load template at every mid-span: the influence of a
    jack on the reactions falls by orders of magnitude support by support."""
    m, nodes, bars, _ = continuous_spans("plane", dict(E=E), dict(sx=AREA, ix=1.0, iy=1.0, iz=IZ), L, SUB, nspan,
                                         "dx dy", "dy")
    dead = m.load_case("G")
    for b in bars:
        dead.bar_uniform(b, wy=-Q)
    ids = {"G": dead.id}
    for k in range(1, nspan):
        lc = m.load_case(f"J{k}")
        lc.support_disp(nodes[k * SUB], dy=JACK)
        ids[f"J{k}"] = lc.id
    for k in range(nspan):
        lc = m.load_case(f"P{k}")
        lc.nodal_force(nodes[k * SUB + SUB // 2], fy=-1e5)
        ids[f"P{k}"] = lc.id
    return m, nodes, ids


def check_long_beam_reglage(m, ids, obs, goals, seed, objective):
    """Solves for every load case after the dead load as an unknown with a
    random weight, against the windows `goals` on the observables `obs`, and
    checks the answer on the influence matrix of plain solves: windows met,
    L2 stationary, L1 and L-infinity at scipy's optimum. Returns the result
    and scipy's optimum (None for L2)."""
    r = m.solve()
    names = list(ids)
    read = lambda c: np.array([(r.reaction if k == "reaction" else r.node_disp)(n, "dy", c) for k, n in obs])
    base = read(0)
    g = np.column_stack([read(c) for c in range(1, len(names))])
    w = np.random.default_rng(seed).uniform(0.5, 2.0, len(names) - 1)
    res = m.solve_reglage([("case", ids[n], wi, -INF, INF) for n, wi in zip(names[1:], w)],
                          [(k, n, 1, 0, lo, hi) for (k, n), (lo, hi) in zip(obs, goals)], objective)
    x = np.array(res.factors)
    assert all(0 <= k <= 1e-9 for k in res.kkt)
    values = base + g @ x
    for v, (lo, hi) in zip(values, goals):
        scale = max(1.0, abs(lo), abs(hi))
        assert lo - 1e-9 * scale <= v <= hi + 1e-9 * scale
    if objective == "l2":
        stationarity = 2 * w**2 * x + g.T @ np.array(res.target_multipliers)
        assert np.abs(stationarity).max() <= 1e-7 * np.abs(2 * w**2 * x).max()
        return res, None
    best, _ = linprog_optimum(objective, g, base, goals, w, [(None, None)] * len(w))
    assert res.objective == pytest.approx(best, rel=1e-6)
    return res, best


@pytest.mark.parametrize("objective", ["l1", "linf", "l2"])
def test_graded_influence_of_a_long_jacked_beam(objective):
    """79 unknowns and 54 targets: reaction windows at every interior support
    and deflection equalities at every fourth mid-span. L1 and L-infinity
    reach scipy's optimum; L2 meets its KKT conditions on the influence
    matrix of plain solves."""
    nspan = 40
    m, nodes, ids = long_jacked_beam(nspan)
    obs = [("reaction", nodes[k * SUB]) for k in range(1, nspan)]
    obs += [("disp", nodes[k * SUB + SUB // 2]) for k in range(0, nspan, 4)]
    goals = [(0.9 * Q * L, 1.2 * Q * L)] * (nspan - 1) + [(-0.005, -0.005)] * len(range(0, nspan, 4))
    res, best = check_long_beam_reglage(m, ids, obs, goals, 3, objective)
    if best is not None:
        assert res.objective <= best * (1 + 1e-6)


@pytest.mark.parametrize("objective", ["l1", "linf", "l2"])
def test_deflection_windows_at_every_node(objective):
    """Many range rows, few of them binding: 31 unknowns, reaction windows
    at the 15 interior supports and a deflection window at each of the 48
    other nodes (126 inequality rows). L1 and L-infinity reach scipy's
    optimum; L2 meets its KKT conditions on the influence matrix of plain
    solves."""
    nspan = 16
    m, nodes, ids = long_jacked_beam(nspan)
    obs = [("reaction", nodes[k * SUB]) for k in range(1, nspan)]
    obs += [("disp", nodes[i]) for i in range(1, nspan * SUB) if i % SUB]
    goals = [(0.9 * Q * L, 1.2 * Q * L)] * (nspan - 1) + [(-0.018, -0.004)] * (len(obs) - nspan + 1)
    check_long_beam_reglage(m, ids, obs, goals, 5, objective)
