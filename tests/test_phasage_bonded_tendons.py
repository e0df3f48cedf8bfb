"""A bonded tendon strains with the concrete around it, section by section:
its share of later loads and its deferred losses follow the bar's own field
along the bar, exact at both ends of every bar with their mean kept, as its
force at tensioning does. The same member drawn with more bars then gives
the same tendon forces and the same structure. Oracles: the tendon's strain
worked out by hand from the section and the law, and the same structure cut
into more bars."""
import pytest

import tavo
from _builders import idle_material

EP, ELASTIC = 195000.0, 35e9  # MPa, Pa


# ---------------------------------------------------------------- a cantilever under a later load

A, I, L = 7.0, 10.0, 20.0
P, AP, F = 10e6, 0.0068, 5e6


def cantilever(n):
    """A 20 m cantilever clamped at x = 0, n bars, a straight bonded tendon
    1 m above its axis (P, no friction), then a tip load F down; creep to
    day 60 and 10,000. States: loaded, day 60, day 10,000."""
    m = tavo.Model("plane")
    mat = m.add_material(E=ELASTIC, nu=0.2)
    sec = m.add_section(sx=A, ix=1.0, iy=I, iz=I)
    nodes = [m.add_node(L * i / n, 0.0, 0.0) for i in range(n + 1)]
    bars = [m.add_bar(a, b, sec, mat) for a, b in zip(nodes, nodes[1:])]
    m.support(nodes[0], "dx dy rz")
    t = tavo.Timeline()
    t.activate(bars, [nodes[0]])
    t.prestress_losses([tavo.Tendon(b, 1.0, 1.0, 1.0, P) for b in bars], ep=EP, ap=AP)
    tip = tavo.PhaseLoads()
    tip.nodal_force(nodes[-1], fy=-F)
    t.charg(tip)
    t.etat("loaded")
    t.date(60.0)
    t.etat("day 60")
    t.date(10000.0)
    t.etat("day 10000")
    return m.solve_phasage(LAW, 28.0, t), bars


LAW = tavo.Concrete("ec2", 40.0)


@pytest.mark.parametrize("n", [1, 4, 32])
def test_a_cantilever_tendon_gains_what_the_section_at_the_root_strains(n):
    # The tip load hogs the root by F L = 100 MN.m and stretches the top,
    # where the tendon is: it gains Ep Ap times the concrete strain there,
    # e M / (E I), 378.9 kN on the concrete section, 376.0 kN on the
    # transformed one (the steel's (n - 1) Ap added at e). Read at mid-bar,
    # the gain at the root used to be 189.4 kN drawn as one bar, 331.5 kN as
    # four and 372.9 kN as 32, and the root moment -89.81 against -89.63 MN.m.
    p, bars = cantilever(n)
    r = p.results()
    root = -r.bar_force_at(bars[0], "N", 0.0, 0)  # no axial load: N = -P
    steel = EP * 1e6 * AP
    assert root - P == pytest.approx(steel * F * L * 1.0 / (ELASTIC * I), rel=1e-12)
    ratio = EP * 1e6 / ELASTIC
    added = (ratio - 1) * AP
    yc = added * 1.0 / (A + added)
    transformed = I + A * yc**2 + added * (1.0 - yc) ** 2
    assert root - P == pytest.approx(steel * F * L * (1.0 - yc) / (ELASTIC * transformed), rel=0.01)
    assert root - P > 0
    # The tip carries no moment: the tendon keeps its force there, and the
    # root moment is the load's and the tendon's force there times e.
    assert -r.bar_force_at(bars[-1], "N", 1.0, 0) == pytest.approx(P, rel=1e-12)
    assert r.bar_force_at(bars[0], "Mz", 0.0, 0) == pytest.approx(-F * L + root * 1.0, rel=1e-12)
    # S(Po) holds the prestress and the gain.
    assert -p.ledgers().bar_force_at(bars[0], "N", 0.0, 1) == pytest.approx(root, rel=1e-12)


