"""A tendon drawn over several bars loses as one tendon: friction along its
whole length, the draw-in of each stressed anchor over the set-back length
along the whole tendon, and the same girder cut into more bars gives the same
answer. The oracle is the textbook loss diagram worked out here by numerical
integration, independently of the module."""
import math

import numpy as np
import pytest
from scipy.integrate import quad
from scipy.optimize import brentq

import tavo

E, A, I = 35e9, 6.0, 3.0
P0, AP, EP, DELTA, MU, K = 15e6, 0.01, 195000.0, 0.006, 0.2, 0.001
SPAN = 30.0
# One parabola per span: 0 at the abutment, -0.5 m at mid-span, +0.5075 m
# over the pier, where the duct turns by 0.234 rad.
A2 = 0.00335
A1 = (-1.0 - 450 * A2) / 30


def ecc(x):
    u = x if x <= SPAN else 2 * SPAN - x
    return A2 * u * u + A1 * u


def slope(x):
    u = x if x <= SPAN else 2 * SPAN - x
    return (2 * A2 * u + A1) * (1 if x <= SPAN else -1)


def girder(n, ends="or", turned=False, **kw):
    """Two 30 m spans, n bars per span, the tendon drawn piece by piece;
    `turned` draws every bar (and the tendon) from the far abutment."""
    m = tavo.Model("plane")
    mat = m.add_material(E=E, nu=0.2)
    sec = m.add_section(sx=A, ix=1.0, iy=I, iz=I)
    xs = [2 * SPAN * i / (2 * n) for i in range(2 * n + 1)]
    nodes = [m.add_node(x, 0.0, 0.0) for x in xs]
    bars, pieces = [], []
    for i in range(2 * n):
        x0, x1 = xs[i], xs[i + 1]
        if turned:
            b = m.add_bar(nodes[i + 1], nodes[i], sec, mat)
            pieces.append(tavo.Tendon(b, -ecc(x1), -ecc(0.5 * (x0 + x1)), -ecc(x0), P0))
        else:
            b = m.add_bar(nodes[i], nodes[i + 1], sec, mat)
            pieces.append(tavo.Tendon(b, ecc(x0), ecc(0.5 * (x0 + x1)), ecc(x1), P0))
        bars.append(b)
    if turned:
        pieces.reverse()
    m.support(nodes[0], "dx dy")
    m.support(nodes[n], "dy")
    m.support(nodes[2 * n], "dy")
    t = tavo.Timeline()
    t.activate(bars, [nodes[0], nodes[n], nodes[2 * n]])
    losses = dict(p0=P0, mu=MU, k=K, delta=DELTA, ep=EP, ap=AP, ends=ends)
    t.prestress_losses(pieces, **{**losses, **kw})
    t.etat("tensioned")
    r = m.solve_phasage(tavo.Concrete("ec2", 40.0), 28.0, t).results()
    return r, nodes, bars, xs


KINK = 2 * math.atan(2 * A2 * SPAN + A1)


def friction(x):
    """P(x) after friction from the origin anchor."""
    u = x if x <= SPAN else 2 * SPAN - x
    alpha = 2 * A2 * u if x <= SPAN else 2 * A2 * SPAN + KINK + 2 * A2 * (SPAN - u)
    return P0 * math.exp(-(MU * alpha + K * x))


def textbook_diagram():
    """The set-back length omega where the mirror image of the friction
    diagram about P(omega) loses ep delta ap, and the force after lock-off."""
    slip = EP * 1e6 * DELTA * AP

    def lost(w):
        return 2 * quad(lambda x: friction(x) - friction(w), 0, w, points=[SPAN] if w > SPAN else None)[0] - slip

    omega = brentq(lost, 1.0, 2 * SPAN - 1e-6, xtol=1e-13)
    level = friction(omega)
    return omega, lambda x: 2 * level - friction(x) if x < omega else friction(x)


