"""Linear statics against closed forms, equilibrium and reciprocity."""
import math
import os
import pathlib
import re
import subprocess
import sys

import pytest
from scipy.integrate import quad

import _haunch_accuracy as haunch
import tavo
from _member_ode import member_eigenvalues
from _builders import bar_line
from _haunch_accuracy import SPAN_HAUNCH

E, NU = 210e9, 0.3
G = E / (2 * (1 + NU))
A, IZ, IY, J = 5.38e-3, 8.36e-5, 6.04e-6, 2.0e-7


def rel(a, b, tol=1e-9):
    return abs(a - b) <= tol * max(abs(a), abs(b), 1e-300)


def beam(n_bars, length, option="plane", sy=None, supports=(), releases=None):
    """Nodes along x in a plane model; returns (model, node ids, bar ids, load case)."""
    m, nodes, bars, _, _ = bar_line(option, dict(E=E, nu=NU, rho=7850.0, alpha_temp=1.2e-5),
                                    dict(sx=A, sy=sy, ix=J, iy=IY, iz=IZ), length, n_bars, bar_kwargs=releases)
    for node_index, dofs in supports:
        m.support(nodes[node_index], dofs)
    return m, nodes, bars, m.load_case("Q")


@pytest.mark.parametrize("sy", [None, 2.0e-3])
def test_cantilever_tip_load(sy):
    L, P = 4.0, -10e3
    m, nodes, bars, lc = beam(4, L, sy=sy, supports=[(0, "dx dy rz")])
    lc.nodal_force(nodes[-1], fy=P)
    r = m.solve()
    shear = P * L / (G * sy) if sy else 0.0
    assert rel(r.node_disp(nodes[-1], "dy"), P * L**3 / (3 * E * IZ) + shear)
    assert rel(r.node_disp(nodes[-1], "rz"), P * L**2 / (2 * E * IZ))
    assert rel(r.reaction(nodes[0], "dy"), -P)
    assert rel(r.reaction(nodes[0], "rz"), -P * L)
    # Between nodes: deflection of the first bar's midpoint, and the section
    # rotation at the clamp stays exactly zero with shear deformation.
    x = L / 8
    w = P * x**2 * (3 * L - x) / (6 * E * IZ) + (P * x / (G * sy) if sy else 0.0)
    assert rel(r.bar_disp_at(bars[0], "dy", 0.5), w, 1e-9)
    assert abs(r.bar_disp_at(bars[0], "rz", 0.0)) < 1e-15


def test_cantilever_internal_forces_follow_statics():
    L, P = 6.0, 12e3
    m, nodes, bars, lc = beam(3, L, supports=[(0, "dx dy rz")])
    lc.nodal_force(nodes[-1], fy=-P)
    r = m.solve()
    for b, x0 in zip(bars, (0.0, 2.0, 4.0)):
        for xi in (0.0, 0.3, 1.0):
            x = x0 + 2.0 * xi
            assert rel(abs(r.bar_force_at(b, "Mz", xi)), P * (L - x), 1e-9) or P * (L - x) < 1e-6
            assert rel(abs(r.bar_force_at(b, "Ty", xi)), P)


def test_propped_cantilever_uniform_load():
    L, q = 8.0, -5e3
    m, nodes, bars, lc = beam(8, L, supports=[(0, "dx dy rz"), (8, "dy")])
    for b in bars:
        lc.bar_uniform(b, wy=q)
    r = m.solve()
    assert rel(r.reaction(nodes[-1], "dy"), -3 * q * L / 8, 1e-9)
    assert rel(r.reaction(nodes[0], "dy"), -5 * q * L / 8, 1e-9)
    assert rel(r.reaction(nodes[0], "rz"), -q * L**2 / 8, 1e-9)


@pytest.mark.parametrize("sy", [None, 2.0e-3])
def test_clamped_beam_uniform_load_midspan(sy):
    L, q = 10.0, -4e3
    m, nodes, bars, lc = beam(2, L, sy=sy, supports=[(0, "dx dy rz"), (2, "dx dy rz")])
    for b in bars:
        lc.bar_uniform(b, wy=q)
    r = m.solve()
    expected = q * L**4 / (384 * E * IZ) + (q * L**2 / (8 * G * sy) if sy else 0.0)
    assert rel(r.node_disp(nodes[1], "dy"), expected, 1e-9)
    # Between the nodes, the along-bar recovery gives the closed form too:
    # deflection at x = L/4 and the span moment q x (L - x) / 2 - q L^2 / 12.
    x = L / 4
    w_quarter = q * x**2 * (L - x) ** 2 / (24 * E * IZ) + (q * x * (L - x) / (2 * G * sy) if sy else 0.0)
    assert rel(r.bar_disp_at(bars[0], "dy", 0.5), w_quarter, 1e-9)
    m_quarter = q * x * (L - x) / 2 - q * L**2 / 12
    assert rel(abs(r.bar_force_at(bars[0], "Mz", 0.5)), abs(m_quarter), 1e-9)
    assert abs(r.bar_disp_at(bars[0], "rz", 0.0)) < 1e-15


def test_central_point_load_on_simply_supported_bar():
    L, P = 6.0, 10e3
    m, nodes, bars, lc = beam(1, L, supports=[(0, "dx dy"), (1, "dy")])
    lc.bar_concentrated(bars[0], 0.5, fy=-P)
    r = m.solve()
    assert rel(abs(r.bar_force_at(bars[0], "Mz", 0.5)), P * L / 4)
    assert rel(abs(r.bar_force_at(bars[0], "Mz", 0.25)), P * L / 8)
    ty_left, ty_right = r.bar_force_at(bars[0], "Ty", 0.4), r.bar_force_at(bars[0], "Ty", 0.6)
    assert rel(abs(ty_left), P / 2) and rel(abs(ty_right), P / 2) and ty_left * ty_right < 0
    assert rel(abs(r.bar_disp_at(bars[0], "dy", 0.5)), P * L**3 / (48 * E * IZ), 1e-9)


# Simply supported beam of span L under a downward load, as (load on the
# bar, moment M(x), Euler-Bernoulli deflection w(x) and slope t(x)), all as
# magnitudes: a point load P at 0.3 L and a triangular load rising to q0.
def _ss_point(L, P=10e3, a=0.3):
    A, B = a * L, (1 - a) * L

    def closed(x, ei):
        if x <= A:
            return P * B * x / L, P * B * x * (L * L - B * B - x * x) / (6 * L * ei), \
                P * B * (L * L - B * B - 3 * x * x) / (6 * L * ei)
        y = L - x
        return P * A * y / L, P * A * y * (L * L - A * A - y * y) / (6 * L * ei), \
            -P * A * (L * L - A * A - 3 * y * y) / (6 * L * ei)
    return (lambda lc, bar: lc.bar_concentrated(bar, a, fy=-P)), closed


def _ss_triangle(L, q0=10e3):
    def closed(x, ei):
        return q0 * x * (L * L - x * x) / (6 * L), \
            q0 * x * (7 * L**4 - 10 * L * L * x * x + 3 * x**4) / (360 * L * ei), \
            q0 * (7 * L**4 - 30 * L * L * x * x + 15 * x**4) / (360 * L * ei)
    return (lambda lc, bar: lc.bar_linear(bar, wy1=0.0, wy2=-q0)), closed


@pytest.mark.parametrize("sy", [None, 5e-4])
@pytest.mark.parametrize("load", [_ss_point, _ss_triangle], ids=["point_0.3L", "triangle"])
def test_non_symmetric_span_load_on_one_simply_supported_bar(load, sy):
    # One bar carries the whole span load, so its end rotations and every value
    # along it depend on the nodal loads and the recovery being exact. With a
    # shear area (phi = 0.9) the statically determinate moment is unchanged,
    # the section rotation stays the bending one and the deflection gains M/(G As).
    L = 4.0
    m, nodes, bars, lc = beam(1, L, sy=sy, supports=[(0, "dx dy"), (1, "dy")])
    apply, closed = load(L)
    apply(lc, bars[0])
    r = m.solve()
    for xi in (0.0, 0.15, 0.3, 0.55, 0.8, 1.0):
        moment, w, slope = closed(xi * L, E * IZ)
        w += moment / (G * sy) if sy else 0.0
        assert r.bar_force_at(bars[0], "Mz", xi) == pytest.approx(moment, rel=1e-9, abs=1e-6)
        assert r.bar_disp_at(bars[0], "dy", xi) == pytest.approx(-w, rel=1e-9, abs=1e-18)
        assert r.bar_disp_at(bars[0], "rz", xi) == pytest.approx(-slope, rel=1e-9)
    assert r.node_disp(nodes[0], "rz") == pytest.approx(-closed(0.0, E * IZ)[2], rel=1e-9)


@pytest.mark.parametrize("varying", [False, True])
@pytest.mark.parametrize("plane", ["y", "z"])
@pytest.mark.parametrize("shear", [False, True])
def test_point_load_inside_a_bar_of_a_clamped_beam(shear, plane, varying):
    # Clamped-clamped Timoshenko beam, P at a = L/8 inside the first of two
    # bars: M_A = P a b (b + phi L / 2) / (L^2 (1 + phi)), M_B likewise with a,
    # where phi = 12 E I / (G As L^2) of the whole beam (1.3 here), in either
    # bending plane; the same through a varying section whose stations agree.
    L, P = 2.0, 10e3
    a, b = L / 8, 7 * L / 8
    inertia, area = (IZ, 5e-4) if plane == "y" else (IY, 5e-4 * IY / IZ)
    phi = 12 * E * inertia / (G * area * L * L) if shear else 0.0
    m = tavo.Model("spatiale")
    mat = m.add_material(E, nu=NU)
    props = dict(sx=A, ix=J, iy=IY, iz=IZ, **({"s" + plane: area} if shear else {}))
    sec = m.add_section_var_para(props, props, props) if varying else m.add_section(**props)
    nodes = [m.add_node(x, 0.0, 0.0) for x in (0.0, L / 2, L)]
    bars = [m.add_bar(nodes[i], nodes[i + 1], sec, mat) for i in (0, 1)]
    for n in (nodes[0], nodes[2]):
        m.support(n, "dx dy dz rx ry rz")
    m.load_case().bar_concentrated(bars[0], 0.25, **{"f" + plane: -P})
    r = m.solve()
    rot, sign = ("rz", 1.0) if plane == "y" else ("ry", -1.0)
    assert r.reaction(nodes[0], rot) == pytest.approx(
        sign * P * a * b * (b + phi * L / 2) / (L * L * (1 + phi)), rel=1e-9)
    assert r.reaction(nodes[2], rot) == pytest.approx(
        -sign * P * a * b * (a + phi * L / 2) / (L * L * (1 + phi)), rel=1e-9)


# ---------------------------------------------------------------- a point load at a bar end