def test_a_cantilever_tendon_loses_by_the_concrete_at_the_root_whatever_the_cut():
    # The first Date's deferred loss at the root, by hand from the law:
    # Ap (Ep d eps_sh + Ep / Ec d phi (-sigma_c)), sigma_c the concrete stress
    # at the tendon there (tension positive), Ec the law's creep modulus.
    # Top fibre in tension: creep stretches it and the tendon gains more than
    # shrinkage takes. The cantilever is determinate, creep moves no force:
    # each cut gives the same force at the root on every Date.
    forces = {}
    for n in (1, 4, 32):
        p, bars = cantilever(n)
        r = p.results()
        loaded = -r.bar_force_at(bars[0], "N", 0.0, 0)
        sigma_c = -loaded / A - 1.0 * r.bar_force_at(bars[0], "Mz", 0.0, 0) / I
        ec = ELASTIC / LAW.creep_strain_ratio()
        d_phi = LAW.creep_coefficient(60.0, 28.0) - LAW.creep_coefficient(28.0, 28.0)
        d_sh = LAW.shrinkage(60.0) - LAW.shrinkage(28.0)
        loss = AP * (EP * d_sh + EP / (ec / 1e6) * d_phi * (-sigma_c) / 1e6) * 1e6
        assert sigma_c > 0 and loss < 0
        assert -r.bar_force_at(bars[0], "N", 0.0, 1) == pytest.approx(loaded - loss, rel=1e-12)
        forces[n] = [-r.bar_force_at(bars[0], "N", 0.0, k) for k in range(3)]
    for n in (4, 32):
        assert forces[n] == pytest.approx(forces[1], rel=1e-12)


# ---------------------------------------------------------------- a continuous beam under a later load

SPAN, AREA, INERTIA = 30.0, 6.0, 3.0
P0, APC = 15e6, 0.01
A2 = 0.00335
A1 = (-1.0 - 450 * A2) / 30


def ecc(x):
    """-0.5 m at mid-span, +0.5075 m over the pier."""
    u = x if x <= SPAN else 2 * SPAN - x
    return A2 * u * u + A1 * u


def two_spans(n, **losses):
    """Two 30 m spans of n bars each and a draped tendon in pieces (friction,
    draw-in) stressed from the origin, with `losses` besides: (model,
    timeline, nodes, bars, abscissae of the joints, a material none of
    its bars is made of). State 0: stressed."""
    m = tavo.Model("plane")
    mat = m.add_material(E=ELASTIC, nu=0.2)
    idle = idle_material(m, ELASTIC)
    sec = m.add_section(sx=AREA, ix=1.0, iy=INERTIA, iz=INERTIA)
    xs = [SPAN * i / n for i in range(2 * n + 1)]
    nodes = [m.add_node(x, 0.0, 0.0) for x in xs]
    bars = [m.add_bar(a, b, sec, mat) for a, b in zip(nodes, nodes[1:])]
    m.support(nodes[0], "dx dy")
    m.support(nodes[n], "dy")
    m.support(nodes[2 * n], "dy")
    t = tavo.Timeline()
    t.activate(bars, [nodes[0], nodes[n], nodes[2 * n]])
    pieces = [tavo.Tendon(b, ecc(x0), ecc(0.5 * (x0 + x1)), ecc(x1), P0) for b, x0, x1 in zip(bars, xs, xs[1:])]
    t.prestress_losses(pieces, p0=P0, mu=0.2, k=0.001, delta=0.006, ep=EP, ap=APC, **losses)
    t.etat("stressed")
    return m, t, nodes, bars, xs, idle


def joint_forces(r, bars, case):
    """The tendon's force at every joint of a beam free to shorten (N = -P)."""
    return [-r.bar_force_at(b, "N", xi, case) for b, xi in [(b, 0.0) for b in bars] + [(bars[-1], 1.0)]]


