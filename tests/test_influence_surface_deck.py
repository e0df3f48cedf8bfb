"""Wheel patterns on the influence surfaces of a composite highway deck (four
girders 3 m apart, 35 m and 2 x 35 m, square and skew): the worst position
with every wheel on the deck against a numpy placement over every position
where a wheel stands on a grid line, and a skew deck's surface against the
influence lines of its girders."""
import functools
import math

import numpy as np
import pytest

from _highway_deck import (GIRDER_Y, LM1_TANDEM, LM2_AXLE, PANELS, SPAN, both_ways, build, exhaustive, layout,
                           sampled)


@functools.lru_cache(maxsize=None)
def deck(spans, skew_deg):
    rows, nodes, bars, bearings = layout(spans, skew_deg)
    m, ids = build(rows, nodes, bars, bearings)
    n = PANELS * spans
    targets = {
        # edge girder (Y = 0): bending at midspan of the first span, over the pier
        "midspan": dict(kind="bar_force", bar=ids[PANELS // 2 - 1], xi=1.0, force_comp="my"),
        "pier": dict(kind="bar_force", bar=ids[PANELS - 1], xi=1.0, force_comp="my"),
        # the bearing under the edge girder at the obtuse corner of a skew deck
        "obtuse bearing": dict(kind="reaction", node=rows[0][n], comp=2),
    }
    return m, rows, nodes, targets


def surface_and_oracle(spans, skew_deg, target):
    """The surface and the girders' influence lines stacked as its ordinates."""
    m, rows, nodes, targets = deck(spans, skew_deg)
    t = targets[target]
    values = [m.influence_line(load_nodes=row, **t).values for row in rows]
    xs = [nodes[k][0] for k in rows[0]]
    return m.influence_surface(node_grid=rows, **t), (xs, GIRDER_Y, math.tan(math.radians(skew_deg)), values)


# (spans, skew, effect, pattern, sign of the governing extreme)
CASES = [
    (1, 0.0, "midspan", LM1_TANDEM, +1),
    (1, 0.0, "midspan", LM2_AXLE, +1),
    (1, 40.0, "midspan", LM1_TANDEM, +1),
    (1, 20.0, "obtuse bearing", LM1_TANDEM, -1),
    (1, 40.0, "obtuse bearing", LM2_AXLE, -1),
    (2, 0.0, "pier", LM1_TANDEM, -1),
    (2, 20.0, "pier", LM2_AXLE, -1),
    (2, 40.0, "midspan", LM1_TANDEM, +1),
]


@pytest.mark.parametrize("spans, skew, target, wheels, sign", CASES)
def test_worst_position_keeps_every_wheel_on_the_deck(spans, skew, target, wheels, sign):
    """place_pattern and convoy reach the extremes of the exhaustive placement
    to rounding, and no position of a fine sweep with every wheel on the deck
    does worse. The unit force acts along +Z, so wheel loads given positive
    act upwards: sagging at midspan is positive, the hogging over the pier
    and the bearing's reaction to them negative."""
    s, oracle = surface_and_oracle(spans, skew, target)
    one_way = exhaustive(*oracle, wheels)
    both = both_ways(*oracle, wheels)
    assert s.place_pattern(wheels) == pytest.approx(one_way, rel=1e-12)
    assert s.convoy(wheels) == pytest.approx(both, rel=1e-12)
    governing = both[0] if sign > 0 else both[1]
    assert np.sign(governing) == sign and abs(governing) > 5 * min(abs(both[0]), abs(both[1]))
    hi, lo = sampled(*oracle, wheels)
    assert lo >= one_way[1] - 1e-9 * abs(governing) and hi <= one_way[0] + 1e-9 * abs(governing)
    assert (hi if sign > 0 else lo) == pytest.approx(one_way[0] if sign > 0 else one_way[1], rel=1e-2)


def test_two_unit_forces_across_stand_at_midspan_on_the_edge():
    """A pair of unit forces 2 m apart across, on the square deck, for the
    edge girder's midspan moment: the girder's line is symmetric about
    midspan and falls away from the edge, so the pair stands at midspan on
    the edge girder and 2 m in from it, whatever the steps."""
    s, _ = surface_and_oracle(1, 0.0, "midspan")
    pair = [(0.0, 0.0, 1.0), (0.0, 2.0, 1.0)]
    at_midspan = s.at(SPAN / 2, 0.0) + s.at(SPAN / 2, 2.0)
    for steps in [(), (350, 1), (1000, 200)]:
        hi, lo = s.place_pattern(pair, *steps)
        assert hi == pytest.approx(at_midspan, rel=1e-14)
        assert lo <= 0.0 < hi


@pytest.mark.parametrize("skew", [20.0, 40.0])
def test_skew_surface_is_bilinear_between_the_girders_lines(skew):
    """At the nodes the surface gives each girder's influence line; inside a
    cell (a parallelogram) it is the bilinear mean in the deck's own
    coordinates, and it is 0 beyond the skew end lines."""
    s, (xs, ys, t, values) = surface_and_oracle(1, skew, "midspan")
    for r, y in enumerate(ys):
        assert [s.at(x + y * t, y) for x in xs] == pytest.approx(values[r], rel=1e-12, abs=1e-12)
    # the centre of the cell between stations 9, 10 and girders 1, 2
    y = (ys[1] + ys[2]) / 2
    mean = (values[1][9] + values[1][10] + values[2][9] + values[2][10]) / 4
    assert s.at((xs[9] + xs[10]) / 2 + y * t, y) == pytest.approx(mean, rel=1e-12)
    # short of a skew end line the ordinate is 0, within the square box too
    for x, y in [(ys[3] * t - 1e-6, ys[3]), (0.5, ys[3]), (SPAN + 0.5, ys[0])]:
        assert s.at(x, y) == 0.0


def test_deck_drawn_mirrored_across_gives_the_same_extremes():
    """The 40 degree deck drawn mirrored about its centre line is skewed the
    other way; its far edge girder under the mirrored pattern is the edge
    girder under the pattern."""
    rows, nodes, bars, bearings = layout(1, 40.0)
    flipped = {k: (x, GIRDER_Y[-1] - y) for k, (x, y) in nodes.items()}
    m, ids = build(rows[::-1], flipped, bars, bearings)
    s = m.influence_surface("bar_force", rows[::-1], bar=ids[PANELS // 2 - 1], xi=1.0, force_comp="my")
    s0, _ = surface_and_oracle(1, 40.0, "midspan")
    for wheels in (LM1_TANDEM, LM2_AXLE):
        across = [(dx, -dy, p) for dx, dy, p in wheels]
        assert s.convoy(across) == pytest.approx(s0.convoy(wheels), rel=1e-12)
