"""Tendons anchored where a bar end is released (a hinge drawn on the bar, a
phase hinge): the anchor's force and moment act on the tendon's own bar, on
its side of the hinge. Oracles: prestress on a statically determinate
structure leaves no reaction and a moment P e(x) all along the bar; a
cantilever under its tendon's uniform moment deflects by M a^2 / (2 E I);
spans made continuous after prestressing take the restraint moment of the
discrete Dischinger recurrence (one_shot) and of the creep integral
(volterra, Kelvin chain)."""
import math

import pytest

import tavo

E, A, I = 35e9, 6.0, 3.0
EI = E * I
L, P = 30.0, 8e6
LAW = tavo.Concrete("ceb90", 35.0, rh=70.0)


def spans(hinge, reversed_first=False):
    """Two 30 m spans on three bearings with a hinge over the pier, drawn as
    `hinge` says: "rz_ex" on the first bar, "rz_or" on the second, "phase" a
    Timeline.place_hinge (placed by `timeline`). reversed_first draws the
    first bar from the pier back to the abutment, released at its origin."""
    m = tavo.Model("plane")
    mat = m.add_material(E=E, nu=0.2)
    sec = m.add_section(sx=A, ix=1.0, iy=I, iz=I)
    n = [m.add_node(x, 0.0, 0.0) for x in (0.0, L, 2 * L)]
    first = dict(rz_or=True) if reversed_first else dict(rz_ex=True) if hinge == "rz_ex" else {}
    b1 = m.add_bar(n[1], n[0], sec, mat, **first) if reversed_first else m.add_bar(n[0], n[1], sec, mat, **first)
    b2 = m.add_bar(n[1], n[2], sec, mat, **(dict(rz_or=True) if hinge == "rz_or" else {}))
    m.support(n[0], "dx dy")
    m.support(n[1], "dy")
    m.support(n[2], "dy")
    return m, n, (b1, b2)


def timeline(bars, nodes, hinge):
    t = tavo.Timeline()
    t.activate(list(bars), nodes)
    if hinge == "phase":
        t.place_hinge(bars[0], "extremity", rz=True)
    return t


# (e_start, e_mid, e_end) of span 1 from the abutment to the pier, m along
# the bar's +y as drawn from the abutment: straight, and draped with its
# anchor at the hinge off the axis and inclined.
PROFILES = {"straight": (-0.6, -0.6, -0.6), "draped": (0.0, -0.8, 0.3)}


def e_along(profile, xi):
    e0, em, e1 = profile
    return e0 + (4 * em - 3 * e0 - e1) * xi + 2 * (e0 - 2 * em + e1) * xi * xi


@pytest.mark.parametrize("shape", PROFILES)
@pytest.mark.parametrize("hinge, reversed_first",
                         [("rz_ex", False), ("rz_or", False), ("phase", False), ("rz_ex", True)])
