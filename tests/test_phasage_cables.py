"""Cable-aware phasing: catenary cables joining a staged frame, re-tensioned
and heated, against closed forms (straight weightless stay, cantilever under
its stay's pull), the independent catenary kernel and the one-shot cable
statics of the same structure; the refusals of the cable events; save points
of cable runs resumed bit for bit."""
import json
import math

import pytest

import tavo
from _builders import timeline

E = 210e9
IY = IZ = 1e-4
AREA = 0.01
SPAN, HEIGHT = 10.0, 5.0
EA = 1e8
DASH = "\u2014"


def conc():
    return tavo.Concrete("ec2", 35.0)


def stayed(w=0.0, l0=None):
    """A cantilever deck (two bars along x from a clamped root) held at its tip
    by one stay from a fixed pylon head. Returns (model, nodes, bars, cable)."""
    m = tavo.Model("spatiale")
    mat = m.add_material(E, nu=0.3)
    sec = m.add_section(sx=AREA, ix=1e-5, iy=IY, iz=IZ)
    root, mid, tip = (m.add_node(x, 0.0, 0.0) for x in (0.0, SPAN / 2, SPAN))
    head = m.add_node(0.0, 0.0, HEIGHT)
    bars = [m.add_bar(root, mid, sec, mat), m.add_bar(mid, tip, sec, mat)]
    m.support(root, "dx dy dz rx ry rz")
    m.support(head, "dx dy dz rx ry rz")
    chord = math.hypot(SPAN, HEIGHT)
    cable = m.add_cable_element(head, tip, chord * 0.999 if l0 is None else l0, EA, w)
    return m, (root, mid, tip, head), bars, cable


def blocked(w=0.0, dz=2.0):
    """Both anchors and the one bar between them fully clamped: every DOF is
    blocked and the supports take the whole pull."""
    m = tavo.Model("spatiale")
    mat = m.add_material(E, nu=0.3)
    sec = m.add_section(sx=AREA, ix=1e-5, iy=IY, iz=IZ)
    a, b = m.add_node(0.0, 0.0, 0.0), m.add_node(SPAN, 0.0, dz)
    bar = m.add_bar(a, b, sec, mat)
    for n in (a, b):
        m.support(n, "dx dy dz rx ry rz")
    chord = math.hypot(SPAN, dz)
    cable = m.add_cable_element(a, b, 0.99 * chord if w == 0.0 else 1.01 * chord, EA, w)
    return m, (a, b), [bar], cable, chord


def start(bars, sups):
    t = tavo.Timeline()
    t.activate(bars, sups)
    return t


def run(m, t):
    return m.solve_phasage_cables(conc(), 28.0, t)


def rel(a, b, tol):
    return abs(a - b) <= tol * max(abs(a), abs(b), 1e-300)


# ---------------------------------------------------------------- closed forms


def test_weightless_stay_between_fixed_anchors_reaches_its_tension_exactly():
    m, (a, b), bars, c, chord = blocked()
    t = start(bars, [a, b])
    t.activate_cables([c])
    t.tension_cables([(c, "t1", 1e5)])
    p, (s,) = run(m, t)
    # L0 = L EA / (T + EA), and the anchors do not move, so T is reached.
    assert s.l0 == chord * EA / (1e5 + EA)
    assert rel(s.t1, 1e5, 1e-9) and s.t1 == s.t2
    f1, f2 = s.force_anchor1(), s.force_anchor2()
    assert all(x == -y for x, y in zip(f1, f2))
    assert rel(f1[0], 1e5 * SPAN / chord, 1e-9) and rel(f1[2], 1e5 * 2.0 / chord, 1e-9)
    r = p.results()
    # The clamps take the pull: reaction = minus the cable's force on them.
    for node, f in ((a, f1), (b, f2)):
        for k, d in enumerate(("dx", "dy", "dz")):
            assert r.reaction(node, d, 0) == pytest.approx(-f[k], rel=1e-9, abs=1e-6)
        assert r.node_disp(node, "dx", 0) == 0.0
    assert p.regime_stamps() == [("cable-activate", "linear"), ("cable-tension", "linear")]


