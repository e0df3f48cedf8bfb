"""Second order read between a bar's ends: the moment carries the axial force
times the bar's own deflection, and the member drawn as one bar gives what
the beam-column does. Checked against the closed forms of the beam-column
(Timoshenko & Gere), against the same member cut into 2, 4 and 8 bars read
at the same points, drawn the other way, and against the staged second order
of phasing."""
import math

import numpy as np
import pytest

import tavo

E, NU = 2.1e11, 0.3
L = 10.0
A, IZ, IY = 5.38e-3, 8.36e-5, 3.0e-5
PE = math.pi ** 2 * E * IZ / L ** 2  # Euler load of the pinned column
Q = 1e3  # lateral load, N/m


def beam_column(axial, q, x, ei=E * IZ):
    """Moment and deflection at x of a pinned column of length L under the
    axial force `axial` (tension positive) and a uniform load q along w, in
    the slope sense (M = EI w'')."""
    if axial == 0.0:
        return -q * x * (L - x) / 2, q * x * (L - x) * (L * L + x * (L - x)) / (24 * ei)
    lam = math.sqrt(abs(axial) / ei)
    if axial < 0:  # compression: E I w'''' + P w'' = q
        c = math.cos(lam * (x - L / 2)) / math.cos(lam * L / 2)
        m = q / lam ** 2 * (1 - c)
        w = q / (-axial * lam ** 2) * (c - 1) - q * x * (L - x) / (2 * -axial)
    else:  # tension: E I w'''' - T w'' = q
        c = math.cosh(lam * (x - L / 2)) / math.cosh(lam * L / 2)
        m = q / lam ** 2 * (c - 1)
        w = q / (axial * lam ** 2) * (c - 1) + q * x * (L - x) / (2 * axial)
    return m, w


def column(n, down=False, release=False, space=False):
    """A pinned column of n bars along +Y (plane) or +Z (space), drawn
    bottom-up or top-down; with `release` its end bars are hinged on held
    nodes instead of sitting on pinned ones. (model, nodes bottom to top,
    bars bottom to top)."""
    m = tavo.Model("spatiale" if space else "plane")
    mat = m.add_material(E, nu=NU, alpha_temp=1.2e-5)
    sec = m.add_section(sx=A, ix=1e-6, iy=IY, iz=IZ)
    up = (0.0, 0.0, 1.0) if space else (0.0, 1.0, 0.0)
    nodes = [m.add_node(*[L * i / n * c for c in up]) for i in range(n + 1)]
    bars = []
    for i in range(n):
        kw = {}
        if release:
            kw = {"rz_ex" if down else "rz_or": i == 0, "rz_or" if down else "rz_ex": i == n - 1}
        a, b = (nodes[i + 1], nodes[i]) if down else (nodes[i], nodes[i + 1])
        bars.append(m.add_bar(a, b, sec, mat, **kw))
    held = "rz" if release else ""
    if space:
        m.support(nodes[0], "dx dy dz rz")
        m.support(nodes[-1], "dx dy")
    else:
        m.support(nodes[0], "dx dy " + held)
        m.support(nodes[-1], "dx " + held)
    return m, nodes, bars


def at(bars, x, down=False):
    """The bar holding height x and the relative abscissa there (the lower
    bar at a node), as the bars are drawn."""
    n = len(bars)
    j = min(int(x / (L / n) + 1e-12), n - 1)
    if x == L * j / n and j > 0:
        j -= 1
    xi = (x - L * j / n) / (L / n)
    return bars[j], (1 - xi if down else xi)


# ---------------------------------------------------------------- the pinned column and its closed form


@pytest.mark.parametrize("release", [False, True], ids=["pinned nodes", "hinged end bars"])
@pytest.mark.parametrize("ratio", [-0.5, -0.9, 0.5, 3.0])
def test_pinned_column_under_lateral_load_is_the_beam_column_cut_anyhow(ratio, release):
    """At 0.5 Pcr the mid-height moment is 25,374 N.m (the first order's
    q L^2 / 8 = 12,500); one bar, two, four and eight give it and the
    deflection at every height, in compression and in tension (which
    relieves the moment), on pinned nodes or with the end bars hinged on
    nodes held against rotation (one bar then released at both ends, whose
    own bending the beam-column holds: nothing may add to it)."""
    P = ratio * PE
    for n in (1, 2, 4, 8):
        m, nodes, bars = column(n, release=release)
        lc = m.load_case("PQ")
        for b in bars:
            lc.bar_uniform(b, wx=Q)  # global +X is local -y of a bar along +Y
        lc.nodal_force(nodes[-1], fy=P)
        r = m.solve_second_order().results()
        for x in (0.5 * L, 0.25 * L, 0.3 * L, 0.9 * L):
            bar, xi = at(bars, x)
            want_m, want_w = beam_column(P, -Q, x)
            assert r.bar_force_at(bar, "Mz", xi) == pytest.approx(want_m, rel=1e-9)
            assert r.bar_disp_at(bar, "dy", xi) == pytest.approx(want_w, rel=1e-9)
            # the shear across the undeformed axis is that of the load alone
            assert r.bar_force_at(bar, "Ty", xi) == pytest.approx(-Q * (L / 2 - x), abs=1e-9 * Q * L)
        mid, xi = at(bars, 0.5 * L)
        # Signs: the load along +X bends the column towards +X (local -y),
        # stretching its fibres at +X: Mz > 0; compression adds to it.
        assert r.bar_disp_at(mid, "dy", xi) < 0 and r.bar_force_at(mid, "Mz", xi) > 0
        first_order = Q * L * L / 8
        assert (r.bar_force_at(mid, "Mz", xi) > first_order) == (P < 0)
    if ratio == -0.5:
        assert r.bar_force_at(mid, "Mz", xi) == pytest.approx(25374.31, abs=0.01)


