"""A bar end released about a rotation turns on its own in buckling and
vibration modes, its member bending between its ends as the member does: a
pinned member drawn as one bar buckles at Euler's load and vibrates at its
pinned frequencies, a truss drawn one bar per member buckles as the truss
cut into many bars. Statics are untouched; every eigen driver (buckling,
bisection, buckling and modes about a saved state, modes) sees the same
member."""
import math

import numpy as np
import pytest

import _cable_stayed as cs
import _through_truss as tt
import tavo
from _builders import plane_warren
from _member_ode import linear_law, member_eigenvalues, parabolic_law

E, NU, RHO = 2.1e11, 0.3, 7850.0
G = E / (2 * (1 + NU))
L = 6.0
A, I = 2e-2, 2e-6  # r^2 / L^2 = 3e-6: rotary inertia a small term of the frequencies
EULER = math.pi ** 2 * E * I / L ** 2
PINNED_FIXED = 4.493409457909064 ** 2 * E * I / L ** 2  # first root of tan x = x
HOLD = {  # option: (the held node, the node at the other end held across the bar only), the rotations held
    "plane": ("dx dy rz", "dy rz"),
    "grill": ("dz rx ry", "dz ry"),
    "spatiale": ("dx dy dz rx ry rz", "dy dz ry rz"),
}
RELEASE = {"plane": ("rz",), "grill": ("ry",), "spatiale": ("ry", "rz")}


def member(option="plane", ends="both", n=1, section=None, bed=None, beta=0.0, axis=(1.0, 0.0, 0.0), released=None,
           frame=None, rho=RHO):
    """A straight member of length L from the origin along `axis`, drawn as n
    bars: held across it at both ends, along it at the origin, and against
    every rotation at its end nodes. `ends` says where it is released about
    the rotations of RELEASE[option] (or `released`): "both", "origin",
    "extremity" (the other end then clamped). Pushed by a unit force along
    it when the option has axial forces. `frame`: the extremity's support
    turned by 90 degrees about Z and written in its own axes.
    (model, node ids, bar ids)."""
    m = tavo.Model(option)
    mat = m.add_material(E, nu=NU, rho=rho)
    sec = m.add_section(**(section or dict(sx=A, iz=I, iy=I, ix=2 * I)))
    nodes = [m.add_node(*[L * i / n * c for c in axis]) for i in range(n + 1)]
    rel = released or RELEASE[option]
    bars = []
    for i in range(n):
        kw = {}
        if i == 0 and ends in ("both", "origin"):
            kw.update({f"{r}_or": True for r in rel})
        if i == n - 1 and ends in ("both", "extremity"):
            kw.update({f"{r}_ex": True for r in rel})
        bars.append(m.add_bar(nodes[i], nodes[i + 1], sec, mat, beta=beta, **kw))
        if bed:
            m.bar_soil(bars[-1], **bed)
    held, across = HOLD[option]
    m.support(nodes[0], held)
    if frame:
        # The frame's dx is global Y, its dy global -X: blocking dx there holds the member across.
        m.support(nodes[-1], across.replace("dy", "dx"), rot_alpha=math.pi / 2)
    else:
        m.support(nodes[-1], across)
    if option != "grill":
        m.load_case("push").nodal_force(nodes[-1], *[-c for c in axis])
    return m, nodes, bars


def unit(v):
    s = math.sqrt(sum(c * c for c in v))
    return tuple(c / s for c in v)


# ---------------------------------------------------------------- buckling of one member

SY = 2 * math.pi ** 2 * E * I / L ** 2 / G  # G As = 2 Pe: a deep member
BED = 5e5  # N/m2
BED_PCR = min(E * I * q * q + BED / (q * q) for q in (k * math.pi / L for k in range(1, 5)))

ONE_BAR_BUCKLING = {  # case: (member keywords, critical load, tolerance)
    "pinned": (dict(), EULER, 1e-12),
    "pinned, space, both planes": (dict(option="spatiale"), EULER, 1e-12),
    "pinned, space, oblique and rolled": (dict(option="spatiale", axis=unit((0.3, -0.5, 1.0)), beta=0.45),
                                          EULER, 1e-12),
    "released at the origin only": (dict(ends="origin"), PINNED_FIXED, 1e-12),
    "released at the extremity only": (dict(ends="extremity"), PINNED_FIXED, 1e-12),
    "held across in a turned support frame": (dict(frame=True), EULER, 1e-12),
    "shear-flexible (Engesser)": (dict(section=dict(sx=A, iz=I, iy=I, ix=2 * I, sy=SY)),
                                  EULER / (1 + EULER / (G * SY)), 1e-12),
    "on a Winkler bed": (dict(bed=dict(kfy=BED)), BED_PCR, 1e-12),
}


