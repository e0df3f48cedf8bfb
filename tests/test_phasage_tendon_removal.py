"""A prestressed bar removed in a phasing run takes its tendon with it: the
bar and its tendon are one self-equilibrated body, and what springs back on
the structure that stays is only what that body exerted on the nodes it
leaves, in the state and in each origin ledger. Oracles: the span left
behind is simply supported and unloaded (no moment, no reaction, whatever
the tendon, its losses and its creep did before), each ledger is in
equilibrium on its own, and later loads and creep are those of the same
structure built without the removed span."""
import json

import pytest

import tavo

E, A, I = 35e9, 6.0, 3.0
L, P, Q = 30.0, 8e6, 150e3
LOSSES = dict(ep=195000.0, ap=6e-3, mu=0.2, k=0.001, relaxation="2", fpk=1860.0)


def ecc(xi):
    """The duct along span 1, xi from the abutment: 0 there, -0.6 m at
    mid-span, -0.3 m over the pier (the anchor there has a moment)."""
    return -2.1 * xi + 1.8 * xi * xi


def law():
    return tavo.Concrete("ceb90", 35.0, rh=70.0)


def two_spans(n1, hinge=False):
    """Span 1 cut into n1 bars, span 2 one bar; the abutment under span 1
    holds dx and dy, the pier dx and dy, the far abutment dy."""
    m = tavo.Model("plane")
    mat = m.add_material(E=E, nu=0.2)
    sec = m.add_section(sx=A, ix=1.0, iy=I, iz=I)
    xs = [L * k / n1 for k in range(n1 + 1)] + [2 * L]
    n = [m.add_node(x, 0.0, 0.0) for x in xs]
    span1 = [m.add_bar(n[k], n[k + 1], sec, mat, rz_ex=hinge and k == n1 - 1) for k in range(n1)]
    b2 = m.add_bar(n[n1], n[n1 + 1], sec, mat)
    m.support(n[0], "dx dy")
    m.support(n[n1], "dx dy")
    m.support(n[n1 + 1], "dy")
    return m, n, span1, b2


def pieces(span1, force=P):
    n1 = len(span1)
    return [tavo.Tendon(b, ecc(k / n1), ecc((k + 0.5) / n1), ecc((k + 1) / n1), force) for k, b in enumerate(span1)]


def stress_bars(t, span1):
    for p in pieces(span1):
        t.prestress(p)


def stress_with_losses(t, span1):
    for p in pieces(span1):
        t.prestress_losses(p, **LOSSES)


def stress_in_pieces(t, span1):
    t.prestress_losses(pieces(span1), p0=P, ends="or", **LOSSES)


# How span 1 is prestressed: its bars, the tendons and whether time passes
# (creep, shrinkage and the deferred losses) before it is removed.
CASES = {
    "a tendon of one bar": (1, False, stress_bars, (), "one_shot"),
    "one tendon per bar of three": (3, False, stress_bars, (), "one_shot"),
    "hinged at the pier": (1, True, stress_bars, (), "one_shot"),
    "with losses, a year of creep": (1, False, stress_with_losses, (29.0, 60.0, 400.0), "one_shot"),
    "in three pieces with losses": (3, False, stress_in_pieces, (29.0, 60.0, 400.0), "one_shot"),
    "in three pieces, hereditary creep": (3, False, stress_in_pieces, (29.0, 60.0, 400.0), "volterra"),
}


def removal_run(case, loaded):
    """Span 1 stressed as the case says, then removed with its abutment;
    `loaded`: then the span left is loaded and creeps for years."""
    n1, hinge, stress, dates, kernel = CASES[case]
    m, n, span1, b2 = two_spans(n1, hinge)
    pier, far = n[n1], n[n1 + 1]
    t = tavo.Timeline()
    t.activate(span1 + [b2], [n[0], pier, far])
    stress(t, span1)
    for d in dates:
        t.date(d)
    t.etat("stressed")
    t.deactivate(span1, [n[0]])
    t.etat("span 1 removed")
    if loaded:
        pl = tavo.PhaseLoads()
        pl.bar_uniform(b2, wy=-Q)
        t.charg(pl)
        for d in (500.0, 3000.0):
            t.date(d)
        t.etat("loaded")
    return m.solve_phasage(law(), 28.0, t, kernel), b2, pier, far


