"""Thin-walled sections from Python: the builder, the properties object, the
refusals, and the closed-section results against an independent shear-flow
analysis of finely divided walls."""
import math

import numpy as np
import pytest

import tavo


def build(nodes, branches, cells=()):
    s = tavo.ThinWallSection()
    for y, z in nodes:
        s.add_node(y, z)
    for a, b, t in branches:
        s.add_branch(a, b, t)
    for c in cells:
        s.add_cell(c)
    return s


BOX = dict(
    nodes=[(0, 0), (2, 0), (2, 1), (0, 1)],
    branches=[(0, 1, 0.1), (1, 2, 0.1), (2, 3, 0.1), (3, 0, 0.1)],
    cells=[[(0, 1), (1, 1), (2, 1), (3, 1)]],
)

# Single cell, nothing symmetric: trapezoid with cantilevers and four wall
# thicknesses (a concrete box girder in metres).
TRAPEZOID = dict(
    nodes=[(-3.0, 2.0), (-1.8, 2.1), (2.2, 2.0), (3.5, 1.9), (1.2, 0.0), (-1.0, 0.1)],
    branches=[(0, 1, 0.25), (1, 2, 0.30), (2, 3, 0.22), (2, 4, 0.45), (4, 5, 0.20), (5, 1, 0.35)],
    cells=[[(5, -1), (4, -1), (3, -1), (1, -1)]],
)

# Two unequal cells with a thin middle web and a bottom cantilever.
TWO_CELL = dict(
    nodes=[(0, 0), (2, 0), (5, 0), (5, 1.2), (2, 1.2), (0, 1.2), (-1.0, 0)],
    branches=[(0, 1, 0.08), (1, 2, 0.1), (2, 3, 0.12), (3, 4, 0.1), (4, 5, 0.1), (5, 0, 0.06),
              (1, 4, 0.03), (6, 0, 0.05)],
    cells=[[(0, 1), (6, 1), (4, 1), (5, 1)], [(1, 1), (2, 1), (3, 1), (6, -1)]],
)

# Open, symmetric about y only: a channel, its shear centre outside the web.
CHANNEL = dict(
    nodes=[(0.3, 0.4), (0, 0.4), (0, -0.4), (0.3, -0.4)],
    branches=[(0, 1, 0.012), (1, 2, 0.016), (2, 3, 0.012)],
)

# Open, unsymmetric: angle-like lipped section.
LIPPED = dict(
    nodes=[(0.3, 0.05), (0.3, 0), (0, 0), (0, 0.8), (0.2, 0.8)],
    branches=[(0, 1, 0.01), (1, 2, 0.012), (2, 3, 0.015), (3, 4, 0.01)],
)


# ---------------------------------------------------------------- oracle


def _refined(sec, n):
    """Every wall cut into n straight pieces; cells become loops of pieces."""
    nodes = [np.array(p, float) for p in sec["nodes"]]
    segs, pieces = [], []
    for a, b, t in sec["branches"]:
        ids = [a]
        for k in range(1, n):
            nodes.append(nodes[a] + (nodes[b] - nodes[a]) * k / n)
            ids.append(len(nodes) - 1)
        ids.append(b)
        pieces.append(list(range(len(segs), len(segs) + n)))
        segs += [(ids[k], ids[k + 1], t) for k in range(n)]
    loops = []
    for cell in sec.get("cells", ()):
        loops.append([(e, 1 if sign >= 0 else -1) for br, sign in cell for e in pieces[br]])
    return np.array(nodes), segs, loops


def shear_flow_oracle(sec, load_y, load_z, n=48):
    """Shear flows of piecewise-constant walls whose area is lumped at the
    piece ends: equilibrium at every node, no twist of any cell. The load
    density is area * (load_y * ybar + load_z * zbar). Returns the flow
    resultant (Fy, Fz), its moment about the origin and the energy
    sum f^2 L / t."""
    xy, segs, loops = _refined(sec, n)
    nn, ns = len(xy), len(segs)
    lengths = np.array([np.linalg.norm(xy[j] - xy[i]) for i, j, _ in segs])
    thick = np.array([t for _, _, t in segs])
    mass = np.zeros(nn)
    for (i, j, t), length in zip(segs, lengths):
        mass[i] += t * length / 2
        mass[j] += t * length / 2
    c = (mass @ xy) / mass.sum()
    bar = xy - c
    rows = np.zeros((nn + len(loops), ns))
    rhs = np.zeros(nn + len(loops))
    for e, (i, j, _) in enumerate(segs):
        rows[i, e] += 1.0
        rows[j, e] -= 1.0
    rhs[:nn] = -mass * (load_y * bar[:, 0] + load_z * bar[:, 1])
    for k, loop in enumerate(loops):
        for e, sign in loop:
            rows[nn + k, e] += sign * lengths[e] / thick[e]
    f = np.linalg.lstsq(rows, rhs, rcond=None)[0]
    d = np.array([xy[j] - xy[i] for i, j, _ in segs])
    mid = np.array([(xy[i] + xy[j]) / 2 for i, j, _ in segs])
    fy, fz = f @ d[:, 0], f @ d[:, 1]
    moment = f @ (mid[:, 0] * d[:, 1] - mid[:, 1] * d[:, 0])
    return fy, fz, moment, float(np.sum(f * f * lengths / thick))


