"""Reglage on models with cables: stay lengths tuned so that a
cable-stayed deck sits at its design level under dead load, and a stay's
length found for a target tension. Every answer is checked on an
independent re-analysis: a fresh cable-statics solve of the model rebuilt
with the found lengths and amplitudes, and the catenary tension-control tool
for the stay's length."""
import math

import numpy as np
import pytest

import tavo

INF = math.inf
DECK = dict(E=3.5e10, sx=8.0, ix=5.0, iy=4.0, iz=40.0)
STAY_EA, STAY_W = 5.0e8, 800.0
TOP = (40.0, 0.0, 30.0)
STAY_X = (10.0, 20.0, 30.0, 50.0, 60.0, 70.0)
SLACK = (0.01, 0.008, 0.006, 0.007, 0.009, 0.012)  # l0 = chord - slack: taut, unequal


def chord(x):
    return math.hypot(x - TOP[0], TOP[2])


def stayed_deck(l0_delta=None, dead=-1.5e6, template=None):
    """Deck on end bearings, 80 m in eight bars, hung from a pylon top by six
    stays; nodal dead load in the one base case, and optionally a template
    case with a point load (node x, fz). Returns (model, deck node by x,
    {'dead': id, 'template': id}, stay ids)."""
    l0_delta = l0_delta or [0.0] * len(STAY_X)
    m = tavo.Model()
    mat = m.add_material(DECK["E"])
    sec = m.add_section(sx=DECK["sx"], ix=DECK["ix"], iy=DECK["iy"], iz=DECK["iz"])
    deck = {x: m.add_node(x, 0.0, 0.0) for x in np.arange(0.0, 81.0, 10.0)}
    xs = sorted(deck)
    for a, b in zip(xs, xs[1:]):
        m.add_bar(deck[a], deck[b], sec, mat)
    foot, top = m.add_node(40.0, 0.0, -20.0), m.add_node(*TOP)
    m.add_bar(foot, top, sec, mat)
    m.support(foot, "dx dy dz rx ry rz")
    m.support(deck[0.0], "dx dy dz rx")
    m.support(deck[80.0], "dy dz rx")
    stays = [m.add_cable_element(top, deck[x], chord(x) - s + d, STAY_EA, STAY_W)
             for x, s, d in zip(STAY_X, SLACK, l0_delta)]
    cases = {}
    if dead is not None:
        lc = m.load_case("dead")
        for x in xs[1:-1]:
            lc.nodal_force(deck[x], fz=dead)
        cases["dead"] = lc.id
    if template:
        tx, fz = template
        t = m.load_case("counterweight")
        t.nodal_force(deck[tx], fz=fz)
        cases["template"] = t.id
    return m, deck, cases, stays


def deck_levels(results, deck, xs=STAY_X):
    return np.array([results.node_disp(deck[x], "dz") for x in xs])


@pytest.mark.parametrize("objective", ["l1", "l2", "linf"])
def test_stay_lengths_bring_the_deck_to_its_design_level(objective):
    m, deck, _, stays = stayed_deck()
    sag = deck_levels(m.solve_cable_static().results(), deck)
    assert sag.max() < -0.02  # the untuned deck hangs below its level
    res = m.solve_reglage([("cable_l0", s, 1.0, -INF, INF) for s in stays],
                          [("disp", deck[x], 2, 0, 0.0, 0.0) for x in STAY_X], objective)
    state = res.state()
    assert isinstance(state, tavo.CableStaticResults)
    levels = deck_levels(state.results(), deck)
    assert np.abs(levels).max() <= 1e-9
    np.testing.assert_allclose(res.observables, levels, atol=1e-15)
    assert res.max_violation <= 1e-9 and len(res.violation_trace) == res.iterations <= 10
    assert all(0 <= k <= 1e-9 for k in res.kkt)
    # Independent re-analysis: the model rebuilt with the found lengths.
    again, deck2, _, _ = stayed_deck(res.factors)
    np.testing.assert_allclose(deck_levels(again.solve_cable_static().results(), deck2), 0.0, atol=1e-9)
    # Shortening a stay lifts its deck node: every stay comes out shorter.
    assert all(f < 0 for f in res.factors)


