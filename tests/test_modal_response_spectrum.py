"""Response-spectrum analysis of a shear building against its textbook
modal solution computed with numpy."""
import math

import numpy as np
import pytest
import scipy.integrate
import scipy.linalg

import tavo

E = 30e9
H = 3.5
STOREY_IZ = [4e-3, 3e-3, 2e-3]
FLOOR_MASS = [6.0e4, 5.0e4, 4.0e4]
SPECTRUM = [(0.0, 2.0), (0.15, 5.0), (0.5, 5.0), (2.0, 1.25)]


def shear_building():
    """Massless columns clamped into rigid floors: each floor moves along x
    only, storey stiffness 12 E I / h^3."""
    m = tavo.Model("plane")
    mat = m.add_material(E, nu=0.2)
    nodes = [m.add_node(0.0, H * i, 0.0) for i in range(4)]
    for i, iz in enumerate(STOREY_IZ):
        sec = m.add_section(sx=0.25, iz=iz, iy=iz, ix=iz)
        m.add_bar(nodes[i], nodes[i + 1], sec, mat)
    m.support(nodes[0], "dx dy rz")
    for n in nodes[1:]:
        m.support(n, "dy rz")
    masses = [(n, [mass, 0, 0, 0, 0, 0]) for n, mass in zip(nodes[1:], FLOOR_MASS)]
    return m, nodes, m.modal_analysis(nodal_masses=masses)


def oracle():
    k = [12 * E * iz / H**3 for iz in STOREY_IZ]
    K = np.array([[k[0] + k[1], -k[1], 0], [-k[1], k[1] + k[2], -k[2]], [0, -k[2], k[2]]])
    M = np.diag(FLOOR_MASS)
    mu, phi = scipy.linalg.eigh(K, M)
    w = np.sqrt(mu)
    gamma = phi.T @ M @ np.ones(3)
    t = 2 * math.pi / w
    sa = np.interp(t, [p[0] for p in SPECTRUM], [p[1] for p in SPECTRUM])
    v = gamma**2 * sa
    u = (sa / w**2 * gamma)[None, :] * phi  # column k: modal floor displacements
    return w, gamma, v, u


def cqc_rho(w, xi):
    r = w[:, None] / w[None, :]
    return 8 * xi**2 * (1 + r) * r**1.5 / ((1 - r**2) ** 2 + 4 * xi**2 * r * (1 + r) ** 2)


@pytest.fixture(scope="module")
def building():
    return shear_building()


@pytest.fixture(scope="module")
def spectrum():
    return tavo.Spectrum.table(SPECTRUM)


def test_modes_match_the_shear_building(building):
    _, _, r = building
    w, gamma, _, _ = oracle()
    assert r.omegas() == pytest.approx(list(w), rel=1e-9)
    assert [abs(g) for g in r.participation(0)] == pytest.approx(list(abs(gamma)), rel=1e-9)
    assert r.total_mass(0) == pytest.approx(sum(FLOOR_MASS))


@pytest.mark.parametrize("rule, xi", [("srss", 0.05), ("cqc", 0.05), ("cqc", 0.2), ("CQC", 0.02)])
def test_base_shear_and_floor_displacements(building, spectrum, rule, xi):
    _, nodes, r = building
    w, _, v, u = oracle()
    base, modal, disp = r.response_spectrum(0, spectrum, xi, rule)
    assert modal == pytest.approx(list(v), rel=1e-9)
    if rule == "srss":
        rho = np.eye(3)
    else:
        rho = cqc_rho(w, xi)
    assert base == pytest.approx(math.sqrt(v @ rho @ v), rel=1e-9)
    assert len(disp) == 6 * len(nodes)
    for floor in range(3):
        uk = np.abs(u[floor])
        expected = math.sqrt(u[floor] @ rho @ u[floor])
        assert disp[6 * (floor + 1)] == pytest.approx(expected, rel=1e-9)
        assert disp[6 * (floor + 1)] <= uk.sum() * (1 + 1e-12)
    assert disp[0] == 0.0 and disp[7] == 0.0  # base, and the blocked dy


def test_flat_spectrum_modal_shears_sum_to_total_mass(building):
    _, _, r = building
    flat = tavo.Spectrum.table([(0.0, 3.0), (10.0, 3.0)])
    _, modal, _ = r.response_spectrum(0, flat)
    assert sum(modal) == pytest.approx(3.0 * sum(FLOOR_MASS), rel=1e-9)


