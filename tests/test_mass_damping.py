"""Mass functions (lumped and consistent line masses, eccentric point masses,
nodal blocks from a lower triangle) and damping functions (Rayleigh pair,
per-mode Rayleigh ratio, modal strain energy, strain-energy damping)."""
import math

import numpy as np
import pytest
from scipy import integrate

import tavo


def law(kind, p):
    """Line density mu(xi) of a law, xi in [0, 1]."""
    if kind == "uni":
        return lambda s: p[0] + 0 * s
    if kind == "lin":
        return lambda s: p[0] * (1 - s) + p[1] * s
    # Lagrange parabola through (0, p0), (1/2, p1), (1, p2).
    return lambda s: p[0] * 2 * (s - 0.5) * (s - 1) - p[1] * 4 * s * (s - 1) + p[2] * 2 * s * (s - 0.5)


@pytest.mark.parametrize(
    "kind, params, l, expected",
    [
        ("uni", [2.0], 10.0, (10.0, 10.0)),
        ("lin", [0.0, 3.0], 6.0, (3.0, 6.0)),
        ("LIN", [2.0, 4.0], 3.0, (4.0, 5.0)),
        ("parabol", [0.0, 1.0, 0.0], 1.0, (0.33333333333333337, 0.33333333333333326)),
        ("Uni", [2.0], 0.0, (0.0, 0.0)),
        ("uni", [0.0], 5.0, (0.0, 0.0)),
    ],
)
def test_lumped_reference_values(kind, params, l, expected):
    assert tavo.line_mass_lumped(kind, params, l) == pytest.approx(expected, rel=1e-15)


@pytest.mark.parametrize("kind, params, l", [("lin", [1.0, 5.0], 4.0), ("parabol", [4.0, 1.0, 3.0], 7.5),
                                             ("parabol", [0.0, 0.0, 1.0], 2.0)])
def test_lumped_masses_keep_total_mass_and_centroid(kind, params, l):
    mu = law(kind.lower(), params)
    total = integrate.quad(lambda x: mu(x / l), 0, l)[0]
    moment = integrate.quad(lambda x: mu(x / l) * x, 0, l)[0]
    m0, m1 = tavo.line_mass_lumped(kind, params, l)
    assert m0 + m1 == pytest.approx(total, rel=1e-13)
    assert m1 * l == pytest.approx(moment, rel=1e-13)


def hermite(l, s):
    x = np.asarray(s)
    return np.array([1 - 3 * x**2 + 2 * x**3, l * (x - 2 * x**2 + x**3), 3 * x**2 - 2 * x**3, l * (x**3 - x**2)])


def test_consistent_block_of_a_uniform_bar_is_the_textbook_matrix():
    mu, l, rip, riy, riz = 7.5, 2.5, 0.3, 0.2, 0.1
    m = np.array(tavo.consistent_line_mass_block("uni", [mu], l, "uni", [rip], "uni", [riy], "uni", [riz]))
    assert m.shape == (12, 12)
    assert np.array_equal(m, m.T)
    b = mu * l / 420 * np.array([[156, 22 * l, 54, -13 * l], [22 * l, 4 * l * l, 13 * l, -3 * l * l],
                                 [54, 13 * l, 156, -22 * l], [-13 * l, -3 * l * l, -22 * l, 4 * l * l]])
    pair = np.array([[2.0, 1.0], [1.0, 2.0]]) * l / 6
    xy, xz = [1, 5, 7, 11], [2, 4, 8, 10]
    sign = np.array([1, -1, 1, -1])
    rot_z = np.zeros((4, 4))
    rot_z[np.ix_([1, 3], [1, 3])] = riz * pair
    rot_y = np.zeros((4, 4))
    rot_y[np.ix_([1, 3], [1, 3])] = riy * pair
    np.testing.assert_allclose(m[np.ix_(xy, xy)], b + rot_z, rtol=1e-13, atol=1e-13)
    np.testing.assert_allclose(m[np.ix_(xz, xz)], b * np.outer(sign, sign) + rot_y, rtol=1e-13, atol=1e-13)
    np.testing.assert_allclose(m[np.ix_([0, 6], [0, 6])], mu * pair, rtol=1e-14)
    np.testing.assert_allclose(m[np.ix_([3, 9], [3, 9])], rip * pair, rtol=1e-14)
    # Nothing couples axial, torsion and the two bending planes.
    coupled = np.zeros((12, 12), bool)
    for group in ([0, 6], [3, 9], xy, xz):
        coupled[np.ix_(group, group)] = True
    assert not m[~coupled].any()


