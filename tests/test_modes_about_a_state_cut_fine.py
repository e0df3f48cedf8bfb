"""Modes about a saved state of a member cut fine (the sparse path, its bars
far below their own frequencies and buckling loads, left on their end
values) against the same member drawn in eight bars a span (the dense path,
every bar bending on its own about the state). About a state the member's
axial force couples its end field to its interior modes as its mass does:
each mode takes both couplings, condensed at its own frequency. Taking the
mass alone, or neither, the fine cut was high by its bars' share, up to
1e-7 at the tenth frequency."""
import math

import pytest

import tavo

E, NU, RHO = 2.1e11, 0.3, 7850.0
L, A, I = 6.0, 2e-2, 2e-6
PE = math.pi ** 2 * E * I / L ** 2

PIN = ("dx dy dz rx", "dy dz", "dy dz")
CLAMP = "dx dy dz rx ry rz"
# case: spans of L along X, supports (first node, inner supports, last
# node), the force pushing the last node along the line (compression
# positive, in units of PE).
CASES = {
    "pinned column, compressed": (1, PIN, 0.5),
    "pinned stay, in tension": (1, PIN, -3.0),
    "continuous deck of two spans, compressed": (2, PIN, 0.5),
    "cantilever, compressed": (1, (CLAMP, "", ""), 0.2),
    "fixed at both ends, compressed": (1, (CLAMP, "", "dy dz ry rz"), 2.0),
}
FINE = 170  # bars a span: more than 1,000 free equations on one span
COARSE = 8


def line(spans, per, ends):
    """The spans drawn as `per` bars each, unequal planes (iy = 1.7 iz) so
    that no frequency repeats. (model, last node)"""
    m = tavo.Model("spatiale")
    mat = m.add_material(E, nu=NU, rho=RHO)
    sec = m.add_section(sx=A, iz=I, iy=1.7 * I, ix=2 * I)
    nodes = [m.add_node(L * i / per, 0.0, 0.0) for i in range(spans * per + 1)]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, sec, mat)
    first, inner, last = ends
    m.support(nodes[0], first)
    for s in range(1, spans):
        m.support(nodes[s * per], inner)
    if last:
        m.support(nodes[-1], last)
    return m, nodes[-1]


def about_state(case, per):
    spans, ends, push = CASES[case]
    m, last = line(spans, per, ends)
    m.load_case("push").nodal_force(last, fx=-push * PE)
    return m, m.modal_analysis_on_state(m.tangent_of_case(m.solve(), 0))


@pytest.mark.parametrize("case", CASES)
def test_modes_about_a_state_of_a_member_cut_fine_are_those_of_eight_bars(case):
    fine_model, fine = about_state(case, FINE)
    _, coarse = about_state(case, COARSE)
    got, want = fine.omegas()[:10], coarse.omegas()[:10]
    # The first two keep the fine mesh's rounding, parts in 1e8.
    assert got[:2] == pytest.approx(want[:2], rel=2e-8)
    assert got[2:] == pytest.approx(want[2:], rel=1e-9)
    assert all(w > 0 for w in got) and got == sorted(got)
    # The state's sign: compression lowers the first frequency, tension
    # raises it, against the member unloaded.
    plain = fine_model.modal_frequencies()[0]
    assert (got[0] < plain) == (CASES[case][2] > 0)
    # The shapes' scale: the members' interior motion takes its share of the
    # ground's motion across the line.
    for d in (1, 2):
        total = fine.total_mass(d)
        assert total == pytest.approx(coarse.total_mass(d), rel=1e-12)
        for a, b in zip(fine.effective_mass(d)[:10], coarse.effective_mass(d)[:10]):
            assert a == pytest.approx(b, abs=1e-9 * total)


def portal(per, push):
    """A portal fixed at its feet, its columns (6 m) and beam (8 m) drawn
    `per` bars each, each column pressed by `push` PE at its head."""
    h, b = 6.0, 8.0
    m = tavo.Model("spatiale")
    mat = m.add_material(E, nu=NU, rho=RHO)
    sec = m.add_section(sx=A, iz=I, iy=1.7 * I, ix=2 * I)
    corners = [(0.0, 0.0, 0.0), (0.0, 0.0, h), (b, 0.0, h), (b, 0.0, 0.0)]
    nodes = [m.add_node(*c) for c in corners]
    for i, j in ((0, 1), (1, 2), (3, 2)):
        prev = nodes[i]
        for k in range(1, per + 1):
            at = [p + (q - p) * k / per for p, q in zip(corners[i], corners[j])]
            node = nodes[j] if k == per else m.add_node(*at)
            m.add_bar(prev, node, sec, mat)
            prev = node
    for foot in (nodes[0], nodes[3]):
        m.support(foot, CLAMP)
    lc = m.load_case("push")
    for head in (nodes[1], nodes[2]):
        lc.nodal_force(head, fz=-push * math.pi ** 2 * E * I / h ** 2)
    return m


def test_a_pressed_portal_cut_fine_sways_stretches_and_twists_as_in_eight_bars_a_member():
    """Its columns stretch under the beam's inertia and its members twist in
    the out-of-plane modes: about the state those motions take their
    members' inertia too (the axial force has no geometric stiffness along
    a bar or on its twist). On their end values they left the fine cut high
    by up to 3e-8 at its twelfth frequency."""
    fine, coarse = (portal(per, 0.1) for per in (100, COARSE))
    got, want = (m.modal_analysis_on_state(m.tangent_of_case(m.solve(), 0)).omegas()[:12] for m in (fine, coarse))
    assert got[:3] == pytest.approx(want[:3], rel=2e-8)
    assert got[3:] == pytest.approx(want[3:], rel=1e-9)
    # The columns' compression lowers every sway against the portal unloaded.
    plain = fine.modal_frequencies()[:3]
    assert all(w < p for w, p in zip(got[:3], plain))
