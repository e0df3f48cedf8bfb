"""Bars on a Winkler bed: end forces and values along the bar carry the bed
pressure of the bar's own displacement field, against rigid settlement,
Hetenyi's beam on elastic foundation, the equilibrium of every bar and the
continuity of internal forces at unloaded nodes."""
import math

import numpy as np
import pytest

import tavo
from _builders import bar_line

E, NU = 30e9, 0.2
A, I, J = 0.5, 0.02, 0.01
GAUSS = np.polynomial.legendre.leggauss(8)


def bedded_beam(xs, beds, supports=(), releases=None):
    """Plane beam through the abscissas xs; beds[i] is ("uniform", k) or
    ("zones", [(k, x_end), ...]) for bar i (lateral moduli), or None."""
    m = tavo.Model("plane")
    mat = m.add_material(E, nu=NU)
    sec = m.add_section(sx=A, ix=J, iy=I, iz=I)
    nodes = [m.add_node(x, 0.0, 0.0) for x in xs]
    bars = [m.add_bar(nodes[i], nodes[i + 1], sec, mat, **(releases or {}).get(i, {})) for i in range(len(xs) - 1)]
    for b, bed in zip(bars, beds):
        if bed is None:
            continue
        kind, k = bed
        if kind == "uniform":
            m.bar_soil(b, kfy=k)
        else:
            m.bar_soil_zones(b, [(0.0, kz, 0.0, 0.0, x_end) for kz, x_end in k])
    for i, dofs in supports:
        m.support(nodes[i], dofs)
    return m, nodes, bars


def hermite_dy(r, bar, length, xi, case=0):
    """Deflection of the bar's own field: the cubic through its end values."""
    d0, d1 = r.bar_disp_at(bar, "dy", 0.0, case), r.bar_disp_at(bar, "dy", 1.0, case)
    t0, t1 = r.bar_disp_at(bar, "rz", 0.0, case), r.bar_disp_at(bar, "rz", 1.0, case)
    return ((1 - 3 * xi**2 + 2 * xi**3) * d0 + length * (xi - 2 * xi**2 + xi**3) * t0
            + (3 * xi**2 - 2 * xi**3) * d1 + length * (xi**3 - xi**2) * t1)


def integrate(f, breaks):
    """Integral over [breaks[0], breaks[-1]] of f, Gauss on every piece."""
    total = 0.0
    for a, b in zip(breaks[:-1], breaks[1:]):
        for t, w in zip(*GAUSS):
            total += w * (b - a) / 2 * f(a + (b - a) * (t + 1) / 2)
    return total


# ---------------------------------------------------------------- rigid settlement

@pytest.mark.parametrize("zoned", [False, True])
@pytest.mark.parametrize("axis", ["x", "y"])
def test_free_beam_settles_on_its_bed_and_carries_nothing(axis, zoned):
    # A free beam on a uniform bed under a uniform load settles rigidly by
    # q / k: the bed gives back the load where it acts, so no internal force
    # arises anywhere, ends included (the fixed-end forces alone would read
    # -qL^2/12 and +-qL/2).
    q, k, L = 2e4, 1e7, 6.0
    m, nodes, bars, _, _ = bar_line("plane", dict(E=E, nu=NU), dict(sx=A, ix=J, iy=I, iz=I), L, 3)
    moduli = {"x": (k, 0.0), "y": (0.0, k)}[axis]
    for b in bars:
        if zoned:
            m.bar_soil_zones(b, [(*moduli, 0.0, 0.0, 0.5), (*moduli, 0.0, 0.0, L / 3)])
        else:
            m.bar_soil(b, kfx=moduli[0], kfy=moduli[1])
    m.support(nodes[0], "dy rz" if axis == "x" else "dx")
    lc = m.load_case("q")
    for b in bars:
        lc.bar_uniform(b, **{"w" + axis: -q})
    r = m.solve()
    for n in nodes:
        assert r.node_disp(n, "d" + axis) == pytest.approx(-q / k, rel=1e-9)
    for b in bars:
        for xi in (0.0, 0.2, 0.5, 0.9, 1.0):
            for comp in ("N", "Ty", "Mz"):
                assert abs(r.bar_force_at(b, comp, xi)) < 1e-9 * q * L * L
    # The bed carries the load where it acts: no node takes any of it, the
    # support (on another axis) included.
    for n in nodes:
        for dof in ("dx", "dy", "rz"):
            assert abs(r.reaction(n, dof)) <= 1e-9 * q * L