def test_heavy_cable_at_equal_heights_against_the_catenary_kernel():
    m, (a, b), bars, c, chord = blocked(w=500.0, dz=0.0)
    t = start(bars, [a, b])
    t.activate_cables([c])
    t.tension_cables([(c, "h", 2e5)])
    p, (s,) = run(m, t)
    ref_l0, ref = tavo.cable_tension_control(SPAN, 0.0, EA, 500.0, h=2e5)
    assert rel(s.l0, ref_l0, 1e-12) and rel(s.h, 2e5, 1e-9)
    assert rel(s.t1, s.t2, 1e-12)
    assert rel(s.force_anchor1()[2] + s.force_anchor2()[2], -500.0 * s.l0, 1e-9)
    kernel = tavo.cable_catenary(SPAN, 0.0, s.l0, EA, 500.0)
    assert rel(kernel.h, s.h, 1e-12) and rel(kernel.t1, s.t1, 1e-12)


def test_cantilever_tip_under_its_stay():
    m, (root, mid, tip, head), bars, c = stayed()
    t = start(bars, [root, head])
    t.activate_cables([c])
    p, (s,) = run(m, t)
    r = p.results()
    fz = s.force_anchor2()[2]
    assert fz > 0  # the stay lifts the tip
    # The frame is linear: tip deflection P L^3 / (3 E I) under the stay's
    # vertical pull, axial shortening H L / (E A) under its horizontal pull.
    assert rel(r.node_disp(tip, "dz", 0), fz * SPAN**3 / (3 * E * IY), 1e-8)
    assert rel(r.node_disp(tip, "dx", 0), s.force_anchor2()[0] * SPAN / (E * AREA), 1e-8)
    # The stay's state is the catenary between the displaced anchors.
    dx = SPAN + r.node_disp(tip, "dx", 0)
    dz = r.node_disp(tip, "dz", 0) - HEIGHT
    kernel = tavo.cable_catenary(dx, dz, s.l0, EA, 0.0)  # anchor 1 is the head, anchor 2 the tip
    assert rel(abs(kernel.h), s.h, 1e-9)
    # Equilibrium of the whole: the clamp and the pylon head take the tip's pull.
    assert rel(r.reaction(root, "dz", 0), -fz, 1e-8)
    assert rel(r.reaction(head, "dx", 0), -s.force_anchor1()[0], 1e-9)


def test_staged_loading_matches_one_shot_cable_statics():
    """Equilibrium of an elastic frame and an elastic catenary does not depend
    on the path: the stay activated on the unloaded deck, then the load,
    equals cable statics of the loaded structure in one solve."""
    m, (root, mid, tip, head), bars, c = stayed(w=80.0)
    pl = tavo.PhaseLoads()
    pl.nodal_force(tip, fz=-3e4)
    pl.nodal_force(mid, fy=2e3)
    t = start(bars, [root, head])
    t.activate_cables([c])
    t.charg(pl)
    p, (s,) = run(m, t)
    r = p.results()
    lc = m.load_case("P")
    lc.nodal_force(tip, fz=-3e4)
    lc.nodal_force(mid, fy=2e3)
    st = m.solve_cable_static(tol_rel=1e-12).results()
    for n in (mid, tip):
        for d in ("dx", "dy", "dz", "ry"):
            assert r.node_disp(n, d, 0) == pytest.approx(st.node_disp(n, d, 0), rel=1e-7, abs=1e-12)
    assert r.reaction(root, "dz", 0) == pytest.approx(st.reaction(root, "dz", 0), rel=1e-7)
    assert p.regime_stamps() == [("cable-activate", "linear"), ("charg", "linear")]


