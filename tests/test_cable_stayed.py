"""A cable-stayed deck solved and tuned with the default tolerances, and
faulty stay data refused by name rather than as a non-convergence.

A fan of ten stays from one pylon hangs a deck of 1 m bars over two 100 m
spans: the stiffness terms of a deck node sum to far more than the forces
they balance, so even an exact equilibrium leaves their rounding in the
out-of-balance, above a relative 1e-12 of the forces. Oracles: the
vertical equilibrium of the whole bridge, each stay's own catenary between
its displaced anchors (Irvine's closed form, solved here), the mirror
symmetry of the fan and the tuned lengths analysed again. A deck hinged at
the pylon and hung from one stay needs, by statics, the whole tip load in
the stay: with its EA typed in kN the stay can give it only far past the
elastic range, as the single-stay kernel says of the same data."""
import collections
import math
import re

import numpy as np
import pytest

import tavo
from test_cable_static import cable_forces

INF = math.inf
EA, W = 1.95e9, 800.0          # N, N/m: a stay of 100 cm2 of strand
Q = -150e3                     # N/m on the deck
HALF, MAST = 100, 40.0         # m: span each side of the pylon, stay anchorage height

Fan = collections.namedtuple("Fan", "m stays anchors xs lengths bearings top")


def fan(ea=EA, l0s=None):
    """The pylon at x = 0 (clamped foot 20 m below the deck, which it also
    holds), five stays to each side anchored every 16 or 17 m along a deck
    of 1 m bars on bearings at x = -100 and 100 m. Stays in pairs (x, then
    its mirror -x), at 0.999 of their chord unless `l0s` gives them."""
    m = tavo.Model()
    conc = m.add_material(E=35e9, nu=0.2)
    deck_sec = m.add_section(sx=8.0, ix=5.0, iy=4.0, iz=60.0)
    pylon = m.add_section(sx=15.0, ix=20.0, iy=30.0, iz=30.0)
    deck = {i: m.add_node(float(i), 0.0, 0.0) for i in range(-HALF, HALF + 1)}
    bars = [m.add_bar(deck[i], deck[i + 1], deck_sec, conc) for i in range(-HALF, HALF)]
    foot, top = m.add_node(0.0, 0.0, -20.0), m.add_node(0.0, 0.0, MAST)
    m.add_bar(foot, deck[0], pylon, conc)
    m.add_bar(deck[0], top, pylon, conc)
    bearings = (deck[-HALF], deck[HALF], deck[0], foot)
    for n, held in zip(bearings, ("dy dz rx", "dy dz rx", "dx dy dz", "dx dy dz rx ry rz")):
        m.support(n, held)
    stays, anchors, xs, lengths = [], [], [], []
    for j in range(1, 6):
        for side in (1, -1):
            x = side * round(j * HALF / 6)
            l0 = l0s[len(stays)] if l0s else 0.999 * math.hypot(x, MAST)
            stays.append(m.add_cable_element(top, deck[x], l0, ea, W))
            anchors.append(deck[x])
            xs.append(float(x))
            lengths.append(l0)
    lc = m.load_case("G: deck")
    for b in bars:
        lc.bar_uniform(b, wz=Q)
    return Fan(m, stays, anchors, xs, lengths, bearings, top)


def disp(r, node):
    return np.array([r.node_disp(node, d) for d in ("dx", "dy", "dz")])


def check_state(f, state, lengths):
    """The state of the fan against the oracles: each stay is its own
    catenary between its displaced anchors and pulls, hardest at its deck
    end; the bearings and the pylon foot carry the deck and the stays'
    weight; mirror stays leave their anchors at one level."""
    r = state.results()
    p_top = np.array([0.0, 0.0, MAST]) + disp(r, f.top)
    forces = state.cable_forces()
    assert [c[0] for c in forces] == f.stays
    for (cable, f1, f2, h, _, t2, *_), node, x, l0 in zip(forces, f.anchors, f.xs, lengths):
        assert h > 0 and t2 > h, cable
        g1, g2 = cable_forces(p_top, np.array([x, 0.0, 0.0]) + disp(r, node), l0, EA, W)
        np.testing.assert_allclose(f1, g1, rtol=1e-9, atol=1e-9 * h)
        np.testing.assert_allclose(f2, g2, rtol=1e-9, atol=1e-9 * h)
    weight = -Q * 2 * HALF + W * sum(lengths)
    assert sum(r.reaction(n, "dz") for n in f.bearings) == pytest.approx(weight, rel=1e-9)
    for a, b in zip(f.anchors[::2], f.anchors[1::2]):
        assert r.node_disp(a, "dz") == pytest.approx(r.node_disp(b, "dz"), abs=1e-9)


# ---------------------------------------------------------------- the defaults meet the forces' own rounding


