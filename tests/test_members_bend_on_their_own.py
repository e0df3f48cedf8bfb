"""A member drawn as one bar, released or not, buckles as the member does:
a bar near a buckling load of its own bends between its ends on its own in
every buckling driver, its interior modes unknowns of the pencil as a
released bar's are. Oracles: the member's closed forms (Euler's columns,
Engesser's, the beam on an elastic foundation), its differential equation
(collocation, _member_ode), the same structure cut into many bars, and
second order, which solves every bar as the beam-column and must refuse a
load just past the first multiplier and hold one just below it."""
import math

import pytest

import tavo
from _builders import plane_warren
from _member_ode import linear_law, member_eigenvalues, parabolic_law

E, NU, RHO = 2.1e11, 0.3, 7850.0
G = E / (2 * (1 + NU))
L = 6.0
A, I = 2e-2, 2e-6
PE = math.pi ** 2 * E * I / L ** 2
SY = 2 * PE / G  # G As = 2 PE: a deep member
BED = 4 * E * I * (5.0 / L) ** 4  # beta L = 5
BED_PCR = min(E * I * q * q + BED / (q * q) for q in (k * math.pi / L for k in range(1, 8)))
TAN_ROOTS = (4.493409457909064, 7.725251836937707, 10.904121659428899)  # tan x = x

# Supports of the column along X (origin, extremity); the extremity is
# pushed along the column by a unit force.
ENDS = {
    "pinned": ("dx dy", "dy"),
    "fixed-pinned": ("dx dy rz", "dy"),
    "cantilever": ("dx dy rz", ""),
    "fixed at both ends": ("dx dy rz", "dy rz"),
}
OWN_LOADS = {  # ends: the first three critical loads in units of E I / L^2
    "pinned": [(k * math.pi) ** 2 for k in (1, 2, 3)],
    "fixed-pinned": [x * x for x in TAN_ROOTS],
    "cantilever": [(k * math.pi / 2) ** 2 for k in (1, 3, 5)],
    # Its third is the clamped member's own, past the range one bar resolves.
    "fixed at both ends": [(2 * math.pi) ** 2, (2 * TAN_ROOTS[0]) ** 2],
}


def column(ends, n=1, section=None, bed=None, option="plane"):
    """A column of length L along X drawn as n bars without releases, held
    as ENDS says at its end nodes, pushed at its extremity by 1 N. (model,
    extremity node)"""
    m = tavo.Model(option)
    mat = m.add_material(E, nu=NU, rho=RHO)
    sec = m.add_section(**(section or dict(sx=A, iz=I, iy=I, ix=2 * I)))
    nodes = [m.add_node(L * i / n, 0.0, 0.0) for i in range(n + 1)]
    for i in range(n):
        bar = m.add_bar(nodes[i], nodes[i + 1], sec, mat)
        if bed:
            m.bar_soil(bar, kfy=bed)
    origin, extremity = ENDS[ends]
    if option != "plane":  # the other plane alike, and the twist held
        origin += " dz rx" + (" ry" if "rz" in origin else "")
        extremity = (extremity + " dz" + (" ry" if "rz" in extremity else "")).strip()
    m.support(nodes[0], origin)
    if extremity:
        m.support(nodes[-1], extremity)
    m.load_case("push").nodal_force(nodes[-1], fx=-1.0)
    return m, nodes[-1]


ONE_BAR = {  # case: (column keywords, first three critical loads or None, first one)
    **{ends: (dict(ends=ends), [c * E * I / L ** 2 for c in loads]) for ends, loads in OWN_LOADS.items()},
    "pinned, in space (both planes)": (dict(ends="pinned", option="spatiale"), [PE, PE, 4 * PE]),
    # A deep member's own loads crowd below G As: one bar resolves two.
    "pinned, shear-flexible (Engesser)": (dict(ends="pinned", section=dict(sx=A, iz=I, iy=I, ix=2 * I, sy=SY)),
                                          [p / (1 + p / (G * SY)) for p in (PE, 4 * PE)]),
    "pinned, on a Winkler bed (beta L = 5)": (dict(ends="pinned", bed=BED), [BED_PCR]),
}


