"""Small model factories shared by the tests: straight lines of equal bars
along x, and continuous beams on a row of bearings. The test files keep
their own constants and say which supports and loads they add; the node
positions are computed here once, as x = span * i / per, so every test
that uses them sees the same coordinates to the last bit."""
import math

import tavo


# The words that clamp a node under each structure option: the DOFs it
# keeps (a support on a DOF the option drops is refused).
CLAMP = {"plane": "dx dy rz", "grill": "dz rx ry", "spatiale": "dx dy dz rx ry rz"}
# The DOFs a node keeps, and the internal forces a bar drawn in the model's
# plane (without roll) carries, under each option: a result query for any
# other is refused.
KEPT = {option: tuple(words.split()) for option, words in CLAMP.items()}
CARRIED = {"plane": ("N", "Ty", "Mz"), "grill": ("Tz", "Mx", "My"), "spatiale": ("N", "Ty", "Tz", "Mx", "My", "Mz")}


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


def weighed_rib(e, rho, g, span=50.0, per_m=1.0, bars=10, case=True):
    """A parabolic concrete rib of `span` m rising a fifth of it, in `bars`
    equal steps of x, clamped at its springings, with a load case of its own
    weight along -Z (gz = -g) unless `case` is False: drawn in `per_m`
    length units per m, its section (0.5 m2, 1.0 m deep by 0.5 m wide) in
    those units, with modulus e and density rho as given. Returns (model,
    node ids from springing to springing)."""
    m = tavo.Model("spatiale")
    mat = m.add_material(e, rho=rho)
    sec = m.add_section(sx=0.5 * per_m**2, ix=0.03 * per_m**4, iy=0.0104 * per_m**4, iz=0.0417 * per_m**4)
    nodes = []
    for k in range(bars + 1):
        x = span * k / bars
        nodes.append(m.add_node(x * per_m, 0.0, 0.8 * x * (1.0 - x / span) * per_m))
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, sec, mat)
    for n in (nodes[0], nodes[-1]):
        m.support(n, CLAMP["spatiale"])
    if case:
        m.load_case("G").self_weight(gz=-g)
    return m, nodes


def idle_material(m, E):
    """A material of modulus E on one bar of its own that no timeline casts,
    drawn apart from the structure (a plane model's x-y plane holds it):
    a concrete law scoped to it creeps and shrinks none of the structure's
    bars, as a law must name a material some bar has. Returns its id."""
    mat = m.add_material(E, nu=0.2)
    sec = m.add_section(sx=1.0, ix=1.0, iy=1.0, iz=1.0)
    m.add_bar(m.add_node(-100.0, -100.0, 0.0), m.add_node(-99.0, -100.0, 0.0), sec, mat)
    return mat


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


def discrete_euler_load(h, ei, phi):
    """The exact load of a compressed chain of equal cubic bars of length h
    (consistent geometric stiffness, no shear deformation) whose mode is
    w_j = sin(j phi), theta_j ~ cos(j phi): mode k of a pinned column of n
    bars at phi = k pi / n, and of a cantilever of n bars (the odd modes of
    a pinned column twice as long) at phi = (2k - 1) pi / (2n). With s =
    sin(phi / 2), eliminating theta leaves 720 (1 + s^2) mu^2 - (1440 -
    384 s^2) mu + 192 s^2 = 0 for mu = P h^2 / (30 EI), whose lower root is
    written without cancellation."""
    s2 = math.sin(phi / 2) ** 2
    b = 1440 - 384 * s2
    mu = 384 * s2 / (b + math.sqrt(b * b - 552960 * s2 * (1 + s2)))
    return 30 * mu * ei / (h * h)