def test_statics_converge_at_any_tolerance_down_to_the_rounding_of_the_forces():
    """A residual tolerance below what the rounding of the deck's force sums
    lets any state show (1e-12, 1e-16 of the stays' 6 MN) is met where that
    rounding sits: the same state as at the default, to 1e-9 m."""
    f = fan()
    states = [f.m.solve_cable_static(tol_rel=tol) for tol in (1e-10, 1e-12, 1e-16)]
    for s in states:
        check_state(f, s, f.lengths)
    u = np.array(states[0].u_full())
    for s in states[1:]:
        np.testing.assert_allclose(s.u_full(), u, rtol=0, atol=1e-9)
    # The deck sags between the stays and the stays lift it at their anchors.
    r = states[0].results()
    assert r.node_disp(f.anchors[-1], "dz") < 0.0


def test_form_finding_with_its_defaults_levels_every_anchorage():
    """Ten stay lengths that bring the ten deck anchorages to z = 0 under
    the deck load, found with the default tolerances (the inner Newton's
    1e-12 is below the rounding of the deck's forces)."""
    f = fan()
    res = f.m.solve_initial_state([("cable", s) for s in f.stays], [(a, 2, 0.0) for a in f.anchors], f.lengths)
    assert res.max_deviation <= 1e-9 * res.span_scale
    assert all(b < a or b <= 1e-9 * res.span_scale for a, b in zip(res.deviation_trace, res.deviation_trace[1:]))
    check_state(f, res.state(), res.values)
    # Each stay is shortened below its chord to lift its anchorage; mirror
    # stays get one length.
    for l0, x in zip(res.values, f.xs):
        assert l0 < math.hypot(x, MAST)
    np.testing.assert_allclose(res.values[::2], res.values[1::2], rtol=1e-12)
    # The bridge drawn with the found lengths sits at its profile.
    again = fan(l0s=res.values)
    r = again.m.solve_cable_static().results()
    np.testing.assert_allclose([r.node_disp(a, "dz") for a in again.anchors], 0.0, atol=1e-9 * res.span_scale)


# ---------------------------------------------------------------- faulty stay data, named


L, H, P = 30.0, 20.0, -2e6     # m, m, N: a deck hinged at the pylon, its tip hung from one stay


def hung_deck(ea):
    """A weightless 30 m deck hinged at the pylon's foot (about y), its tip
    hung from a stay to the pylon top 20 m above the hinge, under P at the
    tip. Returns (model, tip node, stay id)."""
    m = tavo.Model()
    mat = m.add_material(E=35e9, nu=0.2)
    sec = m.add_section(sx=8.0, ix=5.0, iy=4.0, iz=60.0)
    base, tip, top = m.add_node(0.0, 0.0, 0.0), m.add_node(L, 0.0, 0.0), m.add_node(0.0, 0.0, H)
    m.add_bar(base, tip, sec, mat, ry_or=True)
    m.support(base, "dx dy dz rx rz")
    m.support(top, "dx dy dz rx ry rz")
    stay = m.add_cable_element(top, tip, math.hypot(L, H), ea, W)
    m.load_case("P").nodal_force(tip, fz=P)
    return m, tip, stay


def test_the_hinged_deck_hangs_its_whole_load_on_the_stay():
    """The hinge leaves the deck no moment at its root: the stay lifts the
    tip by exactly -P (linear frame), its tension the pull along its chord."""
    m, tip, stay = hung_deck(EA)
    (cable, _, f2, h, _, t2, *_), = m.solve_cable_static().cable_forces()
    assert cable == stay and f2[2] == pytest.approx(-P, rel=1e-9) and f2[0] < 0.0
    assert t2 == pytest.approx(-P * math.hypot(L, H) / H, rel=2e-2)


def staged(m, tip, stay):
    """The deck and the pylon top built, the stay activated on the unloaded
    deck, then P at the tip: one coupled increment of a phasing run."""
    t = tavo.Timeline()
    t.activate([1], [1, 3])
    t.activate_cables([stay])
    loads = tavo.PhaseLoads()
    loads.nodal_force(tip, fz=P)
    t.charg(loads)
    return m.solve_phasage_cables(tavo.Concrete("ec2", 35.0), 28.0, t)


STATICS = r"cable-static Newton: no convergence in substep 1/\d+ after \d+ iterations"
INCREMENT = r"phasage coupled cable\+frame increment: no convergence after \d+ iterations"


