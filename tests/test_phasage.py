"""Construction phasing runs against hand oracles: span-by-span erection,
creep redistribution of a beam made continuous after loading, jacked
supports, prestress balancing loads, chains and variant branches against the
one-piece run, and the Phasage result object."""
import math

import pytest

import tavo
from _builders import bar_line, continuous_spans, idle_material

E, A, I = 30e9, 0.6, 0.05
L, Q = 20.0, 50e3
PER = 4  # bars per span


def two_span(spans=2, per=PER, span=L):
    """Plane beam along x; returns (model, nodes, bars, support nodes)."""
    return continuous_spans("plane", dict(E=E, nu=0.2), dict(sx=A, ix=0.01, iy=I, iz=I), span, per, spans,
                            "dx dy", "dy")


def law(**kw):
    return tavo.Concrete("ceb90", 35.0, rh=kw.pop("rh", 70.0), **kw)


def udl(bars, q=Q):
    pl = tavo.PhaseLoads()
    for b in bars:
        pl.bar_uniform(b, wy=-q)
    return pl


def rel(a, b, tol=1e-9):
    return abs(a - b) <= tol * max(abs(a), abs(b), 1e-300)


def moment_at_b(res, bars, case=-1):
    if case < 0:
        case = len(res_cases(res)) - 1
    return abs(res.bar_force_at(bars[PER - 1], "Mz", 1.0, case))


def res_cases(res):
    n = 0
    while True:
        try:
            res.reaction(1, "dy", n)
        except ValueError:
            return range(n)
        n += 1


def final(p):
    """(Results, index of the final case) of a Phasage."""
    return p.results(), len(p.etat_labels())


# ---------------------------------------------------------------- oracles


def test_span_by_span_erection_against_superposition():
    m, nodes, bars, sup = two_span()
    t = tavo.Timeline()
    t.activate(bars[:PER], sup[:2])
    t.charg(udl(bars[:PER]))
    t.etat("span 1")
    t.activate(bars[PER:], sup[2:])
    t.charg(udl(bars[PER:]))
    p = m.solve_phasage(law(), 28.0, t)
    r, last = final(p)
    # Span 1 carries its own load as a simple span; the load placed after
    # span 2 joins sees a two-span beam: M_B = q L^2/16, not q L^2/8.
    assert rel(moment_at_b(r, bars, 0), 0.0, 1e-9) or moment_at_b(r, bars, 0) < 1e-6 * Q * L * L
    assert rel(moment_at_b(r, bars, last), Q * L * L / 16, 1e-6)
    assert rel(r.reaction(sup[1], "dy", last), (0.5 + 0.625) * Q * L, 1e-6)
    assert rel(r.reaction(sup[0], "dy", last) + r.reaction(sup[1], "dy", last) + r.reaction(sup[2], "dy", last),
               2 * Q * L, 1e-9)
    one = tavo.Timeline()
    one.activate(bars, sup)
    one.charg(udl(bars))
    c = m.solve_phasage(law(), 28.0, one).results()
    assert rel(moment_at_b(c, bars, 0), Q * L * L / 8, 1e-6)
    assert p.regime_stamps() == [("charg", "linear"), ("charg", "linear")]
    assert p.etat_labels() == ["span 1"]


def continuity_timeline(bars, sup, dates):
    t = tavo.Timeline()
    t.activate(bars, sup)
    t.place_hinge(bars[PER - 1], "extremity", rz=True)
    t.charg(udl(bars))
    t.close_hinge(bars[PER - 1], "extremity")
    for d in dates:
        t.date(d)
    return t


DATES = [28.0 + 10 ** (4.0 * k / 120) - 1.0 for k in range(1, 121)]


def test_made_continuous_after_loading_tends_to_dischinger():
    m, nodes, bars, sup = two_span()
    conc = law()
    p = m.solve_phasage(conc, 28.0, continuity_timeline(bars, sup, DATES))
    r, last = final(p)
    mc = Q * L * L / 8
    keep, prev = 1.0, 28.0
    for d in DATES:
        keep *= 1.0 - (conc.creep_coefficient(d, 28.0) - conc.creep_coefficient(prev, 28.0))
        prev = d
    # The one_shot kernel is the explicit rate-of-creep step: exactly the
    # discrete recurrence, and within 2 % of Dischinger's 1 - exp(-phi).
    assert rel(moment_at_b(r, bars, last), mc * (1 - keep), 1e-6)
    phi = conc.creep_coefficient(DATES[-1], 28.0)
    assert abs(moment_at_b(r, bars, last) / mc - (1 - math.exp(-phi))) < 0.02
    assert p.ledger_note() is None


def geometric_dates(t_event, t_next, first=0.01, per_decade=10):
    """The README's dates after an event: a geometric sequence from `first`
    days after it, `per_decade` a decade, up to the next event."""
    out, k = [], 0
    while t_event + first * 10 ** (k / per_decade) < t_next:
        out.append(t_event + first * 10 ** (k / per_decade))
        k += 1
    return out + [t_next]


def propped_then_loaded(kernel, dates):
    """Two spans cast as one 40 m simple span and loaded at 28 days; at 60
    days a prop is set under the middle (it takes nothing yet) and the same
    load again is added, which the continuous girder carries. Returns the
    prop's reaction just after that jump and at each of the dates that
    follow, given as (dates before the prop, dates after it)."""
    m, nodes, bars, sup = two_span()
    before, after = dates
    t = tavo.Timeline()
    t.activate(bars, [sup[0], sup[2]])
    t.charg(udl(bars))
    for d in before:
        t.date(d)
    t.activate([], [sup[1]])
    t.charg(udl(bars))
    t.etat("jump")
    for d in after:
        t.date(d)
        t.etat(f"{d}")
    r = m.solve_phasage(tavo.Concrete("ec2", 35.0, rh=70.0), 28.0, t, kernel).results()
    return [r.reaction(sup[1], "dy", k) for k in range(len(after) + 1)]


@pytest.mark.parametrize("kernel", ["one_shot", "volterra", "kelvin_chain"])
def test_the_readme_date_sequence_follows_a_jump_as_dense_dates_do(kernel):
    # Creep is fastest right after a loading (EN 1992's coefficient grows as
    # (t - t0)^0.3): a sequence that starts 1.26 days after the jump puts
    # 16 % of its creep in one explicit step, and its first date is off by
    # 1.1e-3 of the jump under volterra. From 0.01 day on, the first date
    # is as 80 dates a decade from 1e-4 day on give it, and the later ones
    # within the accuracy of ten a decade (the kernels converge as the
    # spacing: 0.6 % of the jump at most).
    coarse = (geometric_dates(28.0, 60.0), geometric_dates(60.0, 10000.0))
    fine = (geometric_dates(28.0, 60.0, 1e-4, 80), sorted(set(geometric_dates(60.0, 10000.0, 1e-4, 80) + coarse[1])))
    got, dense = propped_then_loaded(kernel, coarse), propped_then_loaded(kernel, fine)
    ref = dict(zip(fine[1], dense[1:]))
    jump = dense[0]
    assert got[0] == pytest.approx(jump, rel=1e-12) and jump == pytest.approx(1.25 * Q * L, rel=1e-9)
    errors = [(g - ref[d]) / jump for g, d in zip(got[1:], coarse[1], strict=True)]
    assert abs(errors[0]) < 1e-5
    assert max(map(abs, errors)) < 8e-3
    # Creep moves load from the weaker young spans onto the prop.
    assert ref[coarse[1][-1]] > 1.4 * jump > 0


def test_hereditary_kernels_give_an_ageing_coefficient_in_the_usual_range():
    m, nodes, bars, sup = two_span()
    conc = law()
    t = continuity_timeline(bars, sup, DATES[::4])
    mc = Q * L * L / 8
    phi = conc.creep_coefficient(DATES[::4][-1], 28.0)
    got = {}
    for kernel in ("volterra", "kelvin_chain"):
        r, last = final(m.solve_phasage(conc, 28.0, t, kernel))
        got[kernel] = moment_at_b(r, bars, last) / mc
    # Trost: M/Mc = phi / (1 + chi phi) with an ageing coefficient chi of
    # about 0.5 to 1 for loading at 28 days.
    chi = 1.0 / got["volterra"] - 1.0 / phi
    assert 0.5 < chi < 1.0, chi
    assert abs(got["kelvin_chain"] - got["volterra"]) < 0.03


@pytest.mark.parametrize(
    "events, final_dy",
    [
        ([("relatif", 0.01)], 0.01),
        ([("relatif", 0.01), ("relatif", 0.005)], 0.015),
        ([("relatif", 0.01), ("absolu", 0.004)], 0.004),
        ([("relatif", 0.01), ("fois", 2.5)], 0.025),
        ([("absolu", -0.02)], -0.02),
    ],
)
def test_jacked_middle_support(events, final_dy):
    m, nodes, bars, sup = two_span()
    t = tavo.Timeline()
    t.activate(bars, sup)
    for mode, v in events:
        t.jack(sup[1], "DY", v, mode)
    p = m.solve_phasage(law(), 28.0, t)
    r, last = final(p)
    assert rel(r.node_disp(sup[1], "dy", last), final_dy, 1e-12)
    # Two spans, middle support moved by delta: M_B = 3 EI delta / L^2,
    # R_B = 6 EI delta / L^3.
    assert rel(moment_at_b(r, bars, last), 3 * E * I * abs(final_dy) / L**2, 1e-6)
    assert rel(r.reaction(sup[1], "dy", last), 6 * E * I * final_dy / L**3, 1e-6)
    assert p.regime_stamps() == [("jack", "linear")] * len(events)


def test_jack_on_a_support_given_a_zero_frame_angle_is_the_axis_aligned_jack():
    # rot_alpha=0 turns nothing: the node's equations stay global, so the
    # jack is the axis-aligned one, number for number, not a refusal.
    runs = []
    for alpha in (None, 0.0):
        m = tavo.Model("plane")
        mat = m.add_material(E, nu=0.2)
        sec = m.add_section(sx=A, ix=0.01, iy=I, iz=I)
        nodes = [m.add_node(L * i / PER, 0.0, 0.0) for i in range(2 * PER + 1)]
        bars = [m.add_bar(nodes[i], nodes[i + 1], sec, mat) for i in range(2 * PER)]
        sup = [nodes[0], nodes[PER], nodes[2 * PER]]
        m.support(sup[0], "dx dy")
        m.support(sup[1], "dy", rot_alpha=alpha)
        m.support(sup[2], "dy")
        t = tavo.Timeline()
        t.activate(bars, sup)
        t.jack(sup[1], "DY", -0.01, "relatif")
        r, last = final(m.solve_phasage(law(), 28.0, t))
        runs.append((r.node_disp(sup[1], "dy", last), r.reaction(sup[1], "dy", last), moment_at_b(r, bars, last)))
    assert runs[1] == runs[0]
    assert rel(runs[1][1], -6 * E * I * 0.01 / L**3, 1e-6)


