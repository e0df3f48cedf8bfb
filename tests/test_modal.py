"""Modal analysis and its queries against closed-form beams, numpy/scipy
eigen solutions of the same small systems, and mass bookkeeping."""
import math

import numpy as np
import pytest
import scipy.integrate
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
def test_a_cantilever_vibrates_at_its_closed_form_however_cut(mode):
    """Drawn as one bar or cut into 4, 8 or 16, its bars bend between their
    ends on their own: the frequencies are the member's, below the
    Euler-Bernoulli closed form by the rotary inertia's share alone (1e-7 to
    2e-6 here), the same however cut. On its end values alone, one bar a
    member converged from above at the rate of the cubic."""
    area, iz, length = 1e-2, 1e-8, 4.0
    exact = CANTILEVER_BL[mode - 1] ** 2 * math.sqrt(E * iz / (RHO * area)) / length**2
    got = []
    for n in (1, 4, 8, 16):
        m, _, _ = plane_beam(n, length=length, supports=[(0, "dx dy rz")], area=area, iz=iz)
        got.append(m.modal_frequencies()[mode - 1])
    assert all(-3e-6 < w / exact - 1 < 0 for w in got)
    assert got[1:] == pytest.approx(got[:1] * 3, rel=1e-9)


def test_all_modes_capture_the_whole_mass_of_lumped_masses():
    """Lumped masses couple nothing to the supports: all modes hold all of
    their mass on the free DOFs; the parts given on held DOFs (the supports'
    dx, dy) stay out of the total, as of the modes."""
    mass, inertia = 500.0, 20.0
    m, nodes, _ = plane_beam(8, supports=[(0, "dx dy"), (8, "dy")], rho=0.0)
    r = m.modal_analysis(nodal_masses=[(n, [mass, mass, 0.0, 0.0, 0.0, inertia]) for n in nodes])
    assert r.n_modes() == 9 * 3 - 3
    x = [10.0 * i / 8 for i in range(9)]
    totals = {0: 8 * mass, 1: 7 * mass, 5: 9 * inertia + mass * sum(xi**2 for xi in x[1:8])}
    for d, total in totals.items():
        assert r.total_mass(d) == pytest.approx(total, rel=1e-12)
        assert sum(r.effective_mass(d)) == pytest.approx(total, rel=1e-9)
        assert r.cumulative_ratio(d)[-1] == pytest.approx(1.0, rel=1e-9)
        assert r.missing_mass(d) == pytest.approx(0.0, abs=1e-9 * total)
    assert r.omegas() == sorted(r.omegas())
    assert r.frequencies() == pytest.approx([w / (2 * math.pi) for w in r.omegas()])
    assert r.periods() == pytest.approx([2 * math.pi / w for w in r.omegas()])


def axial_two_dof(extra, rho=RHO):
    """Two axial bars along x, clamped at the origin, the other nodes free
    along x only, of density rho: two equations with K and M known by hand
    where the bars carry no mass (a bar with its own stretches between its
    ends on its own, tests/test_members_move_along_on_their_own.py). The
    bars are stiff across (their own bending, clamped at their nodes, far
    above)."""
    m = tavo.Model("plane")
    mat = m.add_material(E, nu=NU, rho=rho)
    sec = m.add_section(sx=A, iz=1e4 * IZ, iy=IZ, ix=IZ)
    n = [m.add_node(x, 0.0, 0.0) for x in (0.0, 3.0, 5.0)]
    m.add_bar(n[0], n[1], sec, mat)
    m.add_bar(n[1], n[2], sec, mat)
    m.support(n[0], "dx dy rz")
    m.support(n[1], "dy rz")
    m.support(n[2], "dy rz")
    k1, k2 = E * A / 3.0, E * A / 2.0
    c1, c2 = rho * A * 3.0 / 6, rho * A * 2.0 / 6
    K = np.array([[k1 + k2, -k2], [-k2, k2]])
    # The mass over the clamped node's dx too (first row and column).
    M = np.array([[2 * c1, c1, 0.0], [c1, 2 * c1 + 2 * c2, c2], [0.0, c2, 2 * c2]]) + np.diag([0.0] + list(extra))
    return m, n, K, M