def strip_inertias(sec):
    """Exact second moments of the mid-line strips about their centroid."""
    a = sy = sz = syy = szz = syz = 0.0
    for i, j, t in sec["branches"]:
        (y1, z1), (y2, z2) = sec["nodes"][i], sec["nodes"][j]
        da = t * math.hypot(y2 - y1, z2 - z1)
        a += da
        sy += da * (y1 + y2) / 2
        sz += da * (z1 + z2) / 2
        syy += da * (y1 * y1 + y1 * y2 + y2 * y2) / 3
        szz += da * (z1 * z1 + z1 * z2 + z2 * z2) / 3
        syz += da * (2 * y1 * z1 + y1 * z2 + y2 * z1 + 2 * y2 * z2) / 6
    yc, zc = sy / a, sz / a
    return yc, zc, szz - a * zc * zc, syy - a * yc * yc, syz - a * yc * zc


SECTIONS = {"box": BOX, "trapezoid": TRAPEZOID, "two_cell": TWO_CELL, "channel": CHANNEL, "lipped": LIPPED}


@pytest.mark.parametrize("name", list(SECTIONS))
def test_shear_centre_matches_shear_flow_moment(name):
    sec = SECTIONS[name]
    p = build(**sec).compute()
    yc, zc, iy, iz, iyz = strip_inertias(sec)
    det = iy * iz - iyz * iyz
    # Unit shear along z through the shear centre: its flows' line of action.
    fy, fz, m, _ = shear_flow_oracle(sec, -iyz / det, iz / det)
    y_line = (m + zc * fy) / fz
    # Unit shear along y.
    fy, fz, m, _ = shear_flow_oracle(sec, iy / det, -iyz / det)
    z_line = (yc * fz - m) / fy
    depth = max(abs(y) for y, _ in sec["nodes"]) + max(abs(z) for _, z in sec["nodes"])
    assert p.shear_centre[0] + p.centroid[0] == pytest.approx(y_line, abs=2e-3 * depth)
    assert p.shear_centre[1] + p.centroid[1] == pytest.approx(z_line, abs=2e-3 * depth)


@pytest.mark.parametrize("name", list(SECTIONS))
def test_shear_areas_match_shear_flow_energy(name):
    sec = SECTIONS[name]
    p = build(**sec).compute()
    _, _, iy, iz, _ = strip_inertias(sec)
    # Uncoupled flows V * Q / I: a load density of c_bar / I per unit area.
    *_, e_z = shear_flow_oracle(sec, 0.0, 1.0 / iy)
    *_, e_y = shear_flow_oracle(sec, 1.0 / iz, 0.0)
    assert p.a_sz == pytest.approx(1.0 / e_z, rel=3e-3)
    assert p.a_sy == pytest.approx(1.0 / e_y, rel=3e-3)


def test_results_do_not_depend_on_listing_order():
    # Walls listed backward and cells entered at another edge: same section.
    sec = TWO_CELL
    nb = len(sec["branches"])
    rev = {k: nb - 1 - k for k in range(nb)}
    branches = [(b, a, t) for a, b, t in reversed(sec["branches"])]
    cells = [[(rev[br], -sign) for br, sign in c] for c in sec["cells"]]
    cells = [c[2:] + c[:2] for c in reversed(cells)]
    p = build(sec["nodes"], sec["branches"], sec["cells"]).compute()
    q = build(sec["nodes"], branches, cells).compute()
    for name in ("area", "centroid", "iy", "iz", "iyz", "j", "shear_centre", "warping_constant",
                 "a_sy", "a_sz", "extreme_fibres"):
        assert getattr(q, name) == pytest.approx(getattr(p, name), rel=1e-10, abs=1e-12), name


# ---------------------------------------------------------------- Python surface


