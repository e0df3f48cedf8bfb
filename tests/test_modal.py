"""Modal analysis and its queries against closed-form beams, numpy/scipy
eigen solutions of the same small systems, and mass bookkeeping."""
import math

import numpy as np
import pytest
import scipy.linalg

import tavo
from _builders import bar_line, continuous_spans

E, NU, RHO = 210e9, 0.3, 7850.0
A, IZ = 1e-2, 1e-5


def plane_beam(n_bars, length=10.0, supports=(), area=A, iz=IZ, rho=RHO):
    m, nodes, bars, _, _ = bar_line("plane", dict(E=E, nu=NU, rho=rho), dict(sx=area, iz=iz, iy=iz, ix=2 * iz),
                                    length, n_bars)
    for index, dofs in supports:
        m.support(nodes[index], dofs)
    return m, nodes, bars


def ss_rayleigh_omega(k, length=10.0, area=A, iz=IZ):
    """Simply supported beam with rotary inertia rho I (the frame's mass
    carries it on the section rotations)."""
    a = k * math.pi / length
    return math.sqrt(E * iz * a**4 / (RHO * area * (1 + iz / area * a * a)))


# Cantilever roots of cos(bL) cosh(bL) = -1.
CANTILEVER_BL = [1.875104068711961, 4.694091132974175, 7.854757438237613]


@pytest.mark.parametrize("mode", [1, 2, 3, 4])
def test_simply_supported_beam_frequencies(mode):
    m, _, _ = plane_beam(48, supports=[(0, "dx dy"), (48, "dy")])
    w = m.modal_analysis().omegas()
    # The four lowest modes bend: the first axial mode is near 812 rad/s.
    assert w[mode - 1] == pytest.approx(ss_rayleigh_omega(mode), rel=2e-5)


@pytest.mark.parametrize("mode", [1, 2, 3])
def test_cantilever_converges_to_closed_form(mode):
    # Slender section: the rotary inertia shifts the frequencies by ~1e-7.
    area, iz, length = 1e-2, 1e-8, 4.0
    exact = CANTILEVER_BL[mode - 1] ** 2 * math.sqrt(E * iz / (RHO * area)) / length**2
    errors = []
    for n in (4, 8, 16):
        m, _, _ = plane_beam(n, length=length, supports=[(0, "dx dy rz")], area=area, iz=iz)
        errors.append(abs(m.modal_frequencies()[mode - 1] / exact - 1))
    assert errors[0] > errors[1] > errors[2]
    assert errors[2] < 2e-4 * mode**4


def test_all_modes_capture_the_whole_moving_mass():
    m, _, _ = plane_beam(8, supports=[(0, "dx dy"), (8, "dy")])
    r = m.modal_analysis(nodal_masses=[(3, [500.0, 500.0, 0.0, 0.0, 0.0, 20.0])])
    assert r.n_modes() == 9 * 3 - 3
    for d in (0, 1, 5):
        assert sum(r.effective_mass(d)) == pytest.approx(r.total_mass(d), rel=1e-9)
        assert r.cumulative_ratio(d)[-1] == pytest.approx(1.0, rel=1e-9)
        assert r.missing_mass(d) == pytest.approx(0.0, abs=1e-9 * r.total_mass(d))
    # Plane structure at z = 0: no mass along dz, rx, ry.
    for d in (2, 3, 4):
        assert r.total_mass(d) == 0.0
        assert set(r.mass_ratio(d)) == {0.0}
    assert r.omegas() == sorted(r.omegas())
    assert r.frequencies() == pytest.approx([w / (2 * math.pi) for w in r.omegas()])
    assert r.periods() == pytest.approx([2 * math.pi / w for w in r.omegas()])


def axial_two_dof(extra):
    """Two axial bars along x, clamped at the origin, the other nodes free
    along x only: two equations with K and M known by hand."""
    m = tavo.Model("plane")
    mat = m.add_material(E, nu=NU, rho=RHO)
    sec = m.add_section(sx=A, iz=IZ, iy=IZ, ix=IZ)
    n = [m.add_node(x, 0.0, 0.0) for x in (0.0, 3.0, 5.0)]
    m.add_bar(n[0], n[1], sec, mat)
    m.add_bar(n[1], n[2], sec, mat)
    m.support(n[0], "dx dy rz")
    m.support(n[1], "dy rz")
    m.support(n[2], "dy rz")
    k1, k2 = E * A / 3.0, E * A / 2.0
    c1, c2 = RHO * A * 3.0 / 6, RHO * A * 2.0 / 6
    K = np.array([[k1 + k2, -k2], [-k2, k2]])
    M = np.array([[2 * c1 + 2 * c2, c2], [c2, 2 * c2]]) + np.diag(extra)
    return m, n, K, M