@pytest.mark.parametrize("n", [1, 2, 6, 10])
def test_force_along_the_tendon_is_the_textbook_diagram_whatever_the_cut(n):
    # One anchor, 6 mm of draw-in: the set-back length ends inside span 1 and
    # the bars beyond it keep the friction force. With one bar per span it
    # used to be worked out per bar with the bar's length (4-6.5 % lost
    # beyond the set-back with six bars). The axial force is statically
    # determinate (one node held along the girder): N = -P at every joint.
    omega, after = textbook_diagram()
    sigma = (P0 - after(0.0)) / AP / 1e6
    # The hand values of a 1500 MPa tendon: a set-back of 18.54 m and
    # 127.2 MPa lost at the anchor, and the linear textbook formula
    # omega = sqrt(ep delta / p), dsigma = 2 p omega within its linearisation.
    assert omega == pytest.approx(18.54, abs=0.03) and sigma == pytest.approx(127.2, abs=0.1)
    p = (P0 - friction(omega)) / AP / 1e6 / omega
    assert omega == pytest.approx(math.sqrt(EP * DELTA / p), rel=0.01)
    assert sigma == pytest.approx(2 * p * omega, rel=0.01)
    r, nodes, bars, xs = girder(n)
    for i, b in enumerate(bars):
        for xi, x in ((0.0, xs[i]), (1.0, xs[i + 1])):
            # Just past the pier the duct has turned: the diagram's value there.
            at = x + (1e-12 if xi == 0.0 and x == SPAN else 0.0)
            assert -r.bar_force_at(b, "N", xi, 0) == pytest.approx(after(at), rel=1e-9), (i, xi)
    assert any(x > omega for x in xs)


def test_the_girder_cut_into_more_bars_gives_the_same_answer():
    # Before, the mid-span deflection moved from -5.195 mm to -8.689 mm when
    # the girder went from 1 to 10 bars. Each bar now carries the diagram
    # between its ends (exact at the joints, its mean kept): the set-back's
    # kink inside a bar is the only thing a coarse cut misses.
    def answer(n, **kw):
        r, nodes, bars, xs = girder(n, **kw)
        j = {x: k for k, x in enumerate(xs)}
        rz = [r.node_disp(nodes[j[x]], "rz", 0) for x in (0.0, SPAN, 2 * SPAN)]
        return dict(
            reactions=[r.reaction(nodes[j[x]], "dy", 0) for x in (0.0, SPAN, 2 * SPAN)],
            pier_moment=r.bar_force_at(bars[n - 1], "Mz", 1.0, 0),
            rz=rz,
            scale=max(abs(v) for v in rz),
        )

    def agree(a, b, tol):
        for x, y in zip(a["reactions"] + [a["pier_moment"]], b["reactions"] + [b["pier_moment"]]):
            assert x == pytest.approx(y, rel=tol)
        for x, y in zip(a["rz"], b["rz"]):
            assert x == pytest.approx(y, abs=tol * b["scale"])

    fine = answer(10)
    # Prestress of a two-span girder: the pier reaction is the secondary one,
    # down on a tendon high over the pier, and the abutments take half each.
    pier = fine["reactions"][1]
    assert pier < 0 and fine["reactions"][0] == pytest.approx(-pier / 2, rel=1e-9)
    assert fine["pier_moment"] > 0
    for n, tol in ((1, 3e-3), (2, 1.5e-3), (6, 2e-4), (20, 1e-4)):
        agree(answer(n), fine, tol)
    # Without draw-in the diagram is smooth in every bar: the cuts agree to
    # the cube of the friction over a bar.
    smooth = answer(10, delta=0.0)
    for n, tol in ((1, 2e-6), (2, 1e-7), (6, 1e-8)):
        agree(answer(n, delta=0.0), smooth, tol)