def test_thermal_lengths_compound_and_equal_lengths_solve_nothing():
    m, (root, mid, tip, head), bars, c = stayed()
    l0 = m_l0 = math.hypot(SPAN, HEIGHT) * 0.999
    t = start(bars, [root, head])
    t.activate_cables([c])
    t.etat("active")
    t.cable_thermal([c], 0.0, 1.2e-5)
    t.tension_cables([(c, "l0", m_l0)])
    t.etat("unchanged")
    t.cable_thermal([c], -100.0, 1e-5)
    t.cable_thermal([c], -200.0, 1e-5)
    p, (s,) = run(m, t)
    assert s.l0 == (l0 * (-100.0 * 1e-5 + 1.0)) * (-200.0 * 1e-5 + 1.0)
    r = p.results()
    assert r.node_disp(tip, "dz", 0) == r.node_disp(tip, "dz", 1)
    assert r.node_disp(tip, "dz", 2) > r.node_disp(tip, "dz", 1)  # a cooled, shorter stay lifts the tip
    assert [e for e, _ in p.regime_stamps()] == ["cable-activate", "cable-thermal", "cable-tension", "cable-thermal",
                                                 "cable-thermal"]
    led = p.ledgers()
    # Activation and heat go to S(G), the tension order to S(Po).
    assert led.node_disp(tip, "dz", 1) == 0.0
    assert sum(led.node_disp(tip, "dz", k) for k in range(3)) == pytest.approx(r.node_disp(tip, "dz", 2), rel=1e-12)


def test_active_cables_ascend_and_a_cable_model_may_leave_them_idle():
    m, (root, mid, tip, head), bars, c = stayed()
    c2 = m.add_cable_element(head, mid, math.hypot(SPAN / 2, HEIGHT) * 0.999, EA)
    p, states = run(m, start(bars, [root, head]))
    assert states == [] and p.resumed_from() is None
    t = start(bars, [root, head])
    t.activate_cables([c2, c])
    p, states = run(m, t)
    assert [s.cable for s in states] == [c, c2]


def test_tension_target_reading_prestress_sets_the_ledger_note():
    m, (root, mid, tip, head), bars, c = stayed()
    base = start(bars, [root, head])
    base.activate_cables([c])
    base.tension_cables([(c, "t2", 5e4)])
    assert run(m, base)[0].ledger_note() is None
    t = start(bars, [root, head])
    t.prestress(tavo.Tendon(bars[1], 0.0, -0.05, -0.1, 1e5))
    t.activate_cables([c])
    t.tension_cables([(c, "t2", 5e4)])
    assert run(m, t)[0].ledger_note() == ("tension_cables (tension-target order) at date 28 (the L0 resolution reads "
                                          "anchor displacements whose prestress share is non-zero " + DASH +
                                          " the increment is un-decomposable by origin)")


def test_striking_a_prestressed_prop_under_a_stay_sets_the_ledger_note():
    # The stay answers the prop's spring-back nonlinearly: the prestress
    # share of the prop's reaction cannot be sprung back apart from the rest.
    m, (root, mid, tip, head), bars, c = stayed()
    m.support(mid, "dx dy dz")
    t = start(bars, [root, head, mid])
    for b in bars:
        t.prestress(tavo.Tendon(b, 0.0, -0.05, -0.1, 1e5))
    t.activate_cables([c])
    t.deactivate([], [mid])
    assert run(m, t)[0].ledger_note() == ("deactivate of supports [" + str(mid) + "] at date 28 (the released reaction "
                                          "carries a non-zero prestress share and the active cables make its "
                                          "spring-back nonlinear " + DASH + " one un-decomposable mixed-origin "
                                          "increment)")


# ---------------------------------------------------------------- refusals

CABLE_EVENT = "cable phasage failed: phasage cable event rejected: "

