"""What a ground motion moves: the supports go with the ground, and with
them the share of each bar's consistent mass tied to its held ends. The
participations, effective masses, total and missing masses, response
spectra and seismic force histories take it, so that they do not depend on
how the members are drawn. Oracles: the continuous Rayleigh beam (its
frequencies, its modes' effective masses, 8/pi^2 of its mass less the share
of its rotary inertia for the first), the closed form of a beam's
deflection under its own inertia, one structure cut into more bars, held
by springs of growing stiffness instead of supports, turned in plan, and
the closed forms of a bar's torsional vibration for sections varying along
it."""
import math
import pickle

import numpy as np
import pytest
import scipy.integrate

import tavo
from _builders import warren_truss_script
from _member_ode import rod_omegas

E, NU, RHO = 210e9, 0.3, 7850.0
G = E / (2 * (1 + NU))
A, IZ, L = 1e-2, 1e-4, 10.0
MASS = RHO * A * L  # 785 kg
SPECTRUM = tavo.Spectrum.ec8_design(2.0, 1.2, 0.15, 0.5, 2.0, 1.5)


def beam(n_bars, supports=(("dx dy", {}), ("dy", {})), releases=False, option="plane"):
    """A 10 m steel beam along x in `n_bars` equal bars, its first and last
    node held by `supports` (support words and keywords, or a callable
    taking the model and the node); `releases` pins the member at both ends
    as bar end releases."""
    m = tavo.Model(option)
    mat = m.add_material(E, nu=NU, rho=RHO)
    sec = m.add_section(sx=A, iz=IZ, iy=IZ, ix=2 * IZ)
    nodes = [m.add_node(L * i / n_bars, 0.0, 0.0) for i in range(n_bars + 1)]
    for i, (a, b) in enumerate(zip(nodes, nodes[1:])):
        kw = {}
        if releases and i == 0:
            kw["rz_or"] = True
        if releases and i == n_bars - 1:
            kw["rz_ex"] = True
        m.add_bar(a, b, sec, mat, **kw)
    for node, held in zip((nodes[0], nodes[-1]), supports):
        if callable(held):
            held(m, node)
        else:
            m.support(node, held[0], **held[1])
    return m, nodes


def rayleigh_omega(k):
    """The simply supported Rayleigh beam's k-th bending frequency (rad/s)."""
    kk = k * math.pi / L
    return math.sqrt(E * IZ * kk**4 / (RHO * A * (1 + IZ / A * kk * kk)))


def continuum_effective_mass(k):
    """The k-th mode's effective mass along y of the simply supported
    Rayleigh beam, sin(k pi x / L): Gamma = integral of rho A sin = 2 rho A L
    / (k pi) for odd k, zero for even k (antisymmetric), over the modal mass
    rho A L / 2 (1 + (I / A) (k pi / L)^2)."""
    return 8 * MASS / (k * math.pi) ** 2 / (1 + IZ / A * (k * math.pi / L) ** 2) if k % 2 else 0.0


# ---------------------------------------------------------------- one beam, four drawings


@pytest.mark.parametrize("n_bars", [1, 2, 4, 32])
def test_a_beam_moves_its_whole_mass_whatever_the_drawing(n_bars):
    """The beam's mass along x and y is its 785 kg, and about z through the
    origin rho A L^3 / 3 + rho Iz L, however many bars draw it. Its bars bend
    between their ends on their own and the ground's inertia loads that
    bending too: the first three modes are the continuous beam's (the
    Rayleigh beam's frequencies, its effective masses, 8 / pi^2 of its mass
    less the rotary inertia's share for the first, none for the
    antisymmetric second) from one bar on, and what they leave is the
    missing mass. Held at its bars' ends only, the beam drawn as two bars
    moved 292 kg and its first mode 281 kg; one bar on its end values moved
    a parabola, 2.9 % above the beam's first mode."""
    m, nodes = beam(n_bars)
    r = m.modal_analysis()
    assert r.total_mass(0) == pytest.approx(MASS, rel=1e-12)
    assert r.total_mass(1) == pytest.approx(MASS, rel=1e-12)
    assert r.total_mass(5) == pytest.approx(RHO * A * L**3 / 3 + RHO * IZ * L, rel=1e-12)

    first = [1, 2, 3]  # bending modes all below the first axial one (812 rad/s)
    assert r.omegas()[:3] == pytest.approx([rayleigh_omega(k) for k in first], rel=1e-8)
    effective = r.effective_mass(1)
    assert effective[:3] == pytest.approx([continuum_effective_mass(k) for k in first], abs=1e-8 * MASS)
    # The rest of the mass along y, the higher modes' and what the supports
    # take directly, is missing: the structure's mass less what the modes
    # carry, with every mode counted once.
    assert r.missing_mass(1) == pytest.approx(MASS - sum(effective), rel=1e-9)
    assert 0.0 < r.missing_mass(1) < MASS - sum(continuum_effective_mass(k) for k in first) + 1e-8 * MASS
    # A mode bowing up along +y moves mass along +y: for the odd modes,
    # sin(k pi x / L), the participation has the sign of the turn at the pin
    # (rz of the first node, k pi / L times the amplitude).
    for k in (0, 2):
        assert (r.participation(1)[k] > 0) == (r.mode_shape(k)[5] > 0)
        assert abs(r.mode_shape(k)[5]) > 0.0


