"""A through-truss bridge in space, shared by the tests and bench/
through_truss.py: two Pratt trusses with inclined end posts, cross girders
at every bottom joint continuous over two stringers, X bracing in the deck
and top planes, top struts and the two portals braced in the planes of the
end posts. Every member is pinned about both bending axes at its ends (the
cross girders at the trusses only, the stringers at both girders), drawn as
`per` bars; the bearings at the four bottom corners hold translations
only, a pin and three rollers.

18 P - 4 members for P panels. The joints of the trusses are held in
rotation by nothing but the torsion of their bars: the common turns of
those joints (and every member's spin about its own axis) move no
translation, which is what a drawing and a span must not change.
"""
import tavo

E, NU, RHO = 2.1e11, 0.3, 7850.0
PANEL, DEPTH, WIDTH = 6.0, 7.0, 9.0
DECK_LOAD = 60e3  # N at each stringer joint, downwards

SECTIONS = {
    "chord": dict(sx=3.0e-2, iy=1.5e-3, iz=1.0e-3, ix=5.0e-5),
    "web": dict(sx=1.2e-2, iy=3.0e-4, iz=2.0e-4, ix=1.0e-5),
    "girder": dict(sx=2.5e-2, iy=4.0e-3, iz=2.0e-4, ix=2.0e-5),
    "stringer": dict(sx=1.0e-2, iy=6.0e-4, iz=5.0e-5, ix=2.0e-6),
    "brace": dict(sx=6.0e-3, iy=6.0e-5, iz=6.0e-5, ix=3.0e-6),
}


def members(panels):
    """(origin, extremity, section, pinned at origin, pinned at extremity,
    kind) of every member, points as (x, y, z) tuples."""
    P = panels
    side = (0.0, WIDTH)
    lanes = (WIDTH / 3.0, 2.0 * WIDTH / 3.0)

    def bottom(y, i):
        return (PANEL * i, y, 0.0)

    def top(y, i):
        return (PANEL * i, y, DEPTH)

    def lane(k, i):
        return (PANEL * i, lanes[k], 0.0)

    out = []

    def add(p, q, section, kind, pinned=(True, True)):
        out.append((p, q, section, pinned[0], pinned[1], kind))

    for y in side:
        for i in range(P):
            add(bottom(y, i), bottom(y, i + 1), "chord", "bottom chord")
        for i in range(1, P - 1):
            add(top(y, i), top(y, i + 1), "chord", "top chord")
        add(bottom(y, 0), top(y, 1), "chord", "end post")
        add(bottom(y, P), top(y, P - 1), "chord", "end post")
        for i in range(1, P):
            add(bottom(y, i), top(y, i), "web", "vertical")
        # Diagonals falling towards mid-span: in tension under the deck.
        for i in range(1, P - 1):
            if 2 * i < P:
                add(top(y, i), bottom(y, i + 1), "web", "diagonal")
            else:
                add(bottom(y, i), top(y, i + 1), "web", "diagonal")
    for i in range(P + 1):
        # The girder, pinned at the trusses, continuous over the stringers.
        add(bottom(0.0, i), lane(0, i), "girder", "cross girder", (True, False))
        add(lane(0, i), lane(1, i), "girder", "cross girder", (False, False))
        add(lane(1, i), bottom(WIDTH, i), "girder", "cross girder", (False, True))
    for k in range(2):
        for i in range(P):
            add(lane(k, i), lane(k, i + 1), "stringer", "stringer")
    for i in range(P):
        add(bottom(0.0, i), bottom(WIDTH, i + 1), "brace", "deck bracing")
        add(bottom(WIDTH, i), bottom(0.0, i + 1), "brace", "deck bracing")
    for i in range(1, P - 1):
        add(top(0.0, i), top(WIDTH, i + 1), "brace", "top bracing")
        add(top(WIDTH, i), top(0.0, i + 1), "brace", "top bracing")
    for i in range(1, P):
        add(top(0.0, i), top(WIDTH, i), "brace", "strut")
    for b, t in ((0, 1), (P, P - 1)):
        add(bottom(0.0, b), top(WIDTH, t), "brace", "portal")
        add(bottom(WIDTH, b), top(0.0, t), "brace", "portal")
    return out


def bearings(panels):
    """The translations each bearing holds: a pin and three rollers that
    leave the truss free to expand but hold its rigid motions."""
    span = PANEL * panels
    return {(0.0, 0.0, 0.0): "dx dy dz", (0.0, WIDTH, 0.0): "dx dz", (span, 0.0, 0.0): "dy dz",
            (span, WIDTH, 0.0): "dz"}


def through_truss(panels, per=1, hold_bearing_rotations=False, rho=RHO, without=()):
    """The tavo model and a dict of its joints by point. Every member drawn
    as `per` equal bars, released about y and z at its pinned ends; the
    deck load on every stringer joint in one case. `hold_bearing_rotations`
    also holds the rotations of the four bearings (which moves no
    translation: nothing but torsion holds them); `without` names kinds of
    members left out."""
    m = tavo.Model("spatiale")
    mat = m.add_material(E, nu=NU, rho=rho)
    sec = {k: m.add_section(**v) for k, v in SECTIONS.items()}
    joints = {}

    def joint(p):
        if p not in joints:
            joints[p] = m.add_node(*p)
        return joints[p]

    for p, q, s, pin_or, pin_ex, kind in members(panels):
        if kind in without:
            continue
        chain = [joint(p)] + [m.add_node(*[p[c] + (q[c] - p[c]) * k / per for c in range(3)])
                              for k in range(1, per)] + [joint(q)]
        for k in range(per):
            kw = {}
            if k == 0 and pin_or:
                kw.update(ry_or=True, rz_or=True)
            if k == per - 1 and pin_ex:
                kw.update(ry_ex=True, rz_ex=True)
            m.add_bar(chain[k], chain[k + 1], sec[s], mat, **kw)
    for p, words in bearings(panels).items():
        m.support(joints[p], words + (" rx ry rz" if hold_bearing_rotations else ""))
    lc = m.load_case("deck")
    for p, n in joints.items():
        if p[2] == 0.0 and 0.0 < p[1] < WIDTH:
            lc.nodal_force(n, fz=-DECK_LOAD)
    return m, joints


def midspan_joint(panels):
    """The bottom joint of the first truss at mid-span (an even count of
    panels) or next to it."""
    return (PANEL * (panels // 2), 0.0, 0.0)