def plan_deck(angle, middle_kind="rigid"):
    """Two 30 m spans of a 3D deck (Z up, EI = 35e9 x 3.5 for vertical
    bending) laid at `angle` (degrees) in plan, its bearings turned with it
    (rot_alpha, none along X): the first holds the deck in plan and in twist,
    the others guide it along its axis. Returns (model, bars, supports)."""
    a = math.radians(angle)
    m = tavo.Model("spatiale")
    mat = m.add_material(E=35e9, nu=0.2)
    sec = m.add_section(sx=6.0, ix=5.0, iy=3.5, iz=20.0)
    nodes = [m.add_node(math.cos(a) * 5.0 * i, math.sin(a) * 5.0 * i, 0.0) for i in range(13)]
    bars = [m.add_bar(nodes[i], nodes[i + 1], sec, mat) for i in range(12)]
    turn = a if angle else None
    sup = [nodes[0], nodes[6], nodes[12]]
    m.support(sup[0], "dx dy dz rx", rot_alpha=turn)
    if middle_kind == "rigid":
        m.support(sup[1], "dy dz", rot_alpha=turn)
    else:
        m.elastic_support(sup[1], kz=1e9, rot_alpha=turn)
    m.support(sup[2], "dy dz", rot_alpha=turn)
    return m, bars, sup


@pytest.mark.parametrize("angle", [0.0, 30.0])
def test_vertical_jacks_on_a_deck_turned_in_plan(angle):
    # A turn about Z keeps the vertical: the jack of the deck turned by 30
    # degrees (refused before, for its turned bearings) is the jack of the
    # deck along X.
    m, bars, sup = plan_deck(angle)
    q, span, ei = 100e3, 30.0, 35e9 * 3.5
    t = tavo.Timeline()
    t.activate(bars, sup)
    load = tavo.PhaseLoads()
    for b in bars:
        load.bar_uniform(b, wz=-q)
    # Pulled along its axis at the far end: the guided middle bearing slides
    # along the deck, its blocked transverse DOF held.
    a = math.radians(angle)
    load.nodal_force(sup[2], fx=1e6 * math.cos(a), fy=1e6 * math.sin(a))
    t.charg(load)
    t.etat("dead load")
    t.jack(sup[1], "dz", 0.01)
    t.etat("jacked")
    t.jack_to_zero(sup[1])
    t.etat("back")
    t.jack_reaction_to_zero(sup[1], "dz")
    r, last = final(m.solve_phasage(law(), 28.0, t))
    # Two spans: 10/8 q L at the middle bearing; lifting it by 10 mm adds
    # 6 EI delta / L^3 = 272,222 N there and takes half of it from each end.
    assert r.reaction(sup[1], "dz", 0) == pytest.approx(1.25 * q * span, rel=1e-12)
    jack = r.reaction(sup[1], "dz", 1) - r.reaction(sup[1], "dz", 0)
    assert jack == pytest.approx(6 * ei * 0.01 / span**3, rel=1e-9) and jack == pytest.approx(272222.2, abs=0.1)
    assert r.reaction(sup[0], "dz", 1) - r.reaction(sup[0], "dz", 0) == pytest.approx(-jack / 2, rel=1e-9)
    # Back to zero: the dead-load state again; the bearing relieved: one 60 m
    # span sagging by 5 q (2L)^4 / (384 EI) at the middle.
    assert r.node_disp(sup[1], "dz", 2) == 0.0
    assert r.reaction(sup[1], "dz", 2) == pytest.approx(r.reaction(sup[1], "dz", 0), rel=1e-12)
    assert abs(r.reaction(sup[1], "dz", last)) <= 1e-9 * q * span
    assert r.reaction(sup[0], "dz", last) == pytest.approx(q * span, rel=1e-12)
    assert r.node_disp(sup[1], "dz", last) == pytest.approx(-5 * q * (2 * span) ** 4 / (384 * ei), rel=1e-9)
    slide = math.hypot(r.node_disp(sup[1], "dx", last), r.node_disp(sup[1], "dy", last))
    assert slide == pytest.approx(1e6 * span / (35e9 * 6.0), rel=1e-9)


def test_jack_to_zero_refuses_a_turned_bearing_installed_on_a_moved_node():
    # The deck pushed sideways before its middle bearing is installed: the
    # bearing holds the node where it stands, off its own axis, which no
    # vertical jack brings back.
    m, bars, sup = plan_deck(30.0)
    t = tavo.Timeline()
    t.activate(bars, [sup[0], sup[2]])
    push = tavo.PhaseLoads()
    push.nodal_force(sup[1], fx=-0.5e6, fy=math.cos(math.radians(30.0)) * 1e6)
    t.charg(push)
    t.activate(supports=[sup[1]])
    t.jack_to_zero(sup[1])
    with pytest.raises(ValueError) as e:
        m.solve_phasage(law(), 28.0, t)
    assert str(e.value) == "phasage failed: assembly error: unsupported: phasage jack_to_zero on support node 7: " + TURNED


TURNED = ("the support frame is turned by rot_alpha = 0.5235987755982988 rad about Z, which keeps only dz and rz "
          "along their global directions; a jack along dy would act along a turned axis, which needs a support-frame "
          "displacement transfer \u2014 jack dz or rz, or keep the support axis-aligned")
NOT_RIGID = ("only Rigid supports are supported (an elastic or unilateral support holds no DOF rigidly, so it can "
             "neither carry an imposed displacement nor give a held reaction back) \u2014 keep the support rigid")


@pytest.mark.parametrize("angle, kind, jack, event, text", [
    (30.0, "rigid", lambda t, s: t.jack(s, "dy", 0.01), "jack", TURNED),
    (30.0, "rigid", lambda t, s: t.jack_reaction_to_zero(s, "dy"), "jack_reaction_to_zero", TURNED),
    # A turned bearing replaced keeps its frame: its dy is still the turned one.
    (30.0, "rigid", lambda t, s: (t.replace_support(s, "dy dz"), t.jack(s, "dy", 0.01)), "jack", TURNED),
    (30.0, "elastic", lambda t, s: t.jack(s, "dz", 0.01), "jack", NOT_RIGID),
    (0.0, "elastic", lambda t, s: t.jack_to_zero(s), "jack_to_zero", NOT_RIGID),
    (0.0, "elastic", lambda t, s: t.jack_reaction_to_zero(s, "dz"), "jack_reaction_to_zero", NOT_RIGID),
])
def test_jacks_a_turned_or_elastic_bearing_cannot_carry_are_refused(angle, kind, jack, event, text):
    m, bars, sup = plan_deck(angle, middle_kind=kind)
    t = tavo.Timeline()
    t.activate(bars, sup)
    jack(t, sup[1])
    with pytest.raises(ValueError) as e:
        m.solve_phasage(law(), 28.0, t)
    assert str(e.value) == "phasage failed: assembly error: unsupported: phasage %s on support node 7: %s" % (event, text)


def pulled_along_and_turned(fz, read, before=lambda t: None, after=lambda t, sup: None):
    """The deck along X and the same deck turned 0.2 rad in plan, each pulled
    by 100 kN along itself and by fz at 15 m (node ids run along the deck),
    `before` and `after` adding events either side of the pull. At each
    (state, node) of `read(bearings, last state)`: the reaction and the
    displacement in the deck's own axes, the same on both decks. Returns
    those of the straight deck and of the turned one."""
    runs = []
    for a in (0.0, 0.2):
        m, bars, sup = plan_deck(math.degrees(a))
        c, s = math.cos(a), math.sin(a)
        t = tavo.Timeline()
        t.activate(bars, sup)
        before(t)
        pull = tavo.PhaseLoads()
        pull.nodal_force(sup[0] + 3, fx=1e5 * c, fy=1e5 * s, fz=fz)
        t.charg(pull)
        after(t, sup)
        r, last = final(m.solve_phasage(law(), 28.0, t))
        along = lambda v: [c * v[0] + s * v[1], -s * v[0] + c * v[1], v[2]]
        runs.append([along([r.reaction(n, d, k) for d in ("dx", "dy", "dz")]) + along(
            [r.node_disp(n, d, k) for d in ("dx", "dy", "dz")]) for k, n in read(sup, last)])
    straight, turned = runs
    for want, got in zip(straight, turned):
        assert got == pytest.approx(want, rel=1e-12, abs=1e-12 * 1e5)
    return straight, turned


def test_a_turned_bearing_replaced_gives_its_held_reaction_back_along_its_own_axis():
    # The fixed bearing of a deck turned 0.2 rad in plan holds the 100 kN
    # pulling along the deck; the far bearing is locked along the deck too,
    # then the fixed one is freed along it: its 100 kN springs back onto the
    # far one. The same run along X gives the same numbers, turned.
    def free_the_fixed_bearing(t, sup):
        t.etat("locked")
        t.replace_support(sup[2], "dx dy dz")
        t.replace_support(sup[0], "dy dz rx")

    straight, turned = pulled_along_and_turned(-2e5, lambda sup, last: [(k, n) for k in (0, last) for n in sup],
                                               after=free_the_fixed_bearing)
    locked, freed = straight[:3], straight[3:]
    assert locked[0][0] == pytest.approx(-1e5, rel=1e-12) and locked[2][0] == 0.0
    assert freed[0][0] == 0.0 and freed[2][0] == pytest.approx(-1e5, rel=1e-12)
    assert abs(turned[3][0]) <= 1e-9  # the freed axis of the turned bearing holds nothing
    # Freed, the deck slides along its axis by what 100 kN stretches 60 m of
    # it, towards the pull; the vertical reactions stay.
    assert freed[0][3] - locked[0][3] == pytest.approx(1e5 * 60.0 / (35e9 * 6.0), rel=1e-9)
    for k in range(3):
        assert freed[k][2] == pytest.approx(locked[k][2], rel=1e-12)


def test_the_corotational_regime_on_a_deck_turned_in_plan():
    # Its increments are the co-rotational statics of the working structure:
    # on bearings turned 0.2 rad with the deck, the numbers of the deck along X.
    straight, turned = pulled_along_and_turned(-2e6, lambda sup, last: [(last, n) for n in sup + [sup[0] + 3]],
                                               before=lambda t: t.set_regime("corotational"))
    assert straight[0][0] == pytest.approx(-1e5, rel=1e-12)  # the fixed bearing holds the pull
    assert straight[3][5] < 0.0  # the loaded point goes down


