"""Bars on a Winkler bed: end forces and values along the bar carry the bed
pressure of the bar's own displacement field, against rigid settlement,
Hetenyi's beam on elastic foundation, the equilibrium of every bar and the
continuity of internal forces at unloaded nodes. The bed pressure is read
as -k times the bar's own displacements along it (bar_disp_at)."""
import math
import re

import numpy as np
import pytest
import scipy.linalg

import tavo
from _builders import KEPT, bar_line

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


def integrate(f, breaks, pieces=4):
    """Integral over [breaks[0], breaks[-1]] of f, Gauss on `pieces` equal
    parts of every piece (a bed's field is smooth, not polynomial)."""
    total = 0.0
    for a0, b0 in zip(breaks[:-1], breaks[1:]):
        for j in range(pieces):
            a, b = a0 + (b0 - a0) * j / pieces, a0 + (b0 - a0) * (j + 1) / pieces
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
@pytest.mark.parametrize("n_bars, tol", [(2, 1e-9), (6, 1e-9), (80, 1e-9)])
def test_infinite_beam_under_a_point_load_is_hetenyis(n_bars, tol, plane):
    # M(x) = P/(4 beta) e^(-beta x)(cos beta x - sin beta x),
    # w(x) = P beta/(2k) e^(-beta x)(cos beta x + sin beta x) and the slope
    # P beta^2/k e^(-beta x) sin beta x, beta^4 = k/(4EI), read inside the
    # bars of a beam long enough to be infinite, in either bending plane (in
    # plane z the moment My and the rotation ry turn the other way): two
    # bars of beta L = 19 each read them as exactly as eighty.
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


# ---------------------------------------------------------------- a shear area beyond the numbers

@pytest.mark.parametrize("k", [1e6, 1e25])
@pytest.mark.parametrize("sy", [1e100, 1e300, 1e308])
def test_a_shear_area_past_the_numbers_is_a_bar_rigid_in_shear(sy, k):
    # A shear area that stands for "no shear deformation" (1e300 m2) makes
    # G As inf: the bed was then laid on the end values' interpolation, the
    # bar between its nodes reading 2e17 times q / k under a stiff bed and
    # 4 % off at its free end under a soft one. It is the bar without a
    # shear area, read between its nodes as that bar cut into eight (whose
    # nodes are exact) reads at its nodes; under the stiff bed, q / k.
    q, L = -1e4, 10.0

    def clamped(sy, n_bars):
        m = tavo.Model("plane")
        mat = m.add_material(E, nu=NU)
        sec = m.add_section(sx=A, ix=J, iy=I, iz=I, **({} if sy is None else {"sy": sy}))
        nodes = [m.add_node(L * i / n_bars, 0.0, 0.0) for i in range(n_bars + 1)]
        bars = [m.add_bar(a, b, sec, mat) for a, b in zip(nodes, nodes[1:])]
        lc = m.load_case("q")
        for b in bars:
            m.bar_soil(b, kfy=k)
            lc.bar_uniform(b, wy=q)
        m.support(nodes[0], "dx dy rz")
        return m.solve(), nodes, bars

    (r, _, (bar,)), (cut, nodes, _) = clamped(sy, 1), clamped(None, 8)
    plain, _, (plain_bar,) = clamped(None, 1)
    for i in range(1, 9):
        got = r.bar_disp_at(bar, "dy", i / 8)
        assert got == pytest.approx(cut.node_disp(nodes[i], "dy"), rel=1e-9, abs=1e-12 * abs(q / k))
        assert got == pytest.approx(plain.bar_disp_at(plain_bar, "dy", i / 8), rel=1e-12, abs=1e-15 * abs(q / k))
        assert got < 0.0  # along the load
    if k == 1e25:
        assert r.bar_disp_at(bar, "dy", 0.5) == pytest.approx(q / k, rel=1e-12)


# ---------------------------------------------------------------- one bar, whatever its length

# A bending plane of each structure option: (option, the plane's axis, the
# moment word, the rotation word, the rotation's sign against the slope, the
# beds that hold the bar): plane y of a "plane" model, plane z of a "grill",
# both planes of a "spatiale" one (the bar also bedded across the other).
PLANES = {
    "plane": ("plane", "y", "Mz", "rz", 1.0, dict(kfy=1.0)),
    "grill": ("grill", "z", "My", "ry", -1.0, dict(kfz=1.0)),
    "spatiale y": ("spatiale", "y", "Mz", "rz", 1.0, dict(kfy=1.0, kfz=1.0)),
    "spatiale z": ("spatiale", "z", "My", "ry", -1.0, dict(kfy=1.0, kfz=1.0)),
}
HOLD = {"plane": "dx", "grill": "rx", "spatiale": "dx rx"}


def bedded_line(plane, length, n_bars, k, section=None, reverse=False):
    """A straight beam of n_bars equal bars along x on a bed of modulus k
    (both bending planes in space), held only against its rigid motions
    along and about its axis; drawn from its far end when `reverse`."""
    option, _, _, _, _, beds = PLANES[plane]
    m = tavo.Model(option)
    mat = m.add_material(E, nu=NU)
    sec = m.add_section(**(section or dict(sx=A, ix=J, iy=I, iz=I)))
    nodes = [m.add_node(length * i / n_bars, 0.0, 0.0) for i in range(n_bars + 1)]
    ends = [(nodes[i + 1], nodes[i]) if reverse else (nodes[i], nodes[i + 1]) for i in range(n_bars)]
    bars = [m.add_bar(a, b, sec, mat) for a, b in ends]
    for b in bars:
        m.bar_soil(b, **{key: k * v for key, v in beds.items()})
    m.support(nodes[0], HOLD[option])
    return m, nodes, bars


def along(bars, length, x, reverse=False):
    """The bar and relative abscissa at x along a line of equal bars."""
    n = len(bars)
    i = min(int(x / length * n), n - 1)
    xi = x / length * n - i
    return (bars[i], 1.0 - xi) if reverse else (bars[i], xi)


@pytest.mark.parametrize("plane", list(PLANES))
@pytest.mark.parametrize("bl", [0.5, 2.0, 4.0, 6.0])
def test_one_free_bar_on_its_bed_is_hetenyis_finite_beam(bl, plane):
    # Hetenyi's free beam of length L on a bed, beta^4 = k / 4EI, as one
    # bar: a force P at an end lifts it by 2P beta/k (sinh cosh - sin cos)
    # / (sinh^2 - sin^2) and turns it by 2P beta^2/k (sinh^2 + sin^2) /
    # (sinh^2 - sin^2) (of beta L); a couple C there turns it by 4C beta^3/k
    # (sinh cosh + sin cos) / (sinh^2 - sin^2) and moves it by the other
    # way round, 2C beta^2/k (...); a force P at mid-span moves it there by
    # P beta/2k (cosh + cos + 2) / (sinh + sin), at the ends by 2P beta/k
    # cosh(bL/2) cos(bL/2) / (sinh + sin), and bends it there by
    # P/4 beta (cosh - cos) / (sinh + sin). Signs as the loads: the lifted
    # end tilts down towards the span, the couple turns the end its way and
    # dips it, a downward force sags the beam under it.
    option, d, moment, rot, sign, _ = PLANES[plane]
    k, P, C = 5e7, 1e5, 2e5
    beta = (k / (4 * E * I)) ** 0.25
    L = bl / beta
    m, nodes, (bar,) = bedded_line(plane, L, 1, k)
    couple = {"y": "mz", "z": "my"}[d]
    m.load_case("end force").nodal_force(nodes[0], **{"f" + d: P})
    m.load_case("end couple").nodal_force(nodes[0], **{couple: C})
    m.load_case("mid force").bar_concentrated(bar, 0.5, **{"f" + d: -P})
    r = m.solve()
    sh, ch, sn, cs = math.sinh(bl), math.cosh(bl), math.sin(bl), math.cos(bl)
    den = sh * sh - sn * sn
    slope = lambda xi, case: sign * r.bar_disp_at(bar, rot, xi, case)  # dw/dx
    w = lambda xi, case: r.bar_disp_at(bar, "d" + d, xi, case)
    # A couple about +z turns plane y's slope up; about +y, plane z's down.
    c = C * sign
    expected = [
        (w(0.0, 0), 2 * P * beta / k * (sh * ch - sn * cs) / den),
        (slope(0.0, 0), -2 * P * beta**2 / k * (sh * sh + sn * sn) / den),
        (slope(0.0, 1), 4 * c * beta**3 / k * (sh * ch + sn * cs) / den),
        (w(0.0, 1), -2 * c * beta**2 / k * (sh * sh + sn * sn) / den),
        (w(0.5, 2), -P * beta / (2 * k) * (ch + cs + 2) / (sh + sn)),
        (w(1.0, 2), -2 * P * beta / k * math.cosh(bl / 2) * math.cos(bl / 2) / (sh + sn)),
        (sign * r.bar_force_at(bar, moment, 0.5, 2), P / (4 * beta) * (ch - cs) / (sh + sn)),
    ]
    for got, closed in expected:
        assert got == pytest.approx(closed, rel=1e-9)
    # The far end of a long beam stays put; a short one is a rigid block
    # that settles and tilts (the mid force sags the middle below its ends).
    assert w(0.5, 2) < min(w(0.0, 2), 0.0)


@pytest.mark.parametrize("axis", ["axial", "torsion"])
@pytest.mark.parametrize("ll", [0.3, 2.0, 8.0])
def test_one_bar_on_an_axial_or_twisting_bed_is_the_closed_form(axis, ll):
    # A free bar on a bed along its axis (kfx) or against its twist (kmx),
    # pushed (turned) at its origin by P: u(x) = P cosh(l (L - x)) /
    # (E A l sinh(l L)), l^2 = k / E A (G J for the twist), and the force
    # inside N(x) = -P sinh(l (L - x)) / sinh(l L) (compression under the
    # push, the torque likewise), as one bar whatever l L.
    option = "spatiale"
    k, p = 4e7, 3e5
    m = tavo.Model(option)
    mat = m.add_material(E, nu=NU)
    sec = m.add_section(sx=A, ix=J, iy=I, iz=I)
    rig = E * A if axis == "axial" else E / (2 * (1 + NU)) * J
    lam = math.sqrt(k / rig)
    L = ll / lam
    a, b = m.add_node(0.0, 0.0, 0.0), m.add_node(L, 0.0, 0.0)
    bar = m.add_bar(a, b, sec, mat)
    m.bar_soil(bar, **({"kfx": k} if axis == "axial" else {"kmx": k}), kfy=k, kfz=k)
    m.support(a, "rx" if axis == "axial" else "dx")
    m.load_case("P").nodal_force(a, **({"fx": p} if axis == "axial" else {"mx": p}))
    r = m.solve()
    dof, comp = ("dx", "N") if axis == "axial" else ("rx", "Mx")
    for xi in (0.0, 0.25, 0.6, 1.0):
        x = xi * L
        assert r.bar_disp_at(bar, dof, xi) == pytest.approx(
            p * math.cosh(lam * (L - x)) / (rig * lam * math.sinh(ll)), rel=1e-10)
        if 0.0 < xi:
            assert r.bar_force_at(bar, comp, xi) == pytest.approx(
                -p * math.sinh(lam * (L - x)) / math.sinh(ll), rel=1e-9, abs=1e-9 * p)
    assert r.bar_force_at(bar, comp, 0.0) == pytest.approx(-p, rel=1e-10)


def test_a_released_end_on_a_bed_is_the_bar_pinned_at_its_node():
    # One bar of beta L = 4 on a bed with its extremity's rz released onto a
    # node whose rotation is held is the same bar ending on a node left free
    # to turn: the released end turns as the free node would, the bed
    # pressing on the bar's own field, and carries no moment.
    k = 4 * E * I * (4.0 / 12.0) ** 4
    fields = []
    for released in (False, True):
        m = tavo.Model("plane")
        mat = m.add_material(E, nu=NU)
        sec = m.add_section(sx=A, ix=J, iy=I, iz=I)
        a, b = m.add_node(0.0, 0.0, 0.0), m.add_node(12.0, 0.0, 0.0)
        bar = m.add_bar(a, b, sec, mat, rz_ex=released)
        m.bar_soil(bar, kfy=k)
        m.support(a, "dx")
        m.support(b, "dy rz" if released else "dy")
        lc = m.load_case("Q")
        lc.bar_concentrated(bar, 0.3, fy=-4e5)
        lc.bar_uniform(bar, wy=-2e4)
        r = m.solve()
        fields.append([[r.bar_disp_at(bar, d, xi) for d in ("dy", "rz")] + [r.bar_force_at(bar, "Mz", xi)]
                       for xi in (0.0, 0.2, 0.5, 0.8, 1.0)])
        if released:
            assert abs(r.bar_force_at(bar, "Mz", 1.0)) <= 1e-9 * 4e5 * 12.0
    pinned, released = np.array(fields[0]), np.array(fields[1])
    assert (np.abs(released - pinned).max(axis=0) <= 1e-12 * np.abs(pinned).max(axis=0)).all()


