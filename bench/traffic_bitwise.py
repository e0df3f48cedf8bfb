"""Bit-for-bit comparison of two builds' influence surfaces and traffic
placements. `dump OUT` writes, for grillage decks (three girders on 20 m,
the four-girder highway deck of tests/_highway_deck.py on one and two spans
of 35 m, square), the ordinate of surfaces of a moment, a reaction and a
displacement at the nodes, inside the cells and just outside the grid; the
loads on every girder's influence line that do not move (point load, LM2,
LM4, uniform loads, the residual area of the EN lanes); in their own group
("line placements"), the (max, min) of every helper that moves loads along
a line (convoys, LM1 on one lane, on a carriageway and on EN notional lanes,
LM3 alone, with LM1 and on a carriageway, LM71, SW/0, HSLM, the national
patterns, placements with blocks and weights) and the lane numberings of
the EN placements; and, in another, the wheel patterns placed on the
surfaces (`place_pattern`, `convoy`). `compare A B` says where two dumps
differ; `adverse A B` does the same except in the line placements, where B
may differ only by being more adverse (max not below A's, min not above),
and prints how much. Same usage as results_bitwise.py:

    PYTHONPATH=/path/to/main/build/py python bench/traffic_bitwise.py dump main.pkl
    PYTHONPATH=build/py python bench/traffic_bitwise.py dump mine.pkl
    python bench/traffic_bitwise.py compare main.pkl mine.pkl
    python bench/traffic_bitwise.py adverse main.pkl mine.pkl
"""
import os
import pickle
import sys
import tempfile

import tavo
from results_bitwise import compare, main, same, val

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from _highway_deck import LM1_TANDEM, LM2_AXLE, PANELS, build, layout  # noqa: E402


def three_girders():
    """Three girders 2 m apart on 20 m, nodes every 0.5 m, cross beams every
    4 m. Returns (model, rows, {name: target})."""
    m = tavo.Model("grill")
    mat = m.add_material(210e9, nu=0.3)
    girder = m.add_section(sx=1e-2, ix=2e-6, iy=8.36e-5, iz=8.36e-5)
    cross = m.add_section(sx=5e-3, ix=1e-6, iy=2.09e-5, iz=2.09e-5)
    rows = [[m.add_node(0.5 * i, 2.0 * j, 0.0) for i in range(41)] for j in range(3)]
    for row in rows:
        for i in range(40):
            m.add_bar(row[i], row[i + 1], girder, mat)
        m.support(row[0], "dz rx")
        m.support(row[-1], "dz")
    for i in range(0, 41, 8):
        for j in range(2):
            m.add_bar(rows[j][i], rows[j + 1][i], cross, mat)
    xy = {n: (0.5 * i, 2.0 * j) for j, row in enumerate(rows) for i, n in enumerate(row)}
    return m, rows, xy, m.add_carriageway(list(range(1, 41)), 4.0), {"moment": dict(kind="bar_force", bar=45, xi=0.5, force_comp="my"),
                     "reaction": dict(kind="reaction", node=rows[0][0], comp=2),
                     "deflection": dict(kind="displacement", node=rows[1][16], comp=2)}