def test_modal_damping_form(building, spectrum):
    _, _, r = building
    same = r.response_spectrum_modal_damping(0, spectrum, [0.05] * 3)
    ref = r.response_spectrum(0, spectrum, 0.05, "cqc")
    assert same[0] == pytest.approx(ref[0], rel=1e-12)
    assert same[2] == pytest.approx(ref[2], rel=1e-12)
    # Unequal damping: Der Kiureghian's general correlation, each ratio with
    # its own mode's frequency.
    w, _, v, _ = oracle()
    xis = np.array([0.02, 0.05, 0.1])
    wi, wj = w[:, None], w[None, :]
    xi_i, xi_j = xis[:, None], xis[None, :]
    rho = (8 * np.sqrt(xi_i * xi_j * wi * wj) * (xi_i * wi + xi_j * wj) * wi * wj
           / ((wi**2 - wj**2) ** 2 + 4 * xi_i * xi_j * wi * wj * (wi**2 + wj**2)
              + 4 * (xi_i**2 + xi_j**2) * wi**2 * wj**2))
    base, _, _ = r.response_spectrum_modal_damping(0, spectrum, list(xis))
    assert base == pytest.approx(math.sqrt(v @ rho @ v), rel=1e-9)
    # SRSS reads no ratio, and xi has no effect under SRSS.
    assert r.response_spectrum_modal_damping(0, spectrum, [0.5, 0.5, 0.5], "srss") == r.response_spectrum(
        0, spectrum, 0.01)
    assert r.response_spectrum(0, spectrum, float("nan"), "srss") == r.response_spectrum(0, spectrum)


def white_noise_correlation(w1, xi1, w2, xi2):
    """Correlation of the displacements of two oscillators driven by one
    white noise, from their transfer functions: the quantity the CQC
    coefficient stands for, integrated here without its closed form."""
    def h(w, xi, om):
        return 1.0 / (w * w - om * om + 2j * xi * w * om)

    def integral(a, b):
        return scipy.integrate.quad(lambda om: (h(*a, om) * np.conj(h(*b, om))).real, 0.0, np.inf,
                                    limit=400, epsabs=0.0, epsrel=1e-12)[0]

    a, b = (w1, xi1), (w2, xi2)
    return integral(a, b) / math.sqrt(integral(a, a) * integral(b, b))


@pytest.mark.parametrize("xis", [(0.02, 0.30), (0.30, 0.02), (0.05, 0.05)])
def test_modal_damping_pairs_each_ratio_with_its_own_mode(xis):
    """Two uncoupled oscillators of 500 t along x, the second 1.2 times the
    first's frequency, under a flat 10 m/s2 spectrum: two modal base shears
    of 5,000 kN, combined to 5,000 sqrt(2 + 2 rho) kN. The lightly damped
    lower mode beside a heavily damped upper one correlates at 0.3945
    (8,350 kN), the other way round at 0.3364 (8,174 kN)."""
    m = tavo.Model("plane")
    mat = m.add_material(E, nu=0.2)
    masses = []
    for k, area in enumerate((0.01, 0.0144)):
        fixed, free = m.add_node(0.0, 5.0 * k, 0.0), m.add_node(2.0, 5.0 * k, 0.0)
        m.add_bar(fixed, free, m.add_section(sx=area, iz=1e-4), mat)
        m.support(fixed, "dx dy rz")
        m.support(free, "dy rz")
        masses.append((free, [5e5, 0, 0, 0, 0, 0]))
    r = m.modal_analysis(nodal_masses=masses)
    w = r.omegas()
    assert w[1] / w[0] == pytest.approx(1.2, rel=1e-12)
    flat = tavo.Spectrum.table([(0.0, 10.0), (10.0, 10.0)])
    base, modal, _ = r.response_spectrum_modal_damping(0, flat, list(xis))
    assert modal == pytest.approx([5e6, 5e6], rel=1e-12)
    rho = white_noise_correlation(w[0], xis[0], w[1], xis[1])
    assert base == pytest.approx(5e6 * math.sqrt(2 + 2 * rho), rel=1e-11)
    expected_kn = {(0.02, 0.30): 8350.26, (0.30, 0.02): 8174.33}.get(xis)
    if expected_kn:
        assert base / 1e3 == pytest.approx(expected_kn, abs=0.01)
    else:  # equal ratios: the single-ratio rule to the last bits
        assert base == pytest.approx(r.response_spectrum(0, flat, xis[0], "cqc")[0], rel=1e-13)


def test_distinct_modes_without_damping_combine_like_srss(building, spectrum):
    _, _, r = building
    assert r.response_spectrum(0, spectrum, 0.0, "cqc")[0] == pytest.approx(r.response_spectrum(0, spectrum)[0])


def test_no_mass_in_the_direction_gives_zero(building, spectrum):
    _, _, r = building
    base, modal, disp = r.response_spectrum(1, spectrum, 0.05, "cqc")
    assert base == 0.0 and set(modal) == {0.0} and set(disp) == {0.0}