# The beam of the review: 20 m on a bed (beta L = 5.1) under 950 kN at 7.3 m,
# a linear and a parabolic load and a partial zone of stiffer soil. Read at
# the same points, every cut of it reads the same values, drawn either way.
REVIEW_L, REVIEW_BL = 20.0, 5.1
REVIEW_POINTS = (1.3, 2.5, 7.2, 7.4, 10.0, 13.75, 18.2)


def review_beam(plane, n_bars, reverse=False, section=None):
    option, d, _, _, _, beds = PLANES[plane]
    ei = E * I
    k = 4 * ei * (REVIEW_BL / REVIEW_L) ** 4
    m, nodes, bars = bedded_line(plane, REVIEW_L, n_bars, k, section=section, reverse=reverse)
    for i, b in enumerate(bars):
        # Stiffer soil over [4, 9] m, zones in the bar's own abscissa.
        x0, x1 = REVIEW_L * i / n_bars, REVIEW_L * (i + 1) / n_bars
        cuts = sorted({x0, x1, *(x for x in (4.0, 9.0) if x0 < x < x1)})
        spans = [(a, c, 3.0 if 4.0 <= 0.5 * (a + c) <= 9.0 else 1.0) for a, c in zip(cuts, cuts[1:])]
        if reverse:
            spans = [(x1 - c, x1 - a, f) for a, c, f in spans[::-1]]
        else:
            spans = [(a - x0, c - x0, f) for a, c, f in spans]
        m.bar_soil_zones(b, [(f * k * beds.get("kfx", 0.0), f * k * beds.get("kfy", 0.0), f * k * beds.get("kfz", 0.0),
                              0.0, c) for _, c, f in spans])
    lc = m.load_case("review")
    for i, b in enumerate(bars):
        x0, x1 = REVIEW_L * i / n_bars, REVIEW_L * (i + 1) / n_bars
        q = lambda x: -2e4 * (1 + x / REVIEW_L)  # along the beam, the linear load
        p = lambda x: -3e4 * 4 * x * (REVIEW_L - x) / REVIEW_L**2  # the parabola, zero at the ends
        a, c = (x1, x0) if reverse else (x0, x1)
        lc.bar_linear(b, local=True, **{"w" + d + "1": q(a), "w" + d + "2": q(c)})
        lc.bar_parabolic(b, local=True, **{"w" + d + "0": p(a), "w" + d + "m": p(0.5 * (a + c)), "w" + d + "1": p(c)})
        if x0 <= 7.3 < x1:
            xi = (7.3 - x0) / (x1 - x0)
            lc.bar_concentrated(b, 1.0 - xi if reverse else xi, local=True, **{"f" + d: -950e3})
    return m, nodes, bars


def review_values(plane, n_bars, reverse=False, section=None):
    _, d, moment, rot, sign, _ = PLANES[plane]
    m, nodes, bars = review_beam(plane, n_bars, reverse, section)
    r = m.solve()
    shear = "T" + d
    out = []
    for x in REVIEW_POINTS:
        b, xi = along(bars, REVIEW_L, x, reverse)
        turn = -1.0 if reverse else 1.0  # a bar drawn backwards reads its slope and shear the other way
        out.append([r.bar_disp_at(b, "d" + d, xi), turn * sign * r.bar_disp_at(b, rot, xi),
                    sign * r.bar_force_at(b, moment, xi), turn * r.bar_force_at(b, shear, xi)])
    return np.array(out)


@pytest.mark.parametrize("plane", list(PLANES))
def test_the_same_bedded_beam_cut_into_any_bars_reads_the_same(plane):
    ref = review_values(plane, 1)
    scale = np.abs(ref).max(axis=0)
    for n_bars, reverse in ((3, False), (6, False), (64, False), (1, True), (6, True)):
        got = review_values(plane, n_bars, reverse)
        assert np.abs(got - ref).max(axis=0) / scale == pytest.approx(np.zeros(4), abs=1e-9), (n_bars, reverse)
    # Under the 950 kN the beam sinks into the stiffer soil and sags; the
    # shear steps by the force across it.
    before, beyond = REVIEW_POINTS.index(7.2), REVIEW_POINTS.index(7.4)
    assert ref[before, 0] < 0.0 and ref[before, 2] > 0.0 and ref[beyond, 2] > 0.0
    assert ref[before, 3] - ref[beyond, 3] == pytest.approx(-950e3, rel=0.05)


@pytest.mark.parametrize("plane", list(PLANES))
def test_the_bed_pressure_read_along_a_bar_balances_its_loads(plane):
    # Each load alone on one bar whose origin is pinned: the pin and the bed
    # pressure -k w read along the bar carry it, forces and moments about
    # the pin alike, for every distributed kind, a point force inside the bar
    # and a bed on part of the bar only.
    option, d, moment, rot, sign, beds = PLANES[plane]
    k = 4 * E * I * (REVIEW_BL / REVIEW_L) ** 4
    m, nodes, (bar,) = bedded_line(plane, REVIEW_L, 1, k)
    bed = {key: k * v for key, v in beds.items()}
    zones = [(bed.get("kfx", 0.0), 0.0 if d == "y" else bed.get("kfy", 0.0), 0.0 if d == "z" else bed.get("kfz", 0.0),
              0.0, 6.0),
             (bed.get("kfx", 0.0), bed.get("kfy", 0.0), bed.get("kfz", 0.0), 0.0, REVIEW_L)]
    m.bar_soil_zones(bar, zones)  # this plane bedded only beyond 6 m
    m.support(nodes[0], HOLD[option] + " d" + d)
    loads = {
        "uniform": (lambda lc: lc.bar_uniform(bar, **{"w" + d: -3e4}), lambda x: -3e4),
        "linear": (lambda lc: lc.bar_linear(bar, **{"w" + d + "1": -1e4, "w" + d + "2": 5e4}),
                   lambda x: -1e4 + 6e4 * x / REVIEW_L),
        "parabolic": (lambda lc: lc.bar_parabolic(bar, **{"w" + d + "0": 1e4, "w" + d + "m": -4e4, "w" + d + "1": 2e4}),
                      lambda x: np.polyval(np.polyfit([0, 10, 20], [1e4, -4e4, 2e4], 2), x)),
    }
    for name, (apply, _) in loads.items():
        apply(m.load_case(name))
    m.load_case("point").bar_concentrated(bar, 0.35, **{"f" + d: -950e3})
    r = m.solve()
    for case, name in enumerate(list(loads) + ["point"]):
        if name == "point":
            force, about_pin = -950e3, -950e3 * 0.35 * REVIEW_L
        else:
            q = loads[name][1]
            force = REVIEW_L * integrate(lambda t: q(t * REVIEW_L), [0.0, 1.0])
            about_pin = REVIEW_L**2 * integrate(lambda t: t * q(t * REVIEW_L), [0.0, 1.0])
        pressure = lambda t: -(k if t * REVIEW_L > 6.0 else 0.0) * r.bar_disp_at(bar, "d" + d, t, case)
        breaks = [0.0, 6.0 / REVIEW_L, 0.35, 1.0]  # the zone's edge, the kink under the force
        bed_force = REVIEW_L * integrate(pressure, breaks, 8)
        bed_moment = REVIEW_L**2 * integrate(lambda t: t * pressure(t), breaks, 8)
        pin = r.reaction(nodes[0], "d" + d, case)
        assert pin + bed_force + force == pytest.approx(0.0, abs=1e-9 * abs(force)), name
        # Moments about the pin (the pin's couple is free).
        assert bed_moment + about_pin == pytest.approx(0.0, abs=1e-9 * abs(about_pin)), name
        assert bed_force * force < 0.0  # the bed pushes back


COMPS = ["N", "Ty", "Tz", "Mx", "My", "Mz"]
DOFS = ["dx", "dy", "dz", "rx", "ry", "rz"]
COMPS_AND_DOFS = COMPS + DOFS


# Every load kind on one bar of space, clamped at its origin and propped at
# its extremity: (name, apply(lc, bar)).
EVERY_LOAD = [
    ("uniform", lambda lc, b: lc.bar_uniform(b, wx=1e3, wy=-2e4, wz=-3e4)),
    ("linear", lambda lc, b: lc.bar_linear(b, wx1=2e3, wy1=-1e4, wz1=1e4, wx2=-1e3, wy2=3e4, wz2=-5e4)),
    ("parabolic", lambda lc, b: lc.bar_parabolic(b, wy0=1e4, wym=-3e4, wy1=2e4, wz0=-2e4, wzm=1e4, wz1=4e4, wx1=3e3)),
    ("point", lambda lc, b: lc.bar_concentrated(b, 0.3, fx=2e4, fy=-5e4, fz=8e4)),
    ("self weight", lambda lc, b: lc.self_weight(gy=-3.0, gz=-9.81)),
    ("strain", lambda lc, b: lc.imposed_strain(b, eps_x=2e-4, kappa_x=1e-4, kappa_y=-3e-4, kappa_z=2e-4)),
    ("strain stretch", lambda lc, b: lc.imposed_strain_linear(b, 0.2, 0.7, [1e-4, 2e-4, -1e-4, 3e-4],
                                                              [-2e-4, 1e-4, 2e-4, -1e-4])),
    ("strain parabola", lambda lc, b: lc.imposed_strain_parabolic(b, [1e-4, 0.0, 2e-4, -1e-4], [0.0, 1e-4, -1e-4, 2e-4],
                                                                  [2e-4, -1e-4, 1e-4, 0.0])),
    ("thermal", lambda lc, b: lc.thermal(b, dt=15.0, gy=8.0, gz=-12.0)),
    ("dislocation", lambda lc, b: lc.dislocation(b, 0.6, [1e-3, 2e-3, -1e-3, 3e-3])),
    ("shear dislocation", lambda lc, b: lc.shear_dislocation(b, 0.45, vy=2e-3, vz=-1e-3)),
]
SHEAR_SECTION = dict(sx=A, sy=0.3, sz=0.35, ix=J, iy=I, iz=0.8 * I)
SECTIONS = {
    "constant": lambda m: m.add_section(**SHEAR_SECTION),
    "tapered": lambda m: m.add_section_var_lin(dict(SHEAR_SECTION), dict(SHEAR_SECTION, sx=0.3, iz=0.3 * I, sy=0.2),
                                               "y"),
    "haunch": lambda m: m.add_section_var_para(dict(SHEAR_SECTION), dict(SHEAR_SECTION, sx=0.35, iy=0.4 * I),
                                               dict(SHEAR_SECTION)),
}


def loaded_shaft(section, k, length=7.0, stiffer=1.0, axes="kfx kfy kfz kmx", push=0.0):
    """One bar of space on a bed of modulus k on the given axes (none when
    k is None), under every load kind, one case each; its material and bed
    `stiffer` times stiffer, its free end pushed along the bar by `push`."""
    m = tavo.Model("spatiale")
    mat = m.add_material(stiffer * E, nu=NU, rho=2500.0, alpha_temp=1e-5)
    sec = SECTIONS[section](m)
    a, b = m.add_node(0.0, 0.0, 0.0), m.add_node(length, 0.0, 0.0)
    bar = m.add_bar(a, b, sec, mat)
    if k is not None:
        m.bar_soil(bar, **{axis: stiffer * k for axis in axes.split()})
    m.support(a, "dx dy dz rx ry rz")
    m.support(b, "dy dz")
    for name, apply in EVERY_LOAD:
        lc = m.load_case(name)
        apply(lc, bar)
        if push:
            lc.nodal_force(b, fx=-push)
    return m, (a, b), bar


def shaft_values(r, bar, xi, case=None):
    """The six internal forces and six displacements at xi."""
    at = (lambda f, c: f(bar, c, xi)) if case is None else (lambda f, c: f(bar, c, xi, case))
    return [at(r.bar_force_at, c) for c in COMPS] + [at(r.bar_disp_at, d) for d in DOFS]