def test_consistent_block_defaults_and_unit_reference_entries():
    m = tavo.consistent_line_mass_block("uni", [1.0], 1.0)
    assert m == tavo.consistent_line_mass_block("uni", [1.0], 1.0, iota_kind="uni", iota_params=[0.0],
                                                riy_kind="uni", riy_params=[0.0], riz_kind="uni", riz_params=[0.0])
    for (i, j), v in {(0, 0): 1 / 3, (0, 6): 1 / 6, (1, 1): 156 / 420, (1, 5): 22 / 420, (1, 11): -13 / 420,
                      (2, 4): -22 / 420, (2, 10): 13 / 420, (5, 5): 4 / 420, (4, 4): 4 / 420,
                      (3, 3): 0.0, (3, 9): 0.0}.items():
        assert m[i][j] == pytest.approx(v, rel=1e-13, abs=1e-16), (i, j)


def test_consistent_block_of_a_parabolic_density_matches_direct_integration():
    l, p = 3.0, [2.0, 5.0, 1.0]
    mu = law("parabol", p)
    m = np.array(tavo.consistent_line_mass_block("parabol", p, l))
    xy = [1, 5, 7, 11]
    for a in range(4):
        for b in range(4):
            ref = integrate.quad(lambda x: mu(x / l) * hermite(l, x / l)[a] * hermite(l, x / l)[b], 0, l)[0]
            assert m[xy[a], xy[b]] == pytest.approx(ref, rel=1e-12, abs=1e-12)
    total = integrate.quad(lambda x: mu(x / l), 0, l)[0]
    rigid = np.zeros(12)
    rigid[[1, 7]] = 1.0
    assert rigid @ m @ rigid == pytest.approx(total, rel=1e-13)


def test_eccentric_point_mass_is_the_rigid_link_transform():
    m, d, j = 3.0, (0.4, -1.2, 2.0), (1.0, 2.0, 3.0)
    skew = np.array([[0, -d[2], d[1]], [d[2], 0, -d[0]], [-d[1], d[0], 0]])
    t = np.eye(6)
    t[:3, 3:] = -skew  # centroid motion u + theta x d
    ref = t.T @ np.diag([m, m, m, *j]) @ t
    np.testing.assert_allclose(np.array(tavo.eccentric_point_mass(m, d, j)), ref, rtol=1e-14, atol=1e-14)


def test_eccentric_point_mass_reference_entries():
    b = tavo.eccentric_point_mass(2.0, (1.0, 0.0, 0.0))
    assert b[1][5] == b[5][1] == 2.0
    assert b[2][4] == b[4][2] == -2.0
    assert (b[3][3], b[4][4], b[5][5]) == (0.0, 2.0, 2.0)
    assert math.copysign(1.0, b[0][3]) == -1.0  # the translation-rotation zero keeps its sign
    bj = tavo.eccentric_point_mass(2.0, [1.0, 0.0, 0.0], j=[1.0, 2.0, 3.0])
    assert (bj[3][3], bj[4][4], bj[5][5]) == (1.0, 4.0, 5.0)


def test_nodal_mass_from_lower_triangle():
    full = tavo.nodal_mass_from_lower(list(range(1, 22)))
    assert full[5] == [16, 17, 18, 19, 20, 21]
    assert [row[5] for row in full] == [16, 17, 18, 19, 20, 21]
    assert full == [list(r) for r in zip(*full)]
    # A plane node's three DOFs are dx, dy and rz: the block lands there.
    plane = tavo.nodal_mass_from_lower([1, 2, 3, 4, 5, 6])
    assert plane == [[1, 2, 0, 0, 0, 4], [2, 3, 0, 0, 0, 5], [0] * 6, [0] * 6, [0] * 6, [4, 5, 0, 0, 0, 6]]