def test_two_dof_against_scipy_eigh():
    m, n, K, M = axial_two_dof([300.0, 120.0])
    r = m.modal_analysis(nodal_masses=[(n[1], [300.0, 0, 0, 0, 0, 0]), (n[2], [120.0, 0, 0, 0, 0, 0])])
    mu, phi = scipy.linalg.eigh(K, M)
    assert r.omegas() == pytest.approx(np.sqrt(mu), rel=1e-12)
    ones = np.ones(2)
    for i in range(2):
        shape = r.mode_shape(i)
        got = np.array([shape[6], shape[12]])  # dx of nodes 2 and 3
        assert abs(got @ M @ got) == pytest.approx(1.0, rel=1e-12)
        assert np.allclose(np.abs(got), np.abs(phi[:, i]), rtol=1e-10)
        gamma = got @ M @ ones
        assert r.participation(0)[i] == pytest.approx(gamma, rel=1e-10)
        assert r.effective_mass(0)[i] == pytest.approx(gamma**2, rel=1e-10)
    assert r.total_mass(0) == pytest.approx(ones @ M @ ones, rel=1e-12)


def test_full_blocks_match_diagonal_masses_and_couple():
    m, n, K, M = axial_two_dof([0.0, 0.0])
    lumped = m.modal_analysis(nodal_masses=[(n[2], [80.0, 80.0, 80.0, 0.0, 0.0, 5.0])])
    block = [[0.0] * 6 for _ in range(6)]
    block[0][0] = block[1][1] = block[2][2] = 80.0
    block[5][5] = 5.0
    full = m.modal_analysis_full(nodal_blocks=[(n[2], block)])
    assert full.omegas() == pytest.approx(lumped.omegas(), rel=1e-13)
    # Without any entry the two entries agree bit for bit.
    assert m.modal_analysis_full().omegas() == m.modal_analysis().omegas()


def test_repeated_nodal_masses_add_up():
    m, n, _ = plane_beam(6, supports=[(0, "dx dy"), (6, "dy")])
    two = m.modal_analysis(nodal_masses=[(n[3], [10.0, 20.0, 0, 0, 0, 1.0]), (n[3], [5.0, 5.0, 0, 0, 0, 2.0])])
    one = m.modal_analysis(nodal_masses=[(n[3], [15.0, 25.0, 0, 0, 0, 3.0])])
    assert two.omegas() == pytest.approx(one.omegas(), rel=1e-12)


def test_rotary_mass_about_origin_uses_the_lever_arm():
    # A vertical cantilever in space: node at height h carries a point mass;
    # total mass about global x gains m h^2 + Ix.
    m = tavo.Model("spatiale")
    mat = m.add_material(E, nu=NU, rho=RHO)
    sec = m.add_section(sx=A, iz=IZ, iy=IZ, ix=2 * IZ)
    base, top = m.add_node(0, 0, 0), m.add_node(0, 0, 7.0)
    m.add_bar(base, top, sec, mat)
    m.support(base, "dx dy dz rx ry rz")
    bare = m.modal_analysis().total_mass(3)
    loaded = m.modal_analysis(nodal_masses=[(top, [100.0, 100.0, 100.0, 9.0, 9.0, 9.0])]).total_mass(3)
    assert loaded - bare == pytest.approx(100.0 * 7.0**2 + 9.0, rel=1e-12)


def test_large_model_takes_the_sparse_path():
    # 1200 free equations: the lowest modes only, up to 90 % of each
    # translational mass, and the same frequencies as the closed form.
    m, _, _ = plane_beam(400, supports=[(0, "dx dy"), (400, "dy")])
    r = m.modal_analysis()
    assert 24 <= r.n_modes() <= 200
    assert r.cumulative_ratio(0)[-1] >= 0.9 and r.cumulative_ratio(1)[-1] >= 0.9
    assert r.missing_mass(1) > 0.0
    bending = r.omegas()[:3]
    for k in (1, 2, 3):
        assert bending[k - 1] == pytest.approx(ss_rayleigh_omega(k), rel=1e-6)
    assert m.modal_frequencies() == pytest.approx(r.omegas(), rel=1e-9)
    shape = r.mode_shape(0)
    assert len(shape) == 6 * 401
    assert max(shape, key=abs) > 0  # sign made definite
    again = m.modal_analysis()  # the same numbers, bit for bit, run after run
    assert again.omegas() == r.omegas() and again.mode_shape(5) == r.mode_shape(5)


@pytest.mark.parametrize("n_bars", [400, 1001])
def test_repeated_frequencies_past_the_dense_range_come_in_pairs(n_bars):
    """A simply supported space beam with equal bending inertias, 2,400 and
    6,006 free equations: each bending frequency of the Rayleigh beam is there
    twice, once per plane, however the lowest modes end (torsion and
    stretching modes fall between the pairs)."""
    m, _, _, _ = continuous_spans("spatiale", dict(E=E, nu=NU, rho=RHO), dict(sx=A, iz=IZ, iy=IZ, ix=2 * IZ),
                                  10.0, n_bars, 1, "dx dy dz rx", "dy dz")
    w = m.modal_frequencies()
    assert len(w) >= 24 and w == sorted(w)
    pairs = [ss_rayleigh_omega(k) for k in range(1, 40) if ss_rayleigh_omega(k) < w[-1] * (1 - 1e-4)]
    assert len(pairs) >= 9
    for omega in pairs:
        assert sum(1 for x in w if x == pytest.approx(omega, rel=1e-5)) == 2