# A haunch's weight is taken by its area's own law at the ends and read
# between them from its nearest parabola: as forces the same parabola on
# every path, as displacements integrated from those forces on the plain
# bar, and as the field under that parabola where the bar is solved whole
# (on a bed, or as a beam-column). The two readings part by a few parts in
# 1e5 of the field, both within the parabola's own distance from the law
# (a few parts in 1e3 of the bar cut fine).
PARABOLA_READINGS = 1e-4


@pytest.mark.parametrize("section", list(SECTIONS))
def test_a_vanishing_bed_gives_back_the_plain_bar_under_every_load(section):
    # A bed a billion times softer than the bar (beta L ~ 1e-3) leaves the
    # bar as it is without one: its end forces, fields and reactions under
    # every load kind, strains and dislocations included, constant section
    # or varying, shear-flexible in both planes.
    plain, nodes, bar = loaded_shaft(section, None)
    soft, _, soft_bar = loaded_shaft(section, 1e-3)
    rp, rs = plain.solve(), soft.solve()
    for case, (name, _) in enumerate(EVERY_LOAD):
        for xi in (0.0, 0.15, 0.3, 0.45, 0.6, 0.8, 1.0):
            got, ref = shaft_values(rs, soft_bar, xi, case), shaft_values(rp, bar, xi, case)
            scale = max(abs(v) for v in ref[:6]), max(abs(v) for v in ref[6:])
            parabola = section == "haunch" and name == "self weight" and 0.0 < xi < 1.0
            for i, (g, f) in enumerate(zip(got, ref)):
                tol = PARABOLA_READINGS if parabola and i >= 6 else 1e-8
                assert g == pytest.approx(f, abs=tol * scale[i >= 6]), (name, xi, i)
        for n in nodes:
            for dof in DOFS:
                expected = rp.reaction(n, dof, case)
                assert rs.reaction(n, dof, case) == pytest.approx(expected, abs=1e-8 * 1e5), (name, dof)


@pytest.mark.parametrize("section", list(SECTIONS))
@pytest.mark.parametrize("k", [None, 3e7])
def test_second_order_under_a_vanishing_axial_force_is_the_linear_bar(section, k):
    # The shaft 1e10 times stiffer, its bed too (beta L = 2.3 with k), and
    # pushed by 1 N so that every case has an axial force: that force's share
    # of its bending stiffness falls below rounding, and second order, which
    # bends it as the beam-column on its bed, gives back linear statics under
    # every load kind: to rounding on a constant section, to the bed line's
    # own accuracy on a varying one (its sixth-order steps). The bed leaves
    # the axis free, so that the strains put no axial force in the bar.
    stiffer = 1e10
    m, nodes, bar = loaded_shaft(section, k, stiffer=stiffer, axes="kfy kfz kmx", push=1.0)
    lin = m.solve()
    tol = 1e-13 if section == "constant" or k is None else 1e-8
    for case, (name, _) in enumerate(EVERY_LOAD):
        r = m.solve_second_order(case).results()
        scale = [0.0, 0.0]
        for xi in (0.0, 0.15, 0.45, 0.8, 1.0):
            got, ref = shaft_values(r, bar, xi), shaft_values(lin, bar, xi, case)
            scale = [max(scale[0], *map(abs, ref[:6])), max(scale[1], *map(abs, ref[6:]))]
            parabola = section == "haunch" and name == "self weight" and k is None and 0.0 < xi < 1.0
            for i, (g, f) in enumerate(zip(got, ref)):
                t = PARABOLA_READINGS if parabola and i >= 6 else tol
                assert g == pytest.approx(f, abs=t * scale[i >= 6]), (name, xi, COMPS_AND_DOFS[i])
        for n in nodes:
            for dof in DOFS:
                want = lin.reaction(n, dof, case)
                assert r.reaction(n, dof) == pytest.approx(want, abs=tol * scale[0]), (name, dof)


def cut_beam(cuts, k, length=12.0, section=None):
    """A plane beam on a bed of modulus k from 0 to `length`, cut into bars
    at the relative abscissae `cuts`, free but for its axial drift."""
    m = tavo.Model("plane")
    mat = m.add_material(E, nu=NU, alpha_temp=1e-5)
    sec = m.add_section(**(section or dict(sx=A, sy=0.4, ix=J, iy=I, iz=I)))
    xs = [0.0, *cuts, 1.0]
    nodes = [m.add_node(length * x, 0.0, 0.0) for x in xs]
    bars = [m.add_bar(nodes[i], nodes[i + 1], sec, mat) for i in range(len(xs) - 1)]
    for b in bars:
        m.bar_soil(b, kfx=k, kfy=k)
    m.support(nodes[0], "dx")
    return m, nodes, bars, xs


@pytest.mark.parametrize("case", ["dislocation", "shear dislocation", "strain stretch", "gradient"])
def test_a_jump_or_a_strain_inside_a_bedded_bar_is_the_bar_cut_there(case):
    # A dislocation at 0.4 of one bar is the same bar cut there with the
    # jump at the end of the first part; a strain over [0.25, 0.75] of one
    # bar, three bars with the strain over the middle one; a thermal
    # gradient over the whole bar, the bar cut in four. The bed follows the
    # jump: the part beyond it sinks into the bed as it is moved.
    k = 4 * E * I * (3.0 / 12.0) ** 4
    cuts = {"dislocation": [0.4], "shear dislocation": [0.4], "strain stretch": [0.25, 0.75],
            "gradient": [0.25, 0.5, 0.75]}[case]
    one, one_nodes, (bar,), _ = cut_beam([], k)
    cut, cut_nodes, bars, xs = cut_beam(cuts, k)
    lo, lc = one.load_case(case), cut.load_case(case)
    if case == "dislocation":
        lo.dislocation(bar, 0.4, [2e-3, 0.0, 0.0, 1e-3])
        lc.dislocation(bars[0], 1.0, [2e-3, 0.0, 0.0, 1e-3])
    elif case == "shear dislocation":
        lo.shear_dislocation(bar, 0.4, vy=3e-3)
        lc.shear_dislocation(bars[0], 1.0, vy=3e-3)
    elif case == "strain stretch":
        e1, e2 = [1e-4, 0.0, 0.0, -2e-4], [-3e-4, 0.0, 0.0, 4e-4]
        lo.imposed_strain_linear(bar, 0.25, 0.75, e1, e2)
        lc.imposed_strain_linear(bars[1], 0.0, 1.0, e1, e2)
    else:
        lo.thermal(bar, dt=20.0, gy=15.0)
        for b in bars:
            lc.thermal(b, dt=20.0, gy=15.0)
    ro, rc = one.solve(), cut.solve()
    for x in (0.1, 0.3, 0.5, 0.6, 0.9):
        i = max(j for j in range(len(bars)) if xs[j] <= x)
        xi = (x - xs[i]) / (xs[i + 1] - xs[i])
        for dof in ("dx", "dy", "rz"):
            assert ro.bar_disp_at(bar, dof, x) == pytest.approx(rc.bar_disp_at(bars[i], dof, xi), rel=1e-9, abs=1e-15)
        for comp in ("N", "Ty", "Mz"):
            assert ro.bar_force_at(bar, comp, x) == pytest.approx(rc.bar_force_at(bars[i], comp, xi), rel=1e-9,
                                                                  abs=1e-6)
    for n, c in ((one_nodes[0], cut_nodes[0]), (one_nodes[1], cut_nodes[-1])):
        assert ro.node_disp(n, "dy") == pytest.approx(rc.node_disp(c, "dy"), rel=1e-9)
    if case == "shear dislocation":
        # The part beyond the slip moves by -vy relative to the part before.
        assert ro.bar_disp_at(bar, "dy", 0.4 + 1e-9) - ro.bar_disp_at(bar, "dy", 0.4) == pytest.approx(-3e-3, rel=1e-6)


def timoshenko_on_bed(ei, gas, k, length, p, xs):
    """(w, psi, M, V) at xs of a free Timoshenko beam on a bed under a
    force p at its origin end, from the exponential of its first-order
    system s' = A s (s = w, psi, M, V; w' = psi - V/GAs, psi' = M/EI,
    M' = V, V' = -k w), free ends: M = 0 at both, V = p at the origin, 0 at
    the far end."""
    a = np.array([[0.0, 1.0, 0.0, -1.0 / gas], [0.0, 0.0, 1.0 / ei, 0.0], [0.0, 0.0, 0.0, 1.0], [-k, 0.0, 0.0, 0.0]])
    end = scipy.linalg.expm(a * length)
    rows = end[2:, :2]
    rhs = -end[2:, 2:] @ np.array([0.0, p])
    w0, psi0 = np.linalg.solve(rows, rhs)
    s0 = np.array([w0, psi0, 0.0, p])
    return [scipy.linalg.expm(a * x) @ s0 for x in xs]


@pytest.mark.parametrize("regime", ["complex roots", "double root", "real roots"])
def test_a_shear_flexible_bar_on_a_bed_is_the_timoshenko_beam_in_each_root_regime(regime):
    # E I w'''' - (k E I / G As) w'' + k w = 0 has complex, double or real
    # root pairs as k is below, at or above 4 (G As)^2 / E I: one bar, free,
    # pushed at an end, against the exponential of its first-order system.
    sy = 1e-3
    g = E / (2 * (1 + NU))
    ei, gas = E * I, g * sy
    k = {"complex roots": 0.2, "double root": 1.0, "real roots": 5.0}[regime] * 4 * gas**2 / ei
    length, p = 10.0, 1e5

    def pushed(section):
        m = tavo.Model("plane")
        mat = m.add_material(E, nu=NU)
        a, b = m.add_node(0.0, 0.0, 0.0), m.add_node(length, 0.0, 0.0)
        bar = m.add_bar(a, b, m.add_section(**section), mat)
        m.bar_soil(bar, kfy=k)
        m.support(a, "dx")
        m.load_case("P").nodal_force(a, fy=p)
        return m.solve(), bar

    r, bar = pushed(dict(sx=A, sy=sy, ix=J, iy=I, iz=I))
    xis = (0.0, 0.3, 0.5, 0.85, 1.0)
    for xi, (w, psi, moment, v) in zip(xis, timoshenko_on_bed(ei, gas, k, length, p, [xi * length for xi in xis])):
        assert r.bar_disp_at(bar, "dy", xi) == pytest.approx(w, rel=1e-9)
        assert r.bar_disp_at(bar, "rz", xi) == pytest.approx(psi, rel=1e-9)
        if 0.0 < xi < 1.0:
            assert r.bar_force_at(bar, "Mz", xi) == pytest.approx(moment, rel=1e-8)
            assert r.bar_force_at(bar, "Ty", xi) == pytest.approx(-v, rel=1e-8)
    # Shear lets the pushed end sink in further than bending alone would.
    rigid, rigid_bar = pushed(dict(sx=A, ix=J, iy=I, iz=I))
    assert r.bar_disp_at(bar, "dy", 0.0) > rigid.bar_disp_at(rigid_bar, "dy", 0.0) > 0.0


BOX_DECK = """
option: plane
materials:
  - {{id: 1, E: 34.0e9, nu: 0.2}}
sections:
  - {{id: 1, kind: constant, props: {{sx: 6.5, sy: 2.2, ix: 4.1, iy: 35.0, iz: 3.9}}}}
nodes:
{nodes}
bars:
{bars}
supports:
  - {{node: 1, fixed: [dx]}}
load_cases:
  - id: 1
    loads:
{loads}
"""


def box_on_bed(tmp_path, n_bars, length=60.0, k=8e7):
    """The box of docs/deck.md, 60 m long, on a bed, through a deck: a
    point load at 22 m and a uniform load over the first half."""
    nodes = "\n".join(f"  - {{id: {i + 1}, x: {length * i / n_bars}, y: 0, z: 0}}" for i in range(n_bars + 1))
    bars = "\n".join(f"  - {{id: {i + 1}, n1: {i + 1}, n2: {i + 2}, section: 1, material: 1, soil: [0, {k}, 0, 0]}}"
                     for i in range(n_bars))
    loads = []
    for i in range(n_bars):
        x0, x1 = length * i / n_bars, length * (i + 1) / n_bars
        if x0 <= 22.0 < x1:
            loads.append(f"      - {{type: bar_concentrated, bar: {i + 1}, at: {(22.0 - x0) / (x1 - x0)}, fy: -4.0e6}}")
        if x1 <= length / 2:
            loads.append(f"      - {{type: bar_uniform, bar: {i + 1}, fy: -2.0e5}}")
    path = tmp_path / f"box_{n_bars}.yaml"
    path.write_text(BOX_DECK.format(nodes=nodes, bars=bars, loads="\n".join(loads)))
    return tavo.solve_yaml(str(path))


