"""Influence lines and surfaces come from one dual solve (Maxwell-Betti); each
ordinate must equal the effect read from the unit load solved as an ordinary
load case, on decks with every feature that changes how an effect reads the
displacements: releases, rigid offsets, springs, a support frame turned in
plan, Winkler beds and varying sections."""
import pytest

import tavo

E, NU = 35e9, 0.2
NX, NY, DX, DY = 12, 3, 1.5, 2.0
FORCES = ("N", "Ty", "Tz", "Mx", "My", "Mz")


def deck():
    """A spatial grillage: girders along X (every other bar tapered, one
    bedded), cross beams with released ends, lateral offsets on the edge
    girder, a skew bearing, springs and a full spring support."""
    m = tavo.Model("spatiale")
    mat = m.add_material(E, nu=NU)
    girder = m.add_section(sx=0.6, sy=0.5, sz=0.5, ix=0.02, iy=0.05, iz=0.3)
    slab = m.add_section(sx=0.2, ix=0.004, iy=0.002, iz=0.05)
    taper = m.add_section_var_lin(dict(sx=0.6, ix=0.02, iy=0.05, iz=0.3),
                                  dict(sx=0.9, ix=0.03, iy=0.12, iz=0.4), "y")
    rows = [[m.add_node(DX * i, DY * j, 0.0) for i in range(NX + 1)] for j in range(NY)]
    bars = {}
    for j, row in enumerate(rows):
        for i in range(NX):
            ecc = dict(ecc_or=(0.0, 0.0, -0.3), ecc_ex=(0.0, 0.0, -0.3)) if j == 0 else {}
            bars[("g", j, i)] = m.add_bar(row[i], row[i + 1], taper if i % 2 else girder, mat, **ecc)
    for j in range(NY - 1):
        for i in range(0, NX + 1, 3):
            bars[("c", j, i)] = m.add_bar(rows[j][i], rows[j + 1][i], slab, mat, ry_or=True, rz_ex=(i % 2 == 0))
    m.bar_soil(bars[("g", 1, 5)], kfz=2e7, kfy=1e7)
    m.support(rows[0][0], "dx dy dz rx", rot_alpha=0.4)
    m.support(rows[1][0], "dz")
    m.elastic_support(rows[2][0], kz=5e8, ky=2e8)
    for j, row in enumerate(rows):
        m.elastic_support(row[-1], kx=1e8 if j == 1 else None, ky=3e8, kz=4e8)
    return m, rows, bars


M, ROWS, BARS = deck()
LOAD_NODES = [n for row in ROWS for n in row]


@pytest.fixture(scope="module", params=[2, 1, 0, 4])
def unit_cases(request):
    """The unit loads of every load node solved as ordinary load cases."""
    comp = request.param
    m, rows, bars = deck()
    for n in LOAD_NODES:
        forces = [0.0] * 6
        forces[comp] = 1.0
        m.load_case().nodal_force(n, *forces)
    return comp, m.solve()


TARGETS = [
    ("displacement", dict(node=ROWS[1][6], comp=2), lambda r, c: r.node_disp(ROWS[1][6], "dz", c)),
    ("displacement", dict(node=ROWS[0][4], comp=4), lambda r, c: r.node_disp(ROWS[0][4], "ry", c)),
    ("displacement", dict(node=ROWS[1][0], comp=1), lambda r, c: r.node_disp(ROWS[1][0], "dy", c)),
    ("displacement", dict(node=ROWS[0][0], comp=5), lambda r, c: r.node_disp(ROWS[0][0], "rz", c)),
    ("reaction", dict(node=ROWS[0][0], comp=2), lambda r, c: r.reaction(ROWS[0][0], "dz", c)),
    ("reaction", dict(node=ROWS[0][0], comp=0), lambda r, c: r.reaction(ROWS[0][0], "dx", c)),
    ("reaction", dict(node=ROWS[1][0], comp=2), lambda r, c: r.reaction(ROWS[1][0], "dz", c)),
    ("bar_force", dict(bar=BARS[("g", 1, 5)], xi=0.3, force_comp="my"),
     lambda r, c: r.bar_force_at(BARS[("g", 1, 5)], "My", 0.3, c)),
    ("bar_force", dict(bar=BARS[("g", 0, 3)], xi=0.0, force_comp="tz"),
     lambda r, c: r.bar_force_at(BARS[("g", 0, 3)], "Tz", 0.0, c)),
    ("bar_force", dict(bar=BARS[("g", 0, 4)], xi=0.75, force_comp="n"),
     lambda r, c: r.bar_force_at(BARS[("g", 0, 4)], "N", 0.75, c)),
    ("bar_force", dict(bar=BARS[("c", 0, 6)], xi=0.5, force_comp="mx"),
     lambda r, c: r.bar_force_at(BARS[("c", 0, 6)], "Mx", 0.5, c)),
    ("bar_force", dict(bar=BARS[("c", 1, 3)], xi=1.0, force_comp="mz"),
     lambda r, c: r.bar_force_at(BARS[("c", 1, 3)], "Mz", 1.0, c)),
]


@pytest.mark.parametrize("kind, target, read", TARGETS)
def test_surface_equals_the_unit_loads_solved_one_by_one(unit_cases, kind, target, read):
    comp, solved = unit_cases
    s = M.influence_surface(kind, ROWS, load_comp=comp, **target)
    want = [read(solved, c) for c in range(len(LOAD_NODES))]
    scale = max(abs(v) for v in want)
    assert scale > 0.0
    got = [s.at(DX * i, DY * j) for j in range(NY) for i in range(NX + 1)]
    assert got == pytest.approx(want, rel=0, abs=1e-10 * scale)


def test_line_equals_its_row_of_the_surface_to_the_bit():
    target = dict(bar=BARS[("g", 1, 5)], xi=0.3, force_comp="my")
    s = M.influence_surface("bar_force", ROWS, **target)
    for j, row in enumerate(ROWS):
        line = M.influence_line("bar_force", row, **target)
        assert line.values == [s.at(DX * i, DY * j) for i in range(NX + 1)]


def test_a_load_on_the_support_itself_goes_straight_into_it():
    # The unit force at a bearing's own blocked DOF reads -1 there and moves
    # nothing else.
    s = M.influence_surface("reaction", ROWS, node=ROWS[1][0], comp=2)
    assert s.at(0.0, DY) == -1.0
    assert s.at(0.0, 0.0) == 0.0  # the skew bearing next to it holds its own load