@pytest.mark.parametrize(
    "call, text",
    [
        (lambda: tavo.line_mass_lumped("tri", [1.0], 1.0), "unknown line-mass law 'tri' (expected uni/lin/parabol)"),
        (lambda: tavo.line_mass_lumped("TRI", [], 1.0), "unknown line-mass law 'TRI' (expected uni/lin/parabol)"),
        (lambda: tavo.line_mass_lumped("lin", [1, 2, 3], 1.0), "line mass 'lin' needs 2 parameter(s), got 3"),
        (lambda: tavo.consistent_line_mass_block("uni", [1.0], 1.0, "parabol", [1.0]),
         "line mass 'parabol' needs 3 parameter(s), got 1"),
        (lambda: tavo.consistent_line_mass_block("uni", [1.0], 1.0, riz_kind="x"),
         "unknown line-mass law 'x' (expected uni/lin/parabol)"),
        # Negative or non-finite densities would cancel out into a silent zero or poison the block.
        (lambda: tavo.line_mass_lumped("lin", [1.0, -1.0], 2.0), "line mass 'lin' value 1 must be finite and >= 0 (got -1)"),
        (lambda: tavo.consistent_line_mass_block("uni", [float("nan")], 1.0),
         "line mass 'uni' value 0 must be finite and >= 0 (got NaN)"),
        (lambda: tavo.line_mass_lumped("uni", [1.0], -2.0), "line_mass_lumped: l must be finite and >= 0 (got -2)"),
        (lambda: tavo.consistent_line_mass_block("uni", [1.0], math.inf),
         "consistent_line_mass_block: l must be finite and >= 0 (got inf)"),
        (lambda: tavo.eccentric_point_mass(-2.0, (1, 0, 0)), "eccentric_point_mass: m must be finite and >= 0 (got -2)"),
        (lambda: tavo.eccentric_point_mass(2.0, (1, float("nan"), 0)), "eccentric_point_mass: d[1] must be finite (got NaN)"),
        (lambda: tavo.eccentric_point_mass(2.0, (1, 0, 0), (0, -1, 0)),
         "eccentric_point_mass: j[1] must be finite and >= 0 (got -1)"),
        (lambda: tavo.nodal_mass_from_lower([1] * 7),
         "nodal_mass_from_lower: expected 6 (plane) or 21 (spatial) lower-triangle terms, got 7"),
        (lambda: tavo.nodal_mass_from_lower([]),
         "nodal_mass_from_lower: expected 6 (plane) or 21 (spatial) lower-triangle terms, got 0"),
        (lambda: tavo.nodal_mass_from_lower([1, 2, 3, 4, float("inf"), 6]),
         "nodal_mass_from_lower: term 4 must be finite (got inf)"),
    ],
)
def test_mass_refusals(call, text):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == text


@pytest.mark.parametrize(
    "call, exc, text, param",
    [
        (lambda: tavo.eccentric_point_mass(1.0, (1.0, 0.0)), ValueError, "expected a sequence of length 3 (got 2)", "d"),
        (lambda: tavo.eccentric_point_mass(1.0, (1.0, 0.0, 0.0), None), TypeError, None, "j"),
        (lambda: tavo.consistent_line_mass_block("uni", [1.0], 1.0, iota_kind=None), TypeError, None, "iota_kind"),
        (lambda: tavo.consistent_line_mass_block("uni", [1.0], 1.0, riy_params=None), TypeError, None, "riy_params"),
        (lambda: tavo.line_mass_lumped("uni", "1", 1.0), TypeError, "Can't extract `str` to `Vec`", "params"),
        (lambda: tavo.strain_energy_damping([[0.05, 1.0]]), TypeError, None, "contributions"),
        (lambda: tavo.strain_energy_damping([(0.05, 1.0, 2.0)]), ValueError,
         "expected tuple of length 2, but got tuple of length 3", "contributions"),
        (lambda: tavo.modal_strain_energy([1.0], ["1"]), TypeError, None, "k_sub"),
    ],
)
def test_conversion_failures_name_the_parameter(call, exc, text, param):
    with pytest.raises(exc) as info:
        call()
    if text is not None:
        assert str(info.value) == text
    assert info.value.__notes__ == [f"while processing '{param}'"]


@pytest.mark.parametrize("z1, w1, z2, w2", [(0.05, 10, 0.05, 30), (0.02, 5, 0.05, 40), (0.05, 30, 0.03, 10)])
def test_rayleigh_pair_reproduces_both_modal_ratios(z1, w1, z2, w2):
    a, b = tavo.rayleigh_from_damping(z1, w1, z2, w2)
    assert tavo.rayleigh_modal_ratio(a, b, w1) == pytest.approx(z1, rel=1e-13)
    assert tavo.rayleigh_modal_ratio(a, b, w2) == pytest.approx(z2, rel=1e-13)
    assert tavo.rayleigh_modal_ratio(a, b, w2, pond=2.0) == pytest.approx(2 * z2, rel=1e-13)
    # Either mode order gives the same pair.
    assert tavo.rayleigh_from_damping(z2, w2, z1, w1) == pytest.approx((a, b), rel=1e-13)