REFUSALS = [
    ("empty list", lambda t, c, n: t.activate_cables([]),
     CABLE_EVENT + "the event names no cable (empty list) " + DASH + " a cable event must order something"),
    ("unknown", lambda t, c, n: t.activate_cables([c + 5]),
     CABLE_EVENT + "cable element 6 does not exist in the model"),
    ("twice", lambda t, c, n: t.activate_cables([c, c]),
     CABLE_EVENT + "cable element 1 appears twice in one event " + DASH + " two simultaneous orders for one cable are "
     "ambiguous; split into ordered events"),
    ("already active", lambda t, c, n: (t.activate_cables([c]), t.activate_cables([c])),
     CABLE_EVENT + "cable element 1 is already active " + DASH + " re-activation has no re-cast semantics"),
    ("tension inactive", lambda t, c, n: t.tension_cables([(c, "l0", 10.0)]),
     CABLE_EVENT + "cable element 1 is not active at this point of the timeline " + DASH + " activate it with "
     "activate_cables first (tensioning does not activate a cable)"),
    ("heat inactive", lambda t, c, n: t.cable_thermal([c], 1.0, 1e-5),
     CABLE_EVENT + "cable element 1 is not active at this point"),
    ("zero length", lambda t, c, n: (t.activate_cables([c]), t.tension_cables([(c, "l0", 0.0)])),
     CABLE_EVENT + "cable element 1: the ordered/resulting unstrained length 0 must be finite and > 0"),
    ("infinite length", lambda t, c, n: (t.activate_cables([c]), t.tension_cables([(c, "l0", math.inf)])),
     CABLE_EVENT + "cable element 1: the ordered/resulting unstrained length inf must be finite and > 0"),
    ("heat to nothing", lambda t, c, n: (t.activate_cables([c]), t.cable_thermal([c], -1e5, 1e-5)),
     CABLE_EVENT + "cable element 1: the ordered/resulting unstrained length 0 must be finite and > 0"),
    ("dt not finite", lambda t, c, n: (t.activate_cables([c]), t.cable_thermal([c], math.nan, math.nan)),
     CABLE_EVENT + "cable_thermal input dt is not finite"),
    ("alpha not finite", lambda t, c, n: (t.activate_cables([c]), t.cable_thermal([c], 1.0, math.inf)),
     CABLE_EVENT + "cable_thermal input alpha is not finite"),
    ("weightless target", lambda t, c, n: (t.activate_cables([c]), t.tension_cables([(c, "h", -1.0)])),
     "cable phasage failed: phasage coupled increment: cable element 1: tension-control target must be > 0 (got -"),
    ("date", lambda t, c, n: (t.activate_cables([c]), t.date(60.0)),
     "cable phasage failed: phasage cable event rejected: date(60) with ACTIVE cable elements: creep with cables "
     "active is not available " + DASH + " advance the clock before activating cables, or keep the cable stages "
     "date-free"),
    ("jack reaction", lambda t, c, n: (t.activate_cables([c]), t.jack_reaction_to_zero(n[0], "dz")),
     CABLE_EVENT + "jack_reaction_to_zero on support node 1 while cables are active: the unit-influence "
     "reaction-zeroing algebra is linear-only and a catenary-coupled structure violates it " + DASH + " use jack with "
     "an explicit displacement, or jack_to_zero"),
    ("regime", lambda t, c, n: (t.activate_cables([c]), t.set_regime("second_order")),
     "cable phasage failed: phasage analysis-regime guard: set_regime(\"second_order\") with active cable elements: "
     "the cables' analysis holds a linear frame only; keep the stages with active cables under the linear regime"),
    ("regime gate", lambda t, c, n: (t.set_regime("second_order"), t.activate_cables([c])),
     "cable phasage failed: phasage analysis-regime guard: event activate_cables under the second_order regime"),
]


@pytest.mark.parametrize("name, calls, text", REFUSALS, ids=[r[0] for r in REFUSALS])
def test_cable_event_refusals(name, calls, text):
    m, nodes, bars, c = stayed()
    t = start(bars, [nodes[0], nodes[3]])
    calls(t, c, nodes)
    with pytest.raises(ValueError) as e:
        run(m, t)
    assert str(e.value).startswith(text), str(e.value)