def test_a_response_spectrum_does_not_depend_on_the_drawing():
    """The base shear of the beam drawn as two bars is that of 32 bars to
    the share of the higher modes two bars cannot draw (it was 44 % of it),
    and so it is with the missing mass taken at the spectrum's zero period."""
    shears = {}
    for n_bars in (2, 32):
        r = beam(n_bars)[0].modal_analysis()
        modal, _, _ = r.response_spectrum(1, SPECTRUM, rule="srss")
        shears[n_bars] = (modal, math.hypot(modal, r.missing_mass(1) * SPECTRUM.sa(0.0)))
        assert modal > 0.0
    assert shears[2][0] == pytest.approx(shears[32][0], rel=5e-3)
    assert shears[2][1] == pytest.approx(shears[32][1], rel=1e-2)


def test_a_beam_under_its_own_inertia_deflects_as_under_its_weight():
    """A constant ground acceleration a_g along y loads the beam as its own
    weight under a gravity of a_g would: statically the force row deflects
    it by 5 q L^4 / (384 E I) at mid-span, q = -rho A a_g, exactly at the
    nodes of any drawing (consistent loads). The row without the supports'
    share misses the end moments of the bars at the supports."""
    ag = 2.5
    q = -RHO * A * ag
    for n_bars in (2, 4):
        m, nodes = beam(n_bars)
        row = list(m.seismic_force(1, [ag])[0])
        # The free DOFs in their order: node by node, dx, dy, rz where not held.
        held = {(0, 0), (0, 1), (n_bars, 1)}
        lc = m.load_case("ground")
        for i, node in enumerate(nodes):
            f = {c: row.pop(0) for c in (0, 1, 5) if (i, c) not in held}
            lc.nodal_force(node, fx=f.get(0, 0.0), fy=f.get(1, 0.0), mz=f.get(5, 0.0))
        assert row == []
        mid = m.solve().node_disp(nodes[n_bars // 2], "dy")
        assert mid == pytest.approx(5 * q * L**4 / (384 * E * IZ), rel=1e-9)
        assert mid < 0.0


# ---------------------------------------------------------------- a pinned member drawn as one bar


@pytest.mark.parametrize("n_bars", [1, 2])
def test_a_member_pinned_by_releases_between_clamps_moves_as_the_beam(n_bars):
    """Clamped at both nodes, the member turns at its ends through its
    released rotations alone, whose influence is zero: all of its mass is
    tied to the held nodes. Its first mode moves the continuous beam's
    effective mass (none at all before), and all its mass counts."""
    m, _ = beam(n_bars, supports=(("dx dy rz", {}), ("dx dy rz", {})), releases=True)
    r = m.modal_analysis()
    assert r.total_mass(1) == pytest.approx(MASS, rel=1e-12)
    assert r.omegas()[0] == pytest.approx(rayleigh_omega(1), rel=1e-9)
    assert r.effective_mass(1)[0] == pytest.approx(continuum_effective_mass(1), rel=1e-9)
    assert r.effective_mass(1)[1] == pytest.approx(0.0, abs=1e-12 * MASS)  # antisymmetric
    assert sum(r.effective_mass(1)) < MASS


# ---------------------------------------------------------------- a member drawn once or cut fine


def pier(per, head=0.0):
    """An 8 m steel pier along Y clamped at its foot, drawn as `per` bars,
    pressed by `head` N at its free head in a case where given. (model, the
    column of its head's dx among the free DOFs, bar forces read: none)"""
    m = tavo.Model("plane")
    mat = m.add_material(E, nu=NU, rho=RHO)
    sec = m.add_section(sx=A, iz=IZ, iy=IZ, ix=2 * IZ)
    nodes = [m.add_node(0.0, 8.0 * i / per, 0.0) for i in range(per + 1)]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, sec, mat)
    m.support(nodes[0], "dx dy rz")
    if head:
        m.load_case("head").nodal_force(nodes[-1], fy=-head)
    return m, 3 * (per - 1), None


def two_spans(per):
    """A continuous steel beam on a pin and two rollers: a 10 m span drawn
    as one bar, a 14 m span drawn as `per` bars. (model, the column of the
    inner support's turn among the free DOFs, the 10 m span's bar)"""
    m = tavo.Model("plane")
    mat = m.add_material(E, nu=NU, rho=RHO)
    sec = m.add_section(sx=A, iz=IZ, iy=IZ, ix=2 * IZ)
    pin, inner = m.add_node(0.0, 0.0, 0.0), m.add_node(10.0, 0.0, 0.0)
    first = m.add_bar(pin, inner, sec, mat)
    nodes = [inner] + [m.add_node(10.0 + 14.0 * i / per, 0.0, 0.0) for i in range(1, per + 1)]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, sec, mat)
    m.support(pin, "dx dy")
    m.support(inner, "dy")
    m.support(nodes[-1], "dy")
    return m, 2, first  # the pin's rz, the inner support's dx, then its rz