def test_prestress_on_two_hinged_spans_is_statically_determinate(shape, hinge, reversed_first):
    m, n, bars = spans(hinge, reversed_first)
    profile = PROFILES[shape]
    # A bar drawn from the pier turns the abscissa and the local y round.
    drawn = tuple(-e for e in reversed(profile)) if reversed_first else profile
    t = timeline(bars, n, "phase" if hinge == "phase" else None)
    t.prestress(tavo.Tendon(bars[0], *drawn, P))
    t.etat("span 1")
    t.prestress(tavo.Tendon(bars[1], *PROFILES[shape], P))
    p = m.solve_phasage(LAW, 28.0, t)
    r = p.results()
    for case in (0, 1):
        # A determinate structure: self-equilibrated bar loads leave no
        # reaction at all.
        for node in n:
            for dof in ("dx", "dy", "rz"):
                assert abs(r.reaction(node, dof, case)) < 1e-6 * P
        for xi in (0.0, 0.25, 0.5, 0.75, 1.0):
            # Span 1 carries its own tendon, P e(x) (local sign of the bar as
            # drawn), and the axial force -P, up to its hinged end.
            assert r.bar_force_at(bars[0], "Mz", xi, case) == pytest.approx(P * e_along(drawn, xi), abs=1e-6 * P)
            assert r.bar_force_at(bars[0], "N", xi, case) == pytest.approx(-P, rel=1e-12)
            # A tendon in span 1 alone leaves span 2 unmoved and unstressed.
            m2 = r.bar_force_at(bars[1], "Mz", xi, case)
            expected = P * e_along(PROFILES[shape], xi) if case == 1 else 0.0
            assert m2 == pytest.approx(expected, abs=1e-6 * P)
        if case == 0:
            # Span 2 only slides along with the shortening of span 1.
            for xi in (0.0, 0.5, 1.0):
                assert r.bar_disp_at(bars[1], "dx", xi, case) == pytest.approx(-P * L / (E * A), rel=1e-12)
                assert abs(r.bar_disp_at(bars[1], "dy", xi, case)) < 1e-15
                assert abs(r.bar_disp_at(bars[1], "rz", xi, case)) < 1e-15
    if shape == "straight":
        # Span 1 bends under the uniform moment P e = -4.8 MN.m of a tendon
        # below its axis: it cambers up by |P e| L^2 / (8 E I) = 5.14 mm at
        # mid-span, and its own end turns at the hinge by P e L / (2 E I),
        # whichever bar the pier node turns with. Values along a bar are in
        # its own axes: the first bar drawn from the pier has its y down.
        camber = P * 0.6 * L * L / (8 * EI)
        up = -1.0 if reversed_first else 1.0
        assert r.bar_disp_at(bars[0], "dy", 0.5, 0) == pytest.approx(up * camber, rel=1e-9)
        turn = -P * 0.6 * L / (2 * EI)  # clockwise at the pier end
        at_pier = 0.0 if reversed_first else 1.0
        assert r.bar_disp_at(bars[0], "rz", at_pier, 0) == pytest.approx(turn, rel=1e-9)


def variant(kind):
    """The hinged two spans (hinge rz_ex on the first bar) drawn otherwise:
    the first span a haunch deeper at the pier, hung below its nodes on
    rigid arms (its member shortened by 1 m at each end), or in space with
    Z up, its bars rolled a quarter turn so that their local y is Z."""
    m = tavo.Model("spatiale" if kind == "space" else "plane")
    mat = m.add_material(E=E, nu=0.2)
    props = dict(sx=A, ix=1.0, iy=I, iz=I)
    sec = m.add_section(**props)
    n = [m.add_node(x, 0.0, 0.0) for x in (0.0, L, 2 * L)]
    first = dict(rz_ex=True)
    if kind == "haunch":
        deep = dict(sx=2 * A, ix=2.0, iy=4 * I, iz=4 * I)
        b1 = m.add_bar(n[0], n[1], m.add_section_var_para(props, dict(sx=1.2 * A, ix=1.2, iy=1.5 * I, iz=1.5 * I),
                                                          deep), mat, **first)
    elif kind == "offsets":
        b1 = m.add_bar(n[0], n[1], sec, mat, ecc_or=(1.0, -0.8, 0.0), ecc_ex=(-1.0, -0.8, 0.0), **first)
    else:
        first["beta"] = math.pi / 2
        b1 = m.add_bar(n[0], n[1], sec, mat, **first)
    b2 = m.add_bar(n[1], n[2], sec, mat, **({"beta": math.pi / 2} if kind == "space" else {}))
    if kind == "space":
        m.support(n[0], "dx dy dz rx")
        m.support(n[1], "dy dz")
        m.support(n[2], "dy dz")
    else:
        m.support(n[0], "dx dy")
        m.support(n[1], "dy")
        m.support(n[2], "dy")
    return m, n, (b1, b2)


