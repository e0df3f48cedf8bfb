"""Spring supports: a settlement under a spring, a negative stiffness and a
spring of no stiffness, each as an engineer would give it."""
import pytest

import tavo


def _continuous_beam(spring, case_name="settle"):
    """Two 5 m spans in "plane", pinned at 0, on rollers at 10 m, and at the
    middle node the spring support `spring(m, node)`."""
    m = tavo.Model("plane")
    mat = m.add_material(E=210e9, nu=0.3, rho=0.0)
    sec = m.add_section(sx=1e-2, iz=1e-4, iy=1e-4, ix=1e-5)
    a, b, c = (m.add_node(x, 0.0, 0.0) for x in (0.0, 5.0, 10.0))
    m.add_bar(a, b, sec, mat)
    m.add_bar(b, c, sec, mat)
    m.support(a, "dx dy")
    m.support(c, "dy")
    spring(m, b)
    return m, m.load_case(case_name), b


# ---------------------------------------------------------------- a settlement under a spring

@pytest.mark.parametrize("k, force", [(1e6, "-10000"), (1e12, "-10000000000")])
def test_a_settlement_under_a_spring_is_refused_with_the_force_that_gives_it(k, force):
    s = -0.01
    m, q, mid = _continuous_beam(lambda m, n: m.elastic_support(n, ky=k))
    q.support_disp(mid, dy=s)
    with pytest.raises(ValueError) as err:
        m.solve()
    text = str(err.value)
    assert f"load case 1 (settle): support_disp on node {mid} along dy, which a spring carries" in text
    assert f"as the force k\u00b7s on the node (here nodal_force fy = {force}), or block dy with a rigid support" in text
    # The advice holds: the spring stays and the force k·s moves the node
    # towards the settlement (downwards), all of it as k grows stiff.
    m2, q2, mid2 = _continuous_beam(lambda m, n: m.elastic_support(n, ky=k))
    q2.nodal_force(mid2, fy=k * s)
    u = m2.solve().node_disp(mid2, "dy")
    k_beam = 48 * 210e9 * 1e-4 / 10.0**3  # the two spans' own stiffness at mid-length
    assert u == pytest.approx(k * s / (k + k_beam), rel=1e-9)
    assert u < 0


def test_a_settlement_under_a_coupled_spring_or_on_a_free_dof_is_refused_by_name():
    m, q, mid = _continuous_beam(lambda m, n: m.elastic_full_support(n, [0.0] * 6 + [1e6] + [0.0] * 14))
    q.support_disp(mid, dy=-0.01)
    with pytest.raises(ValueError, match=r"support_disp on node 2 along dy, which a spring carries.*force k\u00b7s"):
        m.solve()
    m, q, mid = _continuous_beam(lambda m, n: None)
    q.support_disp(mid, dy=-0.01)
    with pytest.raises(ValueError, match=r"imposed displacement on a free DOF \(node 2, DOF dy\); block it with a "
                                         r"support"):
        m.solve()


def test_a_settlement_under_a_rigid_support_beside_a_spring_is_taken():
    m, q, mid = _continuous_beam(lambda m, n: (m.elastic_support(n, kx=1e6), m.support(n, "dy")))
    q.support_disp(mid, dy=-0.01)
    assert m.solve().node_disp(mid, "dy") == -0.01


# ---------------------------------------------------------------- a negative stiffness

@pytest.mark.parametrize("spring, text", [
    (lambda m, n: m.elastic_support(n, ky=-1e6),
     "support on node 2: ky = -1000000 along dy is a negative spring stiffness"),
    (lambda m, n: m.elastic_support(n, ky=1e6, krz=-5e3),
     "support on node 2: krz = -5000 along rz is a negative spring stiffness"),
    (lambda m, n: m.elastic_full_support(n, [0.0] * 6 + [-2e5] + [0.0] * 14),
     "support on node 2: k[6] = -200000 along dy is a negative spring stiffness"),
    (lambda m, n: m.elastic_full_support(n, [0.0] * 20 + [-1.5]),
     "support on node 2: k[20] = -1.5 along rz is a negative spring stiffness"),
])
def test_a_negative_spring_stiffness_is_refused_as_such(spring, text):
    # A stiffness small enough that the beam still stands on it: refused for
    # its sign, not as a mechanism.
    m, q, mid = _continuous_beam(spring, "Q")
    q.nodal_force(mid, fy=-1e3)
    with pytest.raises(ValueError, match="model error: " + text.replace("[", r"\[").replace("]", r"\]")):
        m.solve()


# ---------------------------------------------------------------- a spring of no stiffness

def _viaduct(spring):
    """Four spans on rollers, the last node on `spring`; self weight and a
    UDL, whose end moment at the spring is round-off when read as a sum."""
    m = tavo.Model("plane")
    mat = m.add_material(E=35e9, nu=0.2, rho=2500.0)
    sec = m.add_section(sx=0.37, iz=0.0913, iy=0.01, ix=0.02)
    n = [m.add_node(x, 0.0, 0.0) for x in (0.0, 7.3, 19.1, 31.7, 40.3)]
    bars = [m.add_bar(n[i], n[i + 1], sec, mat) for i in range(4)]
    m.support(n[0], "dx dy")
    for k in (1, 2, 3):
        m.support(n[k], "dy")
    spring(m, n[4])
    q = m.load_case("G")
    q.self_weight(gy=-9.81, gz=0.0)
    for b in bars:
        q.bar_uniform(b, wy=-13.7e3)
    return m.solve(), n[4]


def test_a_zero_term_of_a_spring_reacts_exactly_nothing():
    diag, end = _viaduct(lambda m, n: m.elastic_support(n, ky=3.3e8, krz=0.0))
    full, _ = _viaduct(lambda m, n: m.elastic_full_support(n, [0.0] * 6 + [3.3e8] + [0.0] * 14))
    assert diag.reaction(end, "rz") == 0.0
    assert full.reaction(end, "rz") == 0.0
    # The spring that carries reads the same bits either way, and pushes up.
    assert diag.reaction(end, "dy") == full.reaction(end, "dy") > 0