def test_the_shear_flexible_box_of_the_deck_on_a_bed_is_two_bars_as_sixty_four(tmp_path):
    # The box girder of docs/deck.md (sy = 2.2 m2 of a 34 GPa concrete:
    # shear flexible) on a bed through a deck, which no longer refuses a bed
    # under shear areas: two bars read as sixty-four at points inside them
    # (the uniform load ends at mid-length, where the two bars meet).
    coarse, fine = box_on_bed(tmp_path, 2), box_on_bed(tmp_path, 64)
    length = 60.0
    for x in (3.0, 17.5, 22.0, 29.0, 41.0, 57.5):
        i2 = min(int(x / 30.0), 1)
        xi2 = x / 30.0 - i2
        i64 = min(int(x / length * 64), 63)
        xi64 = x / length * 64 - i64
        for what, read in (("dy", lambda r, b, xi: r.bar_disp_at(b, "dy", xi)),
                           ("rz", lambda r, b, xi: r.bar_disp_at(b, "rz", xi)),
                           ("Mz", lambda r, b, xi: r.bar_force_at(b, "Mz", xi))):
            assert read(coarse, i2 + 1, xi2) == pytest.approx(read(fine, i64 + 1, xi64), rel=1e-8), (x, what)
    # The point load sags the box into the bed.
    assert coarse.bar_disp_at(1, "dy", 22.0 / 30.0) < 0.0 < coarse.bar_force_at(1, "Mz", 22.0 / 30.0)


TAPER_L = 20.0


def tapered_beam(n_bars, kind, push=0.0):
    """A 20 m beam whose section varies along it (a linear taper of height
    along y, or a haunch thinner in the middle), on a bed, cut into n_bars
    bars that each carry their piece of the variation; its far end pushed
    along it by `push`."""
    o = dict(sx=1.0, sy=0.4, ix=0.1, iy=0.3, iz=0.2)
    e = dict(sx=0.5, sy=0.25, ix=0.05, iy=0.1, iz=0.05)

    def at(t):
        if kind == "taper":
            p = {key: (1 - t) * o[key] + t * e[key] for key in o}
            p["iz"] = ((1 - t) * o["iz"] ** (1 / 3) + t * e["iz"] ** (1 / 3)) ** 3
            return p
        # The reciprocal of a parabola, as a parabolic section varies.
        return {key: 1 / np.polyval(np.polyfit([0.0, 0.5, 1.0], [1 / o[key], 1 / e[key], 1 / o[key]], 2), t)
                for key in o}

    m = tavo.Model("plane")
    mat = m.add_material(E, nu=NU)
    nodes = [m.add_node(TAPER_L * i / n_bars, 0.0, 0.0) for i in range(n_bars + 1)]
    lc = m.load_case("P")
    bars = []
    for i in range(n_bars):
        t0, t1 = i / n_bars, (i + 1) / n_bars
        if kind == "taper":
            sec = m.add_section_var_lin(at(t0), at(t1), "y")
        else:
            sec = m.add_section_var_para(at(t0), at((t0 + t1) / 2), at(t1))
        bars.append(m.add_bar(nodes[i], nodes[i + 1], sec, mat))
        m.bar_soil(bars[-1], kfy=2e7)
        lc.bar_uniform(bars[-1], wy=-1e4)
        if t0 <= 0.375 < t1:
            lc.bar_concentrated(bars[-1], (0.375 - t0) / (t1 - t0), fy=-950e3)
    if push:
        lc.nodal_force(nodes[-1], fx=-push)
    m.support(nodes[0], "dx")
    return m, bars


def tapered_values(n_bars, kind, push=0.0):
    """dy and Mz of tapered_beam at six points along it, in linear statics
    or, pushed, in second order."""
    m, bars = tapered_beam(n_bars, kind, push)
    r = m.solve_second_order().results() if push else m.solve()
    out = []
    for x in (0.0, 3.3, 7.3, 10.0, 15.2, 20.0):
        i = min(int(x / TAPER_L * n_bars), n_bars - 1)
        xi = x / TAPER_L * n_bars - i
        out.append([r.bar_disp_at(bars[i], "dy", xi), r.bar_force_at(bars[i], "Mz", xi)])
    return np.array(out)


@pytest.mark.parametrize("kind", ["taper", "haunch"])
def test_a_varying_bar_on_a_bed_reads_as_the_same_bar_cut_fine(kind):
    # One bar whose section varies (its shear areas too) reads as the same
    # bar cut into 64, each carrying its piece of the variation, to
    # rounding: its pieces' transfers sum the Taylor series of its
    # rigidities' own laws (a sixth-order step had left 1e-9 to 7e-9).
    fine = tapered_values(64, kind)
    scale = np.abs(fine).max(axis=0)
    one, two = (np.abs(tapered_values(n, kind) - fine).max(axis=0) / scale for n in (1, 2))
    assert one.max() < 1e-12
    assert two.max() < 1e-12
    assert fine[2, 0] < 0.0 < fine[2, 1]


def clamped_and_guided_on_bed(m, sec, mat, length, k):
    """One bar of `length` on a bed of modulus k across it (along y),
    clamped at its origin and guided at its far end (its turn held, free to
    settle and to slide along): the far node and the bar."""
    a, b = m.add_node(0.0, 0.0, 0.0), m.add_node(length, 0.0, 0.0)
    bar = m.add_bar(a, b, sec, mat)
    m.bar_soil(bar, kfy=k)
    m.support(a, "dx dy rz")
    m.support(b, "rz")
    return b, bar


def ode_bed_states(length, rig, shear, k, q, held, xs, segments, axial=None):
    """(w, psi, M, V) at xs of a beam on a bed (slope sense: w' = psi - V /
    G As, psi' = M / E I, M' = V, V' = q - k w; rig, shear and q functions
    of x; with an axial force axial(x), tension positive, w' = s (psi - V /
    G As), M' = V + N w', s = 1 / (1 + N / G As)), its ends held as
    bed_modes says, by multiple shooting: each of
    `segments` stretches integrated by scipy's DOP853 to 1e-13 in the state
    scaled by the bed's wave length, the stretches joined and the ends held
    in one sparse linear system."""
    import scipy.sparse
    import scipy.sparse.linalg
    from scipy.integrate import solve_ivp

    r0 = rig(0.0)
    ell = (4.0 * r0 / k) ** 0.25
    d = np.array([1.0, ell, ell ** 2 / r0, ell ** 3 / r0])  # the scaled state is d * state

    def f(x, y):
        a = np.zeros((4, 4))
        n = axial(x) if axial else 0.0
        g = shear(x) if shear else 0.0
        s = 1.0 / (1.0 + n / g) if g else 1.0
        a[0, 1], a[1, 2], a[3, 0] = s, 1.0 / rig(x), -k
        a[0, 3] = -s / g if g else 0.0
        a[2, 1], a[2, 3] = n * s, 1.0 - (n * s / g if g else 0.0)
        z = y.reshape(4, 5)
        out = (d[:, None] * a / d[None, :]) @ z
        out[:, 4] += d * np.array([0.0, 0.0, 0.0, q(x)])
        return out.ravel()

    def transfer(a, b):  # of the scaled state
        z0 = np.hstack([np.eye(4), np.zeros((4, 1))])
        z = solve_ivp(f, (a, b), z0.ravel(), method="DOP853", rtol=1e-13, atol=1e-18).y[:, -1].reshape(4, 5)
        return z[:, :4], z[:, 4]

    nodes = np.linspace(0.0, length, segments + 1)
    n = 4 * (segments + 1)
    a, rhs = np.zeros((n, n)), np.zeros(n)
    for i in range(segments):
        phi, p = transfer(nodes[i], nodes[i + 1])
        a[4 * i:4 * i + 4, 4 * i:4 * i + 4] = phi
        a[4 * i:4 * i + 4, 4 * i + 4:4 * i + 8] = -np.eye(4)
        rhs[4 * i:4 * i + 4] = -p
    for row, (x, comp) in enumerate(held):
        a[4 * segments + row, (0 if x == 0.0 else 4 * segments) + comp] = 1.0
    states = scipy.sparse.linalg.spsolve(scipy.sparse.csc_matrix(a), rhs).reshape(segments + 1, 4)
    out = []
    for x in xs:
        i = min(int(np.searchsorted(nodes, x, side="right")) - 1, segments - 1)
        phi, p = transfer(nodes[i], x) if x > nodes[i] else (np.eye(4), np.zeros(4))
        out.append((phi @ states[i] + p) / d)
    return np.array(out)


@pytest.mark.parametrize("beta_l", [10.0, 100.0])
@pytest.mark.parametrize("kind", ["taper", "haunch"])
def test_a_varying_bar_on_a_bed_is_its_own_equation_integrated(kind, beta_l):
    """A taper (its height, shear area and area growing along it) or a
    haunch (deeper at mid-span), clamped at its origin and guided at its
    extremity, under a uniform load and its own weight, which follows its
    area (the taper's; a haunch's is read between its ends under its nearest
    parabola, PARABOLA_READINGS): deflection and moment against the beam's
    equation on its bed integrated by another method (multiple shooting,
    DOP853). They had been
    7e-5 off at beta L 100, 6e-8 at beta L 10, read by a sixth-order step
    on pieces a wave length long."""
    length, rho, q = 10.0, 2500.0, -1e4
    g = E / (2 * (1 + NU))
    ends = dict(sx=0.23, sy=0.2, iz=0.0055, ix=1e-3, iy=1e-3), dict(sx=0.3, sy=0.26, iz=0.008, ix=1e-3, iy=1e-3)
    if kind == "taper":
        def prop(key, x):
            t = x / length
            if key == "iz":
                return ((1 - t) * ends[0]["iz"] ** (1 / 3) + t * ends[1]["iz"] ** (1 / 3)) ** 3
            return (1 - t) * ends[0][key] + t * ends[1][key]
    else:
        fits = {key: np.polyfit([0.0, 0.5, 1.0], [1 / ends[0][key], 1 / ends[1][key], 1 / ends[0][key]], 2)
                for key in ends[0]}

        def prop(key, x):  # the reciprocal of the parabola through the reciprocals
            c = fits[key]
            t = x / length
            return 1 / (c[2] + t * (c[1] + t * c[0]))
    k = 4 * E * prop("iz", 0.0) * (beta_l / length) ** 4
    m = tavo.Model("plane")
    mat = m.add_material(E, nu=NU, rho=rho)
    sec = (m.add_section_var_lin(*ends, "y") if kind == "taper"
           else m.add_section_var_para(ends[0], ends[1], ends[0]))
    b, bar = clamped_and_guided_on_bed(m, sec, mat, length, k)
    lc = m.load_case("q")
    lc.bar_uniform(bar, wy=q)
    weight = kind == "taper"  # a haunch's weight is read between its ends under its nearest parabola
    if weight:
        lc.self_weight(gy=-9.81)
    r = m.solve()
    xs = [0.0, 0.05, 0.3, 1.0, 5.0, 9.7, 10.0]
    want = ode_bed_states(length, lambda x: E * prop("iz", x), lambda x: g * prop("sy", x), k,
                          lambda x: q - weight * 9.81 * rho * prop("sx", x), [(0.0, 0), (0.0, 1), (length, 1), (length, 3)],
                          xs, segments=max(4, int(beta_l / 2)))
    scale = np.abs(want).max(axis=0)
    for x, (w, _, moment, _) in zip(xs, want):
        assert r.bar_disp_at(bar, "dy", x / length) == pytest.approx(w, abs=1e-11 * scale[0])
        assert r.bar_force_at(bar, "Mz", x / length) == pytest.approx(moment, abs=1e-11 * scale[2])
    assert r.bar_force_at(bar, "Mz", 0.0) < 0 and r.bar_disp_at(bar, "dy", 0.5) < 0  # hogging at the clamp, sunk