def highway(spans):
    rows, nodes, bars, bearings = layout(spans, 0.0)
    m, ids = build(rows, nodes, bars, bearings)
    n = PANELS * spans
    return m, rows, nodes, m.add_carriageway(ids[:n], 9.0), {"midspan": dict(kind="bar_force", bar=ids[PANELS // 2 - 1], xi=1.0, force_comp="my"),
                     "pier": dict(kind="bar_force", bar=ids[PANELS - 1], xi=1.0, force_comp="my"),
                     "bearing": dict(kind="reaction", node=rows[0][n], comp=2),
                     "shear": dict(kind="bar_force", bar=ids[n + 3], xi=0.0, force_comp="tz")}


def points(rows, xy):
    """Nodes, cell centres, points inside the cells and just outside the grid."""
    xs = [xy[n][0] for n in rows[0]]
    ys = [xy[row[0]][1] for row in rows]
    out = [xy[n] for row in rows for n in row]
    for j in range(len(ys) - 1):
        for i in range(len(xs) - 1):
            out.append(((xs[i] + xs[i + 1]) / 2, (ys[j] + ys[j + 1]) / 2))
            out.append((xs[i] + 0.3 * (xs[i + 1] - xs[i]), ys[j] + 0.7 * (ys[j + 1] - ys[j])))
    out += [(xs[0] - 1e-9, ys[0]), (xs[-1] + 1e-9, ys[-1]), (xs[1], ys[-1] + 1e-9), (xs[1], ys[0] - 1e-9)]
    return out


def line_loads(line, width):
    """Loads that do not move along the line."""
    en = line.lm1_en_worst_placement(width, 1)
    return (list(line.point_load_extreme(1.0)) + list(line.lm2_class(1)) + list(line.lm2_class(2, one_wheel=True))
            + list(line.lm4(5.0)) + list(line.udl_extreme(-3.0)) + list(line.unloaded_train())
            + list(line.udl_outside(2.0, 4.0, 9.0)) + list(en.residual))


def line_placements(line, cw, width):
    """(max, min) pairs, one after the other, of the helpers that move loads."""
    truck = tavo.bc_truck()[0]
    blocks = [(-3.0, 4.0, 30.0), (8.0, 2.5, 12.0)]
    weights = [0.7, 0.4, -0.1][:len(cw.lm1_lane_loads(1))]
    pairs = [line.moving_load_extreme(truck, 500), line.lm1(9.0, 1.0, 300.0, 1.0, 1.2, 500),
             line.lm1(-9.0, 1.0, -300.0, 1.0, 1.2), line.lm1_en_worst_placement(width, 1).extremes(),
             line.lm1_en_worst_placement(width, 2, [1.0, -0.5, 0.3, 0.8][:int(width // 3)]).extremes(),
             line.lm1_worst_placement(cw, 1).extremes(), line.lm1_worst_placement(cw, 4, weights).extremes(),
             line.pattern_extreme(*tavo.mc120(), 500), line.pattern_extreme(*tavo.convoi_d()),
             line.pattern_extreme(*tavo.hslm_a(3)), line.pattern_extreme(*tavo.sw2()),
             line.pattern_extreme_dynamic(*tavo.sw0(1.0), 12.0), line.lm71(1.0), line.lm71_dynamic(1.21, 12.0),
             line.lm3(truck), line.lm3_with_lm1(truck, 4.0, 10.8), line.lm3_with_lm1(truck, 0.0, -3.0),
             line.worst_placement(cw, 9.0, truck, blocks, weights).extremes(),
             line.worst_placement_per_lane(cw, [(9.0, truck)] * len(weights), weights).extremes(),
             cw.lm3(line, "C1").extremes(), cw.lm3(line, "VS_48_GRUE", [0], 2, 2.0).extremes(),
             cw.lm3_custom(line, truck, blocks, clearance=1.0).extremes()]
    return [v for pair in pairs for v in pair]


def numberings(line, width):
    en = line.lm1_en_worst_placement(width, 1)
    return list(en.max_numbering) + list(en.min_numbering)


def deck_values(m, rows, xy, cw, targets, width):
    d = {}
    for name, t in targets.items():
        s = m.influence_surface(node_grid=rows, **t)
        d["surface " + name] = [s.at(x, y) for x, y in points(rows, xy)]
        lines = [m.influence_line(load_nodes=row, **t) for row in rows]
        d["line loads " + name] = val(lambda: [v for il in lines for v in line_loads(il, width)])
        d["line placements " + name] = val(lambda: [v for il in lines for v in line_placements(il, cw, width)])
        d["line numberings " + name] = val(lambda: [v for il in lines for v in numberings(il, width)])
    return d


def placements(m, rows, xy, cw, targets, width):
    patterns = [tavo.bc_truck_wheels(), tavo.bt_tandem_wheels(), LM1_TANDEM, LM2_AXLE, [(0.0, 0.0, 1.0)]]
    d = {}
    for name, t in targets.items():
        s = m.influence_surface(node_grid=rows, **t)
        d[name] = [v for w in patterns for v in list(s.place_pattern(w)) + list(s.convoy(w))
                   + list(s.convoy(w, 40, 4, both_sens=False))]
    return d


def dump_all(path):
    decks = {"three girders": (*three_girders(), 4.0), "highway 35": (*highway(1), 9.0),
             "highway 2x35": (*highway(2), 9.0)}
    out = {}
    for label, deck in decks.items():
        out[label] = deck_values(*deck)
        out["placements " + label] = placements(*deck)
    with open(path, "wb") as f:
        pickle.dump(out, f)
    print(f"{len(out)} groups")


def adverse(path_a, path_b):
    """compare, except that in the line placements B may be more adverse than
    A: every (max, min) pair of B with max >= A's and min <= A's. Prints how
    many pairs moved and by how much, relative to the largest |value| of the
    pair; returns the number of faults."""
    with open(path_a, "rb") as f:
        a = pickle.load(f)
    with open(path_b, "rb") as f:
        b = pickle.load(f)
    rest_a = {k: {p: x for p, x in v.items() if not p.startswith("line placements")} for k, v in a.items()}
    rest_b = {k: {p: x for p, x in v.items() if not p.startswith("line placements")} for k, v in b.items()}
    with tempfile.TemporaryDirectory() as tmp:
        paths = [os.path.join(tmp, name) for name in ("a.pkl", "b.pkl")]
        for path, d in zip(paths, (rest_a, rest_b)):
            with open(path, "wb") as f:
                pickle.dump(d, f)
        bad = compare(*paths)
    pairs = moved = 0
    gain = 0.0
    for k in a:
        for part in a[k]:
            if not part.startswith("line placements"):
                continue
            xa, xb = a[k][part], b[k][part]
            for i in range(0, len(xa), 2):
                (ha, la), (hb, lb) = xa[i:i + 2], xb[i:i + 2]
                pairs += 1
                if same(ha, hb) and same(la, lb):
                    continue
                moved += 1
                size = max(abs(ha), abs(la), 1e-300)
                if hb < ha or lb > la:
                    bad += 1
                    print("LESS ADVERSE", k, part, i // 2, (ha, la), (hb, lb), f"{max(ha - hb, lb - la) / size:.3g}")
                gain = max(gain, (hb - ha) / size, (la - lb) / size)
    print(f"line placements: {pairs} (max, min) pairs, {moved} moved, largest gain {gain:.3g} of the pair's size")
    return bad


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "adverse":
        sys.exit(1 if adverse(sys.argv[2], sys.argv[3]) else 0)
    main(dump_all, __doc__)