def propped_beam_column(axial, q, x, ei=E * IZ):
    """Deflection and moment (slope sense, M = E I w'') at x of a column of
    length L clamped at x = 0 and pinned at x = L, under the axial force
    `axial` (tension positive) and a uniform load q along w: E I w'''' -
    N w'' = q solved with w(0) = w'(0) = w(L) = M(L) = 0."""
    k = math.sqrt(abs(axial) / ei)
    if axial < 0:  # w = a + b x + c cos kx + d sin kx + q x^2 / (2 P)
        f = [lambda t: 1.0, lambda t: t, lambda t: math.cos(k * t), lambda t: math.sin(k * t)]
        d1 = [lambda t: 0.0, lambda t: 1.0, lambda t: -k * math.sin(k * t), lambda t: k * math.cos(k * t)]
        d2 = [lambda t: 0.0, lambda t: 0.0, lambda t: -k * k * math.cos(k * t), lambda t: -k * k * math.sin(k * t)]
        part, part1, part2 = (lambda t: q * t * t / (2 * -axial)), (lambda t: q * t / -axial), (lambda t: q / -axial)
    else:  # w = a + b x + c cosh kx + d sinh kx - q x^2 / (2 T)
        f = [lambda t: 1.0, lambda t: t, lambda t: math.cosh(k * t), lambda t: math.sinh(k * t)]
        d1 = [lambda t: 0.0, lambda t: 1.0, lambda t: k * math.sinh(k * t), lambda t: k * math.cosh(k * t)]
        d2 = [lambda t: 0.0, lambda t: 0.0, lambda t: k * k * math.cosh(k * t), lambda t: k * k * math.sinh(k * t)]
        part, part1, part2 = (lambda t: -q * t * t / (2 * axial)), (lambda t: -q * t / axial), (lambda t: -q / axial)
    rows = [([g(0.0) for g in f], part(0.0)), ([g(0.0) for g in d1], part1(0.0)),
            ([g(L) for g in f], part(L)), ([g(L) for g in d2], part2(L))]
    c = np.linalg.solve(np.array([r for r, _ in rows]), -np.array([v for _, v in rows]))
    w = sum(ci * g(x) for ci, g in zip(c, f)) + part(x)
    return w, ei * (sum(ci * g(x) for ci, g in zip(c, d2)) + part2(x))


def propped_column(n, release):
    """The column of n bars along +Y clamped at its foot and pinned at its
    head: on a pinned head node, or with the head bar released on a node
    held against rotation. (model, nodes bottom to top, bars bottom to top)."""
    m = tavo.Model("plane")
    mat = m.add_material(E, nu=NU)
    sec = m.add_section(sx=A, iz=IZ)
    nodes = [m.add_node(0.0, L * i / n, 0.0) for i in range(n + 1)]
    bars = [m.add_bar(a, b, sec, mat, rz_ex=release and b == nodes[-1]) for a, b in zip(nodes, nodes[1:])]
    m.support(nodes[0], "dx dy rz")
    m.support(nodes[-1], "dx rz" if release else "dx")
    return m, nodes, bars


PROPPED_PCR = 4.493409457909064 ** 2 * E * IZ / L ** 2  # first root of tan x = x


@pytest.mark.parametrize("ratio", [-0.3, -0.8, 1.5])
def test_a_propped_column_released_at_its_head_is_the_beam_column_between_its_ends(ratio):
    """One bar released at its head reads the propped beam-column's moment
    and deflection at every height, and its base moment, as the column on a
    pinned head node cut into one bar or four: the release is the
    beam-column's own hinge, not a bending added to it."""
    P = ratio * PROPPED_PCR
    for n, release in ((1, True), (4, True), (1, False), (4, False)):
        m, nodes, bars = propped_column(n, release)
        lc = m.load_case("PQ")
        for b in bars:
            lc.bar_uniform(b, wx=Q)
        lc.nodal_force(nodes[-1], fy=P)
        r = m.solve_second_order().results()
        for x in (0.25 * L, 0.5 * L, 0.8 * L):
            bar, xi = at(bars, x)
            want_w, want_m = propped_beam_column(P, -Q, x)
            assert r.bar_force_at(bar, "Mz", xi) == pytest.approx(want_m, rel=1e-9)
            assert r.bar_disp_at(bar, "dy", xi) == pytest.approx(want_w, rel=1e-9)
        base = propped_beam_column(P, -Q, 0.0)[1]
        assert r.bar_force_at(bars[0], "Mz", 0.0) == pytest.approx(base, rel=1e-9)
        assert abs(r.bar_force_at(bars[-1], "Mz", 1.0)) < 1e-9 * Q * L * L
        # The load towards +X hogs the clamp (its fibres at -X stretched, local
        # +y: Mz < 0) and compression deepens it beyond q L^2 / 8.
        assert base < 0 and (abs(base) > Q * L * L / 8) == (P < 0)


@pytest.mark.parametrize("case", ["pinned", "propped"])
def test_second_order_refuses_a_released_bar_where_buckling_puts_it(case):
    """One bar released at both ends (pinned) or at its head (propped)
    buckles at the member's load, to 1e-8: second order carries the
    column to just below that multiplier and refuses it just above, so the
    two analyses agree on where the member stops."""
    pcr = PE if case == "pinned" else PROPPED_PCR
    m, nodes, bars = column(1, release=True) if case == "pinned" else propped_column(1, True)
    ref = m.load_case("P")
    ref.nodal_force(nodes[-1], fy=-pcr)
    lam = m.buckling_loads(0)[0]
    assert lam == pytest.approx(1.0, rel=1e-8)
    for case_index, (share, converges) in enumerate(((0.998, True), (1.002, False)), start=1):
        lc = m.load_case(f"{share} of it")
        lc.nodal_force(nodes[-1], fy=-share * lam * pcr)
        lc.bar_uniform(bars[0], wx=Q)
        if converges:
            r = m.solve_second_order(case_index).results()
            # the member's own bow, amplified about 1 / (1 - 0.998)
            lin = m.solve()
            assert abs(r.bar_disp_at(bars[0], "dy", 0.5)) > 100 * abs(lin.bar_disp_at(bars[0], "dy", 0.5, case_index))
        else:
            with pytest.raises(ValueError, match="went indefinite"):
                m.solve_second_order(case_index)


BED = 5e5  # N/m2 across the column


def bed_series(p, x, ei=E * IZ, terms=200001):
    """Deflection and moment (slope sense) at x of the pinned column on a
    bed of modulus BED, under the compression p and the load -Q along w:
    w_k = -4 Q / (k pi) / (E I q^4 - p q^2 + BED), q = k pi / L, k odd."""
    k = np.arange(1, terms, 2)
    q = k * math.pi / L
    wk = -4 * Q / (k * math.pi) / (ei * q ** 4 - p * q * q + BED)
    s = np.sin(q * x)
    return float(np.sum(wk * s)), float(np.sum(-ei * q * q * wk * s))