def test_two_dof_against_scipy_eigh():
    """Massless bars between the nodal masses: each mode's participation is
    phi^T (M r) over every DOF, the free ones' rows, and all modes hold the
    masses whole (the clamp takes none of them)."""
    m, n, K, M = axial_two_dof([300.0, 120.0], rho=0.0)
    r = m.modal_analysis(nodal_masses=[(n[1], [300.0, 0, 0, 0, 0, 0]), (n[2], [120.0, 0, 0, 0, 0, 0])])
    mu, phi = scipy.linalg.eigh(K, M[1:, 1:])
    assert r.omegas() == pytest.approx(np.sqrt(mu), rel=1e-12)
    ones = np.ones(3)
    for i in range(2):
        shape = r.mode_shape(i)
        got = np.array([shape[6], shape[12]])  # dx of nodes 2 and 3
        assert abs(got @ M[1:, 1:] @ got) == pytest.approx(1.0, rel=1e-12)
        assert np.allclose(np.abs(got), np.abs(phi[:, i]), rtol=1e-10)
        gamma = got @ (M @ ones)[1:]
        assert r.participation(0)[i] == pytest.approx(gamma, rel=1e-10)
        assert r.effective_mass(0)[i] == pytest.approx(gamma**2, rel=1e-10)
    # The two masses, which both modes hold whole.
    assert r.total_mass(0) == pytest.approx(420.0, rel=1e-12)
    assert r.total_mass(0) == pytest.approx(ones @ M @ ones, rel=1e-12)
    assert r.missing_mass(0) == pytest.approx(0.0, abs=1e-9 * 420.0)


def test_full_blocks_match_diagonal_masses_and_couple():
    m, n, _, _ = axial_two_dof([0.0, 0.0])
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


def ss_timoshenko_omega(k, length, area, iz, shear_area):
    """The lower root of the simply supported Timoshenko beam's frequency
    equation for half-waves k: det [[G As a^2 - rho A w^2, G As a],
    [G As a, E I a^2 + G As - rho I w^2]] = 0, a = k pi / L."""
    a, ks = k * math.pi / length, E / (2 * (1 + NU)) * shear_area
    roots = np.roots([RHO * area * RHO * iz, -(RHO * area * (E * iz * a * a + ks) + RHO * iz * ks * a * a),
                      ks * a * a * E * iz * a * a])
    return math.sqrt(min(roots.real))


@pytest.mark.parametrize("shear_area", [None, 5 / 12])
def test_a_deep_beam_cut_fine_vibrates_at_its_closed_form_on_the_sparse_path(shear_area):
    """A deep simply supported beam (radius of gyration a sixtieth of its
    span) cut into 400 bars: 1,200 free equations on the sparse path, its
    bars far below their own frequencies and bending on their end field
    alone. Its section turns with that field's slope (with a shear area, as
    the Timoshenko bar turns), so the three lowest frequencies are the
    Rayleigh beam's (Timoshenko's) but for the cubic's share, high by parts
    in 1e9. Turned linearly between its bars' end rotations, the section
    missed their chord's turn: 1e-6 high at the third mode, converging only as
    the square of the bars' length."""
    area, iz, length = 0.5, 0.05, 20.0
    extra = {} if shear_area is None else dict(sy=shear_area, sz=shear_area)
    m, _, _, _ = continuous_spans("plane", dict(E=E, nu=NU, rho=RHO), dict(sx=area, iz=iz, iy=iz, ix=1e-3, **extra),
                                  length, 400, 1, "dx dy", "dy")
    w = m.modal_frequencies()
    for k in (1, 2, 3):
        exact = (ss_rayleigh_omega(k, length, area, iz) if shear_area is None
                 else ss_timoshenko_omega(k, length, area, iz, shear_area))
        assert 0.0 < w[k - 1] / exact - 1.0 < 5e-9, k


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
    assert str(e.value) == ("modal analysis failed: model carries cable elements, which modal analysis "
                            "(consistent-mass eigenproblem) does not take (a cable's catenary is geometrically "
                            "nonlinear): take the modes about the cables' state with tangent_of_cable_state of a "
                            "solve_cable_static result, then modal_analysis_on_state")
    with pytest.raises(TypeError, match=r"^cannot create 'tavo.ModalResult' instances$"):
        tavo.ModalResult()