def test_jack_reaction_to_zero_leaves_the_long_span():
    m, nodes, bars, sup = two_span()
    t = tavo.Timeline()
    t.activate(bars, sup)
    t.charg(udl(bars))
    t.jack_reaction_to_zero(sup[1], "dy")
    r, last = final(m.solve_phasage(law(), 28.0, t))
    assert abs(r.reaction(sup[1], "dy", last)) < 1e-6 * Q * L
    assert rel(moment_at_b(r, bars, last), Q * (2 * L) ** 2 / 8, 1e-6)


@pytest.mark.parametrize("sag", [0.2, 0.5, 1.1])
def test_parabolic_tendon_balances_8Pf_over_L2(sag):
    m, nodes, bars, sup = two_span(spans=1, per=2)
    P = 4e6
    t = tavo.Timeline()
    t.activate(bars, sup)
    t.prestress(tavo.Tendon(bars[0], 0.0, -0.75 * sag, -sag, P))
    t.prestress(tavo.Tendon(bars[1], -sag, -0.75 * sag, 0.0, P))
    t.etat("P")
    t.charg(udl(bars, 8 * P * sag / L**2))
    p = m.solve_phasage(law(), 28.0, t)
    r, last = final(p)
    for n in nodes:
        assert abs(r.node_disp(n, "dy", last)) < 1e-12
    for b in bars:
        assert abs(r.bar_force_at(b, "Mz", 0.0, last)) < 1e-6 * P * sag
        assert rel(r.bar_force_at(b, "N", 0.5, last), -P, 1e-9)
    # Prestress alone: camber 5 q L^4 / (384 EI) with q = 8 P f / L^2.
    assert rel(r.node_disp(nodes[1], "dy", 0), 5 * 8 * P * sag * L**2 / (384 * E * I), 1e-6)
    led = p.ledgers()
    assert rel(led.node_disp(nodes[1], "dy", 1), r.node_disp(nodes[1], "dy", 0), 1e-12)
    assert p.regime_stamps()[0] == ("prestress", "linear")


