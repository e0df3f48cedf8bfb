"""Axial displacement and twist along a bar: between end values that come
back as they are, they integrate the axial strain N / (E A) and the twist
rate Mx / (G J) of the bar's own section with the strains imposed along it,
as the deflections integrate the curvature. Checked against closed forms
(bars under their self weight, axial span loads between fixed ends, tapered
bars and shafts, imposed strains), against the nodes of the same bar cut into
short bars, and by finite differences against the internal forces."""
import math

import numpy as np
import pytest

import tavo

E, NU = 30e9, 0.2
G = E / (2 * (1 + NU))
L = 10.0
RHO, GRAV = 2500.0, 9.81
PROPS = dict(sx=0.5, ix=0.01, iy=0.02, iz=0.04)
EA = E * PROPS["sx"]
TAPER = (dict(sx=0.8, ix=0.05, iy=0.09, iz=0.16), dict(sx=0.3, ix=0.01, iy=0.03, iz=0.05))
DOFS = ("dx", "dy", "dz", "rx", "ry", "rz")
GAUSS = np.polynomial.legendre.leggauss(8)


def integrate(f, a, b, breaks=()):
    """Integral of f over [a, b], 8-point Gauss on every piece between the
    breaks (exact for the polynomial pieces met here)."""
    cuts = [a] + sorted(x for x in breaks if a < x < b) + [b]
    total = 0.0
    for lo, hi in zip(cuts[:-1], cuts[1:]):
        for t, w in zip(*GAUSS):
            total += w * (hi - lo) / 2 * f(lo + (hi - lo) * (t + 1) / 2)
    return total


def straight_bar(option="spatiale", section=None, rho=None, alpha=None):
    """A bar of length L along global x (its local axes are the global ones):
    (model, origin node, extremity node, bar)."""
    m = tavo.Model(option)
    mat = m.add_material(E, nu=NU, rho=rho, alpha_temp=alpha)
    sec = section(m) if section else m.add_section(**PROPS)
    a, b = m.add_node(0.0, 0.0, 0.0), m.add_node(L, 0.0, 0.0)
    return m, a, b, m.add_bar(a, b, sec, mat)


def lin(a, b, xi):
    return a + (b - a) * xi


# ---------------------------------------------------------------- closed forms

@pytest.mark.parametrize("hanging", [True, False])
def test_vertical_bar_under_its_self_weight(hanging):
    # Held at its top (hanging) or at its foot (a pier): from the held end,
    # u(x) = +/- (rho g / E) (L x - x^2 / 2). The straight line between the
    # end values read 2/3 of it at mid-height.
    m = tavo.Model("spatiale")
    mat = m.add_material(E, nu=NU, rho=RHO)
    held, free = m.add_node(0.0, 0.0, 0.0), m.add_node(0.0, 0.0, -L if hanging else L)
    bar = m.add_bar(held, free, m.add_section(**PROPS), mat)
    m.support(held, "dx dy dz rx ry rz")
    m.load_case("G").self_weight(gz=-GRAV)
    r = m.solve()
    sign = 1.0 if hanging else -1.0
    for xi in (0.2, 0.5, 0.8, 1.0):
        x = xi * L
        assert r.bar_disp_at(bar, "dx", xi) == pytest.approx(sign * RHO * GRAV / E * (L * x - x * x / 2), rel=1e-12)


P0, F = 2e5, 3e6  # N/m, N
AT = 0.3
# Axial loads on a bar between two fixed ends, and E A u(x) for each:
# E A u'' = -p(x), u(0) = u(L) = 0.
AXIAL_LOADS = {
    "uniform": (lambda lc, b: lc.bar_uniform(b, wx=P0), lambda x: P0 * x * (L - x) / 2),
    "linear": (lambda lc, b: lc.bar_linear(b, wx2=P0), lambda x: P0 * (L * L * x - x**3) / (6 * L)),
    "parabolic": (lambda lc, b: lc.bar_parabolic(b, wxm=P0 / 4, wx1=P0),
                  lambda x: P0 * (L**3 * x - x**4) / (12 * L * L)),
    "point": (lambda lc, b: lc.bar_concentrated(b, AT, fx=F),
              lambda x: F * x * (1 - AT) if x <= AT * L else F * AT * (L - x)),
}