@pytest.mark.parametrize("ends, turned_ends", [("or", "ex"), ("or_ex", "ex_or"), ("ex_or", "or_ex")])
def test_turned_round_the_tendon_loses_the_same(ends, turned_ends):
    # The girder drawn from the other abutment, stressed from the same
    # physical anchors.
    r, nodes, bars, xs = girder(6, ends)
    t, tnodes, tbars, _ = girder(6, turned_ends, turned=True)
    for k in (0, 6, 12, 3, 9):
        assert t.reaction(tnodes[k], "dy", 0) == pytest.approx(r.reaction(nodes[k], "dy", 0), rel=1e-9, abs=1e-3)
        assert t.node_disp(tnodes[k], "dy", 0) == pytest.approx(r.node_disp(nodes[k], "dy", 0), rel=1e-9, abs=1e-15)
    for i, b in enumerate(bars):
        assert t.bar_force_at(tbars[i], "N", 0.5, 0) == pytest.approx(r.bar_force_at(b, "N", 0.5, 0), rel=1e-9)


def test_both_anchors_stressed_lose_at_both_ends():
    # The symmetric tendon stressed from both ends, zones apart: each anchor
    # loses what the one-end tendon loses at its anchor, and the diagram is
    # symmetric (or_ex and ex_or the same).
    one, *_ = girder(6, "or")
    for ends in ("or_ex", "ex_or"):
        r, nodes, bars, xs = girder(6, ends)
        first, last = -r.bar_force_at(bars[0], "N", 0.0, 0), -r.bar_force_at(bars[-1], "N", 1.0, 0)
        assert first == pytest.approx(-one.bar_force_at(bars[0], "N", 0.0, 0), rel=1e-9)
        assert last == pytest.approx(first, rel=1e-9)
        # Both ends jacked: the middle keeps more than with one anchor.
        assert r.bar_force_at(bars[6], "N", 0.0, 0) < one.bar_force_at(bars[6], "N", 0.0, 0) < 0


def beam(xs, last_drawn_back=False):
    """A plane beam through nodes at `xs` along x, one bar between each two,
    held along x and y at its first node and along y at its last;
    `last_drawn_back` draws the last bar from its far end.
    Returns (model, nodes, bars)."""
    m = tavo.Model("plane")
    mat = m.add_material(E=E, nu=0.2)
    sec = m.add_section(sx=A, ix=1.0, iy=I, iz=I)
    n = [m.add_node(x, 0, 0) for x in xs]
    ends = list(zip(n, n[1:]))
    if last_drawn_back:
        ends[-1] = ends[-1][::-1]
    bars = [m.add_bar(a, b, sec, mat) for a, b in ends]
    m.support(n[0], "dx dy")
    m.support(n[-1], "dy")
    return m, n, bars


def test_a_tendon_of_one_piece_with_its_ends_is_the_textbook_tendon():
    # A single bar given as a one-piece list (or with its ends named) loses as
    # a tendon of the bar's length: without friction, ep delta ap / L.
    m, (a, b), (bar,) = beam((0.0, 40.0))
    for tendon, kw in (([tavo.Tendon(bar, 0, -0.5, 0, P0)], {}), (tavo.Tendon(bar, 0, -0.5, 0, P0), {"ends": "ex"})):
        t = tavo.Timeline()
        t.activate([bar], [a, b])
        t.prestress_losses(tendon, delta=DELTA, ep=EP, ap=AP, **kw)
        t.etat("s")
        r = m.solve_phasage(tavo.Concrete("ec2", 40.0), 28.0, t).results()
        assert r.bar_force_at(bar, "N", 0.3, 0) == pytest.approx(-(P0 - EP * 1e6 * DELTA * AP / 40), rel=1e-12)