@pytest.fixture(scope="module")
def result():
    m, _, _ = plane_beam(6, supports=[(0, "dx dy"), (6, "dy")])
    return m.modal_analysis()


@pytest.mark.parametrize("name", ["total_mass", "participation", "effective_mass", "mass_ratio",
                                  "cumulative_ratio", "missing_mass"])
def test_direction_guard(result, name):
    with pytest.raises(ValueError, match=r"^direction 6 must be a global DOF 0\.\.5 \(dx, dy, dz, rx, ry, rz\)$"):
        getattr(result, name)(6)
    with pytest.raises(OverflowError):
        getattr(result, name)(-1)
    # A plane structure moves no mass along dz, rx, ry: every query there
    # read 0 (a mass ratio of 0, a missing mass of 0).
    param = "dir" if name == "missing_mass" else "d"
    for d, word in ((2, "dz"), (3, "rx"), (4, "ry")):
        with pytest.raises(ValueError) as info:
            getattr(result, name)(d)
        assert str(info.value) == (f"{name}: {param} = {d} is along {word}, which a \"plane\" structure does not "
                                   f"keep; set {param} to one of 0 (dx), 1 (dy), 5 (rz)")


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
    with pytest.raises(ValueError, match=r'^average_modal_damping: direction = 2 is along dz, which a "plane" '
                                         r'structure does not keep; set direction to one of 0 \(dx\), 1 \(dy\), 5 '
                                         r'\(rz\)$'):
        result.average_modal_damping([0.02, 0.05], 2)
    with pytest.raises(ValueError) as e:
        result.average_modal_damping([-0.01, 0.05])
    assert str(e.value) == ("ratios[0] must be finite and >= 0 and < 1, a fraction of critical damping (5 % is 0.05) "
                            "(got -0.01)")


# ---------------------------------------------------------------- end releases
#
# A released bar end turns on its own in a mode, its bar bending between its
# ends as the member does (its released rotations and interior modes are
# unknowns of the pencil): a hinge is the same structure however it is
# drawn, a release on one bar, a release on the next, or two nodes sharing
# the support, the released bar only nearer the member than a plain one.

SPAN, PER = 10.0, 8
SF_SY = 1e-4  # phi = 12 E I / (G sy l^2) near 0.5 on the bars of 1.25 m


def _deck_section(m, variant):
    if variant == "varying section":
        return m.add_section_var_lin(dict(sx=A, iz=IZ, iy=IZ, ix=2 * IZ),
                                     dict(sx=1.5 * A, iz=2.5 * IZ, iy=2.5 * IZ, ix=4 * IZ), "y")
    if variant == "shear-flexible":
        return m.add_section(sx=A, sy=SF_SY, iz=IZ, iy=IZ, ix=2 * IZ)
    if variant.startswith("spatiale"):
        return m.add_section(sx=A, iz=4 * IZ, iy=IZ, ix=2 * IZ)  # laterally stiffer: the planes apart
    return m.add_section(sx=A, iz=IZ, iy=IZ, ix=2 * IZ)


HINGED_DECKS = {  # variant: (option, moments released at the hinge, first bearing, other bearings)
    "plane": ("plane", ("rz",), "dx dy", "dy"),
    "shear-flexible": ("plane", ("rz",), "dx dy", "dy"),
    "varying section": ("plane", ("rz",), "dx dy", "dy"),
    "grill": ("grill", ("ry",), "dz rx", "dz rx"),
    "spatiale, both planes": ("spatiale", ("ry", "rz"), "dx dy dz rx", "dy dz rx"),
}


