"""A pier cut into hundreds of bars under its own weight buckles as the
member does past the dense limit, where each bent bar keeps only the
leading interior modes the top of the range needs: its axial force varies
along every bar, so the modes come one at a time, not in pairs. Oracles:
Greenhill's load of the cantilever, and the same pier drawn in twelve bars
on the dense path, where every bar bends with all its interior modes (each
one its member exactly). Drawn top-down as well: the force's law along a
bar must not depend on which end the bar starts at."""
import math

import pytest

import tavo

E, NU, RHO, GRAV = 35e9, 0.2, 2500.0, 9.81
B, H = 1.2, 60.0  # a 60 m pier, 1.2 m square
A, I = B * B, B ** 4 / 12
W = RHO * GRAV * A * H  # its weight
GREENHILL = 7.837347438943481  # q H^3 / E I = (9/4) j^2, j the first zero of J_-1/3

# Supports at the foot and at the head (a head held across the pier slides
# along it, so the weight still flows to the foot).
SUPPORTS = {
    "cantilever": ("dx dy rz", None),
    "pinned": ("dx dy", "dx"),
    "fixed-pinned": ("dx dy rz", "dx"),
    "fixed at both ends": ("dx dy rz", "dx rz"),
}


def pier(n, supports, down=False):
    m = tavo.Model("plane")
    mat = m.add_material(E, nu=NU, rho=RHO)
    sec = m.add_section(sx=A, iz=I, iy=I, ix=2 * I)
    nodes = [m.add_node(0.0, H * i / n, 0.0) for i in range(n + 1)]
    for i in range(n):
        a, b = nodes[i], nodes[i + 1]
        m.add_bar(*((b, a) if down else (a, b)), sec, mat)
    foot, head = SUPPORTS[supports]
    m.support(nodes[0], foot)
    if head:
        m.support(nodes[-1], head)
    m.load_case("G").self_weight(gy=-GRAV, gz=0.0)
    return m


@pytest.mark.parametrize("supports", SUPPORTS)
@pytest.mark.parametrize("down", [False, True], ids=["bottom-up", "top-down"])
def test_a_pier_cut_into_400_bars_buckles_as_it_drawn_in_twelve(supports, down):
    fine = pier(400, supports, down).buckling_loads(0)
    coarse = pier(12, supports).buckling_loads(0)
    assert len(fine) == 24 and len(coarse) >= 24
    # Positive: the weight compresses the pier.
    assert all(x > 0.0 for x in fine)
    assert fine == pytest.approx(coarse[:24], rel=1e-9)
    if supports == "cantilever":
        assert fine[0] == pytest.approx(GREENHILL * E * I / (H * H) / W, rel=1e-9)