@pytest.mark.parametrize("kind", ["taper", "haunch"])
def test_a_varying_bar_on_a_bed_in_second_order_reads_as_the_same_bar_cut_fine(kind):
    # Pushed along its axis by a fifth of the bed's buckling load at its
    # stiffest section (2 sqrt(k E I)), the varying bar bends on its bed as
    # the beam-column: one bar reads as the same bar cut into 64, and the
    # push deepens its sag under the force.
    push = 0.2 * 2 * math.sqrt(2e7 * E * 0.2)
    fine = tapered_values(64, kind, push)
    scale = np.abs(fine).max(axis=0)
    assert (np.abs(tapered_values(1, kind, push) - fine).max(axis=0) / scale).max() < 1e-11
    linear = tapered_values(1, kind)
    assert fine[2, 0] < linear[2, 0] < 0.0  # under the force (7.5 m), deeper
    assert 0.0 < linear[2, 1] < fine[2, 1]


@pytest.mark.parametrize("n_bars, freq_tol, buckling_tol", [(1, 5e-3, 0.2), (4, 2e-3, 3e-3), (16, 2e-3, 2e-5)])
def test_modes_and_buckling_of_a_beam_on_a_bed_converge_to_the_closed_forms(n_bars, freq_tol, buckling_tol):
    # A simply supported 20 m beam on a bed (beta L = 5): omega_j^2 =
    # (E I (j pi/L)^4 + k) / (rho A) and the buckling load min_j E I (j pi/L)^2
    # + k (L/j pi)^2 (its third wave). Modes and buckling keep the bed on the
    # cubic with their mass and geometric stiffness, one Ritz approximation
    # that converges as the beam is cut (the frequencies down to the rotary
    # inertia the closed form leaves out).
    k, rho, L = 1e7, 2500.0, 20.0
    m2 = tavo.Model("plane")
    mat = m2.add_material(E, nu=NU, rho=rho)
    sec = m2.add_section(sx=A, ix=J, iy=I, iz=I)
    ns = [m2.add_node(L * i / n_bars, 0.0, 0.0) for i in range(n_bars + 1)]
    bs = [m2.add_bar(ns[i], ns[i + 1], sec, mat) for i in range(n_bars)]
    for b in bs:
        m2.bar_soil(b, kfy=k)
    m2.support(ns[0], "dx dy")
    m2.support(ns[-1], "dy")
    m2.load_case("P").nodal_force(ns[-1], fx=-1.0)
    omega = math.sqrt((E * I * (math.pi / L) ** 4 + k) / (rho * A))
    assert min(m2.modal_frequencies()) == pytest.approx(omega, rel=freq_tol)
    critical = min(E * I * (j * math.pi / L) ** 2 + k * (L / (j * math.pi)) ** 2 for j in range(1, 20))
    assert min(x for x in m2.buckling_loads(0) if x > 0) == pytest.approx(critical, rel=buckling_tol)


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


def bed_pressures(r, option, bars, case=0):
    """Mean bed pressure of every bar (N/m, along the vertical): -k times
    the mean of the bar's own deflection read along it."""
    d = VERTICAL[option][0]
    return [-BED_K * integrate(lambda xi: r.bar_disp_at(b, "d" + d, xi, case), [0.0, 1.0], 16) for b in bars]


def run_phasing(m, nodes, bars, option):
    t = tavo.Timeline()
    t.activate(bars, [nodes[0], nodes[-1]])
    loads = tavo.PhaseLoads()
    for b in bars:
        loads.bar_uniform(b, **{"w" + VERTICAL[option][0]: -BED_Q})
    t.charg(loads)
    p = m.solve_phasage(tavo.Concrete("ceb90", 35.0, rh=70.0), 28.0, t)
    return p.results(), len(p.etat_labels())


# driver: (beam options, run -> (results, case), axial force of the closed form)
BED_DRIVERS = {
    "statics": (dict(), lambda m, *_: (m.solve(), 0), 0.0),
    "uplift": (dict(pin="decol"), lambda m, *_: (m.solve_uplift(), 0), 0.0),
    "plastic soil": (dict(cap=1e9), lambda m, *_: (m.solve_plastic_soil_bars(), 0), 0.0),
    "second order": (dict(axial=BED_P), lambda m, *_: (m.solve_second_order().results(), 0), BED_P),
    "phasing": (dict(), run_phasing, 0.0),
}
# Accuracy against the closed form by number of bars: a bar on its bed is
# the beam on an elastic foundation whatever its length, in statics and, as
# the beam-column on its bed, in second order (the fine mesh only rounds a
# stiffer system, and the fixed point of second order stops within its
# tolerance of the last step).
BED_TOL = {1: 1e-12, 2: 1e-12, 8: 1e-12, 64: 2e-9}
SECOND_ORDER_TOL = {1: 1e-12, 2: 1e-12, 8: 1e-11, 64: 2e-9}


def assert_reactions_beside_the_bed(r, case, option, nodes, bars, spring, cap=None):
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
        for dof in KEPT[option]:
            assert abs(r.reaction(n, dof, case)) <= 1e-9 * scale, (n, dof)
    pressures = bed_pressures(r, option, bars, case)
    if cap:
        pressures = [min(cap, max(-cap, p)) for p in pressures]
    bed = sum(pressures) * BED_L / len(bars)
    assert bed > 0.0
    # What the solve leaves at the free nodes of 64 stiff bars on a soft bed
    # (a few parts in 1e9) is all that separates them.
    assert pin + far + bed == pytest.approx(scale, rel=1e-8)
    return pin, far


@pytest.mark.parametrize("n_bars", list(BED_TOL))
@pytest.mark.parametrize("driver", list(BED_DRIVERS))
@pytest.mark.parametrize("option", list(VERTICAL))
def test_reactions_beside_a_bed_are_what_the_supports_carry(option, driver, n_bars):
    # The same beam cut into 1, 2, 8 and 64 bars gives the closed form's
    # reactions, whichever driver solves it.
    options, run, axial = BED_DRIVERS[driver]
    if option == "grill":
        options, axial = dict(options, axial=0.0), 0.0  # a grill carries no axial force
    for far in ("spring", "free"):
        m, nodes, bars = beam_on_bed(option, n_bars, far, **options)
        r, case = run(m, nodes, bars, option)
        pin, far_r = assert_reactions_beside_the_bed(r, case, option, nodes, bars, far == "spring")
        exact_pin, exact_far = beam_on_bed_closed_form(BED_KS if far == "spring" else 0.0, axial)
        tol = (SECOND_ORDER_TOL if axial else BED_TOL)[n_bars]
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


@pytest.mark.parametrize("plane", ["plane", "grill"])
def test_a_long_bar_whose_bed_yields_holds_its_mean_pressure_at_the_cap(plane):
    # One bar of beta L = 5.1 pinned at its origin, 950 kN at 0.3 of it and
    # its bed capped at 30 kN/m, below the elastic mean (47 kN/m): the bed
    # carries the cap over the bar, the pin the rest of the load. The
    # soil's force is the elastic pressure -k w read along the bar plus the
    # uniform correction that brings its mean to the cap: the pin's share
    # holds only if the driver's mean is the mean of that pressure.
    option, d, _, _, _, beds = PLANES[plane]
    k = 4 * E * I * (REVIEW_BL / REVIEW_L) ** 4
    m, nodes, (bar,) = bedded_line(plane, REVIEW_L, 1, k)
    m.support(nodes[0], HOLD[option] + " d" + d)
    m.load_case("P").bar_concentrated(bar, 0.3, **{"f" + d: -950e3})
    cap = 30e3
    elastic = m.solve()
    m.bar_soil_plastic(bar, "f" + d, cap, True, False)
    r = m.solve_plastic_soil_bars()

    def mean(res):
        return -k * integrate(lambda t: res.bar_disp_at(bar, "d" + d, t), [0.0, 0.3, 1.0], 8)

    assert mean(elastic) > 1.5 * cap
    assert elastic.reaction(nodes[0], "d" + d) == pytest.approx(950e3 - mean(elastic) * REVIEW_L, rel=1e-9)
    assert mean(r) > cap
    assert r.reaction(nodes[0], "d" + d) == pytest.approx(950e3 - cap * REVIEW_L, rel=1e-9)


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
            return span[i](xi) - bed_modulus(beds[i], xi * L) * r.bar_disp_at(b, "dy", xi)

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
        for xi in (0.4, 1.0):
            bed = -L * integrate(lambda s: -k * r.bar_disp_at(b, "rx", s), [0.0, xi])
            assert r.bar_force_at(b, "Mx", xi) - r.bar_force_at(b, "Mx", 0.0) == pytest.approx(bed, rel=1e-9)


# ---------------------------------------------------------------- stiff beds: long against the wave length


def bed_modes(ei, gas, k, length, q, held, xs, axial=0.0):
    """(w, psi, M, V) at xs of a beam on a bed of modulus k under a uniform
    load q (slope sense; w' = psi - V / G As + ..., psi' = M / E I, M' = V,
    V' = q - k w, the axial force N, tension positive, adding N w' to M'),
    its ends held as `held` says ((x, component) pairs of (w, psi, M, V)
    made zero, or (x, component, value) triples given that value): the
    load's q / k plus the four modes of the constant
    system, each normalised at the end it decays from, so that no
    exponential grows however long the beam against its wave length."""
    # With N: w' = s (psi - V / G As), M' = V + N w', V' = q - k w, s = 1 /
    # (1 + N / G As). Its modes e^(lambda x) solve E I lambda^4 - s (N + E I k
    # / G As) lambda^2 + k s = 0, a quadratic in lambda^2 whose roots are
    # taken without cancellation, each mode's state from psi = 1 (M = E I
    # lambda, V = (E I lambda^2 - N s) / s, w = -lambda V / k): exact to
    # rounding however far apart the modes' lengths lie, where the
    # eigenvectors of the 4 x 4 system lose what their spread is.
    s = 1.0 / (1.0 + axial / gas) if gas else 1.0
    b = s * (axial + (ei * k / gas if gas else 0.0))
    root = np.sqrt(complex(b * b - 4.0 * ei * k * s))
    big = 0.5 * (b + (root if (b * root.conjugate()).real >= 0 else -root))
    mu = [big / ei, k * s / big]
    lam = np.array([-np.sqrt(mu[0]), -np.sqrt(mu[1]), np.sqrt(mu[0]), np.sqrt(mu[1])])

    def state(lm):
        v = (ei * lm * lm - axial * s) / s
        return np.array([-lm * v / k, 1.0, ei * lm, v])
    vec = np.array([state(lm) for lm in lam]).T
    decaying = [i for i in range(4) if lam[i].real < 0]
    growing = [i for i in range(4) if lam[i].real > 0]
    assert len(decaying) == len(growing) == 2

    def modes(x):
        return np.array([np.exp(lam[i] * x) * vec[:, i] for i in decaying] +
                        [np.exp(lam[i] * (x - length)) * vec[:, i] for i in growing]).T

    particular = np.array([q / k, 0.0, 0.0, 0.0])
    held = [(h[0], h[1], h[2] if len(h) > 2 else 0.0) for h in held]
    c = np.linalg.solve(np.array([modes(x)[j] for x, j, _ in held]),
                        np.array([v - particular[j] for _, j, v in held], dtype=complex))
    return [(modes(x) @ c).real + particular for x in xs]


def long_bar(length, k, n_bars=1, sy=None, ends="clamped", q=-1e4, axial=0.0, iz=0.0055, sx=0.23):
    """A plane bar of `length` along +X cut into n_bars, on a lateral bed
    k, under a uniform load q along y: its ends clamped, or the extremity
    guided (held against rotation, free to slide), or both free. (results,
    reader of (component, x in m) along the member)."""
    m = tavo.Model("plane")
    mat = m.add_material(3e10, nu=0.2)
    sec = m.add_section(sx=sx, iz=iz, sy=sy)
    nodes = [m.add_node(length * i / n_bars, 0.0, 0.0) for i in range(n_bars + 1)]
    bars = [m.add_bar(a, b, sec, mat) for a, b in zip(nodes, nodes[1:])]
    lc = m.load_case("q")
    for b in bars:
        m.bar_soil(b, kfy=k)
        lc.bar_uniform(b, wy=q)
    if ends == "free":
        m.support(nodes[0], "dx")
    else:
        m.support(nodes[0], "dx dy rz")
        m.support(nodes[-1], "dy rz" if ends == "clamped" else "rz")
    if axial:
        lc.nodal_force(nodes[-1], fx=axial)
        r = m.solve_second_order().results()
    else:
        r = m.solve()

    def read(comp, x):
        j = min(int(x / length * n_bars), n_bars - 1)
        xi = x / length * n_bars - j
        if comp in ("dy", "rz"):
            return r.bar_disp_at(bars[j], comp, xi)
        return r.bar_force_at(bars[j], comp, xi)
    return r, read