def hinged_deck(variant, drawn, per=PER):
    """Two spans of `per` bars along x, hinged over the middle bearing: the
    moments released on the extremity of the last bar of the first span
    (drawn="extremity"), on the origin of the first bar of the second
    (drawn="origin"), or the second span starting from a node of its own on
    that bearing (drawn="two nodes"). Returns the model."""
    option, moments, first, rest = HINGED_DECKS[variant]
    m = tavo.Model(option)
    mat = m.add_material(E, nu=NU, rho=RHO)
    sec = _deck_section(m, variant)
    line = [m.add_node(SPAN * i / per, 0.0, 0.0) for i in range(2 * per + 1)]
    spans = [line[:per + 1], line[per:]]
    if drawn == "two nodes":
        spans[1] = [m.add_node(SPAN, 0.0, 0.0)] + line[per + 1:]
    for s, nodes in enumerate(spans):
        for i, (a, b) in enumerate(zip(nodes, nodes[1:])):
            at_hinge = (drawn == "extremity" and s == 0 and i == per - 1) or (drawn == "origin" and s == 1 and i == 0)
            end = "ex" if drawn == "extremity" else "or"
            m.add_bar(a, b, sec, mat, **({f"{r}_{end}": True for r in moments} if at_hinge else {}))
        m.support(nodes[0], first if s == 0 or drawn == "two nodes" else rest)
        m.support(nodes[-1], rest)
    return m


def released_span(variant, drawn, per=PER):
    """The span of hinged_deck whose bar end is released at the hinge, on
    its own: that bearing holds the rotations the deck releases there (the
    node no bar of this span holds) and the first bearing's translations.
    Returns the model."""
    option, moments, first, rest = HINGED_DECKS[variant]
    m = tavo.Model(option)
    mat = m.add_material(E, nu=NU, rho=RHO)
    sec = _deck_section(m, variant)
    nodes = [m.add_node(SPAN * i / per, 0.0, 0.0) for i in range(per + 1)]
    end = "ex" if drawn == "extremity" else "or"
    hinge = len(nodes) - 2 if drawn == "extremity" else 0
    for i, (a, b) in enumerate(zip(nodes, nodes[1:])):
        m.add_bar(a, b, sec, mat, **({f"{r}_{end}": True for r in moments} if i == hinge else {}))
    held = " ".join((first,) + moments)
    m.support(nodes[-1 if drawn == "extremity" else 0], held)
    m.support(nodes[0 if drawn == "extremity" else -1], first if drawn == "extremity" else rest)
    return m