@pytest.mark.parametrize("n", [1, 2, 4])
def test_a_continuous_beam_tendon_takes_its_share_of_a_later_load_section_by_section(n):
    # The load bends the beam as M(x) = 3 q L x / 8 - q x^2 / 2 (a hogging
    # q L^2 / 8 over the pier): at every joint the tendon gains Ep Ap times
    # -e(x) M(x) / (E I), 84.8 kN over the pier, whatever the cut (read at
    # mid-bar it gained 35.2 kN there with 1 to 4 bars a span). Its gain
    # pushes back on the hyperstatic beam: the reactions and the pier moment
    # it takes agree with the beam cut into 16 bars within the rounding of
    # the gain's diagram inside each bar.
    q = 80e3

    def increments(k):
        m, t, nodes, bars, xs, _ = two_spans(k)
        pl = tavo.PhaseLoads()
        for b in bars:
            pl.bar_uniform(b, wy=-q)
        t.charg(pl)
        t.etat("loaded")
        r = m.solve_phasage(LAW, 28.0, t).results()
        gains = {x: b - a for x, a, b in zip(xs, joint_forces(r, bars, 0), joint_forces(r, bars, 1))}
        support = [nodes[0], nodes[k], nodes[2 * k]]
        reactions = [r.reaction(s, "dy", 1) - r.reaction(s, "dy", 0) for s in support]
        pier = r.bar_force_at(bars[k - 1], "Mz", 1.0, 1) - r.bar_force_at(bars[k - 1], "Mz", 1.0, 0)
        return gains, reactions, pier

    gains, reactions, pier = increments(n)
    for x, gain in gains.items():
        u = x if x <= SPAN else 2 * SPAN - x
        moment = 3 * q * SPAN * u / 8 - q * u * u / 2
        assert gain == pytest.approx(EP * 1e6 * APC * -ecc(x) * moment / (ELASTIC * INERTIA), rel=1e-9, abs=1e-6)
    assert gains[SPAN] == pytest.approx(84825.0, rel=1e-9) and min(gains.values()) > -1e-6
    _, fine_reactions, fine_pier = increments(8)
    assert reactions == pytest.approx(fine_reactions, rel=5e-4)
    assert pier == pytest.approx(fine_pier, rel=1e-3)
    assert pier < 0 and reactions[1] > 0


# ---------------------------------------------------------------- relaxation from the stress locked off


@pytest.mark.parametrize("n", [1, 3])
def test_a_bonded_tendon_relaxes_from_the_stress_locked_off_where_it_is(n):
    # Bars outside the law's material neither creep nor shrink: each Date
    # takes (5/6) Ap (rho(t) - rho(t_old)) off the force at each joint, rho
    # the relaxation from the stress the friction and draw-in locked off
    # there, which runs over more than 100 MPa along the tendon.
    m, t, nodes, bars, xs, idle = two_spans(n, relaxation="2", fpk=1860.0)
    dates = (30.0, 100.0, 1000.0)
    for d in dates:
        t.date(d)
        t.etat(str(d))
    r = m.solve_phasage(tavo.Concrete("ec2", 40.0, material=idle), 28.0, t).results()
    forces = [joint_forces(r, bars, k) for k in range(len(dates) + 1)]
    locked = [f / APC / 1e6 for f in forces[0]]
    for i, sigma in enumerate(locked):
        rho = [0.0] + [tavo.ec2_relaxation("2", (d - 28.0) * 24.0, sigma, 1860.0) for d in dates]
        for k in range(1, len(dates) + 1):
            lost = APC * 5.0 / 6.0 * (rho[k] - rho[k - 1]) * 1e6
            assert forces[k][i] == pytest.approx(forces[k - 1][i] - lost, rel=1e-12), (i, k)
    assert max(locked) - min(locked) > 100


# ---------------------------------------------------------------- a balanced-cantilever bridge