@pytest.mark.parametrize("case", ONE_BAR)
def test_a_column_of_one_bar_buckles_at_its_own_loads(case):
    """Its end values alone bent it on their cubic: the pinned column
    buckled at 1.216 PE, fixed-pinned 48.6 % high, the cantilever 0.75 %,
    fixed at both ends (its end nodes free only along it) not at all. The
    bisection finds the first load too."""
    kw, want = ONE_BAR[case]
    m, _ = column(**kw)
    got = m.buckling_loads(0)[: len(want)]
    assert got[:2] == pytest.approx(want[:2], rel=1e-9)
    assert got[2:] == pytest.approx(want[2:], rel=1e-7)
    assert m.buckling_lambda_bisection(0) == pytest.approx(want[0], rel=1e-9)


def second_order_turns_at(build, lam):
    """Second order holds 0.999 of the multiplier lam on the structure that
    build(share) draws and refuses 1.001 of it."""
    build(0.999).solve_second_order(1)
    with pytest.raises(ValueError, match="went indefinite"):
        build(1.001).solve_second_order(1)


def pushed_column(ends, share, lam):
    m, top = column(ends)
    m.load_case("P").nodal_force(top, fx=-share * lam)
    return m


def pushed_portal(share, lam):
    m, _ = portal(1, sway=0.0)
    lc = m.load_case("P")
    for node in (2, 3):  # the top corners
        lc.nodal_force(node, fy=-share * lam * 1e5)
    return m


SECOND_ORDER = {
    **{ends: (lambda ends=ends: column(ends)[0], lambda s, lam, ends=ends: pushed_column(ends, s, lam))
       for ends in ("pinned", "fixed-pinned", "fixed at both ends")},
    "portal, no sway": (lambda: portal(1, sway=0.0)[0], pushed_portal),
}


@pytest.mark.parametrize("case", SECOND_ORDER)
def test_second_order_turns_at_the_first_multiplier_of_one_bar_a_member(case):
    """Second order solves each bar as the beam-column: it held the pinned
    column up to PE and refused it past, while buckling_loads reported
    1.216 PE for it as one bar. The portal is loaded on its columns'
    axes only, so that its axial forces do not change with its sway."""
    model, pushed = SECOND_ORDER[case]
    lam = model().buckling_loads(0)[0]
    second_order_turns_at(lambda share: pushed(share, lam), lam)


def test_a_column_drawn_as_one_bar_or_as_sixteen_buckles_alike():
    """The same member cut fine: each of its short bars bends on its own
    as far as its own loads come near, which leaves the two drawings within
    rounding of each other and of the closed form."""
    one, sixteen = column("fixed-pinned")[0], column("fixed-pinned", n=16)[0]
    want = [x * x * E * I / L ** 2 for x in TAN_ROOTS]
    assert sixteen.buckling_loads(0)[:3] == pytest.approx(want, rel=1e-9)
    assert one.buckling_loads(0)[:2] == pytest.approx(sixteen.buckling_loads(0)[:2], rel=1e-9)


CUT_FINE = {  # ends: the first 24 critical loads in units of E I / L^2
    "pinned": [(k * math.pi) ** 2 for k in range(1, 25)],
    "cantilever": [((2 * k - 1) * math.pi / 2) ** 2 for k in range(1, 25)],
}


@pytest.mark.parametrize("ends", CUT_FINE)
def test_a_column_cut_into_400_bars_buckles_at_its_closed_forms(ends):
    """Past the dense limit the lowest 24 multipliers come from the sparse
    solve, their bars' own loads 1,000 times further: each bent bar keeps
    only the leading pair of its interior modes there, and the multipliers
    stay at the member's closed forms (positive: compression)."""
    m = column(ends, n=400)[0]
    got = m.buckling_loads(0)
    assert len(got) == 24 and all(x > 0.0 for x in got)
    assert got == pytest.approx([c * E * I / L ** 2 for c in CUT_FINE[ends]], rel=1e-9)


