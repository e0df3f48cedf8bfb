"""A member drawn as one bar stretches along its axis and twists about it
as the member does, in its modes and in a time history: the bar's motion on
its axis between its ends is its end values' field plus the member's own
interior modes, as its bending is. Oracles: the wave equation's closed
forms (the rod's (2k - 1) pi c / 2L and k pi c / L, c = sqrt(E / rho); the
shaft's with sqrt(G J / (rho I_p)); beta tan beta = rho A L / M with a point
mass at its tip), its collocation (_member_ode.rod_omegas) along a varying
section, and the same structure cut into many bars."""
import math

import numpy as np
import pytest
from scipy.optimize import brentq

import tavo
from _member_ode import linear_law, parabolic_law, rod_omegas

E, NU, RHO = 2.1e11, 0.3, 7850.0
G = E / (2 * (1 + NU))
L, A = 6.0, 2e-2
IX, IPOL = 1e-4, 1e-2  # a shaft twisting far below its stretching
# Its bending inertias: a radius of gyration far past its length, so that
# the member's own bending between its held nodes, its rotary inertia
# prevailing, lies among its axial modes and not below them all (the range
# stops below 0.9 of the third of its own).
BENT = 10.0
C, CT = math.sqrt(E / RHO), math.sqrt(G * IX / (RHO * IPOL))
TIP_MASS = 2 * RHO * A * L  # twice the rod's
TIP_DISC = 0.5 * RHO * IPOL * L  # half the shaft's


def among(want, got):
    """Each frequency wanted is one of the modes (the member's own bending
    between its held nodes lies among them): the largest relative gap."""
    return max(min(abs(x / w - 1) for x in got) for w in want)


def tan_roots(ratio, count=3):
    """beta tan beta = ratio: a member fixed at its origin whose free tip
    carries 1 / ratio of its own inertia."""
    return [brentq(lambda b: b * math.tan(b) - ratio, k * math.pi + 1e-12, k * math.pi + math.pi / 2 - 1e-12)
            for k in range(count)]


def member(motion, tip, n=1):
    """A member of length L along X drawn as n bars, clamped at its origin,
    its other nodes held but in `motion` ("axial": dx, "twist": rx); its
    extremity free in it ("free", "mass": carrying TIP_MASS or TIP_DISC) or
    held ("held"). (model, nodal masses)"""
    m = tavo.Model("plane" if motion == "axial" else "spatiale")
    mat = m.add_material(E, nu=NU, rho=RHO)
    sec = m.add_section(sx=A, iz=BENT, iy=BENT, ix=IX, ipol=IPOL)
    nodes = [m.add_node(L * i / n, 0.0, 0.0) for i in range(n + 1)]
    for i in range(n):
        m.add_bar(nodes[i], nodes[i + 1], sec, mat)
    m.support(nodes[0], "dx dy rz" if motion == "axial" else "dx dy dz rx ry rz")
    across = "dy rz" if motion == "axial" else "dx dy dz ry rz"
    for i, node in enumerate(nodes[1:], start=1):
        m.support(node, across + (" " + ("dx" if motion == "axial" else "rx") if tip == "held" and i == n else ""))
    masses = []
    if tip == "mass":
        masses = [(nodes[-1], [TIP_MASS, 0, 0, 0, 0, 0] if motion == "axial" else [0, 0, 0, TIP_DISC, 0, 0])]
    return m, masses


CLOSED = {  # (motion, tip): the first three angular frequencies
    ("axial", "free"): [(2 * k - 1) * math.pi * C / (2 * L) for k in (1, 2, 3)],
    ("axial", "held"): [k * math.pi * C / L for k in (1, 2, 3)],
    ("axial", "mass"): [b * C / L for b in tan_roots(RHO * A * L / TIP_MASS)],
    ("twist", "free"): [(2 * k - 1) * math.pi * CT / (2 * L) for k in (1, 2, 3)],
    ("twist", "held"): [k * math.pi * CT / L for k in (1, 2, 3)],
    ("twist", "mass"): [b * CT / L for b in tan_roots(RHO * IPOL * L / TIP_DISC)],
}