# A two-span beam (3 m and 5 m) simply supported in both planes, with a load
# on its first bar placed exactly at one of that bar's ends: the joint with
# the second bar, or the first support. The first bar is drawn towards the
# joint (origin at the support) or away from it.
POINT_AT_END = {("joint", False): 1.0, ("joint", True): 0.0, ("support", False): 0.0, ("support", True): 1.0}
END_LOAD = (2e4, -5e4, 3e4)  # global fx, fy, fz (N)


def beam_with_a_load_at_a_bar_end(where, reverse):
    m = tavo.Model("spatiale")
    mat = m.add_material(E, nu=NU)
    sec = m.add_section(sx=A, ix=J, iy=IY, iz=IZ)
    a, b, c = (m.add_node(x, 0.0, 0.0) for x in (0.0, 3.0, 8.0))
    first = m.add_bar(b, a, sec, mat) if reverse else m.add_bar(a, b, sec, mat)
    second = m.add_bar(b, c, sec, mat)
    m.support(a, "dx dy dz rx")
    m.support(c, "dy dz")
    fx, fy, fz = END_LOAD
    m.load_case().bar_concentrated(first, POINT_AT_END[where, reverse], fx=fx, fy=fy, fz=fz)
    return m.solve(), (a, b, c), first, second


@pytest.mark.parametrize("reverse", [False, True])
@pytest.mark.parametrize("where", ["joint", "support"])
def test_a_point_load_at_a_bar_end_belongs_to_that_end_force(where, reverse):
    # Whichever end it sits at, the load is inside the bar's end force there:
    # the bar's end forces balance it (N, Ty, Tz at the extremity less those
    # at the origin are minus its local components), the forces run on into
    # the next bar at an unloaded joint, and the end values are the same
    # through bar_force_at, table("contr") and generalized_stress_at. The
    # reactions are the beam's: the load goes to the supports by the lever
    # rule.
    r, (a, b, c), first, second = beam_with_a_load_at_a_bar_end(where, reverse)
    fx, fy, fz = END_LOAD
    x = 3.0 if where == "joint" else 0.0
    assert r.reaction(a, "dx") == pytest.approx(-fx, rel=1e-12)
    for dof, f in (("dy", fy), ("dz", fz)):
        assert r.reaction(a, dof) == pytest.approx(-f * (8.0 - x) / 8.0, rel=1e-9, abs=1e-9 * abs(f))
        assert r.reaction(c, dof) == pytest.approx(-f * x / 8.0, rel=1e-9, abs=1e-9 * abs(f))
    # Local axes of the first bar: global ones, or turned about z when it
    # runs back along -x.
    local = (-fx, -fy, fz) if reverse else (fx, fy, fz)
    comps = ("N", "Ty", "Tz", "Mx", "My", "Mz")
    ends = {xi: [r.bar_force_at(first, k, xi) for k in comps] for xi in (0.0, 1.0)}
    for k, f in enumerate(local):
        assert ends[1.0][k] - ends[0.0][k] == pytest.approx(-f, rel=1e-12), comps[k]
    for xi, end in ((0.0, "origin"), (1.0, "extremity")):
        row = dict(r.table("contr", end=end, bars=[first]).rows())[f"bar {first}"]
        assert row == ends[xi]
        for k in range(6):
            weights = [1.0 if j == k else 0.0 for j in range(6)]
            assert r.generalized_stress_at(first, weights, xi=xi) == ends[xi][k]
    if where == "joint":
        # Across the unloaded joint node the forces run on (turned into the
        # second bar's axes where the first runs back).
        joint = ends[0.0] if reverse else ends[1.0]
        turn = (1.0, 1.0, -1.0, 1.0, 1.0, -1.0) if reverse else (1.0,) * 6
        for k in range(6):
            assert r.bar_force_at(second, comps[k], 0.0) == pytest.approx(turn[k] * joint[k], rel=1e-9, abs=1e-6)


# A tapered bar (linear areas, inertia iz following the cube of a linearly
# varying height), clamped at both ends, with or without shear areas.
TAPER_OR = {"sx": 0.8, "sy": 0.5, "sz": 0.45, "ix": 0.05, "iy": 0.09, "iz": 0.16}
TAPER_EX = {"sx": 0.5, "sy": 0.3, "sz": 0.28, "ix": 0.03, "iy": 0.05, "iz": 0.04}


def taper_ends(shear):
    drop = () if shear else ("sy", "sz")
    return ({k: v for k, v in TAPER_OR.items() if k not in drop}, {k: v for k, v in TAPER_EX.items() if k not in drop})


def taper_props(xi, shear=True):
    def lin(k):
        return TAPER_OR[k] + (TAPER_EX[k] - TAPER_OR[k]) * xi
    root = TAPER_OR["iz"] ** (1 / 3) + (TAPER_EX["iz"] ** (1 / 3) - TAPER_OR["iz"] ** (1 / 3)) * xi
    props = dict(sx=lin("sx"), ix=lin("ix"), iy=lin("iy"), iz=root**3)
    return dict(props, sy=lin("sy"), sz=lin("sz")) if shear else props


def _on_mesh(n, x):
    """(bar index, relative abscissa in it) of the point x (0..1) of the beam."""
    i = min(int(x * n), n - 1)
    return i, x * n - i


def _parabola(x):
    """A load (wx, wy, wz) varying as a parabola along the beam, x in 0..1."""
    return (2e3 * (1 - x) ** 2, -1e4 * (1 + 3 * x - 2 * x * x), 4e3 * x * x)


def _strain_line(x):
    """Generalised strain (eps, kappa_x, kappa_y, kappa_z) of a linear field
    from x = 0.25 to 0.75 of the beam."""
    t = (x - 0.25) / 0.5
    return [1e-4 * (1 - t), 2e-4 * t, 3e-4 - 5e-4 * t, -2e-4 + 6e-4 * t]


def _strain_parabola(x):
    return [1e-4 * (1 - x * x), 2e-4 * x * (1 - x), 3e-4 * (1 - 2 * x) ** 2, -2e-4 + 5e-4 * x * x]


def _sub_parabola(field, i, n):
    return [field(i / n), field((i + 0.5) / n), field((i + 1) / n)]


def _parabolic_loads(lc, bars, n):
    for i, b in enumerate(bars):
        w0, wm, w1 = _sub_parabola(_parabola, i, n)
        lc.bar_parabolic(b, *w0, *wm, *w1, local=True)


def _linear_strain(lc, bars, n):
    for i, b in enumerate(bars):
        lo, hi = max(0.25, i / n), min(0.75, (i + 1) / n)
        if hi > lo:
            lc.imposed_strain_linear(b, max(lo * n - i, 0.0), min(hi * n - i, 1.0), _strain_line(lo), _strain_line(hi))


TAPER_LOADS = {
    "point": lambda lc, bars, n: lc.bar_concentrated(bars[_on_mesh(n, 3 / 16)[0]], _on_mesh(n, 3 / 16)[1],
                                                     fx=3e4, fy=-1e5, fz=4e4, local=True),
    "uniform": lambda lc, bars, n: [lc.bar_uniform(b, wx=5e3, wy=-1e4, wz=3e3, local=True) for b in bars],
    "linear": lambda lc, bars, n: [lc.bar_linear(b, wx1=4e3 * i / n, wx2=4e3 * (i + 1) / n, wy1=-1e4 * i / n,
                                                 wy2=-1e4 * (i + 1) / n, wz1=2e3 * i / n, wz2=2e3 * (i + 1) / n,
                                                 local=True) for i, b in enumerate(bars)],
    "parabolic": _parabolic_loads,
    "self_weight": lambda lc, bars, n: lc.self_weight(gx=-4.0, gy=-9.81, gz=2.5),
    "curvature": lambda lc, bars, n: [lc.imposed_strain(b, eps_x=-1e-4, kappa_x=1e-4, kappa_y=2e-4, kappa_z=-3e-4)
                                      for b in bars],
    "thermal": lambda lc, bars, n: [lc.thermal(b, dt=25.0, gy=12.0, gz=-7.0) for b in bars],
    "curvature_linear": _linear_strain,
    "curvature_parabolic": lambda lc, bars, n: [lc.imposed_strain_parabolic(b, *_sub_parabola(_strain_parabola, i, n))
                                                for i, b in enumerate(bars)],
    "dislocation": lambda lc, bars, n: lc.dislocation(bars[_on_mesh(n, 3 / 8)[0]], _on_mesh(n, 3 / 8)[1],
                                                      [5e-4, 1e-3, 1e-3, 2e-3]),
    "shear_slip": lambda lc, bars, n: lc.shear_dislocation(bars[_on_mesh(n, 3 / 8)[0]], _on_mesh(n, 3 / 8)[1],
                                                           vy=1e-3, vz=-2e-3),
}

CLAMP_COMPONENTS = {"axial": ("dx",), "torsion": ("rx",), "bending": ("dy", "dz", "ry", "rz")}


def tapered_clamped_beam(n, shear, load, varying=False, L=6.0):
    """The tapered beam clamped at both ends, in n bars: varying ones that
    follow the taper exactly, or constant ones with the props of their
    middles. Returns the solved results, the nodes and the bars."""
    m = tavo.Model("spatiale")
    mat = m.add_material(30e9, nu=0.2, rho=2500.0, alpha_temp=1e-5)
    nodes = [m.add_node(L * i / n, 0.0, 0.0) for i in range(n + 1)]
    if varying:
        secs = [m.add_section_var_lin(taper_props(i / n, shear), taper_props((i + 1) / n, shear), "y")
                for i in range(n)]
    else:
        secs = [m.add_section(**taper_props((i + 0.5) / n, shear)) for i in range(n)]
    bars = [m.add_bar(nodes[i], nodes[i + 1], secs[i], mat) for i in range(n)]
    for node in (nodes[0], nodes[-1]):
        m.support(node, "dx dy dz rx ry rz")
    TAPER_LOADS[load](m.load_case(), bars, n)
    return m.solve(), nodes, bars


@pytest.mark.parametrize("shear", [True, False])
@pytest.mark.parametrize("load", list(TAPER_LOADS))
def test_tapered_bar_has_the_fixed_end_forces_of_a_fine_mesh(load, shear):
    # A tapered beam clamped at both ends, as two varying bars (the taper
    # split at mid-span, so that one node is free): its reactions, axial and
    # torsional as well as bending ones, follow from the fixed-end forces of
    # the two bars. The reference is the mesh of short constant bars, whose
    # error goes as h^2, h^4, ...: extrapolated twice from 64, 128 and 256
    # bars (point loads and strain ends on nodes of every mesh), since finer
    # meshes of slender bars lose digits to rounding.
    def clamp_reactions(n, varying=False):
        r, nodes, _ = tapered_clamped_beam(n, shear, load, varying)
        return {group: [r.reaction(nd, c) for nd in (nodes[0], nodes[-1]) for c in comps]
                for group, comps in CLAMP_COMPONENTS.items()}

    one = clamp_reactions(2, varying=True)
    meshes = [clamp_reactions(n) for n in (64, 128, 256)]
    for group in CLAMP_COMPONENTS:
        r1 = [[(4 * f - c) / 3 for c, f in zip(a[group], b[group])] for a, b in zip(meshes, meshes[1:])]
        ref = [(16 * f - c) / 15 for c, f in zip(*r1)]
        scale = max(abs(x) for x in ref)
        assert one[group] == pytest.approx(ref, abs=1e-8 * scale + 1e-9), group