@pytest.mark.parametrize("kind", ["haunch", "offsets", "space", "cables"])
def test_hinged_spans_drawn_otherwise_stay_determinate(kind):
    # "cables": the spans in space, run by the cable-aware driver with a
    # taut cable between two clamped heads above them, which every
    # increment then solves coupled with the frame.
    m, n, bars = variant("space" if kind == "cables" else kind)
    profile = PROFILES["draped"]
    t = timeline(bars, n, None)
    if kind == "cables":
        heads = [m.add_node(x, 0.0, 10.0) for x in (0.0, 2 * L)]
        for h in heads:
            m.support(h, "dx dy dz rx ry rz")
        t.activate(supports=heads)
        t.activate_cables([m.add_cable_element(*heads, 2 * L * 0.999, 1e8, 0.0)])
    t.prestress(tavo.Tendon(bars[0], *profile, P))
    r = (m.solve_phasage_cables(LAW, 28.0, t)[0] if kind == "cables" else m.solve_phasage(LAW, 28.0, t)).results()
    dofs = ("dx", "dy", "dz", "rx", "ry", "rz") if kind in ("space", "cables") else ("dx", "dy", "rz")
    for node in n:
        for dof in dofs:
            assert abs(r.reaction(node, dof)) < 1e-6 * P
    for xi in (0.0, 0.25, 0.5, 0.75, 1.0):
        assert r.bar_force_at(bars[0], "Mz", xi) == pytest.approx(P * e_along(profile, xi), abs=1e-6 * P)
        assert r.bar_force_at(bars[0], "N", xi) == pytest.approx(-P, rel=1e-9)
        assert abs(r.bar_force_at(bars[1], "Mz", xi)) < 1e-6 * P
    for xi in (0.0, 0.5, 1.0):
        for dof in ("dy", "dz", "rx", "ry", "rz") if kind in ("space", "cables") else ("dy", "rz"):
            assert abs(r.bar_disp_at(bars[1], dof, xi)) < 1e-12


def test_second_order_after_prestress_amplifies_the_load_on_the_compressed_span():
    # The tendon's 8 MN compress span 1, which then bends under 100 kN/m as
    # a beam-column pinned at both ends: M(L/2) = P e + q/k^2 (sec(kL/2) - 1)
    # with k^2 = P / (E I), 6.531 MN.m (11.33 of the load against
    # q L^2 / 8 = 11.25); its hinged end keeps P e and span 2 nothing.
    m, n, bars = spans("rz_ex")
    t = timeline(bars, n, None)
    t.prestress(tavo.Tendon(bars[0], -0.6, -0.6, -0.6, P))
    t.set_regime("second_order")
    q = 1e5
    push = tavo.PhaseLoads()
    push.bar_uniform(bars[0], wy=-q)
    t.charg(push)
    r = m.solve_phasage(LAW, 28.0, t).results()
    k = math.sqrt(P / EI)
    assert r.bar_force_at(bars[0], "Mz", 0.5) == pytest.approx(P * -0.6 + q / k**2 * (1 / math.cos(k * L / 2) - 1),
                                                                rel=1e-9)
    for xi in (0.0, 1.0):
        assert r.bar_force_at(bars[0], "Mz", xi) == pytest.approx(P * -0.6, rel=1e-9)
    assert abs(r.bar_force_at(bars[1], "Mz", 0.5)) < 1e-6 * P
    assert [r.reaction(k, "dy") for k in n] == pytest.approx([q * L / 2, q * L / 2, 0.0], abs=1e-6 * q * L)


def cantilevers(per):
    """Two 30 m cantilevers clamped at their roots (the right one free to
    slide along the deck), meeting at a closure node, each cut into `per`
    bars; returns (model, nodes, left bars from the root, right bars from
    the closure)."""
    m = tavo.Model("plane")
    mat = m.add_material(E=E, nu=0.2)
    sec = m.add_section(sx=A, ix=1.0, iy=I, iz=I)
    xs = [2 * L * k / (2 * per) for k in range(2 * per + 1)]
    n = [m.add_node(x, 0.0, 0.0) for x in xs]
    left = [m.add_bar(n[k], n[k + 1], sec, mat) for k in range(per)]
    right = [m.add_bar(n[k], n[k + 1], sec, mat) for k in range(per, 2 * per)]
    m.support(n[0], "dx dy rz")
    m.support(n[-1], "dy rz")
    return m, n, left, right