@pytest.mark.parametrize(
    "kw, message",
    [
        (dict(s=5.0), "s must be finite and 0 for a tendon drawn in pieces (its geometry gives them) (got 5)"),
        (dict(alpha=0.1), "alpha must be finite and 0 for a tendon drawn in pieces (its geometry gives them) (got 0.1)"),
        (dict(ends="OR"), 'unknown tensioning ends "OR" (expected one of "or", "ex", "or_ex", "ex_or")'),
    ],
)
def test_refused_where_the_script_gives_the_pieces(kw, message):
    t = tavo.Timeline()
    with pytest.raises(ValueError) as e:
        t.prestress_losses([tavo.Tendon(1, 0, 0, 0, P0), tavo.Tendon(2, 0, 0, 0, P0)], **kw)
    assert str(e.value) == message
    with pytest.raises(ValueError, match="needs at least one piece"):
        t.prestress_losses([])
    with pytest.raises(ValueError) as e:
        t.prestress_losses([tavo.Tendon(1, 0, 0, 0, P0), tavo.Tendon(2, 0, 0, 0, 0.9 * P0)])
    assert str(e.value) == ("tendon: the pieces of one tendon carry its one jacking force (piece 1 has 13500000 N, "
                            "piece 0 15000000 N)")
    with pytest.raises(TypeError):
        t.prestress_losses([tavo.Tendon(1, 0, 0, 0, P0), 3])
    assert t.event_count() == 0


def run_pieces(pieces, **kw):
    m, n, bars = beam((0.0, 20.0, 40.0), last_drawn_back=True)
    t = tavo.Timeline()
    t.activate(bars, [n[0], n[2]])
    t.prestress_losses([tavo.Tendon(bars[i], *e, P0) for i, e in pieces], ep=EP, ap=AP, **kw)
    t.etat("s")
    return m.solve_phasage(tavo.Concrete("ec2", 40.0), 28.0, t).results(), bars


@pytest.mark.parametrize(
    "pieces, kw, message",
    [
        # The second bar is drawn from the far end: its piece does not start
        # where the first one ends.
        ([(0, (0, -0.2, 0)), (1, (0, -0.2, 0))], {},
         "a piece of a tendon starts where the previous one ends: bar 2 starts at node 3, bar 1 ends at node 2 "
         "(draw the pieces from the origin anchor to the extremity, on bars drawn that way)"),
        ([(0, (0, -0.2, 0.1)), (0, (0, -0.2, 0))], {},
         "a piece of a tendon starts where the previous one ends: bar 1 starts at node 1, bar 1 ends at node 2 "
         "(draw the pieces from the origin anchor to the extremity, on bars drawn that way)"),
        # 0.4 m of draw-in on a 20 m tendon without friction: 7.8e9 N m from
        # the 3e8 N m it holds.
        ([(0, (0, -0.2, 0))], dict(delta=0.4, p0=P0),
         "the losses at tensioning leave it no force: the draw-in takes ep delta ap = 780000000 (force times "
         "length) where the tendon holds 300000000 along its length after friction: the wedges would let it go "
         "slack (p0 = 15000000 N, ep = 195000 MPa, delta = 0.4 m, ap = 0.01 m2)"),
    ],
)
def test_refused_where_the_run_meets_the_pieces(pieces, kw, message):
    with pytest.raises(ValueError) as e:
        run_pieces(pieces, **kw)
    assert str(e.value).endswith("rejected: " + message), str(e.value)


def test_a_duct_does_not_jump_where_two_pieces_meet():
    m, n, bars = beam((0.0, 20.0, 40.0))
    t = tavo.Timeline()
    t.activate(bars, [n[0], n[2]])
    t.prestress_losses([tavo.Tendon(bars[0], 0, -0.2, -0.3, P0), tavo.Tendon(bars[1], -0.2, -0.2, 0, P0)], ep=EP, ap=AP)
    with pytest.raises(ValueError) as e:
        m.solve_phasage(tavo.Concrete("ec2", 40.0), 28.0, t)
    assert str(e.value).endswith("rejected: the duct of a tendon is continuous: e_start = -0.2 where the previous "
                                 "piece ends at e_end = -0.3")


def test_a_tendon_in_pieces_without_force_has_no_draw_in():
    m, (a, b), (bar,) = beam((0.0, 20.0))
    t = tavo.Timeline()
    t.activate([bar], [a, b])
    t.prestress_losses([tavo.Tendon(bar, 0, -0.2, 0, 0.0)], delta=0.4, ep=EP, ap=AP)
    t.etat("s")
    assert m.solve_phasage(tavo.Concrete("ec2", 40.0), 28.0, t).results().bar_force_at(bar, "N", 0.5, 0) == 0.0