@pytest.mark.parametrize(
    "call, exc, text",
    [
        (lambda r, s: r.response_spectrum(6, s), ValueError, "direction 6 must be a global DOF 0..5 (dx, dy, dz, rx, ry, rz)"),
        (lambda r, s: r.response_spectrum(0, s, 0.05, "Abs"), ValueError, "unknown combination rule 'Abs', expected one of `srss`, `cqc`"),
        (lambda r, s: r.response_spectrum(0, s, 0.05, " cqc"), ValueError, "unknown combination rule ' cqc', expected one of `srss`, `cqc`"),
        (lambda r, s: r.response_spectrum(0, s, -0.01, "cqc"), ValueError,
         "xi must be finite and >= 0 and < 1, a fraction of critical damping (5 % is 0.05) (got -0.01)"),
        (lambda r, s: r.response_spectrum(0, s, float("nan"), "cqc"), ValueError,
         "xi must be finite and >= 0 and < 1, a fraction of critical damping (5 % is 0.05) (got NaN)"),
        (lambda r, s: r.response_spectrum_modal_damping(0, s, [0.05] * 2, "srss"), ValueError,
         "xis has 2 ratios but there are 3 modes"),
        (lambda r, s: r.response_spectrum_modal_damping(6, s, [0.05] * 2), ValueError,
         "direction 6 must be a global DOF 0..5 (dx, dy, dz, rx, ry, rz)"),
        (lambda r, s: r.response_spectrum_modal_damping(0, s, [0.05] * 2, "abs"), ValueError,
         "xis has 2 ratios but there are 3 modes"),
        (lambda r, s: r.response_spectrum_modal_damping(0, s, [0.05, float("inf"), 0.05]), ValueError,
         "xis[1] must be finite and >= 0 and < 1, a fraction of critical damping (5 % is 0.05) (got inf)"),
    ],
)
def test_refusals(building, spectrum, call, exc, text):
    _, _, r = building
    with pytest.raises(exc) as e:
        call(r, spectrum)
    assert str(e.value) == text


def test_spectrum_argument_must_be_a_spectrum(building):
    _, _, r = building
    with pytest.raises(TypeError) as e:
        r.response_spectrum(0, [(0.0, 1.0)])
    assert "while processing 'spectrum'" in e.value.__notes__


def single_mode():
    """One storey of the building with its floor's mass alone: one mode."""
    m = tavo.Model("plane")
    mat = m.add_material(E, nu=0.2)
    sec = m.add_section(sx=0.25, iz=4e-3, iy=4e-3, ix=4e-3)
    a, b = m.add_node(0.0, 0.0, 0.0), m.add_node(0.0, H, 0.0)
    m.add_bar(a, b, sec, mat)
    m.support(a, "dx dy rz")
    m.support(b, "dy rz")
    return m.modal_analysis(nodal_masses=[(b, [5e4, 0, 0, 0, 0, 0])])


def test_single_mode(spectrum):
    r = single_mode()
    assert r.n_modes() == 1
    for rule in ("srss", "cqc"):
        base, modal, disp = r.response_spectrum(0, spectrum, 0.05, rule)
        assert base == pytest.approx(abs(modal[0]), rel=1e-15)
        w = r.omegas()[0]
        assert disp[6] == pytest.approx(spectrum.sa(2 * math.pi / w) / w**2, rel=1e-12)


def test_per_mode_damping_corrects_no_ordinate_as_its_help_says():
    """One mode at 20 % damping gives the 5 % answer, m_eff Sa(T) from the
    spectrum as given: the ratios enter the CQC correlation only, as the help
    says. The damping correction is the spectrum's own: the EN 1998-1
    elastic shape built with eta = sqrt(10 / (5 + 20)) scales the response by
    eta."""
    doc = tavo.ModalResult.response_spectrum_modal_damping.__doc__
    assert "CQC correlation only" in doc and "not corrected for that mode's damping" in doc
    r = single_mode()
    period = r.periods()[0]
    five = tavo.Spectrum.ec8_elastic(2.0, 1.2, 0.15, 0.5, 2.0, 1.0)
    for rule in ("cqc", "srss"):
        assert r.response_spectrum_modal_damping(0, five, [0.20], rule) == r.response_spectrum(0, five, 0.05, rule)
    base = r.response_spectrum_modal_damping(0, five, [0.20])[0]
    assert base == pytest.approx(5e4 * five.sa(period), rel=1e-12)
    eta = math.sqrt(10 / (5 + 20))
    twenty = tavo.Spectrum.ec8_elastic(2.0, 1.2, 0.15, 0.5, 2.0, eta)
    assert r.response_spectrum_modal_damping(0, twenty, [0.20])[0] == pytest.approx(eta * base, rel=1e-12)