@pytest.mark.parametrize("share", [0.5, 0.9])
def test_a_column_on_a_bed_bends_on_it_as_the_beam_column(share):
    """On a Winkler bed the column bends as the beam-column on it, whose
    buckling load (the first sine's, EI (pi/L)^2 + k (L/pi)^2) it is loaded
    to a share of: one bar on pinned nodes, one released at both ends on
    nodes held against rotation, and four bars read the sine series at
    every height."""
    pcr = E * IZ * (math.pi / L) ** 2 + BED * (L / math.pi) ** 2
    P = share * pcr
    for n, release in ((1, False), (1, True), (4, False)):
        m, nodes, bars = column(n, release=release)
        lc = m.load_case("PQ")
        for b in bars:
            m.bar_soil(b, kfy=BED)
            lc.bar_uniform(b, wx=Q)
        lc.nodal_force(nodes[-1], fy=-P)
        r = m.solve_second_order().results()
        for x in (0.2 * L, 0.5 * L, 0.65 * L):
            bar, xi = at(bars, x)
            want_w, want_m = bed_series(P, x)
            assert r.bar_disp_at(bar, "dy", xi) == pytest.approx(want_w, rel=1e-8)
            assert r.bar_force_at(bar, "Mz", xi) == pytest.approx(want_m, rel=1e-8)
        # towards +X (local -y), its fibres at +X stretched: Mz > 0
        mid, xi = at(bars, 0.5 * L)
        assert r.bar_disp_at(mid, "dy", xi) < 0 < r.bar_force_at(mid, "Mz", xi)
        # past the bed's buckling load the column is refused, held at its
        # nodes or not
        over = m.load_case("beyond")
        over.nodal_force(nodes[-1], fy=-1.01 * pcr)
        with pytest.raises(ValueError, match="went indefinite"):
            m.solve_second_order(1)


def test_drawn_top_down_the_column_reads_the_same_field():
    P = -0.5 * PE
    for n in (1, 3):
        res = []
        for down in (False, True):
            m, nodes, bars = column(n, down=down)
            lc = m.load_case("PQ")
            for b in bars:
                lc.bar_uniform(b, wx=Q)
            lc.nodal_force(nodes[-1], fy=P)
            res.append((m.solve_second_order().results(), bars))
        (up, ub), (dn, db) = res
        for x in (0.2 * L, 0.5 * L, 0.77 * L):
            bu, xu = at(ub, x)
            bd, xd = at(db, x, down=True)
            # local y and the moment turn over with the bar; N and the nodes do not
            assert dn.bar_force_at(bd, "Mz", xd) == pytest.approx(-up.bar_force_at(bu, "Mz", xu), rel=1e-9)
            assert dn.bar_disp_at(bd, "dy", xd) == pytest.approx(-up.bar_disp_at(bu, "dy", xu), rel=1e-9)
            assert dn.bar_disp_at(bd, "rz", xd) == pytest.approx(up.bar_disp_at(bu, "rz", xu), rel=1e-8,
                                                                 abs=1e-12)
            assert dn.bar_force_at(bd, "N", xd) == pytest.approx(up.bar_force_at(bu, "N", xu), rel=1e-12)


def test_both_planes_of_a_space_column_bend_as_beam_columns():
    """Along +Z local y is +Y (E Iz) and local z is -X (E Iy): wy bends the
    strong plane, wx the weak one, which the axial force nearly buckles."""
    P = 0.8 * math.pi ** 2 * E * IY / L ** 2
    for n in (1, 4):
        m, nodes, bars = column(n, space=True)
        lc = m.load_case("PQ")
        for b in bars:
            lc.bar_uniform(b, wx=Q, wy=2 * Q)
        lc.nodal_force(nodes[-1], fz=-P)
        r = m.solve_second_order().results()
        for x in (0.5 * L, 0.2 * L):
            bar, xi = at(bars, x)
            mz, dy = beam_column(-P, 2 * Q, x, E * IZ)
            mw, dz = beam_column(-P, -Q, x, E * IY)  # along local z the load is -Q
            assert r.bar_force_at(bar, "Mz", xi) == pytest.approx(mz, rel=1e-9)
            assert r.bar_disp_at(bar, "dy", xi) == pytest.approx(dy, rel=1e-9)
            assert r.bar_force_at(bar, "My", xi) == pytest.approx(-mw, rel=1e-9)  # My = -E Iy w''
            assert r.bar_disp_at(bar, "dz", xi) == pytest.approx(dz, rel=1e-9)
        mid, xi = at(bars, 0.5 * L)
        # the weak plane, at 0.8 of its Euler load, is amplified about fivefold:
        # 8 (sec u - 1) / (2 u)^2, u = (pi / 2) sqrt(0.8); bent towards +X, the
        # column stretches its fibres at +X, which is local -z: My < 0
        u = math.pi / 2 * math.sqrt(0.8)
        assert r.bar_force_at(mid, "My", xi) / (Q * L * L / 8) == pytest.approx(
            -8 * (1 / math.cos(u) - 1) / (2 * u) ** 2, rel=1e-9)