def test_deferred_losses_and_ledgers_sum_to_the_state():
    m, nodes, bars, sup = two_span()
    t = tavo.Timeline()
    t.activate(bars, sup)
    t.charg(udl(bars, Q / 10))
    for b in bars:
        t.prestress_losses(tavo.Tendon(b, 0.0, -0.3, 0.0, 3e6), ep=195000.0, ap=2.5e-3, mu=0.2, alpha=0.1,
                           k=0.002, s=5.0, delta=0.006, relaxation="2", fpk=1860.0)
    t.date(90.0)
    t.date(3000.0)
    p = m.solve_phasage(law(), 28.0, t)
    r, last = final(p)
    led = p.ledgers()
    for n in nodes:
        s = sum(led.node_disp(n, "dy", k) for k in range(3))
        assert rel(s, r.node_disp(n, "dy", last), 1e-9)
    stamps = [e for e, _ in p.regime_stamps()]
    assert stamps.count("date-creep") == 2 and stamps.count("date-losses") == 2
    assert stamps[1:4] == ["prestress", "prestress", "redistribution"]
    # The concrete at the tendons is compressed: deferred losses relieve the
    # prestress, so S(DeltaP) bends the other way.
    mid = nodes[PER // 2]
    assert led.node_disp(mid, "dy", 1) * led.node_disp(mid, "dy", 2) < 0
    w = p.weighted(1.0, 1.0, 1.0)
    assert rel(w.node_disp(mid, "dy", 0), r.node_disp(mid, "dy", last), 1e-12)
    w2 = p.weighted(1.0, 1.1, 0.8)
    expect = r.node_disp(mid, "dy", last) + 0.1 * led.node_disp(mid, "dy", 1) - 0.2 * led.node_disp(mid, "dy", 2)
    assert rel(w2.node_disp(mid, "dy", 0), expect, 1e-9)


# ---------------------------------------------------------------- drivers


def erection(m, bars, sup):
    a = _strip_sauver(m, bars, sup)
    a.sauver("after span 1")
    b = tavo.Timeline()
    b.activate(bars[PER:], sup[2:])
    b.charg(udl(bars[PER:]))
    b.date(400.0)
    b.etat("span 2")
    c = tavo.Timeline()
    c.activate(bars[PER:], sup[2:])
    c.deactivate(supports=[sup[1]])
    c.date(1000.0)
    return a, b, c


def snapshot(p, nodes, bars):
    r, last = final(p)
    out = []
    for k in range(last + 1):
        out += [r.node_disp(n, d, k) for n in nodes for d in ("dx", "dy", "rz")]
        out += [r.bar_force_at(b, c, x, k) for b in bars for c in ("N", "Mz") for x in (0.0, 1.0)]
    return out


def joined(*parts):
    t = tavo.Timeline()
    for p in parts:
        t.splice(p)
    return t


def test_chain_and_variants_equal_the_one_piece_runs():
    m, nodes, bars, sup = two_span()
    a, b, c = erection(m, bars, sup)
    conc = law()
    ab = m.solve_phasage(conc, 28.0, joined(a, b))
    ac = m.solve_phasage(conc, 28.0, joined(a, c))
    chain = m.solve_phasage_chain(conc, 28.0, [a, tavo.Timeline(), b])
    assert snapshot(chain, nodes, bars) == snapshot(ab, nodes, bars)
    assert chain.etat_labels() == ["span 1", "span 2"]
    branches = m.solve_phasage_variants(conc, 28.0, a, [b, c, b])
    assert [snapshot(p, nodes, bars) for p in branches] == [snapshot(x, nodes, bars) for x in (ab, ac, ab)]
    assert branches[1].ledger_note() == ac.ledger_note()
    assert branches[0].etat_labels() == ["span 1", "span 2"] and branches[1].etat_labels() == ["span 1"]
    # The prefix's save point is the same document in every branch.
    assert {p.snapshot_json("after span 1") for p in branches} == {ab.snapshot_json("after span 1")}


@pytest.mark.parametrize(
    "call, prefix, text",
    [
        (lambda m, c, a: m.solve_phasage_chain(c, 28.0, []), "phasage chain failed: ",
         "phasage chain has no stages"),
        (lambda m, c, a: m.solve_phasage_variants(c, 28.0, a, []), "phasage variants failed: ",
         "phasage variant tree has no branches"),
        (lambda m, c, a: m.solve_phasage(c, 28.0, a, "Foo"), "", "unknown creep kernel 'Foo' (expected one_shot"),
        (lambda m, c, a: m.solve_phasage(c, 28.0, a, ""), "", "unknown creep kernel '' "),
        (lambda m, c, a: m.solve_phasage_pse(c, 28.0, a), "",
         "staged construction on a PLASTIC/yielding soil bed is not available"),
    ],
)
def test_driver_refusals(call, prefix, text):
    m, nodes, bars, sup = two_span()
    a, _, _ = erection(m, bars, sup)
    with pytest.raises(ValueError) as e:
        call(m, law(), a)
    assert str(e.value).startswith(prefix + text)


def test_kernel_words_are_case_insensitive_and_default_to_one_shot():
    m, nodes, bars, sup = two_span()
    a, _, _ = erection(m, bars, sup)
    a = joined(a)
    ref = snapshot(m.solve_phasage(law(), 28.0, _strip_sauver(m, bars, sup)), nodes, bars)
    for word in ("ONESHOT", "One_Shot", "one_shot"):
        assert snapshot(m.solve_phasage(law(), 28.0, _strip_sauver(m, bars, sup), word), nodes, bars) == ref
    kel = snapshot(m.solve_phasage(law(), 28.0, _strip_sauver(m, bars, sup), "Kelvin"), nodes, bars)
    assert kel != ref
    with pytest.raises(TypeError) as e:
        m.solve_phasage(law(), 28.0, a, None)
    assert "while processing 'kernel'" in getattr(e.value, "__notes__", ["while processing 'kernel'"])[0]


def _strip_sauver(m, bars, sup):
    t = tavo.Timeline()
    t.activate(bars[:PER], sup[:2])
    t.charg(udl(bars[:PER]))
    t.date(60.0)
    t.etat("span 1")
    return t


def test_cable_model_is_refused_by_the_plain_driver():
    m, nodes, bars, sup = two_span()
    m.add_cable_element(nodes[0], nodes[-1], 40.0, 1e8)
    with pytest.raises(ValueError, match="^phasage failed: model carries cable elements, which solve_phasage does "
                                         "not take .*: run the timeline with solve_phasage_cables$"):
        m.solve_phasage(law(), 28.0, tavo.Timeline())


# ---------------------------------------------------------------- Phasage object


def test_phasage_queries():
    m, nodes, bars, sup = two_span()
    t = tavo.Timeline()
    t.activate(bars, sup)
    t.etat("A")
    t.charg(udl(bars))
    t.etat("B")
    t.sauver("x")
    p = m.solve_phasage(law(), 28.0, t)
    assert p.etat_labels() == ["A", "B"]
    assert p.resumed_from() is None
    assert p.ledger_labels() == ["S(G)", "S(Po)", "S(DeltaP)"]
    assert p.placements() == [] and p.section_stages() == []
    r1, r2 = p.results(), p.results()
    assert r1 is not r2 and r1.node_disp(nodes[2], "dy", 2) == r2.node_disp(nodes[2], "dy", 2)
    with pytest.raises(ValueError, match="^no SAUVER snapshot labelled 'X'$"):
        p.snapshot_json("X")
    env = p.envelope()
    mid = nodes[PER // 2]
    assert env.node_disp(mid, "dy", 0) == r1.node_disp(mid, "dy", 1) < 0 == env.node_disp(mid, "dy", 1)
    same = p.envelope(["B", "B"])
    assert same.node_disp(mid, "dy", 0) == same.node_disp(mid, "dy", 1) == r1.node_disp(mid, "dy", 1)
    with pytest.raises(ValueError, match="^no ETAT labelled 'C' in this phasage run$"):
        p.envelope(["A", "C"])
    with pytest.raises(ValueError, match="^ENV COMB over phasing states is rejected"):
        p.envelope(comb=True)
    with pytest.raises(TypeError):
        p.envelope("AB")
    with pytest.raises(ValueError):  # phasing states are not superposable
        r1.combine([(0, 1.0)])


def test_envelope_and_weights_refusals():
    m, nodes, bars, sup = two_span()
    p = m.solve_phasage(law(), 28.0, tavo.Timeline())
    with pytest.raises(ValueError, match="^phasage envelope failed: phasage envelope selection is empty"):
        p.envelope(comb=True)
    for w, name in [((math.nan, math.inf, 1.0), "w_g"), ((1.0, math.inf, math.nan), "w_po"),
                    ((1.0, 1.0, -math.inf), "w_dp")]:
        with pytest.raises(ValueError, match=f"^weighted state failed: weighted phasing state: weight {name} = "):
            p.weighted(*w)


def test_placements_and_section_stages_are_reported():
    m, nodes, bars, sup = two_span()
    sec2 = m.add_section(sx=1.2 * A, ix=0.02, iy=2 * I, iz=2 * I)
    mat_other = idle_material(m, E)
    t = tavo.Timeline()
    t.activate(bars[:PER], sup[:2])
    t.charg(udl(bars[:PER]))
    t.activate_placed(bars[PER:PER + 2], mode="rel", rule="carrier_copy")
    t.modify_section(bars[0], sec2)
    conc = law(material=mat_other)
    p = m.solve_phasage(conc, 28.0, t)
    r, last = final(p)
    tip = nodes[PER]
    # The placement offset is six components; a plane model keeps dx, dy, rz.
    u_tip = [r.node_disp(tip, d, last) if d in ("dx", "dy", "rz") else 0.0 for d in ("dx", "dy", "dz", "rx", "ry", "rz")]
    pl = p.placements()
    assert [x[0] for x in pl] == [nodes[PER + 1], nodes[PER + 2]]
    assert pl[0][1:3] == ("rel", "carrier_copy") and pl[0][4] == tip and pl[0][3] == pytest.approx(u_tip)
    assert pl[1][4] == nodes[PER + 1]
    st = p.section_stages()
    assert len(st) == 1 and st[0][:3] == (bars[0], 1, sec2) and st[0][3] == 28.0
    assert len(st[0][4]) == 12 and len(st[0][5]) == 12
    assert type(st[0][4]) is list and type(st[0][5]) is list
    assert abs(st[0][4][11]) == pytest.approx(abs(r.bar_force_at(bars[0], "Mz", 1.0, last)), rel=1e-12)


# ---------------------------------------------------------------- event refusals


def base_timeline(bars, sup):
    t = tavo.Timeline()
    t.activate(bars[:PER], sup[:2])
    return t


def add(t, name, *args, **kw):
    getattr(t, name)(*args, **kw)
    return t


REFUSALS = [
    # (builder calls after the base, expected message after "phasage failed: ")
    ([("charg", lambda b, s: (udl([b[PER]]),))], "phasage increment load targets bar 5, which is not active"),
    ([("date", lambda b, s: (10.0,))], "phasage timeline date 10 goes backward from the current clock 28 "),
    ([("jack", lambda b, s: (s[2], "dy", 0.01))], "phasage jack/support event targets support node 9, which is "
                                                  "not an active support"),
    ([("jack", lambda b, s: (s[1], "rz", 0.01))], "phasage jack on support node 5 along rz: the support does not "
                                                  "block that DOF (a jack imposes a displacement, which only a "
                                                  "blocked DOF can carry) \u2014 jack a DOF the support blocks"),
    ([("jack", lambda b, s: (s[1], "dy", 2.0, "fois"))], "phasage jack (mode \"fois\") on support node 5 along dy: the "
                                                        "current accumulated displacement is exactly zero"),
    ([("grout", lambda b, s: ([],))], "phasage grout event rejected: grout names no bar (empty list)"),
    ([("grout", lambda b, s: ([b[0]],))], "phasage grout event rejected: grout: bar 1 carries no live tendon"),
    ([("prestress_losses", lambda b, s: (tavo.Tendon(b[0], 0, 0, 0, 1e6),)), ("grout", lambda b, s: ([b[0]],))],
     "phasage grout event rejected: grout: every live tendon on bar 1 is already bonded (double-grout)"),
    ([("place_hinge", lambda b, s: (b[0], "origin"))], "phasage hinge event on bar 1 (Origin end) rejected: the "
                                                       "hinge releases no DOF"),
    # The end word follows the one rule of every bar-end word a script writes.
    ([("place_hinge", lambda b, s: (b[0], "O"))], "phasage hinge event on bar 1 (Origin end) rejected: the "
                                                  "hinge releases no DOF"),
    ([("close_hinge", lambda b, s: (b[0], "Ex"))], "phasage hinge event on bar 1 (Extremity end) rejected: no OPEN "
                                                   "phase hinge exists at this bar end"),
    ([("place_hinge", lambda b, s: (b[PER], "origin", False, True))], "phasage hinge event on bar 5 (Origin end) "
                                                                       "rejected: the bar is not an active bar"),
    ([("place_hinge", lambda b, s: (b[0], "extremity", False, True))] * 2,
     "rejected: an OPEN phase hinge already exists at this bar end"),
    ([("close_hinge", lambda b, s: (b[0], "origin"))], "rejected: no OPEN phase hinge exists at this bar end"),
    ([("place_hinge", lambda b, s: (b[0], "extremity", False, True)), ("close_hinge", lambda b, s: (b[0], "extremity")),
      ("replace_hinge", lambda b, s: (b[0], "extremity", False, True))], "rejected: the hinge here was closed"),
    ([("charg", lambda b, s: (udl(b[:PER]),)), ("place_hinge", lambda b, s: (b[0], "extremity", True, True))],
     "phasage hinge event on bar 1 (Extremity end) rejected: the accumulated end force at rz is non-zero"),
    ([("modify_section", lambda b, s: (b[PER], 1))], "phasage modify_section on bar 5 rejected: the bar is not an "
                                                    "active bar"),
    ([("modify_section", lambda b, s: (b[0], 99))], "phasage modify_section on bar 1 rejected: section 99 does not "
                                                   "exist in the model's section pool"),
    ([("date", lambda b, s: (60.0,)), ("modify_section", lambda b, s: (b[0], 2))],
     "rejected: the bar is subject to the run's time-dependent law (live creep clock t0 = 28 days spans the swap)"),
    ([("set_regime", lambda b, s: ("second_order",)), ("deactivate", lambda b, s: ([b[0]],))],
     "phasage analysis-regime guard: event deactivate under the second_order regime: it adds states by "
     "superposition, which holds under the linear regime only \u2014 set_regime(\"linear\") before it"),
    ([("set_regime", lambda b, s: ("corotational",)), ("date", lambda b, s: (60.0,))],
     "phasage analysis-regime guard: event date under the corotational regime"),
    ([("place_hinge", lambda b, s: (b[0], "extremity", False, True)), ("set_regime", lambda b, s: ("corotational",))],
     "phasage analysis-regime guard: set_regime(\"corotational\") with open phase hinges: a hinge is an end "
     "release, which the co-rotational analysis does not take \u2014 close the hinges first (close_hinge)"),
    ([("prestress_losses", lambda b, s: (tavo.Tendon(b[0], 0, 0, 0, 1e6),), {"ep": 195000.0, "ap": 1e-3}),
      ("set_regime", lambda b, s: ("corotational",))],
     "phasage analysis-regime guard: set_regime(\"corotational\") with live tendons tensioned by prestress_losses: "
     "their elastic redistribution adds states by superposition, which holds under the linear regime only "
     "\u2014 tension them after the nonlinear stages, or tension them by prestress (no losses)"),
    ([("activate_cables", lambda b, s: ([1],))], "phasage cable event rejected: the model has no cable elements"),
    ([("activate_placed", lambda b, s: ([b[PER], 99],))], "phasage activate_placed rejected: bar 99 is not a bar of "
                                                         "the model"),
    ([("activate_placed", lambda b, s: ([b[PER]],), {"carrier": 99})],
     "phasage activate_placed rejected: carrier node 99 is not a node of the model"),
    ([("activate_placed", lambda b, s: ([b[PER + 1]],), {"carrier": 9})],
     "phasage activate_placed rejected: carrier node 9 is not part of the placed structure"),
]


@pytest.mark.parametrize("calls, text", REFUSALS)
def test_event_refusals(calls, text):
    m, nodes, bars, sup = two_span()
    m.add_section(sx=A, ix=0.01, iy=2 * I, iz=2 * I)
    t = base_timeline(bars, sup)
    for call in calls:
        name, args = call[0], call[1](bars, sup)
        kw = call[2] if len(call) > 2 else {}
        getattr(t, name)(*args, **kw)
    with pytest.raises(ValueError) as e:
        m.solve_phasage(law(), 28.0, t)
    msg = str(e.value)
    assert msg.startswith("phasage failed: "), msg
    assert text in msg, msg


def test_sauver_refusals():
    m, nodes, bars, sup = two_span()
    t = base_timeline(bars, sup)
    t.sauver("s")
    with pytest.raises(ValueError, match="^phasage failed: SAUVER on a phasage run with the hereditary 'volterra' "
                                         "creep kernel"):
        m.solve_phasage(law(), 28.0, t, "volterra")
    t = base_timeline(bars, sup)
    t.set_regime("second_order")
    t.sauver("s")
    with pytest.raises(ValueError, match=r"^phasage failed: phasage analysis-regime guard: SAUVER 's' on a timeline "
                                         r"with a geometrically nonlinear stage \(regime second_order active\): a "
                                         r"save point does not hold the regimes of the stages.* save points are "
                                         r"taken on linear timelines only$"):
        m.solve_phasage(law(), 28.0, t)


def test_ledger_note_after_release_of_loaded_bars_and_weighted_refusal():
    m, nodes, bars, sup = two_span()
    t = tavo.Timeline()
    t.activate(bars, sup)
    t.charg(udl(bars))
    t.deactivate(bars[PER:], [sup[2]])
    p = m.solve_phasage(law(), 28.0, t)
    note = p.ledger_note()
    assert note.startswith("deactivate of force-carrying bars [5, 6, 7, 8] at date 28 (bar removal releases")
    with pytest.raises(ValueError, match=r"^weighted state failed: the S\(G\)/S\(Po\)/S\(DeltaP\) origin ledgers "
                                         r"were invalidated by: deactivate .* read the states themselves "
                                         r"\(Phasage.results\) instead$"):
        p.weighted(1.0, 1.0, 1.0)
    # Span 2 leaves with its load: what it took from node B springs back,
    # and span 1 is a simple span again (qL/2 at each end, no moment at B).
    r, last = final(p)
    assert r.reaction(sup[2], "dy", last) == 0.0
    assert rel(r.reaction(sup[0], "dy", last), Q * L / 2, 1e-9)
    assert rel(r.reaction(sup[1], "dy", last), Q * L / 2, 1e-9)
    assert abs(r.bar_force_at(bars[PER - 1], "Mz", 1.0, last)) < 1e-6 * Q * L * L


# ---------------------------------------------------------------- phase hinges at moment-free joints


def extended_cantilever(reverse, hinge_at):
    """A three-bar cantilever of 20 m along X carrying 300 kN at its tip, then
    a 10 m bar from the tip to a prop under 30 kN/m, with a hinge (ry)
    placed between the two stages at `hinge_at` ("tip" or "root"). `reverse`
    draws every bar from its far node back to its near one. Returns (prop
    reaction, root moment reaction, moment of the cantilever at the tip)."""
    span, n, l4, q, tip_load = 20.0, 3, 10.0, 30e3, 300e3
    m = tavo.Model("spatiale")
    mat = m.add_material(E=E, nu=0.2)
    sec = m.add_section(sx=A, ix=0.01, iy=I, iz=I)
    nodes = [m.add_node(span * i / n, 0.0, 0.0) for i in range(n + 1)] + [m.add_node(span + l4, 0.0, 0.0)]
    bars = [m.add_bar(*((nodes[i + 1], nodes[i]) if reverse else (nodes[i], nodes[i + 1])), sec, mat)
            for i in range(n + 1)]
    m.support(nodes[0], "dx dy dz rx ry rz")
    m.support(nodes[-1], "dy dz rx")
    t = tavo.Timeline()
    t.activate(bars[:n], [nodes[0]])
    first = tavo.PhaseLoads()
    first.nodal_force(nodes[n], fz=-tip_load)
    t.charg(first)
    bar, far = (bars[n - 1], True) if hinge_at == "tip" else (bars[0], False)
    t.place_hinge(bar, "origin" if far == reverse else "extremity", ry=True)
    t.activate(bars[n:], [nodes[-1]])
    second = tavo.PhaseLoads()
    second.bar_uniform(bars[n], wz=-q)
    t.charg(second)
    r, last = final(m.solve_phasage(law(), 28.0, t))
    at_tip = r.bar_force_at(bars[n - 1], "My", 0.0 if reverse else 1.0, last)
    return r.reaction(nodes[-1], "dz", last), r.reaction(nodes[0], "ry", last), at_tip


@pytest.mark.parametrize("reverse", [False, True])
def test_hinge_at_a_moment_free_tip_is_placed_in_either_drawing(reverse):
    # Drawn root to tip, the tip moment after the first stage came out as
    # 7.5e-9 N m of rounding beside a 6e6 N m root moment and the hinge was
    # refused; drawn tip to root it was exactly 0 and accepted.
    prop, root, at_tip = extended_cantilever(reverse, "tip")
    # Hinged at the tip, the new bar is simply supported: the prop takes
    # q l / 2, and the cantilever root both loads times 20 m (hogging).
    assert prop == pytest.approx(30e3 * 10.0 / 2, rel=1e-12)
    assert root == pytest.approx(-(300e3 + 150e3) * 20.0, rel=1e-12)
    assert abs(at_tip) <= 1e-12 * 6e6


@pytest.mark.parametrize("reverse", [False, True])
def test_hinge_where_a_moment_stands_is_refused_in_either_drawing(reverse):
    with pytest.raises(ValueError) as e:
        extended_cantilever(reverse, "root")
    end = "Extremity" if reverse else "Origin"
    assert str(e.value) == (
        "phasage failed: phasage hinge event on bar 1 (%s end) rejected: the accumulated end force at ry is non-zero; "
        "placing a hinge there would have to release it (a spring-back), which the run does not do \u2014 place "
        "hinges on moment-free joints or before loading" % end)


# ---------------------------------------------------------------- regimes


def column(n=8, h=10.0):
    m, nodes, bars, _, _ = bar_line("plane", dict(E=E, nu=0.2), dict(sx=A, ix=0.01, iy=I, iz=I), h, n, along="y")
    m.support(nodes[0], "dx dy rz")
    return m, nodes, bars


@pytest.mark.parametrize("ratio", [0.1, 0.3, 0.6])
def test_second_order_stage_amplifies_the_sway_of_a_compressed_cantilever(ratio):
    m, nodes, bars = column()
    h = 10.0
    pcr = math.pi**2 * E * I / (4 * h * h)
    P, H = ratio * pcr, 1e4
    axial, lateral = tavo.PhaseLoads(), tavo.PhaseLoads()
    axial.nodal_force(nodes[-1], fy=-P)
    lateral.nodal_force(nodes[-1], fx=H)
    t = tavo.Timeline()
    t.activate(bars, [nodes[0]])
    t.set_regime("second_order")
    t.charg(axial)
    t.charg(lateral)
    p = m.solve_phasage(law(), 28.0, t)
    r, last = final(p)
    k = math.sqrt(P / (E * I))
    exact = H * h**3 / (3 * E * I) * 3 * (math.tan(k * h) - k * h) / (k * h) ** 3
    assert r.node_disp(nodes[-1], "dx", last) == pytest.approx(exact, rel=2e-3)
    assert p.regime_stamps() == [("charg", "second_order")] * 2
    assert p.ledger_note().startswith("charg solved under the second_order regime at date 28 (weighting the ledgers "
                                      "adds them by superposition")


def test_corotational_stage_with_small_loads_is_nearly_linear():
    m, nodes, bars = column()
    lateral = tavo.PhaseLoads()
    lateral.nodal_force(nodes[-1], fx=1e3)
    t = tavo.Timeline()
    t.activate(bars, [nodes[0]])
    t.set_regime("corotational")
    t.charg(lateral)
    r, last = final(m.solve_phasage(law(), 28.0, t))
    assert r.node_disp(nodes[-1], "dx", last) == pytest.approx(1e3 * 10.0**3 / (3 * E * I), rel=1e-4)


# ---------------------------------------------------------------- values along bars

def along_model(hinged):
    """A clamped bar hinged at its far end (or not), a bar on a Winkler bed
    and a tapered bar; returns (model, nodes, bars, supports, load groups as
    (method, args, kw))."""
    m = tavo.Model("plane")
    mat = m.add_material(E, nu=0.2, rho=2500.0)
    sec = m.add_section(sx=A, ix=0.01, iy=I, iz=I)
    taper = m.add_section_var_lin({"sx": A, "ix": 0.01, "iy": I, "iz": I},
                                  {"sx": A / 3, "ix": 0.005, "iy": I / 4, "iz": I / 4}, "y")
    nodes = [m.add_node(x, 0.0, 0.0) for x in (0.0, 8.0, 14.0, 20.0)]
    bars = [m.add_bar(nodes[0], nodes[1], sec, mat, rz_ex=hinged), m.add_bar(nodes[1], nodes[2], sec, mat),
            m.add_bar(nodes[2], nodes[3], taper, mat)]
    m.bar_soil_zones(bars[1], [(0.0, 2e7, 0.0, 0.0, 2.5), (0.0, 5e7, 0.0, 0.0, 6.0)])
    sup = [nodes[0], nodes[1], nodes[3]]
    m.support(nodes[0], "dx dy rz")
    m.support(nodes[1], "dy")
    m.support(nodes[3], "dy")
    groups = [[("bar_uniform", (bars[0],), {"wy": -2e4})],
              [("bar_uniform", (bars[1],), {"wy": -3e4}), ("self_weight", (), {"gy": -9.81, "gz": 0.0})]]
    return m, nodes, bars, sup, groups


def load_all(target, loads):
    for method, args, kw in loads:
        getattr(target, method)(*args, **kw)
    return target


def same_along_bars(r, case, ref, bars):
    for b in bars:
        for xi in (0.2, 0.5, 0.85):
            for dof in ("dy", "rz"):
                assert r.bar_disp_at(b, dof, xi, case) == pytest.approx(ref.bar_disp_at(b, dof, xi), rel=1e-9)
            for comp in ("Ty", "Mz"):
                assert r.bar_force_at(b, comp, xi, case) == pytest.approx(ref.bar_force_at(b, comp, xi), rel=1e-9,
                                                                          abs=1e-6)


@pytest.mark.parametrize("driver", ["timeline", "resumed", "staged", "second_order"])
def test_phasing_states_read_along_their_bars_as_the_static_case(driver):
    # A phasing state holds the same bars as a static case of the same loads:
    # end values, and between the ends the deflection bubble, the shape of a
    # varying self weight, the bed pressure, and at a hinge the bar's own end
    # rotation (a propped cantilever read at mid-span was half its true
    # deflection). The second-order regime refuses hinges: its bar is clamped.
    m, nodes, bars, sup, groups = along_model(hinged=driver != "second_order")
    ref = load_all(m.load_case("Q"), groups[0] + groups[1]) and m.solve()
    if driver == "staged":
        s = tavo.Stage()
        s.activate_bars(bars)
        s.activate_supports(sup)
        r = m.solve_staged_construction([load_all(s, groups[0] + groups[1])])
        same_along_bars(r, 0, ref, bars)
        return
    first, second = (load_all(tavo.PhaseLoads(), g) for g in groups)
    t = tavo.Timeline()
    t.activate(bars, sup)
    if driver == "second_order":
        t.set_regime("second_order")
    t.charg(first)
    t.charg(second)
    if driver == "resumed":
        # Resumed right at the save point: the state comes from its JSON text.
        t.sauver("S")
    p = m.solve_phasage(law(), 28.0, t)
    if driver == "resumed":
        p = m.resume_phasage(law(), p.snapshot_json("S"), tavo.Timeline())
    r, last = final(p)
    same_along_bars(r, last, ref, bars)


def test_a_section_swapped_for_a_tapered_one_reads_along_its_bar_after_resumption():
    # ModifySection puts a tapered section in place of a constant one before
    # the load: the state reads along the bar as a static case of the tapered
    # bar, and so does the state read back from its save point, which gets
    # the swapped section again (its JSON text holds no section profile).
    def model(tapered_from_start):
        m = tavo.Model("plane")
        mat = m.add_material(E, nu=0.2)
        sec = m.add_section(sx=A, ix=0.01, iy=I, iz=I)
        taper = m.add_section_var_lin({"sx": A, "ix": 0.01, "iy": I, "iz": I},
                                      {"sx": A / 3, "ix": 0.005, "iy": I / 4, "iz": I / 4}, "y")
        nodes = [m.add_node(x, 0.0, 0.0) for x in (0.0, 10.0)]
        bar = m.add_bar(nodes[0], nodes[1], taper if tapered_from_start else sec, mat)
        m.support(nodes[0], "dx dy rz")
        m.support(nodes[1], "dy")
        return m, nodes, bar, taper

    m, nodes, bar, taper = model(False)
    t = tavo.Timeline()
    t.activate([bar], nodes)
    t.modify_section(bar, taper)
    t.charg(udl([bar]))
    t.sauver("S")
    conc = law(material=idle_material(m, E))
    whole = m.solve_phasage(conc, 28.0, t)
    resumed = m.resume_phasage(conc, whole.snapshot_json("S"), tavo.Timeline())
    ms, _, sbar, _ = model(True)
    load_all(ms.load_case("Q"), [("bar_uniform", (sbar,), {"wy": -Q})])
    ref = ms.solve()
    for p in (whole, resumed):
        r, last = final(p)
        same_along_bars(r, last, ref, [bar])


# A bed of 5e7 N/m2 under a 10 m bar: its wave length (4 E iz / k)^(1/4)
# falls below 2^-50 of the bar for an iz below this (a section no bar has,
# many orders below any ground's bound).
BED_K = 5e7
BED_IZ = BED_K / (4 * E * (2.0**50 / 10.0) ** 4)


def bed_bar(iz_swap, swapped_from_start=False):
    """A 10 m bar on a bed, clamped at its origin, and the section it is
    swapped for (or drawn with from the start)."""
    m = tavo.Model("plane")
    mat = m.add_material(E, nu=0.2)
    sec = m.add_section(sx=A, ix=0.01, iy=I, iz=I)
    thin = m.add_section(sx=A, ix=0.01, iy=I, iz=iz_swap)
    a, b = m.add_node(0.0, 0.0, 0.0), m.add_node(10.0, 0.0, 0.0)
    bar = m.add_bar(a, b, thin if swapped_from_start else sec, mat)
    m.bar_soil(bar, kfy=BED_K)
    m.support(a, "dx dy rz")
    return m, bar, thin, a


@pytest.mark.parametrize("factor, refused", [(1 / 1.001, True), (1e-6, True), (1.001, False)])
def test_a_section_swap_meets_the_bed_bound_the_solve_checks(factor, refused):
    # The stage that puts a section under a bed too stiff for it is refused
    # with the words the solve of the same bar drawn with that section
    # gives; a section just inside the bound runs, and its bar sinks into
    # the bed by q / k away from its ends (the bed carries the load alone).
    m, bar, thin, a = bed_bar(factor * BED_IZ)
    t = tavo.Timeline()
    t.activate([bar], [a])
    t.modify_section(bar, thin)
    t.charg(udl([bar]))
    conc = law(material=idle_material(m, E))
    if not refused:
        r, last = final(m.solve_phasage(conc, 28.0, t))
        for xi in (0.3, 0.5, 0.9):
            assert r.bar_disp_at(bar, "dy", xi, last) == pytest.approx(-Q / BED_K, rel=1e-9)
        return
    with pytest.raises(ValueError) as staged:
        m.solve_phasage(conc, 28.0, t)
    drawn, _, _, _ = bed_bar(factor * BED_IZ, swapped_from_start=True)
    drawn.load_case("Q").bar_uniform(bar, wy=-Q)
    with pytest.raises(ValueError) as solved:
        drawn.solve()
    words = str(solved.value).split("model error: bar 1: ", 1)[1]
    assert words.startswith("soil kfy must be <= ") and "(4 E iz / k)^(1/4), is below 2^-50" in words
    assert str(staged.value) == "phasage failed: phasage modify_section on bar 1 rejected: " + words


# ---------------------------------------------------------------- concentrated loads and jumps inside bars

P = 1e5  # N
THETA, GAP, SLIP = 0.01, 2e-3, 0.02  # rad, m, m


def pinned_bar(cable=False):
    """A simply supported bar of span L (and, with a cable, a stay between two
    fully fixed anchors, which puts every increment through the coupled cable
    path without touching the bar). Returns (model, bar, supports, cable)."""
    m = tavo.Model("spatiale" if cable else "plane")
    mat = m.add_material(E, nu=0.2)
    sec = m.add_section(sx=A, ix=0.01, iy=I, iz=I)
    a, b = m.add_node(0.0, 0.0, 0.0), m.add_node(L, 0.0, 0.0)
    bar = m.add_bar(a, b, sec, mat)
    m.support(a, "dx dy dz rx" if cable else "dx dy")
    m.support(b, "dy dz" if cable else "dy")
    if not cable:
        return m, bar, [a, b], None
    heads = [m.add_node(x, 5.0, 5.0) for x in (0.0, L)]
    for h in heads:
        m.support(h, "dx dy dz rx ry rz")
    return m, bar, [a, b] + heads, m.add_cable_element(heads[0], heads[1], 0.999 * L, 1e8, 0.0)


def point_loads(target, loads):
    for bar, at, fy in loads:
        target.bar_concentrated(bar, at, fy=fy)
    return target


def jumps(target, bar):
    """A gap and a kink at 0.3, a shear slip at mid-span."""
    target.dislocation(bar, 0.3, [GAP, 0.0, 0.0, THETA])
    target.shear_dislocation(bar, 0.5, vy=SLIP)
    return target


ALONG = (0.0, 0.2, 0.3, 0.3 + 1e-9, 0.5, 0.5 + 1e-9, 0.85, 1.0)


def same_as_static(r, case, ref, bar, ref_case=0, dofs=("dx", "dy", "rz")):
    for xi in ALONG:
        for comp in ("N", "Ty", "Mz"):
            assert r.bar_force_at(bar, comp, xi, case) == pytest.approx(ref.bar_force_at(bar, comp, xi, ref_case),
                                                                        rel=1e-9, abs=1e-6)
        for dof in dofs:
            assert r.bar_disp_at(bar, dof, xi, case) == pytest.approx(ref.bar_disp_at(bar, dof, xi, ref_case),
                                                                      rel=1e-9, abs=1e-15)


def phasing_state(driver, apply):
    """The final state of the simply supported bar loaded by apply(target,
    bar) through one phasing driver: (results, case index)."""
    m, bar, sup, cable = pinned_bar(cable=driver == "cables")
    t = tavo.Timeline()
    t.activate([bar], sup)
    if driver == "staged":
        s = apply(tavo.Stage(), bar)
        s.activate_bars([bar])
        s.activate_supports(sup)
        return m.solve_staged_construction([s]), 0
    if driver == "creep_phasing":
        apply(m.load_case("G"), bar)
        return m.solve_creep_phasing(law(), 28.0, [400.0]), 0
    if driver == "cables":
        t.activate_cables([cable])
        t.charg(apply(tavo.PhaseLoads(), bar))
        return final(m.solve_phasage_cables(law(), 28.0, t)[0])
    if driver == "second_order":
        t.set_regime("second_order")
    if driver == "resumed":
        t.sauver("S")
    t.charg(apply(tavo.PhaseLoads(), bar))
    p = m.solve_phasage(law(), 28.0, t)
    if driver == "resumed":
        suffix = tavo.Timeline()
        suffix.charg(apply(tavo.PhaseLoads(), bar))
        p = m.resume_phasage(law(), p.snapshot_json("S"), suffix)
    return final(p)


def static_case(apply):
    m, bar, _, _ = pinned_bar()
    apply(m.load_case("Q"), bar)
    return m.solve()


DRIVERS = ["timeline", "resumed", "staged", "second_order", "cables"]


@pytest.mark.parametrize("driver", DRIVERS)
def test_central_point_load_reads_pl_over_4_and_its_shear_jump_as_the_static_case(driver):
    # Spread along the bar, the load read P L / 8 at mid-span with no jump of
    # the shear force: the state now keeps the force at its abscissa.
    def apply(target, bar):
        return point_loads(target, [(bar, 0.5, -P)])

    r, case = phasing_state(driver, apply)
    bar = 1
    assert r.bar_force_at(bar, "Mz", 0.5, case) == pytest.approx(P * L / 4, rel=1e-9)
    assert r.bar_force_at(bar, "Ty", 0.25, case) == pytest.approx(-P / 2, rel=1e-9)
    assert r.bar_force_at(bar, "Ty", 0.5 + 1e-12, case) - r.bar_force_at(bar, "Ty", 0.5, case) == pytest.approx(P)
    assert r.bar_disp_at(bar, "dy", 0.5, case) == pytest.approx(-P * L**3 / (48 * E * I), rel=1e-9)
    same_as_static(r, case, static_case(apply), bar)


@pytest.mark.parametrize("driver", ["staged", "creep_phasing"])
def test_dislocations_read_their_jumps_as_the_static_case(driver):
    # The bar is statically determinate: its parts move as rigid bodies. The
    # kink turns the part beyond 0.3 by THETA, the slip moves the part beyond
    # mid-span by -SLIP, and the part before the kink turns about the origin
    # so that the extremity stays on its support: at 0.45,
    # dy = -(THETA L 0.7 - SLIP) 0.45 + THETA L 0.15 = -24 mm, which the
    # end values interpolated across the jumps read as -25.2 mm. (A charg
    # cannot carry a dislocation: the older drivers are the phasing paths
    # that meet one.)
    r, case = phasing_state(driver, jumps)
    bar = 1
    assert r.bar_disp_at(bar, "dy", 0.45, case) == pytest.approx(-(THETA * L * 0.7 - SLIP) * 0.45 + THETA * L * 0.15,
                                                                 rel=1e-9)
    assert r.bar_disp_at(bar, "dx", 0.3 + 1e-9, case) - r.bar_disp_at(bar, "dx", 0.3, case) == pytest.approx(GAP)
    # Creep phasing shrinks the bar too, which moves it along its axis only.
    dofs = ("dy", "rz") if driver == "creep_phasing" else ("dx", "dy", "rz")
    same_as_static(r, case, static_case(jumps), bar, dofs=dofs)


# Items put inside a bar by successive increments, in units of P for a point
# load and of THETA for a kink.
INSIDE = {
    "point load": lambda target, bar, at, k: target.bar_concentrated(bar, at, fy=k * P),
    "dislocation": lambda target, bar, at, k: target.dislocation(bar, at, [0.0, 0.0, 0.0, k * THETA]),
}


def put_inside(kind, target, bar, items):
    for at, k in items:
        INSIDE[kind](target, bar, at, k)
    return target


@pytest.mark.parametrize("driver, kind", [("timeline", "point load"), ("staged", "point load"),
                                          ("staged", "dislocation")])
@pytest.mark.parametrize(
    "increments, held",
    [
        # Items at one abscissa add up; another abscissa keeps its own.
        ([[(0.5, -1)], [(0.5, -0.5), (0.3, 2)]], [(0.5, -1.5), (0.3, 2)]),
        # An item taken off again leaves nothing along the bar.
        ([[(0.5, -1), (0.3, 1)], [(0.5, 1)]], [(0.3, 1)]),
        ([[(0.5, -1)], [(0.5, 1)]], []),
    ],
    ids=["summed", "partly taken off", "taken off"],
)
def test_items_inside_a_bar_of_successive_increments_sum_as_one_static_case(increments, held, driver, kind):
    m, bar, sup, _ = pinned_bar()
    if driver == "staged":
        stages = [put_inside(kind, tavo.Stage(), bar, inc) for inc in increments]
        stages[0].activate_bars([bar])
        stages[0].activate_supports(sup)
        r, last = m.solve_staged_construction(stages), len(increments) - 1
    else:
        t = tavo.Timeline()
        t.activate([bar], sup)
        for k, inc in enumerate(increments):
            t.charg(put_inside(kind, tavo.PhaseLoads(), bar, inc))
            t.etat(str(k))
        p = m.solve_phasage(law(), 28.0, t)
        r, last = final(p)
    put_inside(kind, m.load_case("first"), bar, increments[0])
    put_inside(kind, m.load_case("held"), bar, held)
    ref = m.solve()  # case 0 is the first increment alone, case 1 what the run holds at its end
    same_as_static(r, 0, ref, bar, 0)
    same_as_static(r, last, ref, bar, 1)
    if driver == "timeline":
        # Every load is a permanent one: S(G) is the whole state, and its
        # weight scales the static case.
        same_as_static(p.weighted(1.35, 1.0, 1.0), 0, ref.combine([(1, 1.35)]), bar)


def test_a_bar_cast_again_starts_without_its_former_point_load():
    m, bar, sup, _ = pinned_bar()
    t = tavo.Timeline()
    t.activate([bar], sup)
    t.charg(point_loads(tavo.PhaseLoads(), [(bar, 0.5, -P)]))
    t.deactivate([bar])
    t.activate([bar])
    r, last = final(m.solve_phasage(law(), 28.0, t))
    for xi in (0.25, 0.5, 0.75):
        for comp in ("Ty", "Mz"):
            assert r.bar_force_at(bar, comp, xi, last) == 0.0


@pytest.mark.parametrize("kernel", ["one_shot", "volterra", "kelvin_chain", "creep_phasing"])
def test_a_point_load_creeps_in_proportion_to_its_elastic_rotations(kernel):
    # A simply supported bar loaded once creeps by its elastic deformation
    # times one ratio, whatever the shape of the load: the pseudo-load follows
    # the triangle of a point load's moment, not the parabola through its end
    # and mid-span values (which, spread or not, is exact for a uniform load
    # only).
    def creep_over_elastic(load):
        m, bar, sup, _ = pinned_bar()
        conc = law()
        if kernel == "creep_phasing":
            load(m.load_case("G"), bar)
            elastic = m.solve()
            r = m.solve_creep_phasing(conc, 28.0, [400.0])
            return [r.node_disp(n, "rz", 0) / elastic.node_disp(n, "rz") - 1 for n in sup]
        t = tavo.Timeline()
        t.activate([bar], sup)
        t.charg(load(tavo.PhaseLoads(), bar))
        t.etat("elastic")
        t.date(400.0)
        r, last = final(m.solve_phasage(conc, 28.0, t, kernel))
        return [r.node_disp(n, "rz", last) / r.node_disp(n, "rz", 0) - 1 for n in sup]

    point = creep_over_elastic(lambda target, bar: target.bar_concentrated(bar, 0.3, fy=-P) or target)
    spread = creep_over_elastic(lambda target, bar: target.bar_uniform(bar, wy=-P / L) or target)
    assert 0.5 < spread[0] < 5
    assert point == pytest.approx(spread, rel=1e-9)


@pytest.mark.parametrize("bonded, profile, q", [(True, (0.0, -0.3, 0.0), 25 * P / (16 * L)),
                                                 (False, (-0.3, -0.3, -0.3), 1.5 * P / L)],
                         ids=["bonded", "unbonded"])
def test_a_live_tendon_reads_the_concrete_strain_of_a_point_load(bonded, profile, q):
    # A bonded tendon takes the concrete strain section by section: nothing
    # at the ends of this parabola (e = 0, M = 0), and along the bar the mean
    # of e M, whose integral 5 P L^2 e_mid / 48 under a central P is the
    # q L^3 e_mid / 15 of a uniform q = 25 P / (16 L). An unbonded straight
    # one takes the mean strain along the bar, P L / 8 as for q = 1.5 P / L.
    # Equal strains, equal redistribution onto the tendon (spread evenly, the
    # point load read 1/2 and 2/3 of it).
    def redistribution(load):
        m, bar, sup, _ = pinned_bar()
        t = tavo.Timeline()
        t.activate([bar], sup)
        t.prestress_losses(tavo.Tendon(bar, *profile, 3e6), ep=195000.0, ap=2.5e-3, bonded=bonded)
        t.charg(load(tavo.PhaseLoads(), bar))
        p = m.solve_phasage(law(), 28.0, t)
        assert [e for e, _ in p.regime_stamps()] == ["prestress", "charg", "redistribution"]
        led = p.ledgers()  # S(Po): the prestress, then its redistribution
        return [led.node_disp(n, "rz", 1) for n in sup]

    point = redistribution(lambda target, bar: target.bar_concentrated(bar, 0.5, fy=-P) or target)
    spread = redistribution(lambda target, bar: target.bar_uniform(bar, wy=-q) or target)
    assert point == pytest.approx(spread, rel=1e-9)


# ---------------------------------------------------------------- creep of varying sections

def tapered_member(pieces=1, constant=False, propped=False, steep=False):
    """A cantilever of span L clamped at its origin whose depth halves toward
    its tip (inertia 8:1, area 2:1), as one bar or cut into `pieces` bars on
    the same profile; with `constant`, the tip's section all along; with
    `steep`, inertia and area falling linearly 20:1 instead (a web widening
    toward the root); with `propped`, a roller under the tip as well.
    Returns (model, nodes, bars, supports)."""
    m = tavo.Model("plane")
    mat = m.add_material(E, nu=0.2)

    def props(x):
        if steep:
            f = 20.0 - 19.0 * x / L
            return {"sx": A * f, "ix": 0.01, "iy": I * f, "iz": I * f}
        h = 1.0 if constant else 2.0 - x / L
        return {"sx": A * h, "ix": 0.01, "iy": I * h ** 3, "iz": I * h ** 3}

    # The height along y varies iz as its cube; along z, iz linearly.
    axis = "z" if steep else "y"
    nodes = [m.add_node(L * i / pieces, 0.0, 0.0) for i in range(pieces + 1)]
    tapers = [m.add_section_var_lin(props(L * i / pieces), props(L * (i + 1) / pieces), axis) for i in range(pieces)]
    bars = [m.add_bar(nodes[i], nodes[i + 1], tapers[i], mat) for i in range(pieces)]
    m.support(nodes[0], "dx dy rz")
    sup = [nodes[0]]
    if propped:
        m.support(nodes[-1], "dy")
        sup.append(nodes[-1])
    return m, nodes, bars, sup


def member_load(kind, target, bars, nodes):
    """A tip force, a uniform load, or a point force at 0.3 L (inside a bar)."""
    if kind == "tip":
        target.nodal_force(nodes[-1], fy=-P)
    elif kind == "uniform":
        for b in bars:
            target.bar_uniform(b, wy=-P / L)
    else:
        at = 0.3 * len(bars)
        target.bar_concentrated(bars[int(at)], at - int(at), fy=-P)
    return target


def creep_of(kernel, load, **member):
    """(creep over elastic of the tip rotation and of the deflection at 0.6 L
    (or at the tip when the member is free there), elastic and crept support
    reactions) after creep from 28 to 100 and 400 days."""
    m, nodes, bars, sup = tapered_member(pieces=member.pop("pieces", 5), **member)
    conc = law()
    probe = nodes[3 * (len(nodes) - 1) // 5] if member.get("propped") else nodes[-1]
    if kernel == "creep_phasing":
        member_load(load, m.load_case("G"), bars, nodes)
        el = m.solve()
        r = m.solve_creep_phasing(conc, 28.0, [100.0, 400.0])
        crept = lambda n, d: r.node_disp(n, d, 1)  # noqa: E731
        elastic = lambda n, d: el.node_disp(n, d)  # noqa: E731
        reactions = [(el.reaction(n, "dy"), r.reaction(n, "dy", 1)) for n in sup]
    else:
        t = tavo.Timeline()
        t.activate(bars, sup)
        if kernel.endswith("second_order"):
            t.set_regime("second_order")
        t.charg(member_load(load, tavo.PhaseLoads(), bars, nodes))
        t.etat("elastic")
        t.date(100.0)
        t.date(400.0)
        r = m.solve_phasage(conc, 28.0, t, kernel.split("/")[0]).results()
        last = 1
        crept = lambda n, d: r.node_disp(n, d, last)  # noqa: E731
        elastic = lambda n, d: r.node_disp(n, d, 0)  # noqa: E731
        reactions = [(r.reaction(n, "dy", 0), r.reaction(n, "dy", last)) for n in sup]
    ratios = [crept(nodes[-1], "rz") / elastic(nodes[-1], "rz") - 1, crept(probe, "dy") / elastic(probe, "dy") - 1]
    return ratios, reactions, crept(probe, "dy")


KERNELS = ["creep_phasing", "one_shot", "volterra", "kelvin_chain", "kelvin_chain/second_order"]


@pytest.mark.parametrize("load", ["tip", "uniform", "point"])
@pytest.mark.parametrize("kernel", KERNELS)
def test_a_tapered_cantilever_creeps_by_the_factor_of_a_constant_one(kernel, load):
    # A determinate member loaded once creeps by one factor whatever its
    # section: its creep curvature is phi M / (E I) with the section's own
    # E I along the bar. Read with the mid-length inertia for the whole bar,
    # a member tapered 8:1 crept 45 % too much.
    tol = 1e-6 if kernel.endswith("second_order") else 1e-9
    factor, _, _ = creep_of(kernel, load, pieces=1, constant=True)
    assert factor[0] == pytest.approx(factor[1], rel=tol)
    if kernel.endswith("second_order"):
        # Without axial force the second-order route creeps as the linear one,
        # a point force's kink included.
        assert factor == pytest.approx(creep_of("kelvin_chain", load, pieces=1, constant=True)[0], rel=tol)
    tips = []
    for pieces in (1, 16):
        ratios, _, tip = creep_of(kernel, load, pieces=pieces)
        assert ratios == pytest.approx(factor, rel=tol), pieces
        tips.append(tip)
    # The same member cut into 16 bars: the same crept tip, the creep
    # strain of the one tapered bar integrated along it to rounding.
    assert tips[1] == pytest.approx(tips[0], rel=1e-10)


@pytest.mark.parametrize("load", ["tip", "uniform", "point"])
def test_a_steeply_tapered_cantilever_creeps_by_the_factor_of_a_constant_one(load):
    # The creep strain phi M / (E I) of one bar whose inertia falls linearly
    # 20:1 is rational along it: integrated to rounding, the bar creeps by
    # the constant member's factor and its tip as that of the member cut
    # into 16 bars (one Gauss rule over the bar was up to 4e-5 off).
    factor, _, _ = creep_of("one_shot", load, pieces=1, constant=True)
    tips = []
    for pieces in (1, 16):
        ratios, _, tip = creep_of("one_shot", load, pieces=pieces, steep=True)
        assert ratios == pytest.approx(factor, rel=1e-9), pieces
        tips.append(tip)
    assert tips[0] < 0.0
    assert tips[1] == pytest.approx(tips[0], rel=1e-10)


@pytest.mark.parametrize("kernel", KERNELS[:4])
def test_a_propped_tapered_member_loaded_once_keeps_its_reactions_while_it_creeps(kernel):
    # Loaded at one age, every fibre creeps by the same factor, so the creep
    # strains are the elastic ones scaled: compatible with the supports, they
    # leave the reactions as they were and scale every displacement.
    factor, _, _ = creep_of(kernel, "uniform", pieces=1, constant=True)
    for pieces in (5, 10):
        ratios, reactions, _ = creep_of(kernel, "uniform", pieces=pieces, propped=True)
        assert ratios == pytest.approx(factor, rel=1e-9)
        for elastic, crept in reactions:
            assert crept == pytest.approx(elastic, rel=1e-9)


@pytest.mark.parametrize("constant", [True, False], ids=["constant", "tapered"])
def test_an_unbonded_tendon_reads_the_mean_strain_of_a_tapered_bar(constant):
    # An unbonded straight tendon follows the mean concrete strain at its
    # level, which the bar's end displacements give by themselves: the
    # elongation less the eccentricity times the change of end rotation, over
    # the length. On a bar tapered 8:1 that mean is the section's own, not
    # the mid-length one's.
    ecc, ep, ap = -0.3, 195000.0, 2.5e-3

    def run(loaded):
        m, nodes, bars, _ = tapered_member(constant=constant)
        m.support(nodes[0], "dx dy")
        m.support(nodes[-1], "dy")
        t = tavo.Timeline()
        t.activate(bars, nodes)
        t.prestress_losses(tavo.Tendon(bars[0], ecc, ecc, ecc, 3e6), ep=ep, ap=ap, bonded=False)
        if loaded:
            pl = tavo.PhaseLoads()
            pl.bar_uniform(bars[0], wy=-P / L)
            pl.nodal_force(nodes[-1], fx=2 * P)
            t.charg(pl)
        return m.solve_phasage(law(), 28.0, t).ledgers(), nodes, bars[0]

    led, nodes, bar = run(True)
    bare, _, _ = run(False)
    a, b = nodes
    # S(G) holds the load alone, S(Po) the tendon and its redistribution.
    mean = ((led.node_disp(b, "dx", 0) - led.node_disp(a, "dx", 0))
            - ecc * (led.node_disp(b, "rz", 0) - led.node_disp(a, "rz", 0))) / L
    dn = led.bar_force_at(bar, "N", 0.5, 1) - bare.bar_force_at(bar, "N", 0.5, 1)
    assert abs(mean) > 1e-5
    assert abs(dn) == pytest.approx(ep * 1e6 * ap * abs(mean), rel=1e-9)


# ---------------------------------------------------------------- creep options of the concrete law

COLUMN_H, COLUMN_A, SIGMA = 10.0, 0.25, 24.0  # m, m2, MPa
OPTION_DATES = (60.0, 200.0, 1000.0, 10000.0)


def options_column():
    """A 10 m column of four bars, held at its foot and guided at its head."""
    m, nodes, bars, _, _ = bar_line("plane", dict(E=E, nu=0.2), dict(sx=COLUMN_A, ix=0.01, iy=0.005, iz=0.005),
                                    COLUMN_H, 4, along="y")
    m.support(nodes[0], "dx dy rz")
    m.support(nodes[-1], "dx")
    return m, nodes, bars


def column_head(kernel, load, **flags):
    """The head's movement along the column at 10,000 days, and the law."""
    m, nodes, bars = options_column()
    c = tavo.Concrete("ec2", 40.0, rh=70.0, **flags)
    if kernel == "held case":
        m.load_case("G").nodal_force(nodes[-1], fy=load)
        return m.solve_creep_phasing(c, 28.0, list(OPTION_DATES)).node_disp(nodes[-1], "dy", len(OPTION_DATES) - 1), c
    t = tavo.Timeline()
    t.activate(bars, [nodes[0], nodes[-1]])
    pl = tavo.PhaseLoads()
    pl.nodal_force(nodes[-1], fy=load)
    t.charg(pl)
    for d in OPTION_DATES:
        t.date(d)
    p = m.solve_phasage(c, 28.0, t, kernel)
    return p.results().node_disp(nodes[-1], "dy", len(p.etat_labels())), c


@pytest.mark.parametrize("kernel", ["one_shot", "volterra", "kelvin_chain", "held case"])
def test_creep_options_act_on_an_axially_loaded_column(kernel):
    # Compressed at 24 MPa, half its 48 MPa strength at 28 days: the
    # non-linear law creeps by exp(1.5 (0.5 - 0.45)) = 1.078 times the linear
    # creep. Stretched at 24 MPa without tensile creep, the head moves by
    # the elastic stretch less the free shrinkage alone.
    load = SIGMA * 1e6 * COLUMN_A
    linear, c = column_head(kernel, -load)
    free = -(c.shrinkage(OPTION_DATES[-1]) - c.shrinkage(28.0)) * COLUMN_H
    elastic = load * COLUMN_H / (E * COLUMN_A)
    creep = linear - (free - elastic)
    exact = -elastic * c.creep_strain_ratio() * c.creep_coefficient(OPTION_DATES[-1], 28.0)
    assert creep == pytest.approx(exact, rel=1e-3 if kernel == "kelvin_chain" else 1e-9)
    factor = tavo.Concrete.nonlinear_creep_factor(SIGMA, c.strength(28.0))
    assert factor == pytest.approx(1.0779, abs=1e-4)
    nonlinear, _ = column_head(kernel, -load, linear_creep=False)
    assert nonlinear < linear < 0
    assert nonlinear - (free - elastic) == pytest.approx(factor * creep, rel=1e-12)
    # Tensile creep off changes nothing in compression, the non-linear law
    # nothing below 0.45 fc (tension included).
    assert column_head(kernel, -load, tensile_creep=False)[0] == linear
    stretched, _ = column_head(kernel, load)
    assert column_head(kernel, load, linear_creep=False)[0] == stretched
    no_tensile_creep, _ = column_head(kernel, load, tensile_creep=False)
    assert stretched > no_tensile_creep > 0
    assert no_tensile_creep == pytest.approx(elastic + free, rel=1e-12)


@pytest.mark.parametrize("flags, named", [({"linear_creep": False}, "linear_creep=False"),
                                          ({"tensile_creep": False}, "tensile_creep=False"),
                                          ({"linear_creep": False, "tensile_creep": False},
                                           "linear_creep=False and tensile_creep=False")])
@pytest.mark.parametrize("kernel", ["one_shot", "volterra", "kelvin_chain", "held case"])
def test_creep_options_refuse_a_bar_that_bends(kernel, flags, named):
    # A bending bar's fibres stand at stresses its creep strains cannot
    # follow one by one: the option is refused rather than ignored.
    m, nodes, bars, sup = two_span(spans=1)
    c = tavo.Concrete("ec2", 40.0, **flags)
    with pytest.raises(ValueError) as e:
        if kernel == "held case":
            lc = m.load_case("G")
            for b in bars:
                lc.bar_uniform(b, wy=-Q)
            m.solve_creep_phasing(c, 28.0, [100.0])
        else:
            t = tavo.Timeline()
            t.activate(bars, sup)
            t.charg(udl(bars))
            t.date(100.0)
            m.solve_phasage(c, 28.0, t, kernel)
    text = str(e.value)
    prefix = "creep phasing failed: " if kernel == "held case" else "phasage failed: "
    assert text.startswith(prefix + f"model error: unsupported feature: creep of bar {bars[0]} under the concrete "
                           f"law's {named}: the bar bends (Mz = "), text
    assert text.endswith("keep the law linear (linear_creep=True, tensile_creep=True) for a structure whose bars bend")


@pytest.mark.parametrize("kernel, tol", [("volterra", 1e-9), ("kelvin_chain", 2e-3)])
def test_hereditary_kernels_take_the_nonlinear_factor_of_each_step_at_its_date(kernel, tol):
    # 14 MPa at 28 days (below 0.45 fc: linear), then 14 MPa more at 60
    # days: the second step creeps from 60 days on, by the factor of the
    # 28 MPa it leaves against fc(60), as the law's own creep increments say.
    m, nodes, bars = options_column()
    c = tavo.Concrete("ec2", 40.0, rh=70.0, linear_creep=False)
    step = 14e6 * COLUMN_A
    t = tavo.Timeline()
    t.activate(bars, [nodes[0], nodes[-1]])
    for date in (None, 60.0):
        if date:
            t.date(date)
        pl = tavo.PhaseLoads()
        pl.nodal_force(nodes[-1], fy=-step)
        t.charg(pl)
    end = OPTION_DATES[-1]
    t.date(end)
    p = m.solve_phasage(c, 28.0, t, kernel)
    head = p.results().node_disp(nodes[-1], "dy", len(p.etat_labels()))
    free = -(c.shrinkage(end) - c.shrinkage(28.0)) * COLUMN_H
    elastic = -2 * step * COLUMN_H / (E * COLUMN_A)
    r, s = c.creep_strain_ratio(), 14e6 / E
    factor = tavo.Concrete.nonlinear_creep_factor(28.0, c.strength(60.0))
    assert factor > 1.1
    exact = -s * r * COLUMN_H * (c.creep_coefficient(end, 28.0) + factor * c.creep_coefficient(end, 60.0))
    assert head - elastic - free == pytest.approx(exact, rel=tol)
