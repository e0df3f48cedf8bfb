"""Modal analysis of models whose mass is lumped on the nodes' translations
and whose bars carry little or no density, the usual model of a viaduct for
seismic design: the stiffness is positive-definite, the mass only
semi-definite, and the rotations without mass have no finite frequency.
Oracles: closed forms of a tip mass on a massless cantilever, the same
pencil condensed by hand (Guyan condensation of the massless DOFs, exact for
them) and solved with numpy, and the consistent bar mass tending to zero."""
import math
import sys

import numpy as np
import pytest
import scipy.linalg

import tavo
from _lumped_viaduct import plane_frame_stiffness, viaduct

NOT_PD = ("modal analysis failed: assembly error: unsupported: modal: mass matrix not positive-definite "
          "(define \u03c1 or nodal mass)")
SPECTRUM = tavo.Spectrum.ec8_design(2.0, 1.2, 0.15, 0.5, 2.0, 1.5)


# ---------------------------------------------------------------- a tip mass on a cantilever

E_C, A_C, I_C, L_C, TIP = 25e9, 2.0, 5.0 / 9.0, 10.0, 50e3


def cantilever(n_bars, rho, e=E_C, section=None):
    """A cantilever of L_C along x, n_bars equal bars of density `rho`,
    Young's modulus `e` and add_section keywords `section` (by default A_C
    and I_C), clamped at the origin. Returns (model, node ids)."""
    m = tavo.Model("plane")
    mat = m.add_material(e, nu=0.2, rho=rho)
    sec = m.add_section(**(section or dict(sx=A_C, iz=I_C, iy=I_C, ix=I_C)))
    nodes = [m.add_node(L_C * i / n_bars, 0.0, 0.0) for i in range(n_bars + 1)]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, sec, mat)
    m.support(nodes[0], "dx dy rz")
    return m, nodes


@pytest.mark.parametrize("n_bars", [1, 4, 10])
@pytest.mark.parametrize("rho", [0.0, 1e-12, 1e-9, 1e-6, 1e-3])
def test_tip_mass_on_a_cantilever_has_its_closed_form_frequencies(n_bars, rho):
    """A 50 t tip mass on a cantilever: bending sqrt(3 EI / (L^3 m)) =
    28.8675 rad/s, stretching sqrt(EA / (L m)), whatever the bars' density
    between none and 1e-3 (their mass, 2e-3 kg at most, moves the
    frequencies by less than its share of the tip mass)."""
    m, nodes = cantilever(n_bars, rho)
    r = m.modal_analysis([(nodes[-1], [TIP, TIP, 0.0, 0.0, 0.0, 0.0])])
    bending = math.sqrt(3 * E_C * I_C / (L_C**3 * TIP))
    stretching = math.sqrt(E_C * A_C / (L_C * TIP))
    assert bending == pytest.approx(28.8675, abs=1e-4)
    share = rho * A_C * L_C / TIP + 1e-12
    w = r.omegas()
    assert w[0] == pytest.approx(bending, rel=share) and w[1] == pytest.approx(stretching, rel=share)
    # The tip mass moves with the first mode along y, with the second along x.
    assert r.effective_mass(1)[0] == pytest.approx(TIP, rel=share)
    assert r.effective_mass(0)[1] == pytest.approx(TIP, rel=share)
    assert r.participation(1)[0] > 0.0 and r.mode_shape(0)[6 * n_bars + 1] > 0.0
    if rho <= 1e-12:
        # The bars' own modes (1e8 rad/s and more) are not resolved beside
        # these: no mode but the two of the tip mass.
        assert r.n_modes() == 2
        assert r.cumulative_ratio(0)[-1] == pytest.approx(1.0, rel=1e-12)
        assert r.cumulative_ratio(1)[-1] == pytest.approx(1.0, rel=1e-12)


# ---------------------------------------------------------------- a viaduct with its mass lumped