@pytest.mark.parametrize("beta", [0.0, math.pi / 2])
def test_a_deck_curved_in_plan_turns_the_tendon_at_every_joint(beta):
    # A cantilever deck of four bars, each turned 0.1 rad in plan from the
    # last, a straight tendon on its axis: friction mu times the angle turned,
    # exp(-mu theta i) at the start of bar i. The cantilever is statically
    # determinate: N = -P, and the self-equilibrated tendon loads leave no
    # reaction.
    m = tavo.Model("spatiale")
    mat = m.add_material(E=E, nu=0.2)
    sec = m.add_section(sx=A, ix=1.0, iy=I, iz=I)
    pts, angle = [(0.0, 0.0)], 0.0
    for _ in range(4):
        pts.append((pts[-1][0] + 10 * math.cos(angle), pts[-1][1] + 10 * math.sin(angle)))
        angle += 0.1
    nodes = [m.add_node(x, y, 0.0) for x, y in pts]
    bars = [m.add_bar(a, b, sec, mat, beta=beta) for a, b in zip(nodes, nodes[1:])]
    m.support(nodes[0], "dx dy dz rx ry rz")
    t = tavo.Timeline()
    t.activate(bars, [nodes[0]])
    t.prestress_losses([tavo.Tendon(b, 0.0, 0.0, 0.0, P0) for b in bars], mu=MU, ep=EP, ap=AP)
    t.etat("s")
    r = m.solve_phasage(tavo.Concrete("ec2", 40.0), 28.0, t).results()
    for i, b in enumerate(bars):
        assert r.bar_force_at(b, "N", 0.0, 0) == pytest.approx(-P0 * math.exp(-MU * 0.1 * i), rel=1e-12)
        assert r.bar_force_at(b, "N", 1.0, 0) == pytest.approx(-P0 * math.exp(-MU * 0.1 * i), rel=1e-12)
    for dof in ("dx", "dy", "dz", "rz"):
        assert r.reaction(nodes[0], dof, 0) == pytest.approx(0.0, abs=1e-6 * P0)


# ---------------------------------------------------------------- both ends stressed, one after the other