TINY_M, TINY_F = 1e-9 * P * 0.6, 1e-9 * P


@pytest.mark.parametrize("case", list(CASES))
def test_the_span_left_carries_nothing_of_the_tendon_removed_with_its_span(case):
    p, b2, pier, far = removal_run(case, loaded=False)
    r, led = p.results(), p.ledgers()
    # Before: the pier held span 1's shortening, and over it, where the
    # spans are continuous, the tendon below the axis lifted span 1 against
    # the pier (a sagging secondary moment, a downward reaction).
    assert abs(r.reaction(pier, "dx", 0)) > 0.1 * P
    if not CASES[case][1]:
        assert r.bar_force_at(b2, "Mz", 0.0, 0) > 0.1 * P * 0.6
        assert r.reaction(pier, "dy", 0) < -1e-3 * P
    # After: the simple span left carries nothing, in the state and in each
    # ledger (whose prestress shares left with the tendon).
    for res, c in ((r, 1), (led, 0), (led, 1), (led, 2)):
        for xi in (0.0, 0.5, 1.0):
            assert abs(res.bar_force_at(b2, "Mz", xi, c)) < TINY_M, (c, xi)
            assert abs(res.bar_force_at(b2, "N", xi, c)) < TINY_F, (c, xi)
        for node, dof in ((pier, "dx"), (pier, "dy"), (far, "dy")):
            assert abs(res.reaction(node, dof, c)) < TINY_F, (c, node, dof)


@pytest.mark.parametrize("case", list(CASES))
def test_the_span_left_then_carries_its_load_alone(case):
    # Loaded and creeping for years, the determinate span left carries
    # q L^2 / 8 and q L / 2, which creep does not move; the removed tendon
    # loses no more force onto it, and the prestress ledgers keep nothing.
    p, b2, pier, far = removal_run(case, loaded=True)
    r, led = p.results(), p.ledgers()
    assert r.bar_force_at(b2, "Mz", 0.5, 2) == pytest.approx(Q * L * L / 8, rel=1e-9)
    assert r.reaction(pier, "dy", 2) == pytest.approx(Q * L / 2, rel=1e-9)
    assert r.reaction(far, "dy", 2) == pytest.approx(Q * L / 2, rel=1e-9)
    assert led.bar_force_at(b2, "Mz", 0.5, 0) == pytest.approx(Q * L * L / 8, rel=1e-9)
    for k in (1, 2):
        assert abs(led.bar_force_at(b2, "Mz", 0.5, k)) < TINY_M
        assert abs(led.reaction(pier, "dy", k)) < TINY_F


def three_spans():
    """Three 30 m spans; the abutment under span 1 and the first pier hold
    dx and dy, the others dy."""
    m = tavo.Model("plane")
    mat = m.add_material(E=E, nu=0.2)
    sec = m.add_section(sx=A, ix=1.0, iy=I, iz=I)
    n = [m.add_node(L * k, 0.0, 0.0) for k in range(4)]
    b = [m.add_bar(n[k], n[k + 1], sec, mat) for k in range(3)]
    m.support(n[0], "dx dy")
    m.support(n[1], "dx dy")
    m.support(n[2], "dy")
    m.support(n[3], "dy")
    return m, n, b