@pytest.mark.parametrize("drawn", ["extremity", "origin"])
@pytest.mark.parametrize("variant", HINGED_DECKS)
def test_a_hinge_over_a_bearing_vibrates_as_two_separate_spans(variant, drawn):
    """Each span vibrates as a simply supported beam of its own: the span
    whose node carries the bearing's rotation has the modes of the separate
    span, the span whose bar end is released those of that span alone, its
    bearing's rotation held, both to rounding. Slender bars of a constant
    section: the released span a little lower (its released bar bends
    between its ends as the member does, where a plain bar carries the
    cubic's error), by less than a tenth of what cutting the spans twice as
    fine moves them. The condensation that tied the released rotation to the
    elastic bar put it above."""
    apart = hinged_deck(variant, "two nodes").modal_frequencies()
    hinged = hinged_deck(variant, drawn).modal_frequencies()
    alone = released_span(variant, drawn).modal_frequencies()
    n = 8 if variant.startswith("spatiale") else 4  # two bending modes a plane, each twice
    assert apart[:n:2] == pytest.approx(apart[1:n:2], rel=1e-10)  # equal spans: every mode twice
    assert hinged[:n] == pytest.approx(sorted(apart[:n:2] + alone[:n // 2]), rel=1e-9)
    if variant in ("shear-flexible", "varying section"):
        return  # whose plain bars' mass, on the cubic, errs either way
    # Every bar bends between its ends on its own: the span alone, the span
    # of the separate deck and that deck cut twice as fine are one member.
    fine = hinged_deck(variant, "two nodes", 2 * PER).modal_frequencies()
    for own, free, member in zip(apart[:n:2], alone, fine[:n:2]):
        assert free == pytest.approx(own, rel=1e-9) and member == pytest.approx(own, rel=1e-9)
    if variant == "plane":
        for k in (1, 2):
            assert alone[k - 1] == pytest.approx(ss_rayleigh_omega(k, SPAN), rel=3e-5 * k**4)


ARM = 0.3  # deck axis above its node line


def pinned_span(n, ends):
    """A simply supported plane span of n bars. ends="pinned nodes": its end
    nodes held in translation, free to turn; "released ends": the end nodes
    also held against rotation, the end bars released there; "released on
    arms": the deck on rigid arms of ARM above its nodes (every bar), the
    end nodes clamped and the deck released at the arm tops. Returns the
    model; the deck is the same simply supported member in all three."""
    released = ends != "pinned nodes"
    arms = ends == "released on arms"
    m = tavo.Model("plane")
    mat = m.add_material(E, nu=NU, rho=RHO)
    sec = m.add_section(sx=A, iz=IZ, iy=IZ, ix=2 * IZ)
    nodes = [m.add_node(SPAN * i / n, 0.0 if arms else ARM, 0.0) for i in range(n + 1)]
    for i in range(n):
        kw = dict(ecc_or=(0.0, ARM, 0.0), ecc_ex=(0.0, ARM, 0.0)) if arms else {}
        kw.update({"rz_or": released and i == 0, "rz_ex": released and i == n - 1})
        m.add_bar(nodes[i], nodes[i + 1], sec, mat, **kw)
    for node in (nodes[0], nodes[-1]):
        m.support(node, "dx dy rz" if released else "dx dy")
    return m


@pytest.mark.parametrize("ends", ["released ends", "released on arms"])
def test_released_ends_vibrate_as_the_pinned_span(ends):
    """Against the Rayleigh beam's closed form, a span hinged by releases
    vibrates as the one on pinned nodes, however cut: every bar bends
    between its ends as the member does. On their end values alone the bars
    converged from above, the released span below the pinned one."""
    for n in (1, 4, 8):
        released = pinned_span(n, ends).modal_frequencies()[:3]
        pinned = pinned_span(n, "pinned nodes").modal_frequencies()[:3]
        want = [ss_rayleigh_omega(k, SPAN) for k in (1, 2, 3)]
        assert released == pytest.approx(want, rel=1e-8)
        assert pinned == pytest.approx(want, rel=1e-8)


HAUNCH_DEEP = dict(sx=8.0, iz=12.0, iy=20.0, ix=10.0)  # at the haunch's ends
HAUNCH_MID = dict(sx=4.0, iz=3.0, iy=10.0, ix=5.0)
CONCRETE = dict(E=35e9, nu=0.2, rho=2500.0)
HAUNCH, N_HAUNCH = 10.0, 4


def haunch_at(key, x):
    """The haunch's own rule at x along it: the reciprocal of the parabola
    through the reciprocals of its stations."""
    a, m = 1 / HAUNCH_DEEP[key], 1 / HAUNCH_MID[key]
    return 1 / (a * (1 - x) * (1 - 2 * x) + m * 4 * x * (1 - x) + a * x * (2 * x - 1))


def haunched_girder(cut, constant=False):
    """A 40 m plane girder of four parabolic haunches of 10 m, each drawn as
    `cut` bars: var_para bars following the haunch's rule exactly (their
    stations read from it), or with constant=True constant bars with the
    section of their middle. Returns (model, node ids)."""
    m = tavo.Model("plane")
    mat = m.add_material(**CONCRETE)
    n = N_HAUNCH * cut
    nodes = [m.add_node(N_HAUNCH * HAUNCH * i / n, 0.0, 0.0) for i in range(n + 1)]
    for i in range(n):
        lo, hi = (i % cut) / cut, (i % cut + 1) / cut
        if constant:
            sec = m.add_section(**{k: haunch_at(k, (lo + hi) / 2) for k in HAUNCH_DEEP})
        else:
            sec = m.add_section_var_para(*({k: haunch_at(k, x) for k in HAUNCH_DEEP} for x in (lo, (lo + hi) / 2, hi)))
        m.add_bar(nodes[i], nodes[i + 1], sec, mat)
    return m, nodes


def test_a_haunched_girder_vibrates_as_its_sections():
    """Clamped at one end, on a roller at the other (the first three modes
    are two bending ones and the first axial one). Its bending modes, one
    bar per haunch bending on its own, are those of the haunches cut into
    eight bars of their own rule to 1e-8, and within 1e-5 of the girder cut
    into 64 constant bars per haunch (their steps); the mid-span section's
    mass put them 12 % to 16 % above, the cubic 3.5 %. Its axial mode too,
    each haunch stretching between its ends on its own: linear along each
    bar, it converged from above at the element's rate. The stepped girder
    takes each haunch's area in stairs, parts in 1e5 off."""
    def frequencies(cut, constant=False):
        m, nodes = haunched_girder(cut, constant)
        m.support(nodes[0], "dx dy rz")
        m.support(nodes[-1], "dy")
        return m.modal_frequencies()[:3]

    stepped, eight = frequencies(64, constant=True), frequencies(8)
    coarse = [frequencies(cut) for cut in (1, 2, 4)]
    for w in coarse:
        assert w == pytest.approx(eight, rel=1e-9)
        assert w == pytest.approx(stepped, rel=6e-5)


PIER_FOOT = dict(sx=0.8, ix=0.05, iy=0.09, iz=0.16)
PIER_HEAD = dict(sx=0.3, ix=0.01, iy=0.03, iz=0.05)


def pier_at(x):
    """A pier's linear taper at x up it, its height along y: iz the cube of
    a linear height, the other quantities linear."""
    p = {k: PIER_FOOT[k] + (PIER_HEAD[k] - PIER_FOOT[k]) * x for k in PIER_FOOT}
    p["iz"] = (PIER_FOOT["iz"] ** (1 / 3) + (PIER_HEAD["iz"] ** (1 / 3) - PIER_FOOT["iz"] ** (1 / 3)) * x) ** 3
    return p


def test_a_tapered_pier_sways_as_its_sections():
    """A 12 m pier clamped at its foot, tapering up, its first two sways
    (one per plane) against the pier cut into 128 constant bars: within
    1.5 % drawn as one var_lin bar and 1e-3 cut into two of the same rule
    (the mid-span section's mass, too heavy at the head, put them 16 % and
    5 % below)."""
    def sways(cut, constant=False):
        m = tavo.Model("spatiale")
        mat = m.add_material(**CONCRETE)
        nodes = [m.add_node(0.0, 0.0, 12.0 * i / cut) for i in range(cut + 1)]
        for i, (a, b) in enumerate(zip(nodes, nodes[1:])):
            sec = (m.add_section(**pier_at((i + 0.5) / cut)) if constant
                   else m.add_section_var_lin(pier_at(i / cut), pier_at((i + 1) / cut), "y"))
            m.add_bar(a, b, sec, mat)
        m.support(nodes[0], "dx dy dz rx ry rz")
        return m.modal_frequencies()[:2]

    fine = sways(128, constant=True)
    for cut, tol in ((1, 0.015), (2, 1e-3)):
        assert sways(cut) == pytest.approx(fine, rel=tol)


@pytest.mark.parametrize("kind", ["var_para haunch", "var_lin taper"])
def test_a_varying_section_moves_its_own_mass(kind):
    """On springs, every node free: the mass the girder moves as a rigid
    body along x and along y is rho times the integral of its area (the
    mid-span section's was a fifth short on the haunch)."""
    if kind == "var_para haunch":
        m, nodes = haunched_girder(1)
        area = N_HAUNCH * scipy.integrate.quad(lambda x: haunch_at("sx", x), 0, 1, epsabs=0, epsrel=1e-13)[0]
    else:
        m = tavo.Model("plane")
        mat = m.add_material(**CONCRETE)
        sec = m.add_section_var_lin(HAUNCH_DEEP, HAUNCH_MID, "y")
        nodes = [m.add_node(HAUNCH * i, 0.0, 0.0) for i in range(N_HAUNCH + 1)]
        for a, b in zip(nodes, nodes[1:]):
            m.add_bar(a, b, sec, mat)
        area = N_HAUNCH * (HAUNCH_DEEP["sx"] + HAUNCH_MID["sx"]) / 2
    for node in (nodes[0], nodes[-1]):
        m.elastic_support(node, kx=1e9, ky=1e9)
    r = m.modal_analysis()
    for d in (0, 1):
        assert r.total_mass(d) == pytest.approx(CONCRETE["rho"] * HAUNCH * area, rel=1e-12)


# ---------------------------------------------------------------- a pier on both sides of the dense limit

PIER_HEIGHT = 40.0
PIER = dict(sx=6.0, iy=4.5, iz=4.5, ix=7.0)  # a square hollow pier: its bending modes come in pairs


def pier(bars, plan_angle=0.0):
    """A concrete cantilever pier of `bars` bars up z, its square section
    turned in plan by `plan_angle` (rad): 6 bars free equations a bar, the
    dense path up to 166 bars."""
    m = tavo.Model("spatiale")
    mat = m.add_material(35e9, nu=0.2, rho=2500.0)
    sec = m.add_section(**PIER)
    nodes = [m.add_node(0.0, 0.0, PIER_HEIGHT * i / bars) for i in range(bars + 1)]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, sec, mat, beta=plan_angle)
    m.support(nodes[0], "dx dy dz rx ry rz")
    return m


def test_the_modes_of_a_pier_on_the_dense_path_are_the_pier_a_bar_finer_on_the_sparse_path():
    """996 free equations on the dense path return the modes the sparse path
    returns one bar finer (1002 equations): as many, and the lowest bending
    frequencies differ by the mesh alone, parts in 1e8 (the bending pairs
    by parts in 1e10, the sparse path's bars on their end field). The dense
    path's range reaches its bars' own axial and torsional frequencies, so
    they stretch and twist on their own there; the sparse path's bars stay
    on their linear field along the pier, their members' inertia taken in
    each mode: the first axial and twist modes agree to rounding, where the
    linear field alone held them as a clamped rod of N bars, (pi / 2N)^2 /
    24 high."""
    dense, sparse = pier(166).modal_analysis(), pier(167).modal_analysis()
    assert dense.n_modes() == sparse.n_modes() >= 8
    along = [i for i in range(8) if any(dense.effective_mass(d)[i] > 0.5 * dense.total_mass(d) for d in (2, 5))]
    assert len(along) == 2  # the first of each: 8 / pi^2 of the mass
    for i in range(8):
        ratio = sparse.omegas()[i] / dense.omegas()[i]
        assert ratio == pytest.approx(1.0, rel=1e-10 if i in along else 1e-7)


@pytest.mark.parametrize("bars, plan_angle", [(166, 0.0), (167, 0.0), (166, 0.5), (167, 0.5), (1, 0.0), (1, 0.5)])
def test_a_repeated_frequency_takes_the_basis_of_the_global_directions(bars, plan_angle):
    """A square pier sways alike in every direction: each bending frequency
    is a pair. On either side of the dense limit (996 and 1002 equations),
    drawn as one bar bending on its own (whose share of the ground's
    inertia lies on its own unknowns and at its held foot) and with the
    section turned in plan, the first mode of each pair takes the pair's
    whole share of X, the second its share of Y: SRSS takes the pair as
    one, as CQC does."""
    r = pier(bars, plan_angle).modal_analysis()
    w = r.omegas()
    gx, gy, meff_x, meff_y = r.participation(0), r.participation(1), r.effective_mass(0), r.effective_mass(1)
    for first in (0, 2):  # the first two bending pairs
        assert w[first + 1] == pytest.approx(w[first], rel=1e-7)  # split by rounding alone
        pair_x, pair_y = meff_x[first] + meff_x[first + 1], meff_y[first] + meff_y[first + 1]
        assert pair_x == pytest.approx(pair_y, rel=1e-9)
        assert meff_x[first] == pytest.approx(pair_x, rel=1e-12) and abs(gx[first]) > 0.0
        assert meff_y[first + 1] == pytest.approx(pair_y, rel=1e-12) and abs(gy[first + 1]) > 0.0
        assert abs(gy[first]) <= 1e-7 * abs(gy[first + 1]) and abs(gx[first + 1]) <= 1e-7 * abs(gx[first])
    # The first pair carries some 61 % of the pier's mass in each direction.
    assert 0.5 < meff_x[0] / r.total_mass(0) < 0.7
    spectrum = tavo.Spectrum.ec8_design(2.0, 1.2, 0.15, 0.5, 2.0, 1.5)
    for d in (0, 1):
        srss, cqc = (r.response_spectrum(d, spectrum, 0.05, rule)[0] for rule in ("srss", "cqc"))
        assert srss > 0.0 and srss == pytest.approx(cqc, rel=5e-3)