def test_builder_returns_indices_and_properties_are_read_only():
    s = tavo.ThinWallSection()
    assert [s.add_node(0, 0), s.add_node(2, 0)] == [0, 1]
    assert s.add_branch(0, 1, 0.1) == 0
    p = s.compute()
    assert type(p) is tavo.ThinWallProperties
    props = p.to_props()
    # A horizontal strip: no bending stiffness for shear along z.
    expected = (0.2, 1 / 6, None, 0.002 / 3, 0.0, 0.2 / 3, 0.2 / 3, 1.0, 1.0, 0.0, 0.0)
    assert len(props) == 11 and props[2] is None
    for got, want in zip(props, expected):
        assert got == pytest.approx(want, abs=1e-15) if want is not None else got is None
    assert p.principal == pytest.approx((0.0, 0.2 / 3, 0.0), abs=1e-15)
    assert p.a_sz is None
    with pytest.raises(AttributeError):
        p.area = 1.0
    with pytest.raises(TypeError, match="cannot create 'tavo.ThinWallProperties' instances"):
        tavo.ThinWallProperties()
    assert tavo.ThinWallSection.__text_signature__ == "()"


def test_compute_leaves_builder_growable():
    s = build([(0, 0), (1, 0)], [(0, 1, 0.1), (1, 2, 0.1)])
    with pytest.raises(ValueError, match=r"^branch 1 references missing node 2$"):
        s.compute()
    s.add_node(1, 1)  # supplies the missing node
    p1 = s.compute()
    s.add_node(0, 1)
    s.add_branch(2, 3, 0.1)
    p2 = s.compute()
    assert p2.area > p1.area
    assert p1.area == pytest.approx(0.2)


@pytest.mark.parametrize(
    "sec, message",
    [
        (dict(nodes=[(0, 0)], branches=[]), "wall graph has no branches"),
        (dict(nodes=[(0, 0), (1, 0)], branches=[(0, 1, -0.0)]), "branch 0 has non-positive thickness -0"),
        (dict(nodes=[(0, 0), (1, 0)], branches=[(0, 1, math.nan)]), "non-finite input: branch.thickness"),
        (dict(BOX, cells=[[(3, -1), (2, -1), (1, -1), (0, -1)]]),
         "cell 0 has non-positive enclosed area -2"),
        (dict(BOX, cells=BOX["cells"] * 2), "multi-cell torsion system is singular"),
        (dict(BOX, cells=[]), "wall graph closes 1 independent loop(s) but declares 0 cell(s): "
                              "every closed loop of walls must be declared as a cell"),
        (dict(TWO_CELL, cells=TWO_CELL["cells"][:1]),
         "wall graph closes 2 independent loop(s) but declares 1 cell(s): "
         "every closed loop of walls must be declared as a cell"),
        (dict(nodes=[(0, 0), (1, 0), (5, 5)], branches=[(0, 1, 0.1)]),
         "non-finite input: sectorial omega (disconnected graph)"),
    ],
)
def test_compute_refusals(sec, message):
    with pytest.raises(ValueError) as exc:
        build(**sec).compute()
    assert str(exc.value) == message


@pytest.mark.parametrize(
    "call, exc_type, param",
    [
        (lambda s: s.add_node("1", 0.0), TypeError, "y"),
        (lambda s: s.add_node(0.0, None), TypeError, "z"),
        (lambda s: s.add_branch(-1, 0, 0.1), OverflowError, "a"),
        (lambda s: s.add_branch(0, 1.5, 0.1), TypeError, "b"),
        (lambda s: s.add_cell("ab"), TypeError, "edges"),
        (lambda s: s.add_cell([[0, 1]]), TypeError, "edges"),
        (lambda s: s.add_cell([(0, 128)]), OverflowError, "edges"),
        (lambda s: s.add_cell([(-1, 1)]), OverflowError, "edges"),
    ],
)
def test_argument_conversion_names_the_parameter(call, exc_type, param):
    s = tavo.ThinWallSection()
    with pytest.raises(exc_type) as exc:
        call(s)
    assert f"while processing '{param}'" in getattr(exc.value, "__notes__", [])


def test_builder_is_held_exclusively_while_it_grows():
    s = build(**BOX)

    class ComputesWhileConverted:
        def __float__(self):
            s.compute()
            return 0.0

    with pytest.raises(RuntimeError, match="^Already mutably borrowed"):
        s.add_node(ComputesWhileConverted(), 0.0)
    assert s.compute().area == pytest.approx(0.6)  # released after the failure


def test_sign_range_and_keywords():
    s = build(**dict(BOX, cells=[]))
    assert s.add_cell(edges=[(0, 127), (1, 1), (2, 1), (3, 1)]) == 0
    assert s.compute().j == pytest.approx(4 * 2**2 / 60)
    s2 = build(**dict(BOX, cells=[]))
    s2.add_cell([(3, -128), (2, -128), (1, -128), (0, -128)])
    with pytest.raises(ValueError, match="non-positive enclosed area -2"):
        s2.compute()