@pytest.mark.parametrize("objective", ["l1", "l2", "linf"])
def test_deck_level_ranges_hold_on_the_reanalysed_state(objective):
    m, deck, _, stays = stayed_deck()
    band = 0.01
    res = m.solve_reglage([("cable_l0", s, w, -0.5, 0.5) for s, w in zip(stays, (1, 2, 3, 3, 2, 1))],
                          [("disp", deck[x], 2, 0, -band, band) for x in STAY_X], objective)
    levels = deck_levels(res.state().results(), deck)
    assert np.all(levels >= -band * (1 + 1e-9)) and np.all(levels <= band * (1 + 1e-9))
    # Least change: the deck stops at the lower edge of the band somewhere.
    assert np.min(levels) == pytest.approx(-band, rel=1e-6)
    again, deck2, _, _ = stayed_deck(res.factors)
    np.testing.assert_allclose(deck_levels(again.solve_cable_static().results(), deck2), levels, atol=1e-10)


@pytest.mark.parametrize("dead", [None, -1.5e6])
def test_levels_of_known_lengths_give_those_lengths_back(dead):
    """Round trip: the deck levels that cable statics gives for chosen stay
    length changes, handed to the reglage as goals, return those changes
    (six goals for six lengths: the answer is unique). Without a load case
    the working copy gets one empty case and only the cables' weight loads
    the structure; the forward solve adds the same empty case."""
    chosen = [-0.004, 0.002, -0.003, 0.001, -0.002, 0.003]
    fwd, deck, _, _ = stayed_deck(chosen, dead=dead)
    if dead is None:
        fwd.load_case("empty")
    goals = deck_levels(fwd.solve_cable_static().results(), deck)
    m, deck, _, stays = stayed_deck(dead=dead)
    res = m.solve_reglage([("cable_l0", s, 1.0, -INF, INF) for s in stays],
                          [("disp", deck[x], 2, 0, z, z) for x, z in zip(STAY_X, goals)])
    np.testing.assert_allclose(res.factors, chosen, atol=1e-8)
    np.testing.assert_allclose(res.observables, goals, atol=1e-9)


def guyed_cantilever(l0=None, load=-2e5, template=None):
    """A cantilever along X whose tip hangs from one stay to an anchor above
    the clamp (the cable statics cross-check model)."""
    L, h = 10.0, 5.0
    m = tavo.Model()
    mat = m.add_material(2.1e11, nu=0.3)
    sec = m.add_section(sx=0.01, ix=2e-4, iy=1e-4, iz=1e-4)
    clamp, tip, anchor = m.add_node(0, 0, 0), m.add_node(L, 0, 0), m.add_node(0, 0, h)
    m.add_bar(clamp, tip, sec, mat)
    m.support(clamp, "dx dy dz rx ry rz")
    m.support(anchor, "dx dy dz rx ry rz")
    stay = m.add_cable_element(anchor, tip, l0 if l0 is not None else 11.17, 2e8, 150.0)
    base = m.load_case("P")
    base.nodal_force(tip, fz=load)
    cases = {"P": base.id}
    if template is not None:
        t = m.load_case("T")
        t.nodal_force(tip, fz=template)
        cases["T"] = t.id
    return m, tip, anchor, stay, cases


@pytest.mark.parametrize("target_h", [3.0e5, 4.5e5, 6.0e5])
def test_stay_length_for_a_target_tension(target_h):
    m, tip, anchor, stay, _ = guyed_cantilever()
    res = m.solve_reglage([("cable_l0", stay, 1.0, -INF, INF)], [("cable_tension", stay, 0, 0, target_h, target_h)])
    state = res.state()
    h = state.cable_forces()[0][3]
    assert h == pytest.approx(target_h, rel=1e-9)
    assert res.observables == [h]
    # The catenary tool gives the length of that tension over the deformed
    # chord, independently of the coupled solve.
    r = state.results()
    dx = 10.0 + r.node_disp(tip, "dx")
    dy = r.node_disp(tip, "dy")
    dz = -5.0 + r.node_disp(tip, "dz")
    l0, _ = tavo.cable_tension_control(math.hypot(dx, dy), dz, 2e8, 150.0, h=target_h)
    assert 11.17 + res.factors[0] == pytest.approx(l0, rel=1e-9)


