"""Bit-for-bit comparison of two builds' influence surfaces and traffic
placements. `dump OUT` writes, for grillage decks (three girders on 20 m,
the four-girder highway deck of tests/_highway_deck.py on one and two spans
of 35 m, square), the ordinate of surfaces of a moment, a reaction and a
displacement at the nodes, inside the cells and just outside the grid; the
traffic helpers of every girder's influence line (point load, moving
convoys, LM1 on one lane, on a carriageway and on EN notional lanes, LM2,
LM4, the national patterns); and, in their own group, the wheel patterns
placed on the surfaces (`place_pattern`, `convoy`). `compare A B` says
where two dumps differ. Same usage as results_bitwise.py:

    PYTHONPATH=/path/to/main/build/py python bench/traffic_bitwise.py dump main.pkl
    PYTHONPATH=build/py python bench/traffic_bitwise.py dump mine.pkl
    python bench/traffic_bitwise.py compare main.pkl mine.pkl
"""
import os
import pickle
import sys

import tavo
from results_bitwise import main, val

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


def line_helpers(line, cw, width):
    en = line.lm1_en_worst_placement(width, 1)
    wp = line.lm1_worst_placement(cw, 1)
    return (list(line.point_load_extreme(1.0)) + list(line.moving_load_extreme(tavo.bc_truck()[0], 500))
            + list(line.lm1(9.0, 1.0, 300.0, 1.0, 1.2, 500)) + list(line.lm2_class(1))
            + list(line.lm2_class(2, one_wheel=True)) + list(line.lm4(5.0)) + [en.max, en.min] + list(en.residual)
            + [wp.max, wp.min] + list(line.pattern_extreme(*tavo.mc120(), 500)))


def deck_values(m, rows, xy, cw, targets, width):
    d = {}
    for name, t in targets.items():
        s = m.influence_surface(node_grid=rows, **t)
        d["surface " + name] = [s.at(x, y) for x, y in points(rows, xy)]
        d["lines " + name] = val(lambda: [v for row in rows
                                         for v in line_helpers(m.influence_line(load_nodes=row, **t), cw, width)])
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


if __name__ == "__main__":
    main(dump_all, __doc__)