@pytest.mark.parametrize("case", ONE_BAR_BUCKLING)
def test_one_released_bar_buckles_at_the_members_load(case):
    """Condensed with the elastic stiffness alone, such a member, its end
    nodes held, had no flexural buckling at all: its released rotations
    followed its chord, or the propped cantilever's shape, and left it no
    bending of its own."""
    kw, pcr, tol = ONE_BAR_BUCKLING[case]
    m, _, _ = member(**kw)
    got = m.buckling_loads(0)
    assert got[0] == pytest.approx(pcr, rel=tol)
    assert m.buckling_lambda_bisection(0) == pytest.approx(got[0], rel=1e-9)


def test_a_pinned_member_has_its_higher_buckling_loads_and_a_release_about_one_axis_frees_one_plane():
    """n^2 times Euler's load for the second and third modes (the third
    within the interior modes' own error, parts in 1e9); a member
    released about local z only (space, the weak plane y much stiffer
    across, iy = 4 iz) buckles in its released plane at Euler's load, and
    in the other plane, where its end nodes turn freely, at its own Euler
    load there: it bends between its ends in both planes (the one cubic bar
    buckled there at 12 E I / L^2)."""
    got = member()[0].buckling_loads(0)
    assert got[1] == pytest.approx(4 * EULER, rel=1e-12)
    assert got[2] == pytest.approx(9 * EULER, rel=1e-8)
    planes = _one_axis_member().buckling_loads(0)
    assert planes[0] == pytest.approx(EULER, rel=1e-9)
    assert any(x == pytest.approx(4 * EULER, rel=1e-9) for x in planes)
    assert not any(x == pytest.approx(12 * 4 * E * I / L ** 2, rel=1e-3) for x in planes)