def mesh_extrapolation(values_of):
    """values_of(n) on meshes of 64, 128 and 256 constant bars, extrapolated
    twice (error in h^2, h^4, ...)."""
    meshes = [values_of(n) for n in (64, 128, 256)]
    r1 = [[(4 * f - c) / 3 for c, f in zip(a, b)] for a, b in zip(meshes, meshes[1:])]
    return [(16 * f - c) / 15 for c, f in zip(*r1)]


# Loads whose field between the ends the values along a bar represent (a
# gap or slip inside a bar, or a varying imposed curvature, is seen only
# through the end values).
ALONG_LOADS = ("point", "uniform", "linear", "parabolic", "self_weight", "curvature", "thermal")


@pytest.mark.parametrize("shear", [True, False])
@pytest.mark.parametrize("load", ALONG_LOADS)
def test_values_along_a_tapered_bar_follow_the_fine_mesh(load, shear):
    # Inside the two varying bars of the clamped tapered beam, at a quarter
    # and three quarters of each (nodes of every mesh, off the point load):
    # internal forces, and deflections and section rotations from the
    # section's own varying flexibility, against the extrapolated mesh. At the
    # clamps the forces read along the bars are the reactions.
    stations = (0.125, 0.375, 0.625, 0.875)
    comps = ("N", "Ty", "Tz", "Mx", "My", "Mz")
    dofs = ("dy", "dz", "ry", "rz")
    r, nodes, bars = tapered_clamped_beam(2, shear, load, varying=True)
    forces = [r.bar_force_at(bars[int(x * 2)], c, x * 2 % 1) for x in stations for c in comps]
    disps = [r.bar_disp_at(bars[int(x * 2)], d, x * 2 % 1) for x in stations for d in dofs]

    def on_mesh(n):
        rm, mnodes, mbars = tapered_clamped_beam(n, shear, load)
        return ([rm.bar_force_at(mbars[round(x * n)], c, 0.0) for x in stations for c in comps]
                + [rm.node_disp(mnodes[round(x * n)], d) for x in stations for d in dofs])

    ref = mesh_extrapolation(on_mesh)
    ref_forces, ref_disps = ref[:len(forces)], ref[len(forces):]
    for got, want in ((forces, ref_forces), (disps[0::2], ref_disps[0::2]), (disps[1::2], ref_disps[1::2])):
        assert got == pytest.approx(want, abs=1e-8 * max(abs(x) for x in want) + 1e-15)
    for c, dof in zip(comps, ("dx", "dy", "dz", "rx", "ry", "rz")):
        assert r.bar_force_at(bars[0], c, 0.0) == pytest.approx(-r.reaction(nodes[0], dof), rel=1e-12, abs=1e-6)
        assert r.bar_force_at(bars[1], c, 1.0) == pytest.approx(r.reaction(nodes[-1], dof), rel=1e-12, abs=1e-6)


# Cantilevers 8 m long clamped at their root and tapered toward their tip,
# each a row of props at the root and at the tip and the section kind: a
# var_lin height axis ("y": iz follows the cube of a linear height, iy
# linear; "z" the other way round) or a var_para haunch with its mid-span
# props. The first is a girder whose J falls five-fold; then a mild taper,
# ten- and twenty-fold ones (shear areas with the ten-fold) and a haunch
# whose inertia dips to a fifth at mid-span.
TIP_L = 8.0
TIP_LOAD = dict(fx=3e5, fy=6e4, fz=-1e5, mx=2e4, my=-3e4, mz=5e4)
TIP_TAPERS = {
    "girder": (dict(sx=0.8, ix=0.05, iy=0.09, iz=0.16), dict(sx=0.3, ix=0.01, iy=0.03, iz=0.05), "y"),
    "mild": (dict(sx=0.6, ix=0.03, iy=0.06, iz=0.12), dict(sx=0.5, ix=0.02, iy=0.04, iz=0.1), "y"),
    "10:1 sheared": (dict(sx=1.0, ix=0.1, iy=0.2, iz=0.3, sy=0.6, sz=0.5),
                     dict(sx=0.1, ix=0.01, iy=0.02, iz=0.03, sy=0.06, sz=0.05), "z"),
    "20:1": (dict(sx=2.0, ix=0.2, iy=0.4, iz=0.6), dict(sx=0.1, ix=0.01, iy=0.02, iz=0.03), "y"),
    "haunch": (dict(sx=1.2, ix=0.15, iy=0.3, iz=0.5), dict(sx=0.9, ix=0.1, iy=0.2, iz=0.25), "para",
               dict(sx=0.4, ix=0.03, iy=0.06, iz=0.1)),
}
# Stations from the root, as shares of the length.
TIP_STATIONS = (0.001, 0.01, 0.1, 0.25, 0.4, 0.5, 0.6, 0.75, 0.9, 0.99, 0.999, 1.0)


def tapered_cantilever_exact(taper, s):
    """Global (dx, dy, dz, rx, ry, rz) at s metres from the clamped root: the
    axial strain N / (E A), twist rate T / (G J), curvatures M / (E I) and
    shear strains V / (G S) of the section as it varies, integrated from the
    root by adaptive quadrature."""
    root, tip, axis = taper[:3]

    def prop(k, t):
        x = t / TIP_L
        if axis == "para":  # the reciprocal follows the parabola through the three stations
            a, m, e = 1 / root[k], 1 / taper[3][k], 1 / tip[k]
            return 1 / (a * (1 - x) * (1 - 2 * x) + m * 4 * x * (1 - x) + e * x * (2 * x - 1))
        if k == {"y": "iz", "z": "iy"}[axis]:
            return (root[k] ** (1 / 3) + (tip[k] ** (1 / 3) - root[k] ** (1 / 3)) * x) ** 3
        return root[k] + (tip[k] - root[k]) * x

    def integral(f):
        return quad(f, 0.0, s, epsabs=0.0, epsrel=1e-13, limit=200)[0]

    p = TIP_LOAD
    kappa_y = lambda t: (p["fy"] * (TIP_L - t) + p["mz"]) / (E * prop("iz", t))  # noqa: E731  d2 dy / dx2
    kappa_z = lambda t: (p["fz"] * (TIP_L - t) - p["my"]) / (E * prop("iy", t))  # noqa: E731  d2 dz / dx2
    dy = integral(lambda t: (s - t) * kappa_y(t))
    dz = integral(lambda t: (s - t) * kappa_z(t))
    if "sy" in root:  # shear strain: deflection without turning the section
        dy += integral(lambda t: p["fy"] / (G * prop("sy", t)))
        dz += integral(lambda t: p["fz"] / (G * prop("sz", t)))
    return (integral(lambda t: p["fx"] / (E * prop("sx", t))), dy, dz,
            integral(lambda t: p["mx"] / (G * prop("ix", t))), -integral(kappa_z), integral(kappa_y))


@pytest.mark.parametrize("taper", list(TIP_TAPERS))
def test_a_tapered_cantilever_reads_its_exact_field_drawn_from_either_end(taper):
    # The tip and the field along the bar, in every component, against the
    # quadrature of the section's own strains, drawn from the root (local
    # axes the global ones) or from the tip (local x and y turned about z):
    # the element integrates the flexibility of the taper to rounding (one
    # Gauss rule over the bar was 3e-7 off on the girder, 1e-3 on the
    # twenty-fold taper), and the field reads from the nearer end, so that
    # next to the clamped root it keeps full relative precision whichever
    # way the bar is drawn.
    dofs = ("dx", "dy", "dz", "rx", "ry", "rz")
    row = TIP_TAPERS[taper]
    for reverse in (False, True):
        m = tavo.Model("spatiale")
        mat = m.add_material(E, nu=NU)
        root, tip = m.add_node(0.0, 0.0, 0.0), m.add_node(TIP_L, 0.0, 0.0)
        ends = (row[1], row[0]) if reverse else (row[0], row[1])
        if row[2] == "para":
            sec = m.add_section_var_para(ends[0], row[3], ends[1])
        else:
            sec = m.add_section_var_lin(*ends, row[2])
        bar = m.add_bar(tip, root, sec, mat) if reverse else m.add_bar(root, tip, sec, mat)
        turn = (-1.0, -1.0, 1.0, -1.0, -1.0, 1.0) if reverse else (1.0,) * 6
        m.support(root, "dx dy dz rx ry rz")
        m.load_case().nodal_force(tip, **TIP_LOAD)
        r = m.solve()
        exact_tip = tapered_cantilever_exact(row, TIP_L)
        for d, want in zip(dofs, exact_tip):
            assert r.node_disp(tip, d) == pytest.approx(want, rel=1e-12), (reverse, d)
        for u in TIP_STATIONS:
            xi = 1.0 - u if reverse else u
            # The distance from the root that xi stands for, exactly.
            exact = tapered_cantilever_exact(row, TIP_L * (1.0 - xi if reverse else xi))
            for k, (t, d) in enumerate(zip(turn, dofs)):
                got = t * r.bar_disp_at(bar, d, xi)
                assert got * exact[k] > 0.0, (reverse, u, d)
                assert got == pytest.approx(exact[k], rel=1e-11), (reverse, u, d)


@pytest.mark.parametrize("shear", [True, False])
@pytest.mark.parametrize("load", list(TAPER_LOADS))
def test_varying_section_with_equal_ends_gives_the_constant_sections_numbers(load, shear):
    # The same clamped beam of two bars, its section constant or varying
    # between equal stations: reactions, the free node and the values along
    # a bar agree to rounding.
    props = taper_props(0.5, shear)

    def solve(kind):
        m = tavo.Model("spatiale")
        mat = m.add_material(30e9, nu=0.2, rho=2500.0, alpha_temp=1e-5)
        sec = {"constant": lambda: m.add_section(**props),
               "var_lin": lambda: m.add_section_var_lin(props, props, "y"),
               "var_para": lambda: m.add_section_var_para(props, props, props)}[kind]()
        nodes = [m.add_node(x, 0.0, 0.0) for x in (0.0, 3.0, 6.0)]
        bars = [m.add_bar(nodes[i], nodes[i + 1], sec, mat) for i in (0, 1)]
        for n in (nodes[0], nodes[-1]):
            m.support(n, "dx dy dz rx ry rz")
        TAPER_LOADS[load](m.load_case(), bars, 2)
        r = m.solve()
        dofs = ("dx", "dy", "dz", "rx", "ry", "rz")
        forces = [r.reaction(n, d) for n in (nodes[0], nodes[-1]) for d in dofs]
        forces += [r.bar_force_at(b, c, xi) for b in bars for c in ("N", "Ty", "Tz", "Mx", "My", "Mz")
                   for xi in (0.2, 0.7)]
        disps = [r.node_disp(nodes[1], d) for d in dofs]
        disps += [r.bar_disp_at(b, d, xi) for b in bars for d in dofs for xi in (0.2, 0.7)]
        return forces, disps

    base = solve("constant")
    for kind in ("var_lin", "var_para"):
        for got, want in zip(solve(kind), base):
            assert got == pytest.approx(want, abs=1e-12 * max(abs(x) for x in want) + 1e-15), kind