@pytest.mark.parametrize("load", AXIAL_LOADS)
def test_axial_span_load_between_fixed_ends(load):
    apply, ea_u = AXIAL_LOADS[load]
    m, a, b, bar = straight_bar("plane")
    m.support(a, "dx dy")
    m.support(b, "dx dy")
    apply(m.load_case("P"), bar)
    r = m.solve()
    for xi in (0.1, AT, 0.5, 0.85):
        assert r.bar_disp_at(bar, "dx", xi) == pytest.approx(ea_u(xi * L) / EA, rel=1e-12)


def var_lin(m):
    return m.add_section_var_lin(*TAPER, "y")


def var_para(m):
    mid = {k: (TAPER[0][k] + TAPER[1][k]) / 2 for k in TAPER[0]}
    return m.add_section_var_para(TAPER[0], mid, TAPER[1])


def flexibility_integral(kind, prop, xi):
    """int_0^xi of 1 / prop(t) dt along a var_lin section (prop linear) or a
    var_para one (its reciprocal the parabola through the three stations)."""
    p0, p1 = TAPER[0][prop], TAPER[1][prop]
    if kind == "var_lin":
        return math.log(lin(p0, p1, xi) / p0) / (p1 - p0)
    a, m, e = 1 / p0, 2 / (p0 + p1), 1 / p1
    return a * xi + (4 * m - 3 * a - e) * xi**2 / 2 + (2 * (a + e) - 4 * m) * xi**3 / 3


@pytest.mark.parametrize("kind", ["var_lin", "var_para"])
@pytest.mark.parametrize("dof, load", [("dx", dict(fx=2e6)), ("rx", dict(mx=3e5))])
def test_varying_cantilever_under_an_end_force_or_torque(kind, dof, load):
    # u(x) = P int_0^x dt / (E A(t)), the twist T int_0^x dt / (G J(t)): the
    # straight line read the bar's mean flexibility at every section. The
    # tip too: the bar's stiffness integrates the flexibility of this
    # five-fold taper of J to rounding (one Gauss rule over the bar was 1e-6
    # off).
    m, a, b, bar = straight_bar(section=var_lin if kind == "var_lin" else var_para)
    m.support(a, "dx dy dz rx ry rz")
    m.load_case("P").nodal_force(b, **load)
    r = m.solve()
    stiffness, prop, value = (E, "sx", load.get("fx")) if dof == "dx" else (G, "ix", load.get("mx"))
    for xi in (0.25, 0.5, 0.75, 1.0):
        exact = value * L / stiffness * flexibility_integral(kind, prop, xi)
        assert r.bar_disp_at(bar, dof, xi) == pytest.approx(exact, rel=1e-12)


def test_temperature_change_on_a_tapered_bar_between_fixed_ends():
    # The ends held, a warming dt leaves N = -alpha dt / int_0^1 dt / (E A)
    # and u(x) = L (alpha dt xi + (N / E) int_0^xi dt / A): the thin end
    # shortens under the compression that the thick end barely feels. Both
    # ends are held, so the straight line read zero everywhere.
    alpha, dt = 1e-5, 30.0
    m, a, b, bar = straight_bar("plane", section=var_lin, alpha=alpha)
    m.support(a, "dx dy")
    m.support(b, "dx dy")
    m.load_case("T").thermal(bar, dt=dt)
    r = m.solve()
    n = -alpha * dt * E / flexibility_integral("var_lin", "sx", 1.0)
    assert r.bar_force_at(bar, "N", 0.5) == pytest.approx(n, rel=1e-9)
    for xi in (0.2, 0.5, 0.8):
        exact = L * (alpha * dt * xi + n / E * flexibility_integral("var_lin", "sx", xi))
        assert r.bar_disp_at(bar, "dx", xi) == pytest.approx(exact, rel=1e-9, abs=1e-12)


# Imposed strains (eps_x, kappa_x, kappa_y, kappa_z) varying along the bar:
# linear over a stretch, or parabolic over the whole bar; each gives the
# strain at xi.
E1, E2 = [2e-4, 3e-5, -4e-5, 6e-5], [-1e-4, -2e-5, 5e-5, 1e-5]
STRAINS = {
    "stretch": (lambda lc, b: lc.imposed_strain_linear(b, 0.2, 0.7, E1, E2),
                lambda xi, c: lin(E1[c], E2[c], (xi - 0.2) / 0.5) if 0.2 <= xi <= 0.7 else 0.0),
    "parabolic": (lambda lc, b: lc.imposed_strain_parabolic(b, E1, E2, [0, 0, 0, 0]),
                  lambda xi, c: E1[c] * (1 - xi) * (1 - 2 * xi) + E2[c] * 4 * xi * (1 - xi)),
}
BREAKS = (0.2, 0.7)


