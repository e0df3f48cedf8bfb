"""Small decks shared by the influence-line tests: straight beams in the grillage
option (dz, rx, ry), loaded by a unit force along +Z."""
import tavo

E, NU = 210e9, 0.3
IY = 8.36e-5


def beam(length, n_bars, supported, option="grill"):
    """A straight beam along X with nodes every length/n_bars and pinned supports
    (dz; the first also holds the torsion rx) at the given node positions.
    Shear deformation is ignored, so Euler-Bernoulli closed forms are exact.
    Returns (model, node ids, bar ids)."""
    m = tavo.Model(option)
    mat = m.add_material(E, nu=NU)
    sec = m.add_section(sx=1e-2, ix=2e-6, iy=IY, iz=IY)
    nodes = [m.add_node(length * i / n_bars, 0.0, 0.0) for i in range(n_bars + 1)]
    bars = [m.add_bar(nodes[i], nodes[i + 1], sec, mat) for i in range(n_bars)]
    for k, i in enumerate(supported):
        m.support(nodes[i], "dz rx" if k == 0 else "dz")
    return m, nodes, bars


def simple_span_moment_line(length=20.0, n_bars=40):
    """Midspan bending moment of a simple span: the triangle of height L/4."""
    m, nodes, bars = beam(length, n_bars, [0, n_bars])
    return m.influence_line("bar_force", nodes, bar=bars[n_bars // 2 - 1], xi=1.0, force_comp="my")


def cantilever_reaction_line(length=100.0, n_bars=10):
    """Vertical reaction at the clamp of a cantilever: -1 wherever the unit force stands."""
    m = tavo.Model("grill")
    mat = m.add_material(E, nu=NU)
    sec = m.add_section(sx=1e-2, ix=2e-6, iy=IY, iz=IY)
    nodes = [m.add_node(length * i / n_bars, 0.0, 0.0) for i in range(n_bars + 1)]
    for i in range(n_bars):
        m.add_bar(nodes[i], nodes[i + 1], sec, mat)
    m.support(nodes[0], "dz rx ry")
    return m.influence_line("reaction", nodes, node=nodes[0], comp=2)
