"""The origin ledgers S(G), S(Po), S(DeltaP) when a support lets go of what
it held: each ledger springs back its own share of the released reaction,
whether the support is struck (Timeline.deactivate) or loses a fixity
(Timeline.replace_support), creep increments included. Oracles: a propped
beam by hand, the statically determinate beam left after striking the prop
(prestress ledgers carry no reaction and bend as P e), and a balanced-
cantilever bridge staged again in numpy, one ledger per origin."""
import numpy as np
import scipy.linalg
import pytest

import tavo
from _builders import continuous_spans

E, A, I = 30e9, 0.6, 0.05
SPAN, PER = 10.0, 4          # two 10 m spans: a 20 m beam propped at mid-span
Q, P, ECC = 150e3, 10e6, -0.5  # N/m, N, m (a straight tendon near the bottom)


def law():
    return tavo.Concrete("ceb90", 35.0, rh=70.0)


def loaded():
    """The 20 m beam on its two abutments and the mid-span prop, all built
    and then loaded by q. Returns (model, timeline, nodes, bars, bearings)."""
    m, nodes, bars, sup = continuous_spans("plane", dict(E=E, nu=0.2), dict(sx=A, ix=0.01, iy=I, iz=I), SPAN, PER,
                                           2, "dx dy", "dy")
    t = tavo.Timeline()
    t.activate(bars, sup)
    pl = tavo.PhaseLoads()
    for b in bars:
        pl.bar_uniform(b, wy=-Q)
    t.charg(pl)
    return m, t, nodes, bars, sup


def propped(kind):
    """The 20 m beam on its two abutments and the mid-span prop, the prop
    struck as `kind` says: ("deactivate" | "replace", before or after the
    tendon is stressed)."""
    m, t, nodes, bars, sup = loaded()
    how, when = kind
    strike = {"deactivate": lambda t: t.deactivate([], [sup[1]]),
              "replace": lambda t: t.replace_support(sup[1], "")}[how]
    if when == "before":
        strike(t)
    for b in bars:
        t.prestress(tavo.Tendon(b, ECC, ECC, ECC, P))
    if when == "after":
        strike(t)
    return m, t, nodes, bars, sup


@pytest.mark.parametrize("kind", [("deactivate", "after"), ("deactivate", "before"), ("replace", "after")])
def test_struck_prop_leaves_each_origin_its_own_simple_span(kind):
    m, t, nodes, bars, sup = propped(kind)
    p = m.solve_phasage(law(), 28.0, t)
    led = p.ledgers()
    mid = bars[PER - 1]
    L = 2 * SPAN
    # On the simple span left: S(G) is q L^2/8 = 7.5 MN.m sagging and S(Po)
    # the tendon's own P e = -5.0 MN.m, whatever the order of the events.
    # Striking the prop after stressing had given 0.0 and +2.5 (the whole
    # spring-back in S(G), the prop's secondary moment kept in S(Po)).
    assert led.bar_force_at(mid, "Mz", 1.0, 0) == pytest.approx(Q * L**2 / 8, rel=1e-12)
    assert led.bar_force_at(mid, "Mz", 1.0, 1) == pytest.approx(P * ECC, rel=1e-12)
    assert p.ledger_note() is None
    assert p.weighted(1.35, 1.0, 1.0).bar_force_at(mid, "Mz", 1.0, 0) == pytest.approx(5.125e6, rel=1e-12)
    # Prestress on a statically determinate beam takes nothing from its
    # supports; the dead load goes to the abutments, qL/2 each.
    for s in (sup[0], sup[2]):
        assert abs(led.reaction(s, "dy", 1)) < 1e-9 * P
        assert led.reaction(s, "dy", 0) == pytest.approx(Q * L / 2, rel=1e-12)
    # The ledgers still add up to the state.
    r = p.results()
    last = len(p.etat_labels())
    assert sum(led.bar_force_at(mid, "Mz", 1.0, k) for k in range(3)) == pytest.approx(
        r.bar_force_at(mid, "Mz", 1.0, last), rel=1e-12)


