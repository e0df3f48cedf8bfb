"""The co-rotational drivers on bearings turned in plan (rot_alpha): a
structure drawn along X and the same structure drawn turned in plan, its
bearings turned with it, are one structure. Every result of the turned
drawing, rotated back, is the result of the straight one to rounding:
displacements, reactions, load factors, path points and brackets. The
bearings hold their own directions: a sliding bearing takes no force along
its slide, whatever way it is turned."""
import math

import pytest

import tavo

DOFS = ("dx", "dy", "dz", "rx", "ry", "rz")
TURN = 0.6


def back(a, v):
    """Global components (six a node) of a drawing turned by a, rotated back by -a."""
    c, s = math.cos(a), math.sin(a)
    return [c * v[0] + s * v[1], -s * v[0] + c * v[1], v[2], c * v[3] + s * v[4], -s * v[3] + c * v[4], v[5]]


class Drawing:
    """A model drawn turned by `a` in plan: nodes, nodal forces and bearing
    frames are given in the straight drawing's axes and turned here."""

    def __init__(self, option, a):
        self.m = tavo.Model(option)
        self.a = a
        self.c, self.s = math.cos(a), math.sin(a)
        self.lc = None

    def node(self, x, y, z=0.0):
        return self.m.add_node(self.c * x - self.s * y, self.s * x + self.c * y, z)

    def support(self, node, dofs, angle=0.0):
        turn = angle + self.a
        self.m.support(node, dofs, rot_alpha=turn if turn else None)

    def force(self, node, fx=0.0, fy=0.0, fz=0.0, mx=0.0, my=0.0, mz=0.0):
        if self.lc is None:
            self.lc = self.m.load_case("P")
        c, s = self.c, self.s
        self.lc.nodal_force(node, fx=c * fx - s * fy, fy=s * fx + c * fy, fz=fz, mx=c * mx - s * my,
                            my=s * mx + c * my, mz=mz)


def viaduct(a, push=-4e7):
    """Four 10 m spans of a concrete deck on three monolithic piers 8 m high,
    a fixed bearing at one abutment and a bearing sliding along the deck at
    the other, both holding the deck's twist; pushed along the deck at the
    sliding end and loaded across and down in two spans. The piers roll
    with the drawing (beta), so their section turns with them."""
    d = Drawing("spatiale", a)
    m = d.m
    mat = m.add_material(E=35e9, nu=0.2)
    deck = m.add_section(sx=0.6, ix=0.05, iy=0.08, iz=0.6)
    pier = m.add_section(sx=1.0, ix=0.16, iy=0.08, iz=0.1)
    nodes = [d.node(2.5 * i, 0.0, 8.0) for i in range(17)]
    d.deck = [m.add_bar(nodes[i], nodes[i + 1], deck, mat) for i in range(16)]
    for k in (4, 8, 12):
        foot, mid = d.node(2.5 * k, 0.0, 0.0), d.node(2.5 * k, 0.0, 4.0)
        m.add_bar(foot, mid, pier, mat, beta=a)
        m.add_bar(mid, nodes[k], pier, mat, beta=a)
        d.support(foot, "dx dy dz rx ry rz")
    d.support(nodes[0], "dx dy dz rx")
    d.support(nodes[-1], "dy dz rx")
    d.force(nodes[-1], fx=push)
    d.force(nodes[6], fy=3e6, fz=-5e6)
    d.force(nodes[14], fy=-2e6, fz=-4e6, mx=1e6)
    return d, nodes


def turned_pair(build, *args):
    return [build(a, *args) for a in (0.0, TURN)]


def worst(straight, turned, nodes_s, nodes_t, read):
    """Largest difference, node by node and component by component, between
    the straight drawing's values and the turned one's rotated back, with
    the largest value compared."""
    diff = big = 0.0
    for ns, nt in zip(nodes_s, nodes_t):
        want = [read(straight, ns, x) for x in DOFS]
        got = back(TURN, [read(turned, nt, x) for x in DOFS])
        diff = max(diff, max(abs(p - q) for p, q in zip(want, got)))
        big = max(big, max(abs(p) for p in want))
    return diff, big