def test_each_ledger_gets_back_its_own_share_of_a_plain_span_removed():
    # Three spans, a tendon in span 1; span 3, which carries no tendon but
    # the tendon's secondary moments and a load, is removed with its
    # abutment. What it exerted in S(G) (its load's share) springs back in
    # S(G), in S(Po) (the tendon's share) in S(Po): with no load left on
    # them, S(Po)'s reactions balance, and S(G) holds nothing.
    m, n, b = three_spans()
    t = tavo.Timeline()
    t.activate(b, n)
    pl = tavo.PhaseLoads()
    pl.bar_uniform(b[2], wy=-Q)
    t.charg(pl)
    t.prestress(tavo.Tendon(b[0], 0.0, -0.6, -0.3, P))
    t.deactivate([b[2]], [n[3]])
    led = m.solve_phasage(law(), 28.0, t).ledgers()
    for x in n[:3]:
        assert abs(led.reaction(x, "dy", 0)) < 1e-9 * Q * L
    assert abs(sum(led.reaction(x, "dy", 1) for x in n[:3])) < 1e-9 * P
    # S(Po) on the two spans left is the tendon's own, as on those two spans
    # built alone: a sagging secondary moment over the pier.
    alone = tavo.Timeline()
    alone.activate(b[:2], n[:3])
    alone.prestress(tavo.Tendon(b[0], 0.0, -0.6, -0.3, P))
    ref = m.solve_phasage(law(), 28.0, alone).ledgers()
    m_pier = ref.bar_force_at(b[1], "Mz", 0.0, 1)
    assert m_pier > 0.1 * P * 0.6
    assert led.bar_force_at(b[1], "Mz", 0.0, 1) == pytest.approx(m_pier, rel=1e-9)


@pytest.mark.parametrize("off", [[0], [1], [2], [0, 1], [1, 2]])
def test_a_tendon_in_pieces_leaves_whole_or_not_at_all(off):
    # Cut at a joint, the pieces that stay would lose their anchorage: the
    # run refuses, naming the first bar removed that carries a piece.
    m, n, span1, b2 = two_spans(3)
    t = tavo.Timeline()
    t.activate(span1 + [b2], [n[0], n[3], n[4]])
    stress_in_pieces(t, span1)
    t.deactivate([span1[k] for k in off])
    kept = ", ".join(str(span1[k]) for k in range(3) if k not in off)
    with pytest.raises(ValueError, match=r"deactivate bar %d: it carries a piece of a tendon drawn over bars "
                                         r"\[%d, %d, %d\], whose bars \[%s\] stay in the structure"
                                         % ((span1[off[0]],) + tuple(span1) + (kept,))):
        m.solve_phasage(law(), 28.0, t)


@pytest.mark.parametrize("kernel", ["one_shot", "volterra", "kelvin_chain"])
def test_later_loads_and_creep_are_those_of_the_spans_built_alone(kernel):
    # Span 1, stressed with its losses, is removed at once; spans 2 and 3,
    # continuous over their pier, are then loaded and creep for years. Their
    # forces, reactions and deflections are those of the same two spans
    # activated alone (creep of a continuous girder moves its moments, so
    # any force left by the removed tendon would creep on).
    m, n, b = three_spans()
    whole, alone = tavo.Timeline(), tavo.Timeline()
    whole.activate(b, n)
    whole.prestress_losses(tavo.Tendon(b[0], 0.0, -0.6, -0.3, P), **LOSSES)
    whole.deactivate([b[0]], [n[0]])
    alone.activate(b[1:], n[1:])
    for t in (whole, alone):
        pl = tavo.PhaseLoads()
        for bar in b[1:]:
            pl.bar_uniform(bar, wy=-Q)
        t.charg(pl)
        pl = tavo.PhaseLoads()
        pl.bar_uniform(b[2], wy=-Q)
        t.charg(pl)
        for d in (29.0, 60.0, 400.0, 3000.0):
            t.date(d)
        t.etat("end")
    r1 = m.solve_phasage(law(), 28.0, whole, kernel).results()
    r2 = m.solve_phasage(law(), 28.0, alone, kernel).results()
    scale_m, scale_f = Q * L * L, Q * L
    for bar in b[1:]:
        for xi in (0.0, 0.5, 1.0):
            assert r1.bar_force_at(bar, "Mz", xi, 0) == pytest.approx(r2.bar_force_at(bar, "Mz", xi, 0),
                                                                        abs=1e-9 * scale_m)
    # The pier moment hogs, and creep of the unequally loaded spans moved it.
    assert r2.bar_force_at(b[1], "Mz", 1.0, 0) < -0.05 * scale_m
    for node in n[1:]:
        assert r1.reaction(node, "dy", 0) == pytest.approx(r2.reaction(node, "dy", 0), abs=1e-9 * scale_f)
        assert r1.node_disp(node, "rz", 0) == pytest.approx(r2.node_disp(node, "rz", 0), abs=1e-12)
    for bar in b[1:]:
        sag = r2.bar_disp_at(bar, "dy", 0.5, 0)
        assert sag < 0
        assert r1.bar_disp_at(bar, "dy", 0.5, 0) == pytest.approx(sag, rel=1e-9)