# ---------------------------------------------------------------- Hetenyi

@pytest.mark.parametrize("plane", ["y", "z"])
@pytest.mark.parametrize("n_bars, tol", [(80, 2e-3), (320, 2e-5)])
def test_infinite_beam_under_a_point_load_converges_to_hetenyi(n_bars, tol, plane):
    # M(x) = P/(4 beta) e^(-beta x)(cos beta x - sin beta x),
    # w(x) = P beta/(2k) e^(-beta x)(cos beta x + sin beta x) and the slope
    # P beta^2/k e^(-beta x) sin beta x, beta^4 = k/(4EI), read inside the
    # bars of a beam long enough to be infinite, in either bending plane (in
    # plane z the moment My and the rotation ry turn the other way).
    k, P = 5e7, 1e6
    beta = (k / (4 * E * I)) ** 0.25
    L = 12 * math.pi / beta
    h = L / n_bars
    m = tavo.Model("plane" if plane == "y" else "grill")
    mat = m.add_material(E, nu=NU)
    sec = m.add_section(sx=A, ix=J, iy=I, iz=I)
    nodes = [m.add_node(h * i - L / 2, 0.0, 0.0) for i in range(n_bars + 1)]
    bars = [m.add_bar(nodes[i], nodes[i + 1], sec, mat) for i in range(n_bars)]
    for b in bars:
        m.bar_soil(b, **({"kfy": k} if plane == "y" else {"kfz": k, "kmx": 1e6}))
    if plane == "y":
        m.support(nodes[0], "dx")
    m.load_case("P").nodal_force(nodes[n_bars // 2], **{"f" + plane: -P})
    r = m.solve()
    moment, rot, sign = ("Mz", "rz", 1.0) if plane == "y" else ("My", "ry", -1.0)
    for bx in (0.13, 0.5, 1.0, 1.7, 2.9):
        x = bx / beta
        i = int((x + L / 2) // h)
        xi = (x + L / 2) / h - i
        closed = {
            "M": P / (4 * beta) * math.exp(-bx) * (math.cos(bx) - math.sin(bx)),
            "w": P * beta / (2 * k) * math.exp(-bx) * (math.cos(bx) + math.sin(bx)),
            "t": P * beta**2 / k * math.exp(-bx) * math.sin(bx),
        }
        got = {"M": sign * r.bar_force_at(bars[i], moment, xi), "w": -r.bar_disp_at(bars[i], "d" + plane, xi),
               "t": sign * r.bar_disp_at(bars[i], rot, xi)}
        scale = {"M": P / (4 * beta), "w": P * beta / (2 * k), "t": P * beta**2 / k}
        for q in closed:
            assert got[q] == pytest.approx(closed[q], rel=tol, abs=tol * scale[q]), q


# ---------------------------------------------------------------- reactions beside a bed

# An 8 m beam on a bed (k = 2e6 N/m2) under q = 10 kN/m, pinned at its origin
# and held at its far end by a spring (5e7 N/m) or by nothing, along the
# vertical of each structure option; a compression P along it for second
# order. Closed form: EI w'''' + P w'' + k w = -q with w = w'' = 0 at the
# pin, w'' = 0 and EI w''' + P w' = k_s w at the far end; the pin takes
# EI w'''(0) + P w'(0), the spring -k_s w(L), and the bed the rest along the
# bar.
BED_L, BED_Q, BED_K, BED_KS, BED_P = 8.0, 10e3, 2e6, 5e7, 5e6
VERTICAL = {"plane": ("y", "rz", 1.0), "grill": ("z", "ry", -1.0), "spatiale": ("z", "ry", -1.0)}


def beam_on_bed_closed_form(ks, p):
    """(pin reaction, far-end reaction) of the beam above."""
    ei = E * I
    roots = np.roots([ei, 0.0, p, 0.0, BED_K])

    def basis(n, x):
        return np.array([r**n * np.exp(r * x) for r in roots])

    rows = [basis(0, 0.0), basis(2, 0.0), basis(2, BED_L),
            ei * basis(3, BED_L) + p * basis(1, BED_L) - ks * basis(0, BED_L)]
    c = np.linalg.solve(np.array(rows), np.array([1.0, 0.0, 0.0, -ks], dtype=complex) * BED_Q / BED_K)
    w_end = (-BED_Q / BED_K + c @ basis(0, BED_L)).real
    return (ei * c @ basis(3, 0.0) + p * c @ basis(1, 0.0)).real, -ks * w_end


def beam_on_bed(option, n_bars, far, pin="rigid", cap=None, axial=0.0, lift=0.0):
    """The beam above in n_bars bars: (model, nodes, bars). The far end is
    held by a "spring", a one-way support ("decol") or nothing ("free"); the
    pin's vertical DOF is rigid or one-way (in compression here); `cap` makes
    every bar's bed yield at that mean pressure; `lift` pulls the far end up."""
    d, _, _ = VERTICAL[option]
    m = tavo.Model(option)
    mat = m.add_material(E, nu=NU)
    sec = m.add_section(sx=A, ix=J, iy=I, iz=I)
    nodes = [m.add_node(BED_L * i / n_bars, 0.0, 0.0) for i in range(n_bars + 1)]
    bars = [m.add_bar(nodes[i], nodes[i + 1], sec, mat) for i in range(n_bars)]
    # In space the bed holds the beam sideways too.
    moduli = {"plane": dict(kfy=BED_K), "grill": dict(kfz=BED_K), "spatiale": dict(kfy=BED_K, kfz=BED_K)}[option]
    for b in bars:
        m.bar_soil(b, **moduli)
        if cap:
            m.bar_soil_plastic(b, "f" + d, cap)
    held = {"plane": "dx", "grill": "rx", "spatiale": "dx dy rx"}[option]
    if pin == "decol":
        m.support(nodes[0], held)
        m.unilateral_support(nodes[0], "d" + d)
    else:
        m.support(nodes[0], held + " d" + d)
    if far == "spring":
        m.elastic_support(nodes[-1], **{"k" + d: BED_KS})
    elif far == "decol":
        m.unilateral_support(nodes[-1], "d" + d)
    lc = m.load_case("q")
    for b in bars:
        lc.bar_uniform(b, **{"w" + d: -BED_Q})
    if axial or lift:
        lc.nodal_force(nodes[-1], fx=-axial, **{"f" + d: lift})
    return m, nodes, bars


def bed_pressures(r, option, bars, case=0, along=False):
    """Mean bed pressure of every bar (N/m, along the vertical): -k times
    the mean of the bar's own deflection, the cubic through its ends or,
    `along`, the deflection read along the bar (a second-order bar bends on
    its bed as the beam-column it is)."""
    d, rot, sign = VERTICAL[option]
    h = BED_L / len(bars)
    out = []
    for b in bars:
        if along:
            xs, ws = np.polynomial.legendre.leggauss(16)
            mean = sum(w * r.bar_disp_at(b, "d" + d, (1 + x) / 2, case) for x, w in zip(xs, ws)) / 2
            out.append(-BED_K * mean)
            continue
        d0, d1 = r.bar_disp_at(b, "d" + d, 0.0, case), r.bar_disp_at(b, "d" + d, 1.0, case)
        t0, t1 = sign * r.bar_disp_at(b, rot, 0.0, case), sign * r.bar_disp_at(b, rot, 1.0, case)
        out.append(-BED_K * ((d0 + d1) / 2 + h * (t0 - t1) / 12))
    return out


def run_phasing(m, nodes, bars, option):
    t = tavo.Timeline()
    t.activate(bars, [nodes[0], nodes[-1]])
    loads = tavo.PhaseLoads()
    for b in bars:
        loads.bar_uniform(b, **{"w" + VERTICAL[option][0]: -BED_Q})
    t.charg(loads)
    p = m.solve_phasage(tavo.Concrete("ceb90", 35.0, rh=70.0), 28.0, t)
    return p.results(), len(p.etat_labels())


# driver: (beam options, run -> (results, case), axial force of the closed form,
# whether each bar bends on its bed exactly)
BED_DRIVERS = {
    "statics": (dict(), lambda m, *_: (m.solve(), 0), 0.0, False),
    "uplift": (dict(pin="decol"), lambda m, *_: (m.solve_uplift(), 0), 0.0, False),
    "plastic soil": (dict(cap=1e9), lambda m, *_: (m.solve_plastic_soil_bars(), 0), 0.0, False),
    "second order": (dict(axial=BED_P), lambda m, *_: (m.solve_second_order().results(), 0), BED_P, True),
    "phasing": (dict(), run_phasing, 0.0, False),
}
# The element's accuracy against the closed form: the error falls as h^4;
# the beam-column of second order is the closed form's equation itself.
BED_TOL = {1: 4e-2, 2: 3e-3, 8: 2e-5, 64: 1e-8}
EXACT_TOL = 1e-9


def assert_reactions_beside_the_bed(r, case, option, nodes, bars, spring, cap=None, along=False):
    """The pin and the spring carry what the bed leaves: reactions nowhere
    else, none at the pin's free rotation, -k u at the spring, and with the
    bed's resultant (bed_pressures) they balance the load. Returns (pin,
    far) reactions."""
    d, rot, _ = VERTICAL[option]
    scale = BED_Q * BED_L
    pin, far = r.reaction(nodes[0], "d" + d, case), r.reaction(nodes[-1], "d" + d, case)
    assert pin > 0.0
    assert abs(r.reaction(nodes[0], rot, case)) <= 1e-9 * scale * BED_L
    if spring:
        assert far > 0.0
        assert far == pytest.approx(-BED_KS * r.node_disp(nodes[-1], "d" + d, case), rel=1e-10)
    for n in nodes[1:-1] if spring else nodes[1:]:
        for dof in ("dx", "dy", "dz", "rx", "ry", "rz"):
            assert abs(r.reaction(n, dof, case)) <= 1e-9 * scale, (n, dof)
    pressures = bed_pressures(r, option, bars, case, along)
    if cap:
        pressures = [min(cap, max(-cap, p)) for p in pressures]
    bed = sum(pressures) * BED_L / len(bars)
    assert bed > 0.0
    assert pin + far + bed == pytest.approx(scale, rel=1e-9)
    return pin, far


@pytest.mark.parametrize("n_bars", list(BED_TOL))
@pytest.mark.parametrize("driver", list(BED_DRIVERS))
@pytest.mark.parametrize("option", list(VERTICAL))
def test_reactions_beside_a_bed_are_what_the_supports_carry(option, driver, n_bars):
    # The same beam cut into 1, 2, 8 and 64 bars gives the closed form's
    # reactions to the element's accuracy, whichever driver solves it.
    options, run, axial, exact = BED_DRIVERS[driver]
    if option == "grill":
        # A grill carries no axial force: its second order is its statics.
        options, axial, exact = dict(options, axial=0.0), 0.0, False
    tol = EXACT_TOL if exact else BED_TOL[n_bars]
    for far in ("spring", "free"):
        m, nodes, bars = beam_on_bed(option, n_bars, far, **options)
        r, case = run(m, nodes, bars, option)
        pin, far_r = assert_reactions_beside_the_bed(r, case, option, nodes, bars, far == "spring", along=exact)
        exact_pin, exact_far = beam_on_bed_closed_form(BED_KS if far == "spring" else 0.0, axial)
        assert pin == pytest.approx(exact_pin, rel=tol)
        assert far_r == pytest.approx(exact_far, rel=tol, abs=1e-9 * BED_Q * BED_L)


@pytest.mark.parametrize("option", list(VERTICAL))
def test_a_yielding_bed_keeps_its_correction_out_of_the_reactions(option):
    # Beds that yield at a mean pressure of 1.6 kN/m (the elastic bed reaches
    # 14 kN/m near the free end) carry exactly that where they yield: the
    # uniform correction that holds them there is the bed's own force, so the
    # reactions and the bed pressures of the converged state still balance
    # the load.
    cap = 1.6e3
    m, nodes, bars = beam_on_bed(option, 8, "spring", cap=cap)
    r = m.solve_plastic_soil_bars()
    pressures = bed_pressures(r, option, bars)
    assert max(pressures) > cap
    assert min(pressures) < cap
    assert_reactions_beside_the_bed(r, 0, option, nodes, bars, True, cap=cap)


@pytest.mark.parametrize("n_bars", [1, 8])
def test_a_one_way_support_lifting_off_beside_a_bed_carries_nothing(n_bars):
    # A lift of 100 kN at the far end pulls the bedded beam off its one-way
    # support there: the support reports no force, and the beam is the beam
    # without that support (the bed alone holds it down).
    lifted, nodes, _ = beam_on_bed("plane", n_bars, "decol", lift=1e5)
    r = lifted.solve_uplift()
    free, free_nodes, _ = beam_on_bed("plane", n_bars, "free", lift=1e5)
    ref = free.solve()
    assert r.reaction(nodes[-1], "dy") == pytest.approx(0.0, abs=1e-9 * 1e5)
    assert r.node_disp(nodes[-1], "dy") > 0.0
    for n, nf in zip(nodes, free_nodes):
        assert r.node_disp(n, "dy") == pytest.approx(ref.node_disp(nf, "dy"), rel=1e-9)
        assert r.reaction(n, "dy") == pytest.approx(ref.reaction(nf, "dy"), abs=1e-9 * 1e5)


def test_reaction_influence_lines_beside_a_bed_are_the_static_reactions_of_each_unit_load():
    # At the support, the line is the reaction that statics gives under each
    # unit load; at a bedded node without a support it is zero everywhere
    # (the bed carries its share along its bars).
    xs = [0.0, 2.0, 4.5, 7.0, 9.0]
    m, nodes, bars = bedded_beam(xs, [("uniform", 2e7), ("zones", [(5e6, 1.0), (4e7, 2.5)]), None, ("uniform", 1e7)],
                                 supports=[(0, "dx dy"), (2, "dy")])
    held = m.influence_line("reaction", nodes, load_comp=1, node=nodes[2], comp=1)
    bedded = m.influence_line("reaction", nodes, load_comp=1, node=nodes[1], comp=1)
    for n in nodes:
        m.load_case(f"unit at {n}").nodal_force(n, fy=1.0)
    r = m.solve()
    for k in range(len(nodes)):
        assert held.values[k] == pytest.approx(r.reaction(nodes[2], "dy", case=k), rel=1e-9, abs=1e-12)
        assert abs(bedded.values[k]) <= 1e-9
    # An upward unit load at the support pulls it: the support holds it down.
    assert held.values[2] == pytest.approx(-1.0, rel=1e-12)


# ---------------------------------------------------------------- equilibrium

def loaded_bedded_frame(releases=None):
    xs = [0.0, 2.5, 6.0, 8.0, 11.0]
    beds = [("uniform", 3e7), ("zones", [(1e7, 1.2), (6e7, 3.5)]), None, ("zones", [(4e7, 3.0)])]
    m, nodes, bars = bedded_beam(xs, beds, supports=[(0, "dx"), (3, "dy")], releases=releases)
    lc = m.load_case("Q")
    lc.bar_uniform(bars[0], wy=-1.5e4)
    lc.bar_linear(bars[1], wy1=-2e4, wy2=5e3)
    lc.bar_concentrated(bars[1], 0.4, fy=-8e4)
    lc.bar_concentrated(bars[3], 0.75, fy=3e4)
    lc.nodal_force(nodes[4], mz=2e4)
    span = {0: lambda xi: -1.5e4, 1: lambda xi: -2e4 + 2.5e4 * xi, 2: lambda xi: 0.0, 3: lambda xi: 0.0}
    points = {1: (0.4, -8e4), 3: (0.75, 3e4)}
    return m, nodes, bars, xs, beds, span, points


def bed_modulus(bed, x):
    if bed is None:
        return 0.0
    kind, k = bed
    if kind == "uniform":
        return k
    start = 0.0
    for kz, x_end in k:
        if start <= x <= x_end:
            return kz
        start = x_end
    return 0.0


@pytest.mark.parametrize("hinged", [False, True])
def test_every_bar_is_in_equilibrium_under_its_loads_and_bed_pressure(hinged):
    # Shear and moment along each bar obey dTy/dx = -q and dMz/dx = -Ty
    # with q the span load plus the bed pressure -k w of the bar's own field,
    # point loads and bed zone edges included; at the unloaded free nodes the
    # internal forces run on from one bar into the next.
    m, nodes, bars, xs, beds, span, points = loaded_bedded_frame({1: {"rz_or": True}} if hinged else None)
    r = m.solve()
    for i, b in enumerate(bars):
        L = xs[i + 1] - xs[i]
        breaks = sorted({0.0, 1.0, *(x / L for _, x in (beds[i][1] if beds[i] and beds[i][0] == "zones" else [])),
                         *([points[i][0]] if i in points else [])})

        def q(xi):
            return span[i](xi) - bed_modulus(beds[i], xi * L) * hermite_dy(r, b, L, xi)

        def shear(xi):
            return r.bar_force_at(b, "Ty", xi)

        point = points[i][1] if i in points else 0.0
        scale = 1e5 * L
        assert shear(1.0) - shear(0.0) == pytest.approx(-L * integrate(q, breaks) - point, abs=1e-9 * scale)
        assert (r.bar_force_at(b, "Mz", 1.0) - r.bar_force_at(b, "Mz", 0.0)
                == pytest.approx(-L * integrate(shear, breaks), abs=1e-9 * scale * L))
        for xi in (0.15, 0.55, 0.9):
            cut = [x for x in breaks if x < xi] + [xi]
            lost = point if i in points and points[i][0] < xi else 0.0
            assert shear(xi) == pytest.approx(shear(0.0) - L * integrate(q, cut) - lost, abs=1e-9 * scale)
    # Node 1 (free, unloaded) and node 2 (free, unloaded): shear and moment
    # are continuous; at the hinge the moment is zero on both sides.
    for left, right in ((bars[0], bars[1]), (bars[1], bars[2])):
        assert r.bar_force_at(left, "Ty", 1.0) == pytest.approx(r.bar_force_at(right, "Ty", 0.0), abs=1e-6)
        assert r.bar_force_at(left, "Mz", 1.0) == pytest.approx(r.bar_force_at(right, "Mz", 0.0), abs=1e-6)
    if hinged:
        assert abs(r.bar_force_at(bars[1], "Mz", 0.0)) < 1e-6
        assert abs(r.bar_force_at(bars[0], "Mz", 1.0)) < 1e-6


def test_a_hinge_on_a_bed_is_the_same_whichever_bar_carries_the_release():
    # The bed presses on the bar's own field: at a hinge the released bar turns
    # apart from its node, bed and all. Releasing the left bar's end or the
    # right bar's end makes the same hinged beam.
    def solve(which):
        rel = {0: {"rz_ex": True}} if which == 0 else {1: {"rz_or": True}}
        m, nodes, bars, *_ = loaded_bedded_frame(rel)
        return m.solve(), nodes, bars
    (ra, nodes, bars), (rb, _, _) = solve(0), solve(1)
    for n in nodes:
        assert ra.node_disp(n, "dy") == pytest.approx(rb.node_disp(n, "dy"), rel=1e-9)
    for b in bars:
        for xi in (0.0, 0.3, 0.7, 1.0):
            assert ra.bar_disp_at(b, "rz", xi) == pytest.approx(rb.bar_disp_at(b, "rz", xi), rel=1e-9)
            assert ra.bar_force_at(b, "Mz", xi) == pytest.approx(rb.bar_force_at(b, "Mz", xi), rel=1e-9, abs=1e-5)


# ---------------------------------------------------------------- consumers

def test_combination_of_bedded_cases_reads_the_combined_bed_pressure():
    m, nodes, bars, *_ = loaded_bedded_frame()
    m.load_case("P").nodal_force(nodes[2], fy=-5e4)
    r = m.solve()
    c = r.combine([(0, 1.35), (1, -0.8)])
    for b in bars:
        for xi in (0.1, 0.45, 0.8):
            for comp in ("Ty", "Mz"):
                expected = 1.35 * r.bar_force_at(b, comp, xi, 0) - 0.8 * r.bar_force_at(b, comp, xi, 1)
                assert c.bar_force_at(b, comp, xi) == pytest.approx(expected, rel=1e-9, abs=1e-6)
            expected = 1.35 * r.bar_disp_at(b, "dy", xi, 0) - 0.8 * r.bar_disp_at(b, "dy", xi, 1)
            assert c.bar_disp_at(b, "dy", xi) == pytest.approx(expected, rel=1e-9, abs=1e-15)


def test_influence_line_of_a_bedded_bar_is_the_static_result_of_each_unit_load():
    xs = [0.0, 2.0, 4.5, 7.0, 9.0]
    m, nodes, bars = bedded_beam(xs, [("uniform", 2e7), ("zones", [(5e6, 1.0), (4e7, 2.5)]), None, ("uniform", 1e7)],
                                 supports=[(0, "dx"), (2, "dy")])
    line = m.influence_line("bar_force", nodes, load_comp=1, bar=bars[1], xi=0.35, force_comp="mz")
    for n in nodes:
        m.load_case(f"unit at {n}").nodal_force(n, fy=1.0)
    r = m.solve()
    for k in range(len(nodes)):
        assert line.values[k] == pytest.approx(r.bar_force_at(bars[1], "Mz", 0.35, case=k), rel=1e-9, abs=1e-12)


def test_a_twisting_bed_makes_the_torque_vary_along_the_bar():
    # A free shaft on a bed that resists twist (kmx) and settles (kfz), with a
    # torque at one inner node: the torque is zero at the free ends, jumps by
    # the applied torque at its node, runs on through the unloaded nodes and
    # changes along each bar by the bed's twisting moment -kmx rx.
    m = tavo.Model("grill")
    mat = m.add_material(E, nu=NU)
    sec = m.add_section(sx=A, ix=J, iy=I, iz=I)
    xs = [0.0, 1.5, 4.0, 5.0]
    nodes = [m.add_node(x, 0.0, 0.0) for x in xs]
    bars = [m.add_bar(nodes[i], nodes[i + 1], sec, mat) for i in range(3)]
    kmx = (2e6, 5e6, 1e6)
    m.bar_soil(bars[0], kfz=1e7, kmx=kmx[0])
    m.bar_soil_zones(bars[1], [(0.0, 0.0, 1e7, kmx[1], 2.5)])
    m.bar_soil(bars[2], kfz=1e7, kmx=kmx[2])
    T = 4e4
    m.load_case("T").nodal_force(nodes[1], mx=T)
    r = m.solve()
    assert abs(r.bar_force_at(bars[0], "Mx", 0.0)) < 1e-9 * T
    assert abs(r.bar_force_at(bars[2], "Mx", 1.0)) < 1e-9 * T
    assert r.bar_force_at(bars[0], "Mx", 1.0) - r.bar_force_at(bars[1], "Mx", 0.0) == pytest.approx(T, rel=1e-9)
    assert r.bar_force_at(bars[1], "Mx", 1.0) == pytest.approx(r.bar_force_at(bars[2], "Mx", 0.0), abs=1e-9 * T)
    for b, k, (x0, x1) in zip(bars, kmx, zip(xs, xs[1:])):
        L = x1 - x0
        t0, t1 = r.bar_disp_at(b, "rx", 0.0), r.bar_disp_at(b, "rx", 1.0)
        for xi in (0.4, 1.0):
            bed = -L * integrate(lambda s: -k * (t0 + (t1 - t0) * s), [0.0, xi])
            assert r.bar_force_at(b, "Mx", xi) - r.bar_force_at(b, "Mx", 0.0) == pytest.approx(bed, rel=1e-9)
