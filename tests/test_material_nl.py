"""Material-nonlinear statics with force-based fibre bars: elastic fibre bars
against beam theory and the linear frame, plastic collapse loads against
plastic-hinge theory, equilibrium of the reactions, the refusals and their
texts, and the queries of MaterialNlResults."""
import math
import re

import pytest

import tavo
from _builders import CLAMP, bar_line

E, FY, NU = 2.1e11, 2.35e8, 0.3
G = E / (2 * (1 + NU))
B, H = 0.1, 0.2  # steel rectangle, depth along the local y axis
FAILED = "material-NL analysis failed: "
DASH = "\u2014"


def rectangle(b=B, h=H, ny=20, nz=4, law=0):
    """b x h in ny layers over the depth (local y) and nz over the width."""
    return [(-h / 2 + (i + 0.5) * h / ny, -b / 2 + (j + 0.5) * b / nz, h / ny * b / nz, law)
            for i in range(ny) for j in range(nz)]


FIB = rectangle()
AREA = sum(f[2] for f in FIB)
IZ = sum(f[0] ** 2 * f[2] for f in FIB)  # what the fibres give, not b h^3 / 12
IY = sum(f[1] ** 2 * f[2] for f in FIB)
MP = sum(abs(f[0]) * f[2] for f in FIB) * FY  # = fy b h^2 / 4 with an even layer count


@pytest.fixture(scope="module")
def steel():
    return tavo.fiber_law_ec3_bilinear(E, FY)


def beam(option="plane", n=4, length=6.0, shear=None, iz=IZ):
    """Straight bar line along X; section properties matching the fibres."""
    m, nodes, bars, mat, sec = bar_line(option, dict(E=E, nu=NU),
                                        dict(sx=AREA, iz=iz, iy=IY, ix=1e-5, sy=shear, sz=shear), length, n)
    return m, nodes, bars, (mat, sec)


# ---------------------------------------------------------------- elastic oracles


@pytest.mark.parametrize("points", [3, 5, 7])
@pytest.mark.parametrize("shear", [None, 1.5e-2])
@pytest.mark.parametrize("option, py, pz", [("plane", 1.0, 0.0), ("grill", 0.0, 1.0), ("spatiale", 1.0, 1.0)])
def test_elastic_cantilever_follows_beam_theory(steel, points, shear, option, py, pz):
    """Tip deflection P L^3 / (3 E I) + P L / (G As) in each bending plane the
    structure option keeps, tip rotation P L^2 / (2 E I): the stiffness of the
    cantilever is 3 E I / L^3 (plus shear), for any station count that
    integrates the quadratic flexibility exactly."""
    length, p = 3.0, 2.0e3
    m, nodes, bars, _ = beam(option, n=1, length=length, shear=shear)
    m.support(nodes[0], CLAMP[option])
    m.load_case("P").nodal_force(nodes[1], fy=-p * py, fz=0.5 * p * pz)
    m.add_fiber_bar(bars[0], FIB, [steel], points)
    r = m.solve_material_nl()
    flex_shear = length / (G * shear) if shear else 0.0
    tip = nodes[1]
    if py:
        assert r.node_disp(tip, "dy") == pytest.approx(-p * length ** 3 / (3 * E * IZ) - p * flex_shear, rel=1e-9)
        assert r.node_disp(tip, "rz") == pytest.approx(-p * length ** 2 / (2 * E * IZ), rel=1e-9)
        n, t, mz1, mz2, my1, my2 = r.bar_basic_force(bars[0])
        assert mz1 == pytest.approx(p * length, rel=1e-9)  # the hogging root moment
        assert abs(mz2) < 1e-6 * p * length
        assert r.reaction(nodes[0], "rz") == pytest.approx(p * length, rel=1e-9)
    if pz:
        assert r.node_disp(tip, "dz") == pytest.approx(0.5 * p * (length ** 3 / (3 * E * IY) + flex_shear), rel=1e-9)
        assert r.node_disp(tip, "ry") == pytest.approx(-0.5 * p * length ** 2 / (2 * E * IY), rel=1e-9)


def test_elastic_fibre_bars_reproduce_the_linear_frame(steel):
    """A portal frame whose columns are elastic fibre bars and whose beam is a
    linear bar with a moment release and a rigid offset: the displacements
    and reactions are those of the linear analysis."""
    m = tavo.Model("plane")
    mat = m.add_material(E, nu=NU)
    sec = m.add_section(sx=AREA, iz=IZ, ix=1e-5)
    a, b, c, d = (m.add_node(x, y, 0.0) for x, y in ((0, 0), (0, 4), (5, 4), (5, 0)))
    cols = [m.add_bar(a, b, sec, mat), m.add_bar(d, c, sec, mat)]
    m.add_bar(b, c, sec, mat, rz_ex=True, ecc_or=(0.0, -0.05, 0.0))
    m.support(a, "dx dy rz")
    m.support(d, "dx dy rz")
    m.load_case("W").nodal_force(b, fx=5e3, fy=-2e4, mz=1e3)
    lin = m.solve()
    for col in cols:
        m.add_fiber_bar(col, FIB, [steel], 4)
    r = m.solve_material_nl()
    for node in (b, c):
        for dof in ("dx", "dy", "rz"):
            assert r.node_disp(node, dof) == pytest.approx(lin.node_disp(node, dof), rel=1e-8, abs=1e-15)
    for node in (a, d):
        for dof in ("dx", "dy", "rz"):
            assert r.reaction(node, dof) == pytest.approx(lin.reaction(node, dof), rel=1e-8, abs=1e-6)


