"""Influence surfaces of a grillage deck: Maxwell reciprocity and equilibrium of
the support reactions, the bilinear ordinate, and wheel patterns placed in
plan against hand results (Bt tandem and Bc truck on a 20 m span)."""
import pytest

import tavo
from _influence_models import E, IY

L, SPACING = 20.0, 0.5


def grillage(girders=3, cross_every=8, y_step=2.0):
    """Girders along X at Y = 0, y_step, ..., simply supported at both ends,
    tied by cross beams every `cross_every` nodes (none when 0). Returns
    (model, node grid rows at ascending Y)."""
    m = tavo.Model("grill")
    mat = m.add_material(E, nu=0.3)
    girder = m.add_section(sx=1e-2, ix=2e-6, iy=IY, iz=IY)
    cross = m.add_section(sx=5e-3, ix=1e-6, iy=IY / 4, iz=IY / 4)
    n = int(L / SPACING)
    rows = [[m.add_node(SPACING * i, y_step * j, 0.0) for i in range(n + 1)] for j in range(girders)]
    for row in rows:
        for i in range(n):
            m.add_bar(row[i], row[i + 1], girder, mat)
        m.support(row[0], "dz rx")
        m.support(row[-1], "dz")
    if cross_every:
        for i in range(0, n + 1, cross_every):
            for j in range(girders - 1):
                m.add_bar(rows[j][i], rows[j + 1][i], cross, mat)
    return m, rows


@pytest.fixture(scope="module")
def deck():
    return grillage()


def test_maxwell_reciprocity_over_the_deck(deck):
    """The deflection surface of a point equals the deflected shape under a unit
    force at that point."""
    m, rows = deck
    target = rows[1][16]  # middle girder, x = 8 m
    s = m.influence_surface("displacement", rows, node=target, comp=2)
    m2, rows2 = grillage()
    m2.load_case("unit").nodal_force(rows2[1][16], fz=1.0)
    r = m2.solve()
    for j, row in enumerate(rows2):
        for i, node in enumerate(row):
            assert s.at(SPACING * i, 2.0 * j) == pytest.approx(r.node_disp(node, "dz"), rel=1e-9, abs=1e-18)


def test_support_reactions_balance_the_unit_force(deck):
    """The six end reactions together hold every unit force: their surfaces sum
    to -1 at every point of the deck, between nodes too."""
    m, rows = deck
    surfaces = [m.influence_surface("reaction", rows, node=row[k], comp=2) for row in rows for k in (0, -1)]
    for x, y in [(0.0, 0.0), (3.25, 1.0), (8.0, 2.0), (13.7, 3.3), (20.0, 4.0), (10.0, 0.0)]:
        assert sum(s.at(x, y) for s in surfaces) == pytest.approx(-1.0, abs=1e-10)


def test_rows_are_the_influence_lines_of_their_nodes(deck):
    m, rows = deck
    target = dict(kind="bar_force", bar=30, xi=0.5, force_comp="my")
    s = m.influence_surface(node_grid=rows, **target)
    for j, row in enumerate(rows):
        line = m.influence_line(load_nodes=row, **target)
        assert [s.at(x, 2.0 * j) for x in line.x] == line.values
        # halfway between nodes and rows: the bilinear mean
        if j + 1 < len(rows):
            above = m.influence_line(load_nodes=rows[j + 1], **target).values
            mid = (line.values[3] + line.values[4] + above[3] + above[4]) / 4
            assert s.at(1.75, 2.0 * j + 1.0) == pytest.approx(mid, rel=1e-12, abs=1e-15)


def test_zero_outside_the_grid(deck):
    """The border belongs to the surface; a hair beyond it the ordinate is 0,
    however large it is on the border."""
    m, rows = deck
    s = m.influence_surface("reaction", rows, node=rows[0][0])
    assert s.at(0.0, 0.0) == pytest.approx(-1.0)
    for x, y in [(-1e-9, 0.0), (0.0, -1e-9), (20.0 + 1e-9, 2.0), (10.0, 4.0 + 1e-9)]:
        assert s.at(x, y) == 0.0


def test_one_row_grid_interpolates_along_x_only(deck):
    m, rows = deck
    s = m.influence_surface("reaction", [rows[1]], node=rows[1][0])
    line = m.influence_line("reaction", rows[1], node=rows[1][0])
    assert s.at(5.25, 2.0) == pytest.approx(line.il_at(5.25), abs=1e-15)
    assert s.at(5.25, 2.0 + 1e-12) == 0.0


# ---------------------------------------------------------------- wheel patterns