@pytest.mark.parametrize("motion, tip", CLOSED, ids=[f"{m}, tip {t}" for m, t in CLOSED])
def test_a_member_of_one_bar_stretches_and_twists_at_its_own_frequencies(motion, tip):
    """On its end values alone the rod was 10 % high in its first axial
    frequency and had no second; held at both ends it was refused as having
    no free DOF, where it has the member's own modes."""
    m, masses = member(motion, tip)
    got = m.modal_analysis(masses).omegas()
    assert among(CLOSED[motion, tip], got) < 1e-9
    assert all(w > 0 for w in got)


def test_a_rod_of_one_bar_and_of_sixteen_vibrate_alike():
    """The member cut fine: each short bar's own axial frequencies lie far
    above, and the drawings agree with each other and the closed form."""
    one, _ = member("axial", "free")
    fine, _ = member("axial", "free", n=16)
    want = CLOSED["axial", "free"]
    assert among(want, fine.modal_frequencies()) < 1e-9
    assert among(want, one.modal_frequencies()) < 1e-9


# ---------------------------------------------------------------- varying sections


CONCRETE, MEMBER_L, WIDTH = dict(E=35e9, nu=0.2, rho=2500.0), 12.0, 0.8
DEPTHS = {"haunch": (1.2, 0.6, 1.2), "taper": (1.2, 0.6)}


def depth_props(h):
    """A box of depth h whose bending inertias (a thousand times the solid
    section's) put its own bending among its axial modes (see BENT)."""
    return dict(sx=WIDTH * h, iz=1e3 * WIDTH * h ** 3 / 12, iy=1e3 * h * WIDTH ** 3 / 12, ix=0.2 * WIDTH * h ** 3)


def laws(kind):
    """Each property's law along the member, as the section reads it."""
    st = [depth_props(h) for h in DEPTHS[kind]]
    if kind == "haunch":
        return {q: parabolic_law(*[p[q] for p in st]) for q in st[0]}
    return {q: linear_law(st[0][q], st[1][q], cubic=q == "iz") for q in st[0]}


def varying_member(kind, motion):
    """The member of depth DEPTHS[kind] along X drawn as one bar, clamped at
    its origin, its extremity free in `motion` alone."""
    m = tavo.Model("plane" if motion == "axial" else "spatiale")
    mat = m.add_material(**CONCRETE)
    st = [depth_props(h) for h in DEPTHS[kind]]
    sec = m.add_section_var_para(*st) if kind == "haunch" else m.add_section_var_lin(*st, "y")
    a, b = m.add_node(0.0, 0.0, 0.0), m.add_node(MEMBER_L, 0.0, 0.0)
    m.add_bar(a, b, sec, mat)
    m.support(a, "dx dy rz" if motion == "axial" else "dx dy dz rx ry rz")
    m.support(b, "dy rz" if motion == "axial" else "dx dy dz ry rz")
    return m


@pytest.mark.parametrize("kind", DEPTHS)
@pytest.mark.parametrize("motion", ["axial", "twist"])
def test_a_varying_member_of_one_bar_moves_as_its_equation(kind, motion):
    """Its motion's own frequencies from the section's law (E A(x) and
    rho A(x); G J(x) and rho (I_y + I_z)(x), a varying section's twisting
    mass), with its bending between its clamped ends among them: the
    modes of the member's own motion on its axis are those of its wave
    equation."""
    law = laws(kind)
    ce = CONCRETE["E"]
    if motion == "axial":
        rigidity, inertia = (lambda xi: ce * law["sx"](xi)), (lambda xi: CONCRETE["rho"] * law["sx"](xi))
    else:
        g = ce / (2 * (1 + CONCRETE["nu"]))
        rigidity = lambda xi: g * law["ix"](xi)
        inertia = lambda xi: CONCRETE["rho"] * (law["iy"](xi) + law["iz"](xi))
    want = rod_omegas(MEMBER_L, rigidity, inertia)
    got = varying_member(kind, motion).modal_frequencies()
    assert among(want, got) < 1e-9
    assert all(x > 0 for x in got)


