"""Published snap-through benchmarks of plane frames, built for the
co-rotational drivers. Each returns the model (one load case of a unit
downward force) and the loaded node."""
import math

import tavo


def lee_frame(ne, load=1.0):
    """Lee's frame: two 120-long members at a right angle, both ends pinned,
    E = 720, A = 6, I = 2, the load (down) 24 from the knee."""
    m = tavo.Model("plane")
    mat = m.add_material(720.0, nu=0.3)
    sec = m.add_section(sx=6.0, ix=1.0, iy=2.0, iz=2.0)
    col = [m.add_node(0.0, 120.0 * i / ne, 0.0) for i in range(ne + 1)]
    nb = ne // 5
    xs = [24.0 * i / nb for i in range(1, nb + 1)] + [24.0 + 96.0 * i / (ne - nb) for i in range(1, ne - nb + 1)]
    beam = [col[-1]] + [m.add_node(x, 120.0, 0.0) for x in xs]
    for i in range(ne):
        m.add_bar(col[i], col[i + 1], sec, mat)
    for i in range(ne):
        m.add_bar(beam[i], beam[i + 1], sec, mat)
    m.support(col[0], "dx dy")
    m.support(beam[-1], "dx dy")
    m.load_case("P").nodal_force(beam[nb], fy=-load)
    return m, beam[nb]


def williams_toggle(ne, load=1.0):
    """Williams' toggle: two straight members of 12.943 in span and 0.386 in
    rise meeting at the apex, clamped at both feet, a 0.753 x 0.243 in
    section, E = 10.3e6 psi, the load at the apex (first limit 34.15 lb)."""
    m = tavo.Model("plane")
    mat = m.add_material(10.3e6, nu=0.3)
    b, t = 0.753, 0.243
    sec = m.add_section(sx=b * t, ix=b * t**3 / 3, iy=t * b**3 / 12, iz=b * t**3 / 12)
    a, h = 12.943, 0.386
    left = [m.add_node(-a + a * i / ne, h * i / ne, 0.0) for i in range(ne + 1)]
    right = [left[-1]] + [m.add_node(a * i / ne, h - h * i / ne, 0.0) for i in range(1, ne + 1)]
    for member in (left, right):
        for i in range(ne):
            m.add_bar(member[i], member[i + 1], sec, mat)
    m.support(left[0], "dx dy rz")
    m.support(right[-1], "dx dy rz")
    m.load_case("P").nodal_force(left[-1], fy=-load)
    return m, left[-1]


def deep_arch(ne):
    """The deep circular arch of DaDeppo and Schmidt: radius 100, opening
    215 degrees, clamped at one foot and pinned at the other, EI = 1e6,
    EA = 1e8, the load at the crown (first limit near 888 on 40 bars)."""
    m = tavo.Model("plane")
    mat = m.add_material(1.0, nu=0.3)
    sec = m.add_section(sx=1e8, ix=1e6, iy=1e6, iz=1e6)
    radius, half = 100.0, math.radians(107.5)
    angles = [-half + 2 * half * i / ne for i in range(ne + 1)]
    nodes = [m.add_node(radius * math.sin(a), radius * math.cos(a), 0.0) for a in angles]
    for i in range(ne):
        m.add_bar(nodes[i], nodes[i + 1], sec, mat)
    m.support(nodes[0], "dx dy rz")
    m.support(nodes[-1], "dx dy")
    m.load_case("P").nodal_force(nodes[ne // 2], fy=-1.0)
    return m, nodes[ne // 2]