@pytest.fixture(scope="module")
def twin_beams():
    """Two separate simple spans at Y = 0 and 2 (no cross beams): the midspan
    moment of the first is x/2 on its own row and 0 on the other."""
    m, rows = grillage(girders=2, cross_every=0)
    return m.influence_surface("bar_force", rows, bar=20, xi=1.0)


def test_single_wheel_finds_the_extreme_ordinates(deck):
    m, rows = deck
    s = m.influence_surface("bar_force", rows, bar=45, xi=0.5, force_comp="my")
    values = [s.at(SPACING * i, 2.0 * j) for j in range(3) for i in range(41)]
    assert s.place_pattern([(0.0, 0.0, 1.0)], steps_x=40, steps_y=2) == (max(values), min(values))
    assert s.place_pattern([(0.0, 0.0, -2.0)], steps_x=40, steps_y=2) == (-2 * min(values), -2 * max(values))
    assert s.place_pattern([]) == (0.0, 0.0)
    # steps 0 count as 1: the two corner positions only
    assert s.place_pattern([(0.0, 0.0, 1.0)], 0, 0) == s.place_pattern([(0.0, 0.0, 1.0)], 1, 1)


def test_bt_tandem_on_a_span(twin_beams):
    """Bt: two 16 t axles 1.35 m apart, wheels 2 m apart. Centred between the
    beams each beam takes one wheel line: 8 x (5 + (10 - 1.35) / 2) t m with an
    axle at midspan; shifted by 2 m across, the same on one beam. The tandem is
    symmetric front to back, so the reversed run gives the same result."""
    expected = 8.0 * (L / 4 + (L / 2 - 1.35) / 2)
    hi, lo = twin_beams.place_pattern(tavo.bt_tandem_wheels(), steps_x=427, steps_y=2)
    assert hi == pytest.approx(expected, rel=1e-9)
    assert lo == pytest.approx(0.0, abs=1e-9)
    both = twin_beams.convoy(tavo.bt_tandem_wheels(), steps_x=427, steps_y=2)
    assert both == pytest.approx((hi, lo), rel=1e-9, abs=1e-9)


def test_bc_truck_on_a_span(twin_beams):
    """Bc: 6 t + 6 t wheel pairs 1.5 m apart and 3 t 4.5 m ahead of them; the
    middle axle at midspan governs: 6 x 4.25 + 6 x 5 + 3 x 2.75 = 63.75 t m."""
    wheels = tavo.bc_truck_wheels()
    one_way = twin_beams.place_pattern(wheels, steps_x=52, steps_y=2)
    assert one_way == pytest.approx((63.75, 0.0), rel=1e-9, abs=1e-9)
    assert twin_beams.convoy(wheels, 52, 2, both_sens=False) == one_way
    # the midspan line is symmetric: the truck driven the other way does as much
    assert twin_beams.convoy(wheels, 52, 2) == pytest.approx(one_way, rel=1e-9, abs=1e-9)


def test_lm2_axle_on_twin_beams_is_one_wheel_on_a_beam(twin_beams):
    """The LM2 axle's track (2 m) spans the twin beams: one wheel on each,
    and only the first beam's midspan moment counts, so the surface gives the
    one-wheel branch of lm2_class on that beam's line: 0.8 x 200 kN x L/4."""
    m, rows = grillage(girders=2, cross_every=0)
    line = m.influence_line("bar_force", rows[0], bar=20, xi=1.0)
    axle = [(0.0, 0.0, 160.0), (0.0, 2.0, 160.0)]
    assert twin_beams.convoy(axle) == pytest.approx(line.lm2_class(1, one_wheel=True), rel=1e-12, abs=1e-9)
    assert twin_beams.convoy(axle)[0] == pytest.approx(160.0 * L / 4, rel=1e-9)


def test_reversed_run_counts_on_an_unsymmetric_line():
    """Moment at x = 16 m of a 20 m span (ordinate 3.2 there, 0.2 x per metre to
    the left): the truck as listed (3 t axle ahead) reaches 36.6 t m with its
    second 6 t axle on the section; driven the other way, its trailing 6 t axle
    on the section and the others behind it give 6 x 3.2 + 6 x 2.9 + 3 x 2 =
    42.6 t m, which the run in both directions keeps."""
    m, rows = grillage(girders=2, cross_every=0)
    s = m.influence_surface("bar_force", rows, bar=32, xi=1.0)
    wheels = tavo.bc_truck_wheels()
    assert s.place_pattern(wheels, 52, 2) == pytest.approx((36.6, 0.0), rel=1e-9, abs=1e-9)
    assert s.convoy(wheels, 52, 2) == pytest.approx((42.6, 0.0), rel=1e-9, abs=1e-9)