@pytest.mark.parametrize("strain", STRAINS)
def test_imposed_strain_along_a_free_cantilever(strain):
    # Nothing resists: the bar takes the strain as it is imposed,
    # u = L int eps, the twist L int kappa_x, the section rotations
    # L int kappa and the deflections L^2 int (xi - t) kappa dt (kappa_z
    # bends dy, kappa_y bends dz; ry is minus the slope of dz).
    apply, eps = STRAINS[strain]
    m, a, b, bar = straight_bar()
    m.support(a, "dx dy dz rx ry rz")
    apply(m.load_case("S"), bar)
    r = m.solve()
    for xi in (0.1, 0.35, 0.6, 0.9):
        first = [L * integrate(lambda t: eps(t, c), 0.0, xi, BREAKS) for c in range(4)]
        second = [L * L * integrate(lambda t: (xi - t) * eps(t, c), 0.0, xi, BREAKS) for c in range(4)]
        exact = dict(dx=first[0], dy=second[3], dz=second[2], rx=first[1], ry=-first[2], rz=first[3])
        for dof in DOFS:
            assert r.bar_disp_at(bar, dof, xi) == pytest.approx(exact[dof], rel=1e-12, abs=1e-18), dof


@pytest.mark.parametrize("strain", STRAINS)
def test_imposed_strain_between_held_ends(strain):
    # Held along and about its axis, the bar is stressed by the mean strain:
    # u = L (int_0^xi eps - xi int_0^1 eps), and the same for the twist.
    apply, eps = STRAINS[strain]
    m, a, b, bar = straight_bar()
    m.support(a, "dx dy dz rx ry rz")
    m.support(b, "dx dy dz rx")
    apply(m.load_case("S"), bar)
    r = m.solve()
    for c, dof in ((0, "dx"), (1, "rx")):
        whole = integrate(lambda t: eps(t, c), 0.0, 1.0, BREAKS)
        for xi in (0.1, 0.35, 0.6, 0.9):
            exact = L * (integrate(lambda t: eps(t, c), 0.0, xi, BREAKS) - xi * whole)
            assert r.bar_disp_at(bar, dof, xi) == pytest.approx(exact, rel=1e-12, abs=1e-18)


# ---------------------------------------------------------------- a bar cut into short bars

N_CUT = 20
STATIONS = [i / N_CUT for i in range(N_CUT + 1)]
POINT_AT = 7  # a point force at the node 7 of the cut bar, 0.35 of the whole


def props_at(kind, xi):
    if kind == "constant":
        return dict(PROPS)
    o, e = TAPER
    cubic = (lin(o["iz"] ** (1 / 3), e["iz"] ** (1 / 3), xi)) ** 3  # the height along y
    return dict(sx=lin(o["sx"], e["sx"], xi), ix=lin(o["ix"], e["ix"], xi), iy=lin(o["iy"], e["iy"], xi), iz=cubic)


def span_load(xi):
    """A parabolic load in local x, y and z (N/m)."""
    return [1e4 * (1 + 2 * xi - 5 * xi * xi), -3e4 * (1 - xi * xi), 2e4 * (0.5 - xi + 3 * xi * xi)]


def stretch_strain(xi):
    return [lin(E1[c], E2[c], (xi - 0.25) / 0.5) for c in range(4)]