def test_solve_nonlinear_on_a_viaduct_turned_in_plan():
    (ds, ns), (dt, nt) = turned_pair(viaduct)
    rs, rt = ds.m.solve_nonlinear(substeps=2), dt.m.solve_nonlinear(substeps=2)
    diff, big = worst(rs, rt, ns, nt, lambda r, n, x: r.node_disp(n, x))
    assert big > 0.05 and diff <= 1e-13 * big
    diff, big = worst(rs, rt, ns, nt, lambda r, n, x: r.reaction(n, x))
    assert big > 1e7 and diff <= 1e-12 * big
    # The push shortens the deck beyond its linear shortening (the piers
    # lean under it), and the span loaded across moves the deck across.
    assert rs.node_disp(ns[-1], "dx") < ds.m.solve().node_disp(ns[-1], "dx") < 0.0
    assert rs.node_disp(ns[6], "dy") > 0.0
    # The sliding bearing takes no force along the deck and holds it across;
    # turned, its reaction along the turned deck is as nil.
    slide = back(TURN, [rt.reaction(nt[-1], x) for x in DOFS])
    assert abs(slide[0]) <= 1e-12 * big
    assert slide[1] > 1e5 and slide[2] > 1e5
    assert abs(rt.reaction(nt[-1], "dx")) > 1e5  # in global axes it has both components
    for bs, bt in zip(ds.deck, dt.deck):  # the deck bars' own forces are the same numbers
        assert rt.bar_force_local(bt) == pytest.approx(rs.bar_force_local(bs), rel=1e-11, abs=1e-5)


def test_arc_length_trace_and_ruin_load_on_a_viaduct_turned_in_plan():
    (ds, ns), (dt, nt) = turned_pair(viaduct)
    ts, tt = (d.m.arc_length_trace(0.02, max_steps=5) for d in (ds, dt))
    assert len(ts) == len(tt) == 6
    assert tt.lambdas() == pytest.approx(ts.lambdas(), rel=1e-13)
    assert tt.n_neg() == ts.n_neg()
    for k in range(len(ts)):
        diff, big = worst(ts, tt, ns, nt, lambda t, n, x: t.node_disp(k, n, x))
        assert diff <= 1e-13 * max(big, 1e-300)
    assert ts.lambdas()[-1] > 0.08

    ls, lt = (d.m.ruin_load(lambda_tol_rel=1e-3) for d in (ds, dt))
    assert (lt.lambda_lower, lt.lambda_upper) == pytest.approx((ls.lambda_lower, ls.lambda_upper), rel=1e-12)
    assert lt.oracle.split("(")[0] == ls.oracle.split("(")[0]
    assert 1.0 < ls.lambda_lower < ls.lambda_upper
    diff, big = worst(ls, lt, ns, nt, lambda r, n, x: r.node_disp(n, x))
    assert diff <= 1e-12 * big


def shaft(a, twist):
    """An 8 m steel shaft along the turned drawing's x, clamped at one end and
    held at the other by a bearing that lets it slide and turn about its own
    axis (one free rotation, about a turned axis), twisted there by the
    torque that gives `twist` radians to first order."""
    d = Drawing("spatiale", a)
    m = d.m
    mat = m.add_material(E=210e9, nu=0.3)
    sec = m.add_section(sx=1e-2, ix=2e-5, iy=1e-3, iz=1e-3)
    nodes = [d.node(1.0 * i, 0.0) for i in range(9)]
    for i in range(8):
        m.add_bar(nodes[i], nodes[i + 1], sec, mat)
    d.support(nodes[0], "dx dy dz rx ry rz")
    d.support(nodes[-1], "dy dz ry rz")
    d.force(nodes[-1], mx=210e9 / 2.6 * 2e-5 * twist / 8.0)
    return d, nodes


