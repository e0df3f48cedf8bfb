"""A haunched or tapered member cut into many bars, past the dense path,
stretches and twists as its wave equation says: each short bar stays on its
own end field (the member's static field under E A(x) or G J(x)) and each
mode takes the member's inertia between its ends, as a constant section's
bars do. On the linear field's mass with the static field's stiffness they
were 1e-7 to 3e-6 off. Oracles: the wave equation by collocation
(_member_ode.rod_omegas) and the member drawn as one bar on the dense path,
whose interior motion is the member's."""
import numpy as np
import pytest

import tavo
from _member_ode import rod_omegas
from test_members_move_along_on_their_own import CONCRETE, DEPTHS, MEMBER_L, depth_props, laws

FINE = 1010  # bars: as many free equations, past the dense path's limit
# The ground's direction of each motion. Along the bar E A and rho A share
# one law; in the twist G J and rho I_p follow two, so that the members'
# inertia between their ends couples each mode with the others, which the
# modes take at first order: their effective masses agree with the member
# drawn once either way (parts in 1e6 where the coupling was left out).
DIRECTION = {"axial": 0, "twist": 3}
AGREE = 1e-9


def cut_member(kind, motion, tip, n):
    """The member of depth DEPTHS[kind] along X drawn as n bars, each a
    varying section on its stretch of the member's law, clamped at its
    origin, free in `motion` alone at every other node, its extremity free
    or held in it."""
    law = laws(kind)
    m = tavo.Model("plane" if motion == "axial" else "spatiale")
    mat = m.add_material(**CONCRETE)
    nodes = [m.add_node(MEMBER_L * i / n, 0.0, 0.0) for i in range(n + 1)]

    def props(xi):
        return {q: float(f(xi)) for q, f in law.items()}

    for i in range(n):
        a, b = i / n, (i + 1) / n
        sec = (m.add_section_var_para(props(a), props((a + b) / 2), props(b)) if kind == "haunch"
               else m.add_section_var_lin(props(a), props(b), "y"))
        m.add_bar(nodes[i], nodes[i + 1], sec, mat)
    m.support(nodes[0], "dx dy rz" if motion == "axial" else "dx dy dz rx ry rz")
    across = "dy rz" if motion == "axial" else "dx dy dz ry rz"
    for i, node in enumerate(nodes[1:], start=1):
        m.support(node, across + (" " + ("dx" if motion == "axial" else "rx") if tip == "held" and i == n else ""))
    return m


def wave_equation(kind, motion, tip):
    law = laws(kind)
    ce, rho = CONCRETE["E"], CONCRETE["rho"]
    if motion == "axial":
        rigidity, inertia = (lambda xi: ce * law["sx"](xi)), (lambda xi: rho * law["sx"](xi))
    else:
        g = ce / (2 * (1 + CONCRETE["nu"]))
        rigidity = lambda xi: g * law["ix"](xi)
        inertia = lambda xi: rho * (law["iy"](xi) + law["iz"](xi))
    return rod_omegas(MEMBER_L, rigidity, inertia, ends=("clamped", "clamped" if tip == "held" else "free"),
                      points=96)


CASES = [(k, mo, t) for k in DEPTHS for mo in ("axial", "twist") for t in ("free", "held")]


@pytest.mark.parametrize("kind, motion, tip", CASES, ids=[" ".join(c) for c in CASES])
def test_a_varying_member_cut_fine_past_the_dense_path_moves_as_its_wave_equation(kind, motion, tip):
    want = wave_equation(kind, motion, tip)
    fine = cut_member(kind, motion, tip, FINE).modal_analysis()
    one = cut_member(kind, motion, tip, 1).modal_analysis()
    got = np.array(fine.omegas()[:3])
    assert np.all(got > 0)
    assert np.max(np.abs(got / want - 1)) < 1e-9
    # The member's own motion in each mode, its share of the ground's: as the
    # member drawn once (whose bending between its held nodes lies among its
    # modes), each mode's effective mass positive and the first the largest.
    d = DIRECTION[motion]
    mass_one = one.effective_mass(d)
    mass_fine = fine.effective_mass(d)[:3]
    for w, mf in zip(got, mass_fine):
        j = int(np.argmin(np.abs(np.array(one.omegas()) / w - 1)))
        assert mf > 0
        assert mf == pytest.approx(mass_one[j], rel=AGREE)
    assert mass_fine[0] > mass_fine[1] and mass_fine[0] > mass_fine[2]