def test_elastic_space_frame_with_turned_sections_is_the_linear_one(steel):
    """Every bar of a skew space frame a fibre bar, some with turned section
    axes (beta): below yield the displacements are those of the linear
    analysis, which checks the local axes, the fibre axes against iz and iy,
    and the torsion of the fibre bars."""
    m = tavo.Model("spatiale")
    mat = m.add_material(E, nu=NU)
    sec = m.add_section(sx=AREA, iz=IZ, iy=IY, ix=4.6e-5)
    pos = [(0, 0, 0), (0.3, 3, 0.2), (4, 3.4, 0), (4, 0, 0.5), (4.2, 3, 3), (4, 0, 3)]
    n = [m.add_node(*p) for p in pos]
    pairs = [(0, 1, 0.0), (1, 2, 0.4), (3, 2, -0.7), (2, 4, 1.2), (5, 4, 0.0), (1, 4, 0.25)]
    bars = [m.add_bar(n[a], n[b], sec, mat, beta=beta) for a, b, beta in pairs]
    for s_ in (n[0], n[3], n[5]):
        m.support(s_, "dx dy dz rx ry rz")
    lc = m.load_case("L")
    lc.nodal_force(n[1], 3e3, -2e3, 1e3, 500.0, 0.0, -300.0)
    lc.nodal_force(n[4], 1e3, -4e3, -1.5e3, 0.0, 400.0, 0.0)
    lin = m.solve()
    for bar in bars:
        m.add_fiber_bar(bar, FIB, [steel], 3)
    r = m.solve_material_nl()
    for node in (n[1], n[2], n[4]):
        for w in ("dx", "dy", "dz", "rx", "ry", "rz"):
            assert r.node_disp(node, w) == pytest.approx(lin.node_disp(node, w), rel=1e-8, abs=1e-14)


def test_without_fibre_bars_the_solve_is_the_linear_one(steel):
    m, nodes, bars, (mat, sec) = beam(n=3)
    m.bar_soil(bars[1], kfy=2e6)
    m.support(nodes[0], "dx dy rz")
    m.load_case("P").nodal_force(nodes[3], fy=-1e3, mz=200.0)
    lin = m.solve()
    r = m.solve_material_nl()
    for node in nodes:
        assert r.node_disp(node, "dy") == pytest.approx(lin.node_disp(node, "dy"), rel=1e-9, abs=1e-15)
    assert r.iterations == 1
    for bar in bars:
        with pytest.raises(ValueError, match=f"^unknown fiber bar {bar}$"):
            r.bar_basic_force(bar)


# ---------------------------------------------------------------- plastic collapse