# ---------------------------------------------------------------- varying sections


MEMBER_L, WIDTH, CONCRETE = 12.0, 0.8, dict(E=35e9, nu=0.2, rho=2500.0)
DEPTHS = {"haunch": (1.2, 0.6, 1.2), "taper": (1.2, 0.6)}


def depth_props(h):
    return dict(sx=WIDTH * h, iz=WIDTH * h ** 3 / 12, iy=h * WIDTH ** 3 / 12, ix=0.2 * WIDTH * h ** 3)


def depth_column(kind, n=1):
    """The member of depth DEPTHS[kind] along global Y, drawn as n bars
    without releases on pinned end nodes, pushed by 1 MN. (model, top)"""
    m = tavo.Model("plane")
    mat = m.add_material(**CONCRETE)
    st = [depth_props(h) for h in DEPTHS[kind]]
    sec = m.add_section_var_para(*st) if kind == "haunch" else m.add_section_var_lin(*st, "y")
    a, b = m.add_node(0.0, 0.0, 0.0), m.add_node(0.0, MEMBER_L, 0.0)
    m.add_bar(a, b, sec, mat)
    m.support(a, "dx dy")
    m.support(b, "dx")
    m.load_case("P").nodal_force(b, fy=-1e6)
    return m, b


@pytest.mark.parametrize("kind", ["haunch", "taper"])
def test_a_varying_member_of_one_bar_on_pinned_nodes_buckles_as_its_equation(kind):
    st = [depth_props(h) for h in DEPTHS[kind]]
    law = (lambda q: parabolic_law(*[p[q] for p in st])) if kind == "haunch" else (
        lambda q: linear_law(st[0][q], st[1][q], cubic=q == "iz"))
    ei = lambda xi, iz=law("iz"): CONCRETE["E"] * iz(xi)
    rho_a = lambda xi, sx=law("sx"): CONCRETE["rho"] * sx(xi)
    rho_i = lambda xi, iz=law("iz"): CONCRETE["rho"] * iz(xi)
    want = member_eigenvalues(MEMBER_L, ei, None, rho_a, rho_i, lambda xi: 1e6 + 0.0 * xi)
    m, _ = depth_column(kind)
    assert m.buckling_loads(0)[:3] == pytest.approx(list(want), rel=2e-8)


# ---------------------------------------------------------------- frames drawn one bar per member


def portal(per, load=1e5, sway=1e-3):
    """A portal frame 6 m wide and 4 m high, rigid joints, its feet fixed,
    each member drawn as `per` bars; a load on each top corner, with
    `sway` of it across on one. (model, bars)"""
    m = tavo.Model("plane")
    mat = m.add_material(E, nu=NU, rho=RHO)
    col = m.add_section(sx=5e-3, iz=4e-5, iy=4e-5, ix=1e-6)
    beam = m.add_section(sx=6e-3, iz=8e-5, iy=8e-5, ix=1e-6)
    corners = [(0.0, 0.0), (0.0, 4.0), (6.0, 4.0), (6.0, 0.0)]
    nodes = {p: m.add_node(p[0], p[1], 0.0) for p in corners}
    bars = []
    for (p, q), sec in zip(zip(corners, corners[1:]), (col, beam, col)):
        chain = [nodes[p]] + [m.add_node(p[0] + (q[0] - p[0]) * k / per, p[1] + (q[1] - p[1]) * k / per, 0.0)
                              for k in range(1, per)] + [nodes[q]]
        bars += [m.add_bar(chain[k], chain[k + 1], sec, mat) for k in range(per)]
    m.support(nodes[corners[0]], "dx dy rz")
    m.support(nodes[corners[3]], "dx dy rz")
    lc = m.load_case("top")
    lc.nodal_force(nodes[corners[1]], fy=-load, fx=sway * load)
    lc.nodal_force(nodes[corners[2]], fy=-load)
    return m, bars