def pressed_pier_modes(per):
    """The pier's modes about the state of 0.6 of its Euler load (4 L^2)."""
    m, _, _ = pier(per, head=0.6 * math.pi**2 * E * IZ / (4 * 8.0**2))
    return m.modal_analysis_on_state(m.tangent_of_case(m.solve(), 0))


MEMBERS = {
    # name: (modes of the structure drawn as `per` bars a member, direction, watched column)
    "pier, the ground across": (lambda per: pier(per)[0].modal_analysis(), 0, lambda per: pier(per)[1]),
    "pressed pier, about its state": (pressed_pier_modes, 0, lambda per: pier(per)[1]),
    "two spans, the ground vertical": (lambda per: two_spans(per)[0].modal_analysis(), 1, lambda per: 2),
}


@pytest.mark.parametrize("name", MEMBERS)
def test_a_member_drawn_once_moves_the_mass_it_moves_cut_fine(name):
    """Drawn one bar a member or cut into eight, the first three modes are
    the same: their frequencies, effective masses and modal base shears,
    and the share of each in the watched DOF's response (participation
    times shape, whatever the shape's sign), which for the first mode moves
    the structure along the ground (a ground acceleration along +d pushes
    it back along -d)."""
    modes, d, watched = MEMBERS[name]
    got = {per: modes(per) for per in (1, 8)}
    one, fine = got[1], got[8]
    assert one.total_mass(d) == pytest.approx(fine.total_mass(d), rel=1e-12)
    assert one.omegas()[:3] == pytest.approx(fine.omegas()[:3], rel=1e-9)
    scale = one.total_mass(d)
    assert one.effective_mass(d)[:3] == pytest.approx(fine.effective_mass(d)[:3], abs=1e-9 * scale)
    assert one.effective_mass(d)[0] > 0.2 * scale
    shears = {per: r.response_spectrum(d, SPECTRUM)[1][:3] for per, r in got.items()}
    assert shears[1] == pytest.approx(shears[8], abs=1e-9 * max(shears[8]))
    share = {per: [r.participation(d)[k] * r.mode_shape(k)[6 * (1 + watched(per) // 3) + (0, 1, 5)[watched(per) % 3]]
                   for k in range(3)] for per, r in got.items()}
    assert share[1] == pytest.approx(share[8], rel=1e-8, abs=1e-9 * max(map(abs, share[8])))
    assert share[1][0] > 0.0


HISTORIES = {
    # name: (structure drawn as `per` bars a member, direction, the watched
    # DOF of one bar a member (node, word), tolerance of the watched DOF,
    # of the bar's end forces)
    "pier, the ground across": (pier, 0, (2, "dx"), 2e-8, 2e-8),
    # The 14 m span drawn once holds its modes past 0.9 of its third own
    # frequency (some 300 rad/s) only roughly: the ground at 1.2 Hz moves
    # them by (omega / omega_k)^2 of their static share, parts in 1e6. The
    # end forces of the 10 m span take its inertia from the accelerations,
    # which weigh those modes by omega^2 more: parts in 1e5.
    "two spans, the ground vertical": (two_spans, 1, (2, "rz"), 5e-6, 3e-5),
}


@pytest.mark.parametrize("name", HISTORIES)
def test_a_seismic_history_of_a_member_drawn_once_is_that_cut_fine(name):
    """The history of the watched DOF under a 1.2 Hz ground motion, and the
    end forces of the bar both drawings share, are those of the members cut
    into eight: the ground's inertia loads the members' own bending as it
    loads their ends, from the History seismic_force returns (pickled and
    read back, the same run bit for bit). Below its first frequency, at
    the ground's strongest acceleration along +d the structure bends as
    under its weight along -d. Its
    rows given as plain lists load the nodes alone: the pier drawn once then
    swings 0.2 % off, the inner support turns 4 % off."""
    build, d, (node, word), tol, force_tol = HISTORIES[name]
    dt = 1e-3
    t = np.arange(1501) * dt
    ag = list(3.0 * np.sin(2 * math.pi * 1.2 * t) * np.minimum(1.0, t) * np.exp(-0.3 * t))
    watched, forces = {}, {}
    for per in (1, 8):
        m, column, bar = build(per)
        rows = m.seismic_force(d, ag)
        disp = m.time_history(dt, rows)[0]
        watched[per] = np.asarray(disp)[:, column]
        if bar is not None:
            forces[per] = np.asarray(m.bar_force_history(disp, bar))
        if per == 1:
            again = m.time_history(dt, pickle.loads(pickle.dumps(rows)))[0]
            assert np.asarray(again).tobytes() == np.asarray(disp).tobytes()
            plain = np.asarray(m.time_history(dt, [list(r) for r in rows])[0])[:, column]
            m.load_case("weight along -d").self_weight(**{("gx", "gy")[d]: -9.81})
            sense = m.solve().node_disp(node, word)
    peak = np.max(np.abs(watched[8]))
    assert np.max(np.abs(watched[1] - watched[8])) <= tol * peak
    assert np.max(np.abs(plain - watched[8])) > 100 * tol * peak
    strongest = int(np.argmax(np.abs(ag)))
    assert watched[1][strongest] * ag[strongest] * sense > 0.0
    for f in forces.values():
        assert np.max(np.abs(f - forces[8])) <= force_tol * np.max(np.abs(forces[8]))


# ---------------------------------------------------------------- held the same way, differently


def stiff_spring(m, node):
    m.elastic_support(node, kx=1e15, ky=1e15)


def stiff_roller(m, node):
    m.elastic_support(node, ky=1e15)


def stiff_coupled_spring(m, node):
    k = [0.0] * 21
    k[0] = k[6] = 1e15  # K00 and K11, column by column
    m.elastic_full_support(node, k)


def inclined_spring(m, node):
    m.elastic_support(node, kx=1e15, rot_alpha=0.7)


PLAIN = (("dx dy", {}), ("dy", {}))
INCLINED = (("dx dy", {}), ("dx", {"rot_alpha": 0.7}))
HELD = {
    # name: (supports, supports they stand for, tolerance)
    "support frame turned": ((("dx dy", {"rot_alpha": 0.7}), ("dy", {})), PLAIN, 1e-12),
    "stiff springs": ((stiff_spring, stiff_roller), PLAIN, 1e-6),
    "stiff coupled spring": ((stiff_coupled_spring, stiff_roller), PLAIN, 1e-6),
    "inclined roller, stiff spring": ((INCLINED[0], inclined_spring), INCLINED, 1e-6),
}


@pytest.mark.parametrize("name", HELD)
def test_a_support_moves_the_mass_its_stiff_springs_would(name):
    """Held by a pin in a frame turned in plan (it holds both translations
    all the same), or by springs stiff enough to hold the beam as supports
    do, whose nodes are free and move with the ground through the springs
    (a roller inclined at 0.7 rad holds its frame's x alone, and moves with
    the ground's motion along it): the same frequencies, total and effective
    masses as on the supports (the springs' missing mass less by their
    nodes' own modes)."""
    supports, reference, tol = HELD[name]
    plain = beam(4, supports=reference)[0].modal_analysis()
    r = beam(4, supports=supports)[0].modal_analysis()
    assert r.omegas()[:6] == pytest.approx(plain.omegas()[:6], rel=tol)
    for d in (0, 1):
        assert r.total_mass(d) == pytest.approx(plain.total_mass(d), rel=1e-12)
        assert r.effective_mass(d)[:6] == pytest.approx(plain.effective_mass(d)[:6], rel=tol, abs=tol * MASS)


def test_a_direction_held_at_every_node_is_the_supports_alone():
    """Held along x at every node, the beam's nodes take its mass along x
    whole, but its bars still stretch between them on their own: the four
    like bars' first own axial mode (clamped at both ends, pi c / Le), one
    frequency whose first mode the ground's inertia turns onto it, holds
    8 / pi^2 of the mass, as the clamped rod's first mode does, and the
    rest, in their modes past the range, is missing. The rule of x then
    asks for every mode; the force history along x loads no node, only the
    bars' own stretching in the history it feeds."""
    held_everywhere = [("dx dy", {}), ("dx dy", {})]
    m, nodes = beam(4, supports=held_everywhere)
    for node in nodes[1:-1]:
        m.support(node, "dx")
    r = m.modal_analysis()
    assert r.total_mass(0) == pytest.approx(MASS, rel=1e-12)
    share = 8 / math.pi**2
    k = max(range(r.n_modes()), key=lambda i: r.effective_mass(0)[i])
    assert r.omegas()[k] == pytest.approx(math.pi * math.sqrt(E / RHO) / (L / 4), rel=1e-8)
    assert r.effective_mass(0)[k] == pytest.approx(share * MASS, rel=1e-8)
    assert sum(r.effective_mass(0)) == pytest.approx(share * MASS, rel=1e-8)
    assert r.missing_mass(0) == pytest.approx((1 - share) * MASS, rel=1e-8)
    assert r.select_modes_each_direction(0.9, [0, 1]) == r.n_modes() > r.select_modes_each_direction(0.9, [1])
    rows = m.seismic_force(0, [1.0])
    assert len(rows[0]) > 0 and all(v == 0.0 for v in rows[0])


def test_a_prescribed_support_displacement_holds_its_dof_like_any_support():
    """A support given a displacement in a load case is held, and moves
    with the ground in a ground motion as any support does."""
    plain = beam(4)[0].modal_analysis()
    m, nodes = beam(4)
    m.load_case("settlement").support_disp(nodes[-1], dy=-0.01)
    r = m.modal_analysis()
    assert r.effective_mass(1) == plain.effective_mass(1) and r.total_mass(1) == plain.total_mass(1)


def test_a_beam_turned_in_plan_moves_its_mass_along_the_turned_axes():
    """The beam turned by 30 degrees about Z, its supports' frames with it:
    the participations along its own axes, cos a Gamma_x + sin a Gamma_y,
    are the unturned beam's, and so are its masses along them."""
    a = math.radians(30.0)
    c, s = math.cos(a), math.sin(a)
    plain = beam(4)[0].modal_analysis()
    m = tavo.Model("plane")
    mat = m.add_material(E, nu=NU, rho=RHO)
    sec = m.add_section(sx=A, iz=IZ, iy=IZ, ix=2 * IZ)
    nodes = [m.add_node(c * L * i / 4, s * L * i / 4, 0.0) for i in range(5)]
    for p, q in zip(nodes, nodes[1:]):
        m.add_bar(p, q, sec, mat)
    m.support(nodes[0], "dx dy", rot_alpha=a)
    m.support(nodes[-1], "dy", rot_alpha=a)
    r = m.modal_analysis()
    assert r.omegas() == pytest.approx(plain.omegas(), rel=1e-9)
    along = [c * gx + s * gy for gx, gy in zip(r.participation(0), r.participation(1))]
    across = [-s * gx + c * gy for gx, gy in zip(r.participation(0), r.participation(1))]
    tol = dict(rel=1e-7, abs=1e-9 * MASS**0.5)
    assert [abs(g) for g in along] == pytest.approx([abs(g) for g in plain.participation(0)], **tol)
    assert [abs(g) for g in across] == pytest.approx([abs(g) for g in plain.participation(1)], **tol)
    assert r.total_mass(0) == pytest.approx(MASS, rel=1e-12)
    assert r.total_mass(1) == pytest.approx(MASS, rel=1e-12)


# ---------------------------------------------------------------- a truss bridge


@pytest.fixture(scope="module")
def truss():
    ns = {"tavo": tavo}
    exec(warren_truss_script(), ns)
    return ns["truss"]


DECK = 2000.0  # kg lumped on each bottom joint


@pytest.mark.parametrize("rho", [7850.0, 0.0])
def test_a_truss_bridge_drawn_one_bar_a_member_moves_its_whole_mass(truss, rho):
    """A 30 m Warren truss bridge pinned at every joint, its deck's mass
    lumped on the bottom joints: drawn one bar a member or cut in two, its
    masses along x, y and z are its bars' (their weight on the bearings
    under a unit gravity) and the deck's on free DOFs (the bearings' held
    ones stay out), and its first vertical and lateral modes move the same
    mass, to parts in 1e5 (they were 0.8 % and 0.2 % apart). Without the
    bars' density the lumped masses couple nothing to the supports: all the
    deck's mass, and nothing else. The bearings hold the joints' turns: with
    them free, the floor beams' twist spins with the joints and the range
    reaches past half its own frequency, which the modes refuse."""
    results = {}
    for per in (1, 2):
        m, bottom = truss(6, per, "rx ry rz ", rho)
        results[per] = m.modal_analysis([(b, [DECK, DECK, DECK, 0.0, 0.0, 0.0]) for b in bottom])
    m, bottom = truss(6, 1, "rx ry rz ", rho)
    if rho:
        m.load_case("unit gravity").self_weight(gz=-1.0)
        res = m.solve()
        bars = sum(res.reaction(b, "dz") for b in bottom)
        assert bars == pytest.approx(rho * 2.1, rel=0.5)  # some 2 m3 of steel
    else:
        bars = 0.0
    # 14 bottom joints; the bearings hold dz at all four, dx and dy at two.
    free = {0: 12, 1: 12, 2: 10}
    for r in results.values():
        for d, joints in free.items():
            assert r.total_mass(d) == pytest.approx(bars + joints * DECK, rel=1e-11)
    one, two = results[1], results[2]
    for d in (1, 2):
        k1 = max(range(one.n_modes()), key=lambda k: one.effective_mass(d)[k])
        k2 = max(range(two.n_modes()), key=lambda k: two.effective_mass(d)[k])
        assert one.frequencies()[k1] == pytest.approx(two.frequencies()[k2], rel=1e-4)
        assert one.effective_mass(d)[k1] == pytest.approx(two.effective_mass(d)[k2], rel=1e-4)
        assert one.effective_mass(d)[k1] > 0.5 * one.total_mass(d)


# ---------------------------------------------------------------- the torsional mass of varying sections

# A torsion constant so small that the twist lies well below the bar's own
# bending, clamped at both ends (149 rad/s): that bending is modes of its
# own, and the pencil resolves no mode past 0.9 of its third frequency.
TORSION_L, IX, IP = 7.0, 1e-9, 1e-6
STATION = dict(sx=A, ix=IX, iy=4e-5, iz=6e-5)


def twisted_bar(section):
    """A bar of TORSION_L along x clamped at the origin, its far end free to
    twist only: one nodal equation (the bar's own bending between its
    clamps apart), its stiffness G J / L and its mass
    rho L integral of Ip(xi) xi^2 (the consistent mass of the twist, linear
    along the bar). `section(m)` adds the section."""
    m = tavo.Model("spatiale")
    mat = m.add_material(E, nu=NU, rho=RHO)
    sec = section(m)
    a, b = m.add_node(0.0, 0.0, 0.0), m.add_node(TORSION_L, 0.0, 0.0)
    m.add_bar(a, b, sec, mat)
    m.support(a, "dx dy dz rx ry rz")
    m.support(b, "dx dy dz ry rz")
    return m


def station(ipol):
    return dict(STATION, ipol=ipol) if ipol is not None else dict(STATION)


def reciprocal_parabola(p0, pm, p1):
    """A haunch's law: 1 / the parabola through the reciprocals at 0, 1/2, 1."""
    return lambda x: 1.0 / ((1 - x) * (1 - 2 * x) / p0 + 4 * x * (1 - x) / pm + x * (2 * x - 1) / p1)


SPIN = {
    # name: (section builder, polar inertia along the bar as a function of xi)
    "constant": (lambda m: m.add_section(**station(IP)), lambda x: IP),
    "linear, equal stations": (lambda m: m.add_section_var_lin(station(IP), station(IP), "z"), lambda x: IP),
    "haunch, equal stations": (lambda m: m.add_section_var_para(station(IP), station(IP), station(IP)),
                               lambda x: IP),
    "linear taper": (lambda m: m.add_section_var_lin(station(IP), station(3 * IP), "z"),
                     lambda x: IP * (1 + 2 * x)),
    "haunch": (lambda m: m.add_section_var_para(station(2 * IP), station(IP), station(4 * IP)),
               reciprocal_parabola(2 * IP, IP, 4 * IP)),
    "linear, no ipol": (lambda m: m.add_section_var_lin(station(None), station(None), "y"),
                        lambda x: STATION["iy"] + STATION["iz"]),
}


@pytest.mark.parametrize("name", SPIN)
def test_a_varying_section_twists_with_its_own_polar_inertia(name):
    """Every section law takes the ipol of its stations into the torsional
    mass, varying by its own law (iy + iz only where none is given): a
    linearly varying or haunched bar of equal stations with ipol = 1e-6 and
    iy + iz = 1e-4 twisted at a tenth of the constant section's frequency.
    The bar twists between its ends on its own: its first two frequencies
    are the shaft's, -(G J u')' = omega^2 rho I_p(xi) u clamped at its
    origin and free at its tip (its collocation; pi / 2L sqrt(G J / (rho
    I_p)) along equal stations, 22.8 rad/s). The twist is the lowest mode,
    any of the bar's own bending far above."""
    section, polar = SPIN[name]
    w = twisted_bar(section).modal_frequencies()
    want = rod_omegas(TORSION_L, lambda xi: G * IX * np.ones_like(xi),
                      lambda xi: RHO * polar(xi) * np.ones_like(xi), count=2)
    assert w[:2] == pytest.approx(list(want), rel=1e-8)
    assert all(other > 2 * w[0] for other in w[1:])
    if "equal" in name:
        # Along a varying law the bar takes twenty interior modes, a constant
        # section twelve: each the shaft's to parts in 1e10.
        assert w[0] == pytest.approx(twisted_bar(SPIN["constant"][0]).modal_frequencies()[0], rel=1e-9)
        assert w[0] == pytest.approx(math.pi / (2 * TORSION_L) * math.sqrt(G * IX / (RHO * IP)), rel=1e-9)


@pytest.mark.parametrize("section, text", [
    (lambda m: m.add_section_var_lin(station(IP), station(None), "z"),
     "ipol is given at or but not at ex: give it at every station (the torsional mass follows it along the bar) or "
     "at none"),
    (lambda m: m.add_section_var_para(station(None), station(IP), station(IP)),
     "ipol is given at mi, ex but not at or: give it at every station (the torsional mass follows it along the "
     "bar) or at none"),
    # 27 : 8 : 1, the inertias of a straight 3 : 1 taper in depth.
    (lambda m: m.add_section_var_para(station(27 * IP), station(8 * IP), station(IP)),
     "ipol must stay > 0 along bar 1, but the parabola through 1/ipol at or, mi and ex reaches 0 from x/L = "),
], ids=["linear, one station", "haunch, two stations", "haunch reaching zero"])
def test_a_polar_inertia_a_law_cannot_carry_is_refused(section, text):
    with pytest.raises(ValueError) as e:
        twisted_bar(section).modal_frequencies()
    assert "section 1: " + text in str(e.value)