def _fixed_fixed(m, nodes, bars):
    m.support(nodes[0], "dx dy rz")
    m.support(nodes[-1], "dx dy rz")
    return nodes[len(nodes) // 2], 8.0, 1.0  # central load, P_c = 8 Mp / L; M_mid + M_end = P L / 4


def _propped(m, nodes, bars):
    m.support(nodes[0], "dx dy rz")
    m.support(nodes[-1], "dx dy")
    return nodes[len(nodes) // 2], 6.0, 0.5  # central load, P_c = 6 Mp / L; M_mid + M_end / 2 = P L / 4


@pytest.mark.parametrize("supports", [_fixed_fixed, _propped], ids=["fixed_fixed", "propped"])
def test_collapse_load_of_plastic_hinge_theory(steel, supports):
    """Elastic-perfectly-plastic steel: the mechanism load of plastic-hinge
    theory bounds the converged states from above. Just below it the beam
    stands, with the moments of the hinge sections at Mp to within a few per
    cent; just above it no equilibrium exists and the solver says so."""
    length = 6.0

    def solve(fraction):
        m, nodes, bars, _ = beam(n=4, length=length)
        mid, k, _ = supports(m, nodes, bars)
        p = fraction * k * MP / length
        m.load_case("P").nodal_force(mid, fy=-p)
        for bar in bars:
            m.add_fiber_bar(bar, FIB, [steel], 5)
        return m.solve_material_nl(substeps=10), nodes, bars, p

    r, nodes, bars, p = solve(0.98)
    # Statics: the sagging moment under the load plus the share of the
    # hogging support moment(s) there make up P L / 4 of the simple span.
    share = supports(*beam(n=4, length=length)[:3])[2]
    m_support = r.bar_basic_force(bars[0])[2]
    m_mid = r.bar_basic_force(bars[1])[3]
    assert m_mid + share * m_support == pytest.approx(p * length / 4, rel=1e-9)
    assert m_mid == pytest.approx(MP, rel=0.05)
    assert m_support <= MP * (1 + 1e-9) and m_mid <= MP * (1 + 1e-9)
    total = sum(r.reaction(n, "dy") for n in (nodes[0], nodes[-1]))
    assert total == pytest.approx(p, rel=1e-9)

    with pytest.raises(ValueError) as info:
        solve(1.02)
    assert re.fullmatch(
        re.escape(FAILED + "material-NL Newton: no convergence in substep ") + r"\d+/10 after \d+ iterations "
        r"\(residual \d\.\d{3}e-?\d+ > tol \d\.\d{3}e-?\d+\); the load may exceed the collapse mechanism "
        + DASH + " try more substeps", str(info.value)), str(info.value)


def lumped_udl_collapse(length, n, fixed_far_end):
    """Collapse intensity w (N/m) of a beam fixed at x = 0, fixed or propped
    at x = L, under the UDL lumped at its n - 1 interior nodes: the kinematic
    theorem over the mechanisms with the sagging hinge at each interior node
    (the load being nodal, the hinge forms at a node). With an even n and
    both ends fixed this is 16 Mp / L^2; propped, it lies just above
    11.657 Mp / L^2, the continuous load's value."""
    xs = [length * i / n for i in range(1, n)]
    best = math.inf
    for a in xs:
        # Rotation 1 of the segment [0, a]; deflection a (L - x) / (L - a) beyond.
        work = sum(length / n * (x if x <= a else a * (length - x) / (length - a)) for x in xs)
        hinges = 1.0 + length / (length - a) + (a / (length - a) if fixed_far_end else 0.0)
        best = min(best, MP * hinges / work)
    return best


@pytest.mark.parametrize("fixed_far_end, reference", [(True, 16.0), (False, 11.657)], ids=["fixed_fixed", "propped"])
@pytest.mark.parametrize("n", [8, 10, 12])
def test_uniform_load_collapse_of_plastic_hinge_theory(steel, fixed_far_end, reference, n):
    """A beam under a uniform load lumped at its nodes stands at 0.97 of the
    plastic-hinge collapse load whatever the mesh: the first hinges form long
    before (at 3/4 of it for the fixed-fixed beam) and must go on rotating at
    the plastic moment while the span hinge forms. Oracles: statics of every
    node against the support moments, Mp as the fibre sum, and the kinematic
    theorem for the load 3 % above collapse, which no state can carry."""
    length = 6.0
    w_c = lumped_udl_collapse(length, n, fixed_far_end)
    assert w_c == pytest.approx(reference * MP / length ** 2, rel=2e-3 if fixed_far_end else 1e-2)
    assert w_c >= reference * MP / length ** 2 * (1 - 1e-4)

    def solve(w):
        m, nodes, bars, _ = beam(n=n, length=length)
        m.support(nodes[0], "dx dy rz")
        m.support(nodes[-1], "dx dy rz" if fixed_far_end else "dx dy")
        lc = m.load_case("W")
        for node in nodes[1:-1]:
            lc.nodal_force(node, fy=-w * length / n)
        for bar in bars:
            m.add_fiber_bar(bar, FIB, [steel], 5)
        return m.solve_material_nl(substeps=10), nodes, bars

    w = 0.97 * reference * MP / length ** 2
    r, nodes, bars = solve(w)
    m_a = r.bar_basic_force(bars[0])[2]  # hogging at the fixed end
    m_b = -r.bar_basic_force(bars[-1])[3]  # hogging at the far end (0 when propped)
    sagging = [r.bar_basic_force(bar)[3] for bar in bars[:-1]]  # at the interior nodes
    total = w * length / n * (n - 1)
    for j, m_j in enumerate(sagging, start=1):
        x = length * j / n
        free = total / 2 * x - sum(w * length / n * (x - length * i / n) for i in range(1, j))
        assert m_j == pytest.approx(free - m_a * (1 - x / length) - m_b * x / length, abs=1e-8 * MP), j
    for moment in [m_a, m_b] + sagging:
        assert abs(moment) <= MP * (1 + 1e-9)
    assert m_a >= 0.9 * MP and max(sagging) >= 0.9 * MP  # both hinges near the plastic moment
    if not fixed_far_end:
        assert abs(m_b) <= 1e-9 * MP
    assert sum(r.reaction(nd, "dy") for nd in (nodes[0], nodes[-1])) == pytest.approx(total, rel=1e-9)

    with pytest.raises(ValueError) as info:
        solve(1.03 * w_c)
    assert re.fullmatch(
        re.escape(FAILED + "material-NL Newton: no convergence in substep ") + r"\d+/10 after \d+ iterations "
        r"\(residual \d\.\d{3}e-?\d+ > tol \d\.\d{3}e-?\d+\); the load may exceed the collapse mechanism "
        + DASH + " try more substeps", str(info.value)), str(info.value)


@pytest.mark.parametrize("fraction", [0.9, 0.97])
@pytest.mark.parametrize("n", [8, 12])
def test_deflection_near_collapse_follows_virtual_work(steel, fraction, n):
    """Past 3/4 of the collapse load both ends of a fixed-fixed beam under a
    lumped uniform load carry Mp, so statics alone gives the moment M(x)
    everywhere, and the midspan deflection is the virtual-work integral of
    the section's curvature kappa(M(x)) (the inverse of the fibre section's
    moment-curvature law) against the simple-span moment of a unit midspan
    load, which vanishes at the hinges. The stations integrate the kinked
    curvature only approximately: 0.5 %."""
    import numpy as np

    length = 6.0
    w = fraction * 16 * MP / length ** 2
    m, nodes, bars, _ = beam(n=n, length=length)
    m.support(nodes[0], "dx dy rz")
    m.support(nodes[-1], "dx dy rz")
    lc = m.load_case("W")
    for node in nodes[1:-1]:
        lc.nodal_force(node, fy=-w * length / n)
    for bar in bars:
        m.add_fiber_bar(bar, FIB, [steel], 5)
    r = m.solve_material_nl(substeps=10)
    assert r.bar_basic_force(bars[0])[2] == pytest.approx(MP, rel=1e-9)

    kappas = np.linspace(0.0, 0.25, 250001)  # every fibre yields below 0.23 /m
    moments = np.zeros_like(kappas)
    for y, _, a, _ in FIB:
        moments += y * np.clip(E * kappas * y, -FY, FY) * a
    xs = np.linspace(0.0, length / 2, 200001)
    p = w * length / n
    sagging = p * (n - 1) / 2 * xs - sum(p * np.clip(xs - length * i / n, 0.0, None) for i in range(1, n)) - MP
    curvature = np.sign(sagging) * np.interp(np.abs(sagging), moments, kappas)
    delta = 2 * np.trapezoid(curvature * xs / 2, xs)
    assert -r.node_disp(nodes[n // 2], "dy") == pytest.approx(delta, rel=5e-3)


def test_concentrated_hinge_cantilever_collapses_at_mp_over_l(steel):
    """A cantilever promoted to one hinge section at its root: the tip load
    that the hinge carries is Mp / L, never more."""
    length = 2.0

    def solve(fraction):
        m, nodes, bars, _ = beam(n=1, length=length, shear=1.5e-2)
        m.support(nodes[0], "dx dy rz")
        m.load_case("P").nodal_force(nodes[1], fy=-fraction * MP / length)
        m.add_fiber_hinge(bars[0], FIB, [steel], hinge_length=0.2, xi=0.0)
        return m.solve_material_nl(substeps=5), bars[0]

    # Elastic: the hinge section over its length, the rest of the bar rigid
    # but for shear: the tip moves P L^2 lp / (E I) + P L / (G As).
    r, bar = solve(0.2)
    p = 0.2 * MP / length
    assert r.node_disp(2, "dy") == pytest.approx(-p * length ** 2 * 0.2 / (E * IZ) - p * length / (G * 1.5e-2), rel=1e-9)
    r, bar = solve(0.99)
    assert r.bar_basic_force(bar)[2] == pytest.approx(0.99 * MP, rel=1e-9)
    [(xi, plane, forces)] = r.bar_section_states(bar)
    assert xi == 0.0
    assert forces[1] == pytest.approx(0.99 * MP, rel=1e-9)  # hogging: the engine's Mz is -M of the element
    assert plane[2] > 2 * FY / (E * H)  # past the yield curvature
    with pytest.raises(ValueError, match="no convergence in substep"):
        solve(1.01)


def test_reinforced_concrete_column_inside_its_capacity_converges():
    """A concrete column with four bars under axial compression and a lateral
    tip load well inside its capacity: the cracked, softened sections must not
    stall the element's compatibility iteration; the base moment is H L."""
    concrete = tavo.fiber_law_ec2_parabola_rectangle(3e7, 2e7)
    rebar = tavo.fiber_law_ec3_bilinear(2e11, 5e8)
    fib = rectangle(0.4, 0.4, 16, 4) + [(y, z, 4.9e-4, 1) for y in (-0.15, 0.15) for z in (-0.15, 0.15)]
    m = tavo.Model("plane")
    mat = m.add_material(3e10, nu=0.2)
    sec = m.add_section(sx=0.16, iz=2.1e-3, ix=1e-2)
    base, top = m.add_node(0.0, 0.0, 0.0), m.add_node(0.0, 4.0, 0.0)
    col = m.add_bar(base, top, sec, mat)
    m.support(base, "dx dy rz")
    m.load_case("P").nodal_force(top, fx=2e4, fy=-2e5)
    m.add_fiber_bar(col, fib, [concrete, rebar], 5)
    r = m.solve_material_nl(substeps=2)
    n, _, mz1, mz2, _, _ = r.bar_basic_force(col)
    assert n == pytest.approx(-2e5, rel=1e-9)
    assert abs(r.reaction(base, "rz")) == pytest.approx(2e4 * 4.0, rel=1e-9)
    assert abs(mz1) == pytest.approx(2e4 * 4.0, rel=1e-9)
    assert abs(mz2) < 1e-6 * 8e4
    # cracked: the tip moves more than the uncracked section would let it
    assert abs(r.node_disp(top, "dx")) > 2e4 * 4.0 ** 3 / (3 * 3.3e10 * 0.4 ** 4 / 12)


def test_reactions_balance_the_loads_of_a_space_frame(steel):
    """Spatial frame with fibre columns and beams partly yielded: the support
    reactions balance the nodal forces and moments (forces and moments about
    the origin), and the residual at free DOFs is within the tolerance."""
    m = tavo.Model("spatiale")
    mat = m.add_material(E, nu=NU)
    sec = m.add_section(sx=AREA, iz=IZ, iy=IY, ix=4.6e-5)
    pos = [(0, 0, 0), (0, 3, 0), (4, 3, 0), (4, 0, 0), (4, 3, 3), (4, 0, 3)]
    n = [m.add_node(*p) for p in pos]
    bars = [m.add_bar(n[0], n[1], sec, mat), m.add_bar(n[1], n[2], sec, mat), m.add_bar(n[3], n[2], sec, mat),
            m.add_bar(n[2], n[4], sec, mat, beta=0.3), m.add_bar(n[5], n[4], sec, mat)]
    for s in (n[0], n[3], n[5]):
        m.support(s, "dx dy dz rx ry rz")
    base = {n[1]: (3e4, -2e4, 1e4, 0.0, 0.0, 0.0), n[2]: (0.0, -4e4, 0.0, 2e3, 0.0, 0.0),
            n[4]: (1e4, 0.0, -1.5e4, 0.0, 3e3, -1e3)}
    loads = {node: tuple(6 * x for x in f) for node, f in base.items()}  # collapse is near 7.5 times base
    lc = m.load_case("L")
    for node, f in loads.items():
        lc.nodal_force(node, *f)
    for bar in bars:
        m.add_fiber_bar(bar, FIB, [steel], 5)
    r = m.solve_material_nl(substeps=4)
    stress = max(max(max(abs(s[2][1]) / (B * H ** 2 / 6), abs(s[2][2]) / (H * B ** 2 / 6))
                     for s in r.bar_section_states(b)) for b in bars)
    assert stress > FY  # the elastic section modulus would be overstressed: some fibres have yielded
    words = ("dx", "dy", "dz", "rx", "ry", "rz")
    forces = [(p, [r.reaction(node, w) for w in words]) for node, p in zip(n, pos) if node in (n[0], n[3], n[5])]
    forces += [(pos[n.index(node)], list(f)) for node, f in loads.items()]
    total = [0.0] * 6
    for p, f in forces:
        for k in range(3):
            total[k] += f[k]
        total[3] += f[3] + p[1] * f[2] - p[2] * f[1]
        total[4] += f[4] + p[2] * f[0] - p[0] * f[2]
        total[5] += f[5] + p[0] * f[1] - p[1] * f[0]
    for k in range(6):
        assert abs(total[k]) < 1e-8 * 2.4e5 * 4, (k, total)
    for w in words:  # the residual at a free node
        assert abs(r.reaction(n[1], w)) < 1e-8 * 2.4e5


# ---------------------------------------------------------------- bookkeeping


def test_zero_load_makes_no_iteration(steel):
    m, nodes, bars, _ = beam(n=2)
    m.support(nodes[0], "dx dy rz")
    m.load_case("Nothing")
    m.add_fiber_bar(bars[0], FIB, [steel])
    r = m.solve_material_nl(substeps=3)
    assert r.iterations == 0
    assert r.residual_trace == [0.0, 0.0, 0.0]
    assert all(r.node_disp(nd, w) == 0.0 for nd in nodes for w in ("dx", "dy", "rz"))


def test_substeps_trace_and_iteration_cap(steel):
    p = 0.2 * MP  # a quarter of 0.8 Mp: a propped 6 m span past first yield, below collapse (P = Mp)
    m, nodes, bars, _ = beam(n=2)
    m.support(nodes[0], "dx dy rz")
    m.support(nodes[-1], "dy")
    m.load_case("P").nodal_force(nodes[1], fy=-p * 4)
    for bar in bars:
        m.add_fiber_bar(bar, FIB, [steel])
    r = m.solve_material_nl(substeps=4)
    trace = r.residual_trace
    assert len(trace) == 4 + r.iterations
    assert trace[0] == pytest.approx(p, rel=1e-12)  # a quarter of the load against zero internal force
    assert r.residual_trace is not trace and r.residual_trace == trace
    assert type(r.iterations) is int
    with pytest.raises(ValueError) as info:
        m.solve_material_nl(max_iterations=1)
    assert re.fullmatch(re.escape(FAILED + "material-NL Newton: no convergence in substep 1/1 after 1 iterations "
                                  "(residual ") + r"\d\.\d{3}e-?\d+ > tol \d\.\d{3}e-?\d+\).*", str(info.value))


def test_section_states_by_station(steel):
    m, nodes, bars, _ = beam(n=2, shear=1.5e-2)
    m.support(nodes[0], "dx dy rz")
    m.load_case("P").nodal_force(nodes[-1], fy=-1e3)
    m.add_fiber_bar(bars[0], FIB, [steel], 5)
    m.add_fiber_hinge(bars[1], FIB, [steel], 0.3, xi=0.25)
    r = m.solve_material_nl()
    stations = r.bar_section_states(bars[0])
    xis = [s[0] for s in stations]
    assert len(stations) == 5 and xis[0] == 0.0 and xis[-1] == 1.0 and xis == sorted(xis)
    assert xis[2] == 0.5
    for xi, (eps0, theta_y, theta_z), (n, mz, my) in stations:
        # the moment of the cantilever at xi of the first bar, in the engine's sign
        assert mz == pytest.approx(1e3 * 6.0 * (1 - xi / 2), rel=1e-9)
        assert theta_z == pytest.approx(mz / (E * IZ), rel=1e-9)
    [(xi, _, _)] = r.bar_section_states(bars[1])
    assert xi == 0.25


def test_queries_and_their_errors(steel):
    m, nodes, bars, _ = beam(n=1)
    m.support(nodes[0], "dx dy rz")
    m.load_case("P").nodal_force(nodes[1], fy=-1e3)
    m.add_fiber_bar(bars[0], FIB, [steel], 3)
    r = m.solve_material_nl()
    assert r.node_disp(nodes[1], "RZ") == r.node_disp(nodes[1], "rz") != 0.0
    assert r.reaction(nodes[0], "Dy") == pytest.approx(1e3, rel=1e-12)
    with pytest.raises(ValueError, match="^unknown DOF 'ux', expected one of `dx`, `dy`, `dz`, `rx`, `ry`, `rz`$"):
        r.node_disp(99, "ux")  # the word is read before the node
    with pytest.raises(ValueError, match="^unknown node 99$"):
        r.reaction(99, "dx")
    with pytest.raises(ValueError, match="^unknown fiber bar 7$"):
        r.bar_section_states(7)
    with pytest.raises(TypeError) as info:
        r.node_disp("1", "dx")
    assert info.value.__notes__ == ["while processing 'node'"]
    with pytest.raises(TypeError):
        tavo.MaterialNlResults()
    # the object owns its state: later edits of the model change nothing
    before = r.node_disp(nodes[1], "dy")
    m.load_case("again")
    assert r.node_disp(nodes[1], "dy") == before


def test_surface_texts():
    assert tavo.Model.solve_material_nl.__text_signature__ == (
        "($self, max_iterations=60, tol_rel=1e-10, tol_abs=0.0, substeps=1, max_backtracks=40)")
    assert tavo.MaterialNlResults.__doc__ == (
        "Converged material-nonlinear equilibrium state from `Model.solve_material_nl`. NONLINEAR:\n"
        "non-superposable by regime \u2014 no combination surface.")
    assert tavo.MaterialNlResults.bar_basic_force.__doc__.endswith(
        "Basic forces `[N, T, Mz1, Mz2, My1, My2]` of fiber bar `bar` (force-based natural\n"
        "system; the internal moment diagram is `Mz_sec(xi) = -Mz1*(1-xi) + Mz2*xi`).")
    assert tavo.MaterialNlResults.bar_section_states.__text_signature__ == "($self, bar)"
    assert tavo.MaterialNlResults.iterations.__doc__ == "Total Newton iterations over all substeps."
    assert tavo.MaterialNlResults.residual_trace.__doc__ == (
        "`|r|_inf` after every Newton iteration (each substep pushes its entry residual\nfirst).")


# ---------------------------------------------------------------- refusals


def _model(steel, option="plane"):
    m, nodes, bars, ms = beam(option, n=2)
    m.support(nodes[0], CLAMP[option])
    lc = m.load_case("P")
    lc.nodal_force(nodes[-1], fy=-1e3)
    m.add_fiber_bar(bars[0], FIB, [steel])
    return m, nodes, bars, lc, ms


def _two_cases(m, nodes, bars, lc, ms, steel):
    m.load_case("Q")


def _no_case(m, nodes, bars, lc, ms, steel):
    m2 = tavo.Model("plane")
    return m2


def _cable(m, nodes, bars, lc, ms, steel):
    m.add_cable_element(nodes[0], nodes[2], 6.0, 1e8)
    m.add_fiber_bar(99, FIB, [steel])  # reported after the cable


def _unknown_then_duplicate(m, nodes, bars, lc, ms, steel):
    m.add_fiber_bar(bars[0], FIB, [steel])
    m.add_fiber_bar(42, FIB, [steel])  # later in the list: the duplicate is met first


def _unknown(m, nodes, bars, lc, ms, steel):
    m.add_fiber_bar(42, FIB, [steel])
    m.add_fiber_bar(bars[0], FIB, [steel])


def _release_and_offset(m, nodes, bars, lc, ms, steel):
    b = m.add_bar(nodes[1], nodes[2], ms[1], ms[0], ry_ex=True, ecc_or=(0.0, 0.1, 0.0))
    m.add_fiber_bar(b, FIB, [steel])


def _offset(m, nodes, bars, lc, ms, steel):
    b = m.add_bar(nodes[1], nodes[2], ms[1], ms[0], ecc_ex=(0.0, 0.1, 0.0))
    m.add_fiber_bar(b, FIB, [steel])


def _soil(m, nodes, bars, lc, ms, steel):
    m.bar_soil(bars[0], kfy=1e5)


def _variable(m, nodes, bars, lc, ms, steel):
    props = {"sx": AREA, "iz": IZ, "iy": IY, "ix": 1e-5}
    var = m.add_section_var_lin(props, dict(props, iz=2 * IZ), "y")
    b = m.add_bar(nodes[1], nodes[2], var, ms[0])
    m.add_fiber_bar(b, FIB, [steel])


def _elastic(m, nodes, bars, lc, ms, steel):
    m.elastic_support(nodes[1], ky=1e6)


def _unilateral(m, nodes, bars, lc, ms, steel):
    m.unilateral_support(nodes[2], "dy")


def _coupled(m, nodes, bars, lc, ms, steel):
    m.elastic_full_support(nodes[2], [1e6] + [0.0] * 20)


def _rotated(m, nodes, bars, lc, ms, steel):
    m.support(nodes[2], "dy", rot_alpha=0.3)


def _self_weight(m, nodes, bars, lc, ms, steel):
    lc.self_weight()


def _thermal(m, nodes, bars, lc, ms, steel):
    lc.thermal(bars[0], dt=10.0)


def _unattached(m, nodes, bars, lc, ms, steel):
    m.add_node(9.0, 9.0, 0.0)


def _bad_rule(m, nodes, bars, lc, ms, steel):
    m.add_fiber_bar(bars[1], FIB, [steel], 8)


def _hinge_without_shear(m, nodes, bars, lc, ms, steel):
    m.add_fiber_hinge(bars[1], FIB, [steel], 0.2)


def _no_torsion(m, nodes, bars, lc, ms, steel):
    sec = m.add_section(sx=AREA, iz=IZ)
    b = m.add_bar(nodes[1], nodes[2], sec, ms[0])
    m.add_fiber_bar(b, FIB, [steel])


def _model_error(m, nodes, bars, lc, ms, steel):
    lc.nodal_force(77, fx=1.0)


NOT_ON_FIBRE = "are not taken on a fibre bar: keep the bar linear (no add_fiber_bar), or draw it without them"
RIGID_ONLY = ("which solve_material_nl does not take (it holds rigid supports square to the global axes): hold the "
              "node with support, without rot_alpha, or draw an elastic bearing as a bar of its stiffness to a node "
              "held by support")
REFUSALS = [
    (_two_cases, "material-NL analysis is nonlinear: exactly one load case is required (got 2; no superposition)"),
    (_no_case, "material-NL analysis is nonlinear: exactly one load case is required (got 0; no superposition)"),
    (_cable, "model carries cable elements, which solve_material_nl does not take: solve the model with "
             "solve_cable_static, which takes the cables' own large displacements"),
    (_unknown, "fiber spec references unknown bar 42"),
    (_unknown_then_duplicate, "bar 1 carries two fiber specs (one per bar)"),
    (_release_and_offset, "fiber bar 3: end releases " + NOT_ON_FIBRE),
    (_offset, "fiber bar 3: rigid end offsets (ecc_or, ecc_ex) " + NOT_ON_FIBRE),
    (_soil, "fiber bar 1: Winkler soil springs (bar_soil) " + NOT_ON_FIBRE),
    (_variable, "fiber bar 3: varying sections " + NOT_ON_FIBRE),
    (_elastic, "support at node 2: elastic support (elastic_support), " + RIGID_ONLY),
    (_unilateral, "support at node 3: unilateral support (unilateral_support), " + RIGID_ONLY),
    (_coupled, "support at node 3: coupled elastic support (elastic_full_support), " + RIGID_ONLY),
    (_rotated, "support at node 3: support turned in plan (rot_alpha), " + RIGID_ONLY),
    (_self_weight, "load class self_weight is not taken by solve_material_nl, which takes nodal forces only: give it "
                   "as nodal forces at nodes along the bar (cut into bars there)"),
    (_thermal, "load class thermal is not taken by solve_material_nl, which takes nodal forces only: no "
               "material-nonlinear analysis takes it; solve it linearly in a load case of its own with solve"),
    (_unattached, f"node 4 DOF dx is free but no bar attaches to it {DASH} block it with a support"),
    (_bad_rule, "fiber bar 2: bad frame-element input: points must be 1 to 7 (Gauss-Lobatto points along the bar)"),
    (_hinge_without_shear, "fiber bar 2: elastic basic flexibility is singular: a deformation mode has no "
                           "flexibility source (a concentrated/hinge rule needs BOTH shear rigidities gasy and gasz "
                           f"{DASH} the complementary bending mode is otherwise rigid)"),
    (_no_torsion, "fiber bar 3: bad frame-element input: gj must be finite and > 0"),
]


@pytest.mark.parametrize("change, text", REFUSALS, ids=[f.__name__.strip("_") for f, _ in REFUSALS])
def test_refused_models(steel, change, text):
    m, nodes, bars, lc, ms = _model(steel)
    m = change(m, nodes, bars, lc, ms, steel) or m
    with pytest.raises(ValueError) as info:
        m.solve_material_nl()
    assert str(info.value) == FAILED + text


def test_linear_bars_keep_releases_offsets_and_soil(steel):
    """Only fibre bars are restricted; a rigid support with a zero frame angle
    is a plain rigid support."""
    m, nodes, bars, lc, (mat, sec) = _model(steel)
    m.add_bar(nodes[1], nodes[2], sec, mat, rz_ex=True, ecc_or=(0.0, 0.1, 0.0))
    m.bar_soil(bars[1], kfy=1e5)
    m.support(nodes[2], "dy", rot_alpha=0.0)
    lin = m.solve()
    r = m.solve_material_nl()
    assert r.node_disp(nodes[1], "dy") == pytest.approx(lin.node_disp(nodes[1], "dy"), rel=1e-8)


def test_model_errors_are_wrapped(steel):
    m, nodes, bars, lc, ms = _model(steel)
    _model_error(m, nodes, bars, lc, ms, steel)
    with pytest.raises(ValueError) as info:
        m.solve_material_nl()
    assert str(info.value).startswith(FAILED + "analysis layer failed: model error: ")


@pytest.mark.parametrize("kwargs, text", [
    ({"max_iterations": 0}, "max_iterations must be >= 1"),
    ({"substeps": 0}, "substeps must be >= 1"),
    ({"max_backtracks": 0}, "max_backtracks must be >= 1"),
    ({"tol_rel": 0.0}, "tol_rel must be finite and > 0"),
    ({"tol_rel": math.nan}, "tol_rel must be finite and > 0"),
    ({"tol_rel": -1e-9}, "tol_rel must be finite and > 0"),
    ({"tol_abs": -1e-9}, "tol_abs must be finite and >= 0"),
    ({"tol_abs": math.inf}, "tol_abs must be finite and >= 0"),
    # options are checked before the model: this one has two load cases
    ({"substeps": 0, "tol_rel": 0.0}, "substeps must be >= 1"),
])
def test_refused_options(steel, kwargs, text):
    m, *_ = _model(steel)
    m.load_case("second")
    with pytest.raises(ValueError) as info:
        m.solve_material_nl(**kwargs)
    assert str(info.value) == FAILED + "bad material-NL options: " + text


def test_negative_zero_tolerance_and_subnormal_relative_one_are_accepted(steel):
    m, nodes, bars, _ = beam(n=2)
    m.support(nodes[0], "dx dy rz")
    m.load_case("Nothing")
    m.add_fiber_bar(bars[0], FIB, [steel])
    assert m.solve_material_nl(tol_abs=-0.0, tol_rel=5e-324).iterations == 0


@pytest.mark.parametrize("kwargs, exc, param", [
    ({"max_iterations": -1}, OverflowError, "max_iterations"),
    ({"substeps": 2 ** 64}, OverflowError, "substeps"),
    ({"tol_rel": "1e-9"}, TypeError, "tol_rel"),
    ({"tol_abs": None}, TypeError, "tol_abs"),
    ({"max_backtracks": 1.5}, TypeError, "max_backtracks"),
])
def test_argument_conversion(steel, kwargs, exc, param):
    m, *_ = _model(steel)
    with pytest.raises(exc) as info:
        m.solve_material_nl(**kwargs)
    assert info.value.__notes__ == [f"while processing '{param}'"]