def chain_buckling_pencil(span, bars, ea, ei, compression, held):
    """K and KG of a straight line of `bars` equal cubic bars over `span`,
    nodes at span * i / bars as bar_line puts them, assembled in numpy (scipy
    sparse, both triangles): the axial stiffness, the bending stiffness of
    one plane and the consistent geometric stiffness of a compression
    varying linearly along each bar, compression(x) at its nodes. Each node
    has the DOFs (axial, transverse, rotation), numbered in node order but
    those for which held(node, dof) is true."""
    import numpy as np
    import scipy.sparse as sp

    eq, size = {}, 0
    for node in range(bars + 1):
        for dof in range(3):
            if not held(node, dof):
                eq[node, dof], size = size, size + 1
    x = [span * i / bars for i in range(bars + 1)]
    # The slopes dw/dxi of the transverse shape functions, quadratics in xi:
    # the translations' (t2's is minus t1's) and the end rotations'.
    t1, r1, r2 = (0.0, -6.0, 6.0), (1.0, -4.0, 3.0), (0.0, -2.0, 3.0)
    rows, cols, kv, gv = [], [], [], []

    def add(dofs, k, g):
        for a, p in enumerate(dofs):
            for b, q in enumerate(dofs):
                if p in eq and q in eq:
                    rows.append(eq[p]), cols.append(eq[q]), kv.append(k[a][b]), gv.append(g[a][b])

    for j in range(bars):
        h = x[j + 1] - x[j]
        n0, n1 = compression(x[j]), compression(x[j + 1])
        moments = [n0 / (p + 1) + (n1 - n0) / (p + 2) for p in range(5)]  # of N along the bar

        def weighted(a, b):
            return sum(a[p] * b[r] * moments[p + r] for p in range(3) for r in range(3))

        g11, g12, g14 = weighted(t1, t1) / h, weighted(t1, r1), weighted(t1, r2)
        g22, g24, g44 = h * weighted(r1, r1), h * weighted(r1, r2), h * weighted(r2, r2)
        g = [[g11, g12, -g11, g14], [g12, g22, -g12, g24], [-g11, -g12, g11, -g14], [g14, g24, -g14, g44]]
        k = ei / h**3 * np.array([[12, 6 * h, -12, 6 * h], [6 * h, 4 * h * h, -6 * h, 2 * h * h],
                                  [-12, -6 * h, 12, -6 * h], [6 * h, 2 * h * h, -6 * h, 4 * h * h]])
        add([(j, 1), (j, 2), (j + 1, 1), (j + 1, 2)], k, g)
        add([(j, 0), (j + 1, 0)], [[ea / h, -ea / h], [-ea / h, ea / h]], [[0.0, 0.0], [0.0, 0.0]])
    return (sp.csc_matrix((kv, (rows, cols)), shape=(size, size)),
            sp.csc_matrix((gv, (rows, cols)), shape=(size, size)))


def cube_script(n):
    """Python text, for models built in a fresh interpreter (which has
    imported tavo): builds `m`, a "spatiale" cube of n x n x n nodes one
    metre apart (`ids[i, j, k]` at x = i, y = j, z = k) joined along x, y
    and z by one steel section `sec`, every node of its base z = 0 clamped.
    `n` is a Python expression."""
    return f"""
n = {n}
m = tavo.Model("spatiale")
mat = m.add_material(E=210e9, nu=0.3)
sec = m.add_section(sx=5e-3, iy=3e-5, iz=4e-5, ix=2e-6)
ids = {{(i, j, k): m.add_node(float(i), float(j), float(k)) for i in range(n) for j in range(n) for k in range(n)}}
for (i, j, k), a in ids.items():
    for d in ((1, 0, 0), (0, 1, 0), (0, 0, 1)):
        b = ids.get((i + d[0], j + d[1], k + d[2]))
        if b:
            m.add_bar(a, b, sec, mat)
for i in range(n):
    for j in range(n):
        m.support(ids[i, j, 0], "dx dy dz rx ry rz")
"""


def steel_tie():
    """One bar pulled along its axis: stable under any multiplier."""
    m = tavo.Model("plane")
    mat = m.add_material(210e9, nu=0.3)
    sec = m.add_section(sx=5e-3, ix=2e-7, iy=6e-6, iz=8e-5)
    a, b = m.add_node(0.0, 0.0, 0.0), m.add_node(4.0, 0.0, 0.0)
    m.add_bar(a, b, sec, mat)
    m.support(a, "dx dy rz")
    m.load_case("T").nodal_force(b, fx=1e3)
    return m