def forget_anchors(doc):
    """A save point as the versions before this one wrote it: no anchor
    forces, no tendon numbers."""
    d = json.loads(doc)
    for t in d["live_tendons"]:
        for key in ("anchors_po", "anchors_dp", "chain"):
            t.pop(key, None)
    return json.dumps(d)


def saved_then(after):
    """Span 1 in three pieces stressed with its losses, a year of creep, a
    save point; then `after(t, n, span1)`."""
    m, n, span1, b2 = two_spans(3)
    before = tavo.Timeline()
    before.activate(span1 + [b2], [n[0], n[3], n[4]])
    stress_in_pieces(before, span1)
    before.date(400.0)
    before.sauver("S")
    rest = tavo.Timeline()
    after(rest, n, span1)
    return m, n, span1, b2, before, rest


def remove_and_creep(t, n, span1):
    t.deactivate(span1, [n[0]])
    t.date(3000.0)
    t.etat("end")


def test_a_resumed_run_takes_the_tendon_away_as_the_uninterrupted_run():
    m, n, span1, b2, before, rest = saved_then(remove_and_creep)
    saved = m.solve_phasage(law(), 28.0, before).snapshot_json("S")
    assert '"anchors_po"' in saved and '"chain": 1' in saved
    resumed = m.resume_phasage(law(), saved, rest)
    whole = tavo.Timeline()
    whole.activate(span1 + [b2], [n[0], n[3], n[4]])
    stress_in_pieces(whole, span1)
    whole.date(400.0)
    remove_and_creep(whole, n, span1)
    straight = m.solve_phasage(law(), 28.0, whole)
    for p in (resumed, straight):
        r, led = p.results(), p.ledgers()
        for res, c in ((r, len(p.etat_labels()) - 1), (led, 1), (led, 2)):
            assert abs(res.bar_force_at(b2, "Mz", 0.5, c)) < TINY_M
            assert abs(res.reaction(n[3], "dx", c)) < TINY_F
    # The pieces are still one tendon after the save point.
    cut = tavo.Timeline()
    cut.deactivate(span1[:1], [n[0]])
    with pytest.raises(ValueError, match="whose bars \\[%d, %d\\] stay" % (span1[1], span1[2])):
        m.resume_phasage(law(), saved, cut)


def test_a_save_point_that_does_not_keep_the_anchors_refuses_to_take_them_away():
    m, n, span1, b2, before, rest = saved_then(remove_and_creep)
    old = forget_anchors(m.solve_phasage(law(), 28.0, before).snapshot_json("S"))
    with pytest.raises(ValueError, match="deactivate bar %d: its tendon was read from a save point that does not "
                                         "keep the forces of its anchors" % span1[0]):
        m.resume_phasage(law(), old, rest)
    # Its tendon still loses force while its bar stays.
    later = tavo.Timeline()
    later.date(3000.0)
    later.etat("end")
    p = m.resume_phasage(law(), old, later)
    led = p.ledgers()
    assert led.bar_force_at(span1[1], "N", 0.5, 2) > 0  # S(DeltaP) gives back compression