@pytest.mark.parametrize("alpha", [1.5, 9.0, 19.0])
@pytest.mark.parametrize("plane", ["y", "z"])
def test_fixed_end_forces_of_a_linearly_haunched_beam(plane, alpha):
    # Inertia and area growing linearly, I = I0 (1 + alpha xi) and
    # A = A0 (1 + alpha xi), under uniform loads q across and p along the
    # beam, worked by hand with J_k = int_0^1 xi^k / (1 + alpha xi) dxi
    # (J_0 = ln(1 + alpha) / alpha, J_k = (1 / k - J_(k-1)) / alpha). The
    # hogging end moments MA, MB close the end rotations of the simply
    # supported beam, whose moment is q L^2 xi (1 - xi) / 2:
    #   MA a11 + MB a12 = b1, MA a12 + MB a22 = b2, with
    #   a11 = J0 - 2 J1 + J2, a12 = J1 - J2, a22 = J2,
    #   b1 = q L^2 (J1 - 2 J2 + J3) / 2, b2 = q L^2 (J2 - J3) / 2;
    # the origin takes p L J1 / J0 of the axial load. Two bars (the haunch
    # split at mid-span) so that the middle node is free. To rounding however
    # steep the haunch (2.5:1 to 20:1; one Gauss rule over each bar was 1e-4
    # off at 20:1).
    L, q, p, E0 = 8.0, 2.5e4, 6e3, 30e9
    i0, a0 = 0.12, 0.6
    j = [math.log(1 + alpha) / alpha]
    for k in (1, 2, 3):
        j.append((1 / k - j[-1]) / alpha)
    a11, a12, a22 = j[0] - 2 * j[1] + j[2], j[1] - j[2], j[2]
    b1, b2 = q * L * L * (j[1] - 2 * j[2] + j[3]) / 2, q * L * L * (j[2] - j[3]) / 2
    det = a11 * a22 - a12 * a12
    ma, mb = (b1 * a22 - b2 * a12) / det, (a11 * b2 - a12 * b1) / det

    def props(xi):
        # The haunched inertia is the one that varies linearly: iz for axis z.
        f = 1 + alpha * xi
        return {"sx": a0 * f, "ix": 0.05, "iy": i0 * f, "iz": i0 * f}

    m = tavo.Model("spatiale")
    mat = m.add_material(E0, nu=0.2)
    nodes = [m.add_node(L * x, 0.0, 0.0) for x in (0.0, 0.5, 1.0)]
    axis = "z" if plane == "y" else "y"
    bars = [m.add_bar(nodes[i], nodes[i + 1], m.add_section_var_lin(props(i / 2), props((i + 1) / 2), axis), mat)
            for i in (0, 1)]
    for n in (nodes[0], nodes[-1]):
        m.support(n, "dx dy dz rx ry rz")
    lc = m.load_case()
    for b in bars:
        lc.bar_uniform(b, wx=p, **{"w" + plane: -q}, local=True)
    r = m.solve()
    sign = 1.0 if plane == "y" else -1.0
    moment = "rz" if plane == "y" else "ry"
    assert r.reaction(nodes[0], moment) == pytest.approx(sign * ma, rel=1e-12)
    assert r.reaction(nodes[-1], moment) == pytest.approx(-sign * mb, rel=1e-12)
    assert r.reaction(nodes[0], "d" + plane) == pytest.approx(q * L / 2 + (ma - mb) / L, rel=1e-12)
    assert r.reaction(nodes[0], "dx") == pytest.approx(-p * L * j[1] / j[0], rel=1e-12)
    # The stiffer extremity draws the larger moment, well off q L^2 / 12.
    assert mb > 1.15 * q * L * L / 12 > 1.3 * ma


# ---------------------------------------------------------------- haunches (add_section_var_para)
#
# Each property of a haunch is the reciprocal of the parabola through its
# reciprocals at the three stations. Its area is one such law: the bar's
# stiffness, its mass and its weight all follow it.

def haunch_law(origin, mid, extremity, x):
    """The haunch's properties at x (0 to 1 along the bar)."""
    out = {}
    for k in origin:
        a, m, e = 1 / origin[k], 1 / mid[k], 1 / extremity[k]
        out[k] = 1 / (a * (1 - x) * (1 - 2 * x) + m * 4 * x * (1 - x) + e * x * (2 * x - 1))
    return out


def haunch_beam(stations, length, cut, supports, rho=2500.0, e=35e9):
    """A plane beam along x drawn as `cut` haunched bars that follow the law
    of the one haunch `stations` over the whole length (each bar's stations
    read off it, so cutting changes nothing of the beam), under its own
    weight; supports maps a node position to its dofs."""
    m = tavo.Model("plane")
    mat = m.add_material(e, nu=0.2, rho=rho)
    nodes = [m.add_node(length * i / cut, 0.0, 0.0) for i in range(cut + 1)]
    bars = []
    for i in range(cut):
        sec = m.add_section_var_para(*(haunch_law(*stations, x) for x in (i / cut, (i + 0.5) / cut, (i + 1) / cut)))
        bars.append(m.add_bar(nodes[i], nodes[i + 1], sec, mat))
    for position, dofs in supports.items():
        m.support(nodes[position], dofs)
    m.load_case("G").self_weight(gx=0.0, gy=-9.81, gz=0.0)
    return m, nodes, bars


# A span haunched at both ends, its area at mid-span half its ends' (the
# README's beam, SPAN_HAUNCH), and a haunch twice as deep at one end with a
# parabolic soffit (a rectangle 6 m wide, depth 5 m tapering to 2.5 m).
SOFFIT = tuple(dict(sx=6 * h, ix=6 * h**3 / 3, iy=h * 6**3 / 12, iz=6 * h**3 / 12) for h in (5.0, 3.125, 2.5))


def test_a_haunch_weighs_g_times_its_modal_mass():
    """Four 10 m haunches, their area at mid-span half their ends' (rho A =
    20 t/m there) on springs, so that every node's mass is free: the weight
    the supports carry is g times the translational mass of the modal
    analysis, and both are the integral of the section's own area,
    20 t/m x 40 m x ln(1 + sqrt 2) / sqrt 2 = 498,580 kg (the parabola
    through the stations' areas weighed 533,333 kg)."""
    m = tavo.Model("plane")
    mat = m.add_material(30e9, nu=0.2, rho=2500.0)
    sec = m.add_section_var_para(*SPAN_HAUNCH)
    nodes = [m.add_node(10.0 * i, 0.0, 0.0) for i in range(5)]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, sec, mat)
    for n in nodes:
        m.elastic_support(n, kx=1e10, ky=1e10)
    m.load_case("G").self_weight(gx=0.0, gy=-9.81, gz=0.0)
    weight = sum(m.solve().reaction(n, "dy") for n in nodes)
    exact = 2500.0 * 8.0 * 40.0 * math.log(1 + math.sqrt(2)) / math.sqrt(2)
    assert weight / 9.81 == pytest.approx(exact, rel=1e-13)
    assert m.modal_analysis().total_mass(1) == pytest.approx(exact, rel=1e-13)


@pytest.mark.parametrize("reverse", [False, True])
@pytest.mark.parametrize("stations", [SPAN_HAUNCH, SOFFIT], ids=["span", "soffit"])
def test_a_haunched_cantilever_under_its_own_weight_is_the_quadrature_of_its_area(stations, reverse):
    """A 12 m cantilever, one haunch clamped at its deep end or at its
    shallow one: the root's shear and moment are the integrals of the
    weight of the section's own area, the tip's deflection and rotation the
    quadrature of M / (E I) of the section as it varies (the bar's ends take
    the weight by the force method). Between the ends the bar reads the
    parabola nearest to its weight: the moment at mid-span within 0.2 % of
    the root's."""
    L, w0, e = 12.0, 2500.0 * 9.81, 35e9
    law = (stations[2], stations[1], stations[0]) if reverse else stations
    prop = lambda k, t: haunch_law(*law, t / L)[k]  # noqa: E731
    weight = lambda t: w0 * prop("sx", t)  # noqa: E731
    moment = lambda s: quad(lambda t: weight(t) * (t - s), s, L, epsabs=0.0, epsrel=1e-13)[0]  # noqa: E731
    curvature = lambda s: moment(s) / (e * prop("iz", s))  # noqa: E731
    m, nodes, bars = haunch_beam(law, L, 1, {0: "dx dy rz"}, e=e)
    r = m.solve()
    assert r.reaction(nodes[0], "dy") == pytest.approx(quad(weight, 0.0, L, epsabs=0.0, epsrel=1e-13)[0], rel=1e-12)
    assert r.reaction(nodes[0], "rz") == pytest.approx(moment(0.0), rel=1e-12)
    tip = quad(lambda s: curvature(s) * (L - s), 0.0, L, epsabs=0.0, epsrel=1e-12)[0]
    turn = quad(curvature, 0.0, L, epsabs=0.0, epsrel=1e-12)[0]
    assert r.node_disp(nodes[-1], "dy") == pytest.approx(-tip, rel=1e-10)
    assert r.node_disp(nodes[-1], "rz") == pytest.approx(-turn, rel=1e-10)
    assert r.bar_force_at(bars[0], "Mz", 0.5) == pytest.approx(-moment(L / 2), abs=2e-3 * moment(0.0))


def test_a_haunched_span_cut_into_more_bars_keeps_its_reactions_and_end_moments():
    """The span haunched at both ends, clamped at both, drawn as one bar and
    as eight that follow the same law: the fixed-end moments and the
    reactions, which the force method integrates over the haunch's own
    flexibility and weight, agree to rounding (the parabola through the
    stations' weights was 6 % off); between the ends the one bar reads its
    weight as its nearest parabola, moments within 0.7 % of the largest."""
    one = haunch_beam(SPAN_HAUNCH, 20.0, 1, {0: "dx dy rz", 1: "dy rz"})
    eight = haunch_beam(SPAN_HAUNCH, 20.0, 8, {0: "dx dy rz", 8: "dy rz"})
    (m1, n1, b1), (m8, n8, b8) = one, eight
    r1, r8 = m1.solve(), m8.solve()
    for d in ("dy", "rz"):
        assert r1.reaction(n1[0], d) == pytest.approx(r8.reaction(n8[0], d), rel=1e-12)
        assert r1.reaction(n1[-1], d) == pytest.approx(r8.reaction(n8[-1], d), rel=1e-12)
    along = [r8.bar_force_at(b8[0], "Mz", 0.0)] + [r8.bar_force_at(b, "Mz", 1.0) for b in b8]
    largest = max(abs(x) for x in along)
    for k, want in enumerate(along):
        assert r1.bar_force_at(b1[0], "Mz", k / 8) == pytest.approx(want, abs=7e-3 * largest), k