# ---------------------------------------------------------------- time histories


PERIOD = 4 * L / C  # the rod's first, fixed at its origin and free at its tip


@pytest.mark.parametrize("rise, agree", [(0.0, 3e-2), (PERIOD / 4, 2e-4)], ids=["step", "quarter-period rise"])
def test_a_rod_of_one_bar_answers_an_axial_load_as_it_cut_fine(rise, agree):
    """A load on the free tip of a rod fixed at its origin, all at once or
    rising as a half cosine: the wave runs along the rod and back, the tip
    moving between nil and up to twice its static displacement FL / EA.
    Drawn as one bar the rod was a single spring and mass (k = EA / L,
    m = rho A L / 3), 92 % and 86 % of that off the rod cut into 32 bars;
    it now moves as they do. The step puts 4 % of the response in modes
    past those one bar resolves; a load rising over a quarter period next
    to none."""
    force, steps, dt = 1e6, 400, PERIOD / 200
    pushed = [force * (1.0 if not rise else 0.5 - 0.5 * math.cos(math.pi * min(1.0, k * dt / rise)))
              for k in range(steps + 1)]
    pushed[0] = 0.0

    def tip_history(n):
        m, _ = member("axial", "free", n)
        rows = [[0.0] * (n - 1) + [f] for f in pushed]  # the tip's dx is the last equation
        return np.array([row[-1] for row in m.time_history(dt, rows)[0]])

    one, fine = tip_history(1), tip_history(32)
    static = force * L / (E * A)
    assert np.max(np.abs(one - fine)) < agree * static
    assert one.min() > -1e-3 * static  # it moves the way it is pushed
    assert 1.6 * static < np.max(one) < 2.0 * static


# ---------------------------------------------------------------- the ground moving along the member


@pytest.mark.parametrize("n", [1, 16])
def test_a_rod_takes_its_share_of_a_ground_motion_along_it_as_the_continuum(n):
    """The ground moving the rod's clamped origin along its axis: the rod's
    k-th mode holds 8 / ((2k - 1)^2 pi^2) of its mass (the continuum's
    effective masses), whether it is drawn as one bar or cut fine. Drawn as
    one bar, the interior modes carry all of that share but what the
    end values' field moves: their rows of M r load them."""
    m, _ = member("axial", "free", n)
    r = m.modal_analysis()
    total = RHO * A * L
    assert r.total_mass(0) == pytest.approx(total, rel=1e-12)
    omegas, effective, gammas = r.omegas(), r.effective_mass(0), r.participation(0)
    for k, want in enumerate(CLOSED["axial", "free"], start=1):
        i = min(range(len(omegas)), key=lambda j: abs(omegas[j] / want - 1))
        assert omegas[i] == pytest.approx(want, rel=1e-9)
        assert effective[i] == pytest.approx(8 * total / ((2 * k - 1) ** 2 * math.pi**2), rel=1e-8), k
        # The tip moves with the ground in the mode whose participation is
        # positive: phi(L) gamma carries the sign of sin((2k - 1) pi / 2).
        tip = r.mode_shape(i)[6 * n]
        assert tip * gammas[i] * (-1) ** (k + 1) > 0.0, k