def two_span_end_reaction(L=20.0):
    """Reaction at the first end bearing of a girder continuous over two spans
    of L, nodes every metre, as a one-row surface, and its closed form for a
    unit force (+Z) in the second span at a from the middle bearing:
    a b (L + b) / (4 L^3), b = L - a (three-moment equation)."""
    m = tavo.Model("grill")
    mat = m.add_material(E, nu=0.3)
    sec = m.add_section(sx=1e-2, ix=2e-6, iy=IY, iz=IY)
    n = int(2 * L)
    row = [m.add_node(float(i), 0.0, 0.0) for i in range(n + 1)]
    for i in range(n):
        m.add_bar(row[i], row[i + 1], sec, mat)
    m.support(row[0], "dz rx")
    m.support(row[n // 2], "dz")
    m.support(row[-1], "dz")

    def closed(x):
        a = x - L
        b = L - a
        return a * b * (L + b) / (4 * L**3)
    return m.influence_surface("reaction", [row], node=row[0]), closed


def test_a_wheel_leaving_over_an_end_bearing_counts_nothing():
    """Ordinates -1 on the end bearing, 0 on the middle one, positive in the
    second span (largest, 0.096, 8 m past the middle bearing). A light axle
    with a ten-times heavier one 25 m ahead: driven as listed, the greatest
    effect is the heavy axle at 25 m while the light one has just left the
    deck over the end bearing (the limit, 10 x 0.08203125; on the bearing it
    would add -1); driven the other way, the heavy axle stands alone at the
    peak once the light one is past the far end. The heavy axle on the end
    bearing gives -10 either way."""
    s, closed = two_span_end_reaction()
    assert closed(25.0) == 0.08203125 and closed(28.0) == pytest.approx(0.096, rel=1e-15)
    wheels = [(0.0, 0.0, 1.0), (25.0, 0.0, 10.0)]
    assert s.place_pattern(wheels) == pytest.approx((10 * closed(25.0), -10.0), rel=1e-12)
    assert s.convoy(wheels) == pytest.approx((10 * closed(28.0), -10.0), rel=1e-12)


def test_steps_no_longer_matter(deck):
    """The search is exact: the step counts, kept in the signature, change
    nothing, however coarse or fine."""
    m, rows = deck
    s = m.influence_surface("bar_force", rows, bar=45, xi=0.5, force_comp="my")
    wheels = tavo.bc_truck_wheels()
    exact = s.place_pattern(wheels)
    for steps in [(0, 0), (7, 3), (10**6, 10**6)]:
        assert s.place_pattern(wheels, *steps) == exact
        assert s.convoy(wheels, *steps, both_sens=False) == exact


@pytest.mark.parametrize("rows_taken, wheels, text", [
    # one girder line: only a pattern of one wheel line fits on it
    (slice(1, 2), [(0.0, -1.0, 1.0), (0.0, 1.0, 1.0)],
     "the wheel pattern spans 2 across (dy from -1 to 1) and the deck only 0 (Y from 2 to 2): no position keeps "
     "every wheel on the deck"),
    (slice(0, 3), [(0.0, 0.0, 1.0), (0.0, 4.5, 1.0)],
     "the wheel pattern spans 4.5 across (dy from 0 to 4.5) and the deck only 4 (Y from 0 to 4): no position keeps "
     "every wheel on the deck"),
    (slice(0, 3), [(0.0, 0.0, 1.0), (float("nan"), 1.0, 1.0)],
     "wheel 1 (dx, dy, load) = (NaN, 1, 1) is not finite"),
    (slice(0, 3), [(0.0, 0.0, float("inf"))], "wheel 0 (dx, dy, load) = (0, 0, inf) is not finite"),
])
def test_wheel_pattern_refusals(deck, rows_taken, wheels, text):
    m, rows = deck
    s = m.influence_surface("bar_force", rows[rows_taken], bar=30, xi=0.5)
    for entry, call in [("place_pattern", s.place_pattern), ("convoy", s.convoy)]:
        with pytest.raises(ValueError) as info:
            call(wheels)
        assert str(info.value) == f"{entry}: {text}"


def test_a_pattern_as_wide_as_the_deck_runs_along_its_edges(deck):
    m, rows = deck
    target = dict(kind="bar_force", bar=30, xi=0.5, force_comp="my")
    s = m.influence_surface(node_grid=rows, **target)
    edges = [m.influence_line(load_nodes=rows[j], **target).values for j in (0, -1)]
    sums = [a + b for a, b in zip(*edges)]
    assert s.place_pattern([(0.0, 0.0, 1.0), (0.0, 4.0, 1.0)]) == pytest.approx((max(sums), min(sums)), rel=1e-12)
    assert max(sums) > 0.0 == min(sums)


# ---------------------------------------------------------------- refusals

@pytest.mark.parametrize("grid, text", [
    ([], "influence surface failed: assembly error: unsupported: influence_surface: empty node grid"),
    ([[]], "influence surface failed: assembly error: unsupported: influence_surface: empty node grid"),
    ([[1, 2, 3], [4, 5]], "influence surface failed: assembly error: unsupported: influence_surface: node grid "
                          "must be rectangular"),
    ([[3, 2, 1]], "influence surface failed: assembly error: unsupported: influence_surface: grid columns must run "
                  "in ascending X (column 1 at X = 0.5 follows X = 1)"),
    ("rows", None),
])
def test_grid_refusals(deck, grid, text):
    m, rows = deck
    if text is None:
        with pytest.raises(TypeError) as info:
            m.influence_surface("reaction", grid, node=1)
        assert "while processing 'node_grid'" in info.value.__notes__
        return
    with pytest.raises(ValueError) as info:
        m.influence_surface("reaction", grid, node=1)
    assert str(info.value) == text


def test_grid_out_of_a_parallelogram_refused():
    """Rows shifted along X in proportion to their Y are a skew deck; a row
    shifted otherwise (a kinked deck here) would have its ordinates put
    where its nodes are not."""
    m = tavo.Model("grill")
    mat = m.add_material(E, nu=0.3)
    sec = m.add_section(sx=1e-2, ix=2e-6, iy=IY, iz=IY)
    rows = [[m.add_node(2.0 * i + 0.8 * min(j, 1), 2.5 * j, 0.0) for i in range(4)] for j in range(3)]
    for row in rows:
        for i in range(3):
            m.add_bar(row[i], row[i + 1], sec, mat)
        m.support(row[0], "dz rx")
        m.support(row[-1], "dz")
    for j in range(2):
        for i in range(4):
            m.add_bar(rows[j][i], rows[j + 1][i], sec, mat)
    s = m.influence_surface("reaction", rows[:2], node=rows[0][-1])
    line = m.influence_line("reaction", rows[1], node=rows[0][-1])
    assert [s.at(2.0 * i + 0.8, 2.5) for i in range(4)] == pytest.approx(line.values, rel=1e-12, abs=1e-15)
    assert s.at(0.4, 2.5) == 0.0  # short of the skew end line of that row
    with pytest.raises(ValueError) as info:
        m.influence_surface("reaction", rows, node=rows[0][0])
    assert str(info.value) == (
        "influence surface failed: assembly error: unsupported: influence_surface: node 5 (row 1, column 0) is at "
        "(0.8, 2.5) but the grid puts it at (0.4, 2.5): every row must lie at one Y and repeat the X of the first "
        "row, shifted along X in proportion to its Y on a skew deck (a parallelogram of nodes)")


def test_rows_must_run_in_ascending_y(deck):
    m, rows = deck
    with pytest.raises(ValueError, match="grid rows must run in ascending Y \\(row 1 at Y = 0 follows Y = 2\\)"):
        m.influence_surface("reaction", [rows[1], rows[0]], node=rows[0][0])


@pytest.mark.parametrize("kw, text", [
    (dict(kind="reaction"), "influence_surface(reaction) needs 'node'"),
    (dict(kind="bar_force", node=1), "influence_surface(bar_force) needs 'bar'"),
    (dict(kind="surface", node=1), "unknown IL kind 'surface', expected one of `reaction`, `displacement`, `bar_force`"),
    (dict(kind="reaction", node=1, load_comp=7),
     "influence surface failed: assembly error: unsupported: influence_line load_comp=7 must be a DOF index 0..5 "
     "(dx, dy, dz, rx, ry, rz)"),
])
def test_target_refusals(deck, kw, text):
    m, rows = deck
    with pytest.raises(ValueError) as info:
        m.influence_surface(node_grid=rows, **kw)
    assert str(info.value) == text


def test_surface_class_surface(deck):
    with pytest.raises(TypeError, match="cannot create 'tavo.InfluenceSurface' instances"):
        tavo.InfluenceSurface()
    m, rows = deck
    s = m.influence_surface("reaction", rows, node=rows[0][0])
    with pytest.raises(TypeError) as info:
        s.place_pattern([[0.0, 1.0, 1.0]])
    assert "while processing 'wheels'" in info.value.__notes__
    with pytest.raises(TypeError) as info:
        s.convoy(tavo.bt_tandem_wheels(), both_sens=1)
    assert "while processing 'both_sens'" in info.value.__notes__