@pytest.mark.parametrize("per", [1, 3])
def test_balanced_cantilevers_before_closure_bend_under_their_own_tendons(per):
    # Top tendons of P = 8 MN at e = +0.6 m in both arms, the closure hinge
    # open on the left arm's tip: each arm is a cantilever under the uniform
    # moment P e = 4.8 MN.m, whose tip rises by P e a^2 / (2 E I) = 20.57 mm
    # and turns by P e a / (E I); the roots carry nothing.
    m, n, left, right = cantilevers(per)
    t = tavo.Timeline()
    t.activate(left + right, [n[0], n[-1]])
    t.place_hinge(left[-1], "extremity", rz=True)
    for b in left + right:
        t.prestress(tavo.Tendon(b, 0.6, 0.6, 0.6, P))
    r = m.solve_phasage(LAW, 28.0, t).results()
    tip = P * 0.6 * L * L / (2 * EI)
    assert tip == pytest.approx(20.57e-3, abs=1e-5)
    mid = n[per]
    assert r.node_disp(mid, "dy") == pytest.approx(tip, rel=1e-9)
    # The closure node turns with the right arm's tip; the left arm's own
    # tip turns the other way by as much.
    assert r.node_disp(mid, "rz") == pytest.approx(-P * 0.6 * L / EI, rel=1e-9)
    assert r.bar_disp_at(left[-1], "rz", 1.0) == pytest.approx(P * 0.6 * L / EI, rel=1e-9)
    for root in (n[0], n[-1]):
        for dof in ("dy", "rz"):
            assert abs(r.reaction(root, dof)) < 1e-6 * P
    for b in left + right:
        for xi in (0.0, 0.5, 1.0):
            assert r.bar_force_at(b, "Mz", xi) == pytest.approx(P * 0.6, rel=1e-9)


def made_continuous(kernel, dates):
    """Both spans prestressed on day 28 as simple spans (a phase hinge over
    the pier), made continuous at 90 days; the restraint moment over the pier
    at each later date: the pier moment less the tendon's own P e."""
    m, n, bars = spans("phase")
    t = timeline(bars, n, "phase")
    for b in bars:
        t.prestress(tavo.Tendon(b, -0.6, -0.6, -0.6, P))
    t.date(90.0)
    t.close_hinge(bars[0], "extremity")
    for d in dates:
        t.date(d)
        t.etat(str(d))
    r = m.solve_phasage(LAW, 28.0, t, kernel).results()
    return [r.bar_force_at(bars[1], "Mz", 0.0, k) - P * -0.6 for k in range(len(dates))]


AFTER = [90.0 + 10 ** (k / 10) for k in range(-10, 40)] + [10000.0]
# The elastic restraint of the continuous beam: each span's uniform moment
# P e turns its ends by P e L / (2 E I); the pier moment X that closes the
# kink turns each by X L / (3 E I): X = -1.5 P e = +7.2 MN.m.
X_EL = -1.5 * P * -0.6


def test_one_shot_restraint_is_the_discrete_dischinger_recurrence():
    got = made_continuous("one_shot", AFTER)
    keep, prev = 1.0, 90.0
    for d, x in zip(AFTER, got):
        keep *= 1.0 - (LAW.creep_coefficient(d, 28.0) - LAW.creep_coefficient(prev, 28.0))
        prev = d
        assert x == pytest.approx(X_EL * (1.0 - keep), rel=1e-9, abs=1e-9 * X_EL)
    # 4.37 MN.m at 10,000 days, within 1.1 % of Dischinger's continuous
    # X_el (1 - exp(-(phi(t, 28) - phi(90, 28)))) = 4.32 MN.m.
    phi = LAW.creep_coefficient(AFTER[-1], 28.0) - LAW.creep_coefficient(90.0, 28.0)
    assert got[-1] == pytest.approx(X_EL * (1.0 - math.exp(-phi)), rel=0.02)


def exact_restraint(dates):
    """The restraint moment X(t) of the creep integral on the bars' own
    elastic modulus (that of their loading age, which every increment of the
    run uses), J(t, tau) E = 1 + phi(t, tau): the kink over the pier, shut
    at 90 days, stays shut,
        int_90^t J(t, tau) dX(tau) = X_el (J(t, 28) - J(90, 28)).
    X is taken by steps between dates ten times finer than those asked for,
    each step held from its start and the kink shut at its end."""
    fine, prev = [], 90.0
    for d in dates:
        fine += [prev * (d / prev) ** (j / 10) for j in range(1, 11)]
        prev = d
    j = lambda t, tau: 1.0 + LAW.creep_coefficient(t, tau)
    starts = [90.0] + fine[:-1]
    jumps, at = [], {}
    for k, t in enumerate(fine):
        rhs = X_EL * (j(t, 28.0) - j(90.0, 28.0)) - sum(dx * j(t, s) for dx, s in zip(jumps, starts))
        jumps.append(rhs / j(t, starts[k]))
        at[t] = sum(jumps)
    return [at[fine[10 * (k + 1) - 1]] for k in range(len(dates))]