# 30 + 45 + 30 m of 5 m segments on two piers (segment boundaries 6 and 15),
# each segment drawn with n bars. Pier tables first on temporary fixity, three
# pairs of cantilever segments a week apart from each pier, each pair with its
# top tendon over all the segments cast so far (one tendon in pieces,
# stressed at both ends); side spans on falsework and the mid-span closure,
# bottom continuity tendons; fixity released, falsework struck, finishes;
# creep to about 10,000 days.
SEGMENT, SEGMENTS = 5.0, 21
PIERS, ABUTMENTS, FALSEWORK = (6, 15), (0, 21), (1, 20)
PIER_TABLES = {6: [5, 6], 15: [14, 15]}
CANTILEVERS = {6: ([4, 3, 2], [7, 8, 9]), 15: ([13, 12, 11], [16, 17, 18])}
SIDE_SPANS, CLOSURE = ([0, 1], [19, 20]), [10]
BOX_AREA, BOX_INERTIA, WEIGHT, FINISHES = 8.0, 10.0, 200e3, 60e3
TENDON_LOSSES = dict(mu=0.2, k=0.001, delta=0.006, ep=EP, relaxation="2", fpk=1860.0)


def top_tendon(segments):
    """(segment, (e_start, e_mid, e_end)) of a cantilever tendon 1 m above the
    axis, dipping by 0.3 m to its anchors (one parabola per segment)."""
    shape = []
    for i, s in enumerate(segments):
        first, last = i == 0, i == len(segments) - 1
        e = lambda u, first=first, last=last: 1.0 - 0.3 * first * (1 - u) ** 2 - 0.3 * last * u**2  # noqa: E731
        shape.append((s, (e(0.0), e(0.5), e(1.0))))
    return shape


def bottom_tendon(segments):
    """A continuity tendon, one parabola from -0.3 m at its ends to -0.9 m."""
    n = len(segments)
    e = lambda x: -0.3 - 0.6 * 4 * x * (1 - x)  # noqa: E731
    return [(s, (e(i / n), e((i + 0.5) / n), e((i + 1) / n))) for i, s in enumerate(segments)]