def test_length_and_counterweight_together():
    """Two unknowns of both kinds for two goals (tip level and stay
    tension), checked by a fresh cable-statics solve of the rebuilt model."""
    m, tip, anchor, stay, cases = guyed_cantilever(template=-1e4)
    target_h = 5.0e5
    res = m.solve_reglage([("cable_l0", stay, 1.0, -INF, INF), ("case", cases["T"], 1.0, -INF, INF)],
                          [("disp", tip, 2, 0, 0.0, 0.0), ("cable_tension", stay, 0, 0, target_h, target_h)])
    dl, f = res.factors
    again, tip2, _, _, _ = guyed_cantilever(l0=11.17 + dl, load=-2e5 + f * -1e4)
    st = again.solve_cable_static()
    assert st.results().node_disp(tip2, "dz") == pytest.approx(0.0, abs=1e-9)
    assert st.cable_forces()[0][3] == pytest.approx(target_h, rel=1e-9)
    assert res.state().cable_forces()[0][3] == pytest.approx(target_h, rel=1e-9)


def test_state_is_a_fresh_copy_at_every_call():
    m, deck, _, stays = stayed_deck()
    res = m.solve_reglage([("cable_l0", s, 1.0, -INF, INF) for s in stays],
                          [("disp", deck[x], 2, 0, 0.0, 0.0) for x in STAY_X])
    a, b = res.state(), res.state()
    assert a is not b
    assert a.u_full() == b.u_full() and a.cable_forces() == b.cable_forces()
    # The caller's model is untouched: its cables keep their lengths.
    before = m.solve_cable_static()
    np.testing.assert_allclose(deck_levels(before.results(), deck), deck_levels(stayed_deck()[0].solve_cable_static().results(), deck))


def test_cable_path_refusals_and_failures():
    m, deck, cases, stays = stayed_deck(template=(40.0, -1e5))
    # The template case is an unknown; the dead case is the one base case.
    res = m.solve_reglage([("case", cases["template"], 1.0, -INF, INF)], [("disp", deck[40.0], 2, 0, -0.3, -0.3)])
    assert res.observables[0] == pytest.approx(-0.3, abs=1e-9)
    with pytest.raises(ValueError) as e:
        m.solve_reglage([("cable_l0", stays[0], 1.0, -INF, INF)], [("disp", deck[10.0], 2, 0, 0.0, 0.0)])
    assert str(e.value) == ("reglage failed: cable path: 2 non-unknown load cases remain \u2014 cable statics is "
                            "nonlinear, combine them into one base case")
    m, deck, _, stays = stayed_deck()
    with pytest.raises(ValueError) as e:
        m.solve_reglage([("cable_l0", stays[0], 1.0, -1e-3, 1e-3)], [("disp", deck[10.0], 2, 0, 0.0, 0.0)])
    assert str(e.value) == ("reglage failed: infeasible constraint set; offending: "
                            f'target 0 ("disp", node {deck[10.0]}, dz) = 0')
    with pytest.raises(ValueError) as e:
        m.solve_reglage([("cable_l0", s, 1.0, -INF, INF) for s in stays],
                        [("disp", deck[x], 2, 0, 0.0, 0.0) for x in STAY_X], max_outer=1)
    assert str(e.value).startswith("reglage failed: reglage: no convergence after 1 outer passes (max scaled "
                                   "violation ")
    # A tension the stay gives only stretched past the linear-elastic range:
    # the refusal of the shortened stay comes back through the cable-statics
    # error.
    with pytest.raises(ValueError, match=r"^reglage failed: cable equilibrium solve failed: "):
        m.solve_reglage([("cable_l0", stays[0], 1.0, -INF, INF)], [("cable_tension", stays[0], 0, 0, 1e8, 1e8)])


def test_a_drift_tolerance_below_the_noise_floor_still_converges():
    """A drift tolerance below what the cable solves can resolve: once the
    levels are met and the drift stops contracting, the lengths are settled
    to the evaluations' own noise, and the loop stops there (it used to run
    to its pass cap and report no convergence). The lengths are those of the
    default tolerance, and the rebuilt model sits at its level."""
    m, deck, _, stays = stayed_deck()
    unknowns = [("cable_l0", s, 1.0, -INF, INF) for s in stays]
    targets = [("disp", deck[x], 2, 0, 0.0, 0.0) for x in STAY_X]
    ref = m.solve_reglage(unknowns, targets)
    tight = m.solve_reglage(unknowns, targets, tol_drift_rel=1e-18)
    assert tight.iterations < 30
    np.testing.assert_allclose(tight.factors, ref.factors, atol=1e-9)
    again, deck2, _, _ = stayed_deck(tight.factors)
    np.testing.assert_allclose(deck_levels(again.solve_cable_static().results(), deck2), 0.0, atol=1e-9)