def test_anchor_off_the_active_structure():
    m, (root, mid, tip, head), bars, c = stayed()
    t = start(bars[:1], [root, head])  # the tip is not reached yet
    t.activate_cables([c])
    with pytest.raises(ValueError) as e:
        run(m, t)
    assert str(e.value) == (CABLE_EVENT + "cable element 1: anchor node 3 is not part of the active structure (no "
                            "active bar reaches it and it carries no active support), so nothing would carry the "
                            "cable's pull " + DASH + " activate the bar or support that carries the anchor first")
    # A later removal of the carrying bar stops the next increment.
    t = start(bars, [root, head])
    t.activate_cables([c])
    t.deactivate(bars[1:])
    with pytest.raises(ValueError, match="anchor node 3 is not part of the active structure"):
        run(m, t)


def test_anchor_on_a_support_that_no_bar_reaches_is_held_whole():
    # The far anchor is held by a support on its translations only and no bar
    # reaches it: the node takes no part in the increment, so its free
    # rotations (which a cable cannot stiffen) need no stiffness, and the
    # stay's pull goes into that support. Nothing else loads the structure:
    # the two supports balance each other, with no moment at the far one.
    m2 = tavo.Model("spatiale")
    mat = m2.add_material(E, nu=0.3)
    sec = m2.add_section(sx=AREA, ix=1e-5, iy=IY, iz=IZ)
    a, b, far = m2.add_node(0, 0, 0), m2.add_node(10, 0, 0), m2.add_node(20, 0, 3)
    bar = m2.add_bar(a, b, sec, mat)
    m2.support(a, "dx dy dz rx ry rz")
    m2.support(far, "dx dy dz")
    c = m2.add_cable_element(b, far, math.hypot(10, 3) * 0.999, EA)
    t = start([bar], [a, far])
    t.activate_cables([c])
    p, _ = m2.solve_phasage_cables(conc(), 28.0, t)
    r = p.results()
    pull = [r.reaction(far, d, 0) for d in ("dx", "dy", "dz")]
    assert math.hypot(*pull) > 1e3
    for k, d in enumerate(("dx", "dy", "dz")):
        assert r.reaction(a, d, 0) + pull[k] == pytest.approx(0.0, abs=1e-9 * math.hypot(*pull))
    # A weightless stay pulls the far anchor along its chord towards the
    # displaced deck tip.
    tip = [r.node_disp(b, d, 0) for d in ("dx", "dz")]
    assert pull[2] / pull[0] == pytest.approx((tip[1] - 3) / (tip[0] - 10), rel=1e-9)
    for d in ("rx", "ry", "rz"):
        assert r.reaction(far, d, 0) == 0.0


def test_loads_on_a_fully_blocked_structure():
    # Nothing moves: the load goes straight into the support of its node, on
    # top of the pull the clamps already take.
    states = []
    for fz in (0.0, -1.0):
        m, (a, b), bars, c, chord = blocked()
        t = start(bars, [a, b])
        t.activate_cables([c])
        if fz:
            pl = tavo.PhaseLoads()
            pl.nodal_force(b, fz=fz)
            t.charg(pl)
        states.append(run(m, t)[0].results())
    bare, loaded = states
    for node in (a, b):
        for d in ("dx", "dy", "dz", "rx", "ry", "rz"):
            assert loaded.node_disp(node, d, 0) == 0.0
            extra = 1.0 if (node, d) == (b, "dz") else 0.0
            assert loaded.reaction(node, d, 0) == pytest.approx(bare.reaction(node, d, 0) + extra, abs=1e-9)