def bridge(n, kernel):
    m = tavo.Model("plane")
    mat = m.add_material(E=ELASTIC, nu=0.2)
    sec = m.add_section(sx=BOX_AREA, ix=10.0, iy=BOX_INERTIA, iz=BOX_INERTIA)
    nodes = [m.add_node(SEGMENT * i / n, 0.0, 0.0) for i in range(SEGMENTS * n + 1)]
    bars = [m.add_bar(a, b, sec, mat) for a, b in zip(nodes, nodes[1:])]
    joint = lambda k: nodes[k * n]  # noqa: E731
    for k in PIERS:
        m.support(joint(k), "dx dy rz")
    for k in ABUTMENTS + FALSEWORK:
        m.support(joint(k), "dy")
    t, clock = tavo.Timeline(), [28.0]

    def cast(segments, supports=()):
        cast_bars = [b for s in segments for b in bars[s * n:(s + 1) * n]]
        t.activate(cast_bars, [joint(k) for k in supports])
        pl = tavo.PhaseLoads()
        for b in cast_bars:
            pl.bar_uniform(b, wy=-WEIGHT)
        t.charg(pl)

    def stress(shape, p0, ends):
        pieces = []
        for s, (e0, em, e1) in shape:
            c1, c2 = 4 * em - 3 * e0 - e1, 2 * (e0 - 2 * em + e1)
            e = lambda u: e0 + c1 * u + c2 * u * u  # noqa: E731
            pieces += [tavo.Tendon(bars[s * n + j], e(j / n), e((j + 0.5) / n), e((j + 1) / n), p0) for j in range(n)]
        t.prestress_losses(pieces, p0=p0, ap=p0 / 1400e6, ends=ends, **TENDON_LOSSES)

    def wait(days):
        clock[0] += days
        t.date(clock[0])

    for k, table in PIER_TABLES.items():
        cast(table, [k])
        stress(top_tendon(table), 8e6, "or_ex")
    t.etat("pier tables")
    wait(7)
    for i in range(3):
        for left, right in CANTILEVERS.values():
            cast([left[i], right[i]])
        for k, (left, right) in CANTILEVERS.items():
            stress(top_tendon(left[i::-1] + PIER_TABLES[k] + right[:i + 1]), 8e6, "or_ex")
        wait(7)
    t.etat("cantilevers")
    cast(SIDE_SPANS[0], [ABUTMENTS[0], FALSEWORK[0]])
    cast(SIDE_SPANS[1], [ABUTMENTS[1], FALSEWORK[1]])
    wait(3)
    cast(CLOSURE)
    wait(3)
    stress(bottom_tendon([0, 1, 2, 3]), 6e6, "or")
    stress(bottom_tendon([9, 10, 11]), 6e6, "or_ex")
    stress(bottom_tendon([17, 18, 19, 20]), 6e6, "ex")
    t.etat("closed")
    t.replace_support(joint(PIERS[0]), "dx dy")
    t.replace_support(joint(PIERS[1]), "dy")
    t.deactivate([], [joint(k) for k in FALSEWORK])
    pl = tavo.PhaseLoads()
    for b in bars:
        pl.bar_uniform(b, wy=-FINISHES)
    t.charg(pl)
    t.etat("in service")
    for k in range(1, 41):
        t.date(clock[0] + 0.01 * 10 ** (k / 6.0))
    t.etat("10,000 days")
    p = m.solve_phasage(tavo.Concrete("ec2", 40.0, rh=70.0, h0=600.0), 28.0, t, kernel)
    r, last = p.results(), len(p.etat_labels())
    states = []
    for case in range(last):
        left = lambda k: bars[k * n - 1]  # noqa: E731
        states.append({
            "reactions": [r.reaction(joint(k), "dy", case) for k in PIERS + ABUTMENTS],
            "pier moments": [r.bar_force_at(left(k), "Mz", 1.0, case) for k in PIERS],
            "tendon forces": [r.bar_force_at(bars[s * n], "N", 0.0, case) for s in range(SEGMENTS)],
            "moments": [r.bar_force_at(bars[s * n], "Mz", 0.0, case) for s in range(SEGMENTS)],
            "deflections": [r.node_disp(joint(s), "dy", case) for s in range(SEGMENTS + 1)],
        })
    # The factored combination of the origin ledgers at the end.
    w = p.weighted(1.35, 1.0, 1.0)
    states[-1]["weighted pier moments"] = [w.bar_force_at(bars[k * n - 1], "Mz", 1.0, 0) for k in PIERS]
    return states


@pytest.mark.parametrize("kernel", ["one_shot", "volterra", "kelvin_chain"])
def test_a_balanced_cantilever_bridge_losing_its_prestress_whatever_the_cut(kernel):
    # Each segment drawn as 1, 2, 4 or 8 bars, tendon losses tracked to
    # 10,000 days: the same states within 2e-3 of each quantity's largest
    # value. Under one_shot the pier moment at 10,000 days used to read
    # -27.83, -27.64, -27.62 and -27.55 MN.m (the short tendons stressed at
    # both ends flipping with the cut, the bonded ones read at mid-bar); it
    # is now -26.875 MN.m whatever the cut.
    fine = bridge(8, kernel)
    for n in (1, 2, 4):
        coarse = bridge(n, kernel)
        for state, (a, b) in enumerate(zip(coarse, fine, strict=True)):
            for what in a:
                scale = max(abs(v) for v in b[what])
                assert a[what] == pytest.approx(b[what], abs=2e-3 * scale), (n, state, what)
    # Dead load hogs the piers; the tendons compress the deck to the end.
    assert all(mz < 0 for mz in fine[-1]["pier moments"])
    assert all(n < 0 for n in fine[-1]["tendon forces"])