def test_a_bearing_turned_in_plan_turns_its_node_beyond_a_quarter_turn():
    # The twisted end turns about the turned bearing's own axis past a
    # quarter turn, where its rotation vector restarts from a base angle.
    (ds, ns), (dt, nt) = turned_pair(shaft, 2.0)
    rs, rt = ds.m.solve_nonlinear(substeps=4), dt.m.solve_nonlinear(substeps=4)
    diff, big = worst(rs, rt, ns, nt, lambda r, n, x: r.node_disp(n, x))
    assert diff <= 1e-12 * big
    end = back(TURN, [rt.node_disp(nt[-1], x) for x in DOFS])
    # Eight bars each twisted by asin(1/4): the element's own measure of twist.
    assert end[3] == pytest.approx(8 * math.asin(0.25), rel=1e-9)
    ts, tt = (d.m.arc_length_trace(0.5, max_steps=12) for d in (ds, dt))
    assert tt.lambdas() == pytest.approx(ts.lambdas(), rel=1e-12)
    k = len(ts) - 1
    far = back(TURN, [tt.node_disp(k, nt[-1], x) for x in DOFS])
    assert far[3] == pytest.approx(ts.node_disp(k, ns[-1], "rx"), rel=1e-12)


def portal(a, roll):
    """A plane portal frame 6 m wide and 4 m high on a pin and on a roller
    whose rolling plane is inclined by `roll`, pushed sideways and loaded
    down hard enough for its columns to lean; the whole drawn turned by a in
    its own plane."""
    d = Drawing("plane", a)
    m = d.m
    mat = m.add_material(E=210e9, nu=0.3)
    sec = m.add_section(sx=5e-3, iz=2e-5)
    pin, roller = d.node(0.0, 0.0), d.node(6.0, 0.0)
    top = [d.node(0.0, 4.0), d.node(3.0, 4.0), d.node(6.0, 4.0)]
    for n1, n2 in ((pin, top[0]), (top[0], top[1]), (top[1], top[2]), (top[2], roller)):
        m.add_bar(n1, n2, sec, mat)
    d.support(pin, "dx dy")
    d.support(roller, "dy", angle=roll)
    d.force(top[0], fx=2e4)
    d.force(top[1], fy=-2e5)
    return d, [pin, roller] + top


def test_a_plane_frame_on_an_inclined_roller_turned_in_its_plane():
    roll = 0.3
    (ds, ns), (dt, nt) = turned_pair(portal, roll)
    rs, rt = ds.m.solve_nonlinear(substeps=2), dt.m.solve_nonlinear(substeps=2)
    # A plane frame keeps dx, dy and rz (its other DOFs are refused): the
    # others stand at 0 for the turn back.
    diff, big = worst(rs, rt, ns, nt, lambda r, n, x: r.node_disp(n, x) if x in ("dx", "dy", "rz") else 0.0)
    assert diff <= 1e-12 * big
    diff, big = worst(rs, rt, ns, nt, lambda r, n, x: r.reaction(n, x))
    assert diff <= 1e-11 * big
    # The roller pushes normal to its rolling plane only, and up.
    rx, ry = rs.reaction(ns[1], "dx"), rs.reaction(ns[1], "dy")
    assert math.cos(roll) * rx + math.sin(roll) * ry == pytest.approx(0.0, abs=1e-10 * big)
    assert -math.sin(roll) * rx + math.cos(roll) * ry > 5e4
    # The loads lean the frame beyond its linear sway, and the sag of the
    # beam draws the roller in along its plane, where the linear analysis
    # rolls it out.
    lin = ds.m.solve()
    assert rs.node_disp(ns[2], "dx") > lin.node_disp(ns[2], "dx") > 0.0
    assert rs.node_disp(ns[1], "dx") < 0.0 < lin.node_disp(ns[1], "dx")
    assert rs.node_disp(ns[1], "dy") == pytest.approx(math.tan(roll) * rs.node_disp(ns[1], "dx"), rel=1e-12)