def test_driver_choice_is_declarative():
    plain = tavo.Model("plane")
    with pytest.raises(ValueError) as e:
        plain.solve_phasage_cables(conc(), 28.0, tavo.Timeline())
    assert str(e.value) == (CABLE_EVENT + "the model has no cable elements: add them with add_cable_element and run "
                            "the timeline with solve_phasage_cables")
    m, nodes, bars, c = stayed()
    with pytest.raises(ValueError, match="^phasage failed: model carries cable elements"):
        m.solve_phasage(conc(), 28.0, tavo.Timeline())


# ---------------------------------------------------------------- save points


def digest(p, states, nodes, bars):
    r = p.results()
    out = []
    for k in range(len(p.etat_labels()) + 1):
        out += [r.node_disp(n, d, k) for n in nodes for d in ("dx", "dz", "ry")]
        out += [r.reaction(n, d, k) for n in nodes for d in ("dx", "dz")]
        out += [r.bar_force_at(b, f, 0.5, k) for b in bars for f in ("N", "My")]
    out += [(s.cable, s.l0, s.h, s.t1, s.t2, s.force_anchor1(), s.force_anchor2()) for s in states]
    return out


def test_cable_run_resumes_bit_for_bit():
    m, nodes, bars, c = stayed(w=60.0)
    pl = tavo.PhaseLoads()
    pl.nodal_force(nodes[2], fz=-2e4)
    head = [lambda t: t.activate(bars, [nodes[0], nodes[3]]), lambda t: t.activate_cables([c]),
            lambda t: t.tension_cables([(c, "t1", 4e4)]), lambda t: t.etat("tensioned"), lambda t: t.sauver("stay")]
    tail = [lambda t: t.charg(pl), lambda t: t.cable_thermal([c], -20.0, 1.2e-5), lambda t: t.etat("cold")]
    whole, ws = run(m, timeline(head, tail))
    text = whole.snapshot_json("stay")
    (saved,) = json.loads(text)["active_cables"]
    assert saved["cable"] == c and saved["l0"] * (-20.0 * 1.2e-5 + 1.0) == ws[0].l0
    r, rs = m.resume_phasage_cables(conc(), text, timeline(tail))
    assert r.resumed_from() == ("stay", 28.0)
    assert digest(r, rs, nodes, bars) == digest(whole, ws, nodes, bars)
    assert r.regime_stamps() == whole.regime_stamps()[-2:]


@pytest.mark.parametrize("l0, ok", [(0.0, False), (-1.0, False), (1e-310, True)])
def test_saved_cable_lengths_must_be_positive(l0, ok):
    m, nodes, bars, c = stayed()
    t = start(bars, [nodes[0], nodes[3]])
    t.activate_cables([c])
    t.sauver("s")
    p, _ = run(m, t)
    d = json.loads(p.snapshot_json("s"))
    d["active_cables"][0]["l0"] = l0
    text = json.dumps(d)
    if ok:
        # The fit passes; such a length then cannot hang between the anchors.
        with pytest.raises(ValueError, match="^cable state evaluation failed: phasage coupled increment: cable "
                                             "element 1: "):
            m.resume_phasage_cables(conc(), text, tavo.Timeline())
    else:
        with pytest.raises(ValueError) as e:
            m.resume_phasage_cables(conc(), text, tavo.Timeline())
        assert str(e.value) == ("resume failed: assembly error: unsupported: phasing snapshot: active cable 1 "
                                "carries unstrained length %s (must be finite and > 0)" % ("0" if l0 == 0 else "-1"))


def test_cable_phase_state_surface():
    m, nodes, bars, c = stayed()
    t = start(bars, [nodes[0], nodes[3]])
    t.activate_cables([c])
    p, (s,) = run(m, t)
    assert isinstance(s.cable, int) and isinstance(s.l0, float)
    assert len(s.force_anchor1()) == 3 and isinstance(s.force_anchor2(), tuple)
    with pytest.raises(TypeError):
        tavo.CablePhaseState()
    with pytest.raises(AttributeError):
        s.l0 = 1.0