def rigid_warren(per, panels=4, load=1e5):
    """A Warren truss of 2 m panels, 1.5 m deep, rigid joints (no
    releases), each member drawn as `per` bars (plane_warren). (model, bars)"""
    return plane_warren(dict(E=E, nu=NU, rho=RHO), dict(sx=2e-3, iz=2e-6, iy=2e-6, ix=4e-6), per, panels, load,
                        pinned=False)


FRAMES = {"portal": portal, "rigid-jointed Warren truss": rigid_warren}


@pytest.mark.parametrize("frame", FRAMES)
def test_a_frame_drawn_one_bar_per_member_buckles_as_it_cut_into_sixteen(frame):
    """The truss's first three multipliers were 8.62 / 12.0 / 16.3 where
    5.62 / 5.70 / 6.66 are right, the portal's second and third 39 % and
    130 % high."""
    one, _ = FRAMES[frame](1)
    fine, _ = FRAMES[frame](16)
    got, want = one.buckling_loads(0)[:3], fine.buckling_loads(0)[:3]
    assert got == pytest.approx(want, rel=1e-8)
    assert one.buckling_lambda_bisection(0) == pytest.approx(want[0], rel=1e-9)
    assert all(x > 0 for x in got)


# ---------------------------------------------------------------- vibration


def rayleigh_omegas(count, bed=0.0):
    """The simply supported Rayleigh beam (on a Winkler bed of modulus
    `bed`): omega^2 = (E I q^4 + bed) / (rho A (1 + r^2 q^2)), q = n pi / L."""
    return [math.sqrt((E * I * q ** 4 + bed) / (RHO * A * (1 + I / A * q * q)))
            for q in (n * math.pi / L for n in range(1, count + 1))]


def bending_omegas(ends, n=1, bed=None, count=3):
    """The lowest `count` bending frequencies of the column; a million
    tonnes on its extremity along it, where that end is free along it,
    bring its axial mode far below them, first."""
    m, top = column(ends, n=n, bed=bed)
    if ends == "cantilever":
        return m.modal_analysis([(top, [1e9, 0.0, 0.0, 0.0, 0.0, 0.0])]).omegas()[1:count + 1]
    return m.modal_frequencies()[:count]


@pytest.mark.parametrize("ends, bed, want", [
    ("pinned", None, lambda: rayleigh_omegas(3)),
    ("pinned", BED, lambda: rayleigh_omegas(2, BED)),
    ("cantilever", None, lambda: bending_omegas("cantilever", n=64)),
    ("fixed-pinned", None, lambda: bending_omegas("fixed-pinned", n=64)),
], ids=["pinned", "pinned on a bed", "cantilever", "fixed-pinned"])
def test_a_column_of_one_bar_vibrates_at_its_own_frequencies(ends, bed, want):
    """Against the Rayleigh beam (on its bed) and the member cut into 64
    bars. One bar was 11 %, 25 % and 55 % high on pinned nodes, the
    cantilever's second 58 %, the bedded first 0.4 %."""
    expected = want()
    got = bending_omegas(ends, bed=bed, count=len(expected))
    assert got[:2] == pytest.approx(expected[:2], rel=1e-9)
    assert got[2:] == pytest.approx(expected[2:], rel=1e-7)
    assert all(w > 0 for w in got)