def cut_bar(n, kind, extremity):
    """The bar of length L as n bars with the same loads: a parabolic span
    load in three directions, a point force inside, an imposed strain over
    [0.25, 0.75]; origin clamped."""
    m = tavo.Model("spatiale")
    mat = m.add_material(E, nu=NU)
    nodes = [m.add_node(L * i / n, 0.0, 0.0) for i in range(n + 1)]
    bars = []
    for i in range(n):
        x0, x1 = i / n, (i + 1) / n
        if kind == "constant":
            sec = m.add_section(**PROPS)
        else:
            sec = m.add_section_var_lin(props_at(kind, x0), props_at(kind, x1), "y")
        bars.append(m.add_bar(nodes[i], nodes[i + 1], sec, mat))
    m.support(nodes[0], "dx dy dz rx ry rz")
    if extremity:
        m.support(nodes[-1], extremity)
    lc = m.load_case("Q")
    for i, bar in enumerate(bars):
        x0, x1 = i / n, (i + 1) / n
        lc.bar_parabolic(bar, *span_load(x0), *span_load((x0 + x1) / 2), *span_load(x1))
        lo, hi = max(0.25, x0), min(0.75, x1)
        if hi > lo:
            lc.imposed_strain_linear(bar, min((lo - x0) * n, 1.0), min((hi - x0) * n, 1.0), stretch_strain(lo),
                                     stretch_strain(hi))
    force = dict(fx=4e5, fy=-2e5, fz=3e5)
    if n == 1:
        lc.bar_concentrated(bars[0], POINT_AT / N_CUT, **force)
    else:
        lc.nodal_force(nodes[POINT_AT * n // N_CUT], **force)
    return m.solve(), nodes, bars


@pytest.mark.parametrize("kind", ["constant", "tapered"])
@pytest.mark.parametrize("extremity", ["", "dy dz", "dx dy dz rx"])
def test_one_bar_reads_the_nodes_of_the_same_bar_cut_into_twenty(kind, extremity):
    # Cut at every twentieth, the bar's nodes carry the exact values of this
    # loading (its end values are exact whatever the length of the pieces):
    # the one bar reads them all along its length, in every component, on a
    # cantilever, a propped cantilever and a bar held axially at both ends,
    # tapered or not (a tapered bar's flexibility integrated to rounding).
    one, _, (bar,) = cut_bar(1, kind, extremity)
    cut, nodes, _ = cut_bar(N_CUT, kind, extremity)
    tol = 1e-10
    for dof in DOFS:
        values = [cut.node_disp(n, dof) for n in nodes]
        scale = max(abs(v) for v in values)
        for xi, v in zip(STATIONS, values):
            assert one.bar_disp_at(bar, dof, xi) == pytest.approx(v, abs=tol * scale), (dof, xi)


# ---------------------------------------------------------------- beds, by finite differences

STRETCH = (0.55, 0.8, [1e-4, 2e-5, 0, 0], [3e-4, -1e-5, 0, 0])


def pile_on_bed(kind, bed):
    """A pile along x, clamped at its origin, on a bed along and about its
    axis (uniform, or by zones that leave a stretch bare) or on none, with a
    head force and torque, an axial span load and an imposed strain over a
    stretch."""
    m, a, b, bar = straight_bar(section=var_lin if kind == "tapered" else None)
    breaks = ()
    if bed == "zones":
        m.bar_soil_zones(bar, [(4e8, 1e8, 1e8, 3e6, 3.0), (0.0, 1e8, 1e8, 0.0, 4.5), (8e8, 1e8, 1e8, 6e6, L)])
        breaks = (0.3, 0.45)
    elif bed == "uniform":
        m.bar_soil(bar, kfx=5e8, kfy=1e8, kfz=1e8, kmx=4e6)
    m.support(a, "dx dy dz rx ry rz")
    lc = m.load_case("H")
    lc.nodal_force(b, fx=-3e6, mx=2e5)
    lc.bar_linear(bar, wx1=1e5, wx2=-2e5)
    lc.imposed_strain_linear(bar, *STRETCH)
    return m.solve(), a, b, bar, breaks


# A bed under a varying section presses on the straight line of a constant
# one (the element's consistent bed), so its end values are not those of
# its own field: that pairing stays out.
@pytest.mark.parametrize("kind, bed", [("constant", "uniform"), ("constant", "zones"), ("tapered", None)])
def test_axial_and_twist_fields_follow_their_forces(kind, bed):
    # The span load and the bed's pressure make N and Mx vary along the bar:
    # between its end values (the nodes' own), the field's slope is the
    # axial strain N / (E A) plus the imposed one, the twist rate Mx / (G J)
    # plus the imposed kappa_x (central differences away from the kinks).
    r, a, b, bar, breaks = pile_on_bed(kind, bed)
    for dof in ("dx", "rx"):
        assert r.bar_disp_at(bar, dof, 0.0) == r.node_disp(a, dof)
        assert r.bar_disp_at(bar, dof, 1.0) == r.node_disp(b, dof)
    assert_compatible(r, bar, 0, lambda xi: props_at(kind, xi), STRETCH, breaks)


def assert_compatible(r, bar, case, props, stretch, breaks):
    """Central differences of dx and rx along the bar against N / (E A) and
    Mx / (G J) of the section props(xi), plus the strains that
    stretch = (x1, x2, e1, e2) imposes over [x1, x2]."""
    x1, x2, e1, e2 = stretch

    def imposed(xi, c):
        return lin(e1[c], e2[c], (xi - x1) / (x2 - x1)) if x1 <= xi <= x2 else 0.0

    h = 1e-5
    for xi in (0.12, 0.37, 0.5, 0.66, 0.93):
        assert all(abs(xi - k) > 10 * h for k in breaks + (x1, x2))
        p = props(xi)
        for c, dof, comp, rigidity in ((0, "dx", "N", E * p["sx"]), (1, "rx", "Mx", G * p["ix"])):
            slope = (r.bar_disp_at(bar, dof, xi + h, case) - r.bar_disp_at(bar, dof, xi - h, case)) / (2 * h * L)
            strain = r.bar_force_at(bar, comp, xi, case) / rigidity + imposed(xi, c)
            assert slope == pytest.approx(strain, rel=1e-6), (dof, xi)


# ---------------------------------------------------------------- what stays the straight line

def test_bars_without_axial_span_load_read_the_straight_line_to_the_bit():
    # A portal under lateral and gravity loads: every bar carries a constant
    # axial force and torque, so the axial displacement and the twist along
    # it are the interpolations of their end values, read as before.
    m = tavo.Model("spatiale")
    mat = m.add_material(E, nu=NU)
    sec = m.add_section(**PROPS)
    n = [m.add_node(*p) for p in ((0, 0, 0), (0, 0, 5), (8, 0, 5), (8, 0, 0))]
    bars = [m.add_bar(n[i], n[i + 1], sec, mat) for i in range(3)]
    for k in (0, 3):
        m.support(n[k], "dx dy dz rx ry rz")
    lc = m.load_case("W")
    lc.nodal_force(n[1], fx=5e4, fy=2e4)
    lc.bar_uniform(bars[1], wz=-3e4)
    lc.bar_concentrated(bars[1], 0.3, fy=1e4)
    r = m.solve()
    for bar in bars:
        for dof in ("dx", "rx"):
            d0, d1 = r.bar_disp_at(bar, dof, 0.0), r.bar_disp_at(bar, dof, 1.0)
            for xi in (0.2, 0.5, 0.7):
                assert r.bar_disp_at(bar, dof, xi) == d0 * (1 - xi) + d1 * xi


# ---------------------------------------------------------------- combinations and phasing

def test_combinations_scale_and_add_the_fields():
    m, a, b, bar = straight_bar()
    m.support(a, "dx dy dz rx ry rz")
    m.support(b, "dx dy dz rx")
    STRAINS["stretch"][0](m.load_case("S"), bar)
    AXIAL_LOADS["point"][0](m.load_case("P"), bar)
    r = m.solve()
    c = r.combine([(0, 1.5), (1, -2.0)])
    for xi in (0.25, 0.5, 0.65):
        for dof in DOFS:
            expected = 1.5 * r.bar_disp_at(bar, dof, xi, 0) - 2.0 * r.bar_disp_at(bar, dof, xi, 1)
            assert c.bar_disp_at(bar, dof, xi) == pytest.approx(expected, rel=1e-12, abs=1e-18)


def concrete():
    return tavo.Concrete("ceb90", 35.0, rh=70.0)


def pile(target, bar, tip, staged):
    """Axial and twisting loads on the pile of held_pile(); a Stage also
    takes an imposed strain over a stretch."""
    target.bar_uniform(bar, wx=-8e4)
    target.bar_concentrated(bar, 0.4, fx=5e5)
    target.nodal_force(tip, fx=-1e6, mx=3e5)
    if staged:
        target.imposed_strain_linear(bar, *STRETCH)
    return target


def held_pile():
    """A pile on a bed along and about its axis, clamped at its origin and
    held sideways at its tip."""
    m, a, b, bar = straight_bar()
    m.bar_soil(bar, kfx=2e8, kmx=3e6)
    m.support(a, "dx dy dz rx ry rz")
    m.support(b, "dy dz")
    return m, a, b, bar


@pytest.mark.parametrize("driver", ["timeline", "resumed", "second_order", "staged"])
def test_phasing_states_read_axial_and_twist_as_the_static_case(driver):
    # The same records as a static case: span loads, the point force, the
    # bed and (staged construction) the imposed strain; the fields follow
    # the state's forces. Resumed from a save point taken before the load,
    # the state reads as in one piece.
    m, a, b, bar = held_pile()
    staged = driver == "staged"
    pile(m.load_case("Q"), bar, b, staged)
    ref = m.solve()
    if staged:
        s = pile(tavo.Stage(), bar, b, True)
        s.activate_bars([bar])
        s.activate_supports([a, b])
        r, case = m.solve_staged_construction([s]), 0
    else:
        t = tavo.Timeline()
        t.activate([bar], [a, b])
        if driver == "second_order":
            t.set_regime("second_order")
        if driver == "resumed":
            t.sauver("S")
        loads = pile(tavo.PhaseLoads(), bar, b, False)
        t.charg(loads)
        p = m.solve_phasage(concrete(), 28.0, t)
        if driver == "resumed":
            rest = tavo.Timeline()
            rest.charg(loads)
            p = m.resume_phasage(concrete(), p.snapshot_json("S"), rest)
        r, case = p.results(), len(p.etat_labels())
    for xi in (0.2, 0.4, 0.5, 0.7, 0.9):
        for dof in DOFS:
            assert r.bar_disp_at(bar, dof, xi, case) == pytest.approx(ref.bar_disp_at(bar, dof, xi), rel=1e-9,
                                                                      abs=1e-15), (dof, xi)
    no_strain = (0.0, 1.0, [0, 0, 0, 0], [0, 0, 0, 0])
    assert_compatible(r, bar, case, lambda xi: PROPS, STRETCH if staged else no_strain, (0.4,))


def creep_model(n, kind):
    """A beam of span L under a uniform load (simply supported, or propped:
    clamped at its origin), or a bar hanging under its self weight, cut
    into n bars."""
    m = tavo.Model("plane")
    mat = m.add_material(E, nu=NU, rho=RHO)
    sec = m.add_section(**PROPS)
    down = kind == "hanging"
    nodes = [m.add_node(0.0 if down else L * i / n, -L * i / n if down else 0.0, 0.0) for i in range(n + 1)]
    bars = [m.add_bar(nodes[i], nodes[i + 1], sec, mat) for i in range(n)]
    lc = m.load_case("G")
    if down:
        m.support(nodes[0], "dx dy rz")
        lc.self_weight(gy=-GRAV, gz=0.0)
    else:
        m.support(nodes[0], "dx dy" if kind == "simple" else "dx dy rz")
        m.support(nodes[-1], "dy")
        for bar in bars:
            lc.bar_uniform(bar, wy=-3e4)
    return m, nodes, bars


@pytest.mark.parametrize("kind", ["simple", "propped", "hanging"])
def test_creep_reads_the_crept_field_between_the_ends(kind):
    # Creep adds to the bar a strain that follows its forces (a parabola of
    # curvature under the uniform load, a linear axial strain under the self
    # weight): the crept deflection between the supports grows with it. The
    # bar cut into eight creeps the same way, and its nodes carry that field;
    # the one bar read its elastic deflection bubble alone (a simply
    # supported span 12 % low at mid-span, a propped one 29 % low).
    m1, _, (bar,) = creep_model(1, kind)
    m8, nodes, _ = creep_model(8, kind)
    one = m1.solve_creep_phasing(concrete(), 28.0, [400.0, 10000.0])
    cut = m8.solve_creep_phasing(concrete(), 28.0, [400.0, 10000.0])
    # Local axes of the hanging bar: x down (global -y), y along global x.
    local = {"dx": ("dx", 1.0), "dy": ("dy", 1.0), "rz": ("rz", 1.0)}
    if kind == "hanging":
        local = {"dx": ("dy", -1.0), "dy": ("dx", 1.0), "rz": ("rz", 1.0)}
    for case in (0, 1):
        for dof, (word, sign) in local.items():
            values = [sign * cut.node_disp(n, word, case) for n in nodes]
            scale = max(abs(v) for v in values)
            for i, v in enumerate(values):
                assert one.bar_disp_at(bar, dof, i / 8, case) == pytest.approx(v, abs=1e-9 * scale), (dof, i, case)