def test_the_haunch_accuracy_the_readme_and_help_state_is_what_is_measured():
    """The haunches drawn with add_section_var_para against the quadrature of
    1/EI(x) of their own sections: the README and the help print the very
    figures measured (whitespace aside). The two oracles meet where they
    must: a haunch of equal ends, and one cut into 64 bars."""
    words = lambda text: " ".join(text.split())  # noqa: E731
    readme = words((pathlib.Path(__file__).resolve().parent.parent / "README.md").read_text())
    doc = words(tavo.Model.add_section_var_para.__doc__)
    told = haunch.fragments()
    for key, text in told.items():
        assert words(text) in readme, (key, text)
    for key in ("table", "weight", "span"):
        assert words(told[key]) in doc, (key, told[key])
    for ratio, cut, within in ((1.0, 1, 1e-12), (3.0, 64, 1e-7)):
        depth = lambda s: haunch.haunch_depth(ratio, s)  # noqa: E731
        for section in haunch.SECTIONS:
            exact = haunch.exact_member(lambda s: haunch.SECTIONS[section](depth(s))[1], haunch.HAUNCH)
            drawn = haunch.drawn_member(lambda s: haunch.props(section, depth(s)), haunch.HAUNCH, cut)
            assert haunch.worst(exact, drawn) < within, (section, ratio, cut)
            # Stiffer at the deep end (as stiff at equal ends), carrying over less than it holds.
            assert 0.0 < drawn["k12"] < drawn["k2"] and drawn["k1"] <= drawn["k2"] * (1 + 1e-12)
            assert drawn["m1"] > 0.0 and drawn["m2"] > 0.0


@pytest.mark.parametrize("reverse", [False, True])
@pytest.mark.parametrize("ratio, stretch", [(2.0, None), (3.0, (0.075, 0.313)), (4.0, (0.021, 0.425))])
def test_a_straight_taper_drawn_as_a_haunch_is_refused_where_its_law_breaks_down(ratio, stretch, reverse):
    """A 10 m cantilever tapering straight in depth, deep at the root, drawn
    as one haunch: at 2:1 its inertias (8:3.4:1) keep the reciprocal
    parabola positive and it solves, deflecting like the taper drawn with
    add_section_var_lin to 12 %; at 3:1 (27:8:1) the parabola dips below
    zero along the bar, which was solved as a section stiffer than the
    taper (half its tip deflection), at 4:1 refused as a mechanism at the
    tip. Both are refused, naming the section, the bar and the stretch
    (mirrored when the bar is drawn from its tip)."""
    b, h1, L = 0.5, 0.5, 10.0
    at = lambda h: dict(sx=b * h, ix=1e-2, iy=h * b**3 / 12, iz=b * h**3 / 12)  # noqa: E731
    deep, mid, shallow = at(ratio * h1), at((ratio + 1) / 2 * h1), at(h1)

    def tip(section):
        m = tavo.Model("plane")
        mat = m.add_material(30e9, nu=0.2)
        root, free = m.add_node(0.0, 0.0, 0.0), m.add_node(L, 0.0, 0.0)
        sec = section(m)
        m.add_bar(free, root, sec, mat) if reverse else m.add_bar(root, free, sec, mat)
        m.support(root, "dx dy rz")
        m.load_case().nodal_force(free, fy=-1e5)
        return m.solve().node_disp(free, "dy")

    taper = tip(lambda m: m.add_section_var_lin(*((at(h1), at(ratio * h1)) if reverse else (deep, at(h1))), "y"))
    haunch = (lambda m: m.add_section_var_para(shallow, mid, deep)) if reverse else \
        (lambda m: m.add_section_var_para(deep, mid, shallow))
    if stretch is None:
        assert tip(haunch) == pytest.approx(taper, rel=0.12)
        return
    lo, hi = (1 - stretch[1], 1 - stretch[0]) if reverse else stretch
    with pytest.raises(ValueError) as info:
        tip(haunch)
    assert str(info.value) == (
        "analysis failed: model error: section 1: iz must stay > 0 along bar 1, but the parabola through 1/iz at or, "
        f"mi and ex reaches 0 from x/L = {lo:g} to {hi:g} (a linear taper is add_section_var_lin's)")


def test_settlement_of_clamped_beam():
    L, d = 5.0, -0.01
    m, nodes, bars, lc = beam(2, L, supports=[(0, "dx dy rz"), (2, "dx dy rz")])
    lc.support_disp(nodes[2], dy=d)
    r = m.solve()
    assert r.node_disp(nodes[2], "dy") == d
    assert rel(r.node_disp(nodes[1], "dy"), d / 2, 1e-9)
    assert rel(abs(r.reaction(nodes[0], "rz")), 6 * E * IZ * abs(d) / L**2)
    assert rel(abs(r.reaction(nodes[0], "dy")), 12 * E * IZ * abs(d) / L**3)


def test_restrained_thermal_expansion():
    L, dT = 4.0, 30.0
    m, nodes, bars, lc = beam(2, L, supports=[(0, "dx dy rz"), (2, "dx dy rz")])
    for b in bars:
        lc.thermal(b, dt=dT)
    r = m.solve()
    for b in bars:
        assert rel(r.bar_force_at(b, "N", 0.5), -E * A * 1.2e-5 * dT, 1e-9)
    assert abs(r.node_disp(nodes[1], "dx")) < 1e-14


# One bar held at both ends in every DOF: no free equation, and every
# number comes from the bar's own end forces. Per option, the plane the load
# bends: its load keyword, deflection, moment, held rotation and inertia, and
# the sign of the hogging moment the support at the origin applies.
HELD_PLANES = {
    "plane": ("wy", "dy", "Mz", "rz", IZ, 1.0),
    "spatiale": ("wz", "dz", "My", "ry", IY, -1.0),
}


@pytest.mark.parametrize("option", sorted(HELD_PLANES))
def test_a_bar_held_at_both_ends_solves_from_its_fixed_end_forces(option):
    L, q, d, dT = 6.0, 1e4, -0.01, 30.0
    load, dof, moment, rot, inertia, sign = HELD_PLANES[option]
    held = "dx dy rz" if option == "plane" else "dx dy dz rx ry rz"
    m, (a, b), (bar,), lc = beam(1, L, option=option, supports=[(0, held), (1, held)])
    lc.bar_uniform(bar, **{load: -q})
    m.load_case("settlement").support_disp(b, **{dof: d})
    m.load_case("heat").thermal(bar, dt=dT)
    r = m.solve()
    # Uniform load: q L / 2 and q L^2 / 12 at each end, q L^2 / 24 sagging at
    # mid-span, where the bar deflects q L^4 / (384 E I).
    assert rel(r.reaction(a, dof), q * L / 2) and rel(r.reaction(b, dof), q * L / 2)
    assert rel(r.reaction(a, rot), sign * q * L**2 / 12) and rel(r.reaction(b, rot), -sign * q * L**2 / 12)
    assert rel(r.bar_force_at(bar, moment, 0.5), sign * q * L**2 / 24)
    assert rel(r.bar_disp_at(bar, dof, 0.5), -q * L**4 / (384 * E * inertia))
    # A settlement of the far end: every displacement the imposed one.
    for node in (a, b):
        for c in ("dx", dof, rot):
            assert r.node_disp(node, c, 1) == (d if (node, c) == (b, dof) else 0.0)
    # The support pulls the far end down onto its settlement, the other holds its end up.
    assert rel(r.reaction(b, dof, 1), 12 * E * inertia * d / L**3)
    assert rel(r.reaction(a, dof, 1), -12 * E * inertia * d / L**3)
    assert rel(abs(r.reaction(a, rot, 1)), 6 * E * inertia * abs(d) / L**2)
    # Restrained heating: the bar pushes on its supports.
    assert rel(r.bar_force_at(bar, "N", 0.5, 2), -E * A * 1.2e-5 * dT)
    assert rel(r.reaction(a, "dx", 2), E * A * 1.2e-5 * dT)
    # Second order amplifies the fixed-end moment of the load by the axial
    # compression: q L^2 / 12 * 3 (tan u - u) / (u^2 tan u), u = L / 2 sqrt(P / E I).
    both = m.load_case("load and heat")
    both.bar_uniform(bar, **{load: -q})
    both.thermal(bar, dt=dT)
    u = L / 2 * math.sqrt(E * A * 1.2e-5 * dT / (E * inertia))
    amplified = q * L**2 / 12 * 3 * (math.tan(u) - u) / (u * u * math.tan(u))
    assert rel(m.solve_second_order(case=3).results().reaction(a, rot), sign * amplified)
    # An influence line: a unit load on a held node goes into its own support.
    assert m.influence_line("reaction", [a, b], 1 if option == "plane" else 2, node=a,
                            comp=1 if option == "plane" else 2).values == [-1.0, 0.0]
    # A time history has no DOF to integrate; the buckling analyses have nothing to move.
    assert [len(row) for h in m.time_history(0.01, [[]] * 3)[:3] for row in h] == [0] * 9
    # The member vibrates between its held ends: as the clamped Rayleigh
    # beam in the plane the load bends and, in space, in its twist, first at
    # pi / L sqrt(G J / (rho (Iy + Iz))).
    omegas = m.modal_frequencies()
    const = lambda v: (lambda xi: v + 0.0 * xi)
    want = list(member_eigenvalues(L, const(E * inertia), None, const(7850.0 * A), const(7850.0 * inertia),
                                   ends=("clamped", "clamped"), count=1))
    if option == "spatiale":
        want.append(math.pi / L * math.sqrt(E / (2 * (1 + NU)) * J / (7850.0 * (IY + IZ))))
    for w in want:
        assert min(abs(x / w - 1) for x in omegas) < 1e-9
    assert all(w > 0 for w in omegas)
    # Held at every DOF it still buckles between its ends on its own, as the
    # clamped member: the heat's compression reaches 4 pi^2 E I / L^2 (its
    # weaker plane in space) at the multiplier both buckling drivers give.
    n_heat = E * A * 1.2e-5 * dT
    clamped = 4 * math.pi**2 * E * min((IZ,) if option == "plane" else (IY, IZ)) / (L**2 * n_heat)
    assert rel(m.buckling_loads(2)[0], clamped, 1e-9)
    assert rel(m.buckling_lambda_bisection(2), clamped, 1e-9)
    # The load alone compresses nothing: nothing buckles.
    held_text = "every DOF of the structure is held (no free DOF): it has no "
    for call, text in (
        (lambda: m.buckling_loads(0), "buckling analysis failed: assembly error: unsupported: buckling: " + held_text +
         "buckling mode (no bar carries an axial force between its held ends)"),
        (lambda: m.buckling_lambda_bisection(0), "lambda-bisection failed: lambda-bisection: variable load case 0 "
         "produces zero axial force in every bar \u2014 there is no geometric stiffness to scale (no uniform unit "
         "compression is substituted by design \u2014 pass an explicit non-zero reference case)"),
    ):
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == text