@pytest.mark.parametrize("ends", ["pinned", "cantilever", "fixed at both ends"])
def test_a_column_cut_fine_vibrates_as_it_drawn_in_eight_bars(ends):
    """Cut into 340 bars (1,020 free equations, the sparse path), the
    column's bars lie far below their own frequencies and stay on their end
    values, their members' inertia taken in each mode: its eight lowest
    bending frequencies are those of eight bars a member on the dense path,
    every bar bending on its own. Left on their end values alone they were
    high by the cubic's share, up to 1e-6 at the eighth. The first two keep
    the fine mesh's rounding, parts in 1e8."""
    fine = bending_omegas(ends, n=340, count=8)
    want = bending_omegas(ends, n=8, count=8)
    assert fine[:2] == pytest.approx(want[:2], rel=3e-8)
    assert fine[2:] == pytest.approx(want[2:], rel=1e-9)
    assert all(0 < w for w in fine) and fine == sorted(fine)


@pytest.mark.parametrize("frame", FRAMES)
def test_a_frame_drawn_one_bar_per_member_vibrates_as_it_cut_into_sixteen(frame):
    """The rigid-jointed truss was 1 % to 14 % high in its first
    frequencies as one bar a member; the members' motion along their axes,
    linear along one bar, then left parts in 1e3 of the portal's third
    mode (its beam sways on its columns' ends, its own inertia pressing on
    it along its axis)."""
    one, _ = FRAMES[frame](1)
    fine, _ = FRAMES[frame](16)
    got, want = one.modal_frequencies()[:4], fine.modal_frequencies()[:4]
    assert got == pytest.approx(want, rel=1e-9)
    assert all(g >= w * (1 - 1e-12) for g, w in zip(got, want))


# ---------------------------------------------------------------- histories

MIDDLE = 4  # the truss's middle bottom joint (its bottom joints are nodes 1 to 7)
MIDDLE_DY = 5  # its dy among the free DOFs: the pin holds node 1, then dx, dy a joint


def pinned_warren(per):
    """A Warren truss of six panels, every member pinned at both ends and
    drawn as `per` bars (plane_warren)."""
    return plane_warren(dict(E=E, nu=NU, rho=RHO), dict(sx=2e-3, iz=2e-6, iy=2e-6, ix=4e-6), per, 6, 1e5,
                        pinned=True)[0]


def sweep_peaks(m):
    """The middle joint's peak deflection under ten 10 kN axles 6 m apart
    crossing the bottom chord at half and at the critical speed."""
    w = m.modal_frequencies()[0]
    path = [(i + 1, 2.0 * i) for i in range(7)]
    speeds = [6.0 * w / (2 * math.pi) * s for s in (0.5, 1.0)]
    sweep = m.hslm_resonance_sweep(path, [(-6.0 * i, -1e4) for i in range(10)], [], 1, MIDDLE_DY, speeds,
                                   rayleigh=(0.0, 0.04 / w), nsteps_per_crossing=600)
    return [peak for _, peak in sweep]


def harmonic_history(m):
    """The middle joint's deflection along 10 kN down at 0.8 of the first
    frequency on it, ten periods."""
    w = m.modal_frequencies()[0]
    dt = 2 * math.pi / w / 40
    rows = m.harmonic_force(MIDDLE, 1, -1e4, 0.8 * w, dt, 400)
    return [row[MIDDLE_DY] for row in m.time_history(dt, rows, rayleigh=(0.0, 0.04 / w))[0]]


@pytest.mark.parametrize("driver", [sweep_peaks, harmonic_history], ids=["resonance sweep", "time history"])
def test_a_pinned_truss_drawn_one_bar_a_member_moves_as_it_cut_into_eight(driver):
    """Its members bend between their ends on their own in the histories as
    in the modes: the middle joint's deflection is that of the truss cut
    into eight bars a member, but for the members' motion along their axes,
    linear along one bar (parts in 1e5, as in the first frequency). On its
    end values alone one bar a member swept 16 % and 11 % low, and its
    history was 35 % off. The load pulling down first, so does the joint."""
    got, want = (driver(pinned_warren(per)) for per in (1, 8))
    assert got == pytest.approx(want, abs=2e-4 * max(map(abs, want)))
    if driver is harmonic_history:
        assert next(u for u in got if u != 0.0) < 0.0