@pytest.mark.parametrize("kernel", ["volterra", "kelvin_chain"])
def test_hereditary_restraint_follows_the_creep_integral(kernel):
    # 10,000 days: 3.05 MN.m of the elastic 7.2, within 0.6 % of the
    # integral (the kernels feel each change from the date before it).
    got = made_continuous(kernel, AFTER)[-1]
    exact = exact_restraint(AFTER)[-1]
    assert got == pytest.approx(exact, rel=0.01)
    assert 0.3 * X_EL < got < 0.5 * X_EL


@pytest.mark.parametrize("losses", [{}, dict(mu=0.2, k=0.001, delta=0.006, ep=195000.0, ap=0.01)])
@pytest.mark.parametrize("hinge", ["rz_ex", "phase"])
def test_a_tendon_drawn_in_pieces_anchors_at_the_hinge_on_its_last_piece(hinge, losses):
    # Span 1 in three 10 m bars, the last one hinged over the pier, and one
    # draped tendon over it given as its three pieces: still determinate, no
    # reaction whatever the losses; without them the moment is P e(x) all
    # along, with them the force falls from the jack and the anchors stay on
    # the tendon's own bars.
    m = tavo.Model("plane")
    mat = m.add_material(E=E, nu=0.2)
    sec = m.add_section(sx=A, ix=1.0, iy=I, iz=I)
    n = [m.add_node(x, 0.0, 0.0) for x in (0.0, 10.0, 20.0, L, 2 * L)]
    bars = [m.add_bar(a, b, sec, mat, **(dict(rz_ex=True) if k == 2 and hinge == "rz_ex" else {}))
            for k, (a, b) in enumerate(zip(n, n[1:]))]
    for node, dofs in ((n[0], "dx dy"), (n[3], "dy"), (n[4], "dy")):
        m.support(node, dofs)
    t = tavo.Timeline()
    t.activate(bars, [n[0], n[3], n[4]])
    if hinge == "phase":
        t.place_hinge(bars[2], "extremity", rz=True)
    e = lambda x: e_along(PROFILES["draped"], x / L)
    pieces = [tavo.Tendon(b, e(x), e(x + 5.0), e(x + 10.0), P) for b, x in zip(bars, (0.0, 10.0, 20.0))]
    t.prestress_losses(pieces, p0=P, **losses)
    r = m.solve_phasage(LAW, 28.0, t).results()
    for node in n:
        for dof in ("dx", "dy", "rz"):
            assert abs(r.reaction(node, dof)) < 1e-6 * P
    for xi in (0.0, 0.5, 1.0):
        assert abs(r.bar_force_at(bars[3], "Mz", xi)) < 1e-6 * P
        assert abs(r.bar_disp_at(bars[3], "dy", xi)) < 1e-15
    for b, x in zip(bars, (0.0, 10.0, 20.0)):
        for xi in (0.0, 0.5, 1.0):
            force = -r.bar_force_at(b, "N", xi)
            assert 0.8 * P < force <= P * (1 + 1e-12)
            if not losses:
                assert r.bar_force_at(b, "Mz", xi) == pytest.approx(P * e(x + 10.0 * xi), abs=1e-6 * P)

def test_a_tendon_stressed_at_the_hinge_leaves_the_other_span_s_tendon_its_force():
    # Span 2's tendon is coupled to the concrete (ap, ep); span 1's, stressed
    # after it, bends only span 1, whose end turns at the hinge apart from
    # span 2: no strain reaches span 2's tendon, whose force stays as it was
    # stressed (the redistribution finds nothing to move).
    m, n, bars = spans("rz_ex")
    t = timeline(bars, n, None)
    t.prestress_losses(tavo.Tendon(bars[1], -0.6, -0.6, -0.6, P), ep=195000.0, ap=0.005)
    t.etat("span 2")
    t.prestress(tavo.Tendon(bars[0], -0.6, -0.6, -0.6, P))
    p = m.solve_phasage(LAW, 28.0, t)
    r = p.results()
    for xi in (0.0, 0.5, 1.0):
        assert r.bar_force_at(bars[1], "N", xi, 1) == pytest.approx(r.bar_force_at(bars[1], "N", xi, 0), rel=1e-12)
        assert r.bar_force_at(bars[1], "Mz", xi, 1) == pytest.approx(P * -0.6, rel=1e-9)
    assert [s for s, _ in p.regime_stamps()] == ["prestress", "prestress"]