def stressing_sequence(stretches, p0, ends, slip, per=40000):
    """The textbook stressing sequence on a fine grid, independently of the
    module: jack the first anchor and lock it off, then jack the second and
    lock it off. `stretches` are (length, mu times the kink where it starts,
    friction rate along it) from the origin. A jack takes the steel from its
    anchor up to where its friction diagram meets what the tendon holds. A
    lock-off is worked out by the loss D it leaves at its anchor: moving
    away from the anchor, D falls by twice the drop of the diagram where the
    steel last moved toward the anchor (the slip reverses the friction: the
    mirror image), keeps its value where it last moved away from it (the
    friction keeps its way), and the slipped zone ends where D reaches 0; D
    at the anchor is the one whose loss along the tendon is the slip. Each
    point carries the friction diagram (jacked from the origin or from the
    extremity, +-) that set it last; at a kink the slip carries its
    neighbour's on. Returns the force where each stretch starts and ends."""
    xs, bs = [], []
    x0 = b = 0.0
    for i, (length, kink, rate) in enumerate(stretches):
        b += kink if i else 0.0
        t = np.linspace(0.0, length, per + 1)
        xs.append(x0 + t)
        bs.append(b + rate * t)
        x0, b = x0 + length, b + rate * length
    x, beta, total, n = np.concatenate(xs), np.concatenate(bs), b, len(xs) * (per + 1)
    kinks = np.zeros(n - 1, bool)
    kinks[per::per + 1] = True
    jacked = [lambda v: p0 * np.exp(-v), lambda v: p0 * np.exp(-(total - v))]  # from the origin, the extremity
    force, law, sign = np.zeros(n), np.zeros(n - 1, int), np.zeros(n - 1)

    def seen_from(origin, *arrays):  # the arrays from the anchor on
        return [a if origin else a[::-1] for a in arrays]

    def jack(origin):
        nonlocal force, law, sign
        p, j, lw, sg = (a.copy() for a in seen_from(origin, force, jacked[0 if origin else 1](beta), law, sign))
        stop = np.nonzero(~(j > p))[0]
        m = stop[0] if len(stop) else n
        p[:m], lw[:max(m - 1, 0)], sg[:max(m - 1, 0)] = j[:m], 0 if origin else 1, 1.0
        force, law, sign = seen_from(origin, p, lw, sg)

    def lock(origin):
        nonlocal force, law, sign
        p, bt, kk, lw, sg, xx = seen_from(origin, force, beta, kinks, law, sign, x)
        h = np.abs(np.diff(xx))
        rises = np.where(lw == 0, -1.0, 1.0) * sg  # dP/dbeta
        toward = rises < 0 if origin else rises > 0
        new_law, new_sign = lw.copy(), np.where(toward, -sg, sg)
        fall = np.where(toward, 2 * (p[:-1] - p[1:]), 0.0)
        for k in np.nonzero(kk)[0]:
            new_law[k], new_sign[k] = new_law[k - 1], new_sign[k - 1]
            f = jacked[new_law[k]]
            fall[k] = new_sign[k] * (f(bt[k + 1]) - f(bt[k])) - (p[k + 1] - p[k])
        drop = np.concatenate([[0.0], np.cumsum(fall)])

        def loss(at_anchor):
            d = at_anchor - drop
            ends = np.nonzero(d[1:] <= 0)[0]
            if not len(ends):
                return d, np.sum(0.5 * (d[:-1] + d[1:]) * h), n - 1
            k = ends[0]
            taken = np.sum(0.5 * (d[:k] + d[1:k + 1]) * h[:k]) + 0.5 * d[k] * h[k] * d[k] / (d[k] - d[k + 1])
            d = d.copy()
            d[k + 1:] = 0.0
            return d, taken, k + 1

        lo, hi = 0.0, p0
        while loss(hi)[1] < slip:
            hi *= 2
        for _ in range(200):
            mid = 0.5 * (lo + hi)
            if not lo < mid < hi:
                break
            lo, hi = (lo, mid) if loss(mid)[1] > slip else (mid, hi)
        d, _, m = loss(0.5 * (lo + hi))
        lw, sg = lw.copy(), sg.copy()
        lw[:m], sg[:m] = new_law[:m], new_sign[:m]
        force, law, sign = seen_from(origin, p - d, lw, sg)

    first = ends in ("or", "or_ex")
    jack(first)
    lock(first)
    if ends in ("or_ex", "ex_or"):
        jack(not first)
        lock(not first)
    return [(force[i * (per + 1)], force[i * (per + 1) + per]) for i in range(len(stretches))]


def stressed_beam(pieces, n, ends, ap, p0=10e6, delta=DELTA):
    """A simply supported plane beam along the tendon, held along x at its
    origin (N = -P at every joint); the tendon of parabolic pieces
    (length, e_start, e_mid, e_end) from the origin, each piece cut into n
    bars. Returns the force where each piece starts and where the last ends,
    and the friction stretches of the pieces."""
    m = tavo.Model("plane")
    mat = m.add_material(E=E, nu=0.2)
    sec = m.add_section(sx=A, ix=1.0, iy=I, iz=I)
    nodes, bars, tendons, stretches = [m.add_node(0.0, 0.0, 0.0)], [], [], []
    x, slope_out = 0.0, None
    for length, e0, em, e1 in pieces:
        c1, c2 = 4 * em - 3 * e0 - e1, 2 * (e0 - 2 * em + e1)
        e = lambda u: e0 + c1 * u + c2 * u * u  # noqa: E731
        s0, s1 = c1 / length, (c1 + 2 * c2) / length
        kink = MU * abs(math.atan(s0) - math.atan(slope_out)) if slope_out is not None else 0.0
        stretches.append((length, kink, MU * abs(s1 - s0) / length + K))
        slope_out = s1
        for j in range(n):
            u0, u1 = j / n, (j + 1) / n
            nodes.append(m.add_node(x + length * u1, 0.0, 0.0))
            bars.append(m.add_bar(nodes[-2], nodes[-1], sec, mat))
            tendons.append(tavo.Tendon(bars[-1], e(u0), e(0.5 * (u0 + u1)), e(u1), p0))
        x += length
    m.support(nodes[0], "dx dy")
    m.support(nodes[-1], "dy")
    t = tavo.Timeline()
    t.activate(bars, [nodes[0], nodes[-1]])
    t.prestress_losses(tendons, p0=p0, mu=MU, k=K, delta=delta, ep=EP, ap=ap, ends=ends)
    t.etat("s")
    r = m.solve_phasage(tavo.Concrete("ec2", 40.0), 28.0, t).results()
    return [-r.bar_force_at(b, "N", 0.0, 0) for b in bars[::n]] + [-r.bar_force_at(bars[-1], "N", 1.0, 0)], stretches