def test_gerber_hinge():
    # Clamped at 0, hinge at the middle node on the second bar's origin, propped at the end.
    L, P = 4.0, 8e3
    m, nodes, bars, lc = beam(2, 2 * L, supports=[(0, "dx dy rz"), (2, "dy")], releases={1: {"rz_or": True}})
    lc.nodal_force(nodes[1], fy=-P)
    r = m.solve()
    # The hinged span carries nothing (load at the hinge goes to the cantilever).
    assert abs(r.reaction(nodes[2], "dy")) < 1e-6 * P
    assert rel(r.reaction(nodes[0], "rz"), P * L)
    assert abs(r.bar_force_at(bars[1], "Mz", 0.0)) < 1e-6 * P * L


@pytest.mark.parametrize("sy", [None, 5e-4])
@pytest.mark.parametrize("hinges", [("rz_ex",), ("rz_or",), ("rz_or", "rz_ex")])
def test_values_along_a_released_bar_follow_its_own_end_rotation(hinges, sy):
    # The same loaded bar hinged twice over: by end releases on nodes held in
    # rotation, and by nodes left free to turn (the next bar released there so
    # that only this bar holds the node). Between its ends the bar must read
    # the same deflection, section rotation and moment: at a release it turns
    # apart from its node.
    def model(by_release):
        m, nodes, bars, lc = beam(2, 8.0, sy=sy, releases={
            0: {h: True for h in hinges} if by_release else {}, 1: {} if by_release else {"rz_or": True}})
        ends = {"rz_or": 0, "rz_ex": 1}
        for i in (0, 1):
            turns = not by_release and any(ends[h] == i for h in hinges)
            m.support(nodes[i], "dx dy" if turns else "dx dy rz")
        m.support(nodes[2], "dy")
        lc.bar_uniform(bars[0], wy=-1e4)
        lc.bar_concentrated(bars[0], 0.3, fy=-3e3)
        lc.bar_linear(bars[0], wy1=0.0, wy2=-2e3)
        lc.dislocation(bars[0], 0.6, [0.0, 0.0, 0.0, 2e-3])
        lc.shear_dislocation(bars[0], 0.45, vy=1e-3)
        return m.solve(), bars[0]
    (r, bar), (ref, ref_bar) = model(True), model(False)
    for xi in (0.0, 0.2, 0.45, 0.5, 0.6, 0.6 + 1e-9, 0.85, 1.0):
        for dof in ("dy", "rz"):
            assert r.bar_disp_at(bar, dof, xi) == pytest.approx(ref.bar_disp_at(ref_bar, dof, xi), rel=1e-9, abs=1e-15)
        assert r.bar_force_at(bar, "Mz", xi) == pytest.approx(ref.bar_force_at(ref_bar, "Mz", xi), rel=1e-9, abs=1e-6)


def test_equilibrium_of_a_space_frame():
    m = tavo.Model()
    mat = m.add_material(30e9, rho=2500.0)
    sec = m.add_section(sx=0.3, sy=0.25, sz=0.25, ix=0.01, iy=0.02, iz=0.03)
    pts = [(0, 0, 0), (6, 0, 0), (6, 4, 0), (0, 4, 0)]
    base = [m.add_node(*p) for p in pts]
    top = [m.add_node(x, y, 5.0) for x, y, _ in pts]
    for b, t in zip(base, top):
        m.add_bar(b, t, sec, mat)
        m.support(b, "dx dy dz rx ry rz")
    for i in range(4):
        m.add_bar(top[i], top[(i + 1) % 4], sec, mat)
    lc = m.load_case()
    lc.self_weight()
    lc.nodal_force(top[1], fx=20e3, fy=-5e3, mz=3e3)
    r = m.solve()
    total = [sum(r.reaction(n, d) for n in base) for d in ("dx", "dy", "dz")]
    weight = 2500.0 * 0.3 * 9.81 * (4 * 5.0 + 2 * 6.0 + 2 * 4.0)
    assert rel(total[0], -20e3, 1e-9) and rel(total[1], 5e3, 1e-9) and rel(total[2], weight, 1e-9)


def test_maxwell_betti_reciprocity():
    m = tavo.Model()
    mat = m.add_material(30e9)
    sec = m.add_section(sx=0.3, sy=0.2, sz=0.2, ix=0.01, iy=0.02, iz=0.03)
    a, b, c = m.add_node(0, 0, 0), m.add_node(5, 1, 2), m.add_node(9, -2, 3)
    m.add_bar(a, b, sec, mat, beta=0.3)
    m.add_bar(b, c, sec, mat)
    m.support(a, "dx dy dz rx ry rz")
    m.elastic_support(c, kz=1e6, ky=2e5)
    l1, l2 = m.load_case(), m.load_case()
    l1.nodal_force(b, fz=1.0)
    l2.nodal_force(c, mx=1.0)
    r = m.solve()
    assert rel(r.node_disp(c, "rx", 0), r.node_disp(b, "dz", 1), 1e-9)


def test_superposition_equals_combine_and_envelope_brackets():
    m, nodes, bars, _ = beam(4, 8.0, supports=[(0, "dx dy"), (4, "dy")])
    q, p = m.load_case(), m.load_case()
    for b in bars:
        q.bar_uniform(b, wy=-1e3)
    p.nodal_force(nodes[2], fy=-5e3)
    both = m.load_case()
    for b in bars:
        both.bar_uniform(b, wy=-1e3)
    both.nodal_force(nodes[2], fy=-5e3)
    r = m.solve()
    c = r.combine([(1, 1.0), (2, 1.0)])
    for n in nodes:
        assert rel(c.node_disp(n, "dy"), r.node_disp(n, "dy", 3), 1e-9) or abs(r.node_disp(n, "dy", 3)) < 1e-15
    env = r.envelope([[(1, 1.0)], [(2, 1.5)], [(1, 1.35), (2, 1.5)]])
    for n in nodes:
        values = [r.combine(t).node_disp(n, "dy") for t in ([(1, 1.0)], [(2, 1.5)], [(1, 1.35), (2, 1.5)])]
        assert env.node_disp(n, "dy", 0) == min(values) and env.node_disp(n, "dy", 1) == max(values)
    with pytest.raises(ValueError, match="envelope bound"):
        env.bar_force_at(bars[0], "Mz", 0.5)
    # The bounds are not states: they combine and envelope no further.
    with pytest.raises(ValueError, match="^combine: a case index is out of range$"):
        env.combine([(0, 1.0)])
    with pytest.raises(ValueError, match="^envelope: a case index is out of range, a source is non-superposable"):
        env.envelope([[(1, 1.0)]])


COMBOS = [[(0, 1.0)], [(1, 1.5)], [(0, 1.35), (1, 1.5), (2, -0.8)], [(2, 1.0), (1, -0.7)]]
FORCES = ("N", "Ty", "Tz", "Mx", "My", "Mz")


@pytest.fixture(scope="module")
def space_envelope():
    """A bent spatial frame under three cases that load every component, and
    the envelope of four combinations of them."""
    m = tavo.Model("spatiale")
    mat = m.add_material(E, nu=NU)
    sec = m.add_section(sx=A, ix=J, iy=IY, iz=IZ)
    pts = [(0, 0, 0), (0, 0, 4), (5, 0, 4), (5, 3, 4)]
    nodes = [m.add_node(*p) for p in pts]
    bars = [m.add_bar(nodes[i], nodes[i + 1], sec, mat, beta=0.2 * i) for i in range(3)]
    m.support(nodes[0], "dx dy dz rx ry rz")
    m.support(nodes[-1], "dz")
    cases = [m.load_case() for _ in range(3)]
    for b in bars:
        cases[0].bar_uniform(b, wz=-2e3)
    cases[1].nodal_force(nodes[2], fx=3e3, fy=-4e3, mx=1e3)
    cases[2].bar_uniform(bars[1], wy=1.5e3, local=True)
    cases[2].nodal_force(nodes[1], fy=2e3, mz=-5e2)
    r = m.solve()
    return r, bars, r.envelope(COMBOS)


@pytest.mark.parametrize("end, xi", [("origin", 0.0), ("extremity", 1.0)])
def test_envelope_end_forces_are_the_combinations_extremes(space_envelope, end, xi):
    r, bars, env = space_envelope
    tables = [dict(env.table("contr", case, end).rows()) for case in (0, 1)]
    for b in bars:
        for k, comp in enumerate(FORCES):
            values = [r.combine(t).bar_force_at(b, comp, xi) for t in COMBOS]
            pair = env.bar_force_at(b, comp, xi, 0)
            # Either bound case answers with the same pair, min first.
            assert env.bar_force_at(b, comp, xi, 1) == pair
            assert pair == pytest.approx((min(values), max(values)), rel=1e-12, abs=1e-9)
            shown = sorted(t[f"bar {b}"][k] for t in tables)
            assert pair == tuple(shown)
    # Signs: the column (first bar) carries the deck's weight as compression,
    # so the lower bound of its N, tension positive, is negative at both ends.
    low, high = env.bar_force_at(bars[0], "N", xi, 0)
    assert low <= r.bar_force_at(bars[0], "N", xi, 0) < 0 and low < high


def test_envelope_reads_along_bars_only_at_their_ends(space_envelope):
    _, bars, env = space_envelope
    for xi in (1e-12, 0.5, 1.0 - 1e-16):
        with pytest.raises(ValueError, match="^case 1 is an envelope bound: values along a bar"):
            env.bar_force_at(bars[1], "Mz", xi, 1)
    with pytest.raises(ValueError, match="^no bar 99 in results$"):
        env.bar_force_at(99, "N", 0.0)
    with pytest.raises(ValueError, match="^case index 2 is out of range: these results hold 2 cases, indices 0 to 1 "):
        env.bar_force_at(bars[0], "N", 0.0, 2)


@pytest.mark.parametrize(
    "build, text",
    [
        (lambda m: m.add_cable_element(1, 2, 2.9, 1e8, w=50.0),
         "analysis failed: model carries cable elements, which the linear statics (solve and everything built on "
         "it) does not take (a cable's catenary is geometrically nonlinear): solve the model with "
         "solve_cable_static, or draw each cable as a bar of its Ernst chord stiffness (cable_k_comb) for a linear "
         "analysis"),
        (lambda m: m.add_bar(1, 99, 1, 1), "analysis failed: model error: bar 2 references missing node 99"),
    ],
)
def test_refusals(build, text):
    m, nodes, bars, lc = beam(1, 3.0, option="spatiale", supports=[(0, "dx dy dz rx ry rz")])
    build(m)
    with pytest.raises(ValueError) as info:
        m.solve()
    assert str(info.value).startswith(text)


def test_mechanism_is_not_positive_definite():
    # Pinned, a hinge, a roller, all in line: held as a whole, the two halves
    # fold about the hinge.
    m, nodes, bars, lc = beam(2, 3.0, supports=[(0, "dx dy"), (2, "dy")], releases={0: dict(rz_ex=True)})
    lc.nodal_force(nodes[1], fy=-1e3)
    with pytest.raises(ValueError, match="^analysis failed: solve error: matrix not positive-definite"):
        m.solve()