def warren_truss_script():
    """Python text, for models built in a fresh interpreter (which has
    imported tavo): defines truss(n, per, rotations, rho=7850.0), a 3D
    Warren truss bridge of n panels of 5 m, two trusses 6 m apart and 4.5 m
    deep with floor beams and bracing, each member cut into `per` bars and
    pinned at both ends, steel of density `rho`, on four bearings that also
    hold the DOFs `rotations` ("" or "rx ry rz "). It returns the model and
    the nodes of its bottom chords."""
    return """
def truss(n, per, rotations, rho=7850.0):
    m = tavo.Model()
    mat = m.add_material(2.1e11, nu=0.3, rho=rho)
    chord = m.add_section(sx=1.2e-2, iy=2.0e-4, iz=1.5e-4, ix=1e-5)
    web = m.add_section(sx=6e-3, iy=6e-5, iz=5e-5, ix=3e-6)
    brace = m.add_section(sx=2e-3, iy=4e-6, iz=4e-6, ix=1e-6)
    joints = {}
    def joint(p):
        if p not in joints:
            joints[p] = m.add_node(*p)
        return joints[p]
    def member(p, q, sec):
        chain = [joint(p)] + [m.add_node(*[a + (b - a) * k / per for a, b in zip(p, q)]) for k in range(1, per)]
        chain.append(joint(q))
        for k in range(per):
            kw = dict(ry_or=True, rz_or=True) if k == 0 else {}
            kw.update(dict(ry_ex=True, rz_ex=True) if k == per - 1 else {})
            m.add_bar(chain[k], chain[k + 1], sec, mat, **kw)
    for y in (0.0, 6.0):
        bottom = [(5.0 * i, y, 0.0) for i in range(n + 1)]
        top = [(5.0 * i + 2.5, y, 4.5) for i in range(n)]
        for i in range(n):
            member(bottom[i], bottom[i + 1], chord)
            member(bottom[i], top[i], web)
            member(top[i], bottom[i + 1], web)
            if i + 1 < n:
                member(top[i], top[i + 1], chord)
    for i in range(n + 1):
        member((5.0 * i, 0.0, 0.0), (5.0 * i, 6.0, 0.0), web)
    for i in range(n):
        member((5.0 * i + 2.5, 0.0, 4.5), (5.0 * i + 2.5, 6.0, 4.5), web)
        member((5.0 * i, 0.0, 0.0), (5.0 * i + 5.0, 6.0, 0.0), brace)
        side = 6.0 if i % 2 else 0.0
        member((5.0 * i, side, 0.0), (5.0 * i + 2.5, 6.0 - side, 4.5), brace)
    for i in range(n - 1):
        member((5.0 * i + 2.5, 0.0 if i % 2 == 0 else 6.0, 4.5), (5.0 * i + 7.5, 6.0 if i % 2 == 0 else 0.0, 4.5), brace)
    held = {(0.0, 0.0, 0.0): "dx dy dz", (0.0, 6.0, 0.0): "dx dz", (5.0 * n, 0.0, 0.0): "dy dz", (5.0 * n, 6.0, 0.0): "dz"}
    for p, dofs in held.items():
        m.support(joints[p], rotations + dofs)
    return m, [node for p, node in joints.items() if p[2] == 0.0]
"""


def plane_warren(material, section, per, panels, load, pinned):
    """A plane Warren truss of 2 m panels, 1.5 m deep, each member drawn as
    `per` bars, pinned at both ends (its end bars released there, the
    joints held against rotation, which no bar holds) or rigidly jointed;
    a pin and a roller under its ends, `load` down on each top joint.
    `material` and `section` as in bar_line. (model, bar ids)"""
    m = tavo.Model("plane")
    mat = m.add_material(**material)
    sec = m.add_section(**section)
    a, h = 2.0, 1.5
    bottom = [(a * i, 0.0) for i in range(panels + 1)]
    top = [(a * i + a / 2, h) for i in range(panels)]
    joints = {p: m.add_node(p[0], p[1], 0.0) for p in bottom + top}
    members = [(bottom[i], bottom[i + 1]) for i in range(panels)]
    members += [pair for i in range(panels) for pair in ((bottom[i], top[i]), (top[i], bottom[i + 1]))]
    members += [(top[i], top[i + 1]) for i in range(panels - 1)]
    bars = []
    for p, q in members:
        chain = [joints[p]] + [m.add_node(p[0] + (q[0] - p[0]) * k / per, p[1] + (q[1] - p[1]) * k / per, 0.0)
                               for k in range(1, per)] + [joints[q]]
        for k in range(per):
            ends = dict(rz_or=k == 0, rz_ex=k == per - 1) if pinned else {}
            bars.append(m.add_bar(chain[k], chain[k + 1], sec, mat, **ends))
    if pinned:
        for node in joints.values():
            m.support(node, "rz")
    m.support(joints[bottom[0]], "dx dy")
    m.support(joints[bottom[-1]], "dy")
    lc = m.load_case("top joints")
    for p in top:
        lc.nodal_force(joints[p], fy=-load)
    return m, bars