# ---------------------------------------------------------------- Resal


@pytest.mark.parametrize(
    "v, flanges, expected",
    [
        (100.0, [], (0.0, 100.0, 0.0)),
        (0.0, [(0.01, 0.1, 200.0)], (0.2, -0.2, None)),
        (100.0, [(0.01, 0.1, -200.0)], (-0.2, 100.2, -0.002)),
        # Two chords, one of them level: only the sloped one takes shear.
        (1.5e6, ((0.05, 0.08, -150e6), (0.04, 0.0, 180e6)), (-6e5, 2.1e6, -0.4)),
    ],
)
def test_resal(v, flanges, expected):
    got = tavo.thinwall_resal(v, flanges)
    assert got[2] is None if expected[2] is None else got[2] == pytest.approx(expected[2])
    assert got[:2] == pytest.approx(expected[:2])


@pytest.mark.parametrize(
    "v, flanges, exc_type, text",
    [
        (math.inf, [], ValueError, "non-finite Resal quantity: v_applied"),
        (1.0, [(1.0, 0.1, 2.0), (1.0, 0.1, math.nan)], ValueError,
         "non-finite Resal quantity: flange sigma"),
        (1.0, [(1e300, 1e300, 1e300)], ValueError, "non-finite Resal quantity: delta_v"),
        (1.0, "abc", TypeError, "flanges"),
        ("1", [], TypeError, "v_applied"),
    ],
)
def test_resal_refusals(v, flanges, exc_type, text):
    with pytest.raises(exc_type) as exc:
        tavo.thinwall_resal(v, flanges)
    if exc_type is ValueError:
        assert str(exc.value) == text
    else:
        assert f"while processing '{text}'" in exc.value.__notes__


# ---------------------------------------------------------------- peer cross-check


def _sp_section(sec, sp):
    """The same walls as solid plates for the finite-element peer: each wall a
    rectangle along its mid-line, corners filled by the union."""
    from shapely.geometry import Polygon
    from shapely.ops import unary_union

    plates = []
    for a, b, t in sec["branches"]:
        (y1, z1), (y2, z2) = sec["nodes"][a], sec["nodes"][b]
        length = math.hypot(y2 - y1, z2 - z1)
        ny, nz = -(z2 - z1) / length * t / 2, (y2 - y1) / length * t / 2
        plates.append(Polygon([(y1 - ny, z1 - nz), (y2 - ny, z2 - nz), (y2 + ny, z2 + nz),
                               (y1 + ny, z1 + nz)]))
    shape = unary_union(plates)
    return sp.pre.geometry.Geometry(geom=shape)


@pytest.mark.parametrize("name", list(SECTIONS))
def test_against_sectionproperties(name):
    sp = pytest.importorskip("sectionproperties")
    import sectionproperties.analysis.section
    import sectionproperties.pre.geometry  # noqa: F401

    # Half the wall thickness keeps the sections thin-walled for the peer's
    # solid plates; its mesh is about one wall thickness.
    sec = dict(SECTIONS[name], branches=[(a, b, t / 2) for a, b, t in SECTIONS[name]["branches"]])
    geom = _sp_section(sec, sp)
    geom.create_mesh(mesh_sizes=[max(t for *_, t in sec["branches"]) ** 2])
    ana = sectionproperties.analysis.section.Section(geometry=geom)
    ana.calculate_geometric_properties()
    ana.calculate_warping_properties()
    p = build(**sec).compute()
    ixx, iyy, _ = ana.get_ic()
    x_sc, y_sc = ana.get_sc()
    a_sx, a_sy = ana.get_as()
    depth = max(z for _, z in sec["nodes"]) - min(z for _, z in sec["nodes"])
    # Mid-line strips against solid plates: they differ by the corner
    # overlaps and the walls' own bending, a few percent at these proportions.
    assert p.area == pytest.approx(ana.get_area(), rel=0.03)
    assert p.iy == pytest.approx(ixx, rel=0.03)
    assert p.iz == pytest.approx(iyy, rel=0.03)
    assert p.j == pytest.approx(ana.get_j(), rel=0.05)
    assert p.shear_centre[0] + p.centroid[0] == pytest.approx(x_sc, abs=0.01 * depth)
    assert p.shear_centre[1] + p.centroid[1] == pytest.approx(y_sc, abs=0.01 * depth)
    assert p.warping_constant == pytest.approx(ana.get_gamma(), rel=0.08)
    assert p.a_sz == pytest.approx(a_sy, rel=0.07)
    if name != "lipped":
        # For a strongly unsymmetric open section the uncoupled flow V Q / I
        # is not the peer's coupled one; the shear areas then differ.
        assert p.a_sy == pytest.approx(a_sx, rel=0.07)
