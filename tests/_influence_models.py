"""Small decks shared by the influence-line tests: straight beams in the grillage
option (dz, rx, ry), loaded by a unit force along +Z."""
from _builders import bar_line, bear

E, NU = 210e9, 0.3
IY = 8.36e-5
MATERIAL = dict(E=E, nu=NU)
SECTION = dict(sx=1e-2, ix=2e-6, iy=IY, iz=IY)


def beam(length, n_bars, supported, option="grill"):
    """A straight beam along X with nodes every length/n_bars and pinned supports
    (dz; the first also holds the torsion rx) at the given node positions.
    Shear deformation is ignored, so Euler-Bernoulli closed forms are exact.
    Returns (model, node ids, bar ids)."""
    m, nodes, bars, _, _ = bar_line(option, MATERIAL, SECTION, length, n_bars)
    bear(m, nodes, supported, "dz rx", "dz")
    return m, nodes, bars


def simple_span_moment_line(length=20.0, n_bars=40):
    """Midspan bending moment of a simple span: the triangle of height L/4."""
    m, nodes, bars = beam(length, n_bars, [0, n_bars])
    return m.influence_line("bar_force", nodes, bar=bars[n_bars // 2 - 1], xi=1.0, force_comp="my")


def cantilever_reaction_line(length=100.0, n_bars=10):
    """Vertical reaction at the clamp of a cantilever: -1 wherever the unit force stands."""
    m, nodes, _, _, _ = bar_line("grill", MATERIAL, SECTION, length, n_bars)
    m.support(nodes[0], "dz rx ry")
    return m.influence_line("reaction", nodes, node=nodes[0], comp=2)