@pytest.mark.parametrize("beta_l", [70.0, 250.0, 1e4, 1e7])
def test_a_bar_long_on_a_stiff_bed_is_hetenyis_semi_infinite_beam_at_either_end(beta_l):
    """Clamped at both ends under a uniform load, each end is Hetenyi's
    clamped semi-infinite beam: w = q/k (1 - e^-bx (cos bx + sin bx)),
    M(0) = q / (2 b^2); free, the bar settles by q / k all along with no
    moment. One bar, and the same cut into two and three (each above or
    below the length that solves a bar by halvings), to rounding, at
    beta L up to 1e7 (k = 1e30 on this 10 m bar)."""
    length, q, ei = 10.0, -1e4, 3e10 * 0.0055
    beta = beta_l / length
    k = 4 * ei * beta ** 4
    xs = [0.0, 0.4 / beta, 2.0 / beta, length / 2, length - 1.5 / beta]

    def hetenyi(x):
        y = min(x, length - x) * beta
        return q / k * (1 - math.exp(-y) * (math.cos(y) + math.sin(y)))

    for n in (1, 2, 3):
        _, read = long_bar(length, k, n)
        for x in xs:
            assert read("dy", x) == pytest.approx(hetenyi(x), rel=1e-12, abs=1e-12 * abs(q / k))
        assert read("Mz", 0.0) == pytest.approx(q / (2 * beta ** 2), rel=1e-12)
        assert read("Mz", 0.0) < 0  # the load along -y hogs the clamp
        _, free = long_bar(length, k, n, ends="free")
        for x in xs:
            assert free("dy", x) == pytest.approx(q / k, rel=1e-12)
            assert abs(free("Mz", x)) <= 1e-12 * abs(q) / beta ** 2 * max(1.0, beta_l / 1e3)


@pytest.mark.parametrize("sy", [1e-6, 1e-3, 0.05])
def test_a_shear_flexible_bar_on_a_very_stiff_bed_is_the_timoshenko_beam(sy):
    """The review's bar: sx = 0.23, iz = 0.0055, 10.39 m on kfy = 8.7e14,
    clamped at its origin and guided at its extremity (beta L 352, and
    with sy = 1e-6 a shear-governed decay 3.8e-6 m long against a
    bending one of 115 m: it asked for more than 4 GB). Deflection, section
    rotation and moment against the modes of the Timoshenko beam on its
    bed; cut in two, deflection and moment (the rotation there, a
    millionth of what a rotation of the node could be, is what the
    structure's solve leaves of it)."""
    length, k, q = 10.39, 8.7e14, -1e4
    ei, gas = 3e10 * 0.0055, 3e10 / 2.4 * sy
    xs = [0.0, 1e-5 * length, 1e-3 * length, 0.3 * length, 0.5 * length, length]
    held = [(0.0, 0), (0.0, 1), (length, 1), (length, 3)]
    want = bed_modes(ei, gas, k, length, q, held, xs)
    # The section turns most inside the layer at the clamp, where the bed
    # takes the load over from it.
    psi_scale = max(abs(s[1]) for s in bed_modes(ei, gas, k, length, q, held, np.geomspace(1e-9, length, 400)))
    for n in (1, 2):
        _, read = long_bar(length, k, n, sy=sy, ends="guided")
        for x, (w, psi, moment, _) in zip(xs, want):
            assert read("dy", x) == pytest.approx(w, rel=1e-12, abs=1e-14 * abs(q / k))
            assert read("Mz", x) == pytest.approx(moment, abs=1e-9 * abs(want[0][2]))
            if n == 1:
                assert read("rz", x) == pytest.approx(psi, abs=1e-9 * psi_scale)
        assert read("Mz", 0.0) < 0 < read("Mz", 0.5 * length)


@pytest.mark.parametrize("beta_l", [1e2, 1e4, 1e5, 1e7])
@pytest.mark.parametrize("load, sy, share", [("moment", None, 0.0), ("force", None, 0.0), ("moment", 1e-3, 0.0),
                                             ("force", 1e-6, 0.0), ("moment", None, -0.3), ("force", 1e-3, 0.3)])
def test_a_long_bar_on_a_stiff_bed_turns_under_an_end_moment_as_the_semi_infinite_beam(beta_l, load, sy, share):
    """A free bar on a bed stiff against it, a moment or a force on its
    origin node: what its two ends do is Hetenyi's semi-infinite beam (M0 /
    E I beta, 2 M0 beta^2 / k under a moment; 2 P beta / k, 2 P beta^2 / k
    under a force) and, shear-flexible (its rotations decaying over sqrt(E
    I / G As), a few metres) or under an axial force a share of the bed's
    buckling load, the modes of that beam. The rotation had been read from
    the coupling of the run's two ends, rounded after a rotation had moved
    its far end by the run's length: 6e-6 off at beta L 1e5, 7 % at 1e7;
    with a shear area of 1e-6 the bed's share of one stretch of the run
    had been summed to the digits of its bending, 1e-6 off at beta L 1e5,
    12 % at 3e6."""
    length, ei = 10.0, 3e10 * 0.0055
    k = 4 * ei * (beta_l / length) ** 4
    gas = 3e10 / 2.4 * sy if sy else 0.0
    axial = share * min(2 * math.sqrt(k * ei), gas or math.inf)
    m = tavo.Model("plane")
    mat = m.add_material(3e10, nu=0.2)
    sec = m.add_section(sx=0.23, iz=0.0055, sy=sy)
    a, b = m.add_node(0.0, 0.0, 0.0), m.add_node(length, 0.0, 0.0)
    bar = m.add_bar(a, b, sec, mat)
    m.bar_soil(bar, kfy=k)
    m.support(a, "dx")
    lc = m.load_case("end")
    if load == "moment":
        lc.nodal_force(a, mz=1e4)
    else:
        lc.nodal_force(a, fy=1e4)
    if gas and math.sqrt(gas / k) < 2.0 ** -50 * length:  # a shear decay no abscissa resolves: refused
        with pytest.raises(ValueError, match=r"sqrt\(G sy / k\), is below 2\^-50 of the bar's 10 m"):
            m.solve()
        return
    if axial:
        lc.nodal_force(b, fx=axial)
        r = m.solve_second_order().results()
    else:
        r = m.solve()
    # The node's moment or force is the bar's end section's, with the sign
    # of the end actions on the bar (-M and -V at its origin, slope sense).
    held = [(0.0, 2, -1e4 if load == "moment" else 0.0), (0.0, 3, 1e4 if load == "force" else 0.0),
            (length, 2), (length, 3)]
    want = bed_modes(ei, gas, k, length, 0.0, held, [0.0, length], axial)
    beta = beta_l / length
    if not sy and not axial:  # Hetenyi's closed forms
        assert want[0][1] == pytest.approx(1e4 / (ei * beta) if load == "moment" else -2e4 * beta ** 2 / k, rel=1e-9)
    for node, (w, psi, _, _) in zip((a, b), want):
        assert r.node_disp(node, "dy") == pytest.approx(w, rel=1e-12, abs=1e-12 * abs(want[0][0]))
        assert r.node_disp(node, "rz") == pytest.approx(psi, rel=1e-12, abs=1e-12 * abs(want[0][1]))
    # The moment turns the end its own way and lifts it on the bed's far
    # side; the force lifts it and turns it down towards the bar.
    assert r.node_disp(a, "rz") * (1 if load == "moment" else -1) > 0
    assert r.node_disp(a, "dy") * (-1 if load == "moment" else 1) > 0


@pytest.mark.parametrize("share, sy", [(-0.5, None), (0.5, None), (-0.3, 0.01), (0.3, 0.05)])
def test_a_long_beam_column_on_a_stiff_bed_is_the_closed_form_in_second_order(share, sy):
    """Clamped at both ends, under a uniform load and an axial force of a
    share of the bed's buckling load 2 sqrt(k E I) (or of G As, if less),
    at beta L = 300: against the modes of the beam-column on its bed, one
    bar and two; compression deepens the clamp's moment, tension eases
    it."""
    length, q, ei = 10.0, -1e4, 3e10 * 0.0055
    k = 4 * ei * (300.0 / length) ** 4
    gas = 3e10 / 2.4 * sy if sy else 0.0
    axial = share * min(2 * math.sqrt(k * ei), gas or math.inf)
    xs = [0.0, 0.0003 * length, 0.001 * length, 0.003 * length, 0.02 * length, 0.5 * length]
    want = bed_modes(ei, gas, k, length, q, [(0.0, 0), (0.0, 1), (length, 0), (length, 1)], xs, axial)
    for n in (1, 2):
        _, read = long_bar(length, k, n, sy=sy, axial=axial)
        for x, (w, _, moment, _) in zip(xs, want):
            assert read("dy", x) == pytest.approx(w, rel=1e-12, abs=1e-14 * abs(q / k))
            assert read("Mz", x) == pytest.approx(moment, abs=1e-12 * abs(want[0][2]))
        assert read("Mz", 0.0) < 0 and read("dy", 0.5 * length) < 0  # hogging at the clamp, sunk along -y
    # The force acts at the points read: the closed form with it is off the
    # one without it there.
    lin = bed_modes(ei, gas, k, length, q, [(0.0, 0), (0.0, 1), (length, 0), (length, 1)], xs)
    assert max(abs(a[0] - b[0]) / abs(q / k) for a, b in zip(want, lin)) > 1e-3


@pytest.mark.parametrize("kind, beta_l, sy, push, along", [("taper", 300.0, None, -1e7, 0.0),
                                                         ("constant", 300.0, None, -1e7, -1e6),
                                                         ("taper", 100.0, 0.05, -1e5, -1e5),
                                                         ("taper", 100.0, None, 1e6, -3e5)])
def test_a_beam_column_on_a_stiff_bed_whose_section_or_axial_force_varies_is_its_equation_integrated(
        kind, beta_l, sy, push, along):
    """Second order, a taper (its height growing along it, shear-flexible or
    not) or a constant bar under an axial load along it (its axial force
    linear), compressed or pulled, on a bed many wave lengths long against
    it: deflection and moment against the beam-column's equation on its
    bed integrated by multiple shooting. Such bars had been walked segment
    by segment (5 s at beta L 1e5, the memory cap at 1e6)."""
    length, q, e = 10.0, -1e4, 3e10
    g = e / 2.4
    ends = [dict(sx=0.23, iz=0.0055, ix=1e-3, iy=1e-3), dict(sx=0.3, iz=0.008 if kind == "taper" else 0.0055,
                                                            ix=1e-3, iy=1e-3)]
    if sy:
        for p in ends:
            p["sy"] = sy

    def iz(x):
        t = x / length
        return ((1 - t) * ends[0]["iz"] ** (1 / 3) + t * ends[1]["iz"] ** (1 / 3)) ** 3

    k = 4 * e * 0.0055 * (beta_l / length) ** 4
    m = tavo.Model("plane")
    mat = m.add_material(e, nu=0.2)
    sec = m.add_section_var_lin(*ends, "y") if kind == "taper" else m.add_section(**ends[0])
    b, bar = clamped_and_guided_on_bed(m, sec, mat, length, k)
    lc = m.load_case("q")
    lc.bar_uniform(bar, wy=q, wx=along)
    lc.nodal_force(b, fx=push)
    r = m.solve_second_order().results()
    xs = [0.0, 0.05, 0.3, 1.0, 5.0, 9.7, 10.0]
    want = ode_bed_states(length, lambda x: e * iz(x), (lambda x: g * sy) if sy else None, k, lambda x: q,
                          [(0.0, 0), (0.0, 1), (length, 1), (length, 3)], xs,
                          segments=int(beta_l / 2) if not sy else 250, axial=lambda x: push + along * (length - x))
    scale = np.abs(want).max(axis=0)
    for x, (w, _, moment, _) in zip(xs, want):
        assert r.bar_disp_at(bar, "dy", x / length) == pytest.approx(w, abs=1e-11 * scale[0])
        assert r.bar_force_at(bar, "Mz", x / length) == pytest.approx(moment, abs=1e-11 * scale[2])
    assert r.bar_force_at(bar, "Mz", 0.0) < 0 and r.bar_disp_at(bar, "dy", 0.5) < 0  # hogging at the clamp, sunk
    assert r.bar_disp_at(bar, "dy", 0.5) == pytest.approx(q / k, rel=1e-12)  # following its load as q / k