@pytest.mark.parametrize("option, held, free", [
    ("plane", "dy rz", "dx"),
    ("spatiale", "dx dy dz ry rz", "rx"),
])
def test_rigid_body_motion_names_its_node_and_dof(option, held, free):
    # Both ends held in all but one DOF: the bar moves as a rigid body along
    # that DOF, and the refusal says where, in the words of `support`: at the
    # bar's first node, as the geometry decides it before any pivot.
    m = tavo.Model(option)
    mat = m.add_material(E=210e9, nu=0.3)
    sec = m.add_section(sx=5e-3, iy=3e-5, iz=4e-5, ix=2e-6)
    a, b = m.add_node(0.0, 0.0, 0.0), m.add_node(4.0, 0.0, 0.0)
    m.add_bar(a, b, sec, mat)
    m.support(a, held)
    m.support(b, held)
    m.load_case("Q").nodal_force(b, fy=-1e3)
    with pytest.raises(ValueError) as info:
        m.solve()
    assert str(info.value) == (
        "analysis failed: model error: no support, spring or Winkler foundation restrains a rigid-body motion of the "
        f"structure (singular stiffness): unrestrained DOF at node {a}, DOF {free}")


def _pinned_portal(m, sec, mat, held):
    # Columns pinned to the beam and to the ground, no bracing: the frame sways
    # freely; with `held` the joint rotations are supported too.
    a, b, c, d = (m.add_node(x, y, 0.0) for x, y in ((0.0, 0.0), (0.0, 3.3), (4.7, 3.3), (4.7, 0.0)))
    pin = dict(rz_or=held, rz_ex=True)
    m.add_bar(a, b, sec, mat, **pin)
    m.add_bar(b, c, sec, mat, rz_or=held, rz_ex=held)
    m.add_bar(d, c, sec, mat, **pin)
    for n in (a, d):
        m.support(n, "dx dy rz" if held else "dx dy")
    if held:
        m.support(b, "rz")
        m.support(c, "rz")
    m.load_case("Q").nodal_force(b, fx=1e3)
    # The sway: the beam slides along x; free column bases turn with it.
    return {(b, "dx"), (c, "dx")} | (set() if held else {(a, "rz"), (d, "rz")})


def _rollers(m, sec, mat):
    # A beam on vertical rollers only: it slides along its axis.
    a, b, c = (m.add_node(x, 0.0, 0.0) for x in (0.0, 5.0, 10.0))
    m.add_bar(a, b, sec, mat)
    m.add_bar(b, c, sec, mat)
    m.support(a, "dy")
    m.support(c, "dy")
    m.load_case("Q").nodal_force(b, fy=-1e3)
    return {(n, "dx") for n in (a, b, c)}


def _free_twist(m, sec, mat):
    # A spatial bar held at both ends in all but its twist.
    a, b = m.add_node(0.0, 0.0, 0.0), m.add_node(5.0, 0.0, 0.0)
    m.add_bar(a, b, sec, mat)
    m.support(a, "dx dy dz ry rz")
    m.support(b, "dy dz ry rz")
    m.load_case("Q").nodal_force(b, fz=-1e3)
    return {(a, "rx"), (b, "rx")}


@pytest.mark.parametrize("option, build", [
    ("plane", lambda m, s, e: _pinned_portal(m, s, e, held=False)),
    ("plane", lambda m, s, e: _pinned_portal(m, s, e, held=True)),
    ("plane", _rollers),
    ("spatiale", _free_twist),
])
def test_every_mechanism_refusal_names_a_node_and_dof_that_moves(option, build):
    # A sway or a rigid-body slide may round its pivot off to a small positive
    # number rather than zero, and is then refused as near-singular: the
    # refusal still says where the structure moves.
    m = tavo.Model(option)
    mat = m.add_material(E=210e9, nu=0.3)
    sec = m.add_section(sx=5.38e-3, iz=8.36e-5, iy=6.04e-6, ix=2.0e-7)
    moving = build(m, sec, mat)
    with pytest.raises(ValueError) as info:
        m.solve()
    text = str(info.value)
    site = re.search(r" at node (\d+), DOF (\w+)$", text)
    assert site and (int(site[1]), site[2]) in moving, text


def stiff_frame_with_soft_bars():
    # Bars 5e10 times stiffer than their neighbours: a solution fails its
    # residual check, but every equation keeps a stiffness of its own.
    m = tavo.Model("plane")
    soft = m.add_material(E=210e9, nu=0.3)
    hard = m.add_material(E=1e22, nu=0.3)
    sec = m.add_section(sx=5.38e-3, iz=8.36e-5, iy=6.04e-6, ix=2.0e-7)
    ns = [m.add_node(1.7 * i, 0.3 * i * i, 0.0) for i in range(5)]
    for i in range(4):
        m.add_bar(ns[i], ns[i + 1], sec, hard if i % 2 else soft)
    m.support(ns[0], "dx dy rz")
    m.support(ns[-1], "dy")
    return m, ns


def test_a_stiff_frame_with_a_soft_bar_is_refused_without_a_mechanism_site():
    # The refusal names no node: no equation is a mechanism.
    m, ns = stiff_frame_with_soft_bars()
    m.load_case("Q").nodal_force(ns[2], fx=3e2, fy=-1e3)
    with pytest.raises(ValueError) as info:
        m.solve()
    text = str(info.value)
    assert text.startswith("analysis failed: solve error: near-singular system (load case 1: "), text
    assert text.endswith("the model is under-restrained (a near-mechanism) and the solution is unreliable"), text


@pytest.mark.parametrize("first_loaded", [1, 6, 9])
def test_the_first_case_that_fails_its_residual_check_is_named_among_many(first_loaded):
    # Cases are checked eight at a time: the refusal still names the first
    # failing case in case order, whether it opens a group or sits inside
    # one, and the unloaded cases before it (nothing to check) pass.
    m, ns = stiff_frame_with_soft_bars()
    for c in range(1, 12):
        lc = m.load_case()
        if c >= first_loaded:
            lc.nodal_force(ns[2], fx=3e2 * c, fy=-1e3)
    with pytest.raises(ValueError, match=rf"^analysis failed: solve error: near-singular system \(load case "
                                         rf"{first_loaded}: "):
        m.solve()


def test_generalized_stress_is_the_weighted_sum_of_internal_forces():
    m, nodes, bars, lc = beam(2, 4.0, supports=[(0, "dx dy rz")])
    lc.nodal_force(nodes[-1], fx=3e3, fy=-2e3)
    lc.bar_uniform(bars[0], wy=-1e3)
    r = m.solve()
    w = [0.5, -2.0, 0.0, 0.0, 0.0, 1e-3]
    for xi in (0.0, 0.4, 1.0):
        # The plane model carries N, Ty and Mz; the weights of the others are 0.
        forces = [r.bar_force_at(bars[0], c, xi) if c in ("N", "Ty", "Mz") else 0.0
                  for c in ("N", "Ty", "Tz", "Mx", "My", "Mz")]
        assert r.generalized_stress_at(bars[0], w, 2.5, xi) == pytest.approx(
            2.5 + sum(a * f for a, f in zip(w, forces)), rel=1e-15)
    assert r.generalized_stress_at(bars[0], [1, 0, 0, 0, 0, 0]) == r.bar_force_at(bars[0], "N", 0.0)
    with pytest.raises(ValueError, match=r"^expected a sequence of length 6 \(got 5\)") as info:
        r.generalized_stress_at(bars[0], [1, 0, 0, 0, 0])
    assert info.value.__notes__ == ["while processing 'coeffs'"]
    with pytest.raises(ValueError, match=r"^case index 1 is out of range: these results hold 1 case, index 0 "):
        r.generalized_stress_at(bars[0], w, case=1)


def test_result_queries_refuse_clearly():
    m, nodes, bars, lc = beam(1, 3.0, supports=[(0, "dx dy rz")])
    r = m.solve()
    with pytest.raises(ValueError, match="^unknown DOF 'ux', expected one of `dx`, `dy`, `dz`, `rx`, `ry`, `rz`$"):
        r.node_disp(99, "ux")
    with pytest.raises(ValueError, match="^no result for node -4 case 0$"):
        r.node_disp(-4, "dx")
    with pytest.raises(ValueError, match="^unknown component 'FX', expected one of `N`, `Ty`, `Tz`, `Mx`, `My`, `Mz`$"):
        r.bar_force_at(bars[0], "FX", 0.5)
    with pytest.raises(ValueError, match="^no bar 99 in results$"):
        r.bar_disp_at(99, "dx", 0.5)
    with pytest.raises(TypeError):
        tavo.Results()


CASE_COUNTING = "(a case index counts from 0 in the order of the load cases; LoadCase.id counts from 1)"


def two_cases():
    """A cantilever with two load cases of ids 1 and 2, tip loads 1 kN and 2 kN down."""
    m, nodes, bars, first = beam(1, 3.0, supports=[(0, "dx dy rz")])
    cases = [first, m.load_case("two")]
    for k, lc in enumerate(cases):
        lc.nodal_force(nodes[-1], fy=-1e3 * (k + 1))
    return m.solve(), nodes, bars, cases


def test_a_load_case_is_read_at_its_id_less_one():
    # The support holds the tip load up: the reaction of the case of id 2 is
    # +2 kN, and the shear all along is the tip load, -2 kN.
    r, nodes, bars, cases = two_cases()
    assert [lc.id for lc in cases] == [1, 2]
    for lc in cases:
        assert r.reaction(nodes[0], "dy", lc.id - 1) == pytest.approx(1e3 * lc.id, rel=1e-12)
        assert r.bar_force_at(bars[0], "Ty", 0.5, lc.id - 1) == pytest.approx(-1e3 * lc.id, rel=1e-12)


@pytest.mark.parametrize(
    "query",
    [lambda r, n, b, c: r.node_disp(n[1], "dy", c),
     lambda r, n, b, c: r.reaction(n[0], "DX", case=c),
     lambda r, n, b, c: r.bar_force_at(b[0], "N", 0.5, c),
     lambda r, n, b, c: r.bar_force_at(99, "N", 0.5, c),
     lambda r, n, b, c: r.bar_disp_at(b[0], "dy", 1.0, c),
     lambda r, n, b, c: r.generalized_stress_at(b[0], [1, 0, 0, 0, 0, 0], case=c),
     lambda r, n, b, c: r.table("depla", c),
     lambda r, n, b, c: r.table("contr", case=c, bars=[b[0]]),
     lambda r, n, b, c: r.contrg_table([("top", 0.1, 0.0)], {b[0]: (1.0, 1.0, 1.0)}, c),
     lambda r, n, b, c: r.combine([(0, 1.0), (c, 1.0)]),
     lambda r, n, b, c: r.envelope([[(0, 1.0)], [(c, -1.0)]])],
    ids=["node_disp", "reaction", "bar_force_at", "missing_bar", "bar_disp_at", "generalized_stress_at", "table",
         "lister", "contrg_table", "combine", "envelope"])