TURN = 6 * math.tan(0.05)  # two straight pieces meeting at 0.1 rad
DRAWINGS = {
    "12 m kinked over the support": [(6.0, 0.0, -TURN / 2, -TURN), (6.0, -TURN, -TURN / 2, 0.0)],
    "flat, then curved to the anchor": [(20.0, 0.0, 0.0, 0.0), (6.0, 0.0, -0.4, 0.6)],
    "flat, then two curves": [(30.0, 0.0, 0.0, 0.0), (5.0, 0.0, -0.3, 0.5), (5.0, 0.5, 0.3, -0.6)],
    "curved, then flat": [(15.0, 0.0, 0.0656, 0.0794), (6.0, 0.0794, -0.4289, -0.5574)],
}


@pytest.mark.parametrize("ends", ["or_ex", "ex_or"])
@pytest.mark.parametrize("drawing, ap, delta", [
    ("12 m kinked over the support", 0.0075, DELTA),  # the first lock-off shortens it whole
    # Zones overlapping in the middle: half the slip on a tendon of twice the
    # steel of 2500 MPa at jacking (what counts is the slip's Ep delta ap).
    ("12 m kinked over the support", 0.004, DELTA / 2),
    ("flat, then curved to the anchor", 0.005, DELTA),  # the second slip runs past steel its jack did not reach
    ("flat, then curved to the anchor", 0.0075, DELTA),
    ("flat, then curved to the anchor", 0.03, DELTA),
    ("flat, then two curves", 0.03, DELTA),
    ("curved, then flat", 0.01, DELTA),               # its jack stops at the kink
])
def test_both_ends_are_stressed_one_after_the_other_whatever_the_cut(drawing, ap, delta, ends):
    # Stressed at both ends with set-back zones that meet, the forces used to
    # flip with the number of bars: 8.567 / 8.448 MN at the anchors of the
    # 12 m tendon with up to six bars a piece, 8.478 / 8.478 MN with eight.
    # Jacked and locked off one end after the other, each cut now gives the
    # same force at every joint, the textbook sequence's.
    forces = {n: stressed_beam(DRAWINGS[drawing], n, ends, ap, delta=delta) for n in (1, 2, 3, 4, 6, 8)}
    oracle = stressing_sequence(forces[1][1], 10e6, ends, EP * 1e6 * delta * ap)
    joints = [start for start, _ in oracle] + [oracle[-1][1]]
    for n, (f, _) in forces.items():
        assert f == pytest.approx(forces[1][0], rel=1e-12), n
        assert f == pytest.approx(joints, abs=3e-5 * 10e6), n
    if drawing.startswith("12 m") and ap == 0.0075:
        # The hand values (model tests): the last anchor alone, full length.
        anchors = (9.2679e6, 8.9530e6) if ends == "or_ex" else (8.9530e6, 9.2679e6)
        assert (forces[1][0][0], forces[1][0][-1]) == pytest.approx(anchors, abs=100)