def test_a_rod_of_one_bar_answers_a_ground_motion_along_it_as_it_cut_fine():
    """The ground's acceleration along the rod rising over a quarter period
    to a_g and held: the tip, relative to the ground, swings back between
    nil and up to twice the static u_s = rho a_g L^2 / (2 E) against the
    motion. Drawn as one bar the history loads its interior modes with
    their share of the ground's inertia, and the rod moves as it cut into
    32 bars; loading its ends alone it would move as a spring and mass of
    rho A L / 3 under a third of the rod's inertia."""
    ag, steps, dt = 3.0, 400, PERIOD / 200
    accel = [ag * (0.5 - 0.5 * math.cos(math.pi * min(1.0, k * dt / (PERIOD / 4)))) for k in range(steps + 1)]

    def tip_history(n):
        m, _ = member("axial", "free", n)
        return np.array([row[n - 1] for row in m.time_history(dt, m.seismic_force(0, accel))[0]])

    one, fine = tip_history(1), tip_history(32)
    static = RHO * ag * L**2 / (2 * E)
    assert np.max(np.abs(one - fine)) < 2e-4 * static
    assert one.max() < 1e-3 * static  # it lags behind the ground
    assert -2.0 * static < np.min(one) < -1.6 * static


# ---------------------------------------------------------------- past the dense path

FINE = 1100  # bars: as many free equations, past the dense path's limit


@pytest.mark.parametrize("motion, tip", CLOSED, ids=[f"{m}, tip {t}" for m, t in CLOSED])
def test_a_member_cut_fine_past_the_dense_path_moves_at_its_own_frequencies(motion, tip):
    """Cut into 1,100 bars the member lies far below each bar's own axial
    and torsional frequencies: its bars stay on their linear field and each
    mode takes their members' inertia between their ends. On the linear
    field alone its first three frequencies were high by the consistent
    mass's share, parts in 1e7 to 3e-6; they are the wave equation's to
    the rounding of the fine mesh."""
    m, masses = member(motion, tip, FINE)
    got = m.modal_analysis(masses).omegas()
    assert among(CLOSED[motion, tip], got) < 1e-9
    assert all(w > 0 for w in got)


def grillage(per, nx=15, ny=12, dx=2.0, dy=1.5):
    """A spatial concrete grillage of nx x ny bays clamped along its two
    short edges, each member drawn as `per` bars: 1,092 free equations one
    bar a member, past the dense path's limit."""
    m = tavo.Model("spatiale")
    mat = m.add_material(35e9, nu=0.2, rho=2500.0)
    sec = m.add_section(sx=0.5, ix=0.01, iy=0.02, iz=0.03)
    joint = {(i, j): m.add_node(i * dx, j * dy, 0.0) for i in range(nx + 1) for j in range(ny + 1)}

    def member(a, b):
        chain = [joint[a]] + [m.add_node((a[0] + (b[0] - a[0]) * k / per) * dx,
                                         (a[1] + (b[1] - a[1]) * k / per) * dy, 0.0)
                              for k in range(1, per)] + [joint[b]]
        for k in range(per):
            m.add_bar(chain[k], chain[k + 1], sec, mat)

    for i in range(nx + 1):
        for j in range(ny + 1):
            if i < nx:
                member((i, j), (i + 1, j))
            if j < ny:
                member((i, j), (i, j + 1))
    for j in range(ny + 1):
        for i in (0, nx):
            m.support(joint[i, j], "dx dy dz rx ry rz")
    return m


def test_a_grillage_past_the_dense_path_vibrates_as_it_cut_finer():
    """One bar, two and four a member, all past the dense path: the bars
    whose own twist the range does not reach stay on their linear field
    (cut in two, every twist and stretch), their members' inertia taken in
    each mode. The drawings' 25 frequencies agree to parts in 1e9 at the
    top, 1e11 at the first, where the linear twist left them 4e-5 to 9e-5
    apart."""
    w = {per: np.array(grillage(per).modal_frequencies()[:25]) for per in (1, 2, 4)}
    assert len(w[1]) == 25 and w[1][0] > 0 and np.all(np.diff(w[1]) >= 0)
    for per in (1, 2):
        gap = w[per] / w[4] - 1
        assert np.max(np.abs(gap)) < 5e-9, per
        assert np.max(np.abs(gap[:5])) < 1e-10, per