@pytest.mark.parametrize("kernel", ["one_shot", "volterra"])
def test_creep_and_deferred_losses_spring_back_with_their_ledgers(kernel):
    # The propped beam creeps for a year under its load and a tendon with
    # its losses, then the prop is struck. S(G) holds the creep increments
    # (of every origin's stresses) and springs back its share of the prop's
    # reaction with them; S(Po) (prestress and its elastic redistribution)
    # and S(DeltaP) (deferred losses) spring back theirs. On the determinate
    # beam left, each prestress ledger is self-equilibrated: no reaction at
    # the abutments and, along each bar, the moment P e of that bar's
    # tendon, whose force N = -P there follows the strain of the concrete
    # around it; S(G) is back to q L^2/8 (creep bends no determinate beam).
    m, t, nodes, bars, sup = loaded()
    for b in bars:
        t.prestress_losses(tavo.Tendon(b, ECC, ECC, ECC, P), ep=195000.0, ap=7e-3, relaxation="2", fpk=1860.0)
    for d in (29.0, 31.0, 38.0, 60.0, 128.0, 393.0):
        t.date(d)
    t.deactivate([], [sup[1]])
    p = m.solve_phasage(law(), 28.0, t, kernel)
    led = p.ledgers()
    assert p.ledger_note() is None
    mid = bars[PER - 1]
    for k in (1, 2):
        for s in (sup[0], sup[2]):
            assert abs(led.reaction(s, "dy", k)) < 1e-9 * P
        for b in bars:
            for xi in (0.0, 0.5, 1.0):
                n_b = led.bar_force_at(b, "N", xi, k)
                assert led.bar_force_at(b, "Mz", xi, k) == pytest.approx(-n_b * ECC, rel=1e-9)
    # The tendon keeps bending the beam upwards (P e < 0), less so after
    # its deferred losses, which bend it back.
    assert led.bar_force_at(mid, "Mz", 1.0, 1) < 0 < led.bar_force_at(mid, "Mz", 1.0, 2)
    assert led.bar_force_at(mid, "Mz", 1.0, 0) == pytest.approx(Q * (2 * SPAN) ** 2 / 8, rel=1e-9)


# ---------------------------------------------------------------- a balanced-cantilever bridge

H, EB, AB, IB = 4.0, 35e9, 7.0, 8.0   # 4 m segments; a box girder
NODES = 56                            # 60 + 100 + 60 m
PIERS, ABUTMENTS, FALSEWORK = (15, 40), (0, 55), (1, 2, 53, 54)
CANTILEVERS = list(range(3, 27)) + list(range(28, 52))   # 48 m each side of each pier
SIDES, CLOSURE = [0, 1, 2, 52, 53, 54], [27]
CONTINUITY = list(range(21, 34)) + list(range(0, 7)) + list(range(48, 55))
WEIGHT, FINISHES = 175e3, 60e3       # N/m
P_CANT, E_CANT, P_CONT, E_CONT = 25e6, 1.0, 15e6, -0.9
# (event, argument) in timeline order; bar and node positions as above.
STAGES = [("activate", (CANTILEVERS, PIERS)), ("weight", (CANTILEVERS, WEIGHT)),
          ("tendons", (CANTILEVERS, P_CANT, E_CANT)),
          ("activate", (SIDES, ABUTMENTS + FALSEWORK)), ("weight", (SIDES, WEIGHT)),
          ("activate", (CLOSURE, ())), ("weight", (CLOSURE, WEIGHT)),
          ("tendons", (CONTINUITY, P_CONT, E_CONT)),
          # The piers' temporary fixity released onto the bearings, then
          # the side-span falsework struck.
          ("replace", (PIERS[0], "dx dy")), ("replace", (PIERS[1], "dy")),
          ("strike", FALSEWORK), ("weight", (list(range(NODES - 1)), FINISHES))]
BLOCKED = {"dx": 0, "dy": 1, "rz": 2}


def bridge_run():
    m = tavo.Model("plane")
    mat = m.add_material(E=EB, nu=0.2)
    sec = m.add_section(sx=AB, ix=10.0, iy=IB, iz=IB)
    n = [m.add_node(H * i, 0.0, 0.0) for i in range(NODES)]
    b = [m.add_bar(x, y, sec, mat) for x, y in zip(n, n[1:])]
    for k in PIERS:
        m.support(n[k], "dx dy rz")
    for k in ABUTMENTS + FALSEWORK:
        m.support(n[k], "dy")
    t = tavo.Timeline()
    for what, arg in STAGES:
        if what == "activate":
            t.activate([b[i] for i in arg[0]], [n[k] for k in arg[1]])
        elif what == "weight":
            pl = tavo.PhaseLoads()
            for i in arg[0]:
                pl.bar_uniform(b[i], wy=-arg[1])
            t.charg(pl)
        elif what == "tendons":
            for i in arg[0]:
                t.prestress(tavo.Tendon(b[i], arg[2], arg[2], arg[2], arg[1]))
        elif what == "replace":
            t.replace_support(n[arg[0]], arg[1])
        else:
            t.deactivate([], [n[k] for k in arg])
    return m.solve_phasage(law(), 28.0, t), b, n