@pytest.mark.parametrize("beta_l", [1e5, 1e7])
@pytest.mark.parametrize("kind", ["taper", "axial load", "shear-flexible taper"])
def test_a_beam_column_on_a_very_stiff_bed_reads_as_the_same_cut_in_two(kind, beta_l):
    """Second order at beta L 1e5 and 1e7, a taper (shear-flexible, its
    shear area 1e-3, or not) or a constant bar under an axial load along it,
    clamped and guided: one bar reads as the same member cut in two (each
    half its own taper and its own axial force), to rounding, beside its
    ends and along it, where it follows its load as q / k."""
    length, q, e = 10.0, -1e4, 3e10
    k = 4 * e * 0.0055 * (beta_l / length) ** 4
    beta = beta_l / length
    props = [dict(sx=0.23, iz=0.0055, ix=1e-3, iy=1e-3), dict(sx=0.3, iz=0.008, ix=1e-3, iy=1e-3)]
    if kind == "shear-flexible taper":
        for p in props:
            p["sy"] = 1e-3

    def at(t):  # the taper's section at t
        c = (1 - t) * props[0]["iz"] ** (1 / 3) + t * props[1]["iz"] ** (1 / 3)
        return {key: c ** 3 if key == "iz" else (1 - t) * props[0][key] + t * props[1][key] for key in props[0]}

    def member(n):
        m = tavo.Model("plane")
        mat = m.add_material(e, nu=0.2)
        nodes = [m.add_node(length * i / n, 0.0, 0.0) for i in range(n + 1)]
        lc = m.load_case("q")
        bars = []
        for i in range(n):
            sec = (m.add_section(**props[0]) if kind == "axial load"
                   else m.add_section_var_lin(at(i / n), at((i + 1) / n), "y"))
            bars.append(m.add_bar(nodes[i], nodes[i + 1], sec, mat))
            m.bar_soil(bars[-1], kfy=k)
            lc.bar_uniform(bars[-1], wy=q, wx=-1e6 if kind == "axial load" else 0.0)
        m.support(nodes[0], "dx dy rz")
        m.support(nodes[-1], "rz")
        lc.nodal_force(nodes[-1], fx=-1e6)
        r = m.solve_second_order().results()

        def read(comp, x):
            j = min(int(x / length * n), n - 1)
            return (r.bar_disp_at if comp == "dy" else r.bar_force_at)(bars[j], comp, x / length * n - j)
        return read

    one, two = member(1), member(2)
    moment = abs(one("Mz", 0.0))
    for x in (0.0, 0.3 / beta, 2.0 / beta, 3.3, 5.0 - 1e-9, length - 1.0 / beta, length):
        assert one("dy", x) == pytest.approx(two("dy", x), rel=1e-12, abs=1e-14 * abs(q / k))
        assert one("Mz", x) == pytest.approx(two("Mz", x), abs=1e-12 * moment)
    for x in (3.3, 5.0, 7.5):
        assert one("dy", x) == pytest.approx(q / k, rel=1e-12)
    assert one("Mz", 0.0) < 0


@pytest.mark.parametrize("beta_l", [1e3, 1e5, 1e7])
@pytest.mark.parametrize("sy", [None, 1e-3])
def test_a_varying_bar_on_a_stiff_bed_follows_its_load_away_from_its_ends(beta_l, sy):
    """A taper (its height doubling along 10 m) on a bed stiff against it:
    w = q / k solves (E I(x) w'')'' + k w = q whatever E I(x), with no
    moment, and so does the Timoshenko beam whatever its shear area. Free,
    the bar settles so all along; clamped, so beyond the layers at its
    ends, where the clamp's moment is Hetenyi's for the section there (to
    the taper's change over a wave length) or, shear-flexible (a shear area
    growing from 1e-3, its shear decay far shorter than its bending one,
    its sections' rotations decaying over metres), far less; one bar reads
    as the same cut in two, each its own taper, to rounding (a bar many
    wave lengths long had been solved piece by piece, shear-flexible beyond
    ten minutes and a gigabyte)."""
    length, q, e = 10.0, -1e4, 2.1e11
    k = 4 * e * 1e-4 * (beta_l / length) ** 4
    beta = beta_l / length

    def taper(n, ends):
        m = tavo.Model("plane")
        mat = m.add_material(e, nu=0.3)
        nodes = [m.add_node(length * i / n, 0.0, 0.0) for i in range(n + 1)]
        bars = []
        for i, (a, b) in enumerate(zip(nodes, nodes[1:])):
            f0, f1 = 1 + i / n, 1 + (i + 1) / n
            props = [dict(sx=0.01 * f, iz=1e-4 * f ** 3, ix=1e-5, iy=1e-4) for f in (f0, f1)]
            if sy:
                for p, f in zip(props, (f0, f1)):
                    p["sy"] = sy * f
            bars.append(m.add_bar(a, b, m.add_section_var_lin(*props, "y"), mat))
        lc = m.load_case("q")
        for b in bars:
            m.bar_soil(b, kfy=k)
            lc.bar_uniform(b, wy=q)
        m.support(nodes[0], "dx" if ends == "free" else "dx dy rz")
        if ends != "free":
            m.support(nodes[-1], "dy rz")
        r = m.solve()

        def read(comp, x):
            j = min(int(x / length * n), n - 1)
            return (r.bar_disp_at if comp in ("dy", "rz") else r.bar_force_at)(bars[j], comp, x / length * n - j)
        return read

    free = taper(1, "free")
    for x in (0.0, 0.1, 3.3, 5.0, 9.99, 10.0):
        assert free("dy", x) == pytest.approx(q / k, rel=1e-12)
    one, two = taper(1, "clamped"), taper(2, "clamped")
    moment = abs(one("Mz", 0.0))
    for x in (0.6, 3.3, 5.0, 7.5, 9.4):
        for read in (one, two):
            assert read("dy", x) == pytest.approx(q / k, rel=1e-12)
            if sy is None:  # the sections' rotations, shear-flexible, decay over metres
                assert abs(read("Mz", x)) < 1e-12 * moment
    for x in (0.0, 0.3 / beta, 2.0 / beta, 3.3, 5.0 - 1e-9, length - 1.0 / beta):
        assert one("dy", x) == pytest.approx(two("dy", x), rel=1e-12, abs=1e-14 * abs(q / k))
        assert one("Mz", x) == pytest.approx(two("Mz", x), abs=1e-13 * moment)
    if sy is None:
        assert one("Mz", 0.0) == pytest.approx(q / (2 * beta ** 2), rel=1e-2)
    else:
        assert abs(one("Mz", 0.0)) < 1e-3 * abs(q / (2 * beta ** 2))
    assert one("Mz", 0.0) < 0


def test_reading_along_bedded_bars_gives_the_same_bits_in_any_order():
    """The values read along bars on a bed are those of the bar read alone,
    to the bit, whichever bars were read before and in whatever order
    (the results keep the solved bed lines of the bars last read)."""
    m = tavo.Model("grill")
    mat = m.add_material(35e9, nu=0.2)
    sec = m.add_section(sx=0.5, ix=0.01, iy=0.02, iz=0.03)
    ids = [[m.add_node(2.5 * i, 2.5 * j, 0.0) for j in range(10)] for i in range(10)]
    bars = [m.add_bar(ids[i][j], ids[i + 1][j], sec, mat) for i in range(9) for j in range(10)]
    bars += [m.add_bar(ids[i][j], ids[i][j + 1], sec, mat) for i in range(10) for j in range(9)]
    lc = m.load_case("q")
    for b in bars:
        m.bar_soil(b, kfz=2e7)
        lc.bar_uniform(b, wz=-2e4)
    lc.bar_concentrated(bars[7], at=0.3, fz=-1e5)
    xis = [0.05, 0.3, 0.5, 0.77]

    def values(r, b):
        return [r.bar_force_at(b, "My", x) for x in xis] + [r.bar_disp_at(b, "dz", x) for x in xis]

    alone = {}
    for b in bars:
        alone[b] = values(m.solve(), b)
    r = m.solve()
    rng = np.random.default_rng(3)
    for b in [bars[i] for i in rng.permutation(len(bars))] + bars[::-1]:
        assert values(r, b) == alone[b]
    assert r.combine([(0, 1.0)]).bar_force_at(bars[7], "My", 0.3) == alone[bars[7]][1]


def test_reading_along_beam_columns_on_a_bed_gives_the_same_bits_in_any_order():
    """Second order: the values read along tapers on a stiff bed (each a run
    of its parts read along it) are those of the bar read alone, to the
    bit, whichever bars and abscissae were read before (each part's plane
    is built once, on its first read, and kept)."""
    m = tavo.Model("plane")
    mat = m.add_material(3e10, nu=0.2)
    ends = [dict(sx=0.23, iz=0.0055, sy=0.05), dict(sx=0.3, iz=0.008, sy=0.05)]
    nodes = [m.add_node(10.0 * i, 0.0, 0.0) for i in range(4)]
    bars = [m.add_bar(a, b, m.add_section_var_lin(*(ends if i % 2 == 0 else ends[::-1]), "y"), mat)
            for i, (a, b) in enumerate(zip(nodes, nodes[1:]))]
    lc = m.load_case("q")
    for i, b in enumerate(bars):
        m.bar_soil(b, kfy=4 * 3e10 * 0.0055 * (300.0 / 10.0) ** 4)
        lc.bar_uniform(b, wy=-1e4 * (1 + i))
    lc.bar_concentrated(bars[1], at=0.3, fy=-1e5)
    m.support(nodes[0], "dx dy rz")
    m.support(nodes[-1], "dy")
    lc.nodal_force(nodes[-1], fx=-1e6)
    xis = [0.002, 0.3, 0.5, 0.97]

    def values(r, b):
        return [r.bar_force_at(b, "Mz", x) for x in xis] + [r.bar_disp_at(b, "dy", x) for x in xis]

    alone = {b: values(m.solve_second_order().results(), b) for b in bars}
    assert alone[bars[1]][1] > 0 > alone[bars[1]][5]  # sagging under the point force, pushed into its bed
    r = m.solve_second_order().results()
    rng = np.random.default_rng(5)
    for b in [bars[i] for i in rng.permutation(len(bars))] + bars[::-1]:
        assert values(r, b) == alone[b]


# The review's bars, each in a fresh interpreter under 1 GB: a 10 m bar of
# constant section under a uniform load at beta L 1e4 and 6e4 and on k =
# 1e24 and 1e30 (0.67 s, 100 s and hours before), its shear-flexible
# sibling on kfy = 8.7e14 with sy = 1e-6 and 1e-3 (more than 4 GB; no end),
# in first and second order, and at beta L 1e6 a taper, in first and second
# order (a million segments and the memory cap before), and the constant
# bar under an axial load along it in second order, its axial force
# varying; and the shear-flexible sibling as a taper, in first and second
# order. Each prints its deflection at mid-span over q / k.
STIFF_SCRIPT = r"""
import sys, tavo
case = sys.argv[1]
m = tavo.Model("plane")
mat = m.add_material(3e10, nu=0.2)
props = dict(sx=0.23, iz=0.0055, ix=1e-3, iy=1e-3)
ei, length = 3e10 * 0.0055, 10.0
push = -1e5
words = case.split()
if case.startswith("beta L "):
    k = 4 * ei * (float(case[7:]) / length) ** 4
elif case.startswith("k = "):
    k = float(case[4:])
elif "sy" in words:
    k, length = 8.7e14, 10.39
    props["sy"] = float(words[words.index("sy") + 1])
    push = -0.3 * 3e10 / 2.4 * props["sy"]  # below the shear buckling load G As
else:
    k = 4 * ei * (1e6 / length) ** 4
if case.startswith("taper"):
    sec = m.add_section_var_lin(props, dict(props, sx=0.3, iz=0.008), "y")
else:
    sec = m.add_section(**props)
a, b = m.add_node(0.0, 0.0, 0.0), m.add_node(length, 0.0, 0.0)
bar = m.add_bar(a, b, sec, mat)
m.bar_soil(bar, kfy=k)
m.support(a, "dx dy rz")
m.support(b, "rz")
lc = m.load_case("q")
lc.bar_uniform(bar, wy=-1e4)
if case == "axial load second order":  # an axial force varying along the bar
    lc.bar_uniform(bar, wx=-1e5)
if case.endswith("second order"):
    lc.nodal_force(b, fx=push)
    r = m.solve_second_order().results()
else:
    r = m.solve()
print((r.bar_disp_at(bar, "dy", 0.5) / (-1e4 / k)).hex())
"""