def condensed_modes(frame):
    """Plane Euler-Bernoulli frame assembled here, its rotations (massless)
    condensed out: the condensed stiffness of the translations is the
    inverse of their flexibility, F_tt = (K^-1)_tt (Guyan condensation,
    exact for massless DOFs; formed from the flexibility, which keeps the
    low modes' digits where K_tt - K_tr K_rr^-1 K_rt cancels them), and
    M_t^1/2 F_tt M_t^1/2 solved by numpy. Returns omega (ascending), the
    M_t-normalised modes over the translations, M_t and the dx influence
    vector."""
    coords, bars, blocked, mass = frame
    n = 3 * len(coords)
    K = plane_frame_stiffness(coords, bars)
    fixed = {3 * i + d for i, d in blocked}
    free = [q for q in range(n) if q not in fixed]
    trans = [j for j, q in enumerate(free) if q % 3 != 2]
    unit = np.zeros((len(free), len(trans)))
    unit[trans, range(len(trans))] = 1.0
    flex = scipy.linalg.cho_solve(scipy.linalg.cho_factor(K[np.ix_(free, free)]), unit)[trans, :]
    root = np.sqrt([mass[free[j] // 3] for j in trans])
    theta, psi = scipy.linalg.eigh(root[:, None] * flex * root[None, :])
    theta, psi = theta[::-1], psi[:, ::-1]
    r_x = np.array([1.0 if free[j] % 3 == 0 else 0.0 for j in trans])
    return 1.0 / np.sqrt(theta), psi / root[:, None], np.diag(root**2), r_x


def srss_base_shear(omegas, gammas):
    return math.sqrt(sum((g * g * SPECTRUM.sa(2 * math.pi / w)) ** 2 for w, g in zip(omegas, gammas)))


def test_viaduct_without_bar_mass_has_the_modes_of_the_condensed_pencil():
    """Lumped masses and massless bars (159 free equations): every
    translation with mass gives a mode and no rotation does; frequencies,
    longitudinal effective masses and the SRSS base shear are those of the
    condensed pencil."""
    m, lumped, frame = viaduct(0.4, 6, 0.0)
    omega, phi, mt, r_x = condensed_modes(frame)
    r = m.modal_analysis(lumped)
    k = r.n_modes()
    assert k == len(omega) == 100
    assert r.cumulative_ratio(0)[-1] == pytest.approx(1.0, rel=1e-10)
    assert r.missing_mass(0) == pytest.approx(0.0, abs=1e-9 * r.total_mass(0))
    assert r.omegas() == pytest.approx(list(omega), rel=1e-9)
    gamma = phi.T @ mt @ r_x
    assert r.total_mass(0) == pytest.approx(r_x @ mt @ r_x, rel=1e-12)
    assert r.effective_mass(0) == pytest.approx(list(gamma**2), rel=1e-7, abs=1e-9 * r.total_mass(0))
    shear, _, _ = r.response_spectrum(0, SPECTRUM, rule="srss")
    assert shear == pytest.approx(srss_base_shear(omega, gamma), rel=1e-9)
    assert shear > 5e6  # the concrete and the dead load, 6,600 t, swaying on the piers


@pytest.mark.parametrize("deck_bars_per_m, pier_bars", [(0.4, 6), (4.0, 60)])
def test_viaduct_with_bar_mass_tending_to_zero_tends_to_the_lumped_model(deck_bars_per_m, pier_bars):
    """The same viaduct with the bars' consistent mass, of density 1e-3 down
    to 1e-12 kg/m3 (at most 3e-6 of the lumped mass), on the dense path and
    past it (1,563 free equations): its modes, mass ratios and base shear
    approach those without bar mass in step with the density, never a
    zero-frequency mode carrying the mass."""
    m0, lumped, _ = viaduct(deck_bars_per_m, pier_bars, 0.0)
    ref = m0.modal_analysis(lumped)
    ref_shear = ref.response_spectrum(0, SPECTRUM, rule="srss")[0]
    assert ref.cumulative_ratio(0)[-1] >= 0.9 and ref.cumulative_ratio(1)[-1] >= 0.9
    for rho in (1e-3, 1e-6, 1e-9, 1e-12):
        m, lumped, _ = viaduct(deck_bars_per_m, pier_bars, rho)
        r = m.modal_analysis(lumped)
        tol = 1e-3 * rho + 1e-11
        assert r.omegas()[:8] == pytest.approx(ref.omegas()[:8], rel=tol)
        assert r.mass_ratio(0)[:8] == pytest.approx(ref.mass_ratio(0)[:8], rel=tol, abs=tol)
        assert r.response_spectrum(0, SPECTRUM, rule="srss")[0] == pytest.approx(ref_shear, rel=tol)
        assert min(r.omegas()) > 10.0


# ---------------------------------------------------------------- few masses, and no mass


E_B, A_B, I_B, L_B, POINT = 210e9, 1e-2, 1e-5, 12.0, 800.0


def beam_with_point_masses(n_bars, masses_at, rho=0.0):
    m = tavo.Model("plane")
    mat = m.add_material(E=E_B, nu=0.3, rho=rho)
    sec = m.add_section(sx=A_B, iz=I_B, iy=I_B, ix=2 * I_B)
    nodes = [m.add_node(L_B * i / n_bars, 0.0, 0.0) for i in range(n_bars + 1)]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, sec, mat)
    m.support(nodes[0], "dx dy")
    m.support(nodes[-1], "dy")
    return m, [(nodes[round(f * n_bars)], [POINT, POINT, 0.0, 0.0, 0.0, 0.0]) for f in masses_at]


def column_with_point_mass(n_bars):
    """A massless plane column up y, pinned at its base and held sideways
    at its head."""
    m = tavo.Model("plane")
    mat = m.add_material(E=E_B, nu=0.3)
    sec = m.add_section(sx=A_B, iz=I_B, iy=I_B, ix=2 * I_B)
    nodes = [m.add_node(0.0, L_B * i / n_bars, 0.0) for i in range(n_bars + 1)]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, sec, mat)
    m.support(nodes[0], "dx dy")
    m.support(nodes[-1], "dx")
    return m, nodes


def point_mass_modes(at):
    """omega and effective mass of equal point masses at abscissae `at` on a
    massless beam pinned at 0 and on a roller at L, from the closed-form
    flexibilities: axial min(a, b) / EA (the roller slides), bending the
    simply supported beam's deflection at a under a unit load at b."""
    def bending(a, b):
        a, b = min(a, b), max(a, b)
        return a * (L_B - b) * (2 * L_B * b - a * a - b * b) / (6 * E_B * I_B * L_B)

    out = []
    for d, flex in ((0, lambda a, b: min(a, b) / (E_B * A_B)), (1, bending)):
        f = np.array([[flex(a, b) for b in at] for a in at])
        theta, psi = scipy.linalg.eigh(POINT * f)
        for t, v in zip(theta, psi.T):
            out.append((1.0 / math.sqrt(t), d, POINT * v.sum() ** 2))
    return sorted(out)


# A beam cut into 400 bars has a stiffness conditioned like 400^4: its
# flexibility at the masses is exact only to parts in 1e8 whoever factors it
# (LAPACK's Cholesky of the same matrix: 5e-8).
@pytest.mark.parametrize("n_bars, tol", [(12, 1e-9), (400, 3e-7)])
def test_fewer_finite_modes_than_the_count_asked_are_all_returned(n_bars, tol):
    """Three point masses on a massless beam: six modes (three along x,
    three bending) with the closed-form flexibilities' frequencies and
    effective masses, on the dense path and past it, where at least 24 modes
    are asked and no more exist. They carry the whole mass, and the
    selection rules count within them."""
    at = (0.25, 0.5, 0.75)
    m, masses = beam_with_point_masses(n_bars, at)
    r = m.modal_analysis(masses)
    want = point_mass_modes([f * L_B for f in at])
    assert r.n_modes() == 6
    assert r.omegas() == pytest.approx([w for w, _, _ in want], rel=tol)
    for i, (_, d, meff) in enumerate(want):
        assert r.effective_mass(d)[i] == pytest.approx(meff, rel=10 * tol, abs=1e-9 * 3 * POINT)
        assert r.effective_mass(1 - d)[i] == pytest.approx(0.0, abs=1e-9 * 3 * POINT)
    for d in (0, 1):
        assert r.total_mass(d) == pytest.approx(3 * POINT, rel=1e-12)
        assert r.cumulative_ratio(d)[-1] == pytest.approx(1.0, rel=1e-10)
        assert r.missing_mass(d) == pytest.approx(0.0, abs=1e-9 * 3 * POINT)
    assert r.select_modes_by_ratio(2.0) == 6
    assert 1 <= r.select_modes_each_direction(0.99) <= 6
    assert all(math.isfinite(t) and t > 0.0 for t in r.periods())


@pytest.mark.parametrize("n_bars", [40, 400])
@pytest.mark.parametrize("ratio", [0.0, 0.5, 0.9, 1.2])
def test_about_a_compressed_state_a_point_mass_has_the_beam_column_frequencies(n_bars, ratio):
    """A massless pinned column compressed by ratio x Pcr carries a mass at
    midspan: about that state, the mass sways on the beam-column
    flexibility L^3 / (48 EI) 3 (tan u - u) / u^3, u = (L / 2) sqrt(P / EI),
    and slides along the column on the half below it, 2 EA / L. Dense and
    sparse paths; what is left is the rounding of the stiffness and the bars'
    linearised geometric stiffness, both swollen by 1 / (1 - ratio) near
    buckling. Past buckling the sway has no positive frequency: omega 0,
    an infinite period, the mass still its own."""
    m, nodes = column_with_point_mass(n_bars)
    p = ratio * math.pi**2 * E_B * I_B / L_B**2
    m.load_case("P").nodal_force(nodes[-1], fy=-p)
    t = m.tangent_of_case(m.solve(), 0)
    r = m.modal_analysis_on_state(t, [(nodes[n_bars // 2], [POINT, POINT, 0.0, 0.0, 0.0, 0.0])])
    u = 0.5 * L_B * math.sqrt(p / (E_B * I_B))
    slide = math.sqrt(2 * E_B * A_B / (L_B * POINT))
    assert r.n_modes() == 2
    if ratio > 1.0:
        assert r.omegas() == pytest.approx([0.0, slide], rel=1e-9) and r.periods()[0] == math.inf
    else:
        swelling = 3 * (math.tan(u) - u) / u**3 if u > 0.0 else 1.0
        sway = math.sqrt(48 * E_B * I_B / (L_B**3 * swelling * POINT))
        assert r.omegas() == pytest.approx([sway, slide], rel=3e-7 / (1.0 - ratio))
    assert r.effective_mass(0)[0] == pytest.approx(POINT, rel=1e-9)  # the sway is along x
    assert r.effective_mass(1)[1] == pytest.approx(POINT, rel=1e-9)


@pytest.mark.parametrize("n_bars", [12, 400])
@pytest.mark.parametrize("case", ["no density, no nodal mass", "masses on blocked DOFs only", "a negative mass"])
def test_a_model_without_mass_or_with_a_negative_one_is_refused(n_bars, case):
    m, masses = beam_with_point_masses(n_bars, (0.0, 1.0) if case == "masses on blocked DOFs only" else (0.5,))
    if case == "masses on blocked DOFs only":
        masses = [(node, [0.0, 800.0, 0.0, 0.0, 0.0, 0.0]) for node, _ in masses]
    elif case == "no density, no nodal mass":
        masses = []
    else:
        masses.append((masses[0][0] + 1, [-5.0, -5.0, 0.0, 0.0, 0.0, 0.0]))
    with pytest.raises(ValueError) as info:
        m.modal_analysis(masses)
    if case == "a negative mass":  # refused where it is given, by node and component
        node = masses[-1][0]
        assert str(info.value) == NOT_PD.replace("mass matrix not positive-definite (define \u03c1 or nodal mass)",
                                                 f"nodal mass of node {node}: mx must be finite and >= 0 (got -5)")
    else:
        assert str(info.value) == NOT_PD


# The bars of the nodal-mass refusals: 0.5 m2 of concrete.
REFUSAL_BARS = (30e9, dict(sx=0.5, iz=0.04, iy=0.04, ix=0.08))


def negative_blocks():
    def block(terms):
        b = [[0.0] * 6 for _ in range(6)]
        for (i, j), v in terms.items():
            b[i][j] = b[j][i] = v
        return b
    return [
        (block({(1, 1): -500.0}), "block[1][1] must be finite and >= 0 (got -500)"),
        (block({(0, 0): 1e3, (1, 1): 1e3, (5, 5): -100.0}), "block[5][5] must be finite and >= 0 (got -100)"),
        (block({(0, 0): 1e3, (1, 1): 1e3, (0, 1): 3e3}),
         "block must be positive semi-definite (got a direction of mass -2000)"),
        (block({(1, 5): 40.0}), "block must be positive semi-definite (got a direction of mass -40)"),
        # An eccentric mass typed by hand with one coupling of the wrong sign:
        # only the symmetric part was read, a mass nobody gave.
        (eccentric(500.0, 2.0, wrong_sign=True), "block must be symmetric (block[1][5] = 1000, block[5][1] = -1000)"),
        ([[1.0 if i == j else (1e-9 if (i, j) == (2, 1) else 0.0) for j in range(6)] for i in range(6)],
         "block must be symmetric (block[1][2] = 0, block[2][1] = 1e-9)"),
    ]


def eccentric(mass, reach, wrong_sign=False):
    """The 6x6 block of a point mass `mass` held `reach` beyond its node along
    +x: moving with the node, it rises by dy + reach rz, so the block couples
    dy with rz by mass reach and carries mass reach^2 about z."""
    b = [[0.0] * 6 for _ in range(6)]
    b[0][0] = b[1][1] = b[2][2] = mass
    b[1][5] = mass * reach
    b[5][1] = -mass * reach if wrong_sign else mass * reach
    b[5][5] = mass * reach * reach
    return b


def test_an_eccentric_block_has_the_modes_of_its_mass_on_a_stiff_arm_and_its_mirror_terms_must_agree():
    """50 t held 2 m beyond the tip of the massless cantilever: as a nodal
    block it sways as the same mass lumped on a node at the end of a stiff
    arm (1e6 times the girder's rigidity) prolonging the girder. Typed with
    the coupling's sign wrong on one side, the block was read as its lower
    triangle alone, the mass 2 m inside the span (a first mode 18 % too
    high); it is refused, and so is a block whose mirror terms differ beyond
    rounding, while a block turned with rounding left in it is taken."""
    m, nodes = cantilever(5, 0.0)
    block = eccentric(TIP, 2.0)
    modes = m.modal_analysis_full([(nodes[-1], block)]).frequencies()
    arm, arm_nodes = cantilever(5, 0.0)
    end = arm.add_node(L_C + 2.0, 0.0, 0.0)
    stiff = arm.add_material(E_C * 1e6, nu=0.2, rho=0.0)
    arm.add_bar(arm_nodes[-1], end, arm.add_section(sx=A_C, iz=I_C, iy=I_C, ix=I_C), stiff)
    on_arm = arm.modal_analysis([(end, [TIP, TIP, TIP, 0.0, 0.0, 0.0])]).frequencies()
    assert len(modes) == len(on_arm) == 2
    assert modes == pytest.approx(on_arm, rel=1e-5)
    with pytest.raises(ValueError) as e:
        m.modal_analysis_full([(nodes[-1], eccentric(TIP, 2.0, wrong_sign=True))])
    assert str(e.value).endswith(f"nodal mass of node {nodes[-1]}: block must be symmetric "
                                 "(block[1][5] = 100000, block[5][1] = -100000)")
    # Turned about Z and back, the block keeps rounding in its mirror terms.
    c, s_ = math.cos(0.7), math.sin(0.7)
    r = np.eye(6)
    r[:2, :2] = r[3:5, 3:5] = [[c, -s_], [s_, c]]
    turned = (r @ (r.T @ np.array(block) @ r) @ r.T).tolist()
    assert turned != block and max(abs(turned[i][j] - turned[j][i]) for i in range(6) for j in range(6)) > 0.0
    assert m.modal_analysis_full([(nodes[-1], turned)]).frequencies() == pytest.approx(modes, rel=1e-12)


@pytest.mark.parametrize("rho", [2500.0, 0.0])
@pytest.mark.parametrize("block, text", negative_blocks())
def test_a_nodal_block_with_a_negative_direction_is_refused_where_it_is_given(rho, block, text):
    """A 10 m cantilever of five bars (0.5 m2 of concrete, or massless): a
    nodal block with a negative mass or inertia, or coupling two DOFs more
    than their masses allow, is refused by its node and term in every driver
    that takes masses, even where the bars' own mass would keep the whole
    matrix positive-definite."""
    m, nodes = cantilever(5, rho, *REFUSAL_BARS)
    given = [(nodes[3], block)]
    m.load_case("none")
    tangent = m.tangent_of_case(m.solve(), 0)
    calls = [
        ("modal: ", lambda: m.modal_analysis_full(given)),
        ("modal: ", lambda: m.modal_analysis_on_state(tangent, nodal_blocks=given)),
        ("time_history: ", lambda: m.time_history(1e-3, [[0.0] * 15] * 3, nodal_blocks=given)),
        ("seismic_force: ", lambda: m.seismic_force(0, [1.0], nodal_blocks=given)),
    ]
    for driver, call in calls:
        with pytest.raises(ValueError) as info:
            call()
        assert str(info.value).endswith(f"unsupported: {driver}nodal mass of node {nodes[3]}: {text}")


BIG = sys.float_info.max


@pytest.mark.parametrize("given, refused", [
    # Along y at 10 m from the origin: 1e310 kg m2 about z.
    ({5: [0.0, 1e308, 0.0, 0.0, 0.0, 0.0]}, (5, "my", BIG / 100.0)),
    # Along x on the x axis: no lever about z, and one such mass is a number.
    ({5: [1e308, 0.0, 0.0, 0.0, 0.0, 0.0]}, None),
    # Two of them: 2e308 kg along x; the second is refused, with the room the first left.
    ({5: [1e308, 0.0, 0.0, 0.0, 0.0, 0.0], 4: [1e308, 0.0, 0.0, 0.0, 0.0, 0.0]}, (4, "mx", BIG - 1e308)),
])
def test_a_nodal_mass_that_makes_a_total_mass_infinite_is_refused_with_its_bound(given, refused):
    """The 10 m cantilever of five concrete bars with masses of 1e308 kg:
    the total mass of a rigid-body motion (the rotations about the global
    axes weigh each mass by its lever arm squared) is never given as inf;
    the mass that would make it so is refused by node, term and the largest
    value that keeps the total a number, in every driver that takes masses."""
    m, nodes = cantilever(5, 2500.0, *REFUSAL_BARS)
    masses = [(nodes[i], terms) for i, terms in given.items()]
    if refused is None:
        r = m.modal_analysis(masses)
        assert r.total_mass(0) == 1e308 and all(math.isfinite(r.total_mass(d)) for d in (0, 1, 5))
        assert all(math.isfinite(w) and w > 0.0 for w in r.omegas())
        return
    node, term, bound = refused
    for driver, call in (("modal", lambda: m.modal_analysis(masses)),
                         ("seismic_force", lambda: m.seismic_force(0, [1.0], nodal_masses=masses))):
        with pytest.raises(ValueError) as info:
            call()
        text = str(info.value)
        assert text.endswith(f"unsupported: {driver}: nodal mass of node {nodes[node]}: {term} must be finite and "
                             ">= 0 and <= " + text.split("<= ")[1]), text
        assert text.endswith(" (got 1e308)")
        assert float(text.split("<= ")[1].split()[0]) == pytest.approx(bound, rel=1e-15)


# ---------------------------------------------------------------- a few masses past the dense path


@pytest.mark.parametrize("n_bars, at", [(345, 0.5), (400, 0.25), (421, 0.7)])
def test_one_point_mass_on_a_spatial_beam_past_the_dense_path_sways_in_both_planes(n_bars, at):
    """A massless spatial beam simply supported in both planes (2,070-2,530
    equations) carries one mass of 633 kg along y and 804 kg along z at a
    from its first end: two modes and no other, at the closed-form
    flexibilities a^2 b^2 / (3 EI L) of each plane (Iz for y, Iy for z), each
    carrying its own mass, the mass moving with the sign of its
    participation. Cut into that many bars the stiffness keeps the
    flexibility to parts in 1e8."""
    e, iz, iy, length, my, mz = 210e9, 1e-5, 2e-5, 12.0, 633.0, 804.0
    m = tavo.Model("spatiale")
    mat = m.add_material(E=e, nu=0.3)
    sec = m.add_section(sx=1e-2, iz=iz, iy=iy, ix=3e-5)
    nodes = [m.add_node(length * i / n_bars, 0.0, 0.0) for i in range(n_bars + 1)]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, sec, mat)
    m.support(nodes[0], "dx dy dz rx")
    m.support(nodes[-1], "dy dz")
    i = round(at * n_bars)
    a = length * i / n_bars
    b = length - a
    r = m.modal_analysis([(nodes[i], [0.0, my, mz, 0.0, 0.0, 0.0])])
    sway_y = math.sqrt(3 * e * iz * length / (my * a * a * b * b))
    sway_z = math.sqrt(3 * e * iy * length / (mz * a * a * b * b))
    assert sway_y < sway_z and r.n_modes() == 2
    assert r.omegas() == pytest.approx([sway_y, sway_z], rel=1e-7)
    for k, (d, mass) in enumerate(((1, my), (2, mz))):
        assert r.effective_mass(d)[k] == pytest.approx(mass, rel=1e-9)
        assert r.effective_mass(3 - d)[k] == pytest.approx(0.0, abs=1e-9 * mass)
        moved = r.mode_shape(k)[6 * i + d]
        assert moved != 0.0 and (moved > 0.0) == (r.participation(d)[k] > 0.0)


def storey_frame(seed, points):
    """A plane frame of 14-19 bays and 20-23 storeys (900-1,320 free
    equations, past the dense path) with massless bars and, on random nodes
    above the base, one rank-1 nodal block (a mass whose dx, dy and rz move
    together) and `points` translational masses: the mass has the rank of
    1 + 2 points directions. Returns the model, its nodal blocks and, for
    numpy, the free stiffness and mass."""
    rng = np.random.default_rng(seed)
    bays, storeys = int(rng.integers(14, 20)), int(rng.integers(20, 24))
    coords = [(6.0 * i, 3.5 * j) for j in range(storeys + 1) for i in range(bays + 1)]
    at = lambda i, j: j * (bays + 1) + i
    bars = [(at(i, j), at(i + 1, j), 2.0, 0.5) for j in range(1, storeys + 1) for i in range(bays)]
    bars += [(at(i, j), at(i, j + 1), 1.0, 0.2) for j in range(storeys) for i in range(bays + 1)]
    m = tavo.Model("plane")
    mat = m.add_material(E=35e9, nu=0.2)
    secs = {area: m.add_section(sx=area, iz=inertia, iy=inertia, ix=inertia) for _, _, area, inertia in bars}
    ids = [m.add_node(x, y, 0.0) for x, y in coords]
    for a, b, area, _ in bars:
        m.add_bar(ids[a], ids[b], secs[area], mat)
    for i in range(bays + 1):
        m.support(ids[at(i, 0)], "dx dy rz")
    n = 3 * len(coords)
    mass = np.zeros((n, n))
    blocks = []
    for q, node in enumerate(rng.choice(np.arange(bays + 1, len(coords)), size=1 + points, replace=False)):
        b = np.zeros((6, 6))
        if q == 0:
            g = np.zeros(6)
            g[[0, 1, 5]] = rng.normal(size=3) * [1.0, 1.0, 3.0]
            b = rng.uniform(1e4, 1e5) * np.outer(g, g)
        else:
            b[0, 0] = b[1, 1] = rng.uniform(1e4, 1e5)
        blocks.append((ids[node], b.tolist()))
        dofs = [3 * node, 3 * node + 1, 3 * node + 2]
        mass[np.ix_(dofs, dofs)] += b[np.ix_([0, 1, 5], [0, 1, 5])]
    free = [q for q in range(n) if q >= 3 * (bays + 1)]
    return m, blocks, plane_frame_stiffness(coords, bars)[np.ix_(free, free)], mass[np.ix_(free, free)]


def flexibility_modes(k, mass):
    """The finite pairs of (K, M) condensed onto the equations that carry
    mass (exact for the massless ones): theta v = L^T F_SS L v with
    M_SS = L L^T, F = K^-1; omega = theta^-1/2, phi_S = F_SS L v / theta.
    Returns omega (ascending) and the M-normalised modes on S with S."""
    s = np.flatnonzero(np.any(mass != 0.0, axis=0))
    unit = np.zeros((len(k), len(s)))
    unit[s, range(len(s))] = 1.0
    flex = scipy.linalg.cho_solve(scipy.linalg.cho_factor(k), unit)[s, :]
    lam, q = np.linalg.eigh(mass[np.ix_(s, s)])
    held = lam > 1e-12 * lam.max()
    root = q[:, held] * np.sqrt(lam[held])
    theta, v = np.linalg.eigh(root.T @ flex @ root)
    theta, v = theta[::-1], v[:, ::-1]
    finite = theta > 1e-10 * theta[0]
    return 1.0 / np.sqrt(theta[finite]), flex @ root @ v[:, finite] / theta[finite], s


# (seed, point masses): a failed tridiagonal solve, no mode, a mode count the
# inertia refused, and one the sparse basis always solved.
@pytest.mark.parametrize("seed, points", [(0, 0), (0, 1), (8, 1), (2, 10), (1, 20), (4, 20)])
def test_a_mass_on_few_directions_has_its_modes_on_the_sparse_path(seed, points):
    """A mass of rank 1 to 41 (a rank-1 nodal block and point masses) on a
    massless frame of 1,100-1,320 equations: every finite mode and no other
    up to the 24 a sparse solve keeps, with the frequencies and effective
    masses of the pencil condensed onto the massive equations (scipy), to the
    rounding of the flexibility, the last modes as the first."""
    m, blocks, k, mass = storey_frame(seed, points)
    assert len(k) > 1000
    omega, phi, s = flexibility_modes(k, mass)
    r = m.modal_analysis_full(blocks)
    assert r.n_modes() == min(len(omega), 24) >= 1
    omega, phi = omega[:24], phi[:, :24]
    assert r.omegas() == pytest.approx(list(omega), rel=1e-11)
    r_x = np.array([1.0 if q % 3 == 0 else 0.0 for q in range(len(k))])
    gamma = phi.T @ mass[np.ix_(s, s)] @ r_x[s]
    total = r_x @ mass @ r_x
    assert r.total_mass(0) == pytest.approx(total, rel=1e-12)
    assert r.effective_mass(0) == pytest.approx(list(gamma**2), rel=1e-7, abs=1e-9 * total)
    if len(omega) < 24:
        # Every direction with mass has its modes: they carry the whole of it.
        assert r.cumulative_ratio(0)[-1] == pytest.approx(1.0, rel=1e-9)
        assert r.missing_mass(0) == pytest.approx(0.0, abs=1e-9 * total)