def bridge_numpy():
    """The same stages on a plane Euler-Bernoulli frame assembled here: one
    increment per event on the structure of that moment, one state per
    origin ("g", "po"), each state giving back its own share of a released
    reaction. Returns {origin: [reactions, bar end forces]} (node-major dx,
    dy, rz; end forces in the bar's axes, as on the bar)."""
    k = np.zeros((6, 6))
    a, c = EB * AB / H, EB * IB / H**3
    k[np.ix_([0, 3], [0, 3])] = a * np.array([[1, -1], [-1, 1]])
    k[np.ix_([1, 2, 4, 5], [1, 2, 4, 5])] = c * np.array(
        [[12, 6 * H, -12, 6 * H], [6 * H, 4 * H * H, -6 * H, 2 * H * H],
         [-12, -6 * H, 12, -6 * H], [6 * H, 2 * H * H, -6 * H, 4 * H * H]])
    dofs = [list(range(3 * i, 3 * i + 6)) for i in range(NODES - 1)]
    bars, held = set(), {}
    state = {o: [np.zeros(3 * NODES), np.zeros((NODES - 1, 6))] for o in ("g", "po")}

    def solve(origin, f, span=None):
        """f: nodal loads; span: {bar: equivalent nodal loads of its load}."""
        span = span or {}
        K, f = np.zeros((3 * NODES, 3 * NODES)), f.copy()
        fixed = np.ones(3 * NODES, bool)
        for i in bars:
            K[np.ix_(dofs[i], dofs[i])] += k
            fixed[dofs[i]] = False
            f[dofs[i]] += span.get(i, 0.0)
        for node, dd in held.items():
            if not fixed[3 * node]:  # a support under no bar holds nothing yet
                fixed[[3 * node + d for d in dd]] = True
        u = np.zeros(3 * NODES)
        u[~fixed] = scipy.linalg.solve(K[np.ix_(~fixed, ~fixed)], f[~fixed], assume_a="sym")
        state[origin][0] += np.where(fixed, K @ u - f, 0.0)
        for i in bars:
            state[origin][1][i] += k @ u[dofs[i]] - span.get(i, 0.0)

    def give_back(loads, node, freed):
        for o, (r, _) in state.items():
            for d in freed:
                loads[o][3 * node + d] -= r[3 * node + d]
                r[3 * node + d] = 0.0

    for what, arg in STAGES:
        loads = {o: np.zeros(3 * NODES) for o in state}
        if what == "activate":
            bars.update(arg[0])
            held.update({node: [0, 1, 2] if node in PIERS else [1] for node in arg[1]})
        elif what == "weight":
            q = -arg[1]
            solve("g", loads["g"], {i: [0, q * H / 2, q * H * H / 12, 0, q * H / 2, -q * H * H / 12] for i in arg[0]})
        elif what == "tendons":
            for i in arg[0]:
                loads["po"][dofs[i]] += arg[1] * np.array([1.0, 0.0, -arg[2], -1.0, 0.0, arg[2]])
            solve("po", loads["po"])
        else:
            released = [arg] if what == "replace" else [(node, "") for node in arg]
            for node, words in released:
                keep = [BLOCKED[w] for w in words.split()]
                give_back(loads, node, [d for d in held[node] if d not in keep])
                held[node] = keep
            for o in state:
                solve(o, loads[o])
    return state


def test_balanced_cantilever_ledgers_follow_the_numpy_staging():
    p, b, n = bridge_run()
    assert p.ledger_note() is None  # the fixity releases no longer void the split
    led = p.ledgers()
    ref = bridge_numpy()
    pier = b[PIERS[0] - 1]
    # The pier moment at its right end and the abutment reaction, per
    # origin (numpy end forces: the moment on the bar's second end is the
    # sagging moment there).
    for case, o in ((0, "g"), (1, "po")):
        assert led.bar_force_at(pier, "Mz", 1.0, case) == pytest.approx(ref[o][1][PIERS[0] - 1][5], rel=1e-9)
        assert led.reaction(n[0], "dy", case) == pytest.approx(ref[o][0][1], rel=1e-9)
    # Dead load hogs the pier; the cantilever tendons, near the top there,
    # bend it the other way.
    assert led.bar_force_at(pier, "Mz", 1.0, 0) < 0 < led.bar_force_at(pier, "Mz", 1.0, 1)
    w = p.weighted(1.35, 1.0, 1.0).bar_force_at(pier, "Mz", 1.0, 0)
    assert w == pytest.approx(1.35 * ref["g"][1][PIERS[0] - 1][5] + ref["po"][1][PIERS[0] - 1][5], rel=1e-9)