STIFF_CASES = ["beta L 1e4", "beta L 6e4", "k = 1e24", "k = 1e30", "sy 1e-6", "sy 1e-3", "sy 1e-6 second order",
               "sy 1e-3 second order", "taper", "taper second order", "axial load second order", "taper sy 1e-6",
               "taper sy 1e-3", "taper sy 1e-6 second order", "taper sy 1e-3 second order"]


@pytest.mark.parametrize("case", STIFF_CASES)
def test_a_bar_on_a_bed_of_any_stiffness_is_solved_within_its_own_work(case):
    # Within seconds and a gigabyte whatever beta L (the timeout and the cap
    # turn the unbounded work of before into failures): at mid-span, as far
    # from the ends as anything they disturb reaches, the bar follows its
    # load as q / k.
    import resource
    import subprocess
    import sys

    def cap():
        resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))

    out = subprocess.run([sys.executable, "-c", STIFF_SCRIPT, case], preexec_fn=cap, capture_output=True, text=True,
                         timeout=60)
    assert out.returncode == 0, out.stderr[-2000:]
    assert float.fromhex(out.stdout.split()[-1]) == pytest.approx(1.0, rel=1e-12)


@pytest.mark.parametrize("beta_l", [6.0, 200.0])
def test_a_force_beside_an_end_of_a_bedded_bar_tends_to_the_force_at_the_end(beta_l):
    """A free bar on its bed (beta L 6, or 200, solved as one run of like
    pieces), a force beside either end: what it gives tends to what the
    force at the end gives as its distance to it, it superposes with a force
    at mid-span, and where the member can be drawn cut at the force it
    reads as that."""
    length, ei = 10.0, 3e10 * 0.0055
    k = 4 * ei * (beta_l / length) ** 4

    def bar(loads, cut=None):
        m = tavo.Model("plane")
        mat = m.add_material(3e10, nu=0.2)
        sec = m.add_section(sx=0.23, iz=0.0055)
        xs = [0.0, 1.0] if cut is None else [0.0, cut, 1.0]
        nodes = [m.add_node(length * x, 0.0, 0.0) for x in xs]
        bars = [m.add_bar(a, b, sec, mat) for a, b in zip(nodes, nodes[1:])]
        for b in bars:
            m.bar_soil(b, kfy=k)
        m.support(nodes[0], "dx")
        lc = m.load_case("P")
        for at, fy in loads:
            j = 0 if cut is None or at < cut else 1
            lc.bar_concentrated(bars[j], at=(at - xs[j]) / (xs[j + 1] - xs[j]), fy=fy)
        r = m.solve()

        def dy(x):
            j = 0 if cut is None or x <= cut else 1
            return r.bar_disp_at(bars[j], "dy", (x - xs[j]) / (xs[j + 1] - xs[j]))
        return [dy(x) for x in (0.0, 0.05, 0.5, 0.95, 1.0)]

    scale = max(1e5 / (k * length), 1e5 * beta_l / length / (2 * k))  # the bar settling, or sinking under the force
    mid = bar([(0.5, 1e5)])
    for end in (0.0, 1.0):
        at_end = bar([(end, -1e5)])
        near = end + 0.3 if end == 0.0 else end - 0.3
        assert abs(at_end[0 if end == 0.0 else -1]) > abs(bar([(near, -1e5)])[0 if end == 0.0 else -1])
        for gap in (2 ** -52, 1e-12, 1e-9, 1e-4, 1e-2):
            at = end + gap if end == 0.0 else end - gap
            one = bar([(at, -1e5)])
            if gap < 1e-2:
                assert one == pytest.approx(at_end, abs=1e3 * gap * scale + 1e-12 * scale)
            assert bar([(0.5, 1e5), (at, -1e5)]) == pytest.approx([a + b for a, b in zip(mid, one)], abs=1e-12 * scale)
            if gap == 1e-2:  # the member cut there: a bar of 0.1 m, its own stiffness well within the solve's digits
                assert one == pytest.approx(bar([(at, -1e5)], cut=at), rel=1e-9, abs=1e-12 * scale)
        assert at_end[0 if end == 0.0 else -1] < 0  # pushed along -y, the loaded end sinks


# ---------------------------------------------------------------- a bed no ground has

# The review's bar: 10 m, E 3e10, sx 0.23, iz 0.0055. Its bed is solved on
# pieces a wave length long, which no abscissa along the bar resolves below
# 2^-50 of its length: (4 E I / k)^(1/4) >= 2^-50 L in bending,
# sqrt(E A / k) along the axis, sqrt(G J / k) in torsion, sqrt(G As / k)
# where shear governs.
REVIEW = dict(E=3e10, sx=0.23, iz=0.0055, ix=1e-3, iy=0.004, length=10.0)
WAVES = 2.0 ** 50 / REVIEW["length"]
G_REVIEW = REVIEW["E"] / 2.4
K_BENDING = 4 * REVIEW["E"] * REVIEW["iz"] * WAVES ** 4
K_AXIAL = REVIEW["E"] * REVIEW["sx"] * WAVES ** 2


def review_bar(bed, option="plane", zones=None, length=REVIEW["length"], **section):
    """The review's bar on `bed` (bar_soil keywords) or on `zones`, held at
    its origin and against turning at its extremity; (model, bar, case)."""
    m = tavo.Model(option)
    mat = m.add_material(REVIEW["E"], nu=0.2)
    props = {key: REVIEW[key] for key in ("sx", "iz", "ix", "iy")}
    sec = m.add_section(**{**props, **section})
    a, b = m.add_node(0.0, 0.0, 0.0), m.add_node(length, 0.0, 0.0)
    bar = m.add_bar(a, b, sec, mat)
    if zones:
        m.bar_soil_zones(bar, zones)
    else:
        m.bar_soil(bar, **bed)
    m.support(a, "dx dy rz" if option == "plane" else "dx dy dz rx ry rz")
    m.support(b, "rz" if option == "plane" else "ry rz")
    return m, bar, m.load_case("P")



WAVE = "; no ground comes within many orders of it"


@pytest.mark.parametrize(
    "build, bound, message",
    [
        # k = 1e100 was refused as "load case 1 has a non-finite load", 1e300
        # as a mechanism at node 2 along dx; 1e250 under a uniform load read
        # a third of its settlement q / k at mid-span, without a word.
        (lambda: review_bar(dict(kfy=1e100)), K_BENDING,
         "soil kfy must be <= {} on this bar (got 1e100): beyond it the bed's wave length along the "
         "bar, (4 E iz / k)^(1/4), is below 2^-50 of the bar's 10 m, which no abscissa along it resolves" + WAVE),
        (lambda: review_bar(dict(kfy=1e300)), K_BENDING,
         "soil kfy must be <= {} on this bar (got 1e300): beyond it the bed's wave length along the "
         "bar, (4 E iz / k)^(1/4), is below 2^-50 of the bar's 10 m, which no abscissa along it resolves" + WAVE),
        (lambda: review_bar(None, zones=[(0.0, 1e7, 0.0, 0.0, 4.0), (0.0, 1e100, 0.0, 0.0, 10.0)]),
         K_BENDING,
         "soil zone 1 kfy must be <= {} on this bar (got 1e100): beyond it the bed's wave length along "
         "the bar, (4 E iz / k)^(1/4), is below 2^-50 of the bar's 10 m, which no abscissa along it resolves" + WAVE),
        (lambda: review_bar(dict(kfx=1e60)), K_AXIAL,
         "soil kfx must be <= {} on this bar (got 1e60): beyond it the bed's wave length along the bar, "
         "sqrt(E sx / k), is below 2^-50 of the bar's 10 m, which no abscissa along it resolves" + WAVE),
        (lambda: review_bar(dict(kmx=1e60), option="spatiale"),
         G_REVIEW * REVIEW['ix'] * WAVES ** 2,
         "soil kmx must be <= {} on this bar (got 1e60): beyond it the bed's "
         "wave length along the bar, sqrt(G ix / k), is below 2^-50 of the bar's 10 m, which no abscissa along it "
         "resolves" + WAVE),
        # Where shear governs the shorter wave is sqrt(G As / k).
        (lambda: review_bar(dict(kfy=1e40), sy=0.1),
         G_REVIEW * 0.1 * WAVES ** 2,
         "soil kfy must be <= {} on this bar (got 1e40): beyond it the bed's wave "
         "length along the bar, sqrt(G sy / k), is below 2^-50 of the bar's 10 m, which no abscissa along it "
         "resolves" + WAVE),
        # A bed along an axis the option drops has no wave length, but its
        # cubic k L^3 overflowed into a NaN stiffness.
        (lambda: review_bar(dict(kfz=1e305), length=1000.0, iy=0.0, ix=0.0),
         2.0 ** -10 * 1.7976931348623157e308 / 1e9,
         "soil kfz must be <= {} on this bar (got 1e305): beyond it "
         "k L^3, which its stiffness takes on the bar's 1000 m, passes the range of the numbers" + WAVE),
        # A bed that pulls the bar along: a mechanism, or a stiffness silently
        # lowered.
        (lambda: review_bar(dict(kfy=-1e6)), None,
         "soil kfy must be >= 0 (got -1000000): a bed pushes back against the bar's movement"),
        (lambda: review_bar(None, zones=[(-5e7, 0.0, 0.0, 0.0, 10.0)]), None,
         "soil zone 0 kfx must be >= 0 (got -50000000): a bed pushes back against the bar's movement"),
    ],
)
def test_a_bed_no_ground_has_is_refused_naming_the_bar_and_its_modulus(build, bound, message):
    m, bar, lc = build()
    lc.bar_concentrated(bar, at=0.3, fy=-1e5)
    for solve in (m.solve, m.modal_frequencies):
        with pytest.raises(ValueError) as e:
            solve()
        text = str(e.value).split("model error: bar 1: ", 1)[1]
        given = re.search(r"<= (\S+) on this bar", text)
        if bound is not None:
            assert float(given.group(1)) == pytest.approx(bound, rel=1e-15)
        assert text == message.format(given.group(1) if given else "")


def test_a_bed_at_its_bound_is_hetenyis_infinite_beam_and_beyond_it_is_refused():
    # A point force far inside the bar at 0.999 of the stiffest bed: the
    # infinite beam on its bed, w = P beta / 2k and M = P / 4 beta in
    # bending, u = P alpha / 2k along the axis (alpha = sqrt(k / E A)); the
    # load pushes the bar into its bed, sagging under the force.
    P = -1e5
    k = 0.999 * K_BENDING
    m, bar, lc = review_bar(dict(kfy=k))
    lc.bar_concentrated(bar, at=0.3, fy=P)
    r = m.solve()
    beta = (k / (4 * REVIEW["E"] * REVIEW["iz"])) ** 0.25
    assert r.bar_disp_at(bar, "dy", 0.3) == pytest.approx(P * beta / (2 * k), rel=1e-12)
    assert r.bar_disp_at(bar, "dy", 0.3) < 0
    assert r.bar_force_at(bar, "Mz", 0.3) == pytest.approx(-P / (4 * beta), rel=1e-12)
    k = 0.999 * K_AXIAL
    m, bar, lc = review_bar(dict(kfx=k))
    lc.bar_concentrated(bar, at=0.3, fx=P)
    alpha = math.sqrt(k / (REVIEW["E"] * REVIEW["sx"]))
    assert m.solve().bar_disp_at(bar, "dx", 0.3) == pytest.approx(P * alpha / (2 * k), rel=1e-12)
    for bed in (dict(kfy=1.001 * K_BENDING), dict(kfx=1.001 * K_AXIAL)):
        with pytest.raises(ValueError, match="must be <= "):
            review_bar(bed)[0].solve()


def test_a_deck_names_the_bar_record_of_a_bed_no_ground_has(tmp_path):
    with pytest.raises(ValueError) as e:
        box_on_bed(tmp_path, 2, k=1e100)
    assert "model error: bars[0]: bar 1: soil kfy must be <= " in str(e.value)
    assert "(got 1e100): beyond it the bed's wave length along the bar, sqrt(G sy / k)" in str(e.value)