@pytest.mark.parametrize("n, release", [(1, False), (1, True), (2, False), (4, True)])
def test_end_moments_and_a_force_inside_the_bar_take_the_amplified_forms(n, release):
    """Equal end moments M0 bending the column in single curvature reach
    M0 sec(kL/2) at mid-height; a lateral force F at mid-height, F tan(kL/2)
    / (2k). Hinged end bars on held nodes give the pinned column."""
    P = 0.6 * PE
    k = math.sqrt(P / (E * IZ))
    u = k * L / 2
    M0, F = 1e4, 1e4
    m, nodes, bars = column(n, release=release)
    moments = m.load_case("M0")
    force = m.load_case("F")
    for lc in (moments, force):
        lc.nodal_force(nodes[-1], fy=-P)
    if release:
        # the hinges carry no moment: apply M0 on the end bars as a couple
        h = L / n
        moments.nodal_force(nodes[0], fx=-M0 / h)
        moments.nodal_force(nodes[1], fx=M0 / h)
        moments.nodal_force(nodes[-2], fx=M0 / h)
        moments.nodal_force(nodes[-1], fx=-M0 / h)
    else:
        moments.nodal_force(nodes[0], mz=M0)
        moments.nodal_force(nodes[-1], mz=-M0)
    if n % 2:
        force.bar_concentrated(bars[n // 2], at=0.5, fx=F)
    else:
        force.nodal_force(nodes[n // 2], fx=F)
    mid, xi = at(bars, 0.5 * L)
    r = m.solve_second_order(0).results()
    if not release:
        assert r.bar_force_at(bars[0], "Mz", 0.0) == pytest.approx(-M0, rel=1e-12)
        assert r.bar_force_at(mid, "Mz", xi) == pytest.approx(-M0 / math.cos(u), rel=1e-9)
    f = m.solve_second_order(1).results()
    assert f.bar_force_at(mid, "Mz", xi) == pytest.approx(F / (2 * k) * math.tan(u), rel=1e-9)
    # the moment at a quarter: F/(2k) sin(k L/4) / cos(u)
    bar, xq = at(bars, 0.25 * L)
    assert f.bar_force_at(bar, "Mz", xq) == pytest.approx(F / (2 * k) * math.sin(k * L / 4) / math.cos(u),
                                                          rel=1e-9)
    if release:
        # the hinged ends turn with the column: no moment at either
        assert abs(f.bar_force_at(bars[0], "Mz", 0.0)) < 1e-9 * F * L
        assert abs(f.bar_force_at(bars[-1], "Mz", 1.0)) < 1e-9 * F * L


def test_a_clamped_beam_column_holds_the_amplified_fixed_end_moments():
    """Clamped at both ends under q and compression P, the end moments are
    q L^2 / 12 * 3 (tan u - u) / (u^2 tan u), u = k L / 2: end forces of a
    single bar, with no node between its ends."""
    for ratio in (0.5, 2.0, 3.5):  # of the pinned Euler load; held ends buckle at 4
        P = ratio * PE
        u = math.sqrt(P / (E * IZ)) * L / 2
        want = Q * L * L / 12 * 3 * (math.tan(u) - u) / (u * u * math.tan(u))
        m = tavo.Model("plane")
        mat = m.add_material(E, nu=NU)
        sec = m.add_section(sx=A, iz=IZ)
        a, b = m.add_node(0.0, 0.0, 0.0), m.add_node(L, 0.0, 0.0)
        bar = m.add_bar(a, b, sec, mat)
        m.support(a, "dx dy rz")
        m.support(b, "dy rz")
        lc = m.load_case("PQ")
        lc.bar_uniform(bar, wy=-Q)
        lc.nodal_force(b, fx=-P)
        r = m.solve_second_order().results()
        # hogging over the clamps (y up)
        assert r.bar_force_at(bar, "Mz", 0.0) == pytest.approx(-want, rel=1e-9)
        assert r.bar_force_at(bar, "Mz", 1.0) == pytest.approx(-want, rel=1e-9)
        assert r.reaction(a, "rz") == pytest.approx(want, rel=1e-9)
        assert r.reaction(a, "dy") == pytest.approx(Q * L / 2, rel=1e-12)
    # past the bar's own buckling load the state is refused, though no node
    # lets it buckle
    lc = m.load_case("beyond")
    lc.nodal_force(b, fx=-4.1 * PE)
    with pytest.raises(ValueError, match="went indefinite"):
        m.solve_second_order(1)


# ---------------------------------------------------------------- loads inside the bar


def test_a_thermal_gradient_bows_the_compressed_column():
    """A gradient gy bows the pinned column: w'' + k^2 w = kappa with kappa
    = -alpha gy, so w = kappa / k^2 (1 - cos k(x - L/2) / cos(kL/2)) and
    M = -P w (no lateral load)."""
    P, gy = 0.5 * PE, 10.0
    k = math.sqrt(P / (E * IZ))
    kappa = -1.2e-5 * gy
    for n in (1, 4):
        m, nodes, bars = column(n)
        lc = m.load_case("T")
        for b in bars:
            lc.thermal(b, gy=gy)
        lc.nodal_force(nodes[-1], fy=-P)
        r = m.solve_second_order().results()
        for x in (0.5 * L, 0.35 * L):
            bar, xi = at(bars, x)
            w = kappa / k ** 2 * (1 - math.cos(k * (x - L / 2)) / math.cos(k * L / 2))
            assert r.bar_disp_at(bar, "dy", xi) == pytest.approx(w, rel=1e-9)
            assert r.bar_force_at(bar, "Mz", xi) == pytest.approx(-P * w, rel=1e-9)
        # the hotter face +y bows outward: the column bends towards +y (-X)
        mid, xi = at(bars, 0.5 * L)
        assert r.bar_disp_at(mid, "dy", xi) > 0


def _cut(n_cuts):
    """Abscissae of a column cut at 0.2 L, 0.4 L and 0.7 L (n_cuts of them)."""
    return [0.0] + [0.2, 0.4, 0.7][:n_cuts] + [1.0]


def test_loads_inside_one_bar_read_as_the_bar_cut_at_them():
    """A strain over a stretch, a dislocation and a concentrated force
    inside one compressed bar, against the same column cut where they act
    and loaded on the pieces: the same field at the same points."""
    P = 0.4 * PE
    res = []
    for cut in (False, True):
        m = tavo.Model("plane")
        mat = m.add_material(E, nu=NU)
        sec = m.add_section(sx=A, iz=IZ)
        xs = _cut(3) if cut else [0.0, 1.0]
        nodes = [m.add_node(0.0, L * x, 0.0) for x in xs]
        bars = [m.add_bar(a, b, sec, mat) for a, b in zip(nodes, nodes[1:])]
        m.support(nodes[0], "dx dy")
        m.support(nodes[-1], "dx")
        lc = m.load_case("loads")
        lc.nodal_force(nodes[-1], fy=-P)
        if cut:
            # curvature from 0.2 L to 0.7 L, linear from 1e-4 to 3e-4 1/m
            lc.imposed_strain_linear(bars[1], 0.0, 1.0, [0, 0, 0, 1e-4], [0, 0, 0, 1.8e-4])
            lc.imposed_strain_linear(bars[2], 0.0, 1.0, [0, 0, 0, 1.8e-4], [0, 0, 0, 3e-4])
            lc.dislocation(bars[1], 1.0, [0, 0, 0, 2e-3])
            lc.nodal_force(nodes[3], fx=-5e3)
        else:
            lc.imposed_strain_linear(bars[0], 0.2, 0.7, [0, 0, 0, 1e-4], [0, 0, 0, 3e-4])
            lc.dislocation(bars[0], 0.4, [0, 0, 0, 2e-3])
            lc.bar_concentrated(bars[0], at=0.7, fx=-5e3)
        res.append((m.solve_second_order().results(), bars, xs))
    (one, ob, _), (cut, cb, xs) = res
    moment = abs(one.bar_force_at(ob[0], "Mz", 0.5))
    assert moment > 1e3
    for x in (0.1, 0.3, 0.5, 0.65, 0.85):
        j = max(i for i in range(len(xs) - 1) if xs[i] <= x)
        xi = (x - xs[j]) / (xs[j + 1] - xs[j])
        for comp in ("Mz", "Ty"):
            assert cut.bar_force_at(cb[j], comp, xi) == pytest.approx(one.bar_force_at(ob[0], comp, x), rel=1e-9,
                                                                       abs=1e-9 * moment)
        for dof in ("dy", "rz"):
            assert cut.bar_disp_at(cb[j], dof, xi) == pytest.approx(one.bar_disp_at(ob[0], dof, x), rel=1e-9,
                                                                     abs=1e-12)


# ---------------------------------------------------------------- sections and axial force varying along the bar


def test_a_tapered_column_of_one_bar_is_the_column_cut_in_three():
    """A linearly tapered column (inertia the cube of the height) and a
    haunch (reciprocal inertia a parabola) are the same member cut where the
    pieces carry the section the member has there."""
    root = dict(sx=0.8, sy=0.6, ix=0.05, iy=0.04, iz=0.09)
    tip = dict(sx=0.4, sy=0.3, ix=0.02, iy=0.02, iz=0.02)
    mid = dict(sx=0.5, sy=0.4, ix=0.03, iy=0.03, iz=0.03)
    h, P = 12.0, 8e6

    def lin(p, q, t, cube):
        if cube:
            return (p ** (1 / 3) + (q ** (1 / 3) - p ** (1 / 3)) * t) ** 3
        return p + (q - p) * t

    def para(p, m_, q, t):
        a, b, c = 1 / p, 1 / m_, 1 / q
        return 1 / (a + (4 * b - 3 * a - c) * t + (2 * (a + c) - 4 * b) * t * t)

    def props(kind, t):
        if kind == "lin":
            return {k: lin(root[k], tip[k], t, k == "iz") for k in root}
        return {k: para(root[k], mid[k], tip[k], t) for k in root}

    for kind in ("lin", "para"):
        res = []
        for xs in ([0.0, 1.0], [0.0, 0.3, 0.6, 1.0]):
            m = tavo.Model("plane")
            mat = m.add_material(35e9, nu=0.2)
            nodes = [m.add_node(0.0, h * x, 0.0) for x in xs]
            bars = []
            for a, b, x0, x1 in zip(nodes, nodes[1:], xs, xs[1:]):
                if kind == "lin":
                    sec = m.add_section_var_lin(props(kind, x0), props(kind, x1), axis="y")
                else:
                    sec = m.add_section_var_para(props(kind, x0), props(kind, (x0 + x1) / 2), props(kind, x1))
                bars.append(m.add_bar(a, b, sec, mat))
            m.support(nodes[0], "dx dy rz")
            lc = m.load_case("PH")
            lc.nodal_force(nodes[-1], fx=2e5, fy=-P)
            res.append((m.solve_second_order().results(), m.solve(), bars, xs))
        (one, lin1, ob, _), (cut, _, cb, xs) = res
        # the axial force amplifies the sway well beyond rounding
        assert one.bar_disp_at(ob[0], "dy", 0.5) / lin1.bar_disp_at(ob[0], "dy", 0.5) > 1.05
        for x in (0.15, 0.45, 0.8):
            j = max(i for i in range(len(xs) - 1) if xs[i] <= x)
            xi = (x - xs[j]) / (xs[j + 1] - xs[j])
            assert cut.bar_force_at(cb[j], "Mz", xi) == pytest.approx(one.bar_force_at(ob[0], "Mz", x), rel=1e-8)
            assert cut.bar_disp_at(cb[j], "dy", xi) == pytest.approx(one.bar_disp_at(ob[0], "dy", x), rel=1e-8)


def test_a_pier_under_its_own_weight_reads_the_same_moments_in_one_bar_or_eight():
    """The weight makes N vary along the bar; the field takes it as the
    geometric stiffness does, so one bar and eight agree at every height."""
    h = 40.0
    res = []
    for n in (1, 8):
        m = tavo.Model("plane")
        mat = m.add_material(35e9, nu=0.2, rho=2500.0)
        sec = m.add_section(sx=1.44, iz=1.44 ** 2 / 12)
        nodes = [m.add_node(0.0, h * i / n, 0.0) for i in range(n + 1)]
        bars = [m.add_bar(a, b, sec, mat) for a, b in zip(nodes, nodes[1:])]
        m.support(nodes[0], "dx dy rz")
        lc = m.load_case("G+H")
        lc.self_weight(gy=-9.81, gz=0.0)
        lc.nodal_force(nodes[-1], fx=5e4, fy=-3e6)
        res.append((m.solve_second_order().results(), m.solve(), bars))
    (one, lin, ob), (eight, _, eb) = res
    for x in (0.1, 0.5, 0.625, 0.9):
        j = min(int(x * 8), 7)
        xi = x * 8 - j
        for comp in ("Mz", "Ty", "N"):
            assert eight.bar_force_at(eb[j], comp, xi) == pytest.approx(one.bar_force_at(ob[0], comp, x), rel=1e-9)
        assert eight.bar_disp_at(eb[j], "dx", xi) == pytest.approx(one.bar_disp_at(ob[0], "dx", x), rel=1e-9)
        assert eight.bar_disp_at(eb[j], "dy", xi) == pytest.approx(one.bar_disp_at(ob[0], "dy", x), rel=1e-9)
    # the weight on the deflected pier adds to the first-order moment
    assert one.bar_force_at(ob[0], "Mz", 0.5) / lin.bar_force_at(ob[0], "Mz", 0.5) > 1.05


# ---------------------------------------------------------------- the field and the nodes


def test_field_meets_the_nodes_and_the_end_forces_and_tends_to_first_order():
    """The field starts and ends at the nodes' values and the end forces,
    without a step just inside the bar; a vanishing axial force gives the
    first-order field."""
    m, nodes, bars = column(1)
    lc = m.load_case("PQ")
    lc.bar_uniform(bars[0], wx=Q)
    lc.nodal_force(nodes[-1], fy=-0.7 * PE)
    tiny = m.load_case("tiny")
    tiny.bar_uniform(bars[0], wx=Q)
    tiny.nodal_force(nodes[-1], fy=-1e-9 * PE)
    r = m.solve_second_order(0).results()
    for xi, node in ((0.0, nodes[0]), (1.0, nodes[-1])):
        near = 1e-9 if xi == 0.0 else 1 - 1e-9
        assert r.bar_disp_at(bars[0], "rz", xi) == pytest.approx(r.node_disp(node, "rz"), rel=1e-15)
        assert r.bar_disp_at(bars[0], "rz", near) == pytest.approx(r.bar_disp_at(bars[0], "rz", xi), rel=1e-7)
        assert r.bar_force_at(bars[0], "Ty", near) == pytest.approx(r.bar_force_at(bars[0], "Ty", xi), rel=1e-7)
        assert abs(r.bar_force_at(bars[0], "Mz", near)) < 1e-5 * Q * L * L
    t = m.solve_second_order(1).results()
    lin = m.solve()
    for xi in (0.1, 0.5, 0.8):
        for comp in ("Mz", "Ty"):
            assert t.bar_force_at(bars[0], comp, xi) == pytest.approx(lin.bar_force_at(bars[0], comp, xi, 1),
                                                                       rel=1e-8)
        assert t.bar_disp_at(bars[0], "dy", xi) == pytest.approx(lin.bar_disp_at(bars[0], "dy", xi, 1), rel=1e-8)


# ---------------------------------------------------------------- staged second order


@pytest.mark.parametrize("first", ["second_order", "linear"])
def test_staged_column_reads_the_sum_of_its_increments_between_its_ends(first):
    """The axial load and a first lateral load under either regime, then a
    second lateral load under second order, which bends under the
    accumulated axial force: along one bar or two the state is the first
    increment's field (the beam-column's, or the first-order one) plus the
    beam-column's of the second."""
    P, q1, q2 = 0.5 * PE, 0.4 * Q, Q
    for n in (1, 2):
        m, nodes, bars = column(n)
        t = tavo.Timeline()
        t.set_regime(first)
        t.activate(bars, [nodes[0], nodes[-1]])
        pl = tavo.PhaseLoads()
        pl.nodal_force(nodes[-1], fy=-P)
        for b in bars:
            pl.bar_uniform(b, wx=q1)
        t.charg(pl)
        t.set_regime("second_order")
        pl = tavo.PhaseLoads()
        for b in bars:
            pl.bar_uniform(b, wx=q2)
        t.charg(pl)
        t.etat("loaded")
        r = m.solve_phasage(tavo.Concrete("ceb90", 35.0), 28.0, t).results()
        for x in (0.5 * L, 0.3 * L):
            bar, xi = at(bars, x)
            m1, w1 = beam_column(-P if first == "second_order" else 0.0, -q1, x)
            m2, w2 = beam_column(-P, -q2, x)
            assert r.bar_force_at(bar, "Mz", xi, 0) == pytest.approx(m1 + m2, rel=1e-9)
            assert r.bar_disp_at(bar, "dy", xi, 0) == pytest.approx(w1 + w2, rel=1e-9)
            assert r.bar_force_at(bar, "Ty", xi, 0) == pytest.approx(-(q1 + q2) * (L / 2 - x), rel=1e-9, abs=1e-9 * Q * L)
        if first == "second_order":
            # the one-shot analysis of all the loads reads the same
            lc = m.load_case("PQ")
            lc.nodal_force(nodes[-1], fy=-P)
            for b in bars:
                lc.bar_uniform(b, wx=q1 + q2)
            direct = m.solve_second_order().results()
            bar, xi = at(bars, 0.3 * L)
            assert r.bar_force_at(bar, "Mz", xi, 0) == pytest.approx(direct.bar_force_at(bar, "Mz", xi), rel=1e-9)


@pytest.mark.parametrize("option", ["plane", "spatiale"])
def test_a_plane_model_leaves_out_the_weak_axis_a_space_model_does_not(option):
    """A column in a plane frame, its weak axis (iy) loaded past the buckling
    load it has held at its nodes (4 pi^2 E Iy / L^2): the plane model
    analyses in-plane bending alone, which the force amplifies; in space
    nothing holds the column between its nodes, and it has buckled."""
    iy = IZ / 20  # an I section's weak axis
    P = 5 * math.pi ** 2 * E * iy / L ** 2
    assert P < 0.5 * PE
    m = tavo.Model(option)
    mat = m.add_material(E, nu=NU)
    sec = m.add_section(sx=A, ix=1e-6, iy=iy, iz=IZ)
    nodes = [m.add_node(0.0, L * i, 0.0) for i in range(2)]
    bar = m.add_bar(nodes[0], nodes[1], sec, mat)
    m.support(nodes[0], "dx dy dz rx ry rz" if option == "spatiale" else "dx dy")
    m.support(nodes[1], "dx dz rx ry" if option == "spatiale" else "dx")
    lc = m.load_case("PQ")
    lc.bar_uniform(bar, wx=Q)
    lc.nodal_force(nodes[1], fy=-P)
    if option == "spatiale":
        with pytest.raises(ValueError, match="went indefinite"):
            m.solve_second_order()
        return
    r = m.solve_second_order().results()
    assert r.bar_force_at(bar, "Mz", 0.5) == pytest.approx(beam_column(-P, -Q, L / 2)[0], rel=1e-9)


@pytest.mark.parametrize("share, converges", [(0.99, True), (1.01, False)])
def test_a_plane_models_bar_released_out_of_its_plane_stops_where_buckling_puts_it(share, converges):
    """A plane model leaves out every bar's out-of-plane bending but that of
    a bar released out of its plane (about local y), whose own bending
    there buckling takes as unknowns (at pi^2 E Iy / L^2, pinned by its
    releases): second order takes them too, so it stops where buckling
    puts the bar, and below that its in-plane beam-column is untouched."""
    iy = IZ / 20
    pcr = math.pi ** 2 * E * iy / L ** 2
    m = tavo.Model("plane")
    mat = m.add_material(E, nu=NU)
    sec = m.add_section(sx=A, ix=1e-6, iy=iy, iz=IZ)
    a, b = m.add_node(0.0, 0.0, 0.0), m.add_node(0.0, L, 0.0)
    bar = m.add_bar(a, b, sec, mat, ry_or=True, ry_ex=True)
    m.support(a, "dx dy")
    m.support(b, "dx")
    m.load_case("Pcr").nodal_force(b, fy=-pcr)
    assert m.buckling_loads(0)[0] == pytest.approx(1.0, rel=1e-8)
    lc = m.load_case("PQ")
    lc.bar_uniform(bar, wx=Q)
    lc.nodal_force(b, fy=-share * pcr)
    if not converges:
        with pytest.raises(ValueError, match="went indefinite"):
            m.solve_second_order(1)
        return
    r = m.solve_second_order(1).results()
    assert r.bar_force_at(bar, "Mz", 0.5) == pytest.approx(beam_column(-share * pcr, -Q, L / 2)[0], rel=1e-9)
    assert r.bar_disp_at(bar, "dy", 0.3) == pytest.approx(beam_column(-share * pcr, -Q, 0.3 * L)[1], rel=1e-9)


def test_a_member_on_rigid_arms_reads_as_itself_cut_in_two():
    """A column on rigid arms that set its ends beside its pinned nodes (a
    pier on offset bearings): the arms carry the axial force beside the
    nodes, bending the member at its ends, and the member amplifies that
    along it; one bar and two read the same along the member."""
    P, arm = 0.5 * PE, 0.8
    res = []
    for cut in (False, True):
        m = tavo.Model("plane")
        mat = m.add_material(E, nu=NU)
        sec = m.add_section(sx=A, iz=IZ)
        if cut:
            nodes = [m.add_node(0.0, 0.0, 0.0), m.add_node(arm, L / 2, 0.0), m.add_node(0.0, L, 0.0)]
            bars = [m.add_bar(nodes[0], nodes[1], sec, mat, ecc_or=(arm, 0.0, 0.0)),
                    m.add_bar(nodes[1], nodes[2], sec, mat, ecc_ex=(arm, 0.0, 0.0))]
        else:
            nodes = [m.add_node(0.0, 0.0, 0.0), m.add_node(0.0, L, 0.0)]
            bars = [m.add_bar(nodes[0], nodes[1], sec, mat, ecc_or=(arm, 0.0, 0.0), ecc_ex=(arm, 0.0, 0.0))]
        m.support(nodes[0], "dx dy")
        m.support(nodes[-1], "dx")
        lc = m.load_case("PQ")
        for b in bars:
            lc.bar_uniform(b, wx=Q)
        lc.nodal_force(nodes[-1], fy=-P)
        res.append((m.solve_second_order().results(), bars))
    (one, ob), (cut, cb) = res
    # The pinned node holds no moment: the member's end moment is the arm's
    # lever on the end force, the arm turned with its node (by 0.36 rad
    # here): P times the arm, less the shear times the arm's rise.
    theta = abs(one.node_disp(1, "rz"))
    shear = abs(one.bar_force_at(ob[0], "Ty", 0.0))
    assert shear == pytest.approx(Q * L / 2, rel=1e-9) and theta > 0.1
    assert abs(one.bar_force_at(ob[0], "Mz", 0.0)) == pytest.approx(P * arm - shear * arm * theta, rel=1e-9)
    for x in (0.25, 0.5, 0.8):
        j = 0 if x <= 0.5 else 1
        xi = 2 * x - j
        for comp in ("Mz", "Ty", "N"):
            assert cut.bar_force_at(cb[j], comp, xi) == pytest.approx(one.bar_force_at(ob[0], comp, x), rel=1e-9,
                                                                       abs=1e-9 * Q * L * L)
        assert cut.bar_disp_at(cb[j], "dy", xi) == pytest.approx(one.bar_disp_at(ob[0], "dy", x), rel=1e-9)
    # the eccentric force bows the member beyond its end moment
    assert abs(one.bar_force_at(ob[0], "Mz", 0.5)) > 2 * P * arm


def test_a_shear_flexible_cantilever_reads_the_same_field_in_one_bar_or_four():
    """The axial force acts on the whole lateral displacement, shear sway
    included: one bar and four agree along the cantilever, and the sway
    exceeds the slender one."""
    P, H = 0.4 * PE / 4, 2e3
    ga = 12 * E * IZ / (0.8 * L * L)  # a deep section: phi = 0.8 over the whole length
    res = []
    for n, sy in ((1, ga / (E / (2 * (1 + NU)))), (4, ga / (E / (2 * (1 + NU)))), (1, None)):
        m = tavo.Model("plane")
        mat = m.add_material(E, nu=NU)
        sec = m.add_section(sx=A, iz=IZ, sy=sy)
        nodes = [m.add_node(0.0, L * i / n, 0.0) for i in range(n + 1)]
        bars = [m.add_bar(a, b, sec, mat) for a, b in zip(nodes, nodes[1:])]
        m.support(nodes[0], "dx dy rz")
        lc = m.load_case("PH")
        lc.nodal_force(nodes[-1], fx=H, fy=-P)
        res.append((m.solve_second_order().results(), bars, nodes))
    (one, ob, on), (four, fb, fn), (slender, sb, sn) = res
    for x in (0.1, 0.3, 0.6, 0.9):
        j = min(int(x * 4), 3)
        xi = x * 4 - j
        for comp in ("Mz", "Ty"):
            assert four.bar_force_at(fb[j], comp, xi) == pytest.approx(one.bar_force_at(ob[0], comp, x), rel=1e-9)
        for dof in ("dy", "rz"):
            assert four.bar_disp_at(fb[j], dof, xi) == pytest.approx(one.bar_disp_at(ob[0], dof, x), rel=1e-9)
    assert one.node_disp(on[-1], "dx") > 1.15 * slender.node_disp(sn[-1], "dx") > 0


# ---------------------------------------------------------------- loads beside an end


BL, BI, BE = 4.63, 5.9e-4, 3e10  # the pinned bar of the review: L, I, E
BPE = math.pi ** 2 * BE * BI / BL ** 2


def pinned_point_load(axial, q, at, x):
    """Deflection at x of the pinned beam-column of length BL (tension
    positive) under a lateral force q at relative abscissa `at` (Timoshenko
    & Gere), written from the nearer end's distance so that a load beside
    an end keeps its digits."""
    ei = BE * BI
    a = at * BL
    if x > a:  # the part beyond the load: the same bar drawn the other way
        return pinned_point_load(axial, q, 1.0 - at, BL - x) if at > 0.5 else _beyond(axial, q, a, x, ei)
    b = (1.0 - at) * BL
    if axial < 0:
        p, k = -axial, math.sqrt(-axial / ei)
        return q * math.sin(k * b) * math.sin(k * x) / (p * k * math.sin(k * BL)) - q * b * x / (p * BL)
    k = math.sqrt(axial / ei)
    return -q * math.sinh(k * b) * math.sinh(k * x) / (axial * k * math.sinh(k * BL)) + q * b * x / (axial * BL)


def _beyond(axial, q, a, x, ei):
    y = BL - x
    if axial < 0:
        p, k = -axial, math.sqrt(-axial / ei)
        return q * math.sin(k * a) * math.sin(k * y) / (p * k * math.sin(k * BL)) - q * a * y / (p * BL)
    k = math.sqrt(axial / ei)
    return -q * math.sinh(k * a) * math.sinh(k * y) / (axial * k * math.sinh(k * BL)) + q * a * y / (axial * BL)


def pinned_bar(axial, loads, sy=None, bed=0.0, cut=None):
    """The review's pinned bar along +X under the axial force `axial`
    (tension positive) and lateral forces (at, fy); with `cut`, the same
    member drawn as two bars cut there (a load at the cut on the node).
    (results, reader of dy at a relative abscissa of the member)."""
    m = tavo.Model("plane")
    mat = m.add_material(BE, nu=0.2)
    sec = m.add_section(sx=0.1, iz=BI, sy=sy)
    xs = [0.0, 1.0] if cut is None else [0.0, cut, 1.0]
    nodes = [m.add_node(BL * x, 0.0, 0.0) for x in xs]
    bars = [m.add_bar(a, b, sec, mat) for a, b in zip(nodes, nodes[1:])]
    if bed:
        for b in bars:
            m.bar_soil(b, kfy=bed)
    m.support(nodes[0], "dx dy")
    m.support(nodes[-1], "dy")
    lc = m.load_case("loads")
    lc.nodal_force(nodes[-1], fx=axial)
    for at, fy in loads:
        if cut is None:
            lc.bar_concentrated(bars[0], at=at, fy=fy)
        elif at == cut:
            lc.nodal_force(nodes[1], fy=fy)
        else:
            j = 0 if at < cut else 1
            lc.bar_concentrated(bars[j], at=(at - xs[j]) / (xs[j + 1] - xs[j]), fy=fy)
    r = m.solve_second_order().results()

    def dy(x):
        j = 0 if cut is None or x <= cut else 1
        return r.bar_disp_at(bars[j], "dy", (x - xs[j]) / (xs[j + 1] - xs[j]))
    return r, dy


BESIDE = [1 - 2 ** -52, 2 ** -52, 1 - 1e-12, 1e-12, 1 - 1e-9, 1e-9, 1 - 1e-6]


@pytest.mark.parametrize("at", BESIDE + [0.0, 1.0])
@pytest.mark.parametrize("share", [-0.727, 0.5])
def test_a_force_beside_an_end_is_the_beam_column_closed_form(share, at):
    """The review's bar: 9,265.66 N at mid-span and -39,756.1 N beside an
    end (eleven steps of 0.2 m along 2.2 m land at 1 - 2**-52), compressed
    by 0.727 PE or pulled by 0.5 PE. Its mid-span deflection is the sum of
    the two forces' closed forms, to the rounding of a force away from the
    ends (it was 46 % low beside the extremity, 51 % beside the origin,
    and the force beside an end alone was refused as past buckling or as
    singular)."""
    axial = share * BPE
    scale = 39756.1 * BL ** 3 / (BE * BI)  # the deflection a force of that size gives
    _, both = pinned_bar(axial, [(0.5, 9265.66), (at, -39756.1)])
    want = pinned_point_load(axial, 9265.66, 0.5, BL / 2) + pinned_point_load(axial, -39756.1, at, BL / 2)
    assert both(0.5) == pytest.approx(want, abs=1e-14 * scale)
    _, alone = pinned_bar(axial, [(at, -39756.1)])
    near = pinned_point_load(axial, -39756.1, at, BL / 2)
    assert alone(0.5) == pytest.approx(near, abs=1e-14 * scale)
    if abs(near) > 1e-11 * scale:
        assert alone(0.5) == pytest.approx(near, rel=1e-9)
        assert alone(0.5) < 0  # the force pushes along -y, so does the bar


@pytest.mark.parametrize("sy, bed", [(None, 0.0), (2e-3, 0.0), (None, 2e8), (2e-3, 2e8)],
                         ids=["slender", "shear-flexible", "on a bed", "shear-flexible on a bed"])
def test_a_force_beside_an_end_tends_to_the_force_at_the_end_and_is_the_member_cut_there(sy, bed):
    """Shear-flexible or on a bed too, compressed: the force beside an end
    reads as the member cut at it (where that member can be drawn) and,
    closer, tends to the force at the end as its distance from it, on
    either side; superposition holds to rounding wherever it stands."""
    axial = -0.4 * BPE
    scale = 1e5 * BL ** 3 / (BE * BI)
    xs = (0.3, 0.5, 0.9)
    mid = [pinned_bar(axial, [(0.5, 1e5)], sy, bed)[1](x) for x in xs]
    for end in (0.0, 1.0):
        at_end = [pinned_bar(axial, [(end, -1e5)], sy, bed)[1](x) for x in xs]
        assert at_end == pytest.approx([0.0] * 3, abs=1e-14 * scale)  # the support takes it
        for gap in (2 ** -52, 1e-12, 1e-9, 1e-6, 1e-4):
            at = gap if end == 0.0 else 1.0 - gap
            _, one = pinned_bar(axial, [(at, -1e5)], sy, bed)
            _, both = pinned_bar(axial, [(0.5, 1e5), (at, -1e5)], sy, bed)
            for x, m0 in zip(xs, mid):
                assert abs(one(x)) <= 2 * gap * scale
                assert both(x) == pytest.approx(m0 + one(x), abs=1e-14 * scale)
            if gap >= 1e-4:
                _, cut = pinned_bar(axial, [(at, -1e5)], sy, bed, cut=at)
                for x in xs:
                    assert one(x) == pytest.approx(cut(x), rel=1e-7, abs=1e-13 * scale)
                    if not bed:
                        assert one(x) < 0  # pushed along -y, the whole bar follows (a bed waves)


@pytest.mark.parametrize("kind, end", [("kink", 0.0), ("slip", 0.0), ("slip", 1.0), ("curvature", 1.0)])
def test_a_jump_or_a_curvature_ending_beside_an_end_tends_to_the_one_at_the_end(kind, end):
    """A kink of 2 mrad or a slip of 1 mm beside an end, or a curvature
    imposed from 0.2 to beside the extremity, in the compressed bar clamped
    at its origin: what it gives differs from the same at the end by no
    more than its distance to it would make."""
    axial = -0.6 * BPE

    def solve(edge):
        m = tavo.Model("plane")
        mat = m.add_material(BE, nu=0.2)
        sec = m.add_section(sx=0.1, iz=BI)
        a, b = m.add_node(0.0, 0.0, 0.0), m.add_node(BL, 0.0, 0.0)
        bar = m.add_bar(a, b, sec, mat)
        m.support(a, "dx dy rz")
        m.support(b, "dy")
        lc = m.load_case("k")
        lc.nodal_force(b, fx=axial)
        if kind == "kink":
            lc.dislocation(bar, edge, [0, 0, 0, 2e-3])
        elif kind == "slip":
            lc.shear_dislocation(bar, edge, vy=1e-3)
        else:
            lc.imposed_strain_linear(bar, 0.2, edge, [0, 0, 0, 1e-4], [0, 0, 0, 3e-4])
        r = m.solve_second_order().results()
        return [r.bar_disp_at(bar, "dy", x) for x in (0.3, 0.5, 0.8)] + [r.bar_force_at(bar, "Mz", 0.5)]

    at_end = solve(end)
    scale = max(abs(v) for v in at_end[:3])
    assert scale > 1e-5
    for gap in (2 ** -52, 1e-12, 1e-9):
        near = solve(end + gap if end == 0.0 else end - gap)
        assert near[:3] == pytest.approx(at_end[:3], abs=10 * gap * scale + 1e-14 * scale)
        assert near[3] == pytest.approx(at_end[3], rel=10 * gap + 1e-12)
