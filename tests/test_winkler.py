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
    # The reactions still hold the bed's nodal share: they balance the load.
    assert sum(r.reaction(n, "d" + axis) for n in nodes) == pytest.approx(q * L, rel=1e-12)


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
