"""Small model factories shared by the tests: straight lines of equal bars
along x, and continuous beams on a row of bearings. The test files keep
their own constants and say which supports and loads they add; the node
positions are computed here once, as x = span * i / per, so every test
that uses them sees the same coordinates to the last bit."""
import tavo


def _on_axis(along, s):
    return {"x": (s, 0.0, 0.0), "y": (0.0, s, 0.0), "z": (0.0, 0.0, s)}[along]


def bar_line(option, material, section, span, per, spans=1, bar_kwargs=None, along="x"):
    """A model of the given structure option with a straight line of equal
    bars from the origin along the global axis `along` (a deck along x, a
    column up y in a plane model or up z in space): `per` bars in each of `spans` spans of length `span`,
    nodes at span * i / per. `material` and `section` are the keyword
    arguments of add_material and add_section; `bar_kwargs` maps a bar's
    position to extra add_bar keywords (end releases, ...).
    Returns (model, node ids, bar ids, material id, section id)."""
    m = tavo.Model(option)
    mat = m.add_material(**material)
    sec = m.add_section(**section)
    nodes = [m.add_node(*_on_axis(along, span * i / per)) for i in range(spans * per + 1)]
    extra = bar_kwargs or {}
    bars = [m.add_bar(nodes[i], nodes[i + 1], sec, mat, **extra.get(i, {})) for i in range(spans * per)]
    return m, nodes, bars, mat, sec


def timeline(*parts):
    """A phasing Timeline from lists of calls `f(timeline)`, applied part by
    part in order: a run and its resumption replay the same parts."""
    t = tavo.Timeline()
    for part in parts:
        for call in part:
            call(t)
    return t


def bear(m, nodes, positions, first, rest):
    """Supports at nodes[p] for p in positions: the first holds the dofs
    `first` (it also stops the beam sliding or twisting as a whole), every
    other one the dofs `rest`."""
    for k, p in enumerate(positions):
        m.support(nodes[p], first if k == 0 else rest)


def continuous_spans(option, material, section, span, per, spans, first, rest):
    """bar_line with a bearing at every span end (see bear).
    Returns (model, node ids, bar ids, bearing node ids)."""
    m, nodes, bars, _, _ = bar_line(option, material, section, span, per, spans)
    positions = range(0, spans * per + 1, per)
    bear(m, nodes, positions, first, rest)
    return m, nodes, bars, [nodes[p] for p in positions]


def grid_script(n, section):
    """Python text, for models built in a fresh interpreter: imports sys and
    tavo, then builds `m`, a "spatiale" grid of n x n nodes one metre apart
    in the X-Y plane (`ids[i][j]` at x = i, y = j) joined by steel bars of
    the section `sec` made by the expression `section` (it may use `m`),
    clamped at its four corners. `n` is a Python expression too."""
    return f"""
import sys, tavo
n = {n}
m = tavo.Model("spatiale")
mat = m.add_material(E=210e9, nu=0.3, rho=7850.0)
sec = {section}
ids = [[m.add_node(float(i), float(j), 0.0) for j in range(n)] for i in range(n)]
for i in range(n):
    for j in range(n):
        if i + 1 < n: m.add_bar(ids[i][j], ids[i + 1][j], sec, mat)
        if j + 1 < n: m.add_bar(ids[i][j], ids[i][j + 1], sec, mat)
for c in (ids[0][0], ids[0][-1], ids[-1][0], ids[-1][-1]):
    m.support(c, "dx dy dz rx ry rz")
"""