def test_a_force_along_a_released_bar_steps_its_axial_force_where_it_acts():
    """Twice the end's push applied along the bar at 3/8 of it: the member
    buckles under the force as it steps there, which the interior modes
    take piece by piece. The quartic of its moments, which stood for it,
    put the first two loads 1.3e-4 and 8e-3 below the member cut into 64
    bars; the smooth modes leave the bend the step puts in the member's
    shear, 2e-5 and 1e-3 above."""
    def pushed(n):
        m = tavo.Model("plane")
        mat = m.add_material(E, nu=NU, rho=RHO)
        sec = m.add_section(sx=A, iz=I, iy=I, ix=2 * I)
        nodes = [m.add_node(L * i / n, 0.0, 0.0) for i in range(n + 1)]
        bars = [m.add_bar(a, b, sec, mat, rz_or=n == 1, rz_ex=n == 1) for a, b in zip(nodes, nodes[1:])]
        m.support(nodes[0], "dx dy rz" if n == 1 else "dx dy")
        m.support(nodes[-1], "dy rz" if n == 1 else "dy")
        lc = m.load_case("push")
        lc.nodal_force(nodes[-1], fx=-1.0)
        if n == 1:
            lc.bar_concentrated(bars[0], 0.375, fx=-2.0)
        else:
            lc.nodal_force(nodes[3 * n // 8], fx=-2.0)
        return m.buckling_loads(0)[:2]
    one, cut = pushed(1), pushed(64)
    assert cut[0] < one[0] < cut[0] * (1 + 3e-5)
    assert cut[1] < one[1] < cut[1] * (1 + 2e-3)


def _one_axis_member():
    """A space member along X released about local z at both ends; its end
    nodes held in translation, against twist and about Z, free about Y."""
    m = tavo.Model("spatiale")
    mat = m.add_material(E, nu=NU, rho=RHO)
    sec = m.add_section(sx=A, iz=I, iy=4 * I, ix=2 * I)
    a, b = m.add_node(0, 0, 0), m.add_node(L, 0, 0)
    m.add_bar(a, b, sec, mat, rz_or=True, rz_ex=True)
    m.support(a, "dx dy dz rx rz")
    m.support(b, "dy dz rz")
    m.load_case("push").nodal_force(b, fx=-1.0)
    return m


# ---------------------------------------------------------------- vibration of one member


def rayleigh_omega(k, bed=0.0):
    """Pinned member with rotary inertia rho I on a bed of modulus `bed`."""
    q = k * math.pi / L
    return math.sqrt((E * I * q ** 4 + bed) / (RHO * A * (1 + I / A * q * q)))


def propped_omegas():
    """The member clamped at its origin and pinned at its extremity, from its
    differential equation (Rayleigh beam)."""
    c = lambda v: (lambda xi: v + 0.0 * xi)
    return list(member_eigenvalues(L, c(E * I), None, c(RHO * A), c(RHO * I), ends=("clamped", "pinned"), count=2))


ONE_BAR_FREQUENCIES = {  # case: (member keywords, oracle of its two lowest bending frequencies, tolerance)
    "pinned": (dict(), lambda: [rayleigh_omega(1), rayleigh_omega(2)], 1e-10),
    # Its twist moves between its ends on its own too, in space and in a
    # grill: the dense path's rounding, eps times the pencil's largest
    # eigenvalue, which the twist's interior modes raise, reaches 3e-10 of
    # the bending ones.
    "pinned, grill": (dict(option="grill"), lambda: [rayleigh_omega(1), rayleigh_omega(2)], 1e-9),
    "pinned, space, both planes": (dict(option="spatiale"), lambda: [rayleigh_omega(1)] * 2, 1e-9),
    "on a Winkler bed": (dict(bed=dict(kfy=BED)), lambda: [rayleigh_omega(1, BED), rayleigh_omega(2, BED)], 1e-10),
    "released at the extremity only": (dict(ends="extremity"), propped_omegas, 1e-9),
}


@pytest.mark.parametrize("case", ONE_BAR_FREQUENCIES)
def test_one_released_bar_vibrates_at_the_members_frequencies(case):
    """Against the pinned Rayleigh beam and the propped one. The rotary
    inertia follows the member's own turn, which the released rotations'
    linear interpolation between the ends missed (6e-5 of the second
    pinned frequency, 9e-6 of the first propped one). Condensed with the
    elastic stiffness alone, such a member, its end nodes held, had no
    bending mode at all (its first came from its axial or torsional
    stiffness)."""
    kw, oracle, tol = ONE_BAR_FREQUENCIES[case]
    got = member(**kw)[0].modal_frequencies()[:2]
    assert got == pytest.approx(oracle(), rel=tol)


# ---------------------------------------------------------------- a varying section, a shear area


# A 12 m concrete member of a solid section 0.8 m wide, its depth varying:
# a haunch 1.2 / 0.6 / 1.2 m (add_section_var_para) or a taper from 1.2 to
# 0.6 m (add_section_var_lin), with or without the shear area 5/6 of its
# area in each plane.
MEMBER_L, WIDTH, CONCRETE = 12.0, 0.8, dict(E=35e9, nu=0.2, rho=2500.0)
C_G = CONCRETE["E"] / (2 * (1 + CONCRETE["nu"]))
DEPTHS = {"haunch": (1.2, 0.6, 1.2), "taper": (1.2, 0.6), "constant": (1.2,)}


def depth_props(h, shear):
    p = dict(sx=WIDTH * h, iz=WIDTH * h ** 3 / 12, iy=h * WIDTH ** 3 / 12, ix=0.2 * WIDTH * h ** 3)
    if shear:
        p.update(sy=5 / 6 * WIDTH * h, sz=5 / 6 * WIDTH * h)
    return p


def depth_section(m, kind, shear, reverse=False):
    stations = [depth_props(h, shear) for h in DEPTHS[kind]]
    if reverse:
        stations.reverse()
    if kind == "haunch":
        return m.add_section_var_para(*stations)
    if kind == "taper":
        return m.add_section_var_lin(*stations, "y")
    return m.add_section(**stations[0])


def depth_member(kind, shear, ends, reverse=False):
    """The member along global Y drawn as one bar, released about z at its
    origin and, when ends[1] is "pinned", at its extremity (clamped
    otherwise); its end nodes held across and against rotation, its top free
    along it, pushed there by 1 MN. `reverse`: drawn from its other end.
    (model, top node)"""
    m = tavo.Model("plane")
    mat = m.add_material(**CONCRETE)
    a, b = m.add_node(0.0, 0.0, 0.0), m.add_node(0.0, MEMBER_L, 0.0)
    if reverse:
        a, b = b, a
    sec = depth_section(m, kind, shear, reverse)
    end_or, end_ex = (ends[1], ends[0]) if reverse else ends
    m.add_bar(a, b, sec, mat, rz_or=end_or == "pinned", rz_ex=end_ex == "pinned")
    bottom, top = (b, a) if reverse else (a, b)
    m.support(bottom, "dx dy rz")
    m.support(top, "dx rz")
    m.load_case("P").nodal_force(top, fy=-1e6)
    return m, top


def bending_omegas(m, top):
    """The bending frequencies of depth_member's member: a million tonnes
    on its top along it brings its axial mode far below them, first."""
    return m.modal_analysis([(top, [0.0, 1e9, 0.0, 0.0, 0.0, 0.0])]).omegas()[1:]


def depth_laws(kind, shear):
    """EI, GA (None without a shear area), rho A, rho I along the member."""
    st = [depth_props(h, shear) for h in DEPTHS[kind]]
    if kind == "haunch":
        law = lambda q: parabolic_law(*[p[q] for p in st])
    elif kind == "taper":
        law = lambda q: linear_law(st[0][q], st[1][q], cubic=q == "iz")
    else:
        law = lambda q: linear_law(st[0][q], st[0][q])
    e, rho = CONCRETE["E"], CONCRETE["rho"]
    iz, sx = law("iz"), law("sx")
    ga = (lambda xi, sy=law("sy"): C_G * sy(xi)) if shear else None
    return (lambda xi: e * iz(xi)), ga, (lambda xi: rho * sx(xi)), (lambda xi: rho * iz(xi))


DEPTH_MEMBERS = [(kind, shear, ends) for kind in ("haunch", "taper") for shear in (False, True)
                 for ends in (("pinned", "pinned"), ("pinned", "clamped"))] + [
    ("constant", True, ("pinned", "clamped"))]


@pytest.mark.parametrize("kind, shear, ends", DEPTH_MEMBERS,
                         ids=[f"{k}{' sheared' if s else ''} {e[1]}" for k, s, e in DEPTH_MEMBERS])
def test_a_varying_or_shear_flexible_member_of_one_bar_buckles_and_vibrates_as_its_equation(kind, shear, ends):
    """Its three lowest buckling loads and bending frequencies against the
    member's own differential equation (collocation, parts in 1e9). The
    member's end field is its own elastic field (the bending of E I(x) and
    G A(x)), on which the geometric stiffness and the mass act as the
    stiffness does; the interior modes were a prismatic member's and the
    end rotations' mass linear: the haunch pinned at both ends buckled 34 %
    above its load (27.88 MN for 20.84) and vibrated 15 % above, the taper
    15 % below, a shear area shifted every mode past the first by 2 to 8 %,
    the propped member with a shear area even its first."""
    ei, ga, rho_a, rho_i = depth_laws(kind, shear)
    p = lambda xi: 1e6 + 0.0 * xi
    want = member_eigenvalues(MEMBER_L, ei, ga, rho_a, rho_i, p, ends=ends)
    got = depth_member(kind, shear, ends)[0].buckling_loads(0)[:3]
    assert got == pytest.approx(list(want), rel=2e-8)
    want = member_eigenvalues(MEMBER_L, ei, ga, rho_a, rho_i, ends=ends)
    got = bending_omegas(*depth_member(kind, shear, ends))[:3]
    assert got == pytest.approx(list(want), rel=2e-8)


def test_a_tapered_member_drawn_from_its_other_end_is_the_same_member():
    """Its buckling loads and frequencies whichever end its bar starts from,
    the taper drawn the other way: propped, so that the released end and
    the taper's sense both matter."""
    for shear in (False, True):
        drawn = [depth_member("taper", shear, ("pinned", "clamped"), r) for r in (False, True)]
        loads = [m.buckling_loads(0)[:4] for m, _ in drawn]
        assert loads[1] == pytest.approx(loads[0], rel=1e-10)
        omegas = [bending_omegas(*d)[:4] for d in drawn]
        assert omegas[1] == pytest.approx(omegas[0], rel=1e-10)


@pytest.mark.parametrize("shear", [False, True])
def test_a_haunched_member_buckles_in_both_planes_as_each_planes_equation(shear):
    """In space, turned and rolled, released about both axes: its loads are
    the member's of each plane's rigidities (the depth's and the width's,
    each following the haunch's law, with each plane's shear area), merged."""
    axis = unit((0.3, -0.5, 1.0))
    m = tavo.Model("spatiale")
    mat = m.add_material(**CONCRETE)
    a, b = m.add_node(0.0, 0.0, 0.0), m.add_node(*[MEMBER_L * c for c in axis])
    m.add_bar(a, b, depth_section(m, "haunch", shear), mat, beta=0.45, ry_or=True, rz_or=True, ry_ex=True,
              rz_ex=True)
    m.support(a, "dx dy dz rx ry rz")
    m.support(b, "dy dz rx ry rz")  # free along X only: the bar alone holds it there
    m.load_case("P").nodal_force(b, *[-1e6 * c for c in axis])
    st = [depth_props(h, shear) for h in DEPTHS["haunch"]]
    law = lambda q: parabolic_law(*[p[q] for p in st])
    ei, ga, rho_a, rho_i = depth_laws("haunch", shear)
    ei_z = lambda xi, iy=law("iy"): CONCRETE["E"] * iy(xi)
    ga_z = (lambda xi, sz=law("sz"): C_G * sz(xi)) if shear else None
    p = lambda xi: 1e6 + 0.0 * xi
    want = sorted(list(member_eigenvalues(MEMBER_L, ei, ga, rho_a, rho_i, p, count=4)) +
                  list(member_eigenvalues(MEMBER_L, ei_z, ga_z, rho_a, rho_i, p, count=4)))[:4]
    assert m.buckling_loads(0)[:4] == pytest.approx(want, rel=2e-8)


@pytest.mark.parametrize("kind", ["haunch", "taper"])
def test_second_order_holds_a_varying_member_up_to_its_buckling_load_and_no_further(kind):
    """Second order on the same bar, whose beam-column integrates the
    member's own equation, converges at 0.999 of the first multiplier and
    refuses the load at 1.001 of it (it refused the haunch at 22.9 MN where
    the multiplier promised 27.9)."""
    lam = depth_member(kind, False, ("pinned", "pinned"))[0].buckling_loads(0)[0]
    for share, holds in ((0.999, True), (1.001, False)):
        m, top = depth_member(kind, False, ("pinned", "pinned"))
        m.load_case("PQ").nodal_force(top, fy=-share * lam * 1e6, fx=1e3)
        if holds:
            m.solve_second_order(1)
        else:
            with pytest.raises(ValueError, match="went indefinite"):
                m.solve_second_order(1)


# ---------------------------------------------------------------- a truss drawn one bar per member


TRUSS_I = 2e-6


def warren(per, panels=6, load=1e5):
    """A Warren truss of 2 m panels, 1.5 m deep, every member pinned at both
    ends and drawn as `per` bars (plane_warren). (model, bar ids)"""
    return plane_warren(dict(E=E, nu=NU, rho=RHO), dict(sx=2e-3, iz=TRUSS_I, iy=TRUSS_I, ix=4e-6), per, panels,
                        load, pinned=True)


def first_member_euler(m, bars):
    """The multiplier at which the most compressed member, a 2 m chord, reaches
    its Euler load in the truss's linear state."""
    r = m.solve()
    n = min(r.bar_force_at(b, "N", 0.5) for b in bars)
    return math.pi ** 2 * E * TRUSS_I / 4.0 / -n


def test_a_truss_drawn_one_bar_per_member_buckles_and_vibrates_as_it_cut_into_eight():
    """Its most compressed chord buckles at its Euler load, and the truss
    vibrates with its members bending between their joints: one bar per
    member against eight (whose bars between the end ones carry the cubic's
    own error, 3e-5 here, and whose axial field is finer, which moves the
    frequencies by up to 1e-4). One bar per member used to buckle at a
    multiplier of 199 where 1.727 is right, and its first frequency was 4 %
    high."""
    (one, bars), (eight, _) = warren(1), warren(8)
    got, want = one.buckling_loads(0)[:3], eight.buckling_loads(0)[:3]
    assert got == pytest.approx(want, rel=1e-4)
    assert got[0] == pytest.approx(first_member_euler(one, bars), rel=1e-9)
    got, want = one.modal_frequencies()[:4], eight.modal_frequencies()[:4]
    assert got == pytest.approx(want, rel=2e-4)


def test_a_long_truss_past_the_dense_range_buckles_at_its_chords_euler_load():
    """Sixty panels, one bar per member: the unknowns of its released bars
    take the sparse solvers past 1000, which find the same member."""
    m, bars = warren(1, panels=60, load=1e4)
    want = first_member_euler(m, bars)
    assert m.buckling_loads(0)[0] == pytest.approx(want, rel=1e-8)
    assert m.buckling_lambda_bisection(0) == pytest.approx(want, rel=1e-8)
    assert m.modal_frequencies()[0] > 0


# ---------------------------------------------------------------- about a saved state, without mass, at a free joint


@pytest.mark.parametrize("share", [0.0, 0.5])
def test_about_a_compressed_state_a_pinned_bar_buckles_and_vibrates_as_the_beam_column(share):
    """A state under `share` of Euler's load: the added load buckles it at
    the rest (1 - share of it), and it vibrates at
    omega^2 = (E I q^4 - P q^2) / (rho A (1 + r^2 q^2)), q = k pi / L: the
    beam-column's frequencies, exact for its sine modes."""
    m, nodes, _ = member()
    m.load_case("state").nodal_force(nodes[-1], fx=-share * EULER)
    t = m.tangent_of_case(m.solve(), 1)
    add = tavo.PhaseLoads()
    add.nodal_force(nodes[-1], fx=-1.0)
    assert m.buckling_on_state(t, add)[0] == pytest.approx((1 - share) * EULER, rel=1e-9)
    p = share * EULER
    want = [math.sqrt((E * I * q ** 4 - p * q * q) / (RHO * A * (1 + I / A * q * q)))
            for q in (k * math.pi / L for k in (1, 2))]
    got = m.modal_frequencies_on_state(t)[:2]
    assert got[0] == pytest.approx(want[0], rel=1e-9)
    assert got[1] == pytest.approx(want[1], rel=1e-4)
    modes = m.modal_analysis_on_state(t).omegas()[:2]
    assert modes == pytest.approx(got, rel=1e-12)


def test_a_released_bar_without_mass_stiffens_its_joint_and_brings_no_mode():
    """A cantilever column of one bar carrying a lumped mass at its head,
    braced sideways by a pinned link of one bar; neither bar has density.
    One mode: omega^2 = (3 E I / h^3 + E A / l) / m, the link's released
    rotations and bending carrying neither mass nor any stiffness of the
    head's."""
    h, link, mass = 4.0, 3.0, 2e4
    m = tavo.Model("plane")
    mat = m.add_material(E, nu=NU)
    sec = m.add_section(sx=A, iz=I, iy=I, ix=2 * I)
    foot, head, wall = m.add_node(0, 0, 0), m.add_node(0, h, 0), m.add_node(link, h, 0)
    m.add_bar(foot, head, sec, mat)
    m.add_bar(head, wall, sec, mat, rz_or=True, rz_ex=True)
    m.support(foot, "dx dy rz")
    m.support(wall, "dx dy rz")
    r = m.modal_analysis([(head, [mass, 0, 0, 0, 0, 0])])
    k = 3 * E * I / h ** 3 + E * A / link
    assert r.omegas() == pytest.approx([math.sqrt(k / mass)], rel=1e-9)


def test_a_joint_no_bar_holds_moves_nothing_in_any_eigen_driver():
    """Every bar at the middle node released about z and the node free to
    turn: that turn moves nothing, and modes and buckling are those of the
    node held against it."""
    def model(held):
        m = tavo.Model("plane")
        mat = m.add_material(E, nu=NU, rho=RHO)
        sec = m.add_section(sx=A, iz=I, iy=I, ix=2 * I)
        a, b, c = (m.add_node(x, 0, 0) for x in (0.0, L, 2 * L))
        m.add_bar(a, b, sec, mat, rz_ex=True)
        m.add_bar(b, c, sec, mat, rz_or=True)
        m.support(a, "dx dy rz")
        m.support(c, "dy rz")
        if held:
            m.support(b, "rz")
        m.load_case("push").nodal_force(c, fx=-1.0)
        return m
    free, held = model(False), model(True)
    for driver in (lambda m: m.modal_frequencies(), lambda m: m.modal_analysis([]).omegas(),
                   lambda m: m.buckling_loads(0), lambda m: [m.buckling_lambda_bisection(0)]):
        assert driver(free) == driver(held)


# ---------------------------------------------------------------- second order
#
# In second order a released bar bends as the beam-column free to turn at
# its released end, loaded by the loads inside it: the axial force amplifies
# the member's own bending, and beyond its buckling load the state is
# refused. Condensed with the elastic stiffness alone, one pinned bar kept
# the linear end rotation whatever the force, and converged past its
# buckling load.

Q = 1000.0  # N/m across the member


def pinned_end_rotation(p, bed=0.0):
    """Origin rotation of a pinned member under Q across it and P along it,
    on a bed of modulus `bed`: the sine series of the beam-column,
    w_k = 4 Q / (k pi) / (E I q^4 - P q^2 + bed), q = k pi / L, odd k."""
    total = 0.0
    for k in range(1, 4000, 2):
        q = k * math.pi / L
        total += q * 4 * Q / (k * math.pi) / (E * I * q ** 4 - p * q * q + bed)
    return total


def second_order_member(share, n=1, arms=False, bed=None):
    """The pinned member of `n` bars under `share` of its critical load
    and Q across it (along local -y); on rigid arms 0.3 m above its nodes
    (its end nodes clamped, its ends released at the arm tops) when `arms`.
    (second-order results, the first bar, the origin node)."""
    m = tavo.Model("plane")
    mat = m.add_material(E, nu=NU)
    sec = m.add_section(sx=A, iz=I, iy=I, ix=2 * I)
    arm = (0.0, 0.3, 0.0) if arms else None
    nodes = [m.add_node(L * i / n, 0.0, 0.0) for i in range(n + 1)]
    bars = []
    for i in range(n):
        kw = dict(ecc_or=arm, ecc_ex=arm) if arms else {}
        bars.append(m.add_bar(nodes[i], nodes[i + 1], sec, mat, rz_or=i == 0, rz_ex=i == n - 1, **kw))
        if bed:
            m.bar_soil(bars[-1], kfy=bed)
    m.support(nodes[0], "dx dy rz")
    m.support(nodes[-1], "dy rz")
    pcr = EULER if not bed else BED_PCR
    lc = m.load_case("P and Q")
    lc.nodal_force(nodes[-1], fx=-share * pcr)
    for b in bars:
        lc.bar_uniform(b, wy=-Q)
    return m.solve_second_order().results(), bars[0], nodes[0]


SECOND_ORDER_PINNED = {  # case: (keywords, relative tolerance)
    "one bar": (dict(), 1e-9),
    "one bar on rigid arms": (dict(arms=True), 1e-9),
    "one bar on a Winkler bed": (dict(bed=BED), 1e-9),
    "eight bars": (dict(n=8), 1e-9),
}


@pytest.mark.parametrize("share", [0.5, 0.9])
@pytest.mark.parametrize("case", SECOND_ORDER_PINNED)
def test_a_pinned_member_in_second_order_turns_its_ends_as_the_beam_column(case, share):
    """Its released end turns as the beam-column's (the linear rotation
    times about 1 / (1 - P / Pcr): 9.9 times at 0.9, where one bar tied to
    the elastic condensation kept the linear one), while its reactions stay
    Q L / 2 and its end moments zero. Each bar bends as the beam-column, on
    its bed too, so eight bars give it as one does; the series is the
    oracle on the bed."""
    kw, tol = SECOND_ORDER_PINNED[case]
    r, bar, origin = second_order_member(share, **kw)
    bed = kw.get("bed", 0.0)
    want = -pinned_end_rotation(share * (BED_PCR if bed else EULER), bed)
    assert r.bar_disp_at(bar, "rz", 0.0) == pytest.approx(want, rel=tol)
    if not bed:
        assert r.reaction(origin, "dy") == pytest.approx(Q * L / 2, rel=1e-12)
    assert abs(r.bar_force_at(bar, "Mz", 0.0)) < 1e-9 * Q * L * L


def test_a_pinned_bar_past_its_buckling_load_is_refused_in_second_order():
    with pytest.raises(ValueError, match="went indefinite"):
        second_order_member(1.05)


def propped_base_moment(p):
    """Base moment of the member clamped at its origin and pinned at its
    extremity, under Q across it and P along it: the beam-column
    E I w'''' + P w'' = Q solved in closed form."""
    k = math.sqrt(p / (E * I))
    rows = [([1, 0, 1, 0], 0.0), ([0, 1, 0, k], 0.0),
            ([1, L, math.cos(k * L), math.sin(k * L)], Q * L * L / (2 * p)),
            ([0, 0, -k * k * math.cos(k * L), -k * k * math.sin(k * L)], Q / p)]
    # w = a + b x + c cos kx + d sin kx + Q x^2 / (2 P), four conditions.
    coef = np.linalg.solve(np.array([r for r, _ in rows]), -np.array([v for _, v in rows]))
    return E * I * (-k * k * coef[2] + Q / p)


@pytest.mark.parametrize("share", [0.3, 0.6])
def test_a_propped_member_of_one_bar_holds_the_beam_columns_base_moment(share):
    """Released at its head over a node held against rotation and clamped
    at its foot: one bar carries the amplified base moment of the
    beam-column (8842 N.m at 0.6 of its load, where the bar tied to the
    elastic condensation kept the linear 4500: -49 %)."""
    m, nodes, bars = member(ends="extremity")
    p = share * PINNED_FIXED
    lc = m.load_case("P and Q")
    lc.nodal_force(nodes[-1], fx=-p)
    lc.bar_uniform(bars[0], wy=-Q)
    r = m.solve_second_order(case=1).results()
    assert abs(r.reaction(nodes[0], "rz")) == pytest.approx(propped_base_moment(p), rel=1e-8)
    assert abs(r.bar_force_at(bars[0], "Mz", 1.0)) < 1e-9 * Q * L * L


def space_member_loads(n, kind, share=0.5):
    """The pinned space member (both planes released) of n bars along X
    under `share` of its Euler load and one load inside it, given on the
    member and handed to each of its bars over the stretch it covers:
    "concentrated" (across both planes at 0.3 of it), "linear" (across
    both planes, linear along it) or "curvature" (kappa_y and kappa_z
    imposed from 0.2 to 0.9 of it, linear). Second-order results and the
    member's first bar."""
    m, nodes, bars = member(option="spatiale", n=n)
    lc = m.load_case("P and the load")
    lc.nodal_force(nodes[-1], fx=-share * EULER)
    for i, bar in enumerate(bars):
        a, b = i / n, (i + 1) / n
        if kind == "concentrated" and a <= 0.3 < b:
            lc.bar_concentrated(bar, (0.3 - a) * n, fy=-4e3, fz=2.5e3, local=True)
        if kind == "linear":
            lc.bar_linear(bar, wy1=-1e3 * (1 + a), wz1=6e2 * (1 - a), wy2=-1e3 * (1 + b), wz2=6e2 * (1 - b),
                          local=True)
        if kind == "curvature" and a < 0.9 and b > 0.2:
            x1, x2 = max(a, 0.2), min(b, 0.9)
            k = [(1e-3 * (1 + 3 * (x - 0.2)), -6e-4 * (2 - x)) for x in (x1, x2)]
            lc.imposed_strain_linear(bar, (x1 - a) * n, (x2 - a) * n, (0.0, 0.0, *k[0]), (0.0, 0.0, *k[1]))
    return m.solve_second_order(case=1).results(), bars[0]


@pytest.mark.parametrize("kind", ["concentrated", "linear", "curvature"])
def test_the_loads_inside_a_released_bar_bend_its_member_in_second_order(kind):
    """Each load inside the bar works on the member's bending, in both planes
    (forces across it, curvatures imposed along part of it): one bar turns
    its released ends as the member cut into 32 bars does, each bar the
    beam-column."""
    one, bar = space_member_loads(1, kind)
    fine, first = space_member_loads(32, kind)
    for dof in ("ry", "rz"):
        want = fine.bar_disp_at(first, dof, 0.0)
        assert abs(want) > 1e-5
        assert one.bar_disp_at(bar, dof, 0.0) == pytest.approx(want, rel=1e-9)


# ---------------------------------------------------------------- buckling in slices


@pytest.mark.parametrize("stay_iz", [1e-6, 1e-4])
def test_a_cable_stayed_bridge_of_stays_without_bending_buckles_as_its_dense_pencil(stay_iz):
    """Forty stays drawn as pinned bars of a strand bundle's bending
    stiffness, in tension: their own bending puts hundreds of multipliers of
    about -1e-7 beside the wanted ones. Past the dense range (four bars a
    deck segment), the lowest multipliers are those of the same bridge's
    pencil assembled and solved densely, every stay cut into pieces and the
    deck and pylons bending as members (their cuts extrapolated); the bridge
    was refused as unconverged at Iz = 1e-6."""
    got = cs.cable_stayed(stay_iz=stay_iz).buckling_loads()
    want = cs.extrapolated_multipliers(stay_iz=stay_iz)
    assert len(got) == 24 and got == sorted(got) and got[0] > 0.0
    assert got[:6] == pytest.approx(want, rel=3e-8)


def test_a_long_through_truss_buckles_at_its_global_mode_then_at_its_bracing_euler_loads():
    """Sixty panels, one pinned bar a member: past its first (global) mode
    the multipliers come in clusters of like members, the top bracing's
    Euler loads, each twice (both planes of its square section), which
    stalled a single Lanczos basis for half a minute. The first is the
    inertia bisection's; the next 23 are pi^2 E I / L^2 / -N of the bars,
    in order."""
    panels = 60
    m, _ = tt.through_truss(panels, 1)
    got = m.buckling_loads()
    r = m.solve()
    euler = []
    for bar, (p, q, s, pin_or, pin_ex, kind) in enumerate(tt.members(panels), start=1):
        n = r.bar_force_at(bar, "N", 0.5)
        if kind == "top bracing" and n < 0.0:
            sec = tt.SECTIONS[s]
            euler += 2 * [math.pi ** 2 * tt.E * min(sec["iy"], sec["iz"]) / math.dist(p, q) ** 2 / -n]
    euler.sort()
    assert 0.0 < got[0] < euler[0]
    assert got[0] == pytest.approx(m.buckling_lambda_bisection(0), rel=1e-8)
    assert got[1:24] == pytest.approx(euler[:23], rel=1e-9)