@pytest.mark.parametrize(
    "call, text",
    [
        (lambda m: m.modal_analysis(), "modal: mass matrix not positive-definite (define \u03c1 or nodal mass)"),
        (lambda m: m.modal_analysis_full(), "modal: mass matrix not positive-definite (define \u03c1 or nodal mass)"),
        (lambda m: m.modal_frequencies(), "modal: mass matrix not positive-definite (define \u03c1 on materials)"),
    ],
)
def test_massless_structure_is_refused(call, text):
    m, _, _ = plane_beam(4, supports=[(0, "dx dy"), (4, "dy")], rho=None)
    with pytest.raises(ValueError) as e:
        call(m)
    assert str(e.value) == "modal analysis failed: assembly error: unsupported: " + text


def test_refusals_and_argument_errors():
    m, n, _ = plane_beam(4, supports=[(0, "dx dy"), (4, "dy")])
    with pytest.raises(ValueError, match="^modal analysis failed: assembly error: unsupported: modal: nodal mass on "
                                         "missing node 77$"):
        m.modal_analysis(nodal_masses=[(77, [0.0] * 6)])
    # A mass on a fully fixed node is without effect.
    fixed = m.modal_analysis(nodal_masses=[(n[0], [1e3, 1e3, 0, 0, 0, 0])])
    assert fixed.omegas() == pytest.approx(m.modal_analysis().omegas(), rel=1e-12)
    cases = [
        ("abc", TypeError, "Can't extract `str` to `Vec`"),
        ([(1, [0.0] * 5)], ValueError, "expected a sequence of length 6 (got 5)"),
        ([(1, [0.0] * 6, 3)], ValueError, "expected tuple of length 2, but got tuple of length 3"),
        ([[1, [0.0] * 6]], TypeError, None),
        ([(-1, [0.0] * 6)], OverflowError, None),
    ]
    for arg, exc, text in cases:
        with pytest.raises(exc) as e:
            m.modal_analysis(nodal_masses=arg)
        if text:
            assert str(e.value) == text
        assert "while processing 'nodal_masses'" in getattr(e.value, "__notes__", [])
    with pytest.raises(ValueError) as e:
        m.modal_analysis_full(nodal_blocks=[(1, [[0.0] * 6] * 5)])
    assert "while processing 'nodal_blocks'" in e.value.__notes__
    m.add_cable_element(n[0], n[4], 10.0, 1e6)
    with pytest.raises(ValueError) as e:
        m.modal_frequencies()
    assert str(e.value).startswith("modal analysis failed: model carries cable elements, which modal analysis "
                                   "(consistent-mass eigenproblem) cannot represent")
    with pytest.raises(TypeError, match=r"^cannot create 'tavo.ModalResult' instances$"):
        tavo.ModalResult()


@pytest.fixture(scope="module")
def result():
    m, _, _ = plane_beam(6, supports=[(0, "dx dy"), (6, "dy")])
    return m.modal_analysis()


@pytest.mark.parametrize("name", ["total_mass", "participation", "effective_mass", "mass_ratio",
                                  "cumulative_ratio", "missing_mass"])
def test_direction_guard(result, name):
    with pytest.raises(ValueError, match=r"^direction 6 must be a global DOF in 0\.\.6$"):
        getattr(result, name)(6)
    with pytest.raises(OverflowError):
        getattr(result, name)(-1)


def test_queries(result):
    n = result.n_modes()
    with pytest.raises(ValueError, match=f"^mode {n} out of range$"):
        result.mode_shape(n)
    cum_y = result.cumulative_ratio(1)
    k = next(i for i, c in enumerate(cum_y) if c >= 0.8)
    assert result.select_modes_by_ratio(0.8, [1]) == k + 1
    assert result.select_modes_by_ratio(2.0) == n
    assert result.select_modes_by_ratio(0.9, []) == n
    assert result.select_modes_each_direction(0.9, [7]) == 0
    assert result.select_modes_each_direction(0.0) == 1
    f = result.frequencies()
    assert result.select_modes_by_frequency(f[2]) >= 3
    assert result.select_modes_by_frequency(0.5 * f[0]) == 0
    ratios = [0.02 + 0.001 * i for i in range(n)]
    em = result.effective_mass(1)
    assert result.average_modal_damping(ratios, 1) == pytest.approx(
        sum(r * e for r, e in zip(ratios, em)) / sum(em))
    assert result.average_modal_damping(ratios, 7) == 0.0
    assert result.average_modal_damping([0.02, 0.05], 2) == pytest.approx(0.035)  # no mass along dz
    with pytest.raises(ValueError, match=r"^ratios\[0\] must be a finite damping ratio >= 0 \(got -0.01\)$"):
        result.average_modal_damping([-0.01, 0.05])