@pytest.mark.parametrize("run, head", [
    (lambda m, tip, stay: m.solve_cable_static(), STATICS),
    (lambda m, tip, stay: m.solve_cable_static(substeps=20), STATICS),
    (lambda m, tip, stay: m.solve_initial_state([("cable", stay)], [(tip, 2, 0.0)], [math.hypot(L, H)]), STATICS),
    (lambda m, tip, stay: m.solve_reglage([("cable_l0", stay, 1.0, -INF, INF)], [("disp", tip, 2, 0, 0.0, 0.0)]),
     STATICS),
    (staged, INCREMENT),
], ids=["statics", "statics in 20 substeps", "form finding", "tuning", "construction stage"])
def test_a_stay_with_its_ea_in_kn_is_named_with_its_ea_and_length(run, head):
    """EA 1.95e6 for 1.95e9 N: the tension statics asks of the stay, 3.6 MN,
    would stretch it by 185 %; the single-stay kernel refuses that tension
    above its elastic cap, and every driver names the stay, its EA and its
    L0 with the kernel's reason instead of advising more substeps or
    smaller increments."""
    ea = EA / 1e3
    needed = -P * math.hypot(L, H) / H
    with pytest.raises(ValueError, match="above the elastic cap"):
        tavo.cable_tension_control(L, -H, ea, W, t2=needed)
    m, tip, stay = hung_deck(ea)
    with pytest.raises(ValueError) as e:
        run(m, tip, stay)
    text = str(e.value)
    assert re.search(
        head + r" \(residual \S+ > tol \S+\): "
        rf"the step towards equilibrium asks cable element {stay} \(EA 1950000 N, L0 36\.05551275463989 m\) for a "
        r"state its catenary refuses: chord length \S+ exceeds the stretched cable length admissible within the "
        r"linear-elastic model \(37\.85828839237189 at 0\.05 mean strain\) \u2014 check its EA \(N\) and L0 \(m\)$",
        text), text
    assert "substeps" not in text and "smaller increments" not in text


def test_tuning_a_fan_whose_stays_have_their_ea_in_kn_names_the_stay_out_of_reach():
    """With EA in kN the fan still stands (the deck carries itself, the stays
    stretch by about 3 %), but a level deck would need them at their full
    tension, a stretch far past their elastic range: the tuning's step
    leaves the first stay a negative length, and it says so of that stay
    with its EA; form finding names the stay its Newton step overstretches."""
    f = fan(ea=EA / 1e3)
    state = f.m.solve_cable_static()
    assert all(0.0 < t2 / (EA / 1e3) < 0.05 for *_, t2, _, _ in state.cable_forces())
    with pytest.raises(ValueError) as e:
        f.m.solve_reglage([("cable_l0", s, 1.0, -INF, INF) for s in f.stays], [("disp", a, 2, 0, 0.0, 0.0) for a in f.anchors])
    text = str(e.value)
    assert re.fullmatch(
        rf'reglage failed: unknown 0 \("cable_l0", cable element {f.stays[0]}\): the tuning asks it for a change of '
        r"-(\d+\.\d+) m, which leaves it no unstrained length \(L0 43\.41916499657726 m, EA 1950000 N\): the "
        r"targets ask more of that cable than its length can give \u2014 check its EA \(N\) and L0 \(m\), or bound "
        r"its change", text), text
    assert float(re.search(r"change of (-\d+\.\d+)", text).group(1)) < -f.lengths[0]
    with pytest.raises(ValueError, match=r"^form finding failed: equilibrium solve failed: cable-static Newton: .* "
                                         r"asks cable element \d+ \(EA 1950000 N, L0 "):
        f.m.solve_initial_state([("cable", s) for s in f.stays], [(a, 2, 0.0) for a in f.anchors], f.lengths)


@pytest.mark.parametrize("lower,upper,says", [
    (-1e6, -1e6, "= -1000000"),
    (0.0, 0.0, "= 0"),
    (-INF, 0.0, "<= 0"),
    (-2e6, -1e3, "<= -1000"),
])
def test_a_tension_target_no_stay_can_give_is_refused_by_name_before_solving(lower, upper, says):
    """A stay hangs by its horizontal tension H > 0 in every state: a goal
    with no positive side is refused naming the target, before any
    equilibrium is sought (the stay with its EA in kN, which no solve
    survives, is not reached)."""
    for ea in (EA, EA / 1e3):
        m, tip, stay = hung_deck(ea)
        with pytest.raises(ValueError) as e:
            m.solve_reglage([("cable_l0", stay, 1.0, -INF, INF)], [("cable_tension", stay, 0, 0, lower, upper)])
        assert str(e.value) == (
            f'reglage failed: target 0: ("cable_tension", cable element {stay}) {says} N, but a cable only pulls: '
            "its horizontal tension H is > 0 in every state \u2014 give a goal above 0")
    # A range open below with a positive side is a goal a stay can meet.
    m, tip, stay = hung_deck(EA)
    h = m.solve_cable_static().cable_forces()[0][3]
    res = m.solve_reglage([("cable_l0", stay, 1.0, -INF, INF)], [("cable_tension", stay, 0, 0, -INF, 0.9 * h)])
    assert 0.0 < res.observables[0] <= 0.9 * h * (1 + 1e-9)