def test_rayleigh_reference_pair():
    assert tavo.rayleigh_from_damping(0.05, 10, 0.05, 30) == (0.75, 0.0025)


def test_strain_energy_functions():
    k = [[2, -1], [-1, 2]]
    assert tavo.modal_strain_energy([1, 2], k) == 3.0
    phi = np.array([0.3, -1.1, 0.7])
    ks = np.array([[4.0, -1.0, 0.5], [-1.0, 3.0, -2.0], [0.5, -2.0, 5.0]])
    assert tavo.modal_strain_energy(phi.tolist(), ks.tolist()) == pytest.approx(0.5 * phi @ ks @ phi, rel=1e-14)
    assert tavo.strain_energy_damping([(0.05, 3.0), (0.02, 1.0)]) == pytest.approx(0.0425, rel=1e-15)
    assert tavo.strain_energy_damping([(0.05, 1.0), (0.02, 0.0)]) == 0.05


@pytest.mark.parametrize(
    "call, text",
    [
        # Two modes of the same frequency cannot calibrate two coefficients.
        (lambda: tavo.rayleigh_from_damping(0.05, 10, 0.02, 10),
         "rayleigh_from_damping: w1 and w2 must differ (got 10 and 10): two modes of distinct frequency are needed "
         "to calibrate alpha and beta"),
        (lambda: tavo.rayleigh_from_damping(float("nan"), 10, 0.05, 30),
         "rayleigh_from_damping: z1 (damping ratio) must be finite and >= 0 and < 1, a fraction of critical damping "
         "(5 % is 0.05) (got NaN)"),
        (lambda: tavo.rayleigh_from_damping(0.05, 10, 0.05, 0),
         "rayleigh_from_damping: w2 (angular frequency) must be finite and > 0 (got 0)"),
        (lambda: tavo.rayleigh_from_damping(0.05, -10, 0.05, 30),
         "rayleigh_from_damping: w1 (angular frequency) must be finite and > 0 (got -10)"),
        (lambda: tavo.rayleigh_modal_ratio(0.75, 0.0025, 0.0),
         "rayleigh_modal_ratio: omega (angular frequency) must be finite and > 0 (got 0)"),
        (lambda: tavo.rayleigh_modal_ratio(0.75, 0.0025, -5.0),
         "rayleigh_modal_ratio: omega (angular frequency) must be finite and > 0 (got -5)"),
        (lambda: tavo.rayleigh_modal_ratio(float("nan"), 0.0025, 10.0), "rayleigh_modal_ratio: alpha must be finite (got NaN)"),
        (lambda: tavo.rayleigh_modal_ratio(0.75, 0.0025, 10.0, -1.0),
         "rayleigh_modal_ratio: pond (weighting) must be finite and >= 0 (got -1)"),
        (lambda: tavo.modal_strain_energy([], []), "modal_strain_energy: phi is empty (no mode-shape entries)"),
        (lambda: tavo.modal_strain_energy([1, 2, 3], [[2, -1], [-1, 2]]),
         "modal_strain_energy: k_sub has 2 rows but phi has length 3 (k_sub must be square over the same DOFs as phi)"),
        (lambda: tavo.modal_strain_energy([1, 2], [[2, -1], [-1]]),
         "modal_strain_energy: k_sub row 1 has length 1 but phi has length 2"),
        (lambda: tavo.modal_strain_energy([1, float("nan")], [[2, -1], [-1, 2]]),
         "modal_strain_energy: phi[1] must be finite (got NaN)"),
        (lambda: tavo.strain_energy_damping([]),
         "strain_energy_damping: no (xi, E) contribution given - the composite damping of EN 1998-2 4.1.3 has no "
         "default"),
        (lambda: tavo.strain_energy_damping([(0.05, 0.0)]),
         "strain_energy_damping: total strain energy is zero - the EN 1998-2 4.1.3 weighting is undefined (no "
         "component is strained in this mode)"),
        (lambda: tavo.strain_energy_damping([(0.05, 1.0), (0.02, -1.0)]),
         "strain_energy_damping: E of contribution 1 must be finite and >= 0 (got -1)"),
        (lambda: tavo.strain_energy_damping([(float("nan"), 1.0)]),
         "strain_energy_damping: xi of contribution 0 must be finite and >= 0 and < 1, a fraction of critical damping "
         "(5 % is 0.05) (got NaN)"),
    ],
)
def test_damping_refusals(call, text):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == text