def test_a_case_index_past_the_last_says_how_cases_count(query):
    # The id of the second case passed as its index: past the end, the
    # refusal blames the case index, not a node or bar that exists.
    r, nodes, bars, cases = two_cases()
    with pytest.raises(ValueError) as e:
        query(r, nodes, bars, cases[1].id)
    text = str(e.value)
    assert text.endswith("case index 2 is out of range: these results hold 2 cases, indices 0 to 1 " + CASE_COUNTING)
    assert text.split("case index")[0] in ("", "RESU: ", "combine: ", "envelope: "), text


def test_a_single_case_is_counted_as_such():
    m, nodes, bars, lc = beam(1, 3.0, supports=[(0, "dx dy rz")])
    with pytest.raises(ValueError) as e:
        m.solve().combine([(0, 1.0)]).reaction(nodes[0], "dy", 1)
    assert str(e.value) == "case index 1 is out of range: these results hold 1 case, index 0 " + CASE_COUNTING


@pytest.mark.parametrize("doc", [tavo.LoadCase.id, tavo.Results.node_disp, tavo.Results.reaction,
                                 tavo.Results.bar_force_at, tavo.Results.bar_disp_at,
                                 tavo.Results.generalized_stress_at, tavo.Results.table, tavo.Results.contrg_table,
                                 tavo.Results.combine, tavo.Results.envelope])
def test_help_says_a_case_index_counts_from_0_and_an_id_from_1(doc):
    text = " ".join(doc.__doc__.split())
    assert "counted from 0" in text or "counts from 0" in text, text
    assert "LoadCase.id` counts from 1" in text or "id - 1" in text, text


@pytest.mark.parametrize("xi, shown", [(7.0, "7"), (-1e-9, "-1e-9"), (1.0000001, "1.0000001"),
                                       (float("nan"), "NaN"), (float("inf"), "inf")])
def test_values_along_a_bar_refuse_abscissas_off_the_bar(xi, shown):
    # A cantilever's shear is constant along it: extrapolating the end values
    # beyond the tip would invent forces in a part of the structure that is
    # not there.
    m, nodes, bars, lc = beam(1, 3.0, supports=[(0, "dx dy rz")])
    lc.nodal_force(nodes[-1], fy=-1e3)
    r = m.solve()
    text = "^" + re.escape(f"xi must be in [0, 1] (got {shown})") + "$"
    for query in (lambda: r.bar_force_at(bars[0], "Ty", xi), lambda: r.bar_disp_at(bars[0], "dy", xi),
                  lambda: r.generalized_stress_at(bars[0], [1, 0, 0, 0, 0, 0], xi=xi)):
        with pytest.raises(ValueError, match=text):
            query()
    for end in (0.0, 1.0):
        assert r.bar_force_at(bars[0], "Ty", end) == pytest.approx(r.bar_force_at(bars[0], "Ty", 0.5))


THREADS_SCRIPT = r"""
import os, sys, tavo
os.sched_setaffinity(0, {0}) if sys.argv[1] == "1" else None
m = tavo.Model()
mat = m.add_material(30e9, rho=2500.0)
sec = m.add_section(sx=0.3, sy=0.2, sz=0.2, ix=0.01, iy=0.02, iz=0.03)
nodes = [[m.add_node(5.0 * i, 4.0 * j, 0.0) for j in range(12)] for i in range(30)]
for i in range(30):
    for j in range(12):
        if i + 1 < 30: m.add_bar(nodes[i][j], nodes[i + 1][j], sec, mat)
        if j + 1 < 12: m.add_bar(nodes[i][j], nodes[i][j + 1], sec, mat)
for j in range(12):
    m.support(nodes[0][j], "dx dy dz rx ry rz"); m.support(nodes[-1][j], "dz")
for k in range(40):
    lc = m.load_case()
    lc.self_weight()
    lc.nodal_force(nodes[k % 30][k % 12], fz=-1e4 * (k + 1), mx=3e3)
for k in range(40):
    m.load_case().nodal_force(nodes[(7 * k) % 30][k % 12], fz=-2e4 * (k + 1), my=1e3)
r = m.solve()
print(",".join(r.node_disp(n, d, c).hex() for c in range(80) for row in nodes[::7] for n in row[::5] for d in ("dz", "rx")))
"""


def test_results_do_not_depend_on_the_thread_count():
    if len(os.sched_getaffinity(0)) < 2:
        pytest.skip("needs at least two processors")
    outs = [subprocess.run([sys.executable, "-c", THREADS_SCRIPT, n], capture_output=True, text=True, check=True).stdout
            for n in ("1", "all")]
    assert outs[0] == outs[1] and outs[0]


def test_point_load_cases_give_the_bits_of_cases_assembled_whole():
    """A case of nodal forces alone is assembled from its loaded nodes only;
    a bar load of zero sends the same case through the assembly over every
    DOF. Displacements and reactions must agree bit for bit: at a support
    turned in plan (its loads turned into its frame), with two loads on one
    node, over several blocks of cases."""
    def model(with_zero_bar_load):
        m = tavo.Model("spatiale")
        mat, sec = m.add_material(E, nu=NU), m.add_section(sx=A, ix=J, iy=IY, iz=IZ)
        nodes = [[m.add_node(4.0 * i, 3.0 * j, 0.0) for j in range(3)] for i in range(6)]
        bars = [m.add_bar(nodes[i][j], nodes[i + 1][j], sec, mat) for i in range(5) for j in range(3)]
        bars += [m.add_bar(nodes[i][j], nodes[i][j + 1], sec, mat) for i in range(6) for j in range(2)]
        for j in range(3):
            m.support(nodes[0][j], "dx dy dz rx ry rz")
        m.support(nodes[-1][1], "dy dz", rot_alpha=0.4)
        m.support(nodes[-1][0], "dz")
        free = [n for row in nodes[1:] for n in row]
        for k in range(70):
            lc = m.load_case()
            node = free[k % len(free)]
            lc.nodal_force(node, fx=1e3 * (k - 35), fy=2e3, fz=-1e4 * (k + 1), mx=3e2, mz=-1e2)
            if k % 3 == 0:
                lc.nodal_force(node, fz=-7e3 / 3, my=1e2)
            if k % 5 == 0:
                lc.nodal_force(nodes[-1][1], fx=5e3, fy=-4e3, mz=2e2)
            if with_zero_bar_load:
                lc.bar_uniform(bars[k % len(bars)], wy=0.0)
        return m, [n for row in nodes for n in row]

    (m1, nodes), (m2, _) = model(False), model(True)
    r1, r2 = m1.solve(), m2.solve()
    dofs = ("dx", "dy", "dz", "rx", "ry", "rz")
    for c in range(70):
        for n in nodes:
            for d in dofs:
                assert r1.node_disp(n, d, c).hex() == r2.node_disp(n, d, c).hex(), (c, n, d)
                assert r1.reaction(n, d, c).hex() == r2.reaction(n, d, c).hex(), (c, n, d)
    # The turned support carries its load's share: not a zero to compare.
    assert r1.reaction(nodes[16], "dy", 0) != 0.0


def _uniform_overflow(lc, nodes, bars):
    lc.bar_uniform(bars[0], wy=1e308)


def _two_point_loads_overflow(lc, nodes, bars):
    # Two finite point loads on one node whose sum overflows.
    lc.nodal_force(nodes[1], fy=1e308)
    lc.nodal_force(nodes[1], fy=1e308)


@pytest.mark.parametrize("load", [_uniform_overflow, _two_point_loads_overflow])
def test_overflowing_load_is_named_not_taken_for_a_mechanism(load):
    m, nodes, bars, lc = beam(2, 10.0, supports=[(0, "dx dy rz")])
    load(lc, nodes, bars)
    with pytest.raises(ValueError) as info:
        m.solve()
    assert str(info.value) == (
        "analysis failed: assembly error: unsupported: load case 1 has a non-finite load "
        "(check the load values, material densities and expansion coefficients)")


def test_empty_combination_is_refused():
    m, nodes, bars, lc = beam(1, 3.0, supports=[(0, "dx dy rz")])
    r = m.solve()
    with pytest.raises(ValueError, match="^combine: a case index is out of range$"):
        r.combine([])
    with pytest.raises(ValueError, match="^envelope: "):
        r.envelope([[(0, 1.0)], []])
    # A model without load cases still solves; its results have no case 0.
    m = tavo.Model("plane")
    mat, sec = m.add_material(E), m.add_section(sx=A, ix=J, iy=IY, iz=IZ)
    a, b = m.add_node(0, 0, 0), m.add_node(2, 0, 0)
    m.add_bar(a, b, sec, mat)
    m.support(a, "dx dy rz")
    r = m.solve()
    with pytest.raises(ValueError, match="^case index 0 is out of range: these results hold no case$"):
        r.node_disp(b, "dy")
    with pytest.raises(ValueError, match="^combine: case index 0 is out of range: these results hold no case$"):
        r.combine([(0, 1.0)])
    with pytest.raises(ValueError, match="^case index 0 is out of range: these results hold no case$"):
        r.bar_force_at(1, "N", 0.5)


def test_results_are_independent_of_the_model():
    m, nodes, bars, lc = beam(2, 4.0, supports=[(0, "dx dy rz")])
    lc.nodal_force(nodes[-1], fy=-1e3)
    r = m.solve()
    before = r.node_disp(nodes[-1], "dy")
    lc.nodal_force(nodes[-1], fy=-1e3)
    assert r.node_disp(nodes[-1], "dy") == before
    assert m.solve().node_disp(nodes[-1], "dy") == pytest.approx(2 * before, rel=1e-12)


@pytest.mark.parametrize("kind", [
    lambda lc, bars: [lc.thermal(b, dt=25.0, gy=12.0) for b in bars],
    lambda lc, bars: lc.self_weight(gx=-1.0, gy=-9.81, gz=0.0),
    lambda lc, bars: lc.bar_uniform(bars[1], wy=-2e4),
], ids=["thermal", "self_weight", "uniform"])
def test_bar_values_are_independent_of_later_loads_and_of_the_model(kind):
    # A result reads its case's loads inside bars when a bar is asked for;
    # loads added to the case afterwards, or the model gone, must not show.
    m, nodes, bars, lc = beam(3, 6.0, supports=[(0, "dx dy rz"), (-1, "dy")])
    kind(lc, bars)
    r = m.solve()

    def values():
        return [r.bar_force_at(b, c, xi) for b in bars for c in ("N", "Ty", "Mz") for xi in (0.0, 0.3, 1.0)]

    before = values()
    assert max(abs(v) for v in before) > 1.0
    for b in bars:
        lc.thermal(b, dt=-40.0, gy=5.0)
    lc.self_weight(gy=-9.81, gz=0.0)
    lc.bar_uniform(bars[0], wy=-1e4)
    assert values() == before
    fresh = m.solve()
    assert fresh.bar_force_at(bars[0], "Mz", 0.0) != r.bar_force_at(bars[0], "Mz", 0.0)
    del m, lc, fresh
    assert values() == before
